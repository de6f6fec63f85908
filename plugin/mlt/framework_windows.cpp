// SPDX-License-Identifier: MIT
// libmltdapple.dll's ties to the MLT framework on Windows.
//
// The framework is one DLL whose name depends on who built it (MinGW
// builds make libmlt-7.dll; another compiler's build may call it
// otherwise), so the module imports nothing from it by name. Instead
// mlt_register, which the framework calls once when it loads its modules,
// finds the framework that called it and looks up there each framework
// function the module uses; the functions below, with the framework's own
// names and types, forward to those. The module's own registration is
// dapple_mlt.cpp's, compiled under the name dapple_mlt_register.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdarg>

extern "C" {
#include <framework/mlt.h>

void dapple_mlt_register(mlt_repository repository);
}

// Each framework function the module calls: its result, name, parameters
// and the arguments passed on.
#define DAPPLE_MLT_FUNCTIONS(X)                                                                                     \
  X(char*, mlt_environment, (const char* name), (name))                                                            \
  X(char*, mlt_properties_get, (mlt_properties self, const char* name), (self, name))                             \
  X(int, mlt_properties_get_int, (mlt_properties self, const char* name), (self, name))                           \
  X(double, mlt_properties_get_double, (mlt_properties self, const char* name), (self, name))                     \
  X(int, mlt_properties_set_int, (mlt_properties self, const char* name, int value), (self, name, value))         \
  X(mlt_properties, mlt_properties_parse_yaml, (const char* file), (file))                                         \
  X(int, mlt_frame_get_image,                                                                                      \
    (mlt_frame self, uint8_t** buffer, mlt_image_format* format, int* width, int* height, int writable),           \
    (self, buffer, format, width, height, writable))                                                               \
  X(uint8_t*, mlt_frame_get_alpha_size, (mlt_frame self, int* size), (self, size))                                 \
  X(mlt_position, mlt_frame_get_position, (mlt_frame self), (self))                                                \
  X(int, mlt_frame_push_get_image, (mlt_frame self, mlt_get_image get_image), (self, get_image))                   \
  X(int, mlt_frame_push_frame, (mlt_frame self, mlt_frame that), (self, that))                                     \
  X(mlt_frame, mlt_frame_pop_frame, (mlt_frame self), (self))                                                      \
  X(int, mlt_frame_push_service, (mlt_frame self, void* that), (self, that))                                       \
  X(void*, mlt_frame_pop_service, (mlt_frame self), (self))                                                        \
  X(int, mlt_frame_push_service_int, (mlt_frame self, int that), (self, that))                                     \
  X(int, mlt_frame_pop_service_int, (mlt_frame self), (self))                                                      \
  X(const char*, mlt_image_format_name, (mlt_image_format format), (format))                                       \
  X(mlt_transition, mlt_transition_new, (), ())                                                                    \
  X(mlt_position, mlt_transition_get_in, (mlt_transition self), (self))                                            \
  X(mlt_position, mlt_transition_get_out, (mlt_transition self), (self))                                           \
  X(void, mlt_repository_register,                                                                                 \
    (mlt_repository self, mlt_service_type type, const char* service, mlt_register_callback callback),            \
    (self, type, service, callback))                                                                               \
  X(void, mlt_repository_register_metadata,                                                                        \
    (mlt_repository self, mlt_service_type type, const char* service, mlt_metadata_callback callback, void* data), \
    (self, type, service, callback, data))                                                                         \
  X(void, mlt_vlog, (void* service, int level, const char* format, va_list args), (service, level, format, args))

namespace {

// The framework's functions, as found in it. Set once, by mlt_register,
// before the framework can ask the module for anything else.
struct Framework {
#define DAPPLE_MLT_POINTER(result, name, parameters, arguments) decltype(&::name) name = nullptr;
  DAPPLE_MLT_FUNCTIONS(DAPPLE_MLT_POINTER)
#undef DAPPLE_MLT_POINTER
};
Framework framework;

HMODULE moduleAt(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

// A framework is the DLL that exports its entry point and its properties
// (a module of its own, as this one, exports neither).
bool isFramework(HMODULE module) {
  return module && GetProcAddress(module, "mlt_factory_init") && GetProcAddress(module, "mlt_properties_get");
}

// The framework that called mlt_register from the given address; or, if
// that code is not the framework's own (a loader between them), the first
// module of the process that is one.
HMODULE frameworkOf(const void* caller) {
  HMODULE module = moduleAt(caller);
  if (isFramework(module)) return module;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  MODULEENTRY32W entry;
  entry.dwSize = sizeof entry;
  module = nullptr;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    if (isFramework(entry.hModule)) {
      module = entry.hModule;
      break;
    }
  }
  CloseHandle(snapshot);
  return module;
}

// A function of a module by name, as its own type (GetProcAddress gives
// every function one type, through which none is called).
template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every function the module uses, from that framework: all or none.
bool bind(HMODULE module) {
  Framework found;
#define DAPPLE_MLT_FIND(result, name, parameters, arguments) \
  found.name = lookUp<decltype(&::name)>(module, #name);    \
  if (!found.name) return false;
  DAPPLE_MLT_FUNCTIONS(DAPPLE_MLT_FIND)
#undef DAPPLE_MLT_FIND
  framework = found;
  return true;
}

}  // namespace

extern "C" {

#define DAPPLE_MLT_FORWARD(result, name, parameters, arguments) \
  result name parameters { return framework.name arguments; }
DAPPLE_MLT_FUNCTIONS(DAPPLE_MLT_FORWARD)
#undef DAPPLE_MLT_FORWARD

void mlt_log(void* service, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  framework.mlt_vlog(service, level, format, args);
  va_end(args);
}

// The module's entry point: the framework calls it with its repository.
// Without a framework that has every function, the module registers
// nothing (and so is not listed) rather than fail later.
void mlt_register(mlt_repository repository) {
  const HMODULE module = frameworkOf(__builtin_return_address(0));
  if (!module || !bind(module)) {
    OutputDebugStringA("libmltdapple: no MLT framework with the functions it needs is loaded\n");
    return;
  }
  dapple_mlt_register(repository);
}

}  // extern "C"
