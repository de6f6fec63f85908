// SPDX-License-Identifier: MIT
// The OBS Studio module around the core: two scene transitions.
// - "Dapple" (dapple_transition): no settings, the classic 10 x 10 picture,
//   as scene collections saved before the settings name it.
// - "Dapple (custom)" (dapple_custom_transition): tiles across and down, a
//   seed, softness and reverse, so that users add as many as they like,
//   each with its own name and settings, from the transitions dock's +.
//
// Once per frame the core decides each tile's weight of clip B at the
// transition's time t (single precision, the core's own level, never
// recomputed in the GPU's floats), and the module hands the effect file an
// across x down texture of those weights in 255ths. The tile each pixel
// column and row falls in is handed over as two lookup rows that change
// only with the canvas size or the grid. A weight of 0 copies A's pixel and
// 255 B's; between, the shader blends in 255ths as the other modules do.
// Tile row 0 is the bottom of the picture, as in the other modules. Audio
// crossfades linearly.
//
// Reverse is the picture at 1 - t with the two scenes swapped, so that the
// transition still starts at the old scene and ends at the new one, the
// tiles coming in the opposite order.
//
// Without its effect file (missing, or not compiling) the module still
// loads and logs why; a transition then shows A until it ends and B after.
#include <obs-module.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "obs_source.h"
#include "tile_pattern.h"
#include "tile_mix.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("dapple", "en-US")

