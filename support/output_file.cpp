// SPDX-License-Identifier: MIT
// What both platforms' OutputFile share.
#include "output_file.h"

#include "interruption.h"

#include <utility>

namespace dapple {

// Hands a pending output from one object to another, and runs open, write, close and commit in
// that order for callers that hold all the bytes; a failed step returns early with the temporary
// file already abandoned.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    abandon();
    target_ = std::move(other.target_);
    final_ = std::move(other.final_);
    temporary_ = std::move(other.temporary_);
    fd_ = other.fd_;
    stream_ = other.stream_;
    closed_ = other.closed_;
    replacing_ = other.replacing_;
    mode_ = other.mode_;
    owner_ = other.owner_;
    group_ = other.group_;
    links_ = other.links_;
    folder_ = other.folder_;
    folderDevice_ = other.folderDevice_;
    folderInode_ = other.folderInode_;
    other.folder_ = -1;
    note_ = std::move(other.note_);
    other.fd_ = -1;
    // A moved-from string may keep its text, and other's destructor would then delete the file
    // this object now owns.
    other.temporary_.clear();
  }
  return *this;
}

bool writeWholeFile(const PathString& target, const Bytes* parts, size_t count, std::string* error,
                    std::string* note) {
  OutputFile out;
  if (!out.open(target, error)) return false;
  testStage("writing");
  // With a count of 0 nothing is written, and a regular target ends up empty.
  for (size_t i = 0; i < count; ++i)
    if (!out.write(parts[i].data, parts[i].size, error)) return false;
  if (!out.close(error)) return false;
  // A request to stop that came while the bytes went out: the target stays.
  if (interruption()) {
    out.abandon();
    if (error) *error = interruptionText();
    return false;
  }
  if (!out.commit(error)) return false;
  // On failure the caller's note stays untouched.
  if (note) *note = out.note();
  return true;
}

}  // namespace dapple
