// SPDX-License-Identifier: MIT
// Interruptions on Windows (and under Wine, which turns SIGINT into
// Ctrl-C): the console's handler records the event and lets the program go
// on to clean up. For the console closing, logoff and shutdown Windows ends
// the program once the handler returns, so the handler waits until the
// program says it has cleaned up, a few seconds at most.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "interruption.h"

namespace dapple {
namespace {

volatile LONG gSignal = 0;
HANDLE gHandled = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT
                      : event == CTRL_CLOSE_EVENT                        ? 1 /* SIGHUP */
                                                                         : SIGTERM;
  InterlockedCompareExchange(&gSignal, signal, 0);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && gHandled) WaitForSingleObject(gHandled, 4000);
  return TRUE;
}

}  // namespace

void catchInterruptions() {
  if (!gHandled) gHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int interruption() { return int(InterlockedCompareExchange(&gSignal, 0, 0)); }

std::string interruptionText() {
  switch (interruption()) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case 1: return "interrupted (the console closed)";
    case SIGTERM: return "interrupted (Windows is shutting down)";
    default: return "interrupted";
  }
}

int interruptionStatus() { return 128 + interruption(); }

void interruptionHandled() {
  if (gHandled) SetEvent(gHandled);
}

void testStage(const char* stage) {
  const wchar_t* file = _wgetenv(L"DAPPLE_TEST_STAGE_FILE");
  if (!reachedTestStage(std::getenv("DAPPLE_TEST_STAGE"), stage) || !file) return;
  if (std::FILE* f = _wfopen(file, L"w")) std::fclose(f);
  for (int i = 0; i < 6000 && !interruption() && GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}

}  // namespace dapple
