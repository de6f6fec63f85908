// SPDX-License-Identifier: MIT
// A stand-in for OBS Studio's obs.dll, for loading the Windows module under
// Wine: it exports every function the module imports, with libobs's own
// declarations, and records what the module does with them. Registration,
// the module's files and its locale texts work as libobs's do (the texts
// are read from the module's data folder, named by DAPPLE_OBS_DATA), and
// so do the properties and settings' defaults a transition describes, kept
// for the test to read; the graphics and transition calls, which only a
// running OBS makes, count their calls and do nothing.
#include <obs-module.h>

#include "standin_records.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <deque>
#include <vector>

namespace {

// One call to obs_register_source_s. The size is kept as the module passed it, and id is a copy of
// the text, which outlives the caller's string.
struct Registration {
  obs_source_info info;
  size_t size;
  std::string id;
};

// Built on first use, so it is ready however early an export is called. A later registration may
// move the elements, so pointers into them hold only until then.
std::vector<Registration>& registrations() {
  static std::vector<Registration> r;
  return r;
}

std::map<std::string, int>& calls() {
  static std::map<std::string, int> c;
  return c;
}

std::vector<std::string>& logLines() {
  static std::vector<std::string> l;
  return l;
}

// A name not seen before starts at zero, so the first call makes it 1.
void called(const char* name) { ++calls()[name]; }

}  // namespace

// Declared outside the unnamed namespace because it completes the type that libobs's header names
// behind lookup_t.
struct text_lookup {
  std::map<std::string, std::string> texts;
};

namespace {

// KEY="text" lines of an ini file, as libobs's lookup reads them.
bool readTexts(const char* path, text_lookup* into) {
  // Binary mode leaves line endings untouched; the carriage return is stripped below, so files
  // with either ending read alike.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first equals sign divides key from value, so a text may contain more of them.
    const size_t eq = line.find('=');
    // An empty line has no equals sign and is dropped by the first test, so line[0] is never read
    // from an empty line.
    if (eq == std::string::npos || line[0] == ';' || line[0] == '#') continue;
    std::string value = line.substr(eq + 1);
    // Both quotes must be there, and the size test keeps a lone quote from counting as both. The
    // six characters "Seed" with quotes become the four between them; an unquoted value is kept
    // whole.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Assignment replaces an earlier text, which lets a second file override the first.
    into->texts[line.substr(0, eq)] = value;
  }
  return true;
}

}  // namespace

