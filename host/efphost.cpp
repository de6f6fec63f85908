// SPDX-License-Identifier: MIT
// efphost: a host for transition-effect plug-ins. It loads a plug-in as the
// video editor does, and lets a maintainer or a user see what it says about
// itself, render a transition between two images into BMP frames, and time it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "frame_bench.h"  // bench/
#include "host_records.h"
#include "interruption.h"
#include "output_file.h"
#include "win_text.h"

namespace {

using host::Bitmap;

const char kUsage[] =
    "usage:\n"
    "  efphost info PLUGIN [--json]\n"
    "      what the plug-in says about itself\n"
    "  efphost render PLUGIN A B OUTDIR [--frames N] [--region LEFT,TOP,WIDTH,HEIGHT]\n"
    "      the transition from A to B as N BMP frames (default 25) in OUTDIR;\n"
    "      A and B are 24-bit BMP files, or folders of them (one per frame)\n"
    "  efphost bench PLUGIN [--size WIDTHxHEIGHT] [--data FILE]\n"
    "      time per frame at progress 0, 0.5 and 1, with frames in the cache and\n"
    "      not, next to a memcpy of the same bytes; --data also writes the table\n"
    "      as tab-separated values\n";

// A failure the user can act on: message and exit status.
struct Failure {
  std::string message;
  int status = 1;
};

[[noreturn]] void fail(const std::string& message, int status = 1) { throw Failure{message, status}; }

// Whether the terminal's line holds a progress count that a message must
// not be appended to.
bool progressLineOpen = false;

// Progress counts go to a terminal only; a log or a pipe gets none.
bool stderrIsTerminal() { return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR; }

std::string utf8(const std::wstring& s) { return host::toUtf8(s); }

struct Plugin {
  HMODULE module = nullptr;
  std::wstring path;
};

Plugin loadPlugin(const std::wstring& path) {
  Plugin p{nullptr, path};
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    fail("cannot load plug-in " + utf8(path) + ": " + host::systemMessage(GetLastError(), path));
  p.module = LoadLibraryW(path.c_str());
  if (!p.module) fail("cannot load plug-in " + utf8(path) + ": " + host::systemMessage(GetLastError(), path));
  return p;
}

template <typename Fn>
Fn pluginExport(const Plugin& p, const char* name) {
  FARPROC f = GetProcAddress(p.module, name);
  if (!f) fail("plug-in " + utf8(p.path) + " does not export " + name);
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(f));
}

// ---- info ------------------------------------------------------------------

constexpr size_t kInfoRecordBytes = 4096;  // far more than any plug-in writes
constexpr uint8_t kInfoFill = 0xCC;

std::string fieldText(const uint8_t* record, size_t offset, size_t bytes) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  return host::ansiToUtf8(text, strnlen(text, bytes));
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

