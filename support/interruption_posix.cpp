// SPDX-License-Identifier: MIT
// Interruptions on POSIX systems: the signal is recorded, and the system
// calls it breaks off (no SA_RESTART) return EINTR to loops that look at it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interruption.h"

namespace dapple {
namespace {

volatile sig_atomic_t gSignal = 0;

void record(int signal) {
  if (!gSignal) gSignal = signal;
}

}  // namespace

void catchInterruptions() {
  struct sigaction action = {};
  action.sa_handler = record;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int interruption() { return gSignal; }

std::string interruptionText() {
  switch (gSignal) {
    case SIGINT: return "interrupted by SIGINT";
    case SIGTERM: return "interrupted by SIGTERM";
    case SIGHUP: return "interrupted by SIGHUP";
    default: return "interrupted";
  }
}

int interruptionStatus() { return 128 + gSignal; }

void interruptionHandled() {}

void reportFinished() {}

void testStage(const char* stage) {
  const char* file = std::getenv("DAPPLE_TEST_STAGE_FILE");
  if (!reachedTestStage(std::getenv("DAPPLE_TEST_STAGE"), stage) || !file) return;
  if (std::FILE* f = std::fopen(file, "w")) std::fclose(f);
  for (int i = 0; i < 6000 && !gSignal && access(file, F_OK) == 0; ++i) usleep(10000);
}

}  // namespace dapple
