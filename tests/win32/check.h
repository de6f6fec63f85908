// SPDX-License-Identifier: MIT
// A small harness for the Win32 tests: each failed check prints where it is,
// what was expected and what came back; the program ends with a summary line
// and exits non-zero on any failure.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace check {

inline int& failures() { static int n = 0; return n; }
inline int& passes() { static int n = 0; return n; }

inline bool record(bool ok, const char* file, int line) {
  if (ok) {
    ++passes();
  } else {
    ++failures();
    std::printf("%s:%d: ", file, line);
  }
  return ok;
}

inline int summary() {
  std::printf("%d passed, %d failed\n", passes(), failures());
  std::fflush(stdout);
  return failures() ? 1 : 0;
}

// The plug-in named on the command line, loaded as the host would load it.
inline HMODULE loadPlugin(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s PLUGIN\n", argv[0]);
    std::exit(2);
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::printf("LoadLibrary(%s) failed: error %lu\n", argv[1], GetLastError());
    std::exit(1);
  }
  return module;
}

template <typename Fn>
Fn exportOf(HMODULE module, const char* name) {
  FARPROC p = GetProcAddress(module, name);
  if (!p) {
    std::printf("the plug-in does not export %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
}

}  // namespace check

// CHECK(condition, printf-style message): counts the check, prints the
// message when it fails, and yields the condition.
#define CHECK(cond, ...) \
  (check::record((cond), __FILE__, __LINE__) ? true : (std::printf(__VA_ARGS__), std::printf("\n"), false))