int commandInfo(const std::vector<std::wstring>& args) {
  bool json = false;
  std::wstring pluginPath;
  for (const std::wstring& a : args) {
    if (a == L"--json") json = true;
    else if (pluginPath.empty() && a.rfind(L"--", 0) != 0) pluginPath = a;
    else fail("info: unexpected argument " + utf8(a) + "\n" + kUsage, 2);
  }
  if (pluginPath.empty()) fail(std::string("info: which plug-in?\n") + kUsage, 2);

  Plugin plugin = loadPlugin(pluginPath);
  auto getInfo = pluginExport<host::GetEffInfoFn>(plugin, host::kGetEffInfoName);
  std::vector<uint8_t> record(kInfoRecordBytes, kInfoFill);
  const int result = getInfo(record.data());
  const uint8_t* r = record.data();

  namespace info = host::info;
  const std::string name = fieldText(r, info::kName, info::kNameBytes);
  const std::string title = fieldText(r, info::kTitle, info::kTitleBytes);
  const std::string description = fieldText(r, info::kDescription, info::kDescriptionBytes);
  std::vector<size_t> wordOffsets(std::begin(info::kZeroWords), std::end(info::kZeroWords));
  wordOffsets.push_back(info::kFortyWord);
  // Bytes the plug-in wrote outside the fields it is known to fill.
  std::vector<size_t> strayBytes;
  for (size_t i = info::kMinBytes; i < kInfoRecordBytes; ++i)
    if (r[i] != kInfoFill) strayBytes.push_back(i);

  if (json) {
    host::printUtf8(stdout, "{\n  \"plugin\": %s,\n  \"result\": %d,\n  \"codePage\": %u,\n", jsonString(utf8(pluginPath)).c_str(),
                result, GetACP());
    host::printUtf8(stdout, "  \"name\": %s,\n  \"title\": %s,\n  \"description\": %s,\n  \"words\": {",
                jsonString(name).c_str(), jsonString(title).c_str(), jsonString(description).c_str());
    for (size_t i = 0; i < wordOffsets.size(); ++i)
      host::printUtf8(stdout, "%s\"%u\": %d", i ? ", " : "", unsigned(wordOffsets[i]), int32_t(host::getWord(r, wordOffsets[i])));
    host::printUtf8(stdout, "},\n  \"bytesWrittenPastTheRecord\": %u\n}\n", unsigned(strayBytes.size()));
  } else {
    host::printUtf8(stdout, "plug-in      %s\n", utf8(pluginPath).c_str());
    host::printUtf8(stdout, "name         %s\n", name.c_str());
    host::printUtf8(stdout, "title        %s\n", title.c_str());
    host::printUtf8(stdout, "description  %s\n", description.c_str());
    host::printUtf8(stdout, "words       ");
    for (size_t offset : wordOffsets) host::printUtf8(stdout, " %u=%d", unsigned(offset), int32_t(host::getWord(r, offset)));
    host::printUtf8(stdout, "\nresult       %d\n", result);
    host::printUtf8(stdout, "code page    %u%s\n", GetACP(),
                GetACP() == 950 ? "" : " (the texts are meant for code page 950, Traditional Chinese)");
    if (!strayBytes.empty())
      host::printUtf8(stdout, "warning      the plug-in wrote %u bytes past the %u-byte record\n", unsigned(strayBytes.size()),
                  unsigned(info::kMinBytes));
  }
  return 0;
}

// ---- render ----------------------------------------------------------------

std::FILE* openFile(const std::wstring& path, const wchar_t* mode) { return _wfopen(path.c_str(), mode); }

bool isDirectory(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring joinPath(const std::wstring& dir, const std::wstring& name) {
  if (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) return dir + name;
  return dir + L"\\" + name;
}

// A clip: one BMP file, or a folder of them taken in name order, one per
// frame, the last one held.
struct Clip {
  std::wstring label;
  std::vector<std::wstring> files;
  Bitmap geometry;
};

Bitmap readBitmapFile(const std::wstring& path, bool headerOnly) {
  std::FILE* f = openFile(path, L"rb");
  if (!f) fail("cannot read " + utf8(path) + ": " + std::strerror(errno));
  Bitmap b;
  std::string error;
  const bool ok = host::readBmp(f, &b, &error, headerOnly);
  std::fclose(f);
  if (!ok) fail(utf8(path) + ": " + error);
  return b;
}

Clip openClip(const std::wstring& path, const char* label) {
  Clip clip;
  clip.label = path;
  if (isDirectory(path)) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(joinPath(path, L"*.bmp").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) clip.files.push_back(joinPath(path, found.cFileName));
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
    std::sort(clip.files.begin(), clip.files.end());
    if (clip.files.empty()) fail(std::string("clip ") + label + ": no .bmp files in " + utf8(path));
  } else {
    clip.files.push_back(path);
  }
  for (size_t i = 0; i < clip.files.size(); ++i) {
    const std::wstring& file = clip.files[i];
    const Bitmap b = readBitmapFile(file, true);
    if (i == 0) {
      clip.geometry = b;
    } else if (b.width != clip.geometry.width || b.height != clip.geometry.height ||
               b.topDown != clip.geometry.topDown) {
      fail(std::string("clip ") + label + ": " + utf8(file) + " is " + std::to_string(b.width) + "x" +
           std::to_string(b.height) + ", not " + std::to_string(clip.geometry.width) + "x" +
           std::to_string(clip.geometry.height) + " like the clip's first frame");
    }
  }
  return clip;
}

