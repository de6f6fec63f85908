// SPDX-License-Identifier: MIT
// feDLLGetEffInfo and the entry point through the built plug-in.
// Usage: dll_info_test PLUGIN [CODEPAGE]
// CODEPAGE is the ANSI code page the texts are expected in (950 by default);
// the test first checks that the system really uses it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "guarded_buffer.h"
#include "host_records.h"

namespace {

using model::GuardedBuffer;

host::GetEffInfoFn getEffInfo;

struct Texts {
  unsigned codePage;
  const char* name;
  const char* title;
  const char* description;
};

// The texts as the platform's LoadStringA gives them in each code page.
// In code page 950 they are the Chinese texts; in 1252 each Chinese
// character has no equivalent and becomes '?', the full-width comma its
// best-fit ',' and the ASCII letters stay.
const Texts kTexts[] = {
    {950, "\xB4\xB2\xBF\x6A", "\xB0\xA8\xC1\xC9\xA7\x4A\x2D\xB4\xB2\xBF\x6A",
     "\xA5\x48\xB5\x65\xAE\xE6\xA4\xBA\xC0\x48\xBE\xF7\xA9\xF1\xB8\x6D\xAA\xBA\xBF\x6A\xA7\xCE\xA1\x41"
     "\xA5\xCE\x56\x62\x20\xA8\xFA\xA5\x4E\xB1\xBC\x20\x56\x61\xA1\x43"},
    {1252, "??", "???" "-??", "???????????,?Vb ??? Va?"},
};

constexpr size_t kRecordBytes = 512;  // larger than the 268 bytes the plug-in may write

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

// Checks a string field: the expected text, then a NUL.
void checkText(const uint8_t* record, size_t offset, const char* field, const char* text) {
  const size_t n = std::strlen(text);
  const bool ok = std::memcmp(record + offset, text, n) == 0 && record[offset + n] == 0;
  CHECK(ok, "%s: expected %u bytes [%s] and a NUL, got [%s]", field, unsigned(n),
        hex(reinterpret_cast<const uint8_t*>(text), n).c_str(), hex(record + offset, n + 1).c_str());
}

bool inStringField(size_t i, size_t textEnd[3]) {
  return (i < host::info::kName + textEnd[0]) ||
         (i >= host::info::kTitle && i < host::info::kTitle + textEnd[1]) ||
         (i >= host::info::kDescription && i < host::info::kDescription + textEnd[2]);
}

// Fills a record with `fill`, calls the export and checks every byte.
void checkRecord(const Texts& texts, uint8_t fill, const char* what) {
  GuardedBuffer record(kRecordBytes, 1);
  record.fill(fill);
  const int result = getEffInfo(record.data());
  CHECK(result == 1, "%s: expected result 1, got %d", what, result);
  const uint8_t* r = record.data();
  checkText(r, host::info::kName, "szName", texts.name);
  checkText(r, host::info::kTitle, "szTitle", texts.title);
  checkText(r, host::info::kDescription, "szDescription", texts.description);
  for (size_t offset : host::info::kZeroWords)
    CHECK(host::getWord(r, offset) == 0, "%s: word at %u: expected 0, got 0x%08X", what, unsigned(offset),
          host::getWord(r, offset));
  CHECK(host::getWord(r, host::info::kFortyWord) == 40, "%s: word at 264: expected 40, got %u", what,
        host::getWord(r, host::info::kFortyWord));

  // Everything else is the host's and keeps the fill byte, guards included.
  size_t textEnd[3] = {std::strlen(texts.name) + 1, std::strlen(texts.title) + 1,
                       std::strlen(texts.description) + 1};
  int changed = 0;
  for (size_t i = 0; i < kRecordBytes; ++i) {
    bool written = inStringField(i, textEnd) || (i >= 196 && i < 224) || (i >= 248 && i < 252) ||
                   (i >= 264 && i < 268);
    if (!written && r[i] != fill) {
      if (changed++ < 5) CHECK(false, "%s: host byte %u changed from 0x%02X to 0x%02X", what, unsigned(i), fill, r[i]);
    }
  }
  CHECK(changed == 0, "%s: %d host bytes changed", what, changed);
  const std::vector<uint8_t>& all = record.all();
  for (size_t i = 0; i < model::kGuardBytes; ++i) {
    if (all[i] != 0xA5 || all[all.size() - 1 - i] != 0xA5) {
      CHECK(false, "%s: guard byte written", what);
      break;
    }
  }
}

void testTwoCallsAgree() {
  std::vector<uint8_t> first(kRecordBytes, 0x3C), second;
  getEffInfo(first.data());
  second = first;
  getEffInfo(second.data());
  CHECK(first == second, "two calls in a row must leave the record byte for byte the same");
}

DWORD WINAPI callFromThread(LPVOID arg) {
  return static_cast<DWORD>(getEffInfo(arg));
}

// The entry point answers every reason with TRUE: thread attach and detach
// while loaded, process detach on unload, and a second load.
void testLifecycle(const char* path, const Texts& texts) {
  std::vector<uint8_t> record(kRecordBytes, 0xFF);
  HANDLE thread = CreateThread(nullptr, 0, callFromThread, record.data(), 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  CHECK(code == 1, "from another thread: expected result 1, got %lu", code);
  checkText(record.data(), host::info::kName, "szName from another thread", texts.name);

  HMODULE second = LoadLibraryA(path);
  CHECK(second != nullptr, "a second LoadLibrary failed: error %lu", GetLastError());
  CHECK(FreeLibrary(second), "FreeLibrary of the second reference failed");
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned codePage = argc > 2 ? unsigned(std::atoi(argv[2])) : 950;
  const Texts* texts = nullptr;
  for (const Texts& t : kTexts)
    if (t.codePage == codePage) texts = &t;
  if (!texts) {
    std::printf("no expected texts for code page %u\n", codePage);
    return 2;
  }
  if (!CHECK(GetACP() == codePage, "the system's ANSI code page: expected %u, got %u", codePage, GetACP()))
    return check::summary();

  HMODULE plugin = check::loadPlugin(argc, argv);
  getEffInfo = check::exportOf<host::GetEffInfoFn>(plugin, host::kGetEffInfoName);

  CHECK(getEffInfo(nullptr) == 1, "a null record must return 1");
  checkRecord(*texts, 0xFF, "record filled with 0xFF");
  checkRecord(*texts, 0x00, "zeroed record");
  testTwoCallsAgree();
  testLifecycle(argv[1], *texts);
  CHECK(FreeLibrary(plugin), "FreeLibrary failed: error %lu", GetLastError());

  HMODULE again = LoadLibraryA(argv[1]);
  CHECK(again != nullptr, "loading again after unloading failed");
  if (again) {
    getEffInfo = check::exportOf<host::GetEffInfoFn>(again, host::kGetEffInfoName);
    checkRecord(*texts, 0xFF, "after a reload");
  }
  return check::summary();
}