namespace {

// The names under which settings are saved in a scene collection.
constexpr const char* kAcross = "across";
constexpr const char* kDown = "down";
constexpr const char* kSeed = "seed";
constexpr const char* kSoftness = "softness";
constexpr const char* kReverse = "reverse";

struct Dapple {
  obs_source_t* source = nullptr;
  gs_effect_t* effect = nullptr;
  gs_eparam_t* texA = nullptr;
  gs_eparam_t* texB = nullptr;
  gs_eparam_t* tileOfColumn = nullptr;
  gs_eparam_t* tileOfRow = nullptr;
  gs_eparam_t* tileWeights = nullptr;
  gs_eparam_t* canvasSize = nullptr;
  // The graphics thread's own: the settings it draws, the lookup rows and
  // the weights for the canvas size and grid they were made for.
  dapple::TilePattern drawn;
  uint64_t drawnVersion = 0;
  gs_texture_t* columnTexture = nullptr;
  gs_texture_t* rowTexture = nullptr;
  gs_texture_t* weightTexture = nullptr;
  uint32_t cx = 0, cy = 0;
  int32_t across = 0, down = 0;
  std::vector<double> weights = std::vector<double>(dapple::kMaxTiles);
  std::vector<uint8_t> weightBytes = std::vector<uint8_t>(dapple::kMaxTiles);
  // The settings, written by update() on the frontend's thread and taken
  // by the graphics thread when their version changes.
  std::mutex lock;
  dapple::TilePattern pattern;
  uint64_t version = 1;
};

const char* classicName(void*) { return obs_module_text("DappleTransition"); }
const char* customName(void*) { return obs_module_text("DappleCustomTransition"); }

// The tile of each pixel column, or of each pixel row from the bottom (tile
// row 0), as the core lays them.
std::vector<uint8_t> tilesAlong(const dapple::TilePattern& pattern, uint32_t side, bool rows) {
  std::vector<uint8_t> along(side);
  for (uint32_t i = 0; i < side; ++i)
    along[i] = uint8_t(rows ? dapple::patternRow(pattern, int32_t(side - 1 - i), int32_t(side))
                            : dapple::patternColumn(pattern, int32_t(i), int32_t(side)));
  return along;
}

// Lookup rows and the weight texture for a canvas size and grid; in the
// graphics context.
bool prepareGrid(Dapple* d, uint32_t cx, uint32_t cy) {
  const int32_t across = d->drawn.across, down = d->drawn.down;
  if (d->columnTexture && d->weightTexture && d->cx == cx && d->cy == cy && d->across == across && d->down == down)
    return true;
  gs_texture_destroy(d->columnTexture);
  gs_texture_destroy(d->rowTexture);
  gs_texture_destroy(d->weightTexture);
  const std::vector<uint8_t> columns = tilesAlong(d->drawn, cx, false), rows = tilesAlong(d->drawn, cy, true);
  const uint8_t* columnData = columns.data();
  const uint8_t* rowData = rows.data();
  d->columnTexture = gs_texture_create(cx, 1, GS_R8, 1, &columnData, 0);
  d->rowTexture = gs_texture_create(cy, 1, GS_R8, 1, &rowData, 0);
  d->weightTexture = gs_texture_create(uint32_t(across), uint32_t(down), GS_R8, 1, nullptr, GS_DYNAMIC);
  d->cx = cx;
  d->cy = cy;
  d->across = across;
  d->down = down;
  return d->columnTexture && d->rowTexture && d->weightTexture;
}

void dappleFrame(void* data, gs_texture_t* a, gs_texture_t* b, float t, uint32_t cx, uint32_t cy) {
  Dapple* d = static_cast<Dapple*>(data);
  if (cx == 0 || cy == 0) return;
  // Pixels are copied as they are: no conversion on the way in or out.
  const bool previousSrgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  {
    std::lock_guard<std::mutex> hold(d->lock);
    if (d->drawnVersion != d->version) {
      d->drawn = d->pattern;
      d->drawnVersion = d->version;
    }
  }
  if (!d->effect || !prepareGrid(d, cx, cy)) {
    dapple::obs::drawTexture(a, cx, cy);
    gs_enable_framebuffer_srgb(previousSrgb);
    return;
  }
  const dapple::TilePattern& pattern = d->drawn;
  dapple::tileWeights(pattern, dapple::patternProgressBits(pattern, double(t)), d->weights.data());
  const int32_t tiles = pattern.across * pattern.down;
  for (int32_t i = 0; i < tiles; ++i)
    d->weightBytes[size_t(i)] = uint8_t(dapple::mix::wholeWeight(d->weights[size_t(i)], 255));
  gs_texture_set_image(d->weightTexture, d->weightBytes.data(), uint32_t(pattern.across), false);

  const bool reverse = pattern.reverse;
  const vec2 size = {{{float(cx), float(cy)}}};
  gs_effect_set_texture(d->texA, reverse ? b : a);
  gs_effect_set_texture(d->texB, reverse ? a : b);
  gs_effect_set_texture(d->tileOfColumn, d->columnTexture);
  gs_effect_set_texture(d->tileOfRow, d->rowTexture);
  gs_effect_set_texture(d->tileWeights, d->weightTexture);
  gs_effect_set_vec2(d->canvasSize, &size);
  while (gs_effect_loop(d->effect, "Dapple")) gs_draw_sprite(nullptr, 0, cx, cy);
  gs_enable_framebuffer_srgb(previousSrgb);
}

dapple::TileSettings settingsOf(obs_data_t* settings) {
  // Read as doubles, which hold every whole number a setting's range
  // needs: a collection edited by hand may hold a real (1e30, 12.7), which
  // obs_data_get_int converts with no bound (1e30 becomes the most negative
  // 64-bit value, so 1 tile). Beyond 32 bits is brought into range before
  // the core clamps it; a fraction is cut to its whole part.
  auto whole = [settings](const char* name, int32_t fallback) {
    const double v = obs_data_get_double(settings, name);
    if (v != v) return fallback;
    return int32_t(v <= double(INT32_MIN) ? INT32_MIN : v >= double(INT32_MAX) ? INT32_MAX : v);
  };
  dapple::TileSettings s;
  s.across = whole(kAcross, s.across);
  s.down = whole(kDown, s.down);
  s.seed = whole(kSeed, s.seed);
  s.softness = obs_data_get_double(settings, kSoftness);
  s.reverse = obs_data_get_bool(settings, kReverse);
  return dapple::clampedSettings(s);
}

void dappleUpdate(void* data, obs_data_t* settings) {
  Dapple* d = static_cast<Dapple*>(data);
  dapple::TilePattern* pattern = new (std::nothrow) dapple::TilePattern;
  if (!pattern) return;
  dapple::makeTilePattern(settingsOf(settings), pattern);
  {
    std::lock_guard<std::mutex> hold(d->lock);
    d->pattern = *pattern;
    ++d->version;
  }
  delete pattern;
}

void dappleDefaults(obs_data_t* settings) {
  const dapple::TileSettings classic;
  obs_data_set_default_int(settings, kAcross, classic.across);
  obs_data_set_default_int(settings, kDown, classic.down);
  obs_data_set_default_int(settings, kSeed, classic.seed);
  obs_data_set_default_double(settings, kSoftness, classic.softness);
  obs_data_set_default_bool(settings, kReverse, classic.reverse);
}

obs_properties_t* dappleProperties(void*) {
  obs_properties_t* props = obs_properties_create();
  // Each setting's help is its tooltip and, for the numbers, a line of text
  // beneath it too: OBS 29 draws the tooltip's "?" marker beside a check box,
  // never beside a number field or a slider, so there the tooltip is found
  // only by hovering over it.
  auto help = [props](obs_property_t* p, const char* key, const char* lineName) {
    obs_property_set_long_description(p, obs_module_text(key));
    if (!lineName) return;
    obs_property_t* line = obs_properties_add_text(props, lineName, obs_module_text(key), OBS_TEXT_INFO);
    obs_property_text_set_info_word_wrap(line, true);
  };
  help(obs_properties_add_int_slider(props, kAcross, obs_module_text("TilesAcross"), dapple::kMinTilesPerSide,
                                     dapple::kMaxTilesPerSide, 1),
       "TilesAcrossHelp", "across_help");
  help(obs_properties_add_int_slider(props, kDown, obs_module_text("TilesDown"), dapple::kMinTilesPerSide,
                                     dapple::kMaxTilesPerSide, 1),
       "TilesDownHelp", "down_help");
  help(obs_properties_add_int(props, kSeed, obs_module_text("Seed"), 0, dapple::kMaxSeed, 1), "SeedHelp",
       "seed_help");
  help(obs_properties_add_float_slider(props, kSoftness, obs_module_text("Softness"), 0.0, 1.0, 0.01),
       "SoftnessHelp", "softness_help");
  help(obs_properties_add_bool(props, kReverse, obs_module_text("Reverse")), "ReverseHelp", nullptr);
  return props;
}

// A transition with the classic picture, and its effect file.
Dapple* create(obs_source_t* source) {
  Dapple* d = new (std::nothrow) Dapple;
  if (!d) return nullptr;
  d->source = source;
  dapple::makeTilePattern(dapple::TileSettings{}, &d->pattern);
  char* file = obs_module_file("dapple_transition.effect");
  char* errors = nullptr;
  obs_enter_graphics();
  if (file) d->effect = gs_effect_create_from_file(file, &errors);
  if (d->effect) {
    d->texA = gs_effect_get_param_by_name(d->effect, "tex_a");
    d->texB = gs_effect_get_param_by_name(d->effect, "tex_b");
    d->tileOfColumn = gs_effect_get_param_by_name(d->effect, "tile_of_column");
    d->tileOfRow = gs_effect_get_param_by_name(d->effect, "tile_of_row");
    d->tileWeights = gs_effect_get_param_by_name(d->effect, "tile_weights");
    d->canvasSize = gs_effect_get_param_by_name(d->effect, "canvas_size");
    if (!d->texA || !d->texB || !d->tileOfColumn || !d->tileOfRow || !d->tileWeights || !d->canvasSize) {
      blog(LOG_WARNING, "[dapple] the effect file %s lacks a parameter: the transition shows A, then B", file);
      gs_effect_destroy(d->effect);
      d->effect = nullptr;
    }
  } else {
    blog(LOG_WARNING, "[dapple] cannot load the effect file %s%s%s: the transition shows A, then B",
         file ? file : "dapple_transition.effect (not found)", errors ? ": " : "", errors ? errors : "");
  }
  obs_leave_graphics();
  bfree(errors);
  bfree(file);
  return d;
}

void* classicCreate(obs_data_t*, obs_source_t* source) { return create(source); }

void* customCreate(obs_data_t* settings, obs_source_t* source) {
  Dapple* d = create(source);
  if (d) dappleUpdate(d, settings);
  return d;
}

void dappleDestroy(void* data) {
  Dapple* d = static_cast<Dapple*>(data);
  obs_enter_graphics();
  gs_effect_destroy(d->effect);
  gs_texture_destroy(d->columnTexture);
  gs_texture_destroy(d->rowTexture);
  gs_texture_destroy(d->weightTexture);
  obs_leave_graphics();
  delete d;
}

void dappleRender(void* data, gs_effect_t*) {
  obs_transition_video_render(static_cast<Dapple*>(data)->source, dappleFrame);
}

float mixA(void*, float t) { return 1.0f - t; }
float mixB(void*, float t) { return t; }

bool dappleAudio(void* data, uint64_t* ts_out, obs_source_audio_mix* audio, uint32_t mixers, size_t channels,
                 size_t sample_rate) {
  return obs_transition_audio_render(static_cast<Dapple*>(data)->source, ts_out, audio, mixers, channels,
                                     sample_rate, mixA, mixB);
}

enum gs_color_space dappleColorSpace(void* data, size_t, const enum gs_color_space*) {
  return obs_transition_video_get_color_space(static_cast<Dapple*>(data)->source);
}

obs_source_info transitionInfo(const char* id, const char* (*name)(void*), void* (*create)(obs_data_t*, obs_source_t*)) {
  obs_source_info info =
      dapple::obs::sourceInfo(id, OBS_SOURCE_TYPE_TRANSITION, name, create, dappleDestroy, dappleRender);
  info.audio_render = dappleAudio;
  info.video_get_color_space = dappleColorSpace;
  return info;
}

}  // namespace

extern "C" bool obs_module_load(void) {
  // The classic transition has no properties: the frontend lists it in
  // the dock's drop-down once, under its name, as collections saved
  // before the settings expect.
  const obs_source_info classic = transitionInfo("dapple_transition", classicName, classicCreate);
  obs_register_source(&classic);
  obs_source_info custom = transitionInfo("dapple_custom_transition", customName, customCreate);
  custom.get_defaults = dappleDefaults;
  custom.get_properties = dappleProperties;
  custom.update = dappleUpdate;
  obs_register_source(&custom);
  return true;
}
