// SPDX-License-Identifier: MIT
// OutputFile on Windows. Files go through the C runtime, so that failures
// carry the same errno, and so the same messages, as on POSIX systems.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "interruption.h"
#include "output_file.h"

namespace dapple {
namespace {

std::string utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::string cannotWrite(const std::wstring& target, const char* reason) {
  return "cannot write " + utf8(target) + ": " + reason;
}

int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// Under Wine a Unix FIFO reads as a pipe, and writing to one that has no
// reader, or whose reader has gone, reports success while the bytes are
// lost (as Wine 8 does), so no error could ever come back.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

size_t lastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

// Under Wine, every lookup of a name a folder does not hold reads the whole
// folder, as Windows names ignore case and the Unix ones beneath do not: a
// run writing N new files into one folder took time growing as N squared.
// Wine looks names given in its \\?\unix\ form (the Unix path) up as they
// stand. So under Wine the writer names its files that way: the folder is
// resolved once, through Wine, and each file in it then costs the same however
// many are there. Anywhere else, or where the folder has no such form, the
// path stays as given.
std::wstring lookedUpAsItStands(const std::wstring& path) {
  using UnixNameOf = char*(__cdecl*)(const wchar_t*);
  static const UnixNameOf unixNameOf = reinterpret_cast<UnixNameOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixNameOf) return path;
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
  // Only a path on a drive: not a device, a pipe or a \\?\ path already.
  if (n < 4 || n >= full.size() || full[1] != L':' || full[2] != L'\\') return path;
  const std::wstring absolute(full.data(), n);
  const size_t slash = lastSeparator(absolute);
  if (slash + 1 >= absolute.size()) return path;
  const std::wstring folder = absolute.substr(0, slash + 1);
  // Frames go one after another into one folder: it is resolved once.
  thread_local std::wstring cachedFolder, cachedForm;
  if (folder != cachedFolder) {
    cachedFolder = folder;
    cachedForm.clear();
    if (char* unixName = unixNameOf(folder.c_str())) {
      const std::string name = unixName;
      HeapFree(GetProcessHeap(), 0, unixName);
      const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), int(name.size()), nullptr, 0);
      // A Unix name with a backslash in it has no such form.
      if (length > 0 && name[0] == '/' && name.find('\\') == std::string::npos) {
        std::wstring form(size_t(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, name.data(), int(name.size()), &form[0], length);
        for (wchar_t& c : form) if (c == L'/') c = L'\\';
        while (!form.empty() && form.back() == L'\\') form.pop_back();
        form = L"\\\\?\\unix" + form + L"\\";
        // Used only where Wine finds the same folder through it.
        const DWORD attributes = GetFileAttributesW(form.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) cachedForm = form;
      }
    }
  }
  return cachedForm.empty() ? path : cachedForm + absolute.substr(slash + 1);
}

// classify()'s answer for a name that is listed but cannot be opened.
constexpr int kDanglingLink = -1;

// What the target is: the file that finally holds the bytes (links
// followed), and whether it is a file on disk. Returns 0 or an errno.
int classify(const std::wstring& named, std::wstring* final, bool* onDisk, bool* exists, bool* pipe) {
  const std::wstring target = lookedUpAsItStands(named);
  *final = target;
  *pipe = false;
  *onDisk = true;
  *exists = false;
  // Most targets are new: making the name exclusively says so in one
  // lookup (each lookup of a missing name reads the whole folder under
  // Wine), and the probe goes when closed. It also tells a symbolic link to
  // nothing, which under Wine is neither found nor listed, yet takes its
  // name: renaming a new file onto it would replace the link itself.
  HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return 0;
  }
  const DWORD taken = GetLastError();
  if (taken != ERROR_FILE_EXISTS && taken != ERROR_ALREADY_EXISTS && taken != ERROR_ACCESS_DENIED)
    return errnoOf(taken);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  // Devices have no attributes of their own; opening tells what it is.
  HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return taken == ERROR_ACCESS_DENIED ? EACCES : kDanglingLink;
    return errnoOf(e);
  }
  *exists = true;
  const DWORD type = GetFileType(h);
  *onDisk = type == FILE_TYPE_DISK;
  *pipe = type == FILE_TYPE_PIPE;
  if (*onDisk) {
    wchar_t path[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, path, sizeof path / sizeof path[0], 0);
    if (n > 0 && n < sizeof path / sizeof path[0]) {
      // The platform answers in its long form; the short form is the one
      // every call takes.
      std::wstring resolved = path;
      if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) resolved = L"\\\\" + resolved.substr(8);
      else if (resolved.rfind(L"\\\\?\\", 0) == 0) resolved = resolved.substr(4);
      *final = lookedUpAsItStands(resolved);
    }
  }
  CloseHandle(h);
  return 0;
}

}  // namespace

