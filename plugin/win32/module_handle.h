// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// The module handle, stored when the library is attached to a process and
// used to find the string table.
extern HINSTANCE g_hInstance;
