// SPDX-License-Identifier: MIT
#include "tile_renderer.h"

#include "block_copy.h"
#include "tile_mix.h"
#include "tile_pattern.h"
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

// A run of adjacent window columns that take their pixels the same way:
// from A (weight 0), from B (weight `full`), or blended.
struct Run {
  size_t offset;  // bytes from the window row's start
  size_t bytes;
  uint32_t weight;  // of B, out of `full`; for float channels, 0 < m < 1 is
  double m;         // blended with m itself
};

// The weights of the runs, and how a blend reads a pixel's bytes.
struct RunWeights {
  const mix::FrameMix& mix;
  ChannelFormat channels;
  uint32_t full;  // the weight of a run from B

  RunWeights(const mix::FrameMix& frameMix, const TileWindow& w)
      : mix(frameMix), channels(frameMix.soft ? channelsOf(w) : ChannelFormat::kU8),
        full(channels == ChannelFormat::kU16 ? 65535u : 255u) {}

  // Channels that do not divide the pixel are read as bytes.
  static ChannelFormat channelsOf(const TileWindow& w) {
    const size_t size = w.channels == ChannelFormat::kU16 ? 2 : (w.channels == ChannelFormat::kF32 ? 4 : 1);
    return w.pixelBytes % size == 0 ? w.channels : ChannelFormat::kU8;
  }

  // A tile's weight of B out of `full`, and its m. Integer weights of 0 and
  // `full` copy the clip (the blend would give its bytes anyway); float
  // channels copy only at m = 0 or 1.
  void of(int32_t rank, uint32_t* weight, double* m) const {
    *m = mix.weight(rank);
    if (*m <= 0.0) {
      *weight = 0;
    } else if (*m >= 1.0) {
      *weight = full;
    } else if (channels == ChannelFormat::kF32) {
      *weight = 1;  // any value strictly between the two copies
    } else {
      *weight = mix::wholeWeight(*m, full);
    }
  }
};

// Where each tile column starts, worked out once per frame (a spread grid's
// starts take a division each, and every band asks for them all).
struct ColumnTable {
  int32_t tiles;
  int32_t first;  // the tile of the window's first column
  int32_t starts[kMaxTilesPerSide + 1];

  ColumnTable(const mix::SideLayout& layout, int32_t windowX) : tiles(layout.tiles), first(layout.tileOf(windowX)) {
    for (int32_t c = 0; c <= tiles; ++c) starts[c] = layout.start(c);
  }
  int32_t start(int32_t c) const { return starts[c]; }
};

// Splits one band of tile rows of the window into runs. Pixels of the
// window before the frame take the tile of its first pixel, those past it
// the last tile.
int buildRuns(const int32_t* bandRanks, const RunWeights& weights, const TileWindow& w, const ColumnTable& columns,
              Run* runs) {
  int count = 0;
  int32_t c = columns.first;
  for (int32_t x = 0; x < w.width;) {
    // Where the tile column ends, in window columns; the last one never does.
    int64_t end = w.width;
    if (c < columns.tiles - 1) {
      const int64_t tileEnd = static_cast<int64_t>(columns.start(c + 1)) - w.x;
      if (tileEnd < end) end = tileEnd;
    }
    uint32_t weight;
    double m;
    if (weights.mix.soft) {
      weights.of(bandRanks[c], &weight, &m);
    } else {
      // Hard tiles: the whole clip, A or B, and m its weight.
      const bool fromB = bandRanks[c] <= weights.mix.level;
      weight = fromB ? weights.full : 0;
      m = fromB ? 1.0 : 0.0;
    }
    const size_t bytes = w.pixelBytes * static_cast<size_t>(end - x);
    if (count > 0 && runs[count - 1].weight == weight && runs[count - 1].m == m) {
      runs[count - 1].bytes += bytes;
    } else {
      runs[count].offset = w.pixelBytes * static_cast<size_t>(x);
      runs[count].bytes = bytes;
      runs[count].weight = weight;
      runs[count].m = m;
      ++count;
    }
    x = static_cast<int32_t>(end);
    // The next tile that holds a pixel: empty tiles (more tiles than
    // pixels) are passed over.
    while (c < columns.tiles - 1 && columns.start(c + 1) <= w.x + static_cast<int64_t>(x)) ++c;
  }
  return count;
}

// out = (A (full - w) + B w + full / 2) / full, channel by channel: bytes
// with 255, native 16-bit words with 65535 (the sum stays below 2^32).
void blendBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes, uint32_t w) {
  const uint32_t v = 255 - w;
  for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>((a[i] * v + b[i] * w + 127) / 255);
}

