// SPDX-License-Identifier: MIT
// What the module's transitions and the tests' own sources have in common:
// the start of their registration record, and drawing a texture as it is
// with OBS's default effect.
#pragma once

#include <obs-module.h>

namespace dapple::obs {

// A source's record with its id, type, name and the callbacks that make,
// free and draw it; the caller adds the rest.
inline obs_source_info sourceInfo(const char* id, obs_source_type type, const char* (*name)(void*),
                                  void* (*create)(obs_data_t*, obs_source_t*), void (*destroy)(void*),
                                  void (*render)(void*, gs_effect_t*)) {
  obs_source_info info = {};
  info.id = id;
  info.type = type;
  info.get_name = name;
  info.create = create;
  info.destroy = destroy;
  info.video_render = render;
  return info;
}

inline void drawTexture(gs_texture_t* texture, uint32_t cx, uint32_t cy) {
  gs_effect_t* plain = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(plain, "image"), texture);
  while (gs_effect_loop(plain, "Draw")) gs_draw_sprite(texture, 0, cx, cy);
}

}  // namespace dapple::obs
