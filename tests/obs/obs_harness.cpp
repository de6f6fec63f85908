// SPDX-License-Identifier: MIT
// The OBS module in the real libobs, headless under Xvfb (OpenGL through
// EGL, Mesa's software rasteriser). The module is found as the OBS frontend
// finds a user's modules, in PLUGINS/<name>/bin/64bit/ with its data in
// PLUGINS/<name>/data/. Two sources of pseudo-random pixels are drawn by
// OBS alone and through the transition at each progress value of the shared
// table; every pixel must equal the model applied to OBS's own renders of A
// and B, and equal what dapple.so makes of the same two frames.
//
// Usage:
//   obs_harness test PLUGINS FREI0R_MODULE WxH...
//   obs_harness fallback PLUGINS          (the effect file missing or broken)
//   obs_harness name PLUGINS LOCALE       (prints the transition's name)
//   obs_harness bench PLUGINS WxH FRAMES  (time per frame, with OBS's fade)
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
#include "guarded_buffer.h"
#include "reference_model.h"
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
  model::Random random(uint64_t(obs_data_get_int(settings, "seed")));
  std::vector<uint8_t> pixels(size_t(p->cx) * p->cy * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : uint8_t(random.next());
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
  gs_effect_t* plain = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(plain, "image"), p->texture);
  while (gs_effect_loop(plain, "Draw")) gs_draw_sprite(p->texture, 0, p->cx, p->cy);
}

void registerPattern() {
  obs_source_info info = {};
  info.id = "dapple_test_pattern";
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.get_name = patternName;
  info.create = patternCreate;
  info.destroy = patternDestroy;
  info.get_width = patternWidth;
  info.get_height = patternHeight;
  info.video_render = patternRender;
  obs_register_source(&info);
}

