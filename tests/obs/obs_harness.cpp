// SPDX-License-Identifier: MIT
// The OBS module in the real libobs, headless under Xvfb (OpenGL through
// EGL, Mesa's software rasteriser). The module is found as the OBS frontend
// finds a user's modules, in PLUGINS/<name>/bin/64bit/ with its data in
// PLUGINS/<name>/data/. Two sources of pseudo-random pixels are drawn by
// OBS alone and through each transition at each progress value of the
// shared table; every pixel must equal the model applied to OBS's own
// renders of A and B (within one level where soft tiles blend), and, for
// the classic picture, equal what dapple.so makes of the same two frames.
//
// Usage:
//   obs_harness test PLUGINS FREI0R_MODULE WxH...   (the classic picture)
//   obs_harness settings PLUGINS FREI0R_MODULE      (the settings' table)
//   obs_harness fallback PLUGINS          (the effect file missing or broken)
//   obs_harness name PLUGINS LOCALE [ID]  (prints a transition's name)
//   obs_harness bench PLUGINS WxH FRAMES  (time per frame, with OBS's fade)
//   obs_harness close TITLE               (asks the X windows so titled to close)
//   obs_harness resize TITLE W H          (gives the X windows so titled that size)
//   obs_harness click TITLE X Y           (clicks at X, Y in the X windows so titled)
//   obs_harness help PLUGINS LOCALE       (prints each property's name, label and tooltip)
// Prints one line per check and ends with 'N passed, N failed'.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "cases.h"
#include "obs_source.h"
#include "guarded_buffer.h"
#include "reference_model.h"
#include "tile_pattern.h"
#include "tile_renderer.h"

namespace {

int passed = 0, failed = 0;

bool check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++passed;
    std::printf("ok    %s\n", what.c_str());
  } else {
    ++failed;
    std::printf("FAIL  %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  std::fflush(stdout);
  return ok;
}

int summary() {
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}

// Every line libobs logs, kept to look for the module's own.
std::string logText;
void logHandler(int level, const char* format, va_list args, void*) {
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  logText += line;
  logText += '\n';
  if (level <= LOG_WARNING && std::getenv("DAPPLE_OBS_VERBOSE")) std::fprintf(stderr, "libobs: %s\n", line);
}

// ---- a source of pseudo-random opaque pixels, drawn texel for texel ---------

struct Pattern {
  gs_texture_t* texture = nullptr;
  uint32_t cx = 0, cy = 0;
};

const char* patternName(void*) { return "pseudo-random pixels"; }

void* patternCreate(obs_data_t* settings, obs_source_t*) {
  Pattern* p = new Pattern;
  p->cx = uint32_t(obs_data_get_int(settings, "width"));
  p->cy = uint32_t(obs_data_get_int(settings, "height"));
  // Pseudo-random pixels, or with "fill" every channel that value.
  model::Random random(uint64_t(obs_data_get_int(settings, "seed")));
  const bool filled = obs_data_has_user_value(settings, "fill");
  const uint8_t fill = uint8_t(obs_data_get_int(settings, "fill"));
  std::vector<uint8_t> pixels(size_t(p->cx) * p->cy * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : filled ? fill : uint8_t(random.next());
  const uint8_t* data = pixels.data();
  obs_enter_graphics();
  p->texture = gs_texture_create(p->cx, p->cy, GS_RGBA, 1, &data, 0);
  obs_leave_graphics();
  return p;
}

void patternDestroy(void* data) {
  Pattern* p = static_cast<Pattern*>(data);
  obs_enter_graphics();
  gs_texture_destroy(p->texture);
  obs_leave_graphics();
  delete p;
}

uint32_t patternWidth(void* data) { return static_cast<Pattern*>(data)->cx; }
uint32_t patternHeight(void* data) { return static_cast<Pattern*>(data)->cy; }

void patternRender(void* data, gs_effect_t*) {
  Pattern* p = static_cast<Pattern*>(data);
  dapple::obs::drawTexture(p->texture, p->cx, p->cy);
}

void registerPattern() {
  obs_source_info info = dapple::obs::sourceInfo("dapple_test_pattern", OBS_SOURCE_TYPE_INPUT, patternName,
                                                 patternCreate, patternDestroy, patternRender);
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.get_width = patternWidth;
  info.get_height = patternHeight;
  obs_register_source(&info);
}

// Seeds of -1 and below are a picture of one level, -1 - seed, in every
// channel.
obs_source_t* makePattern(const char* name, uint32_t cx, uint32_t cy, int seed) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "width", cx);
  obs_data_set_int(settings, "height", cy);
  if (seed >= 0) obs_data_set_int(settings, "seed", seed);
  else obs_data_set_int(settings, "fill", -1 - seed);
  obs_source_t* s = obs_source_create("dapple_test_pattern", name, settings, nullptr);
  obs_data_release(settings);
  return s;
}

// ---- libobs ------------------------------------------------------------------

bool startObs(const char* locale) {
  base_set_log_handler(logHandler, nullptr);
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::printf("FAIL  no X display (run under xvfb-run)\n");
    return false;
  }
  obs_set_nix_platform_display(display);
  if (!obs_startup(locale, nullptr, nullptr)) {
    std::printf("FAIL  obs_startup\n");
    return false;
  }
  obs_audio_info audio = {48000, SPEAKERS_STEREO};
  obs_reset_audio(&audio);
  registerPattern();
  return true;
}

