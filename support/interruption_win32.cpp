// SPDX-License-Identifier: MIT
// Interruptions on Windows (and under Wine, which turns SIGINT into
// Ctrl-C): the console's handler records the event and lets the program go
// on to clean up. For the console closing, logoff and shutdown Windows ends
// the program once the handler returns, so the handler waits until the
// program says it has cleaned up, a few seconds at most.
//
// Under Wine a Ctrl-C can come too early (while Wine is still starting the
// program, and it is lost) or too late (the handler runs in a thread of its
// own, a moment after the signal). So the wrapper that passes requests on
// (scripts/wine-run) also leaves each one in a file, `request` in the
// folder DAPPLE_STOP_FOLDER names, which is looked at whenever the program
// asks whether a request came: one that came before the handler was set is
// seen as soon as it is, and one left before a step is seen at that step.
// A Ctrl-C while Wine is still starting the program can end it with status
// 0, so the program also leaves `finished` there once its work is done.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "interruption.h"

namespace dapple {
namespace {

// The request's signal number, with kPassedOn where the wrapper passed it
// on from a signal of that number.
volatile LONG gSignal = 0;
constexpr LONG kPassedOn = 0x100;
HANDLE gHandled = nullptr;
std::wstring gStopFolder, gStopFile;  // set before the handler, only read afterwards

// The signal the wrapper left in the stop file (with kPassedOn), or 0.
LONG requestInStopFile() {
  if (gStopFile.empty() || GetFileAttributesW(gStopFile.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
  // The file is made, then its number written at once: until the number
  // and its newline are there, it is read again, a moment at most.
  for (int attempt = 0; attempt < 200; ++attempt) {
    char text[16] = {};
    DWORD got = 0;
    HANDLE f = CreateFileW(gStopFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) break;  // gone with the wrapper's folder: a request all the same
    const BOOL read = ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    if (read && got > 0 && text[got - 1] == '\n') {
      const long number = std::strtol(text, nullptr, 10);
      return (number == 1 || number == SIGINT || number == SIGTERM ? LONG(number) : LONG(SIGINT)) | kPassedOn;
    }
    Sleep(1);
  }
  return SIGINT | kPassedOn;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT
                : event == CTRL_CLOSE_EVENT                        ? 1 /* SIGHUP */
                                                                   : SIGTERM;
  // The wrapper's Ctrl-C stands for the signal it left in the file first.
  if (event == CTRL_C_EVENT)
    if (const LONG passedOn = requestInStopFile()) signal = passedOn;
  InterlockedCompareExchange(&gSignal, signal, 0);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && gHandled) WaitForSingleObject(gHandled, 4000);
  return TRUE;
}

}  // namespace

void catchInterruptions() {
  if (!gHandled) gHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (const wchar_t* folder = _wgetenv(L"DAPPLE_STOP_FOLDER"); folder && *folder) {
    gStopFolder = folder;
    if (gStopFolder.back() != L'\\' && gStopFolder.back() != L'/') gStopFolder += L'\\';
    gStopFile = gStopFolder + L"request";
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  // A request that came before the handler was set.
  interruption();
}

int interruption() {
  LONG signal = InterlockedCompareExchange(&gSignal, 0, 0);
  if (!signal && !gStopFile.empty()) {
    if (const LONG passedOn = requestInStopFile()) InterlockedCompareExchange(&gSignal, passedOn, 0);
    signal = InterlockedCompareExchange(&gSignal, 0, 0);
  }
  return int(signal & ~kPassedOn);
}

std::string interruptionText() {
  const int signal = interruption();
  if (InterlockedCompareExchange(&gSignal, 0, 0) & kPassedOn) {
    // As the wrapper got it: Ctrl-C at a terminal is SIGINT.
    switch (signal) {
      case 1: return "interrupted by SIGHUP";
      case SIGTERM: return "interrupted by SIGTERM";
      default: return "interrupted (Ctrl-C)";
    }
  }
  switch (signal) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case 1: return "interrupted (the console closed)";
    case SIGTERM: return "interrupted (Windows is shutting down)";
    default: return "interrupted";
  }
}

int interruptionStatus() { return 128 + interruption(); }

void reportFinished() {
  if (gStopFolder.empty()) return;
  HANDLE f = CreateFileW((gStopFolder + L"finished").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

void interruptionHandled() {
  // A Ctrl-C that the wrapper did not leave in its folder first came from
  // the system when the wrapper was killed outright (a parent-death signal):
  // no one else is left to remove the folder.
  if (!gStopFolder.empty() && interruption() && !(InterlockedCompareExchange(&gSignal, 0, 0) & kPassedOn))
    RemoveDirectoryW(gStopFolder.substr(0, gStopFolder.size() - 1).c_str());
  if (gHandled) SetEvent(gHandled);
}

void testStage(const char* stage) {
  const wchar_t* file = _wgetenv(L"DAPPLE_TEST_STAGE_FILE");
  if (!reachedTestStage(std::getenv("DAPPLE_TEST_STAGE"), stage) || !file) return;
  if (std::FILE* f = _wfopen(file, L"w")) std::fclose(f);
  for (int i = 0; i < 6000 && !interruption() && GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}

}  // namespace dapple