// Reads a clip's frames in order; a file that serves several frames in a row
// (a still image, or the held last frame) is read once.
class ClipReader {
 public:
  explicit ClipReader(const Clip& clip) : clip_(clip) {}
  const Bitmap& frame(int index) {
    const size_t file = std::min<size_t>(size_t(index), clip_.files.size() - 1);
    if (file != loaded_) {
      bitmap_ = readBitmapFile(clip_.files[file], false);
      loaded_ = file;
    }
    return bitmap_;
  }

 private:
  const Clip& clip_;
  size_t loaded_ = size_t(-1);
  Bitmap bitmap_;
};

struct Region {
  int32_t left, top, width, height;
};

// A whole number as it is written: an optional minus sign and digits, no
// spaces or plus sign, within the range of a 32-bit integer.
bool parseInt32(const std::wstring& text, int32_t* value) {
  size_t i = text.size() > 1 && text[0] == L'-' ? 1 : 0;
  if (i == text.size()) return false;
  long long n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    n = n * 10 + (text[i] - L'0');
    if (n > 2147483648LL) return false;
  }
  if (text[0] == L'-') n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  *value = int32_t(n);
  return true;
}

Region parseRegion(const std::wstring& text) {
  int32_t v[4];
  size_t start = 0, count = 0;
  for (size_t i = 0; i <= text.size() && count <= 4; ++i) {
    if (i < text.size() && text[i] != L',') continue;
    if (count == 4 || !parseInt32(text.substr(start, i - start), &v[count]))
      fail("--region takes LEFT,TOP,WIDTH,HEIGHT, four whole numbers of at most 2147483647, not " + utf8(text), 2);
    ++count;
    start = i + 1;
  }
  if (count != 4) fail("--region takes LEFT,TOP,WIDTH,HEIGHT, four whole numbers of at most 2147483647, not " + utf8(text), 2);
  return {v[0], v[1], v[2], v[3]};
}

int parseCount(const std::wstring& text, const char* option) {
  int32_t n = 0;
  if (!parseInt32(text, &n) || n < 2 || n > 100000)
    fail(std::string(option) + " takes a whole number from 2 to 100000, not " + utf8(text), 2);
  return int(n);
}

// The value that follows an option, or a failure saying it is missing.
const std::wstring& optionValue(const std::vector<std::wstring>& args, size_t* i, const char* command,
                                const char* what) {
  if (*i + 1 >= args.size())
    fail(std::string(command) + ": " + utf8(args[*i]) + " needs a value (" + what + ")\n" + kUsage, 2);
  return args[++*i];
}

void failIfInterrupted() {
  if (dapple::interruption()) fail(dapple::interruptionText() + "; the output folder is as it was",
                                   dapple::interruptionStatus());
}

