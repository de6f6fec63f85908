// SPDX-License-Identifier: MIT
// Child programs on POSIX systems, by posix_spawn.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interruption.h"

// Runs other programs as children and collects how they ended. A positive pid_ marks a child not
// yet collected: start() sets it, and ended() or wait() resets it once waitpid reports the end or
// fails. stop() builds on both, and runCapturingOutput() drives one child around a pipe, polling
// so that a request to stop is noticed.
extern char** environ;

namespace dapple {

// Call it only with a non-empty argv and no child running, since pid_ is overwritten. The actions
// run in the order added, so no pair's `to` may be a later pair's `from`.
bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& descriptors,
                         std::string* error) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the new number without close-on-exec; every other
  // descriptor of this program is opened with it.
  for (const auto& d : descriptors) {
    if (d.first == d.second) {
      // Same number: dup2 would keep close-on-exec; go through a spare one.
      posix_spawn_file_actions_adddup2(&actions, d.first, 100);
      posix_spawn_file_actions_adddup2(&actions, 100, d.second);
      posix_spawn_file_actions_addclose(&actions, 100);
    } else {
      posix_spawn_file_actions_adddup2(&actions, d.first, d.second);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  // Ignored signals and the signal mask pass through exec; without these resets a child could miss
  // the SIGTERM that stop() sends.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  // The error comes back as the result, not in errno.
  const int e = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (e != 0) {
    if (error)
      *error = e == ENOENT ? argv[0] + " is not installed (not found on the PATH)"
                           : "cannot start " + argv[0] + ": " + std::strerror(e);
    return false;
  }
  pid_ = pid;
  status_ = -1;
  return true;
}

// A child killed by SIGKILL (9) gives 137. Clearing pid_ keeps later calls from signalling a
// number the system may reuse.
void ChildProcess::reap(int waitStatus) {
  status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  pid_ = -1;
}

bool ChildProcess::ended() {
  if (pid_ <= 0) return true;
  int ws;
  const pid_t r = waitpid(pid_, &ws, WNOHANG);
  if (r == pid_) {
    reap(ws);
    return true;
  }
  // No such child is left to collect, so its real status is lost and 255 stands for failure.
  if (r < 0 && errno == ECHILD) {
    pid_ = -1;
    status_ = 255;
    return true;
  }
  return false;
}

void ChildProcess::wait() {
  // An interrupted waitpid (EINTR) leaves pid_ set, so the loop tries again.
  while (pid_ > 0) {
    int ws;
    const pid_t r = waitpid(pid_, &ws, 0);
    if (r == pid_) {
      reap(ws);
    } else if (r < 0 && errno != EINTR) {
      pid_ = -1;
      status_ = 255;
    }
  }
}

void ChildProcess::stop(int graceMs) {
  if (ended()) return;
  kill(pid_, SIGTERM);
  // With 3000 ms this makes up to 300 checks, 10 ms apart.
  for (int waited = 0; waited < graceMs; waited += 10) {
    if (ended()) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  wait();
}

int runCapturingOutput(const std::vector<std::string>& argv, std::string* output, std::string* error, bool quiet) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (error) *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return -1;
  }
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::pair<int, int>> descriptors = {{nothing, 0}, {out[1], 1}};
  if (quiet) descriptors.push_back({nothing, 2});
  ChildProcess child;
  const bool started = child.start(argv, descriptors, error);
  // While this copy of the write end stays open, read() would never report the end of the output.
  close(out[1]);
  if (nothing >= 0) close(nothing);
  if (!started) {
    close(out[0]);
    return -1;
  }
  output->clear();
  char buffer[65536];
  for (;;) {
    if (interruption()) break;
    pollfd p = {out[0], POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, size_t(n));
  }
  // Closed before waiting, so a child still writing gets an error instead of blocking on a full
  // pipe.
  close(out[0]);
  if (interruption()) {
    child.stop();
    return child.status();
  }
  child.wait();
  return child.status();
}

}  // namespace dapple
