// SPDX-License-Identifier: MIT
// dapple.so: the frei0r module around the core, a two-input transition
// ("mixer2") for MLT and every other frei0r host.
//
// Contract, as the host sees it:
// - inframe1 is clip A (outgoing), inframe2 clip B (incoming), outframe the
//   result; all three are width x height pixels of 4 bytes, top row first,
//   and belong to the host.
// - Two parameters: index 0, "progress", a double: 0 shows A, 1 shows B;
//   index 1, "reverse", a bool (a double, true from 0.5 up, as frei0r has
//   it): the tiles show 1 - progress, so that a host's 0 -> 1 ramp runs the
//   transition backwards. Editors whose own ramps are plain keyframes get a
//   Reverse box from it.
// - Every instance holds its own size and progress, and nothing else is
//   kept between calls: hosts may build one instance per thread and run them
//   at once. outframe must not share a byte with either input.
// - A null instance or frame, an empty size or an unknown parameter index
//   does nothing.
// The header has no C++ guard. Its functions are the module's exports; the
// rest of the module stays hidden.
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "block_copy.h"
#include "tile_renderer.h"

namespace {

// Pixels are only ever copied whole, never read as colours, so any channel
// order will do. PACKED32 tells the host just that, and MLT then hands over
// its RGBA frames as they are, without the channel swap that BGRA8888 asks for.
constexpr int kColorModel = F0R_COLOR_MODEL_PACKED32;
constexpr size_t kPixelBytes = 4;
constexpr int kProgressParam = 0;
constexpr int kReverseParam = 1;
constexpr int kParamCount = 2;

struct Instance {
  unsigned int width;
  unsigned int height;
  double progress;
  double reverse;
};

Instance* instanceOf(f0r_instance_t instance) { return static_cast<Instance*>(instance); }

// Sizes the core's 32-bit sides hold, of frames whose bytes the row step
// can span (on 32-bit hosts too).
bool sizeFits(const Instance& i) {
  if (i.width == 0 || i.height == 0 || i.width > INT32_MAX / kPixelBytes || i.height > INT32_MAX) return false;
  return uint64_t(i.width) * kPixelBytes * i.height <= uint64_t(PTRDIFF_MAX);
}

// Both parameters are doubles in frei0r's ABI (a bool is one too).
double* paramOf(f0r_instance_t instance, int param_index) {
  if (param_index == kProgressParam) return &instanceOf(instance)->progress;
  if (param_index == kReverseParam) return &instanceOf(instance)->reverse;
  return nullptr;
}

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  info->name = "dapple";
  info->author = "DAPPLE contributors";
  info->plugin_type = F0R_PLUGIN_TYPE_MIXER2;
  info->color_model = kColorModel;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = DAPPLE_VERSION_MAJOR;
  info->minor_version = DAPPLE_VERSION_MINOR;
  info->num_params = kParamCount;
  info->explanation =
      "Scattered tiles: the frame is cut into 10 x 10 tiles, and clip B replaces clip A one tile at a time, "
      "in one fixed scattered order, one more tile for every hundredth of the progress.";
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (!info) return;
  if (param_index == kProgressParam) {
    info->name = "progress";
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = "Position in the transition, from 0 (all of clip A) to 1 (all of clip B)";
  } else if (param_index == kReverseParam) {
    info->name = "reverse";
    info->type = F0R_PARAM_BOOL;
    info->explanation = "Run the transition backwards: the tiles show 1 - progress";
  }
}

// Instances come from the C library, so that the module needs no C++
// runtime of its own (hosts bring theirs).
f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  Instance* i = static_cast<Instance*>(std::malloc(sizeof(Instance)));
  if (i) *i = Instance{width, height, 0.0, 0.0};
  return i;
}

void f0r_destruct(f0r_instance_t instance) { std::free(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (!instance || !param) return;
  if (double* value = paramOf(instance, param_index)) *value = *static_cast<const f0r_param_double*>(param);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (!instance || !param) return;
  if (const double* value = paramOf(instance, param_index)) *static_cast<f0r_param_double*>(param) = *value;
}

void f0r_update2(f0r_instance_t instance, double /*time*/, const uint32_t* inframe1, const uint32_t* inframe2,
                 const uint32_t* /*inframe3*/, uint32_t* outframe) {
  if (!instance || !inframe1 || !inframe2 || !outframe) return;
  const Instance& i = *instanceOf(instance);
  if (!sizeFits(i)) return;
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(kPixelBytes * i.width);
  const ptrdiff_t lastRow = rowBytes * static_cast<ptrdiff_t>(i.height - 1);

  // The Win32 module counts tile rows in the memory order of bottom-up
  // bitmaps, so that tile row 0 is the bottom of the picture. These frames
  // are top-down: walk them from the last row up to show the same picture.
  dapple::TileRegion region;
  region.dst = reinterpret_cast<uint8_t*>(outframe) + lastRow;
  region.srcA = reinterpret_cast<const uint8_t*>(inframe1) + lastRow;
  region.srcB = reinterpret_cast<const uint8_t*>(inframe2) + lastRow;
  region.rowStep = -rowBytes;
  region.pixelBytes = kPixelBytes;
  region.width = static_cast<int32_t>(i.width);
  region.height = static_cast<int32_t>(i.height);
  // The same progress as the Win32 host passes: single precision. Reversed,
  // it is the 1 - t that a host's own 1 -> 0 ramp gives, to the bit.
  region.progressBits = dapple::progressBitsOf(i.reverse >= 0.5 ? 1.0 - i.progress : i.progress);
  dapple::renderRegion(region);
}

// A transition has two inputs; with only one, the frame is clip A's.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t* inframe, uint32_t* outframe) {
  if (!instance || !inframe || !outframe || inframe == outframe) return;
  const Instance& i = *instanceOf(instance);
  if (!sizeFits(i)) return;
  const size_t bytes = kPixelBytes * size_t(i.width) * size_t(i.height);
  const dapple::BlockCopy copy = dapple::blockCopyFor(bytes);
  copy(reinterpret_cast<uint8_t*>(outframe), reinterpret_cast<const uint8_t*>(inframe), bytes);
  copy.finish();
}

}  // extern "C"
