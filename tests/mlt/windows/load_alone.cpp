// SPDX-License-Identifier: MIT
// load_alone.exe MODULE [FRAMEWORK]: calls an MLT module's mlt_register
// from a program, not from MLT's framework, as a loader between the two
// would.
// - Without FRAMEWORK, no framework is in the process: the module must
//   find none, register nothing and return (never crash). Prints
//   "returned".
// - With FRAMEWORK (the framework's DLL, by its path), the program loads
//   it and makes a repository with it, then calls the module's
//   mlt_register: the module must find that framework among the process's
//   modules and register its transition there. Prints "registered dapple"
//   when the framework then makes one.
// The framework's functions are looked up by name (the program links
// nothing of MLT), with the types MLT gives them.
#include <windows.h>

#include <cstdio>

namespace {

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: load_alone MODULE [FRAMEWORK]\n");
    return 2;
  }
  void* repository = nullptr;
  using FactoryTransition = void* (*)(void*, const char*, const void*);
  FactoryTransition factoryTransition = nullptr;
  void* profile = nullptr;
  if (argc == 3) {
    // The DLLs it needs are searched for in its own folder, which Windows
    // takes from the path only where it is written with backslashes.
    for (char* c = argv[2]; *c; ++c)
      if (*c == '/') *c = '\\';
    HMODULE framework = LoadLibraryExA(argv[2], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!framework) {
      std::fprintf(stderr, "load_alone: cannot load %s (error %lu)\n", argv[2], GetLastError());
      return 3;
    }
    auto factoryInit = lookUp<void* (*)(const char*)>(framework, "mlt_factory_init");
    auto profileInit = lookUp<void* (*)(const char*)>(framework, "mlt_profile_init");
    factoryTransition = lookUp<FactoryTransition>(framework, "mlt_factory_transition");
    if (!factoryInit || !profileInit || !factoryTransition) {
      std::fprintf(stderr, "load_alone: %s is not MLT's framework\n", argv[2]);
      return 3;
    }
    // Its modules' folder beside this program holds none: the repository
    // starts empty, and only the call below can register dapple.
    repository = factoryInit(nullptr);
    profile = profileInit(nullptr);
    if (!repository || !profile) {
      std::fprintf(stderr, "load_alone: the framework made no repository\n");
      return 3;
    }
    if (factoryTransition(profile, "dapple", nullptr)) {
      std::fprintf(stderr, "load_alone: the framework knew dapple before the module registered\n");
      return 3;
    }
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "load_alone: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 3;
  }
  using Register = void (*)(void*);
  Register entry = lookUp<Register>(module, "mlt_register");
  if (!entry) {
    std::fprintf(stderr, "load_alone: %s exports no mlt_register\n", argv[1]);
    return 3;
  }
  // Without a framework, a repository no framework made: the module must
  // not reach it.
  entry(repository);
  if (argc == 2) {
    std::printf("returned\n");
  } else if (factoryTransition(profile, "dapple", nullptr)) {
    std::printf("registered dapple\n");
  } else {
    std::printf("the framework knows no dapple\n");
    return 1;
  }
  // The module stays loaded: the framework holds its functions now.
  return 0;
}