void blendWords(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes, uint32_t w) {
  const uint32_t v = 65535 - w;
  for (size_t i = 0; i + 2 <= bytes; i += 2) {
    uint16_t x, y;
    __builtin_memcpy(&x, a + i, 2);
    __builtin_memcpy(&y, b + i, 2);
    const uint16_t out = static_cast<uint16_t>((x * v + y * w + 32767u) / 65535u);
    __builtin_memcpy(dst + i, &out, 2);
  }
}

// out = A (1 - m) + B m, formed in double and rounded once to single.
void blendFloats(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes, double m) {
  const double keep = 1.0 - m;
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    float x, y;
    __builtin_memcpy(&x, a + i, 4);
    __builtin_memcpy(&y, b + i, 4);
    const double mixed = static_cast<double>(x) * keep + static_cast<double>(y) * m;
    const float out = static_cast<float>(mixed);
    __builtin_memcpy(dst + i, &out, 4);
  }
}

// Runs of up to 32 bytes (tiles a few pixels wide) are copied here, in two
// pieces that may overlap, without a call through the frame's copy.
struct Piece16 {
  uint8_t bytes[16];
};

inline void copyShort(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes >= 16) {
    Piece16 head, tail;
    __builtin_memcpy(&head, src, 16);
    __builtin_memcpy(&tail, src + bytes - 16, 16);
    __builtin_memcpy(dst, &head, 16);
    __builtin_memcpy(dst + bytes - 16, &tail, 16);
  } else if (bytes >= 4) {
    uint32_t x0, x1, x2, x3;
    __builtin_memcpy(&x0, src, 4);
    __builtin_memcpy(&x1, src + (bytes >= 8 ? 4 : 0), 4);
    __builtin_memcpy(&x2, src + bytes - (bytes >= 8 ? 8 : 4), 4);
    __builtin_memcpy(&x3, src + bytes - 4, 4);
    __builtin_memcpy(dst, &x0, 4);
    __builtin_memcpy(dst + (bytes >= 8 ? 4 : 0), &x1, 4);
    __builtin_memcpy(dst + bytes - (bytes >= 8 ? 8 : 4), &x2, 4);
    __builtin_memcpy(dst + bytes - 4, &x3, 4);
  } else {
    for (size_t i = 0; i < bytes; ++i) dst[i] = src[i];
  }
}

inline void copyRun(uint8_t* dst, const uint8_t* src, size_t bytes, const BlockCopy& copy) {
  if (bytes <= 32) {
    copyShort(dst, src, bytes);
  } else {
    copy(dst, src, bytes);
  }
}

// Writes one run of one row: a copy of A (none where the destination is A
// itself) or of B, or a blend of both.
inline void drawRun(const Run& run, uint8_t* dst, const uint8_t* a, const uint8_t* b, bool dstIsA,
                    const RunWeights& weights, const BlockCopy& copy) {
  if (run.weight == 0) {
    if (!dstIsA) copyRun(dst + run.offset, a + run.offset, run.bytes, copy);
  } else if (run.weight == weights.full) {
    copyRun(dst + run.offset, b + run.offset, run.bytes, copy);
  } else if (weights.channels == ChannelFormat::kF32) {
    blendFloats(dst + run.offset, a + run.offset, b + run.offset, run.bytes, run.m);
  } else if (weights.channels == ChannelFormat::kU16) {
    blendWords(dst + run.offset, a + run.offset, b + run.offset, run.bytes, run.weight);
  } else {
    blendBytes(dst + run.offset, a + run.offset, b + run.offset, run.bytes, run.weight);
  }
}

// Asks for the lines of a run that the next row reads, one per 64 bytes.
// The hardware's own prefetchers follow each clip's bytes along a row, but
// a row of tiles reads each clip only in the runs that take from it; asked
// for a row ahead, the lines come in while this row is copied. Measured on
// an AMD processor (AVX2, FSRM) at progress 0.5 on 1080p and 2160p frames of
// 10 x 10 and 100 x 100 tiles: about half the time of the same loop without
// it where the frames were in the cache, about a tenth less from memory.
inline void prefetchRun(const Run& run, const uint8_t* a, const uint8_t* b, bool dstIsA, uint32_t full) {
  // Runs shorter than two lines share their lines with their neighbours,
  // which the hardware fetches along the row anyway.
  if ((run.weight == 0 && dstIsA) || run.bytes < 128) return;
  const uint8_t* from = (run.weight == 0 ? a : b) + run.offset;
  for (size_t at = 0; at < run.bytes; at += 64) __builtin_prefetch(from + at, 0, 3);
  if (run.weight != 0 && run.weight != full)
    for (size_t at = 0; at < run.bytes; at += 64) __builtin_prefetch(a + run.offset + at, 0, 3);
}