obs_source_t* makePattern(const char* name, uint32_t cx, uint32_t cy, int seed) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "width", cx);
  obs_data_set_int(settings, "height", cy);
  obs_data_set_int(settings, "seed", seed);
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
bool loadModule(const std::string& plugins, const char* wanted) {
  if (plugins != "-")
    obs_add_module_path((plugins + "/%module%/bin/64bit").c_str(), (plugins + "/%module%/data").c_str());
  struct Found {
    const char* wanted;
    bool loaded = false;
  } found{wanted};
  obs_find_modules2(
      [](void* param, const obs_module_info2* info) {
        Found* f = static_cast<Found*>(param);
        if (f->loaded || std::strcmp(info->name, f->wanted) != 0) return;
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
// has no black pixel worth the name, and returns that.
std::vector<uint8_t> renderPattern(obs_source_t* source, uint32_t cx, uint32_t cy) {
  std::vector<uint8_t> picture;
  for (int i = 0; i < 500; ++i) {
    picture = renderSource(source, cx, cy);
    bool black = true;
    for (size_t p = 0; p < picture.size() && black; p += 4) black = !(picture[p] | picture[p + 1] | picture[p + 2]);
    if (!black) break;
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
  std::vector<uint8_t> render(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t cx, uint32_t cy,
                              float t) const {
    std::vector<uint8_t> out(a.size());
    f0r_instance_t i = construct(cx, cy);
    double progress = double(t);
    setParam(i, &progress, 0);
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

int runTest(const std::string& plugins, const char* frei0rPath, const std::vector<std::string>& sizes) {
  Frei0r so;
  if (!check(so.open(frei0rPath), std::string("dapple.so loads from ") + frei0rPath, dlerror() ? dlerror() : ""))
    return summary();
  if (!check(loadModule(plugins, "dapple"), "libobs loads the module from " + plugins + "/dapple/"))
    return summary();
  check(std::strcmp(obs_source_get_display_name("dapple_transition"), "Dapple (scattered tiles)") == 0,
        "the transition is listed as \"Dapple (scattered tiles)\"", obs_source_get_display_name("dapple_transition"));
  for (const std::string& size : sizes) {
    uint32_t cx, cy;
    if (!parseSize(size.c_str(), &cx, &cy) || !check(resetVideo(cx, cy), "libobs sets up a " + size + " canvas"))
      continue;
    obs_source_t* a = makePattern("A", cx, cy, int(cx * 7 + cy));
    obs_source_t* b = makePattern("B", cx, cy, int(cx * 11 + cy * 3));
    obs_source_t* transition = obs_source_create("dapple_transition", "Dapple", nullptr, nullptr);
    obs_transition_set_size(transition, cx, cy);
    const std::vector<uint8_t> aAlone = renderPattern(a, cx, cy), bAlone = renderPattern(b, cx, cy);
    obs_transition_set(transition, a);
    obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, b);
    obs_transition_set_manual_torque(transition, 0.0f, 0.0f);
    int frames = 0, modelMatches = 0, soMatches = 0;
    std::string problems;
    for (float t : progressValues()) {
      const float used = setTime(transition, t);
      const std::vector<uint8_t> got = renderSource(transition, cx, cy);
      // From a time of 1 on libobs shows B, whatever the time: +infinity
      // (which the modules take as 0) never reaches the transition as such.
      obs_source_t* first = obs_transition_get_source(transition, OBS_TRANSITION_SOURCE_A);
      const bool ended = used >= 1.0f || first == b;
      obs_source_release(first);
      std::vector<uint8_t> want = aAlone;
      model::renderPicture(int32_t(cx), int32_t(cy), ended ? model::kPlusOne : model::bitsOf(used), 4, want.data(),
                           aAlone.data(), bAlone.data());
      ++frames;
      const long diff = model::firstDifference(want, got);
      if (diff < 0) ++modelMatches;
      else
        problems += "\n      t " + describe(t) + ", libobs passed " + describe(used) + ": " + at(diff, cx) + "; " +
                    counts(got, aAlone, bAlone);
      const std::vector<uint8_t> fromSo = so.render(aAlone, bAlone, cx, cy, ended ? 1.0f : used);
      if (model::firstDifference(fromSo, got) < 0) ++soMatches;
      else problems += "\n      t " + describe(t) + ": not what dapple.so makes";
    }
    check(modelMatches == frames, size + ": every pixel of every frame is the model's", problems);
    check(soMatches == frames, size + ": the tiles are those dapple.so chooses");
    std::printf("      %s: %d frames, %d equal to the model, %d equal to dapple.so\n", size.c_str(), frames,
                modelMatches, soMatches);
    obs_source_release(transition);
    obs_source_release(a);
    obs_source_release(b);
  }
  return summary();
}

int runFallback(const std::string& plugins) {
  if (!check(loadModule(plugins, "dapple"), "libobs loads the module without a usable effect file")) return summary();
  const uint32_t cx = 64, cy = 48;
  check(resetVideo(cx, cy), "libobs sets up a canvas");
  obs_source_t* a = makePattern("A", cx, cy, 1);
  obs_source_t* b = makePattern("B", cx, cy, 2);
  obs_source_t* transition = obs_source_create("dapple_transition", "Dapple", nullptr, nullptr);
  check(transition != nullptr, "the transition is made all the same");
  check(logText.find("[dapple] cannot load the effect file") != std::string::npos ||
            logText.find("[dapple] the effect file") != std::string::npos,
        "the module logs why it cannot draw the tiles");
  obs_transition_set_size(transition, cx, cy);
  const std::vector<uint8_t> aAlone = renderPattern(a, cx, cy), bAlone = renderPattern(b, cx, cy);
  obs_transition_set(transition, a);
  obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, b);
  obs_transition_set_manual_torque(transition, 0.0f, 0.0f);
  std::string problems;
  for (float t : {0.25f, 0.5f, 0.99f}) {
    const float used = setTime(transition, t);
    const std::vector<uint8_t> got = renderSource(transition, cx, cy);
    if (got != aAlone) problems += "\n      t " + describe(t) + " (libobs passed " + describe(used) + "): " + counts(got, aAlone, bAlone);
  }
  check(problems.empty(), "during the transition it shows A", problems);
  setTime(transition, 1.0f);
  check(renderSource(transition, cx, cy) == bAlone, "at its end it shows B");
  obs_source_release(transition);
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
  };
  for (const Row& row : {Row{"A alone (no transition)", nullptr}, Row{"OBS fade_transition", "fade_transition"},
                         Row{"dapple_transition", "dapple_transition"}}) {
    obs_source_t* source = a;
    obs_source_t* transition = nullptr;
    if (row.id) {
      transition = obs_source_create(row.id, row.label, nullptr, nullptr);
      obs_transition_set_size(transition, cx, cy);
      obs_transition_set(transition, a);
      obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, b);
      obs_transition_set_manual_torque(transition, 0.0f, 0.0f);
      setTime(transition, 0.5f);
      source = transition;
    }
    renderSource(source, cx, cy);  // warm up
    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    for (int i = 0; i < frames; ++i) renderSource(source, cx, cy);
    const double cpu = (cpuSeconds() - cpu0) / frames * 1e3, wall = (wallSeconds() - wall0) / frames * 1e3;
    std::printf("%-28s %12.2f %12.2f\n", row.label, cpu, wall);
    if (transition) obs_source_release(transition);
  }
  // The module's own work on the CPU: the core's choice of tiles and the
  // mask it hands over, alone.
  bool showsB[100];
  const int reps = 1000000;
  const double c0 = cpuSeconds();
  unsigned sink = 0;
  for (int i = 0; i < reps; ++i) {
    dapple::tilesShowingB(dapple::floatBits(float(i % 100) / 100.0f), showsB);
    sink += showsB[i % 100];
  }
  std::printf("%-28s %12.5f %12s   (the core's choice of tiles, per frame; %u)\n", "dapple, tile choice alone",
              (cpuSeconds() - c0) / reps * 1e3, "", sink % 2);
  obs_source_release(a);
  obs_source_release(b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: obs_harness test|fallback|name|bench PLUGINS ...\n");
    return 2;
  }
  const std::string mode = argv[1], plugins = argv[2];
  const char* locale = (mode == "name" && argc > 3) ? argv[3] : "en-US";
  if (!startObs(locale)) return 1;
  int status = 0;
  if (mode == "test" && argc >= 5) {
    status = runTest(plugins, argv[3], std::vector<std::string>(argv + 4, argv + argc));
  } else if (mode == "fallback") {
    status = runFallback(plugins);
  } else if (mode == "name") {
    status = loadModule(plugins, "dapple") ? 0 : 1;
    std::printf("%s\n", status == 0 ? obs_source_get_display_name("dapple_transition") : "(not loaded)");
  } else if (mode == "bench" && argc >= 5) {
    status = runBench(plugins, argv[3], std::atoi(argv[4]));
  } else {
    std::fprintf(stderr, "obs_harness: unknown mode or missing arguments\n");
    status = 2;
  }
  obs_shutdown();
  return status;
}
