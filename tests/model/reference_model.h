// SPDX-License-Identifier: MIT
// An independent model of one transition frame, for the tests.
//
// It is written straight from the description of the effect, without the
// renderer's shortcuts: the threshold of every tile comes from the order in
// which the tiles appear, the level is worked out from the float's bits in
// integer arithmetic, and the tile pass is a literal sweep that decides every
// pixel on its own with two divisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

namespace model {

// Tile indices (tileRow * 10 + tileColumn) in the order their tiles turn to
// clip B: the tile at kAppearanceOrder[k] has threshold k + 1.
inline constexpr int kAppearanceOrder[100] = {
    54, 71, 12, 18, 46, 98, 47, 40, 52, 73, 13, 77, 51, 60, 91, 38, 99, 25, 56, 7,
    9,  59, 0,  95, 33, 94, 65, 96, 67, 28, 29, 92, 31, 1,  90, 45, 16, 87, 58, 39,
    8,  10, 41, 82, 43, 4,  75, 66, 27, 80, 21, 63, 85, 88, 19, 22, 53, 84, 24, 5,
    86, 30, 89, 36, 74, 93, 32, 6,  57, 97, 70, 11, 3,  64, 15, 17, 78, 49, 50, 81,
    2,  34, 55, 26, 69, 83, 61, 20, 23, 76, 37, 48, 68, 62, 14, 44, 35, 72, 42, 79,
};

inline int threshold(int tileIndex) {
  for (int k = 0; k < 100; ++k)
    if (kAppearanceOrder[k] == tileIndex) return k + 1;
  return -1;
}

// The progress level from the float's bit pattern: trunc(value x 100),
// computed exactly with integers. NaN and infinities give 0; magnitudes
// beyond the 32-bit range saturate.
inline int64_t level(uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  const int exponentField = static_cast<int>((bits >> 23) & 0xFF);
  uint64_t mantissa = bits & 0x7FFFFF;
  if (exponentField == 0xFF) return 0;
  int exponent;  // value = mantissa * 2^exponent
  if (exponentField == 0) {
    exponent = -149;
  } else {
    mantissa |= 0x800000;
    exponent = exponentField - 150;
  }
  const uint64_t scaled = mantissa * 100;  // < 2^31
  uint64_t magnitude;
  if (exponent >= 0) {
    magnitude = exponent >= 32 ? UINT64_MAX : scaled << exponent;
  } else {
    magnitude = -exponent >= 64 ? 0 : scaled >> -exponent;
  }
  if (!negative) return magnitude > 2147483647u ? 2147483647 : static_cast<int64_t>(magnitude);
  return magnitude > 2147483648u ? -2147483648LL : -static_cast<int64_t>(magnitude);
}

struct Frame {
  int32_t bitmapWidth;
  int32_t left, row, width, height;
  uint32_t progressBits;
};

inline int64_t strideOf(int64_t bitmapWidth) { return (3 * bitmapWidth + 3) / 4 * 4; }

// Whether a frame writes anything: a non-empty region inside the bitmap's width.
inline bool writesRegion(const Frame& f) {
  if (f.width <= 0 || f.height <= 0) return false;
  if (f.left < 0 || f.row < 0 || f.bitmapWidth <= 0) return false;
  return static_cast<int64_t>(f.left) + f.width <= f.bitmapWidth;
}

// Which clip the pixel (x, y) of the region shows, per pixel.
inline bool pixelShowsB(const Frame& f, int32_t x, int32_t y) {
  if ((f.progressBits & 0x7FFFFFFF) == 0) return false;
  if (f.progressBits == 0x3F800000) return true;
  const int32_t tileW = f.width / 10 <= 1 ? 1 : f.width / 10;
  const int32_t tileH = f.height / 10 <= 1 ? 1 : f.height / 10;
  int32_t column = x / tileW;
  int32_t tileRow = y / tileH;
  if (column > 9) column = 9;
  if (tileRow > 9) tileRow = 9;
  return threshold(tileRow * 10 + column) <= level(f.progressBits);
}

// Writes what the frame must leave in `dst`: A over the region, then B over
// every pixel whose tile is on. `dst` may be `a` itself.
inline void render(const Frame& f, uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  if (!writesRegion(f)) return;
  const int64_t stride = strideOf(f.bitmapWidth);
  for (int32_t y = 0; y < f.height; ++y) {
    const int64_t rowStart = (f.row + static_cast<int64_t>(y)) * stride + 3 * static_cast<int64_t>(f.left);
    if (dst != a) std::memcpy(dst + rowStart, a + rowStart, 3 * static_cast<size_t>(f.width));
  }
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      if (!pixelShowsB(f, x, y)) continue;
      const int64_t at = (f.row + static_cast<int64_t>(y)) * stride + 3 * (static_cast<int64_t>(f.left) + x);
      std::memcpy(dst + at, b + at, 3);
    }
  }
}

