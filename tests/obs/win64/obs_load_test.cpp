// SPDX-License-Identifier: MIT
// The Windows OBS module in a real Win64 loader (64-bit Wine), with the
// stand-in obs.dll beside this program, where OBS's own obs.dll lies beside
// obs64.exe: the module loads, reports libobs's API version, registers its
// two transitions with their ids, types and callbacks (the custom one with
// its properties, their ranges and defaults), and reads its locale texts.
// Usage: obs_load_test DAPPLE_DLL   (DAPPLE_OBS_DATA names its data folder)
// Windows' headers first: libobs's bring SIMDe's names for the processor's
// intrinsics, which the system's own intrinsics headers must not follow.
#include <windows.h>

#include <obs-module.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"
#include "standin_records.h"

namespace {

// The lookup finds only a DLL already in the process, so this works only after the module has been
// loaded and has brought obs.dll in. Fn must match the definition exactly, because a C export's
// name carries no types.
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
  auto dataCreate = standin<obs_data_t* (*)()>("standin_data_create");
  auto dataDefault = standin<double (*)(obs_data_t*, const char*, int*)>("standin_data_default");
  auto propertyCount = standin<int (*)(obs_properties_t*)>("standin_property_count");
  auto property = standin<const obs_property* (*)(obs_properties_t*, int)>("standin_property");

  static char fakeModule;
  // The calls follow libobs's own order: pointer first, then locale, then load.
  setPointer(reinterpret_cast<obs_module_t*>(&fakeModule));
  CHECK(version() == LIBOBS_API_VER, "obs_module_ver: expected 0x%x, got 0x%x", unsigned(LIBOBS_API_VER),
        unsigned(version()));

