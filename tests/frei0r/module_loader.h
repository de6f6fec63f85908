// SPDX-License-Identifier: MIT
// Loads a frei0r module as hosts do: dlopen and dlsym on POSIX systems,
// LoadLibrary and GetProcAddress on Windows (as MLT's frei0r glue does).
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace model {

// The module at `path`, or null with the reason in `error`.
inline void* openModule(const char* path, std::string* error) {
#ifdef _WIN32
  HMODULE h = LoadLibraryA(path);
  if (!h) *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
#else
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) *error = dlerror();
  return h;
#endif
}

template <typename Fn>
Fn symbolOf(void* module, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)));
#else
  return reinterpret_cast<Fn>(dlsym(module, name));
#endif
}

}  // namespace model
