// SPDX-License-Identifier: MIT
// load_alone.exe MODULE: loads an MLT module into a process that has no MLT
// framework and calls its mlt_register, as a framework would. The module
// must find no framework, register nothing and return (never crash).
// Prints "returned" and exits 0 when it did.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_alone MODULE\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "load_alone: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 3;
  }
  using Register = void (*)(void*);
  Register entry = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(module, "mlt_register")));
  if (!entry) {
    std::fprintf(stderr, "load_alone: %s exports no mlt_register\n", argv[1]);
    return 3;
  }
  // A repository no framework made: the module must not reach it.
  entry(nullptr);
  std::printf("returned\n");
  FreeLibrary(module);
  return 0;
}
