// SPDX-License-Identifier: MIT
// The core's own helpers for the settings, shared by the renderer and the
// pattern functions: where the tiles lie along a side, and how much of B
// each tile shows at a progress. Inline, and free of 64-bit divisions and
// library calls, so that the Win32 module, which links no runtime, can
// take the renderer without them.
#pragma once

#include <cstdint>

#include "tile_pattern.h"
#include "tile_threshold.h"

namespace dapple {
namespace mix {

inline float floatFromBits(uint32_t bits) {
  float value;
  uint8_t* out = reinterpret_cast<uint8_t*>(&value);
  for (unsigned i = 0; i < sizeof value; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  return value;
}

inline bool isFinite(double v) { return v - v == 0.0; }

// trunc(p x n), formed exactly in double precision (a float's 24 bits times
// at most 14 bits of n); NaN and infinities give 0, values beyond the
// 32-bit range saturate.
inline int32_t scaledLevel(float p, int32_t n) {
  const double scaled = static_cast<double>(p) * static_cast<double>(n);
  if (!isFinite(scaled)) return 0;
  if (scaled >= 2147483648.0) return INT32_MAX;
  if (scaled <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

// The tiles along one side of the frame. Tile c starts at start(c); a
// position belongs to the last tile that starts at or before it, positions
// before the frame to the tile of its first pixel. On the classic 10 x 10
// grid they are side / 10 long (at least 1) and the leftovers join the last
// one; on any other grid tile c starts at floor(c side / tiles).
struct SideLayout {
  int32_t tiles;
  bool classic;
  int32_t length;     // classic: the tile length
  int32_t quotient;   // spread: side = quotient x tiles + remainder
  int32_t remainder;

  SideLayout(int32_t side, int32_t tileCount, bool classicGrid) : tiles(tileCount), classic(classicGrid) {
    if (classic) {
      length = side / kTileGridSide <= 1 ? 1 : side / kTileGridSide;
      quotient = remainder = 0;
    } else {
      const int32_t s = side < 1 ? 1 : side;
      length = 0;
      quotient = s / tiles;
      remainder = s % tiles;
    }
  }

  // c from 0 to tiles: c x quotient + floor(c x remainder / tiles) is
  // floor(c x side / tiles) without a 64-bit product.
  int32_t start(int32_t c) const { return classic ? c * length : c * quotient + c * remainder / tiles; }

  int32_t tileOf(int64_t position) const {
    const int64_t p = position < 0 ? 0 : position;
    int32_t low = 0, high = tiles - 1;  // the answer lies in [low, high]
    while (low < high) {
      const int32_t mid = (low + high + 1) / 2;
      if (start(mid) <= p) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return low;
  }
};

// How a frame mixes the clips: each tile's weight of B at one progress.
struct FrameMix {
  int32_t across, down;
  const int32_t* ranks;
  bool soft;
  float progress;
  double softness;
  int32_t level;  // hard tiles: ranks up to it show B

  FrameMix(const TilePattern* pattern, uint32_t progressBits) {
    progress = floatFromBits(progressBits);
    if (pattern) {
      across = clampSide(pattern->across);
      down = clampSide(pattern->down);
      ranks = pattern->rank;
      softness = pattern->softness >= 0.0 ? (pattern->softness <= 1.0 ? pattern->softness : 1.0) : 0.0;
    } else {
      across = down = kTileGridSide;
      ranks = tileThreshold;
      softness = 0.0;
    }
    soft = softness > 0.0;
    level = scaledLevel(progress, across * down);
  }

  bool classicGrid() const { return across == kTileGridSide && down == kTileGridSide; }
  SideLayout columns(int32_t frameWidth) const { return SideLayout(frameWidth, across, classicGrid()); }
  SideLayout rows(int32_t frameHeight) const { return SideLayout(frameHeight, down, classicGrid()); }

  static int32_t clampSide(int32_t n) {
    return n < kMinTilesPerSide ? kMinTilesPerSide : (n > kMaxTilesPerSide ? kMaxTilesPerSide : n);
  }

  // Soft tiles: the whole frame is A (progress 0 or below, NaN, the
  // infinities) or B (finite, 1 or more).
  bool allA() const { return !isFinite(progress) || progress <= 0.0f; }
  bool allB() const { return isFinite(progress) && progress >= 1.0f; }

  // The weight of B in the tile of rank r: 0 or 1 for hard tiles; for soft
  // ones clamp((N p - (1 - s) r) / (N s), 0, 1), each step rounded to double
  // as written (the core is built without contracting it into fused
  // multiply-adds).
  double weight(int32_t rank) const {
    if (!soft) return rank <= level ? 1.0 : 0.0;
    if (allA()) return 0.0;
    if (allB()) return 1.0;
    const double n = static_cast<double>(across * down);
    const double ramp = n * static_cast<double>(progress) - (1.0 - softness) * static_cast<double>(rank);
    const double m = ramp / (n * softness);
    return m > 0.0 ? (m < 1.0 ? m : 1.0) : 0.0;
  }
};

// A weight of B as a whole number out of `full` (255 or 65535):
// floor(full x m + 1/2).
inline uint32_t wholeWeight(double m, uint32_t full) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(full) * m + 0.5));
}

}  // namespace mix
}  // namespace dapple
