// SPDX-License-Identifier: MIT
#include "tile_renderer.h"

#include "block_copy.h"
#include "tile_threshold.h"

namespace dapple {
namespace {

constexpr size_t kBitmapPixelBytes = 3;
constexpr size_t kMaxSize = static_cast<size_t>(-1);
constexpr uint32_t kPlusOneBits = 0x3F800000u;
constexpr uint32_t kMagnitudeMask = 0x7FFFFFFFu;

bool checkedMul(size_t a, size_t b, size_t* product) {
  if (a != 0 && b > kMaxSize / a) return false;
  *product = a * b;
  return true;
}

bool checkedAdd(size_t a, size_t b, size_t* sum) {
  if (b > kMaxSize - a) return false;
  *sum = a + b;
  return true;
}

// The last byte the region touches must stay below the end of the address
// space for every buffer, so that no pointer arithmetic wraps.
bool spanFits(const void* base, size_t span) {
  return span <= kMaxSize - reinterpret_cast<uintptr_t>(base);
}

float floatFromBits(uint32_t bits) {
  float value;
  uint8_t* out = reinterpret_cast<uint8_t*>(&value);
  for (size_t i = 0; i < sizeof value; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  return value;
}

// Locates a bitmap frame's region in its three buffers, or says that it
// writes nothing.
bool locateBitmapRegion(const TransitionFrame& f, TileRegion* out) {
  if (f.width < 0 || f.left < 0 || f.row < 0) return false;
  if (!f.dstHeader || !f.dstBits || !f.srcABits || !f.srcBBits) return false;
  const int32_t bitmapWidth = static_cast<int32_t>(loadLittleEndian32(static_cast<const uint8_t*>(f.dstHeader) + 4));
  if (bitmapWidth <= 0) return false;
  if (static_cast<int64_t>(f.left) + f.width > bitmapWidth) return false;

  const size_t stride = bitmapStride(bitmapWidth);
  if (stride == 0 || stride > static_cast<size_t>(PTRDIFF_MAX)) return false;
  // left + width <= bitmapWidth, so these pixel offsets fit wherever the stride does.
  const size_t leftBytes = kBitmapPixelBytes * static_cast<size_t>(f.left);
  const size_t rowBytes = kBitmapPixelBytes * static_cast<size_t>(f.width);

  size_t start, lastRowStart, end;
  const size_t lastRow = static_cast<size_t>(f.row) + static_cast<size_t>(f.height - 1);
  if (!checkedMul(static_cast<size_t>(f.row), stride, &start) || !checkedAdd(start, leftBytes, &start))
    return false;
  if (!checkedMul(lastRow, stride, &lastRowStart) || !checkedAdd(lastRowStart, leftBytes, &end) ||
      !checkedAdd(end, rowBytes, &end))
    return false;
  if (!spanFits(f.dstBits, end) || !spanFits(f.srcABits, end) || !spanFits(f.srcBBits, end))
    return false;

  out->dst = f.dstBits + start;
  out->srcA = f.srcABits + start;
  out->srcB = f.srcBBits + start;
  out->rowStep = static_cast<ptrdiff_t>(stride);
  out->pixelBytes = kBitmapPixelBytes;
  out->width = f.width;
  out->height = f.height;
  out->progressBits = f.progressBits;
  return true;
}

// The bytes of window row y in an image whose row 0 starts at `base`.
template <typename Byte>
Byte* rowAt(Byte* base, ptrdiff_t rowStep, int32_t y) {
  return base + rowStep * static_cast<ptrdiff_t>(y);
}

size_t magnitude(ptrdiff_t step) { return step < 0 ? static_cast<size_t>(-step) : static_cast<size_t>(step); }

void copyRows(const TileWindow& w, const uint8_t* src, ptrdiff_t srcStep, const BlockCopy& copy) {
  if (w.dst == src && w.dstRowStep == srcStep) return;  // copying an image onto itself changes nothing
  const size_t rowBytes = w.pixelBytes * static_cast<size_t>(w.width);
  if (srcStep == w.dstRowStep && magnitude(srcStep) == rowBytes) {
    // Rows without padding between them are one block, whichever way they
    // are walked: start from the one lowest in memory.
    const int32_t lowest = srcStep < 0 ? w.height - 1 : 0;
    copy(rowAt(w.dst, srcStep, lowest), rowAt(src, srcStep, lowest), rowBytes * static_cast<size_t>(w.height));
    return;
  }
  for (int32_t y = 0; y < w.height; ++y) copy(rowAt(w.dst, w.dstRowStep, y), rowAt(src, srcStep, y), rowBytes);
}

// A run of adjacent tile columns that take their pixels from the same clip.
struct Run {
  size_t offset;  // bytes from the window row's start
  size_t bytes;
  bool fromB;
};

// Splits one band of tile rows of the window into runs. Tile columns past
// the ninth are the last column: trailing pixels of a frame width that is
// not a multiple of 10 belong to tile column 9.
int buildRuns(const int32_t* thresholds, int32_t level, const TileWindow& w, int32_t tileWidth, Run* runs) {
  int count = 0;
  for (int32_t x = 0; x < w.width;) {
    const int32_t c = tileAlong(w.x + x, tileWidth);
    // Where the tile column ends, in window columns; the last one never does.
    int64_t end = w.width;
    if (c < kTileGridSide - 1) {
      const int64_t tileEnd = static_cast<int64_t>(c + 1) * tileWidth - w.x;
      if (tileEnd < end) end = tileEnd;
    }
    const bool fromB = thresholds[c] <= level;
    const size_t bytes = w.pixelBytes * static_cast<size_t>(end - x);
    if (count > 0 && runs[count - 1].fromB == fromB) {
      runs[count - 1].bytes += bytes;
    } else {
      runs[count].offset = w.pixelBytes * static_cast<size_t>(x);
      runs[count].bytes = bytes;
      runs[count].fromB = fromB;
      ++count;
    }
    x = static_cast<int32_t>(end);
  }
  return count;
}

// One pass over the window that writes each destination byte once, from A
// or from B. The result equals copying A over the whole window and then B
// over the tiles that are on, for a destination that is clip A itself or
// shares no byte with either clip. Rows are taken in the order they lie in
// the destination's memory, which the processor's prefetchers follow best:
// a window walked upward is swept from its last row.
void renderTiles(const TileWindow& w, int32_t level, const BlockCopy& copy) {
  const int32_t tileWidth = tileSide(w.frameWidth);
  const int32_t tileHeight = tileSide(w.frameHeight);
  const bool dstIsA = w.dst == w.srcA && w.dstRowStep == w.srcARowStep;
  const bool upward = w.dstRowStep < 0;
  Run runs[kTileGridSide];
  int runCount = 0;
  int32_t band = -1;

  for (int32_t i = 0; i < w.height; ++i) {
    const int32_t y = upward ? w.height - 1 - i : i;
    const int32_t rowBand = tileAlong(w.y + y, tileHeight);
    if (rowBand != band) {
      band = rowBand;
      runCount = buildRuns(&tileThreshold[band * kTileGridSide], level, w, tileWidth, runs);
    }
    uint8_t* dst = rowAt(w.dst, w.dstRowStep, y);
    const uint8_t* a = rowAt(w.srcA, w.srcARowStep, y);
    const uint8_t* b = rowAt(w.srcB, w.srcBRowStep, y);
    for (int k = 0; k < runCount; ++k) {
      const Run& run = runs[k];
      if (!run.fromB && dstIsA) continue;
      copy(dst + run.offset, (run.fromB ? b : a) + run.offset, run.bytes);
    }
  }
}

}  // namespace

void renderWindow(const TileWindow& w) {
  if (w.width <= 0 || w.height <= 0) return;
  const size_t windowBytes = w.pixelBytes * static_cast<size_t>(w.width) * static_cast<size_t>(w.height);
  const bool endpointA = (w.progressBits & kMagnitudeMask) == 0, endpointB = w.progressBits == kPlusOneBits;
  const BlockCopy copy =
      blockCopyFor(windowBytes, endpointA || endpointB ? CopyShape::kWholeRows : CopyShape::kTileRuns);
  if (endpointA) {
    copyRows(w, w.srcA, w.srcARowStep, copy);
  } else if (endpointB) {
    copyRows(w, w.srcB, w.srcBRowStep, copy);
  } else {
    renderTiles(w, progressLevel(floatFromBits(w.progressBits)), copy);
  }
  copy.finish();
}

void renderRegion(const TileRegion& r) {
  TileWindow w;
  w.dst = r.dst;
  w.srcA = r.srcA;
  w.srcB = r.srcB;
  w.dstRowStep = w.srcARowStep = w.srcBRowStep = r.rowStep;
  w.pixelBytes = r.pixelBytes;
  w.frameWidth = w.width = r.width;
  w.frameHeight = w.height = r.height;
  w.progressBits = r.progressBits;
  renderWindow(w);
}

void renderTransition(const TransitionFrame& frame) {
  if (frame.width == 0 || frame.height <= 0) return;
  TileRegion region;
  if (!locateBitmapRegion(frame, &region)) return;
  renderRegion(region);
}

void tilesShowingB(uint32_t progressBits, bool showsB[100]) {
  // The level of +1.0 is 100 and that of either zero is 0, so the endpoints
  // need no case of their own here.
  const int32_t level = progressLevel(floatFromBits(progressBits));
  for (int32_t i = 0; i < kTileGridSide * kTileGridSide; ++i) showsB[i] = tileThreshold[i] <= level;
}

size_t bitmapStride(int32_t bitmapWidth) {
  if (bitmapWidth <= 0) return 0;
  size_t bytes;
  if (!checkedMul(kBitmapPixelBytes, static_cast<size_t>(bitmapWidth), &bytes) || !checkedAdd(bytes, 3, &bytes))
    return 0;
  return bytes / 4 * 4;
}

int32_t progressLevel(float progress) {
  // A single-precision value times 100 is exact in double precision.
  const double hundredfold = static_cast<double>(progress) * 100.0;
  if (hundredfold - hundredfold != 0.0) return 0;  // NaN or an infinity
  if (hundredfold >= 2147483648.0) return INT32_MAX;
  if (hundredfold <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(hundredfold);
}

uint32_t floatBits(float value) { return loadLittleEndian32(&value); }

uint32_t progressBitsOf(double progress) {
  constexpr double kFloatMax = 3.40282346638528859811704183484516925e+38;
  if (progress > kFloatMax && progress - progress == 0.0) return floatBits(static_cast<float>(kFloatMax));
  if (progress < -kFloatMax && progress - progress == 0.0) return floatBits(static_cast<float>(-kFloatMax));
  return floatBits(static_cast<float>(progress));
}

uint32_t loadLittleEndian32(const void* at) {
  const uint8_t* b = static_cast<const uint8_t*>(at);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

int32_t tileSide(int32_t regionSide) {
  const int32_t side = regionSide / kTileGridSide;
  return side <= 1 ? 1 : side;
}

int32_t tileAlong(int32_t position, int32_t tileSize) {
  if (position < 0) return 0;
  const int32_t tile = position / tileSize;
  return tile < kTileGridSide ? tile : kTileGridSide - 1;
}

}  // namespace dapple