// The frames of a run: each is written in full beside its target, and all
// are put in place once the last one is written: the frames already there
// are set aside first and come back if any step fails or the run is
// stopped, so that the folder holds either the whole new set or the whole
// old one. One run at a time writes into a folder: a second one waits.
//
// A run killed outright (or a machine that lost power) cannot clean up, and
// afterwards the names alone do not tell old frames from new. So the run
// keeps a journal in the folder, under the lock: the temporary files as they
// are made, and before the first rename which frames had an earlier version.
// The next run into the folder reads it, puts the earlier set back (or, once
// the new set was whole, finishes setting the old one aside), removes the
// temporaries and says so.
class OutputFolder {
 public:
  explicit OutputFolder(const std::wstring& path) : path_(path) {
    if (!isDirectory(path)) {
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        fail("cannot use " + utf8(path) + " as the output folder: it is not a folder");
      // Another run may make it at the same moment: then it is that run's.
      if (CreateDirectoryW(path.c_str(), nullptr)) created_ = true;
      else if (const DWORD e = GetLastError(); e != ERROR_ALREADY_EXISTS || !isDirectory(path))
        fail("cannot create the output folder " + utf8(path) + ": " + host::systemMessage(e, path));
    }
    identity_ = identify(path_);
    // The frames' paths as the writer makes them: those in this folder go
    // into the journal by name, so that it holds wherever the folder goes.
    const std::wstring probe = dapple::pathAsWritten(joinPath(path_, L"x"));
    writtenForm_ = probe.substr(0, probe.size() - 1);
    if (lock()) {
      repair();
      dapple::testStage("locked");
      journal_ = CreateFileW(journalPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    }
  }
  ~OutputFolder() {
    bool clean = true;
    if (!done_) {
      frames_.clear();  // removes the frames not yet in place
      clean = putBack();
    }
    if (journal_ != INVALID_HANDLE_VALUE) {
      CloseHandle(journal_);
      // Kept where the folder could not be put right (it was moved away,
      // say): the next run into it finishes the work.
      if (clean) DeleteFileW(journalPath().c_str());
    }
    if (lock_ != INVALID_HANDLE_VALUE) CloseHandle(lock_);  // and so deletes the lock file
    if (!done_ && created_) RemoveDirectoryW(path_.c_str());
  }
  void write(const Bitmap& frame, int index) {
    std::vector<uint8_t> bytes;
    host::encodeBmp(frame, &bytes);
    std::string error;
    dapple::OutputFile out;
    const bool opened = out.open(joinPath(path_, frameName(index)), &error);
    if (opened && !out.temporaryPath().empty()) record("temporary", out.temporaryPath());
    if (!opened || !out.write(bytes.data(), bytes.size(), &error) || !out.close(&error)) {
      failIfInterrupted();
      failIfMoved();
      fail(error);
    }
    frames_.push_back(std::move(out));
    dapple::testStage("writing");
  }
  void finish() {
    std::string error;
    failIfMoved();
    // What the renames will change, on disk before the first of them.
    for (const dapple::OutputFile& f : frames_)
      if (!f.isStream()) record(f.replacesAFile() ? "old" : "new", f.finalPath());
    record("renaming", L"");
    if (journal_ != INVALID_HANDLE_VALUE) FlushFileBuffers(journal_);
    // The old frames aside, under names of their own...
    for (size_t i = 0; i < frames_.size(); ++i) {
      failIfInterrupted();
      const dapple::OutputFile& f = frames_[i];
      if (f.isStream() || !f.replacesAFile()) continue;
      const std::wstring aside = f.finalPath() + kAside;
      if (!MoveFileExW(f.finalPath().c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD e = GetLastError();
        failIfMoved();
        const std::wstring named = joinPath(path_, frameName(int(i)));
        fail("cannot replace " + utf8(named) + ": " + host::systemMessage(e, named));
      }
      aside_.push_back({f.finalPath(), aside});
      dapple::testStage("aside");
    }
    // ...then the new ones in place; a failure takes them out again.
    for (size_t i = 0; i < frames_.size(); ++i) {
      failIfInterrupted();
      if (!frames_[i].commit(&error)) {
        failIfMoved();
        fail(error);
      }
      placed_.push_back(frames_[i].finalPath());
      dapple::testStage("placing");
    }
    // The new set is whole: from here on the old one goes.
    record("placed", L"");
    if (journal_ != INVALID_HANDLE_VALUE) FlushFileBuffers(journal_);
    for (const Aside& a : aside_) {
      DeleteFileW(a.aside.c_str());
      dapple::testStage("clearing");
    }
    aside_.clear();
    placed_.clear();
    done_ = true;
  }

 private:
  struct Aside {
    std::wstring original, aside;
  };
  struct Identity {
    DWORD volume = 0, high = 0, low = 0;
    bool known = false;
  };
  static constexpr const wchar_t* kAside = L".efphost-old";

  static std::wstring frameName(int index) {
    wchar_t name[32];
    std::swprintf(name, 32, L"frame_%04d.bmp", index);
    return name;
  }

  std::wstring journalPath() const { return joinPath(path_, L".efphost-render.journal"); }

  static Identity identify(const std::wstring& folder) {
    Identity id;
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info))
      id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
  }

  // A step that failed because the folder is no longer where it was (moved
  // or removed while the run wrote into it) says so, rather than giving the
  // system's "not found" for a folder that may well exist elsewhere.
  void failIfMoved() {
    if (!identity_.known) return;
    const Identity now = identify(path_);
    if (now.known && now.volume == identity_.volume && now.high == identity_.high && now.low == identity_.low) return;
    fail("the output folder " + utf8(path_) + " was moved or removed during the run" +
         (now.known ? " (another folder has its name now)" : "") +
         "; nothing was put in its place, and where the folder went, the next render into it removes the "
         "temporary files this run left there");
  }

