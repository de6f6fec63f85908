// SPDX-License-Identifier: MIT
// The OBS Studio module around the core: one scene transition, "Dapple".
//
// Once per frame the core decides which of the 100 tiles show clip B at the
// transition's time t (single precision, the core's own level), and the
// effect file draws each pixel from A or B accordingly. The tile each pixel
// column and row falls in is the core's too, handed over as two lookup
// rows that change only with the canvas size. Exactly A at t = 0, exactly B
// at t = 1; tile row 0 is the bottom of the picture, as in the other modules.
// Audio crossfades linearly.
//
// Without its effect file (missing, or not compiling) the module still
// loads and logs why; the transition then shows A until it ends and B after.
#include <obs-module.h>

#include <cstdint>
#include <new>
#include <vector>

#include "tile_renderer.h"
#include "tile_threshold.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("dapple", "en-US")

namespace {

constexpr int kSide = dapple::kTileGridSide;

struct Dapple {
  obs_source_t* source = nullptr;
  gs_effect_t* effect = nullptr;
  gs_eparam_t* texA = nullptr;
  gs_eparam_t* texB = nullptr;
  gs_eparam_t* tileOfColumn = nullptr;
  gs_eparam_t* tileOfRow = nullptr;
  gs_eparam_t* bTiles = nullptr;
  gs_eparam_t* canvasSize = nullptr;
  gs_texture_t* columnTexture = nullptr;
  gs_texture_t* rowTexture = nullptr;
  gs_texture_t* tileTexture = nullptr;
  uint32_t cx = 0, cy = 0;
};

const char* dappleName(void*) { return obs_module_text("DappleTransition"); }

// The tile (0 to 9) of each position along a side, tile 0 first or, with
// `fromTheEnd`, tile 0 at the last position (the picture's bottom row).
std::vector<uint8_t> tilesAlong(uint32_t side, bool fromTheEnd) {
  std::vector<uint8_t> tiles(side);
  const int32_t size = dapple::tileSide(int32_t(side));
  for (uint32_t i = 0; i < side; ++i)
    tiles[i] = uint8_t(dapple::tileAlong(int32_t(fromTheEnd ? side - 1 - i : i), size));
  return tiles;
}

// Lookup rows for a canvas size; in the graphics context.
bool prepareSize(Dapple* d, uint32_t cx, uint32_t cy) {
  if (d->columnTexture && d->cx == cx && d->cy == cy) return true;
  gs_texture_destroy(d->columnTexture);
  gs_texture_destroy(d->rowTexture);
  const std::vector<uint8_t> columns = tilesAlong(cx, false), rows = tilesAlong(cy, true);
  const uint8_t* columnData = columns.data();
  const uint8_t* rowData = rows.data();
  d->columnTexture = gs_texture_create(cx, 1, GS_R8, 1, &columnData, 0);
  d->rowTexture = gs_texture_create(cy, 1, GS_R8, 1, &rowData, 0);
  d->cx = cx;
  d->cy = cy;
  return d->columnTexture && d->rowTexture;
}

void drawPlain(gs_texture_t* texture, uint32_t cx, uint32_t cy) {
  gs_effect_t* plain = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(plain, "image"), texture);
  while (gs_effect_loop(plain, "Draw")) gs_draw_sprite(texture, 0, cx, cy);
}

void dappleFrame(void* data, gs_texture_t* a, gs_texture_t* b, float t, uint32_t cx, uint32_t cy) {
  Dapple* d = static_cast<Dapple*>(data);
  if (cx == 0 || cy == 0) return;
  // Pixels are copied as they are: no conversion on the way in or out.
  const bool previousSrgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  if (!d->effect || !prepareSize(d, cx, cy)) {
    drawPlain(a, cx, cy);
    gs_enable_framebuffer_srgb(previousSrgb);
    return;
  }
  bool showsB[dapple::kTileCount];
  dapple::tilesShowingB(dapple::floatBits(t), showsB);
  uint8_t mask[dapple::kTileCount];
  for (int i = 0; i < dapple::kTileCount; ++i) mask[i] = showsB[i] ? 255 : 0;
  gs_texture_set_image(d->tileTexture, mask, kSide, false);

  const vec2 size = {{{float(cx), float(cy)}}};
  gs_effect_set_texture(d->texA, a);
  gs_effect_set_texture(d->texB, b);
  gs_effect_set_texture(d->tileOfColumn, d->columnTexture);
  gs_effect_set_texture(d->tileOfRow, d->rowTexture);
  gs_effect_set_texture(d->bTiles, d->tileTexture);
  gs_effect_set_vec2(d->canvasSize, &size);
  while (gs_effect_loop(d->effect, "Dapple")) gs_draw_sprite(nullptr, 0, cx, cy);
  gs_enable_framebuffer_srgb(previousSrgb);
}

void* dappleCreate(obs_data_t*, obs_source_t* source) {
  Dapple* d = new (std::nothrow) Dapple;
  if (!d) return nullptr;
  d->source = source;
  char* file = obs_module_file("dapple_transition.effect");
  char* errors = nullptr;
  obs_enter_graphics();
  if (file) d->effect = gs_effect_create_from_file(file, &errors);
  if (d->effect) {
    d->texA = gs_effect_get_param_by_name(d->effect, "tex_a");
    d->texB = gs_effect_get_param_by_name(d->effect, "tex_b");
    d->tileOfColumn = gs_effect_get_param_by_name(d->effect, "tile_of_column");
    d->tileOfRow = gs_effect_get_param_by_name(d->effect, "tile_of_row");
    d->bTiles = gs_effect_get_param_by_name(d->effect, "b_tiles");
    d->canvasSize = gs_effect_get_param_by_name(d->effect, "canvas_size");
    const uint8_t none[dapple::kTileCount] = {};
    const uint8_t* noneData = none;
    d->tileTexture = gs_texture_create(kSide, kSide, GS_R8, 1, &noneData, GS_DYNAMIC);
    if (!d->texA || !d->texB || !d->tileOfColumn || !d->tileOfRow || !d->bTiles || !d->canvasSize ||
        !d->tileTexture) {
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

void dappleDestroy(void* data) {
  Dapple* d = static_cast<Dapple*>(data);
  obs_enter_graphics();
  gs_effect_destroy(d->effect);
  gs_texture_destroy(d->columnTexture);
  gs_texture_destroy(d->rowTexture);
  gs_texture_destroy(d->tileTexture);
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

}  // namespace

extern "C" bool obs_module_load(void) {
  obs_source_info info = {};
  info.id = "dapple_transition";
  info.type = OBS_SOURCE_TYPE_TRANSITION;
  info.get_name = dappleName;
  info.create = dappleCreate;
  info.destroy = dappleDestroy;
  info.video_render = dappleRender;
  info.audio_render = dappleAudio;
  info.video_get_color_space = dappleColorSpace;
  obs_register_source(&info);
  return true;
}