// libobs's OpenGL module, as OBS finds it: "libobs-opengl" where the name
// without a version is installed (with libobs-dev), else the file beside
// libobs itself (Debian 13 ships libobs-opengl.so.30 alone).
std::string graphicsModule() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&obs_startup), &info) && info.dli_fname) {
    std::string folder = info.dli_fname;
    folder = folder.substr(0, folder.find_last_of('/') + 1);
    if (access((folder + "libobs-opengl.so").c_str(), F_OK) == 0) return "libobs-opengl";
    for (const char* version : {"libobs-opengl.so.30", "libobs-opengl.so.1", "libobs-opengl.so.0"})
      if (access((folder + version).c_str(), F_OK) == 0) return folder + version;
  }
  return "libobs-opengl";
}

bool resetVideo(uint32_t cx, uint32_t cy) {
  static const std::string module = graphicsModule();
  obs_video_info v = {};
  v.graphics_module = module.c_str();
  v.fps_num = 30;
  v.fps_den = 1;
  v.base_width = v.output_width = cx;
  v.base_height = v.output_height = cy;
  v.output_format = VIDEO_FORMAT_RGBA;
  v.gpu_conversion = true;
  v.colorspace = VIDEO_CS_SRGB;
  v.range = VIDEO_RANGE_FULL;
  v.scale_type = OBS_SCALE_POINT;
  return obs_reset_video(&v) == OBS_VIDEO_SUCCESS;
}

// Loads the named module from the user's plugin folder, as the frontend does,
// or with PLUGINS "-" from the system's folders that libobs knows itself.
// libobs looks in its own folders first, so from PLUGINS only a module
// found under PLUGINS counts: a copy installed on this machine (the Debian
// package's, say) is never the one tested.
bool loadModule(const std::string& plugins, const char* wanted) {
  std::string under;
  if (plugins != "-") {
    obs_add_module_path((plugins + "/%module%/bin/64bit").c_str(), (plugins + "/%module%/data").c_str());
    under = plugins + "/";
  }
  struct Found {
    const char* wanted;
    const std::string& under;
    bool loaded = false;
  } found{wanted, under};
  obs_find_modules2(
      [](void* param, const obs_module_info2* info) {
        Found* f = static_cast<Found*>(param);
        if (f->loaded || std::strcmp(info->name, f->wanted) != 0) return;
        if (!f->under.empty() && std::string(info->bin_path).compare(0, f->under.size(), f->under) != 0) return;
        obs_module_t* module = nullptr;
        if (obs_open_module(&module, info->bin_path, info->data_path) == MODULE_SUCCESS &&
            obs_init_module(module))
          f->loaded = true;
      },
      &found);
  return found.loaded;
}

// Draws a source into an RGBA texture of the canvas size and reads it back.
std::vector<uint8_t> renderSource(obs_source_t* source, uint32_t cx, uint32_t cy) {
  std::vector<uint8_t> out(size_t(cx) * cy * 4);
  obs_enter_graphics();
  gs_texrender_t* tr = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  gs_stagesurf_t* stage = gs_stagesurface_create(cx, cy, GS_RGBA);
  if (gs_texrender_begin_with_color_space(tr, cx, cy, GS_CS_SRGB)) {
    vec4 clear = {};
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, float(cx), 0.0f, float(cy), -100.0f, 100.0f);
    obs_source_video_render(source);
    gs_texrender_end(tr);
    gs_stage_texture(stage, gs_texrender_get_texture(tr));
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    if (gs_stagesurface_map(stage, &data, &linesize)) {
      for (uint32_t y = 0; y < cy; ++y) std::memcpy(&out[size_t(y) * cx * 4], data + size_t(y) * linesize, cx * 4);
      gs_stagesurface_unmap(stage);
    }
  }
  gs_stagesurface_destroy(stage);
  gs_texrender_destroy(tr);
  obs_leave_graphics();
  return out;
}

// A new source of ours draws nothing until libobs has ticked it (on a busy
// machine that can take a while): waits until it draws its picture, which
// is opaque where the cleared texture is not, and returns that.
std::vector<uint8_t> renderPattern(obs_source_t* source, uint32_t cx, uint32_t cy) {
  std::vector<uint8_t> picture;
  for (int i = 0; i < 500; ++i) {
    picture = renderSource(source, cx, cy);
    bool drawn = true;
    for (size_t p = 3; p < picture.size() && drawn; p += 4) drawn = picture[p] == 255;
    if (drawn) break;
    usleep(10000);
  }
  return picture;
}

// Sets the manual time and waits for the graphics thread to take it up.
// Returns the time the transition then reports.
float setTime(obs_source_t* transition, float t) {
  obs_transition_set_manual_time(transition, t);
  float now = obs_transition_get_time(transition);
  for (int i = 0; i < 200 && model::bitsOf(now) != model::bitsOf(t); ++i) {
    usleep(5000);
    now = obs_transition_get_time(transition);
  }
  usleep(40000);  // one more tick, so that the frame drawn is the new time's
  return obs_transition_get_time(transition);
}