// One pass over the window that writes each destination byte once, from A,
// from B or blended. For hard tiles the result equals copying A over the
// whole window and then B over the tiles that are on, for a destination
// that is clip A itself or shares no byte with either clip. Rows are taken
// in the order they lie in the destination's memory, which the processor's
// prefetchers follow best: a window walked upward is swept from its last
// row. Each row asks for the next row's lines of the same runs (a row band
// has one set of runs; at a band's last row the guess is a row of the next
// band, whose runs mostly start at the same columns).
void renderTiles(const TileWindow& w, const mix::FrameMix& frameMix, const BlockCopy& copy) {
  const mix::SideLayout rows = frameMix.rows(w.frameHeight);
  const ColumnTable columns(frameMix.columns(w.frameWidth), w.x);
  const RunWeights weights(frameMix, w);
  const bool dstIsA = w.dst == w.srcA && w.dstRowStep == w.srcARowStep;
  const bool upward = w.dstRowStep < 0;
  Run runs[kMaxTilesPerSide];
  int runCount = 0;
  int32_t band = -1;
  int64_t bandFrom = 0, bandTo = 0;  // the frame rows of the band, [from, to)

  for (int32_t i = 0; i < w.height; ++i) {
    const int32_t y = upward ? w.height - 1 - i : i;
    const int64_t frameRow = static_cast<int64_t>(w.y) + y;
    if (band < 0 || frameRow < bandFrom || frameRow >= bandTo) {
      band = rows.tileOf(frameRow);
      bandFrom = band == 0 ? INT64_MIN : rows.start(band);
      bandTo = band == rows.tiles - 1 ? INT64_MAX : rows.start(band + 1);
      runCount = buildRuns(&frameMix.ranks[band * frameMix.across], weights, w, columns, runs);
    }
    uint8_t* dst = rowAt(w.dst, w.dstRowStep, y);
    const uint8_t* a = rowAt(w.srcA, w.srcARowStep, y);
    const uint8_t* b = rowAt(w.srcB, w.srcBRowStep, y);
    const bool nextRow = i + 1 < w.height;
    const int32_t next = upward ? y - 1 : y + 1;
    const uint8_t* nextA = nextRow ? rowAt(w.srcA, w.srcARowStep, next) : a;
    const uint8_t* nextB = nextRow ? rowAt(w.srcB, w.srcBRowStep, next) : b;
    for (int k = 0; k < runCount; ++k) {
      if (nextRow) prefetchRun(runs[k], nextA, nextB, dstIsA, weights.full);
      drawRun(runs[k], dst, a, b, dstIsA, weights, copy);
    }
  }
}

}  // namespace

void renderWindow(const TileWindow& w) {
  if (w.width <= 0 || w.height <= 0) return;
  const size_t windowBytes = w.pixelBytes * static_cast<size_t>(w.width) * static_cast<size_t>(w.height);
  const mix::FrameMix frameMix(w.pattern, w.progressBits);
  const bool endpointA = (w.progressBits & kMagnitudeMask) == 0 || (frameMix.soft && frameMix.allA());
  const bool endpointB = w.progressBits == kPlusOneBits || (frameMix.soft && frameMix.allB());
  const BlockCopy copy =
      blockCopyFor(windowBytes, endpointA || endpointB ? CopyShape::kWholeRows : CopyShape::kTileRuns);
  if (endpointA) {
    copyRows(w, w.srcA, w.srcARowStep, copy);
  } else if (endpointB) {
    copyRows(w, w.srcB, w.srcBRowStep, copy);
  } else {
    renderTiles(w, frameMix, copy);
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

size_t bitmapStride(int32_t bitmapWidth) {
  if (bitmapWidth <= 0) return 0;
  size_t bytes;
  if (!checkedMul(kBitmapPixelBytes, static_cast<size_t>(bitmapWidth), &bytes) || !checkedAdd(bytes, 3, &bytes))
    return 0;
  return bytes / 4 * 4;
}

int32_t progressLevel(float progress) { return mix::scaledLevel(progress, kTileCount); }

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

}  // namespace dapple
