// SPDX-License-Identifier: MIT
// Writing an output file without harming what is already there. Every
// program of the project that writes a file a user names goes through this.
//
// What happens to the target, by kind:
// - missing, or a regular file: the bytes go to a new file with a name no
//   other file has, made exclusively in the target's own folder, and that
//   file is renamed onto the target only once every byte is written and
//   flushed. A new file gets the permissions a new file gets (the umask's),
//   not the temporary file's; a file that is replaced keeps its mode (and,
//   for root, its owner), and one the user may not write is refused.
// - a symbolic link: it is followed, and the file it points to is the
//   target as above; the link stays.
// - anything else but a folder (a device, a FIFO, a terminal): written
//   straight to, and every write error comes back as a failure.
// - a folder: a failure naming it.
// On a failure nothing the writer made is left behind, and no file it did
// not make is touched. A folder moved away while the file was written is
// named as such, and the file does not land in it (POSIX systems; under Wine
// the temporary file stays in the moved folder, which Wine cannot reach). Messages read "cannot write TARGET: REASON", with the
// target as the caller named it and the system's reason.
#pragma once

#include <cstddef>
#include <string>

namespace dapple {

#ifdef _WIN32
using PathString = std::wstring;
#else
using PathString = std::string;
#endif

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept { *this = static_cast<OutputFile&&>(other); }
  OutputFile& operator=(OutputFile&& other) noexcept;

  // Opens `target` for writing as its kind asks. On failure returns false,
  // says why in `error`, and leaves nothing behind.
  bool open(const PathString& target, std::string* error);
  // Writes all the bytes, or fails.
  bool write(const void* data, size_t bytes, std::string* error);
  // Flushes and closes. A file's bytes then wait under the temporary name.
  bool close(std::string* error);
  // Puts a closed file in place of its target. Nothing to do for a stream.
  bool commit(std::string* error);
  // Closes if open and removes the temporary file, if there is one. Called
  // by the destructor for a file that was not committed.
  void abandon();

  // Whether the target is written straight to (a device, a FIFO, ...).
  bool isStream() const { return stream_; }
  // The file that holds the bytes once committed: the target, links followed.
  const PathString& finalPath() const { return final_; }
  // The file that holds the bytes until commit(), or empty (a stream, or
  // once committed or abandoned).
  const PathString& temporaryPath() const { return temporary_; }
  // The open descriptor the bytes go through (the system's on POSIX
  // systems), or -1: for handing the file to a child program that writes
  // it, which then needs no name of its own for it.
  int descriptor() const { return fd_; }
  // Whether that file was there when the target was opened.
  bool replacesAFile() const { return replacing_; }
  // Something the user should know once the file is in place (a target
  // with other names, which keep the old bytes), or empty.
  const std::string& note() const { return note_; }

 private:
  bool fail(std::string* error, int code);

  PathString target_;     // as the caller named it
  PathString final_;      // the file that will hold the bytes
  PathString temporary_;  // empty for a stream
  int fd_ = -1;  // the C runtime's descriptor on Windows, the system's elsewhere
  bool stream_ = false;
  bool closed_ = false;
  // The file being replaced, where there is one (POSIX systems).
  bool replacing_ = false;
  unsigned mode_ = 0, owner_ = 0, group_ = 0, links_ = 0;
  // POSIX systems: the folder the temporary file is in, held open, and what
  // it is (device and inode), so that a folder moved away while the bytes
  // went out is told apart from a missing one and its temporary removed.
  int folder_ = -1;
  unsigned long long folderDevice_ = 0, folderInode_ = 0;
  std::string note_;
};

#ifdef _WIN32
// The form of `path` that OutputFile names its files by (under Wine the
// folder's Unix form, which is looked up as it stands), so that a caller can
// tell which of those files lie in a folder.
std::wstring pathAsWritten(const std::wstring& path);
#endif

// Some bytes to write.
struct Bytes {
  const void* data;
  size_t size;
};

// Writes a whole file of `parts`, one after the other, through an
// OutputFile: all of it in place, or nothing and the reason in `error`.
// `note`, if given, gets the file's note().
bool writeWholeFile(const PathString& target, const Bytes* parts, size_t count, std::string* error,
                    std::string* note = nullptr);

}  // namespace dapple
