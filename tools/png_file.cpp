// SPDX-License-Identifier: MIT
#include "png_file.h"

#include <zlib.h>

namespace dapple {
namespace {

void put32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

// A chunk: its length, its type and data, and the CRC of those two.
void putChunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  const size_t typeAt = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  put32(out, uint32_t(crc32(0, out->data() + typeAt, uInt(out->size() - typeAt))));
}

}  // namespace

std::vector<uint8_t> greyPng(const uint8_t* samples, int width, int height, int bitDepth, std::string* error) {
  // Each row goes in with the "Up" filter (the difference from the row
  // above), which turns every row of a tile after its first into zeros.
  const size_t rowBytes = size_t(width) * (bitDepth / 8);
  std::vector<uint8_t> filtered;
  filtered.reserve((rowBytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = samples + rowBytes * y;
    const uint8_t* above = y ? row - rowBytes : nullptr;
    filtered.push_back(2);
    for (size_t i = 0; i < rowBytes; ++i) filtered.push_back(uint8_t(row[i] - (above ? above[i] : 0)));
  }
  uLongf packedSize = compressBound(uLong(filtered.size()));
  std::vector<uint8_t> packed(packedSize);
  const int status = compress2(packed.data(), &packedSize, filtered.data(), uLong(filtered.size()), 9);
  if (status != Z_OK) {
    *error = std::string("zlib could not compress the picture: ") + zError(status);
    return {};
  }
  packed.resize(packedSize);

  std::vector<uint8_t> header;
  put32(&header, uint32_t(width));
  put32(&header, uint32_t(height));
  // Bit depth; colour type 0 (greyscale); deflate; adaptive filters; no interlace.
  header.insert(header.end(), {uint8_t(bitDepth), 0, 0, 0, 0});

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  putChunk(&file, "IHDR", header);
  putChunk(&file, "IDAT", packed);
  putChunk(&file, "IEND", {});
  return file;
}

}  // namespace dapple
