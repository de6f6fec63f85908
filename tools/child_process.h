// SPDX-License-Identifier: MIT
// Starting a child program from an argument vector (never through a shell),
// and ending it: the one way the tools run another program (POSIX systems).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace dapple {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0], looked up on the PATH, with the descriptors of
  // `descriptors` (each `from` given the number `to`) and nothing else
  // of this program's open files but its standard error. SIGINT, SIGTERM,
  // SIGHUP and SIGPIPE start as the defaults, whatever this program does
  // with them. On failure returns false and says why in `error`.
  bool start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& descriptors,
             std::string* error);

  // Whether it has ended, without waiting; its status is then status().
  bool ended();
  // Waits until it ends.
  void wait();
  // Asks it to end (SIGTERM), waits up to `graceMs` milliseconds, then
  // kills it (SIGKILL) and waits. Nothing to do when it has ended.
  void stop(int graceMs = 3000);

  bool running() const { return pid_ > 0; }
  // The exit status, 128 + n for a signal n, or -1 while it runs.
  int status() const { return status_; }
  pid_t pid() const { return pid_; }

 private:
  void reap(int waitStatus);

  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a program to its end with standard output read into `output` and
// standard input empty; stops it at a request to stop. Returns its exit
// status, or -1 with `error` set when it could not start.
int runCapturingOutput(const std::vector<std::string>& argv, std::string* output, std::string* error,
                       bool quiet = true);

}  // namespace dapple