std::string describe(float t) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits %08x)", double(t), model::bitsOf(t));
  return text;
}

// How many pixels of a frame are A's, B's, and neither.
std::string counts(const std::vector<uint8_t>& got, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t fromA = 0, fromB = 0, other = 0;
  for (size_t i = 0; i + 4 <= got.size(); i += 4) {
    if (std::memcmp(&got[i], &a[i], 4) == 0) ++fromA;
    else if (std::memcmp(&got[i], &b[i], 4) == 0) ++fromB;
    else ++other;
  }
  return std::to_string(fromA) + " pixels of A, " + std::to_string(fromB) + " of B, " + std::to_string(other) +
         " of neither";
}

std::string at(long byte, uint32_t cx) {
  if (byte < 0) return "";
  const long pixel = byte / 4;
  return "first difference at pixel (" + std::to_string(pixel % cx) + ", " + std::to_string(pixel / cx) + ")";
}

// dapple.so, for the cross-check.
struct Frei0r {
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) setParam = nullptr;
  decltype(&f0r_update2) update2 = nullptr;
  bool open(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    construct = reinterpret_cast<decltype(construct)>(dlsym(h, "f0r_construct"));
    destruct = reinterpret_cast<decltype(destruct)>(dlsym(h, "f0r_destruct"));
    setParam = reinterpret_cast<decltype(setParam)>(dlsym(h, "f0r_set_param_value"));
    update2 = reinterpret_cast<decltype(update2)>(dlsym(h, "f0r_update2"));
    auto init = reinterpret_cast<decltype(&f0r_init)>(dlsym(h, "f0r_init"));
    return construct && destruct && setParam && update2 && init && init();
  }
  // With `more`, the parameters after progress: reverse, across, down,
  // seed and softness, in frei0r's 0..1.
  std::vector<uint8_t> render(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t cx, uint32_t cy,
                              float t, std::vector<double> more = {}) const {
    std::vector<uint8_t> out(a.size());
    f0r_instance_t i = construct(cx, cy);
    double progress = double(t);
    setParam(i, &progress, 0);
    for (size_t k = 0; k < more.size(); ++k) setParam(i, &more[k], int(k + 1));
    update2(i, 0.0, reinterpret_cast<const uint32_t*>(a.data()), reinterpret_cast<const uint32_t*>(b.data()), nullptr,
            reinterpret_cast<uint32_t*>(out.data()));
    destruct(i);
    return out;
  }
};

bool parseSize(const char* text, uint32_t* cx, uint32_t* cy) {
  unsigned w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text, "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0) return false;
  *cx = w;
  *cy = h;
  return true;
}

// Progress values in the order they are set: the shared table's, those
// below 1 first, then 1 and beyond (where the transition ends).
std::vector<float> progressValues() {
  std::vector<float> early, late;
  for (uint32_t bits : model::progressCases()) {
    const float t = model::floatOf(bits);
    (t >= 1.0f ? late : early).push_back(t);
  }
  early.insert(early.end(), late.begin(), late.end());
  return early;
}