  setLocale("en-US");
  CHECK(load(), "obs_module_load returned false");
  CHECK(registrations() == 2, "expected two registrations, got %d", registrations());
  // What one registration must look like. The settings flag picks which callbacks must be present
  // or absent, key is looked up in the locale texts, and the last two are the expected names under
  // en-US and zh-TW.
  struct Transition {
    const char* id;
    bool settings;
    const char* key;
    const char* english;
    const char* chinese;
  };
  // Rows stand in the order the module registers, since registration r is compared with row r. The
  // escaped bytes keep the comparison independent of the compiler's source character set.
  const Transition transitions[] = {
      {"dapple_transition", false, "DappleTransition", "Dapple (scattered tiles)", "\xe6\x95\xa3\xe7\xa3\x9a"},
      {"dapple_custom_transition", true, "DappleCustomTransition", "Dapple (custom tiles)",
       "\xe6\x95\xa3\xe7\xa3\x9a\xef\xbc\x88\xe8\x87\xaa\xe8\xa8\x82\xef\xbc\x89"},
  };
  // Stays null unless the registration with settings is found, and the whole properties section
  // below depends on it.
  const obs_source_info* custom = nullptr;
  for (int r = 0; r < 2; ++r) {
    const Transition& want = transitions[r];
    size_t size = 0;
    const char* id = "";
    const obs_source_info* info = registered(r, &size, &id);
    // A missing registration is reported and skipped, so nothing below dereferences a null info.
    if (!CHECK(info != nullptr, "registration %d missing", r)) continue;
    CHECK(std::strcmp(id, want.id) == 0, "id: expected %s, got %s", want.id, id);
    CHECK(info->type == OBS_SOURCE_TYPE_TRANSITION, "%s type: expected %d, got %d", want.id,
          int(OBS_SOURCE_TYPE_TRANSITION), int(info->type));
    CHECK(size == sizeof(obs_source_info), "size: expected %u, got %u", unsigned(sizeof(obs_source_info)),
          unsigned(size));
    CHECK(info->get_name && info->create && info->destroy && info->video_render && info->audio_render &&
              info->video_get_color_space,
          "%s: a callback is missing", want.id);
    // The frontend puts a transition with properties in the dock's + menu,
    // and one without straight in its drop-down.
    if (want.settings) {
      CHECK(info->get_properties && info->update && info->get_defaults, "%s: its settings' callbacks are missing",
            want.id);
      custom = info;
    } else {
      CHECK(!info->get_properties && !info->update && !info->get_defaults,
            "%s has no settings, so it needs no properties", want.id);
    }
    // The name is asked for again under each locale, which shows that get_name follows the texts
    // loaded at that moment and keeps no earlier one.
    for (const char* locale : {"en-US", "zh-TW"}) {
      const char* expected = std::strcmp(locale, "en-US") == 0 ? want.english : want.chinese;
      // Each locale is freed before the next is set. The first pass frees the en-US texts set
      // before loading.
      freeLocale();
      setLocale(locale);
      const char* name = info->get_name ? info->get_name(nullptr) : "";
      CHECK(std::strcmp(name, expected) == 0, "%s %s name: expected %s, got %s", want.id, locale, expected, name);
      const char* text = nullptr;
      // The order of the tests matters: text is compared only once the call has succeeded and left
      // a pointer.
      CHECK(getString(want.key, &text) && text && std::strcmp(text, expected) == 0,
            "%s: obs_module_get_string does not find %s", locale, want.key);
    }
    std::printf("      registered %s, type %d, obs_source_info of %u bytes%s\n", id, int(info->type), unsigned(size),
                want.settings ? ", with properties" : "");
  }
  if (custom && custom->get_properties && custom->get_defaults) {
    // The settings as the properties dialog shows them, in English.
    freeLocale();
    // The loop above ends with zh-TW loaded, and labels are copied when the properties are
    // created, so English must be back before get_properties runs.
    setLocale("en-US");
    obs_properties_t* props = custom->get_properties(nullptr);
    // One expected property. Doubles hold the integer and boolean ranges exactly; fallback is not
    // read for text_info rows, which carry no setting.
    struct Property {
      const char* name;
      const char* kind;
      const char* label;
      double min, max, fallback;
    };
    // Each number's help, as its tooltip and as a line of text beneath it.
    const char* tilesAcrossHelp =
        "How many tiles across: 1 to 100 (10 across and 10 down is the classic grid); a value outside is taken as "
        "the nearest end";
    const char* tilesDownHelp =
        "How many tiles down: 1 to 100 (10 across and 10 down is the classic grid); a value outside is taken as "
        "the nearest end";
    const char* seedHelp =
        "Which scattered order: 0 to 99999, the same order on every machine; seed 0 on the 10 x 10 grid is the "
        "classic order. A value outside is taken as the nearest end";
    const char* softnessHelp =
        "How long each tile takes to fade from the old scene to the new, as a share of the transition: 0 to 1, 0 "
        "hard tiles, 1 a plain dissolve. A value outside is taken as the nearest end";
    // Rows follow the order in which the module adds its properties, and each help row comes
    // directly after the setting it explains, which the check against the row above relies on.
    const Property want[] = {
        {"across", "int_slider", "Tiles across", 1, 100, 10},
        {"across_help", "text_info", tilesAcrossHelp, 0, 0, 0},
        {"down", "int_slider", "Tiles down", 1, 100, 10},
        {"down_help", "text_info", tilesDownHelp, 0, 0, 0},
        {"seed", "int", "Seed", 0, 99999, 0},
        {"seed_help", "text_info", seedHelp, 0, 0, 0},
        {"softness", "float_slider", "Softness", 0, 1, 0},
        {"softness_help", "text_info", softnessHelp, 0, 0, 0},
        {"reverse", "bool", "Reverse", 0, 1, 0},
    };
    const int count = int(sizeof want / sizeof want[0]);
    obs_data_t* defaults = dataCreate();
    custom->get_defaults(defaults);
    CHECK(propertyCount(props) == count, "expected %d properties, got %d", count, propertyCount(props));
    // Stopping at the shorter of the two lists keeps a wrong count from indexing past either one.
    for (int i = 0; i < count && i < propertyCount(props); ++i) {
      const obs_property* p = property(props, i);
      const Property& w = want[i];
      // Exact comparison of the doubles is right here, as the limits are stored as passed, with no
      // arithmetic on them.
      CHECK(p->name == w.name && p->kind == w.kind && p->description == w.label && p->min == w.min &&
                p->max == w.max,
            "property %d: expected %s (%s, \"%s\", %g to %g), got %s (%s, \"%s\", %g to %g)", i, w.name, w.kind,
            w.label, w.min, w.max, p->name.c_str(), p->kind.c_str(), p->description.c_str(), p->min, p->max);
      if (p->kind == "text_info") {
        // The line says what the tooltip of the setting above it says.
        const obs_property* above = property(props, i - 1);
        CHECK(above && p->description == above->longDescription && p->wordWrap,
              "%s: expected the tooltip of %s, wrapped, got \"%s\"%s", w.name, above ? above->name.c_str() : "?",
              p->description.c_str(), p->wordWrap ? "" : ", not wrapped");
        std::printf("      property %s: %s \"%s\"\n", p->name.c_str(), p->kind.c_str(), p->description.c_str());
        continue;
      }
      // Reverse has no help line beneath it, but like the other settings it must still have a
      // tooltip.
      CHECK(!p->longDescription.empty(), "property %s has no tooltip", w.name);
      int found = 0;
      const double value = dataDefault(defaults, w.name, &found);
      // Seed, softness and reverse default to 0, which is also what an unset default reads as;
      // found tells the two apart.
      CHECK(found && value == w.fallback, "default of %s: expected %g, got %s%g", w.name, w.fallback,
            found ? "" : "none, ", value);
      std::printf("      property %s: %s \"%s\", %g to %g, default %g\n", p->name.c_str(), p->kind.c_str(),
                  p->description.c_str(), p->min, p->max, value);
    }
  }
  freeLocale();
  // This test sets a locale six times (once before loading, four times in the loop, once for the
  // properties) and frees it six times, so the two counts must agree.
  CHECK(calls("text_lookup_destroy") == calls("obs_module_load_locale"),
        "each locale freed: %d loaded, %d text_lookup_destroy", calls("obs_module_load_locale"),
        calls("text_lookup_destroy"));
  // Counted up to this point, so it covers naming and the properties as well as loading.
  CHECK(calls("obs_enter_graphics") == 0, "loading asked for graphics");
  // The lines are printed before the check, so a failure shows what was logged.
  for (int i = 0; i < logLines(); ++i) std::printf("      log: %s\n", logLine(i));
  CHECK(logLines() == 0, "the module logged %d lines while loading", logLines());
  std::printf("      API 0x%x\n", unsigned(version()));
  // The function pointers taken from the module end here; version() above is the last use of one.
  FreeLibrary(module);
  return check::summary();
}
