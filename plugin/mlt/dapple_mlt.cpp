// SPDX-License-Identifier: MIT
// libmltdapple.so: an MLT module around the core, with one transition,
// "dapple".
//
// Contract, as MLT sees it:
// - The transition's progress is its own position between its in and out
//   points, p = (position - in) / (out - in): all of track A on its first
//   frame, all of track B on its last, and 1 for a transition one frame long.
//   Editors that move or resize it need to change nothing else.
// - Properties, read for every frame and clamped to their ranges: across and
//   down (tiles, 1 to 100), seed (0 to 99999), softness (0 to 1) and reverse
//   (the tiles of 1 - p).
// - Each pixel of the result is A's or B's as the transition received them
//   (softness aside), in the format MLT asks for wherever the tiles allow:
//   packed 4:2:2 when every tile edge falls on an even column, planar 4:2:0
//   when the rows' edges are even too, RGB and RGBA always. Otherwise the
//   frames are taken as RGBA, and MLT converts the result.
// - Frames are independent: MLT may render several at once (real_time < 0).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <framework/mlt.h>
}

#include "setting_text.h"
#include "tile_pattern.h"
#include "tile_renderer.h"

namespace {

// One image plane of a frame: where it starts, its size in samples and the
// bytes of one sample, copied whole.
struct Plane {
  size_t offset;
  int32_t width;
  int32_t height;
  size_t pixelBytes;
};

// The settings as the properties hold them now, clamped.
dapple::TileSettings settingsOf(mlt_properties p) {
  dapple::TileSettings s;
  // The whole numbers are read from their text by the core, not by
  // mlt_properties_get_int, which wraps what a long does not hold (and a
  // long is 32 bits on Windows): 4294967306 tiles are 100, not 10. An
  // absent property (or a NaN) keeps the default; "" is 0, so 1 tile.
  dapple::readWholeSetting(mlt_properties_get(p, "across"), dapple::kMinTilesPerSide, dapple::kMaxTilesPerSide,
                           &s.across);
  dapple::readWholeSetting(mlt_properties_get(p, "down"), dapple::kMinTilesPerSide, dapple::kMaxTilesPerSide,
                           &s.down);
  dapple::readWholeSetting(mlt_properties_get(p, "seed"), 0, dapple::kMaxSeed, &s.seed);
  if (mlt_properties_get(p, "softness")) s.softness = mlt_properties_get_double(p, "softness");
  // Any whole number but 0 reverses.
  int32_t reverse = 0;
  dapple::readWholeSetting(mlt_properties_get(p, "reverse"), -1, 1, &reverse);
  s.reverse = reverse != 0;
  return dapple::clampedSettings(s);
}

// 4:2:2 and 4:2:0 are exact where every tile edge falls on an even sample
// (patternEdgesEven): then a chroma plane of half the side, cut into the
// same number of tiles, has each edge at half the full one's place, and each
// chroma sample lies in the tile of the pixels it serves.
// The planes of a frame in a format the transition can render exactly, or
// 0 planes for a format (or a grid) it cannot.
int planesOf(mlt_image_format format, int32_t width, int32_t height, const dapple::TilePattern& pattern,
             Plane planes[3]) {
  const size_t w = size_t(width), h = size_t(height);
  switch (format) {
    case mlt_image_rgb:
      planes[0] = {0, width, height, 3};
      return 1;
    case mlt_image_rgba:
      planes[0] = {0, width, height, 4};
      return 1;
    case mlt_image_yuv422:
      // Two pixels share a chroma pair: an even edge keeps each pair whole.
      if (!dapple::patternEdgesEven(pattern, width, true)) return 0;
      planes[0] = {0, width, height, 2};
      return 1;
    case mlt_image_yuv420p:
      if (!dapple::patternEdgesEven(pattern, width, true) || !dapple::patternEdgesEven(pattern, height, false)) return 0;
      planes[0] = {0, width, height, 1};
      planes[1] = {w * h, width / 2, height / 2, 1};
      planes[2] = {w * h + (w / 2) * (h / 2), width / 2, height / 2, 1};
      return 3;
    case mlt_image_yuv422p16:
      if (!dapple::patternEdgesEven(pattern, width, true)) return 0;
      planes[0] = {0, width, height, 2};
      planes[1] = {2 * w * h, width / 2, height, 2};
      planes[2] = {2 * w * h + w * h, width / 2, height, 2};
      return 3;
    default:
      return 0;
  }
}

// The tiles of one plane of A and B into A's own plane. Tile row 0 is the
// picture's bottom row, as in the frei0r module and the Win32 plug-in.
void renderPlane(uint8_t* a, const uint8_t* b, const Plane& plane, uint32_t progressBits,
                 const dapple::TilePattern* pattern, dapple::ChannelFormat channels) {
  // An empty plane has no last row to start from (and nothing to render).
  if (plane.width <= 0 || plane.height <= 0) return;
  const ptrdiff_t rowBytes = ptrdiff_t(plane.pixelBytes) * plane.width;
  const size_t lastRow = plane.offset + size_t(rowBytes) * size_t(plane.height - 1);
  dapple::TileWindow w;
  w.dst = a + lastRow;
  w.srcA = a + lastRow;
  w.srcB = b + lastRow;
  w.dstRowStep = w.srcARowStep = w.srcBRowStep = -rowBytes;
  w.pixelBytes = plane.pixelBytes;
  w.frameWidth = w.width = plane.width;
  w.frameHeight = w.height = plane.height;
  w.progressBits = progressBits;
  w.pattern = pattern;
  w.channels = channels;
  dapple::renderWindow(w);
}

// The transition's progress at a frame: its position between in and out.
double progressAt(mlt_position position, mlt_position in, mlt_position out) {
  if (out <= in) return 1.0;
  const double p = double(position - in) / double(out - in);
  return p < 0.0 ? 0.0 : p > 1.0 ? 1.0 : p;
}

// One frame of the transition into A's image, in the format asked for or
// in RGBA.
int render(mlt_frame a, mlt_frame b, mlt_transition transition, const dapple::TilePattern& pattern,
           mlt_position position, mlt_position in, mlt_position out, uint8_t** image, mlt_image_format* format,
           int* width, int* height) {
  // A's image, writable, in the format asked for if the tiles allow it.
  Plane planes[3];
  mlt_image_format want = *format;
  if (want != mlt_image_none && planesOf(want, *width, *height, pattern, planes) == 0) want = mlt_image_rgba;
  int error = mlt_frame_get_image(a, image, &want, width, height, 1);
  if (error) return error;
  int count = planesOf(want, *width, *height, pattern, planes);
  if (count == 0) {
    want = mlt_image_rgba;
    error = mlt_frame_get_image(a, image, &want, width, height, 1);
    if (error) return error;
    count = planesOf(want, *width, *height, pattern, planes);
  }
  *format = want;
  if (count == 0) return 0;

  // B's image in the same format and size.
  uint8_t* bImage = nullptr;
  mlt_image_format bFormat = want;
  int bWidth = *width, bHeight = *height;
  if (mlt_frame_get_image(b, &bImage, &bFormat, &bWidth, &bHeight, 0) || !bImage || bFormat != want ||
      bWidth != *width || bHeight != *height) {
    mlt_log_warning(MLT_TRANSITION_SERVICE(transition), "track B's frame is not %dx%d %s: showing track A\n",
                    *width, *height, mlt_image_format_name(want));
    return 0;
  }

  const double p = progressAt(position, in, out);
  // Soft tiles blend sample by sample: bytes, or 16-bit samples.
  const dapple::ChannelFormat channels =
      want == mlt_image_yuv422p16 ? dapple::ChannelFormat::kU16 : dapple::ChannelFormat::kU8;
  const uint32_t bits = dapple::patternProgressBits(pattern, p);
  for (int k = 0; k < count; ++k) renderPlane(*image, bImage, planes[k], bits, &pattern, channels);
  // Alpha beside the planes (RGBA carries its own): B's tiles bring theirs.
  int aAlphaSize = 0, bAlphaSize = 0;
  uint8_t* aAlpha = want == mlt_image_rgba ? nullptr : mlt_frame_get_alpha_size(a, &aAlphaSize);
  const uint8_t* bAlpha = want == mlt_image_rgba ? nullptr : mlt_frame_get_alpha_size(b, &bAlphaSize);
  const int alphaSize = *width * *height;
  if (aAlpha && bAlpha && aAlphaSize >= alphaSize && bAlphaSize >= alphaSize)
    renderPlane(aAlpha, bAlpha, Plane{0, *width, *height, 1}, bits, &pattern,
                dapple::ChannelFormat::kU8);
  return 0;
}

int getImage(mlt_frame a, uint8_t** image, mlt_image_format* format, int* width, int* height, int /*writable*/) {
  mlt_frame b = mlt_frame_pop_frame(a);
  mlt_transition transition = static_cast<mlt_transition>(mlt_frame_pop_service(a));
  const mlt_position out = mlt_frame_pop_service_int(a);
  const mlt_position in = mlt_frame_pop_service_int(a);
  const mlt_position position = mlt_frame_pop_service_int(a);
  // About 40 KB: from the heap, one for each frame, as frames may be
  // rendered at once with settings changed between them.
  dapple::TilePattern* pattern = static_cast<dapple::TilePattern*>(std::malloc(sizeof(dapple::TilePattern)));
  if (!pattern) return 1;
  dapple::makeTilePattern(settingsOf(MLT_TRANSITION_PROPERTIES(transition)), pattern);
  const int error = render(a, b, transition, *pattern, position, in, out, image, format, width, height);
  std::free(pattern);
  return error;
}

mlt_frame process(mlt_transition transition, mlt_frame a, mlt_frame b) {
  mlt_frame_push_service_int(a, int(mlt_frame_get_position(a)));
  mlt_frame_push_service_int(a, int(mlt_transition_get_in(transition)));
  mlt_frame_push_service_int(a, int(mlt_transition_get_out(transition)));
  mlt_frame_push_service(a, transition);
  mlt_frame_push_frame(a, b);
  mlt_frame_push_get_image(a, getImage);
  return a;
}

void* createTransition(mlt_profile, mlt_service_type, const char*, const void*) {
  mlt_transition transition = mlt_transition_new();
  if (!transition) return nullptr;
  transition->process = process;
  // A video transition: MLT's tracks pass it pictures, not sound.
  mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(transition), "_transition_type", 1);
  return transition;
}

// The metadata is the YAML file in MLT's data folder, as other modules keep it.
mlt_properties metadata(mlt_service_type, const char*, void* file) {
  const char* data = mlt_environment("MLT_DATA");
  if (!data) return nullptr;
  char path[4096];
  if (std::snprintf(path, sizeof path, "%s/dapple/%s", data, static_cast<const char*>(file)) >= int(sizeof path))
    return nullptr;
  return mlt_properties_parse_yaml(path);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
  MLT_REGISTER(mlt_service_transition_type, "dapple", createTransition);
  MLT_REGISTER_METADATA(mlt_service_transition_type, "dapple", metadata, const_cast<char*>("transition_dapple.yml"));
}
