// SPDX-License-Identifier: MIT
// The Windows OBS module in a real Win64 loader (64-bit Wine), with the
// stand-in obs.dll beside this program, where OBS's own obs.dll lies beside
// obs64.exe: the module loads, reports libobs's API version, registers one
// transition with its id, type and callbacks, and reads its locale texts.
// Usage: obs_load_test DAPPLE_DLL   (DAPPLE_OBS_DATA names its data folder)
// Windows' headers first: libobs's bring SIMDe's names for the processor's
// intrinsics, which the system's own intrinsics headers must not follow.
#include <windows.h>

#include <obs-module.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"

namespace {

template <typename Fn>
Fn standin(const char* name) {
  return check::exportOf<Fn>(GetModuleHandleA("obs.dll"), name);
}

}  // namespace

int main(int argc, char** argv) {
  HMODULE module = check::loadPlugin(argc, argv);
  CHECK(GetModuleHandleA("obs.dll") != nullptr, "the module did not bring in obs.dll");
  auto setPointer = check::exportOf<void (*)(obs_module_t*)>(module, "obs_module_set_pointer");
  auto version = check::exportOf<uint32_t (*)()>(module, "obs_module_ver");
  auto load = check::exportOf<bool (*)()>(module, "obs_module_load");
  auto setLocale = check::exportOf<void (*)(const char*)>(module, "obs_module_set_locale");
  auto freeLocale = check::exportOf<void (*)()>(module, "obs_module_free_locale");
  auto getString = check::exportOf<bool (*)(const char*, const char**)>(module, "obs_module_get_string");
  auto registrations = standin<int (*)()>("standin_registrations");
  auto registered = standin<const obs_source_info* (*)(int, size_t*, const char**)>("standin_registered");
  auto calls = standin<int (*)(const char*)>("standin_calls");
  auto logLines = standin<int (*)()>("standin_log_lines");
  auto logLine = standin<const char* (*)(int)>("standin_log_line");

  static char fakeModule;
  setPointer(reinterpret_cast<obs_module_t*>(&fakeModule));
  CHECK(version() == LIBOBS_API_VER, "obs_module_ver: expected 0x%x, got 0x%x", unsigned(LIBOBS_API_VER),
        unsigned(version()));

  setLocale("en-US");
  CHECK(load(), "obs_module_load returned false");
  CHECK(registrations() == 1, "expected one registration, got %d", registrations());
  size_t size = 0;
  const char* id = "";
  const obs_source_info* info = registered(0, &size, &id);
  if (CHECK(info != nullptr, "nothing registered")) {
    CHECK(std::strcmp(id, "dapple_transition") == 0, "id: expected dapple_transition, got %s", id);
    CHECK(info->type == OBS_SOURCE_TYPE_TRANSITION, "type: expected %d, got %d", int(OBS_SOURCE_TYPE_TRANSITION),
          int(info->type));
    CHECK(size == sizeof(obs_source_info), "size: expected %u, got %u", unsigned(sizeof(obs_source_info)),
          unsigned(size));
    CHECK(info->get_name && info->create && info->destroy && info->video_render && info->audio_render &&
              info->video_get_color_space,
          "a callback is missing");
    CHECK(!info->get_properties && !info->update, "the transition has no settings, so it needs no properties");
    struct Case {
      const char* locale;
      const char* name;
    };
    for (const Case& c : {Case{"en-US", "Dapple (scattered tiles)"}, Case{"zh-TW", "\xe6\x95\xa3\xe7\xa3\x9a"}}) {
      freeLocale();
      setLocale(c.locale);
      const char* name = info->get_name ? info->get_name(nullptr) : "";
      CHECK(std::strcmp(name, c.name) == 0, "%s name: expected %s, got %s", c.locale, c.name, name);
      const char* text = nullptr;
      CHECK(getString("DappleTransition", &text) && text && std::strcmp(text, c.name) == 0,
            "%s: obs_module_get_string does not find DappleTransition", c.locale);
    }
  }
  freeLocale();
  CHECK(calls("text_lookup_destroy") == 3, "each locale freed: expected 3 text_lookup_destroy, got %d",
        calls("text_lookup_destroy"));
  CHECK(calls("obs_enter_graphics") == 0, "loading asked for graphics");
  for (int i = 0; i < logLines(); ++i) std::printf("      log: %s\n", logLine(i));
  CHECK(logLines() == 0, "the module logged %d lines while loading", logLines());
  std::printf("      registered %s, type %d, obs_source_info of %u bytes, API 0x%x\n", id, info ? int(info->type) : -1,
              unsigned(size), unsigned(version()));
  FreeLibrary(module);
  return check::summary();
}