  // One line of the journal: what, and the path, by name where it lies in
  // the folder. Written straight through, so a run killed at any point
  // leaves every line it wrote.
  void record(const char* what, const std::wstring& path) {
    if (journal_ == INVALID_HANDLE_VALUE) return;
    std::wstring named = path;
    if (named.size() > writtenForm_.size() && named.compare(0, writtenForm_.size(), writtenForm_) == 0 &&
        named.find_first_of(L"\\/", writtenForm_.size()) == std::wstring::npos)
      named = named.substr(writtenForm_.size());
    const std::string line = std::string(what) + (named.empty() ? "" : " " + utf8(named)) + "\n";
    DWORD written = 0;
    WriteFile(journal_, line.data(), DWORD(line.size()), &written, nullptr);
  }

  // Puts right what a run killed outright left: its journal says which
  // frames had an earlier version and which files were its temporaries.
  void repair() {
    std::FILE* f = openFile(journalPath(), L"rb");
    if (!f) return;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
    std::vector<std::pair<std::string, std::wstring>> lines;
    bool renaming = false, placed = false;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line cut short by the kill
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t space = line.find(' ');
      const std::string what = line.substr(0, space);
      std::wstring path = space == std::string::npos ? L"" : host::toWide(line.substr(space + 1));
      if (!path.empty() && path.find_first_of(L"\\/") == std::wstring::npos) path = joinPath(path_, path);
      renaming |= what == "renaming";
      placed |= what == "placed";
      lines.push_back({what, path});
    }
    int restored = 0, removed = 0, temporaries = 0;
    for (const auto& [what, path] : lines) {
      if (placed && what == "old") {
        // The new set was whole: the earlier frames set aside go.
        removed += DeleteFileW((path + kAside).c_str()) ? 1 : 0;
      } else if (renaming && what == "old") {
        // Back to the earlier set: a frame set aside returns over the new one.
        restored += MoveFileExW((path + kAside).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
      } else if (renaming && !placed && what == "new") {
        // A frame the earlier set did not have: the new run's, it goes.
        removed += DeleteFileW(path.c_str()) ? 1 : 0;
      }
    }
    for (const auto& [what, path] : lines)
      if (what == "temporary") temporaries += DeleteFileW(path.c_str()) ? 1 : 0;
    DeleteFileW(journalPath().c_str());
    std::string said = "efphost: an earlier render into " + utf8(path_) +
                       " did not finish (it was killed, or the folder was moved away while it ran); ";
    if (placed)
      said += "its new frames were all in place, so they stay and the " + std::to_string(removed) +
              " earlier ones it had set aside were removed";
    else
      said += "the folder is back to the frames it held before that render (" + std::to_string(restored) +
              " put back, " + std::to_string(removed) + " new ones removed)";
    host::printUtf8(stderr, "%s, and %d temporary files were removed\n", said.c_str(), temporaries);
  }

  // A lock file that only this run can open, gone when the run ends however
  // it ends. Another run holding it is waited for; a folder where it cannot
  // be made at all is left to the frames' own writes to report.
  bool lock() {
    const std::wstring file = joinPath(path_, L".efphost-render.lock");
    bool said = false;
    for (int denied = 0;;) {
      lock_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (lock_ != INVALID_HANDLE_VALUE) return true;
      const DWORD e = GetLastError();
      // A lock file that its run is just deleting refuses access for a moment.
      if (e == ERROR_ACCESS_DENIED && ++denied > 200) return false;
      if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) return false;
      if (e == ERROR_SHARING_VIOLATION && !said) {
        host::printUtf8(stderr, "efphost: waiting for another render into %s to finish\n", utf8(path_).c_str());
        said = true;
      }
      failIfInterrupted();
      Sleep(e == ERROR_ACCESS_DENIED ? 5 : 50);
    }
  }

  // Takes out the new frames put in place and brings the old ones back.
  // Says whether all of it worked.
  bool putBack() {
    bool all = true;
    for (const std::wstring& p : placed_) all &= DeleteFileW(p.c_str()) != 0;
    for (const Aside& a : aside_)
      all &= MoveFileExW(a.aside.c_str(), a.original.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    placed_.clear();
    aside_.clear();
    return all;
  }

  std::wstring path_, writtenForm_;
  Identity identity_;
  std::vector<dapple::OutputFile> frames_;
  std::vector<Aside> aside_;
  std::vector<std::wstring> placed_;
  HANDLE lock_ = INVALID_HANDLE_VALUE, journal_ = INVALID_HANDLE_VALUE;
  bool created_ = false, done_ = false;
};

