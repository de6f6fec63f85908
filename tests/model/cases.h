// SPDX-License-Identifier: MIT
// The tables of cases every test of the renderer shares: the native unit
// tests, the Win32 tests of the built module, the frei0r module's tests,
// the fuzz target's seeds and the benchmark all take their shapes and
// progress values from here.
#pragma once

#include <cstdint>
#include <vector>

#include "reference_model.h"

namespace model {

// Progress bit patterns beyond what a float literal writes.
inline constexpr uint32_t kPlusZero = 0x00000000u;
inline constexpr uint32_t kMinusZero = 0x80000000u;
inline constexpr uint32_t kPlusOne = 0x3F800000u;
inline constexpr uint32_t kNaN = 0x7FC00000u;
inline constexpr uint32_t kNegativeNaN = 0xFFC00001u;
inline constexpr uint32_t kPlusInfinity = 0x7F800000u;
inline constexpr uint32_t kMinusInfinity = 0xFF800000u;
inline constexpr uint32_t kFloatMax = 0x7F7FFFFFu;
inline constexpr uint32_t kSmallestSubnormal = 0x00000001u;

// A region of a bitmap: its width and rows, and the rectangle in it.
struct RegionCase {
  const char* name;
  int32_t bitmapWidth, bitmapRows;
  int32_t left, row, width, height;
};

inline const std::vector<RegionCase>& regionCases() {
  static const std::vector<RegionCase> cases = {
      {"twenty_square", 20, 20, 0, 0, 20, 20},
      {"single_pixel_tiles_5x3", 5, 3, 0, 0, 5, 3},
      {"offset_in_padded_bitmap", 16, 12, 2, 1, 10, 10},
      {"ten_square", 10, 10, 0, 0, 10, 10},
      {"eleven_square", 11, 11, 0, 0, 11, 11},
      {"nineteen_by_thirteen", 21, 15, 1, 2, 19, 13},
      {"wide_strip", 64, 3, 3, 1, 57, 1},
      {"tall_strip", 2, 64, 1, 0, 1, 61},
      {"cif_352x288", 352, 288, 0, 0, 352, 288},
      {"qcif_in_a_larger_frame", 200, 150, 17, 3, 176, 144},
      {"touching_the_right_edge", 33, 40, 10, 5, 23, 35},
      {"whole_bitmap_odd_width", 41, 27, 0, 0, 41, 27},
      {"zero_width", 20, 20, 0, 0, 0, 20},
      {"zero_height", 20, 20, 0, 0, 20, 0},
      {"negative_height", 20, 20, 0, 0, 20, -5},
      {"negative_height_3", 20, 20, 0, 0, 20, -3},
      {"negative_width", 20, 20, 10, 0, -5, 20},
      {"negative_width_4", 20, 20, 10, 0, -4, 20},
      {"negative_left", 20, 20, -1, 0, 10, 10},
      {"negative_row", 20, 20, 0, -1, 10, 10},
      {"negative_row_2", 20, 20, 0, -2, 10, 10},
      {"past_the_right_edge", 20, 20, 11, 0, 10, 10},
      {"far_past_the_right_edge", 20, 20, 15, 0, 10, 10},
      {"zero_bitmap_width", 0, 20, 0, 0, 1, 1},
      {"zero_bitmap_width_4x4", 0, 20, 0, 0, 4, 4},
      {"negative_bitmap_width", -20, 20, 0, 0, 10, 10},
  };
  return cases;
}

// Progress values that take every branch: both zeros, the nearest floats to
// hundredths and their neighbours, the endpoints, beyond them, and the
// special values.
inline const std::vector<uint32_t>& progressCases() {
  static const std::vector<uint32_t> cases = {
      kPlusZero,         kMinusZero,      bitsOf(0.005f), bitsOf(0.01f), bitsOf(0.01f) + 1, bitsOf(0.25f),
      bitsOf(0.29f),     bitsOf(0.37f),   bitsOf(0.5f),   bitsOf(0.75f), bitsOf(0.91f),     bitsOf(0.999f),
      kPlusOne,          bitsOf(1.5f),    bitsOf(-0.5f),  kNaN,          kPlusInfinity,     bitsOf(5e9f),
      bitsOf(3e10f),     bitsOf(-3e10f),
  };
  return cases;
}

}  // namespace model
