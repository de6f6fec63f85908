// SPDX-License-Identifier: MIT
#include "tile_pattern.h"

#include "tile_mix.h"
#include "tile_renderer.h"
#include "tile_threshold.h"

namespace dapple {
namespace {

// Turns settings into a grid of tile ranks and answers what that grid shows at a progress or
// position. makeTilePattern must fill a pattern before the query functions read it; these build a
// short-lived mix::FrameMix per call, the arithmetic the renderer also uses, so their answers
// match its drawing. Nothing is kept between calls, so equal settings give equal ranks.
int32_t clampInt(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// SplitMix64: a 64-bit counter stepped by the golden ratio and mixed.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the sequence relies on.
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace

TileSettings clampedSettings(const TileSettings& s) {
  TileSettings out = s;
  out.across = clampInt(s.across, kMinTilesPerSide, kMaxTilesPerSide);
  out.down = clampInt(s.down, kMinTilesPerSide, kMaxTilesPerSide);
  out.seed = clampInt(s.seed, 0, kMaxSeed);
  out.softness = s.softness >= 0.0 ? (s.softness <= 1.0 ? s.softness : 1.0) : 0.0;  // NaN fails both tests
  return out;
}

void shuffledRanks(int32_t across, int32_t down, int32_t seed, int32_t* ranks) {
  // Clamped here too, since callers may come directly; `ranks` must hold the clamped count, so 0 x
  // 5 writes 5 entries.
  across = clampInt(across, kMinTilesPerSide, kMaxTilesPerSide);
  down = clampInt(down, kMinTilesPerSide, kMaxTilesPerSide);
  seed = clampInt(seed, 0, kMaxSeed);
  const int32_t n = across * down;
  // Sides of at most 100 stay below 256, so each seed and grid starts from its own state: seed 1
  // on 10 x 10 gives 65536 + 2560 + 10 = 68106.
  SplitMix64 generator{static_cast<uint64_t>(seed) * 65536u + static_cast<uint64_t>(across) * 256u +
                       static_cast<uint64_t>(down)};
  for (int32_t k = 0; k < n; ++k) ranks[k] = k + 1;
  // Swapping each entry with one at or below it keeps every rank exactly once. A single tile skips
  // the loop and keeps rank 1.
  for (int32_t i = n - 1; i >= 1; --i) {
    const int32_t j = static_cast<int32_t>(generator.next() % static_cast<uint64_t>(i + 1));
    const int32_t swapped = ranks[i];
    ranks[i] = ranks[j];
    ranks[j] = swapped;
  }
}

void makeTilePattern(const TileSettings& settings, TilePattern* pattern) {
  const TileSettings s = clampedSettings(settings);
  pattern->across = s.across;
  pattern->down = s.down;
  pattern->softness = s.softness;
  pattern->reverse = s.reverse;
  // Seed 0 on any other grid is shuffled, as the table has ranks for 10 x 10 only.
  if (s.across == kTileGridSide && s.down == kTileGridSide && s.seed == 0) {
    for (int32_t k = 0; k < kTileCount; ++k) pattern->rank[k] = tileThreshold[k];
  } else {
    shuffledRanks(s.across, s.down, s.seed, pattern->rank);
  }
}

uint32_t patternProgressBits(const TilePattern& pattern, double progress) {
  // Reversed in double, before rounding to single: 0.25 becomes 0.75.
  return progressBitsOf(pattern.reverse ? 1.0 - progress : progress);
}

int32_t patternLevel(const TilePattern& pattern, uint32_t progressBits) {
  return mix::FrameMix(&pattern, progressBits).level;
}

void tileWeights(const TilePattern& pattern, uint32_t progressBits, double* weights) {
  const mix::FrameMix frameMix(&pattern, progressBits);
  const int32_t n = frameMix.across * frameMix.down;
  for (int32_t k = 0; k < n; ++k) weights[k] = frameMix.weight(frameMix.ranks[k]);
}

int32_t patternColumn(const TilePattern& pattern, int32_t x, int32_t frameWidth) {
  // Progress plays no part in the layout, so 0 serves.
  return mix::FrameMix(&pattern, 0).columns(frameWidth).tileOf(x);
}

int32_t patternRow(const TilePattern& pattern, int32_t y, int32_t frameHeight) {
  return mix::FrameMix(&pattern, 0).rows(frameHeight).tileOf(y);
}

bool patternEdgesEven(const TilePattern& pattern, int32_t side, bool columns) {
  if (side <= 0 || side % 2) return false;
  const mix::FrameMix frameMix(&pattern, 0);
  const mix::SideLayout layout = columns ? frameMix.columns(side) : frameMix.rows(side);
  // Starts at 1 because tile 0 begins at 0, which is even. A side of 50 in 10 tiles fails at its
  // first edge, 5.
  for (int32_t c = 1; c < layout.tiles; ++c) {
    const int32_t edge = layout.start(c);
    if (edge >= side) break;  // starts never fall back; tiles from here on hold no pixel
    if (edge % 2) return false;
  }
  return true;
}

}  // namespace dapple
