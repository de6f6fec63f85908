// SPDX-License-Identifier: MIT
// The fixed order in which the tiles of clip B appear.
#pragma once

#include <cstdint>

namespace dapple {

// Tiles per side of the grid the region is cut into.
inline constexpr int kTileGridSide = 10;
inline constexpr int kTileCount = kTileGridSide * kTileGridSide;

// One threshold per tile, row by row (index = tileRow * 10 + tileColumn).
// A tile shows clip B once the progress level reaches its threshold. The
// values are the numbers 1 to 100, each once, in a scattered arrangement.
extern const int32_t tileThreshold[kTileCount];

}  // namespace dapple