// Both transitions as the frontend lists them: names, which one has
// properties (the dock's + menu lists only those), the properties and
// their defaults.
void checkRegistration() {
  const char* classic = obs_source_get_display_name("dapple_transition");
  const char* custom = obs_source_get_display_name("dapple_custom_transition");
  check(classic && std::strcmp(classic, "Dapple (scattered tiles)") == 0,
        "the transition without settings is listed as \"Dapple (scattered tiles)\"", classic ? classic : "(none)");
  check(custom && std::strcmp(custom, "Dapple (custom tiles)") == 0,
        "the transition with settings is listed as \"Dapple (custom tiles)\"", custom ? custom : "(none)");
  check(!obs_is_source_configurable("dapple_transition") && obs_is_source_configurable("dapple_custom_transition"),
        "only the custom transition has properties, so only it is in the dock's + menu");
  obs_properties_t* props = obs_get_source_properties("dapple_custom_transition");
  obs_data_t* defaults = obs_get_source_defaults("dapple_custom_transition");
  struct Want {
    const char* name;
    obs_property_type type;
    const char* label;
    double min, max, fallback;
  };
  std::string problems;
  // In this order: each number, then the line of text beneath it that
  // shows its help (OBS draws no help marker beside a number or a slider),
  // and Reverse, whose check box has the marker.
  const char* order[] = {"across", "across_help", "down", "down_help", "seed", "seed_help",
                         "softness", "softness_help", "reverse"};
  std::string got;
  for (obs_property_t* p = obs_properties_first(props); p; obs_property_next(&p))
    got += std::string(got.empty() ? "" : " ") + obs_property_name(p);
  std::string want;
  for (const char* name : order) want += std::string(want.empty() ? "" : " ") + name;
  if (got != want) problems += "\n      the properties are " + got + ", not " + want;
  for (const char* setting : {"across", "down", "seed", "softness"}) {
    obs_property_t* p = obs_properties_get(props, setting);
    obs_property_t* line = obs_properties_get(props, (std::string(setting) + "_help").c_str());
    const char* tip = p ? obs_property_long_description(p) : nullptr;
    const char* text = line ? obs_property_description(line) : nullptr;
    if (!line || obs_property_get_type(line) != OBS_PROPERTY_TEXT || obs_property_text_type(line) != OBS_TEXT_INFO ||
        !obs_property_text_info_word_wrap(line) || !tip || !text || std::strcmp(tip, text) != 0 ||
        !std::strstr(text, "value outside is taken as the nearest end"))
      problems += std::string("\n      ") + setting + "'s help line: \"" + (text ? text : "(none)") +
                  "\", not a wrapped info text of its tooltip \"" + (tip ? tip : "") +
                  "\" naming the out-of-range rule";
  }
  for (const Want& w : {Want{"across", OBS_PROPERTY_INT, "Tiles across", 1, 100, 10},
                        Want{"down", OBS_PROPERTY_INT, "Tiles down", 1, 100, 10},
                        Want{"seed", OBS_PROPERTY_INT, "Seed", 0, 99999, 0},
                        Want{"softness", OBS_PROPERTY_FLOAT, "Softness", 0, 1, 0},
                        Want{"reverse", OBS_PROPERTY_BOOL, "Reverse", 0, 1, 0}}) {
    obs_property_t* p = obs_properties_get(props, w.name);
    if (!p) {
      problems += std::string("\n      no property ") + w.name;
      continue;
    }
    double min = 0, max = 1, fallback;
    if (w.type == OBS_PROPERTY_INT) {
      min = obs_property_int_min(p);
      max = obs_property_int_max(p);
      fallback = double(obs_data_get_int(defaults, w.name));
    } else if (w.type == OBS_PROPERTY_FLOAT) {
      min = obs_property_float_min(p);
      max = obs_property_float_max(p);
      fallback = obs_data_get_double(defaults, w.name);
    } else {
      fallback = obs_data_get_bool(defaults, w.name) ? 1 : 0;
    }
    const char* label = obs_property_description(p);
    const char* tip = obs_property_long_description(p);
    if (obs_property_get_type(p) != w.type || !label || std::strcmp(label, w.label) != 0 || min != w.min ||
        max != w.max || fallback != w.fallback || !tip || !*tip)
      problems += std::string("\n      ") + w.name + ": \"" + (label ? label : "") + "\", " + std::to_string(min) +
                  " to " + std::to_string(max) + ", default " + std::to_string(fallback) + ", tooltip \"" +
                  (tip ? tip : "") + "\"";
  }
  check(problems.empty(),
        "its properties: tiles across and down 1 to 100 (default 10), seed 0 to 99999 (0), softness 0 to 1 (0), "
        "reverse (off), each with a tooltip, the numbers' also in a line beneath them",
        problems);
  obs_data_release(defaults);
  obs_properties_destroy(props);
}

// A transition of ours from source A to source B under manual control.
struct Manual {
  obs_source_t* transition = nullptr;
  obs_source_t* b = nullptr;
  uint32_t cx, cy;
  // The time libobs passed on, and whether it has ended the transition.
  float used = 0.0f;
  bool ended = false;

  Manual(const char* id, obs_data_t* settings, obs_source_t* a, obs_source_t* b_, uint32_t cx_, uint32_t cy_)
      : b(b_), cx(cx_), cy(cy_) {
    transition = obs_source_create(id, "Dapple", settings, nullptr);
    obs_transition_set_size(transition, cx, cy);
    obs_transition_set(transition, a);
    obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, b);
    obs_transition_set_manual_torque(transition, 0.0f, 0.0f);
  }
  ~Manual() { obs_source_release(transition); }

  // The frame at time t.
  std::vector<uint8_t> at(float t) {
    used = setTime(transition, t);
    std::vector<uint8_t> got = renderSource(transition, cx, cy);
    // From a time of 1 on libobs shows B, whatever the time: +infinity
    // (which the modules take as 0) never reaches the transition as such.
    obs_source_t* first = obs_transition_get_source(transition, OBS_TRANSITION_SOURCE_A);
    ended = used >= 1.0f || first == b;
    obs_source_release(first);
    return got;
  }
  // The progress the frame shows.
  uint32_t progressBits() const { return ended ? model::kPlusOne : model::bitsOf(used); }
};

