// SPDX-License-Identifier: MIT
// The plug-in's version block, read back through the platform's version API
// as a file's Properties dialog reads it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "check.h"

namespace {

// The project's version, from the build: a release changes it in one place.
constexpr DWORD kVersionMS = (DWORD(DAPPLE_VERSION_MAJOR) << 16) | DAPPLE_VERSION_MINOR;
constexpr DWORD kVersionLS = (DWORD(DAPPLE_VERSION_PATCH) << 16) | DAPPLE_VERSION_TWEAK;
#define DAPPLE_WIDE2(x) L## #x
// The extra level lets the argument expand before it is turned into text; DAPPLE_WIDE2 alone would
// give the macro's name. The number must be defined plainly, as its spelling goes into the text
// unchanged.
#define DAPPLE_WIDE(x) DAPPLE_WIDE2(x)
// "major.minor", as the version block's texts give it.
const wchar_t kVersionText[] = DAPPLE_WIDE(DAPPLE_VERSION_MAJOR) L"." DAPPLE_WIDE(DAPPLE_VERSION_MINOR);

void checkFixedPart(const VS_FIXEDFILEINFO& f) {
  const struct {
    const char* field;
    DWORD expected, actual;
  } fields[] = {
      {"dwSignature", 0xFEEF04BD, f.dwSignature},
      {"dwFileVersionMS", kVersionMS, f.dwFileVersionMS},
      {"dwFileVersionLS", kVersionLS, f.dwFileVersionLS},
      {"dwProductVersionMS", kVersionMS, f.dwProductVersionMS},
      {"dwProductVersionLS", kVersionLS, f.dwProductVersionLS},
      {"dwFileFlagsMask", 0x3F, f.dwFileFlagsMask},
      {"dwFileFlags", 0, f.dwFileFlags},
      {"dwFileOS", VOS_DOS_WINDOWS16, f.dwFileOS},
      {"dwFileType", VFT_DLL, f.dwFileType},
      {"dwFileSubtype", 0, f.dwFileSubtype},
      {"dwFileDateMS", 0, f.dwFileDateMS},
      {"dwFileDateLS", 0, f.dwFileDateLS},
  };
  // Goes through the whole table even after a mismatch, so one run names every wrong field.
  for (const auto& x : fields)
    CHECK(x.expected == x.actual, "%s: expected 0x%08lX, got 0x%08lX", x.field, x.expected, x.actual);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s PLUGIN\n", argv[0]);
    return 2;
  }
  DWORD handle = 0;
  // A size of 0 means failure, and nothing further can be read without the block. The handle is
  // only there because the call asks for it.
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &handle);
  if (!CHECK(size > 0, "GetFileVersionInfoSize: no version block (error %lu)", GetLastError()))
    return check::summary();
  std::vector<char> block(size);
  if (!CHECK(GetFileVersionInfoA(argv[1], 0, size, block.data()), "GetFileVersionInfo failed"))
    return check::summary();

  // Later queries reuse both variables. The pointer leads into the block that was queried, so that
  // block must outlive its use.
  void* value = nullptr;
  UINT length = 0;
  if (CHECK(VerQueryValueA(block.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO),
            "no fixed part"))
    checkFixedPart(*static_cast<VS_FIXEDFILEINFO*>(value));

  if (CHECK(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) && length == 4,
            "Translation: expected one entry of 4 bytes, got %u bytes", length)) {
    // The entry is a pair of words, language first and code page second.
    const WORD* t = static_cast<const WORD*>(value);
    CHECK(t[0] == 0x0804 && t[1] == 1252, "Translation: expected 0x0804 / 1252, got 0x%04X / %u", t[0], t[1]);
  }

  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } strings[] = {
      {L"CompanyName", L"DAPPLE contributors"},
      {L"FileDescription", L"\x6548\x679C\x5916\x639B\x5F0F DLL"},  // 效果外掛式 DLL
      {L"FileVersion", kVersionText},
      {L"InternalName", L"DAPPLE"},
      {L"OriginalFilename", L"DAPPLE.EFP"},
      {L"ProductName", L"DAPPLE transition effects"},
      {L"ProductVersion", kVersionText},
  };
  // One wide character per byte of the path, plus the terminator, is enough, since conversion
  // never yields more units than bytes.
  std::vector<wchar_t> path(std::strlen(argv[1]) + 1);
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path.data(), int(path.size()));
  // The block is loaded again through the wide functions, to match the wide queries below.
  const DWORD sizeW = GetFileVersionInfoSizeW(path.data(), &handle);
  std::vector<char> blockW(sizeW);
  GetFileVersionInfoW(path.data(), 0, sizeW, blockW.data());
  for (const auto& s : strings) {
    wchar_t query[96];
    // 080404E4 is the Translation pair in hexadecimal: 0x0804, then 0x04E4 = 1252. The prefix
    // takes 25 characters and the longest key 16, so 96 leaves ample room.
    std::swprintf(query, 96, L"\\StringFileInfo\\080404E4\\%ls", s.key);
    const bool found = VerQueryValueW(blockW.data(), query, &value, &length) != 0;
    const wchar_t* got = found ? static_cast<const wchar_t*>(value) : L"(missing)";
    CHECK(found && std::wcscmp(got, s.text) == 0, "%ls: expected \"%ls\", got \"%ls\"", s.key, s.text, got);
  }

  // The ANSI view, as an ANSI program on a code-page-950 system sees it.
  if (GetACP() == 950) {
    // Five two-byte characters and " DLL" make the 14 bytes. They hold only for code page 950, as
    // the ANSI query converts the text to the system's own code page.
    const char expected[] = "\xAE\xC4\xAA\x47\xA5\x7E\xB1\xBE\xA6\xA1 DLL";
    const bool found = VerQueryValueA(block.data(), "\\StringFileInfo\\080404E4\\FileDescription", &value, &length);
    CHECK(found && std::strcmp(static_cast<const char*>(value), expected) == 0,
          "FileDescription in code page 950: not the expected 14 bytes");
  }
  return check::summary();
}
