// SPDX-License-Identifier: MIT
// Being asked to stop part-way: the programs that write files catch the
// requests to stop (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C,
// Ctrl-Break, the console window closing, logoff and shutdown), so that
// they can remove what they made, leave every target as it was and say so,
// instead of dying with temporaries in place or exiting as if all went well.
#pragma once

#include <string>

namespace dapple {

// From now on a request to stop is recorded instead of ending the program.
void catchInterruptions();

// The request that came, as a signal number (on Windows SIGINT for Ctrl-C
// and Ctrl-Break, SIGHUP for the console closing, SIGTERM for logoff and
// shutdown), or 0. On Windows it also looks in the folder that
// DAPPLE_STOP_FOLDER names, where a wrapper that runs the program under
// Wine leaves each request it passes on (the file `request`: the signal's
// number and a newline): so a request that came before the handler was set
// is seen too, and each call after the wrapper left it sees it.
int interruption();

// "interrupted by SIGINT" and so on.
std::string interruptionText();

// The exit status for the request: 128 plus the signal number.
int interruptionStatus();

// Says the program has done all its work and is about to exit 0: on Windows
// it leaves the file `finished` in DAPPLE_STOP_FOLDER, so that the wrapper
// can tell this 0 from the one Wine gives when a Ctrl-C ends it before the
// program ran.
void reportFinished();

// Says the program has cleaned up: on Windows a console that is closing
// waits for this (a few seconds at most) before it ends the program.
void interruptionHandled();

// A point a test can stop the program at. Where the environment variable
// DAPPLE_TEST_STAGE names `stage` (or "stage:N" for its Nth time), the
// program creates the file DAPPLE_TEST_STAGE_FILE names and waits there, a
// minute at most, until the test removes the file or a request to stop
// comes (or the test kills the program). Otherwise this does nothing.
void testStage(const char* stage);
// Whether DAPPLE_TEST_STAGE's value `wanted` asks for this time of `stage`.
bool reachedTestStage(const char* wanted, const char* stage);

}  // namespace dapple