// The classic picture from both transitions, the one without settings and
// the custom one at its defaults: every pixel of every frame against the
// model and against dapple.so.
int runTest(const std::string& plugins, const char* frei0rPath, const std::vector<std::string>& sizes) {
  Frei0r so;
  if (!check(so.open(frei0rPath), std::string("dapple.so loads from ") + frei0rPath, dlerror() ? dlerror() : ""))
    return summary();
  if (!check(loadModule(plugins, "dapple"), "libobs loads the module from " + plugins + "/dapple/"))
    return summary();
  checkRegistration();
  for (const std::string& size : sizes) {
    uint32_t cx, cy;
    if (!parseSize(size.c_str(), &cx, &cy) || !check(resetVideo(cx, cy), "libobs sets up a " + size + " canvas"))
      continue;
    obs_source_t* a = makePattern("A", cx, cy, int(cx * 7 + cy));
    obs_source_t* b = makePattern("B", cx, cy, int(cx * 11 + cy * 3));
    const std::vector<uint8_t> aAlone = renderPattern(a, cx, cy), bAlone = renderPattern(b, cx, cy);
    for (const char* id : {"dapple_transition", "dapple_custom_transition"}) {
      Manual run(id, nullptr, a, b, cx, cy);
      int frames = 0, modelMatches = 0, soMatches = 0;
      std::string problems;
      for (float t : progressValues()) {
        const std::vector<uint8_t> got = run.at(t);
        std::vector<uint8_t> want = aAlone;
        model::renderPicture(int32_t(cx), int32_t(cy), run.progressBits(), 4, want.data(), aAlone.data(),
                             bAlone.data());
        ++frames;
        const long diff = model::firstDifference(want, got);
        if (diff < 0) ++modelMatches;
        else
          problems += "\n      t " + describe(t) + ", libobs passed " + describe(run.used) + ": " + at(diff, cx) +
                      "; " + counts(got, aAlone, bAlone);
        const std::vector<uint8_t> fromSo = so.render(aAlone, bAlone, cx, cy, run.ended ? 1.0f : run.used);
        if (model::firstDifference(fromSo, got) < 0) ++soMatches;
        else problems += "\n      t " + describe(t) + ": not what dapple.so makes";
      }
      const std::string what = size + ", " + id + ": ";
      check(modelMatches == frames, what + "every pixel of every frame is the model's", problems);
      check(soMatches == frames, what + "the tiles are those dapple.so chooses");
      std::printf("      %s %s: %d frames, %d equal to the model, %d equal to dapple.so\n", size.c_str(), id, frames,
                  modelMatches, soMatches);
    }
    obs_source_release(a);
    obs_source_release(b);
  }
  return summary();
}

// Settings as the model takes them, in range.
struct Expected {
  int32_t across, down, seed;
  double softness;
  bool reverse;
};

// The picture the custom transition must show at a progress, from the
// model: reversed, the picture at 1 - progress with the scenes swapped.
std::vector<uint8_t> obsPicture(const Expected& e, int32_t cx, int32_t cy, uint32_t progressBits,
                                const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  const std::vector<uint8_t>& a = e.reverse ? to : from;
  const std::vector<uint8_t>& b = e.reverse ? from : to;
  const uint32_t bits =
      e.reverse ? model::bitsOfProgress(1.0 - double(model::floatOf(progressBits))) : progressBits;
  std::vector<uint8_t> out(a.size());
  model::renderPictureWith(cx, cy, bits, model::Settings{e.across, e.down, e.seed, e.softness}, 4, out.data(),
                           a.data(), b.data());
  return out;
}

// The largest difference of one byte between two pictures (256 where
// their sizes differ).
int largestDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  if (want.size() != got.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const int d = want[i] > got[i] ? want[i] - got[i] : got[i] - want[i];
    if (d > most) most = d;
  }
  return most;
}

// One row of the settings' table: what is set (in range unless the row
// says what the module must clamp it to), and on which canvas.
struct SettingsCase {
  const char* label;
  long long across, down, seed;
  double softness;
  bool reverse;
  const char* size;
  bool updated = false;  // made with the defaults, then given the settings
  bool clamped = false;
  Expected clampedTo = {};
  // Tiles and seed written as reals (a collection edited by hand: 1e30,
  // 12.7), which libobs hands over as doubles.
  bool reals = false;
  double realAcross = 0, realDown = 0, realSeed = 0;
  // The settings the model takes.
  Expected want() const {
    return clamped ? clampedTo : Expected{int32_t(across), int32_t(down), int32_t(seed), softness, reverse};
  }
};

const std::vector<SettingsCase>& settingsCases() {
  static const std::vector<SettingsCase> cases = {
      {"10 x 10, seed 0 (classic)", 10, 10, 0, 0.0, false, "321x239"},
      {"1 x 1", 1, 1, 0, 0.0, false, "64x48"},
      {"1 x 100", 1, 100, 0, 0.0, false, "64x64"},
      {"100 x 1", 100, 1, 0, 0.0, false, "64x64"},
      {"16 x 9, seed 7", 16, 9, 7, 0.0, false, "1920x1080"},
      {"100 x 100", 100, 100, 0, 0.0, false, "64x64"},
      {"100 x 100 on a smaller canvas", 100, 100, 3, 0.0, false, "7x5"},
      {"seed 1", 10, 10, 1, 0.0, false, "321x239"},
      {"seed 99999", 10, 10, 99999, 0.0, false, "64x48"},
      {"16 x 9, seed 7, softness 0.25", 16, 9, 7, 0.25, false, "321x239"},
      {"softness 1 (a dissolve)", 10, 10, 0, 1.0, false, "64x48"},
      {"reverse", 10, 10, 0, 0.0, true, "321x239"},
      {"16 x 9, seed 7, softness 0.3, reverse", 16, 9, 7, 0.3, true, "640x360"},
      {"16 x 9, seed 7, softness 0.3, set after the start", 16, 9, 7, 0.3, false, "321x239", true},
      {"0 x 101, seed 100000, softness 2 (clamped)", 0, 101, 100000, 2.0, false, "64x48", false, true,
       {1, 100, 99999, 1.0, false}},
      {"-5 x 2^40, seed -1, softness -1 (clamped)", -5, 1LL << 40, -1, -1.0, false, "64x48", false, true,
       {1, 100, 0, 0.0, false}},
      {"1e30 x -1e30, seed 1e30, as reals (clamped)", 0, 0, 0, 0.0, false, "64x48", false, true,
       {100, 1, 99999, 0.0, false}, true, 1e30, -1e30, 1e30},
      {"-1e30 x 1e300, seed -1e30, as reals (clamped)", 0, 0, 0, 0.0, false, "64x48", false, true,
       {1, 100, 0, 0.0, false}, true, -1e30, 1e300, -1e30},
      {"16.9 x 9.5, seed 7.9, as reals (their whole parts)", 0, 0, 0, 0.0, false, "321x239", false, true,
       {16, 9, 7, 0.0, false}, true, 16.9, 9.5, 7.9},
  };
  return cases;
}

