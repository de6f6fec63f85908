// SPDX-License-Identifier: MIT
// OutputFile on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interruption.h"
#include "output_file.h"

namespace dapple {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links until the path names something else or nothing;
// a link relative to its own folder is taken from there. Returns 0 or the
// error.
int resolveLinks(std::string* path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path->c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    char link[PATH_MAX];
    const ssize_t n = readlink(path->c_str(), link, sizeof link - 1);
    if (n < 0) return errno;
    link[n] = 0;
    *path = link[0] == '/' ? std::string(link) : folderOf(*path) + "/" + link;
  }
  return ELOOP;
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool OutputFile::fail(std::string* error, int code) {
  abandon();
  if (error) *error = "cannot write " + target_ + ": " + std::strerror(code);
  return false;
}

bool OutputFile::open(const std::string& target, std::string* error) {
  abandon();
  target_ = target;
  final_ = target;
  temporary_.clear();
  stream_ = closed_ = false;
  if (target.empty()) return fail(error, ENOENT);
  if (const int e = resolveLinks(&final_)) return fail(error, e);

  struct stat st;
  const bool exists = stat(final_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(error, errno);
  if (exists && S_ISDIR(st.st_mode)) return fail(error, EISDIR);

  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO or a terminal: write to it as it is. A reader that
    // goes away must come back as an error, not end the program.
    signal(SIGPIPE, SIG_IGN);
    if (S_ISFIFO(st.st_mode)) {
      // Opening a FIFO that no program reads would wait for one without a
      // word: open it without waiting, and say so if nobody reads it.
      fd_ = ::open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0 && errno == ENXIO) {
        abandon();
        if (error) *error = "cannot write " + target_ + ": it is a FIFO that no program is reading";
        return false;
      }
      if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    } else {
      do fd_ = ::open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      while (fd_ < 0 && errno == EINTR && !interruption());
    }
    if (fd_ < 0) return fail(error, errno);
    stream_ = true;
    return true;
  }

  // An existing file keeps what it is: its mode, and (for root, who may
  // give files away) its owner; a file the user could not write is not
  // replaced either, as cp would not write it.
  replacing_ = exists;
  if (exists) {
    if (access(final_.c_str(), W_OK) != 0) return fail(error, errno);
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    links_ = st.st_nlink;
  }
  // The temporary name is the target's with 8 more bytes, or a short one of
  // its own where that would pass the longest name a folder takes.
  const std::string name = nameOf(final_);
  const long longest = pathconf(folderOf(final_).c_str(), _PC_NAME_MAX);
  const bool fits = name.size() + 8 <= size_t(longest > 0 ? longest : 255);
  std::string pattern = folderOf(final_) + "/." + (fits ? name : std::string("dapple")) + ".XXXXXX";
  // The folder, held from before the temporary file is made in it.
  folder_ = ::open(folderOf(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return fail(error, errno);
  if (fstat(folder_, &st) != 0) return fail(error, errno);
  folderDevice_ = st.st_dev;
  folderInode_ = st.st_ino;
  fd_ = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd_ < 0) return fail(error, errno);
  temporary_ = pattern;
  return true;
}

bool OutputFile::write(const void* data, size_t bytes, std::string* error) {
  if (fd_ < 0) return fail(error, EBADF);
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    // In pieces small enough that a request to stop is seen at once.
    if (interruption()) return fail(error, EINTR);
    const ssize_t n = ::write(fd_, at, bytes > (size_t(16) << 20) ? size_t(16) << 20 : bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(error, n < 0 ? errno : EIO);
    at += n;
    bytes -= size_t(n);
  }
  return true;
}

bool OutputFile::close(std::string* error) {
  if (fd_ < 0) return fail(error, EBADF);
  // A file must hold every byte before it replaces the target; a device or
  // a FIFO may not take fsync at all.
  if (!stream_) {
    if (fchmod(fd_, replacing_ ? mode_ : newFileMode()) != 0) return fail(error, errno);
    if (replacing_ && geteuid() == 0 && fchown(fd_, owner_, group_) != 0) return fail(error, errno);
    if (fsync(fd_) != 0) return fail(error, errno);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(error, errno);
  closed_ = true;
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (!closed_) return fail(error, EBADF);
  if (!stream_) {
    // The target's folder must still be the one the bytes went into.
    struct stat st;
    if (stat(folderOf(final_).c_str(), &st) != 0 || st.st_dev != folderDevice_ || st.st_ino != folderInode_) {
      abandon();
      if (error) *error = "cannot write " + target_ + ": its folder was moved or removed while it was written";
      return false;
    }
    if (renameat(folder_, nameOf(temporary_).c_str(), folder_, nameOf(final_).c_str()) != 0) return fail(error, errno);
  }
  if (!stream_ && replacing_ && links_ > 1)
    note_ = target_ + " had " + std::to_string(links_) + " names: this one is now a file of its own, the " +
            (links_ == 2 ? std::string("other keeps") : "others keep") + " the old bytes";
  temporary_.clear();
  closed_ = false;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  return true;
}

void OutputFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Through the folder held open: wherever it went, the file goes.
  if (!temporary_.empty()) {
    if (folder_ >= 0) unlinkat(folder_, nameOf(temporary_).c_str(), 0);
    else unlink(temporary_.c_str());
  }
  temporary_.clear();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  closed_ = false;
}

}  // namespace dapple