extern "C" {

// Pairs with the malloc in obs_find_module_file. Null is allowed, and obs_module_load_locale
// relies on that when a file is not found.
void bfree(void* ptr) { std::free(ptr); }

// Each message is kept as its level, a space and the text, so level 300 gives a line starting with
// "300 ". Text beyond 1023 characters is cut off.
void blog(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logLines().push_back(std::to_string(level) + " " + text);
}

// Returns a path the caller must release with bfree, or null if the variable is unset, file is
// null or the file cannot be opened. Opening it is the test that it exists.
char* obs_find_module_file(obs_module_t*, const char* file) {
  called("obs_find_module_file");
  const char* data = std::getenv("DAPPLE_OBS_DATA");
  if (!data || !file) return nullptr;
  const std::string path = std::string(data) + "/" + file;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::fclose(f);
  char* out = static_cast<char*>(std::malloc(path.size() + 1));
  std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

// Reads the default locale first and the chosen one over it, so a key the chosen file lacks keeps
// its default text. A lookup is returned even when neither file is found, and the caller gives it
// back to text_lookup_destroy.
lookup_t* obs_module_load_locale(obs_module_t* module, const char* default_locale, const char* locale) {
  called("obs_module_load_locale");
  auto* lookup = new text_lookup;
  for (const char* l : {default_locale, locale}) {
    if (!l) continue;
    char* path = obs_find_module_file(module, (std::string("locale/") + l + ".ini").c_str());
    if (path) readTexts(path, lookup);
    bfree(path);
  }
  return lookup;
}

// On failure out is left untouched. On success it points into the lookup's own storage, so the
// text is good only until that lookup is destroyed.
bool text_lookup_getstr(lookup_t* lookup, const char* lookup_val, const char** out) {
  called("text_lookup_getstr");
  if (!lookup || !lookup_val) return false;
  auto it = lookup->texts.find(lookup_val);
  if (it == lookup->texts.end()) return false;
  *out = it->second.c_str();
  return true;
}

void text_lookup_destroy(lookup_t* lookup) {
  // Counted even for a null lookup, for which the delete does nothing.
  called("text_lookup_destroy");
  delete lookup;
}

void obs_register_source_s(const struct obs_source_info* info, size_t size) {
  called("obs_register_source_s");
  // Starts zeroed, so when the caller's structure is shorter than this one, the fields it lacks
  // read as null.
  Registration r{};
  // Copies the smaller of the two sizes, never reading past the caller's structure or writing past
  // the record.
  std::memcpy(&r.info, info, size < sizeof r.info ? size : sizeof r.info);
  r.size = size;
  r.id = info->id ? info->id : "";
  // The pointer belongs to the module, so readers take the id from the copy instead.
  r.info.id = nullptr;
  registrations().push_back(r);
}

obs_properties_t* obs_properties_create(void) {
  called("obs_properties_create");
  return new obs_properties;
}

namespace {

// Shared by the obs_properties_add functions. It returns the stored element itself, so a tooltip
// or wrap setting applied afterwards shows up in what the test reads. A null description becomes
// an empty string.
obs_property_t* addProperty(obs_properties_t* props, const char* name, const char* kind, const char* description,
                            double min, double max, double step) {
  props->list.push_back(obs_property{name, kind, description ? description : "", "", min, max, step});
  return &props->list.back();
}

}  // namespace

// A boolean has no limits of its own and is recorded as 0 to 1, which the test's row for reverse
// expects.
obs_property_t* obs_properties_add_bool(obs_properties_t* props, const char* name, const char* description) {
  return addProperty(props, name, "bool", description, 0, 1, 1);
}
obs_property_t* obs_properties_add_int(obs_properties_t* props, const char* name, const char* description, int min,
                                       int max, int step) {
  return addProperty(props, name, "int", description, min, max, step);
}
obs_property_t* obs_properties_add_int_slider(obs_properties_t* props, const char* name, const char* description,
                                              int min, int max, int step) {
  return addProperty(props, name, "int_slider", description, min, max, step);
}
obs_property_t* obs_properties_add_float_slider(obs_properties_t* props, const char* name, const char* description,
                                                double min, double max, double step) {
  return addProperty(props, name, "float_slider", description, min, max, step);
}
obs_property_t* obs_properties_add_text(obs_properties_t* props, const char* name, const char* description,
                                        enum obs_text_type type) {
  // libobs's info text wraps until told otherwise.
  obs_property_t* p = addProperty(props, name, type == OBS_TEXT_INFO ? "text_info" : "text", description, 0, 0, 0);
  p->wordWrap = type == OBS_TEXT_INFO;
  return p;
}
void obs_property_text_set_info_word_wrap(obs_property_t* p, bool wordWrap) {
  if (p) p->wordWrap = wordWrap;
}
// A null text clears the tooltip, and a null property is ignored.
void obs_property_set_long_description(obs_property_t* p, const char* text) {
  if (p) p->longDescription = text ? text : "";
}

// The three setters share one map of doubles. A setting such as 99999 is held exactly, and setting
// a name again replaces its default.
void obs_data_set_default_int(obs_data_t* data, const char* name, long long val) { data->defaults[name] = double(val); }
void obs_data_set_default_double(obs_data_t* data, const char* name, double val) { data->defaults[name] = val; }
void obs_data_set_default_bool(obs_data_t* data, const char* name, bool val) { data->defaults[name] = val ? 1 : 0; }

namespace {

// A value that was set wins over the default, and a name with neither reads as 0. The three
// getters below all go through here.
double valueOf(obs_data_t* data, const char* name) {
  auto v = data->values.find(name);
  if (v != data->values.end()) return v->second;
  auto d = data->defaults.find(name);
  return d != data->defaults.end() ? d->second : 0;
}

}  // namespace

// The cast drops any fraction, so 2.9 would read as 2.
long long obs_data_get_int(obs_data_t* data, const char* name) { return (long long)valueOf(data, name); }
double obs_data_get_double(obs_data_t* data, const char* name) { return valueOf(data, name); }
bool obs_data_get_bool(obs_data_t* data, const char* name) { return valueOf(data, name) != 0; }

// Calls only a running OBS makes.
void gs_draw_sprite(gs_texture_t*, uint32_t, uint32_t, uint32_t) { called("gs_draw_sprite"); }
// Gives no effect and leaves the error string argument unwritten.
gs_effect_t* gs_effect_create_from_file(const char*, char**) { called("gs_effect_create_from_file"); return nullptr; }
void gs_effect_destroy(gs_effect_t*) { called("gs_effect_destroy"); }
gs_eparam_t* gs_effect_get_param_by_name(const gs_effect_t*, const char*) {
  called("gs_effect_get_param_by_name");
  return nullptr;
}
// False ends the usual while loop over an effect's passes before its first round.
bool gs_effect_loop(gs_effect_t*, const char*) { called("gs_effect_loop"); return false; }
void gs_effect_set_texture(gs_eparam_t*, gs_texture_t*) { called("gs_effect_set_texture"); }
void gs_effect_set_vec2(gs_eparam_t*, const struct vec2*) { called("gs_effect_set_vec2"); }
void gs_enable_framebuffer_srgb(bool) { called("gs_enable_framebuffer_srgb"); }
bool gs_framebuffer_srgb_enabled(void) { called("gs_framebuffer_srgb_enabled"); return false; }
gs_texture_t* gs_texture_create(uint32_t, uint32_t, enum gs_color_format, uint32_t, const uint8_t**, uint32_t) {
  called("gs_texture_create");
  return nullptr;
}
void gs_texture_destroy(gs_texture_t*) { called("gs_texture_destroy"); }
void gs_texture_set_image(gs_texture_t*, const uint8_t*, uint32_t, bool) { called("gs_texture_set_image"); }
// The test reads this count to make sure loading never asks for the graphics context.
void obs_enter_graphics(void) { called("obs_enter_graphics"); }
void obs_leave_graphics(void) { called("obs_leave_graphics"); }
gs_effect_t* obs_get_base_effect(enum obs_base_effect) { called("obs_get_base_effect"); return nullptr; }
bool obs_transition_audio_render(obs_source_t*, uint64_t*, struct obs_source_audio_mix*, uint32_t, size_t, size_t,
                                 obs_transition_audio_mix_callback_t, obs_transition_audio_mix_callback_t) {
  called("obs_transition_audio_render");
  return false;
}
enum gs_color_space obs_transition_video_get_color_space(obs_source_t*) {
  called("obs_transition_video_get_color_space");
  return GS_CS_SRGB;
}
void obs_transition_video_render(obs_source_t*, obs_transition_video_render_callback_t) {
  called("obs_transition_video_render");
}

// What the test asks of the stand-in.
int standin_registrations(void) { return int(registrations().size()); }
// An index out of range gives null and leaves size and id unwritten, so the caller should
// initialise both.
const obs_source_info* standin_registered(int i, size_t* size, const char** id) {
  if (i < 0 || size_t(i) >= registrations().size()) return nullptr;
  *size = registrations()[size_t(i)].size;
  *id = registrations()[size_t(i)].id.c_str();
  return &registrations()[size_t(i)].info;
}
// A name that was never counted reads as 0.
int standin_calls(const char* name) { return calls()[name]; }
obs_data_t* standin_data_create(void) { return new obs_data; }
// Looks only at defaults, not at set values, and reports through found whether one exists, since a
// default may itself be 0.
double standin_data_default(obs_data_t* data, const char* name, int* found) {
  auto d = data->defaults.find(name);
  *found = d != data->defaults.end();
  return *found ? d->second : 0;
}
int standin_property_count(obs_properties_t* props) { return props ? int(props->list.size()) : 0; }
// The sign is tested before the cast to size_t, so -1 gives null, which the test relies on when it
// asks for the property above the first.
const obs_property* standin_property(obs_properties_t* props, int i) {
  return props && i >= 0 && size_t(i) < props->list.size() ? &props->list[size_t(i)] : nullptr;
}
int standin_log_lines(void) { return int(logLines().size()); }
// An index out of range gives an empty string, not null, so the result can be printed directly.
const char* standin_log_line(int i) { return i >= 0 && size_t(i) < logLines().size() ? logLines()[size_t(i)].c_str() : ""; }

}  // extern "C"