obs_data_t* settingsOf(const SettingsCase& c) {
  obs_data_t* settings = obs_data_create();
  if (c.reals) {
    obs_data_set_double(settings, "across", c.realAcross);
    obs_data_set_double(settings, "down", c.realDown);
    obs_data_set_double(settings, "seed", c.realSeed);
  } else {
    obs_data_set_int(settings, "across", c.across);
    obs_data_set_int(settings, "down", c.down);
    obs_data_set_int(settings, "seed", c.seed);
  }
  obs_data_set_double(settings, "softness", c.softness);
  obs_data_set_bool(settings, "reverse", c.reverse);
  return settings;
}

// The custom transition at each row of the settings' table and each of the
// shared progress values, against the model and against dapple.so with the
// same settings: pseudo-random scenes within one level per channel (exact
// with hard tiles), and from black to white, which shows each tile's
// weight of B as the module handed it over, exact.
int runSettings(const std::string& plugins, const char* frei0rPath) {
  Frei0r so;
  if (!check(so.open(frei0rPath), std::string("dapple.so loads from ") + frei0rPath, dlerror() ? dlerror() : ""))
    return summary();
  if (!check(loadModule(plugins, "dapple"), "libobs loads the module from " + plugins + "/dapple/"))
    return summary();
  for (const SettingsCase& c : settingsCases()) {
    uint32_t cx, cy;
    if (!parseSize(c.size, &cx, &cy) || !resetVideo(cx, cy)) {
      check(false, std::string(c.label) + ": libobs sets up a " + c.size + " canvas");
      continue;
    }
    obs_source_t* a = makePattern("A", cx, cy, int(cx * 5 + cy));
    obs_source_t* b = makePattern("B", cx, cy, int(cx * 3 + cy * 7));
    obs_source_t* black = makePattern("black", cx, cy, -1);
    obs_source_t* white = makePattern("white", cx, cy, -256);
    const std::vector<uint8_t> aAlone = renderPattern(a, cx, cy), bAlone = renderPattern(b, cx, cy);
    const std::vector<uint8_t> blackAlone = renderPattern(black, cx, cy), whiteAlone = renderPattern(white, cx, cy);
    obs_data_t* settings = settingsOf(c);
    struct Pair {
      obs_source_t *from, *to;
      const std::vector<uint8_t>*fromPixels, *toPixels;
      bool exact;
    };
    const Expected want = c.want();
    const bool hard = want.softness == 0.0;
    // dapple.so's parameters for the same settings: reversed, it runs from B
    // to A, so it is given the scenes swapped.
    const std::vector<double> soSettings = {want.reverse ? 1.0 : 0.0, want.across / 100.0, want.down / 100.0,
                                            want.seed / 100000.0, want.softness};
    int frames = 0, exact = 0, withinOne = 0, soAgrees = 0;
    std::string problems;
    for (const Pair& pair : {Pair{a, b, &aAlone, &bAlone, hard}, Pair{black, white, &blackAlone, &whiteAlone, true}}) {
      Manual run("dapple_custom_transition", c.updated ? nullptr : settings, pair.from, pair.to, cx, cy);
      if (c.updated) {
        run.at(0.5f);  // a frame drawn with the defaults first
        obs_source_update(run.transition, settings);
      }
      for (float t : progressValues()) {
        const std::vector<uint8_t> got = run.at(t);
        const std::vector<uint8_t> expected =
            obsPicture(want, int32_t(cx), int32_t(cy), run.progressBits(), *pair.fromPixels, *pair.toPixels);
        ++frames;
        const int most = largestDifference(expected, got);
        if (most == 0) ++exact;
        if (most <= 1) ++withinOne;
        if (most > (pair.exact ? 0 : 1))
          problems += "\n      t " + describe(t) + (pair.from == black ? ", black to white" : "") + ": " +
                      at(model::firstDifference(expected, got), cx) + ", " + std::to_string(most) + " levels off";
        const std::vector<uint8_t>& soA = want.reverse ? *pair.toPixels : *pair.fromPixels;
        const std::vector<uint8_t>& soB = want.reverse ? *pair.fromPixels : *pair.toPixels;
        const int soMost = largestDifference(so.render(soA, soB, cx, cy, run.ended ? 1.0f : run.used, soSettings), got);
        if (soMost <= (pair.exact ? 0 : 1)) ++soAgrees;
        else problems += "\n      t " + describe(t) + ": " + std::to_string(soMost) + " levels from dapple.so's";
      }
    }
    const std::string what = std::string(c.label) + " at " + c.size + ": ";
    check(problems.empty(),
          what + (hard ? "every pixel is the model's and dapple.so's"
                       : "every pixel within one level of the model's and dapple.so's, the weights exact"),
          problems);
    std::printf("      %s: %d frames, %d equal to the model, %d within one level, %d agree with dapple.so\n", c.label,
                frames, exact, withinOne, soAgrees);
    obs_data_release(settings);
    for (obs_source_t* s : {a, b, black, white}) obs_source_release(s);
  }
  return summary();
}