// The same effect over a whole picture of `pixelBytes`-byte pixels stored top
// row first, as frei0r hosts pass them. Tile row 0 is the picture's bottom,
// as in a bottom-up bitmap: the picture's row t is the effect's row
// height - 1 - t. `dst` may be `a` itself.
inline void renderPicture(int32_t width, int32_t height, uint32_t progressBits, size_t pixelBytes, uint8_t* dst,
                          const uint8_t* a, const uint8_t* b) {
  if (width <= 0 || height <= 0) return;
  const Frame f{width, 0, 0, width, height, progressBits};
  for (int32_t t = 0; t < height; ++t) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = (static_cast<size_t>(t) * width + x) * pixelBytes;
      const uint8_t* from = pixelShowsB(f, x, height - 1 - t) ? b : a;
      if (dst != from) std::memcpy(dst + at, from + at, pixelBytes);
    }
  }
}

// A 40-byte bitmap header with only biSize and biWidth set, written byte by
// byte: all the renderer reads of it is biWidth.
inline std::vector<uint8_t> bitmapHeader(int32_t width) {
  std::vector<uint8_t> header(40, 0);
  header[0] = 40;
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
  return header;
}

inline uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A host's double-precision progress in single precision, as the effect
// takes it: finite values beyond the single-precision range count as its
// largest magnitude, NaN and infinities as themselves.
inline uint32_t bitsOfProgress(double progress) {
  const double largest = 3.4028234663852886e38;
  if (progress == progress && progress > largest && progress != progress * 2) return 0x7F7FFFFFu;
  if (progress == progress && progress < -largest && progress != progress * 2) return 0xFF7FFFFFu;
  return bitsOf(static_cast<float>(progress));
}

inline float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ---- The settings of the modules for today's hosts ----
//
// Written from the rules themselves: the generator step by step, the level
// from the float's bits in integers, each pixel's tile found by searching
// the spans floor(c W / tiles) to floor((c + 1) W / tiles) in 64 bits, and
// each channel mixed on its own.

struct Settings {
  int32_t across = 10, down = 10, seed = 0;
  double softness = 0.0;
};

inline bool classicGrid(const Settings& s) { return s.across == 10 && s.down == 10; }