std::wstring pathAsWritten(const std::wstring& path) { return lookedUpAsItStands(path); }

bool OutputFile::fail(std::string* error, int code) {
  abandon();
  if (error) *error = cannotWrite(target_, std::strerror(code));
  return false;
}

bool OutputFile::open(const std::wstring& target, std::string* error) {
  abandon();
  target_ = target;
  temporary_.clear();
  stream_ = closed_ = false;
  if (target.empty()) return fail(error, ENOENT);
  bool onDisk = true, exists = false, pipe = false;
  if (const int e = classify(target, &final_, &onDisk, &exists, &pipe)) {
    if (e != kDanglingLink) return fail(error, e);
    abandon();
    if (error)
      *error = cannotWrite(target_, "it is a symbolic link to nothing, which programs under Wine cannot follow");
    return false;
  }

  if (exists && !onDisk) {
    if (pipe && runningUnderWine()) {
      abandon();
      if (error) *error = cannotWrite(target_, "it is a FIFO, which programs under Wine cannot write to safely");
      return false;
    }
    const int fd = _wopen(final_.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return fail(error, errno);
    fd_ = fd;
    stream_ = true;
    return true;
  }

  replacing_ = exists;
  // A read-only file is not replaced, as the system would not write it.
  if (exists) {
    const DWORD attributes = GetFileAttributesW(final_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return fail(error, EACCES);
  }
  const size_t slash = lastSeparator(final_);
  const std::wstring folder = slash == std::wstring::npos ? L"" : final_.substr(0, slash + 1);
  std::wstring name = slash == std::wstring::npos ? final_ : final_.substr(slash + 1);
  // The temporary name is the target's with 8 more characters, or a short
  // one of its own where that would pass the longest name a folder takes
  // (255, counted in UTF-8 bytes where Wine keeps the files).
  if (utf8(name).size() + 8 > 255) name = L"dapple";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%06lx", (GetCurrentProcessId() * 7919ul + GetTickCount() + ++counter * 104729ul) & 0xFFFFFF);
    const std::wstring candidate = folder + L"." + name + suffix;
    const int fd = _wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = candidate;
      return true;
    }
    if (errno != EEXIST) return fail(error, errno);
  }
  return fail(error, EEXIST);
}

bool OutputFile::write(const void* data, size_t bytes, std::string* error) {
  if (fd_ < 0) return fail(error, EBADF);
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    // In pieces small enough that a request to stop is seen at once.
    if (interruption()) return fail(error, EINTR);
    const unsigned chunk = bytes > (16u << 20) ? (16u << 20) : unsigned(bytes);
    SetLastError(ERROR_SUCCESS);
    const int n = _write(fd_, at, chunk);
    if (n < 0) {
      int code = errno != EINVAL ? errno : errnoOf(GetLastError());
      if (errno == EINVAL && GetLastError() == ERROR_SUCCESS) {
        // A write that filled the disk part-way fails without a reason of
        // its own; the next write says why. The file is abandoned either way.
        if (_write(fd_, at, 1) < 0 && errno != EINVAL) code = errno;
      }
      return fail(error, code);
    }
    if (n == 0) {
      // A file on a full disk takes part of a write and then nothing, with
      // no error of its own (as Wine does).
      const DWORD e = GetLastError();
      return fail(error, e != ERROR_SUCCESS ? errnoOf(e) : stream_ ? EIO : ENOSPC);
    }
    at += n;
    bytes -= size_t(n);
  }
  return true;
}

bool OutputFile::close(std::string* error) {
  if (fd_ < 0) return fail(error, EBADF);
  const int fd = fd_;
  if (!stream_ && _commit(fd) != 0) return fail(error, errno);
  fd_ = -1;
  if (_close(fd) != 0) return fail(error, errno);
  closed_ = true;
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (!closed_) return fail(error, EBADF);
  if (!stream_) {
    // Another program that has the target open for a moment (a second run
    // looking at it, a virus scanner, an indexer) makes the replacement fail
    // with a sharing error; it succeeds once that program lets go.
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (MoveFileExW(temporary_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        code = ERROR_SUCCESS;
        break;
      }
      code = GetLastError();
      if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
      Sleep(25);
    }
    // The temporary file was there when it was closed: a name not found
    // now means its folder went.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      abandon();
      if (error) *error = cannotWrite(target_, "its folder was moved or removed while it was written");
      return false;
    }
    if (code != ERROR_SUCCESS) return fail(error, errnoOf(code));
  }
  temporary_.clear();
  closed_ = false;
  return true;
}

void OutputFile::abandon() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
  temporary_.clear();
  closed_ = false;
}

}  // namespace dapple