int commandRender(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> positional;
  int frames = 25;
  bool haveRegion = false;
  Region region{};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--frames") frames = parseCount(optionValue(args, &i, "render", "N, the number of frames"), "--frames");
    else if (args[i] == L"--region") region = parseRegion(optionValue(args, &i, "render", "LEFT,TOP,WIDTH,HEIGHT")), haveRegion = true;
    else if (args[i].rfind(L"--", 0) == 0) fail("render: unknown option " + utf8(args[i]) + "\n" + kUsage, 2);
    else positional.push_back(args[i]);
  }
  if (positional.size() != 4) fail(std::string("render: needs PLUGIN A B OUTDIR\n") + kUsage, 2);

  Plugin plugin = loadPlugin(positional[0]);
  auto apply = pluginExport<host::ApplyEffectFn>(plugin, host::kApplyEffectName);
  const Clip a = openClip(positional[1], "A"), b = openClip(positional[2], "B");
  const Bitmap& g = a.geometry;
  if (g.width != b.geometry.width || g.height != b.geometry.height)
    fail("clips A and B differ in size: " + std::to_string(g.width) + "x" + std::to_string(g.height) + " and " +
         std::to_string(b.geometry.width) + "x" + std::to_string(b.geometry.height));
  if (g.topDown != b.geometry.topDown)
    fail("clips A and B store their rows in different orders (top-down and bottom-up)");
  if (!haveRegion) region = {0, 0, g.width, g.height};
  if (region.left < 0 || region.top < 0 || region.width <= 0 || region.height <= 0 ||
      region.left > g.width - region.width || region.top > g.height - region.height)
    fail("region " + std::to_string(region.left) + "," + std::to_string(region.top) + "," +
         std::to_string(region.width) + "," + std::to_string(region.height) + " lies outside the " +
         std::to_string(g.width) + "x" + std::to_string(g.height) + " frame");

  OutputFolder out(positional[3]);
  const bool showProgress = stderrIsTerminal();
  std::vector<uint8_t> header(host::kBitmapInfoHeaderBytes), record(host::frame::kBytes, 0);
  host::writeBitmapInfoHeader(header.data(), g.width, g.topDown ? -g.height : g.height);
  ClipReader readerA(a), readerB(b);
  for (int i = 0; i < frames; ++i) {
    const Bitmap& frameA = readerA.frame(i);
    const Bitmap& frameB = readerB.frame(i);
    Bitmap dst = frameA;  // outside the region the frame shows A
    const float progress = float(i) / float(frames - 1);
    host::writeFrameRecord(record.data(), {dst.pixels.data(), header.data(), frameA.pixels.data(),
                                           frameB.pixels.data(), host::floatBits(progress), region.left,
                                           host::memoryRow(g, region.top, region.height), region.width,
                                           region.height});
    apply(1, record.data());
    failIfInterrupted();
    out.write(dst, i);
    if (showProgress) {
      host::printUtf8(stderr, "\rframe %d of %d", i + 1, frames);
      std::fflush(stderr);
      progressLineOpen = true;
    }
  }
  out.finish();
  if (showProgress) host::printUtf8(stderr, "\n");
  progressLineOpen = false;
  host::printUtf8(stdout, "%d frames, %dx%d, in %s\n", frames, g.width, g.height, utf8(positional[3]).c_str());
  return 0;
}

// ---- bench -----------------------------------------------------------------

