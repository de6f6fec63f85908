// SPDX-License-Identifier: MIT
// dapple.so: the frei0r module around the core, a two-input transition
// ("mixer2") for MLT and every other frei0r host.
//
// Contract, as the host sees it:
// - inframe1 is clip A (outgoing), inframe2 clip B (incoming), outframe the
//   result; all three are width x height pixels of 4 bytes, top row first,
//   and belong to the host.
// - Six parameters: index 0, "progress", a double: 0 shows A, 1 shows B;
//   index 1, "reverse", a bool (a double, true from 0.5 up, as frei0r has
//   it): the tiles show 1 - progress, so that a host's 0 -> 1 ramp runs the
//   transition backwards. Editors whose own ramps are plain keyframes get a
//   Reverse box from it. Then the settings, doubles in frei0r's 0..1 (which
//   GStreamer's wrapper clamps to): 2 "across" and 3 "down", the tiles
//   clamp(round(100 x), 1, 100), default 0.1 (10 tiles); 4 "seed",
//   round(100000 x) clamped to 0..99999, default 0; 5 "softness", x
//   clamped to 0..1, default 0. NaN is the default. A host that sets only
//   the first two shows the classic picture, as before the settings came.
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
#include "tile_pattern.h"
#include "tile_renderer.h"

namespace {

// Pixels are only ever copied whole, never read as colours, so any channel
// order will do. PACKED32 tells the host just that, and MLT then hands over
// its RGBA frames as they are, without the channel swap that BGRA8888 asks for.
constexpr int kColorModel = F0R_COLOR_MODEL_PACKED32;
constexpr size_t kPixelBytes = 4;
constexpr int kProgressParam = 0;
constexpr int kReverseParam = 1;
constexpr int kAcrossParam = 2;
constexpr int kDownParam = 3;
constexpr int kSeedParam = 4;
constexpr int kSoftnessParam = 5;
constexpr int kParamCount = 6;

// The parameters' names, kinds, texts and defaults, by index.
struct ParamInfo {
  const char* name;
  int type;
  const char* explanation;
  double initial;
};
constexpr ParamInfo kParams[kParamCount] = {
    {"progress", F0R_PARAM_DOUBLE, "Position in the transition, from 0 (all of clip A) to 1 (all of clip B)", 0.0},
    {"reverse", F0R_PARAM_BOOL, "Run the transition backwards: the tiles show 1 - progress", 0.0},
    {"across", F0R_PARAM_DOUBLE,
     "Tiles across, a hundredth each: 0.1 is 10 tiles, 0.16 is 16; 1 to 100 tiles (0 is 1, NaN is 10)", 0.1},
    {"down", F0R_PARAM_DOUBLE,
     "Tiles down, a hundredth each: 0.1 is 10 tiles, 0.09 is 9; 1 to 100 tiles (0 is 1, NaN is 10)", 0.1},
    {"seed", F0R_PARAM_DOUBLE,
     "Scatter seed, a hundred-thousandth each: 0.00007 is seed 7; 0 to 99999 (seed 0 on 10 x 10 is the classic order)",
     0.0},
    {"softness", F0R_PARAM_DOUBLE,
     "Softness, 0 to 1: the share of the transition over which each tile fades; 0 hard tiles, 1 a plain dissolve",
     0.0},
};

struct Instance {
  unsigned int width;
  unsigned int height;
  double values[kParamCount];
  // The settings the pattern was last made from, and the pattern.
  dapple::TileSettings made;
  dapple::TilePattern pattern;
};

// frei0r's 0..1 as a whole number of `scale` steps, clamped; NaN is `fallback`.
int32_t wholeSteps(double x, double scale, int32_t low, int32_t high, int32_t fallback) {
  if (x != x) return fallback;
  const double steps = x * scale + 0.5;  // rounds halves up
  if (!(steps < double(high) + 1.0)) return high;
  if (steps < double(low)) return low;
  return int32_t(steps);
}

// The settings as the parameters give them.
dapple::TileSettings settingsOf(const Instance& i) {
  dapple::TileSettings s;
  s.across = wholeSteps(i.values[kAcrossParam], 100.0, dapple::kMinTilesPerSide, dapple::kMaxTilesPerSide, 10);
  s.down = wholeSteps(i.values[kDownParam], 100.0, dapple::kMinTilesPerSide, dapple::kMaxTilesPerSide, 10);
  s.seed = wholeSteps(i.values[kSeedParam], 100000.0, 0, dapple::kMaxSeed, 0);
  s.softness = i.values[kSoftnessParam];
  s.reverse = i.values[kReverseParam] >= 0.5;
  return dapple::clampedSettings(s);  // softness in 0..1, NaN as 0
}

bool sameSettings(const dapple::TileSettings& a, const dapple::TileSettings& b) {
  return a.across == b.across && a.down == b.down && a.seed == b.seed && a.reverse == b.reverse &&
         a.softness == b.softness;
}

Instance* instanceOf(f0r_instance_t instance) { return static_cast<Instance*>(instance); }

// Sizes the core's 32-bit sides hold, of frames whose bytes the row step
// can span (on 32-bit hosts too).
bool sizeFits(const Instance& i) {
  if (i.width == 0 || i.height == 0 || i.width > INT32_MAX / kPixelBytes || i.height > INT32_MAX) return false;
  return uint64_t(i.width) * kPixelBytes * i.height <= uint64_t(PTRDIFF_MAX);
}

// Every parameter is a double in frei0r's ABI (a bool is one too).
double* paramOf(f0r_instance_t instance, int param_index) {
  if (param_index < 0 || param_index >= kParamCount) return nullptr;
  return &instanceOf(instance)->values[param_index];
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
      "Scattered tiles: the frame is cut into tiles (10 x 10 by default), and clip B replaces clip A one tile at "
      "a time in a scattered order that the seed picks, or tile by tile fading when softness is above 0.";
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (!info || param_index < 0 || param_index >= kParamCount) return;
  info->name = kParams[param_index].name;
  info->type = kParams[param_index].type;
  info->explanation = kParams[param_index].explanation;
}

// Instances come from the C library, so that the module needs no C++
// runtime of its own (hosts bring theirs).
f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  Instance* i = static_cast<Instance*>(std::malloc(sizeof(Instance)));
  if (!i) return nullptr;
  i->width = width;
  i->height = height;
  for (int k = 0; k < kParamCount; ++k) i->values[k] = kParams[k].initial;
  i->made = settingsOf(*i);
  dapple::makeTilePattern(i->made, &i->pattern);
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
  Instance& i = *instanceOf(instance);
  if (!sizeFits(i)) return;
  const dapple::TileSettings settings = settingsOf(i);
  if (!sameSettings(settings, i.made)) {
    i.made = settings;
    dapple::makeTilePattern(settings, &i.pattern);
  }
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(kPixelBytes * i.width);
  const ptrdiff_t lastRow = rowBytes * static_cast<ptrdiff_t>(i.height - 1);

  // The Win32 module counts tile rows in the memory order of bottom-up
  // bitmaps, so that tile row 0 is the bottom of the picture. These frames
  // are top-down: walk them from the last row up to show the same picture.
  dapple::TileWindow w;
  w.dst = reinterpret_cast<uint8_t*>(outframe) + lastRow;
  w.srcA = reinterpret_cast<const uint8_t*>(inframe1) + lastRow;
  w.srcB = reinterpret_cast<const uint8_t*>(inframe2) + lastRow;
  w.dstRowStep = w.srcARowStep = w.srcBRowStep = -rowBytes;
  w.pixelBytes = kPixelBytes;
  w.frameWidth = w.width = static_cast<int32_t>(i.width);
  w.frameHeight = w.height = static_cast<int32_t>(i.height);
  // The same progress as the Win32 host passes: single precision. Reversed,
  // it is the 1 - t that a host's own 1 -> 0 ramp gives, to the bit.
  w.progressBits = dapple::patternProgressBits(i.pattern, i.values[kProgressParam]);
  w.pattern = &i.pattern;
  w.channels = dapple::ChannelFormat::kU8;  // four channels of a byte, in any order
  dapple::renderWindow(w);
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
