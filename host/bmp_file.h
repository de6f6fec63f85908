// SPDX-License-Identifier: MIT
// 24-bit uncompressed BMP files: the frames the host reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;     // rows, always positive
  bool topDown = false;   // rows stored top row first (negative biHeight)
  size_t stride = 0;      // bytes per row, padded to a multiple of 4
  std::vector<uint8_t> pixels;  // rows in file (memory) order
};

// Reads the headers, and the pixels too unless `headerOnly`. On failure
// returns false and says why in `error`.
bool readBmp(std::FILE* file, Bitmap* bitmap, std::string* error, bool headerOnly = false);

// A bitmap as the bytes of a BMP file, with the same row order it was read in.
void encodeBmp(const Bitmap& bitmap, std::vector<uint8_t>* bytes);

// Bytes per row of a 24-bit bitmap.
size_t strideOf(int32_t width);

// Row index in memory order of the image row `top` counted from the top.
int32_t memoryRow(const Bitmap& bitmap, int32_t top, int32_t rows);

}  // namespace host