// The size of the largest cache the processor reports, or 0.
size_t lastLevelCacheBytes() {
  DWORD bytes = 0;
  GetLogicalProcessorInformation(nullptr, &bytes);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  if (!bytes || !GetLogicalProcessorInformation(info.data(), &bytes)) return 0;
  size_t largest = 0;
  for (size_t i = 0; i < bytes / sizeof info[0]; ++i)
    if (info[i].Relationship == RelationCache && info[i].Cache.Size > largest) largest = info[i].Cache.Size;
  return largest;
}

size_t bitmapFrameBytes(bench::FrameSize s) { return host::strideOf(s.width) * size_t(s.height); }

int commandBench(const std::vector<std::wstring>& args) {
  std::wstring pluginPath, dataPath;
  std::vector<bench::FrameSize> sizes = bench::defaultSizes();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--size") {
      int32_t width = 0, height = 0;
      wchar_t tail = 0;
      if (std::swscanf(optionValue(args, &i, "bench", "WIDTHxHEIGHT").c_str(), L"%dx%d%lc", &width, &height, &tail) != 2 || width <= 0 || height <= 0 ||
          width > 16384 || height > 16384)
        fail("--size takes WIDTHxHEIGHT, for example 1920x1080, not " + utf8(args[i]), 2);
      sizes = {{width, height}};
    } else if (args[i] == L"--data") {
      dataPath = optionValue(args, &i, "bench", "FILE");
    } else if (pluginPath.empty() && args[i].rfind(L"--", 0) != 0) {
      pluginPath = args[i];
    } else {
      fail("bench: unexpected argument " + utf8(args[i]) + "\n" + kUsage, 2);
    }
  }
  if (pluginPath.empty()) fail(std::string("bench: which plug-in?\n") + kUsage, 2);
  Plugin plugin = loadPlugin(pluginPath);
  auto apply = pluginExport<host::ApplyEffectFn>(plugin, host::kApplyEffectName);

  std::vector<uint8_t> header(host::kBitmapInfoHeaderBytes), record(host::frame::kBytes, 0);
  int32_t width = 0, height = 0;
  const bench::RenderFn render = [&](uint8_t* dst, const uint8_t* a, const uint8_t* b, float progress) {
    host::writeFrameRecord(record.data(), {dst, header.data(), a, b, host::floatBits(progress), 0, 0, width, height});
    apply(1, record.data());
  };
  const size_t cacheBytes = lastLevelCacheBytes();
  std::vector<bench::Row> rows;
  for (const bench::FrameSize& size : sizes) {
    width = size.width;
    height = size.height;
    host::writeBitmapInfoHeader(header.data(), width, height);
    const std::vector<bench::Row> r = bench::measure(render, {size}, 3, bitmapFrameBytes, cacheBytes);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  bench::printTable(stdout, utf8(pluginPath).c_str(), rows);
  std::string error;
  if (!dataPath.empty() && !bench::writeData(dataPath, rows, &error)) fail(error);
  return 0;
}

// Everything a run made is gone by the time this runs: the objects that
// own it have been unwound.
int reportFailure(const Failure& f) {
  std::fflush(stdout);
  if (progressLineOpen) host::printUtf8(stderr, "\n");
  host::printUtf8(stderr, "efphost: %s\n", f.message.c_str());
  std::fflush(stderr);
  dapple::interruptionHandled();
  return f.status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in "\n" alone, as on the systems that run the host under Wine.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == L"--help" || args[0] == L"-h") {
    host::printUtf8(args.empty() ? stderr : stdout, "%s", kUsage);
    return args.empty() ? 2 : 0;
  }
  const std::wstring command = args[0];
  args.erase(args.begin());
  dapple::catchInterruptions();
  try {
    int status = 2;
    if (command == L"info") status = commandInfo(args);
    else if (command == L"render") status = commandRender(args);
    else if (command == L"bench") status = commandBench(args);
    else fail("unknown command " + utf8(command) + "\n" + kUsage, 2);
    if (status == 0) dapple::reportFinished();
    return status;
  } catch (const Failure& f) {
    return reportFailure(f);
  } catch (const std::bad_alloc&) {
    return reportFailure(Failure{"out of memory", 1});
  }
}
