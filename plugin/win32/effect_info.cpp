// SPDX-License-Identifier: MIT
// feDLLGetEffInfo: the effect's name, title and description for the host,
// read from the module's string table.
#include <windows.h>

#include "effect_api.h"
#include "module_handle.h"
#include "resources/string_ids.h"

extern "C" int __cdecl feDLLGetEffInfo(EffInfo* info) {
  if (info == nullptr) return 1;

  LoadStringA(g_hInstance, IDS_EFFECT_TITLE, info->szTitle, sizeof info->szTitle);
  LoadStringA(g_hInstance, IDS_EFFECT_NAME, info->szName, sizeof info->szName);
  LoadStringA(g_hInstance, IDS_EFFECT_DESCRIPTION, info->szDescription, sizeof info->szDescription);

  for (int32_t& word : info->nMustBeZero) word = 0;
  info->nMustAlsoBeZero = 0;
  info->nMustBeForty = 40;
  return 1;
}