int runFallback(const std::string& plugins) {
  if (!check(loadModule(plugins, "dapple"), "libobs loads the module without a usable effect file")) return summary();
  const uint32_t cx = 64, cy = 48;
  check(resetVideo(cx, cy), "libobs sets up a canvas");
  obs_source_t* a = makePattern("A", cx, cy, 1);
  obs_source_t* b = makePattern("B", cx, cy, 2);
  const std::vector<uint8_t> aAlone = renderPattern(a, cx, cy), bAlone = renderPattern(b, cx, cy);
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "across", 16);
  obs_data_set_int(settings, "down", 9);
  obs_data_set_double(settings, "softness", 0.3);
  obs_data_set_bool(settings, "reverse", true);
  for (const char* id : {"dapple_transition", "dapple_custom_transition"}) {
    logText.clear();
    Manual run(id, settings, a, b, cx, cy);
    const std::string what = std::string(id) + ": ";
    check(run.transition != nullptr, what + "the transition is made all the same");
    check(logText.find("[dapple] cannot load the effect file") != std::string::npos ||
              logText.find("[dapple] the effect file") != std::string::npos,
          what + "the module logs why it cannot draw the tiles");
    std::string problems;
    for (float t : {0.25f, 0.5f, 0.99f}) {
      const std::vector<uint8_t> got = run.at(t);
      if (got != aAlone)
        problems += "\n      t " + describe(t) + " (libobs passed " + describe(run.used) + "): " + counts(got, aAlone, bAlone);
    }
    check(problems.empty(), what + "during the transition it shows A", problems);
    check(run.at(1.0f) == bAlone, what + "at its end it shows B");
  }
  obs_data_release(settings);
  obs_source_release(a);
  obs_source_release(b);
  return summary();
}

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Time per frame of a transition at t = 0.5 drawn into a texture, the
// pixels read back (so that the rasteriser has finished), against drawing
// the source alone the same way.
int runBench(const std::string& plugins, const char* sizeText, int frames) {
  uint32_t cx, cy;
  if (!parseSize(sizeText, &cx, &cy) || !loadModule(plugins, "dapple") || !resetVideo(cx, cy)) {
    std::printf("FAIL  cannot set up the benchmark\n");
    return 1;
  }
  obs_module_t* fade = nullptr;
  if (obs_open_module(&fade, "/usr/lib/x86_64-linux-gnu/obs-plugins/obs-transitions.so",
                      "/usr/share/obs/obs-plugins/obs-transitions") != MODULE_SUCCESS ||
      !obs_init_module(fade)) {
    std::printf("FAIL  cannot load OBS's obs-transitions module\n");
    return 1;
  }
  obs_source_t* a = makePattern("A", cx, cy, 1);
  obs_source_t* b = makePattern("B", cx, cy, 2);
  std::printf("%-28s %12s %12s   (per frame at %s, drawn and read back)\n", "", "CPU ms", "wall ms", sizeText);
  struct Row {
    const char* label;
    const char* id;
    int across, down;
    double softness;
  };
  for (const Row& row : {Row{"A alone (no transition)", nullptr, 0, 0, 0.0},
                         Row{"OBS fade_transition", "fade_transition", 0, 0, 0.0},
                         Row{"dapple_transition", "dapple_transition", 0, 0, 0.0},
                         Row{"custom, 16 x 9, soft 0.3", "dapple_custom_transition", 16, 9, 0.3},
                         Row{"custom, 100 x 100, soft 0.3", "dapple_custom_transition", 100, 100, 0.3}}) {
    obs_source_t* source = a;
    Manual* run = nullptr;
    if (row.id) {
      obs_data_t* settings = obs_data_create();
      if (row.across) {
        obs_data_set_int(settings, "across", row.across);
        obs_data_set_int(settings, "down", row.down);
        obs_data_set_double(settings, "softness", row.softness);
      }
      run = new Manual(row.id, settings, a, b, cx, cy);
      obs_data_release(settings);
      run->at(0.5f);
      source = run->transition;
    }
    renderSource(source, cx, cy);  // warm up
    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    for (int i = 0; i < frames; ++i) renderSource(source, cx, cy);
    const double cpu = (cpuSeconds() - cpu0) / frames * 1e3, wall = (wallSeconds() - wall0) / frames * 1e3;
    std::printf("%-28s %12.2f %12.2f\n", row.label, cpu, wall);
    delete run;
  }
  // The module's own work on the CPU per frame: the core's weights of the
  // tiles, alone.
  for (const dapple::TileSettings& settings : {dapple::TileSettings{}, dapple::TileSettings{100, 100, 5, 0.3, false}}) {
    static dapple::TilePattern pattern;
    dapple::makeTilePattern(settings, &pattern);
    std::vector<double> weights(size_t(dapple::kMaxTiles));
    const int reps = 100000000 / (settings.across * settings.down);
    const double c0 = cpuSeconds();
    double sink = 0;
    for (int i = 0; i < reps; ++i) {
      dapple::tileWeights(pattern, dapple::floatBits(float(i % 100) / 100.0f), weights.data());
      sink += weights[size_t(i % 100)];
    }
    std::printf("%-28s %12.5f %12s   (the core's weights, per frame; %d)\n",
                settings.across == 10 ? "weights alone, 10 x 10" : "weights alone, 100 x 100 soft",
                (cpuSeconds() - c0) / reps * 1e3, "", int(sink) % 2);
  }
  obs_source_release(a);
  obs_source_release(b);
  return 0;
}