inline uint64_t splitMix64Next(uint64_t* state) {
  *state += 0x9E3779B97F4A7C15ull;
  uint64_t z = *state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline std::vector<int32_t> shuffledRanks(int32_t across, int32_t down, int32_t seed) {
  const int32_t n = across * down;
  std::vector<int32_t> a(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) a[k] = k + 1;
  uint64_t state = uint64_t(seed) * 65536 + uint64_t(across) * 256 + uint64_t(down);
  for (int32_t i = n - 1; i >= 1; --i) {
    const uint64_t j = splitMix64Next(&state) % uint64_t(i + 1);
    const int32_t t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
  return a;
}

// Each tile's rank (row-major, tile row 0 first): the threshold table for
// the classic grid and seed 0, else the shuffle.
inline std::vector<int32_t> ranksOf(const Settings& s) {
  if (classicGrid(s) && s.seed == 0) {
    std::vector<int32_t> r(100);
    for (int t = 0; t < 100; ++t) r[t] = threshold(t);
    return r;
  }
  return shuffledRanks(s.across, s.down, s.seed);
}

// The tile along a side of `side` pixels that `position` falls in. The
// classic grid as pixelShowsB has it; any other grid by the spans, with
// positions outside the side taking the tile of the nearest pixel.
inline int32_t tileOnSide(int64_t position, int32_t side, int32_t tiles, bool classic) {
  if (classic) {
    const int64_t size = side / 10 <= 1 ? 1 : side / 10;
    const int64_t t = position < 0 ? 0 : position / size;
    return static_cast<int32_t>(t > 9 ? 9 : t);
  }
  const int64_t w = side < 1 ? 1 : side;
  const int64_t x = position < 0 ? 0 : (position >= w ? w - 1 : position);
  for (int32_t c = 0; c < tiles; ++c)
    if (int64_t(c) * w / tiles <= x && x < int64_t(c + 1) * w / tiles) return c;
  return -1;  // unreachable: the spans cover the side
}

// trunc(value x n) from the float's bits, exactly, for n up to 10000.
inline int64_t levelOf(uint32_t bits, int64_t n) {
  const bool negative = (bits >> 31) != 0;
  const int exponentField = static_cast<int>((bits >> 23) & 0xFF);
  uint64_t mantissa = bits & 0x7FFFFF;
  if (exponentField == 0xFF) return 0;
  int exponent;
  if (exponentField == 0) {
    exponent = -149;
  } else {
    mantissa |= 0x800000;
    exponent = exponentField - 150;
  }
  const uint64_t scaled = mantissa * uint64_t(n);  // < 2^38
  uint64_t magnitude;
  if (exponent >= 0) {
    magnitude = exponent >= 20 ? UINT64_MAX : scaled << exponent;
  } else {
    magnitude = -exponent >= 64 ? 0 : scaled >> -exponent;
  }
  if (!negative) return magnitude > 2147483647u ? 2147483647 : static_cast<int64_t>(magnitude);
  return magnitude > 2147483648u ? -2147483648LL : -static_cast<int64_t>(magnitude);
}

// The weight of B in the tile of `rank` at the progress `bits`.
inline double weightOf(const Settings& s, int32_t rank, uint32_t bits) {
  const int64_t n = int64_t(s.across) * s.down;
  if ((bits & 0x7FFFFFFF) == 0) return 0.0;
  if (bits == 0x3F800000) return 1.0;
  if (s.softness <= 0.0) return rank <= levelOf(bits, n) ? 1.0 : 0.0;
  const float p = floatOf(bits);
  if (p != p || p - p != 0.0f || p <= 0.0f) return 0.0;
  if (p >= 1.0f) return 1.0;
  const double ramp = double(n) * double(p) - (1.0 - s.softness) * double(rank);
  const double m = ramp / (double(n) * s.softness);
  return m < 0.0 ? 0.0 : (m > 1.0 ? 1.0 : m);
}

enum class Channels { kU8, kU16, kF32 };

// One pixel of `pixelBytes` bytes mixed from a and b with weight m.
inline void mixPixel(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t pixelBytes, Channels ch, double m) {
  if (m == 0.0) {
    std::memmove(out, a, pixelBytes);
    return;
  }
  if (m == 1.0) {
    std::memmove(out, b, pixelBytes);
    return;
  }
  const size_t size = ch == Channels::kU16 ? 2 : (ch == Channels::kF32 ? 4 : 1);
  if (pixelBytes % size != 0) ch = Channels::kU8;
  if (ch == Channels::kU8) {
    const int64_t w = static_cast<int64_t>(std::floor(255.0 * m + 0.5));
    for (size_t i = 0; i < pixelBytes; ++i) out[i] = uint8_t((a[i] * (255 - w) + b[i] * w + 127) / 255);
  } else if (ch == Channels::kU16) {
    const int64_t w = static_cast<int64_t>(std::floor(65535.0 * m + 0.5));
    for (size_t i = 0; i < pixelBytes; i += 2) {
      uint16_t x, y;
      std::memcpy(&x, a + i, 2);
      std::memcpy(&y, b + i, 2);
      const uint16_t v = uint16_t((x * (65535 - w) + y * w + 32767) / 65535);
      std::memcpy(out + i, &v, 2);
    }
  } else {
    for (size_t i = 0; i < pixelBytes; i += 4) {
      float x, y;
      std::memcpy(&x, a + i, 4);
      std::memcpy(&y, b + i, 4);
      const double mixed = double(x) * (1.0 - m) + double(y) * m;
      const float v = float(mixed);
      std::memcpy(out + i, &v, 4);
    }
  }
}

// A window of a frame with the settings, each image with a row step of its
// own (in bytes; negative walks up through memory). Frame row 0 is tile row 0.
struct Window {
  int32_t frameWidth, frameHeight;
  int32_t x, y, width, height;
  size_t pixelBytes;
  ptrdiff_t dstStep, aStep, bStep;
  uint32_t progressBits;
};

// Writes the window's pixels one by one: each pixel's tile, its weight, its
// mix. `dst` may be `a` itself.
inline void renderWindow(const Window& w, const Settings& s, Channels ch, uint8_t* dst, const uint8_t* a,
                         const uint8_t* b) {
  if (w.width <= 0 || w.height <= 0) return;
  const std::vector<int32_t> ranks = ranksOf(s);
  const bool classic = classicGrid(s);
  for (int32_t y = 0; y < w.height; ++y) {
    const int32_t row = tileOnSide(int64_t(w.y) + y, w.frameHeight, s.down, classic);
    for (int32_t x = 0; x < w.width; ++x) {
      const int32_t column = tileOnSide(int64_t(w.x) + x, w.frameWidth, s.across, classic);
      const double m = weightOf(s, ranks[size_t(row) * s.across + column], w.progressBits);
      const ptrdiff_t px = ptrdiff_t(x) * ptrdiff_t(w.pixelBytes);
      mixPixel(dst + w.dstStep * y + px, a + w.aStep * y + px, b + w.bStep * y + px, w.pixelBytes, ch, m);
    }
  }
}

// A whole picture of byte channels stored top row first, as frei0r hosts
// pass them, with the settings: tile row 0 is the picture's bottom.
inline void renderPictureWith(int32_t width, int32_t height, uint32_t progressBits, const Settings& s,
                              size_t pixelBytes, uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t row = ptrdiff_t(width) * ptrdiff_t(pixelBytes);
  const ptrdiff_t last = row * (height - 1);
  const Window w{width, height, 0, 0, width, height, pixelBytes, -row, -row, -row, progressBits};
  renderWindow(w, s, Channels::kU8, dst + last, a + last, b + last);
}

// The settings of the table every module is tested with: the classic grid,
// the extreme grids, 16 x 9, seeds 1 and 99999, softness 0, 0.25 and 1.
// (A grid wider than the frame comes from the frame sizes.)
inline const std::vector<Settings>& settingsCases() {
  static const std::vector<Settings> cases = {
      {10, 10, 0, 0.0},  {1, 1, 0, 0.0},     {1, 100, 0, 0.0},  {100, 1, 0, 0.0},  {16, 9, 0, 0.0},
      {100, 100, 0, 0.0}, {16, 9, 1, 0.0},   {16, 9, 99999, 0.0}, {10, 10, 7, 0.0}, {16, 9, 7, 0.25},
      {16, 9, 7, 1.0},   {10, 10, 0, 0.25},  {100, 100, 5, 0.25},
  };
  return cases;
}

}  // namespace model
