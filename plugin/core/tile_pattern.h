// SPDX-License-Identifier: MIT
// The settings of the modules made for today's hosts: how many tiles across
// and down, which scattered order (a seed), how soft the tiles are, and
// whether the transition runs backwards. One meaning in every module: the
// core decides, the adapters only pass the settings on.
//
// The classic picture is the default: 10 x 10 tiles, seed 0 (the fixed
// threshold table), hard tiles. With it every module shows the same bytes as
// it does without settings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dapple {

inline constexpr int32_t kMinTilesPerSide = 1;
inline constexpr int32_t kMaxTilesPerSide = 100;
inline constexpr int32_t kMaxTiles = kMaxTilesPerSide * kMaxTilesPerSide;
inline constexpr int32_t kMaxSeed = 99999;

// What a user sets. Out-of-range values are clamped by clampedSettings().
struct TileSettings {
  int32_t across = 10;    // tiles across, 1 to 100
  int32_t down = 10;      // tiles down, 1 to 100
  int32_t seed = 0;       // 0 to 99999
  double softness = 0.0;  // 0 (hard tiles) to 1 (a plain dissolve)
  bool reverse = false;   // the picture at 1 - progress
};

// Each setting clamped to its range; a NaN softness is the default, 0.
TileSettings clampedSettings(const TileSettings& settings);

// The settings resolved for rendering: the grid and each tile's rank (the
// order in which it turns to B), row-major, tile row 0 first. Built once
// when a setting changes, then read by every frame; about 40 KB, so hosts
// keep it in their instance rather than on the stack.
struct TilePattern {
  int32_t across = 10;
  int32_t down = 10;
  double softness = 0.0;
  bool reverse = false;
  int32_t rank[kMaxTiles];  // ranks 1 to across x down, each once
};

// Resolves (clamped) settings: seed 0 on a 10 x 10 grid is the threshold
// table; every other seed and grid is the seeded shuffle.
void makeTilePattern(const TileSettings& settings, TilePattern* pattern);

// The seeded shuffle alone: ranks 1..across x down for the seed, into
// `ranks` (across x down entries). For tests and the wipe maps.
void shuffledRanks(int32_t across, int32_t down, int32_t seed, int32_t* ranks);

// The progress a pattern shows for a host's progress: 1 - progress when
// reversed, as the single-precision bits the renderer takes.
uint32_t patternProgressBits(const TilePattern& pattern, double progress);

// The hard-tile level at a progress: trunc(double(p) x N), N = across x down;
// p <= 0 and NaN/infinities as the classic level (0), finite p >= 1 gives N.
int32_t patternLevel(const TilePattern& pattern, uint32_t progressBits);

// The weight of B in each tile at a progress (across x down entries, in
// [0, 1]): 0 or 1 for hard tiles, the soft ramp otherwise. For hosts that
// draw the pixels themselves (a GPU) and need only the weights.
void tileWeights(const TilePattern& pattern, uint32_t progressBits, double* weights);

// The tile column (0 to across - 1) of frame column x, and the tile row of
// frame row y, as the renderer lays them: on the classic 10 x 10 grid tiles
// are side / 10 long (at least 1) and the leftovers join the last tile; on
// any other grid tile c spans floor(c side / tiles) to
// floor((c + 1) side / tiles). Positions before the frame take the tile of
// its first pixel, those past it the last tile. For hosts and tools that
// draw the tiles themselves (the wipe maps, a GPU).
int32_t patternColumn(const TilePattern& pattern, int32_t x, int32_t frameWidth);
int32_t patternRow(const TilePattern& pattern, int32_t y, int32_t frameHeight);

// Whether the side is even and every edge between two tiles along it falls
// on an even position (columns: along the width, else the height), so that
// a plane of half the side's samples (4:2:2 or 4:2:0 chroma) cut into the
// same tiles serves each pixel from its own tile. One step per tile.
bool patternEdgesEven(const TilePattern& pattern, int32_t side, bool columns);

}  // namespace dapple