// Calls `act` for every top-level window whose title starts with `prefix`.
// Returns how many there were.
template <typename Act>
int forWindowsTitled(const char* prefix, Act act) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* title = nullptr;
      if (!XFetchName(display, children[i], &title) || !title) continue;
      if (std::strncmp(title, prefix, std::strlen(prefix)) == 0) {
        act(display, children[i]);
        ++found;
      }
      XFree(title);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// Asks every top-level window whose title starts with `prefix` to close,
// as a window manager does when a user clicks its close button
// (WM_DELETE_WINDOW). Returns how many were asked.
int closeWindows(const char* prefix) {
  return forWindowsTitled(prefix, [](Display* display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  });
}

// Gives every top-level window whose title starts with `prefix` the size
// a user's drag of its corner would. Returns how many there were.
int resizeWindows(const char* prefix, unsigned width, unsigned height) {
  return forWindowsTitled(prefix, [=](Display* display, Window window) {
    XResizeWindow(display, window, width, height);
  });
}

// Clicks the first button of the mouse at (x, y) in every top-level window
// whose title starts with `prefix`, as the X server reports a user's
// click. Returns how many there were.
int clickWindows(const char* prefix, int x, int y) {
  return forWindowsTitled(prefix, [=](Display* display, Window window) {
    for (int type : {MotionNotify, ButtonPress, ButtonRelease}) {
      XEvent event = {};
      if (type == MotionNotify) {
        event.xmotion = {};
        event.xmotion.type = MotionNotify;
        event.xmotion.window = window;
        event.xmotion.root = DefaultRootWindow(display);
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.same_screen = True;
        XSendEvent(display, window, True, PointerMotionMask, &event);
      } else {
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
      }
      XFlush(display);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Not a libobs test: a user's click on a window's close button.
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
    const int asked = closeWindows(argv[2]);
    std::printf("asked %d window%s to close\n", asked, asked == 1 ? "" : "s");
    return asked ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "click") == 0) {
    const int clicked = clickWindows(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::printf("clicked %d window%s\n", clicked, clicked == 1 ? "" : "s");
    return clicked ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "resize") == 0) {
    const int resized = resizeWindows(argv[2], unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])));
    std::printf("resized %d window%s\n", resized, resized == 1 ? "" : "s");
    return resized ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: obs_harness test|settings|fallback|name|bench PLUGINS ...\n");
    return 2;
  }
  const std::string mode = argv[1], plugins = argv[2];
  const char* locale = ((mode == "name" || mode == "help") && argc > 3) ? argv[3] : "en-US";
  if (!startObs(locale)) return 1;
  int status = 0;
  if (mode == "test" && argc >= 5) {
    status = runTest(plugins, argv[3], std::vector<std::string>(argv + 4, argv + argc));
  } else if (mode == "fallback") {
    status = runFallback(plugins);
  } else if (mode == "settings" && argc >= 4) {
    status = runSettings(plugins, argv[3]);
  } else if (mode == "name") {
    status = loadModule(plugins, "dapple") ? 0 : 1;
    const char* id = argc > 4 ? argv[4] : "dapple_transition";
    const char* name = obs_source_get_display_name(id);
    std::printf("%s\n", status != 0 ? "(not loaded)" : name ? name : "(no such transition)");
  } else if (mode == "help") {
    // Each property of the custom transition in the locale: its name, its
    // label (a help line's text) and its tooltip, a line each.
    status = loadModule(plugins, "dapple") ? 0 : 1;
    obs_properties_t* props = status == 0 ? obs_get_source_properties("dapple_custom_transition") : nullptr;
    for (obs_property_t* p = props ? obs_properties_first(props) : nullptr; p; obs_property_next(&p)) {
      const char* label = obs_property_description(p);
      const char* tip = obs_property_long_description(p);
      std::printf("%s\t%s\t%s\n", obs_property_name(p), label ? label : "", tip ? tip : "");
    }
    obs_properties_destroy(props);
  } else if (mode == "bench" && argc >= 5) {
    status = runBench(plugins, argv[3], std::atoi(argv[4]));
  } else {
    std::fprintf(stderr, "obs_harness: unknown mode or missing arguments\n");
    status = 2;
  }
  obs_shutdown();
  return status;
}
