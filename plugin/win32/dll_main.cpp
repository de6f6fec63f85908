// SPDX-License-Identifier: MIT
// The library's entry point. The module links no C runtime, so the loader
// calls this function directly.
#include <windows.h>

#include "module_handle.h"

HINSTANCE g_hInstance = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) g_hInstance = instance;
  return TRUE;
}
