// SPDX-License-Identifier: MIT
#include "bmp_file.h"

#include "host_records.h"

namespace host {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr int32_t kMaxSide = 1 << 15;
// The host holds three frames of this size at once, and a copy of the one
// it writes, in a 32-bit process: 128 MiB a frame (an 8K frame is 100 MB)
// keeps that well inside its address space.
constexpr uint64_t kMaxPixelBytes = uint64_t(128) << 20;

// The file's length, or -1 where it cannot be told.
int64_t fileLength(std::FILE* file) {
#ifdef _WIN32
  const int64_t here = _ftelli64(file);
  if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0) return -1;
  const int64_t length = _ftelli64(file);
  _fseeki64(file, here, SEEK_SET);
#else
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const int64_t length = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
#endif
  return length;
}

uint16_t getHalf(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

size_t strideOf(int32_t width) { return (3 * size_t(width) + 3) / 4 * 4; }

int32_t memoryRow(const Bitmap& bitmap, int32_t top, int32_t rows) {
  return bitmap.topDown ? top : bitmap.height - top - rows;
}

bool readBmp(std::FILE* file, Bitmap* bitmap, std::string* error, bool headerOnly) {
  uint8_t head[kFileHeaderBytes + kBitmapInfoHeaderBytes];
  if (std::fread(head, 1, sizeof head, file) != sizeof head || head[0] != 'B' || head[1] != 'M') {
    *error = "not a BMP file";
    return false;
  }
  const uint8_t* info = head + kFileHeaderBytes;
  const uint32_t pixelOffset = getWord(head, 10);
  const uint32_t infoBytes = getWord(info, 0);
  const int32_t width = int32_t(getWord(info, 4));
  const int32_t height = int32_t(getWord(info, 8));
  const uint16_t bitCount = getHalf(info + 14);
  const uint32_t compression = getWord(info, 16);
  if (infoBytes < kBitmapInfoHeaderBytes) {
    *error = "not a Windows BMP (old header format)";
    return false;
  }
  if (bitCount != 24 || compression != 0) {
    *error = "not a 24-bit uncompressed BMP (" + std::to_string(bitCount) + " bits per pixel, compression " +
             std::to_string(compression) + ")";
    return false;
  }
  if (width <= 0 || height == 0 || width > kMaxSide || height > kMaxSide || height < -kMaxSide) {
    *error = "unsupported size " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : int64_t(height));
  const uint64_t pixelBytes = uint64_t(strideOf(width)) * rows;
  // Sizes are checked against the budget and the file before anything is
  // allocated, so that a header cannot ask for more than the file holds.
  if (pixelBytes > kMaxPixelBytes) {
    *error = "image too large: " + std::to_string(width) + " x " + std::to_string(rows) + " needs " +
             std::to_string(pixelBytes >> 20) + " MiB, more than the " + std::to_string(kMaxPixelBytes >> 20) +
             " MiB a frame may take";
    return false;
  }
  const int64_t length = fileLength(file);
  if (length < 0 || uint64_t(length) < uint64_t(pixelOffset) + pixelBytes) {
    *error = "file too short: a " + std::to_string(width) + " x " + std::to_string(rows) + " image needs " +
             std::to_string(uint64_t(pixelOffset) + pixelBytes) + " bytes, the file has " +
             std::to_string(length < 0 ? 0 : length);
    return false;
  }
  bitmap->width = width;
  bitmap->height = int32_t(rows);
  bitmap->topDown = height < 0;
  bitmap->stride = strideOf(width);
  if (headerOnly) return true;

  bitmap->pixels.assign(bitmap->stride * size_t(bitmap->height), 0);
  if (std::fseek(file, long(pixelOffset), SEEK_SET) != 0 ||
      std::fread(bitmap->pixels.data(), 1, bitmap->pixels.size(), file) != bitmap->pixels.size()) {
    *error = "the file ends before its pixels do";
    return false;
  }
  // Row padding carries no pixels; clear it so that frames compare by pixels.
  for (int32_t row = 0; row < bitmap->height; ++row)
    for (size_t i = 3 * size_t(width); i < bitmap->stride; ++i) bitmap->pixels[size_t(row) * bitmap->stride + i] = 0;
  return true;
}

void encodeBmp(const Bitmap& bitmap, std::vector<uint8_t>* bytes) {
  uint8_t head[kFileHeaderBytes + kBitmapInfoHeaderBytes] = {'B', 'M'};
  const uint32_t pixelBytes = uint32_t(bitmap.pixels.size());
  putWord(head, 2, uint32_t(sizeof head) + pixelBytes);
  putWord(head, 10, uint32_t(sizeof head));
  writeBitmapInfoHeader(head + kFileHeaderBytes, bitmap.width, bitmap.topDown ? -bitmap.height : bitmap.height);
  putWord(head + kFileHeaderBytes, 20, pixelBytes);
  bytes->assign(head, head + sizeof head);
  bytes->insert(bytes->end(), bitmap.pixels.begin(), bitmap.pixels.end());
}

}  // namespace host
