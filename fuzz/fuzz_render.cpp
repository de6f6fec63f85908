// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary frame geometry and progress bit patterns
// through the renderer, with guard bytes around every buffer.
//
// For every input it checks that no byte outside the region changes, that
// every pixel of the region is clip A's or clip B's, that levels of 0 or less
// give all A and of 100 or more all B, that a pixel showing B still shows B
// at a larger finite progress, and that every byte equals the model's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guarded_buffer.h"
#include "reference_model.h"
#include "renderer_frame.h"
#include "tile_renderer.h"

namespace {

constexpr size_t kMaxBitmapBytes = 1 << 20;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
    return v;
  }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Either a raw 32-bit value, or a small one near the edges of a small
  // bitmap, negative values included.
  int32_t coordinate(uint8_t mode) { return mode ? int32_t(word()) : int32_t(byte() % 80) - 8; }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

[[noreturn]] void fail(const char* what, const model::Frame& f) {
  std::fprintf(stderr, "%s: bitmap width %d, region (%d, %d) %d x %d, progress bits 0x%08X\n", what,
               f.bitmapWidth, f.left, f.row, f.width, f.height, f.progressBits);
  std::abort();
}

// The bytes of a bitmap tall enough for the frame, or 0 when it would be too
// large to allocate (such a frame is skipped) or the frame writes nothing.
size_t bitmapBytes(const model::Frame& f) {
  if (!model::writesRegion(f)) return 64;
  const int64_t stride = model::strideOf(f.bitmapWidth);
  const int64_t rows = int64_t(f.row) + f.height;
  if (stride > int64_t(kMaxBitmapBytes) || rows > int64_t(kMaxBitmapBytes) / stride) return 0;
  return size_t(stride * rows);
}

void render(const model::Frame& f, uint8_t* dst, const std::vector<uint8_t>& h, const uint8_t* a,
            const uint8_t* b) {
  dapple::renderTransition(model::rendererFrame(f, dst, h.data(), a, b));
}

bool isFinite(uint32_t bits) { return ((bits >> 23) & 0xFF) != 0xFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t modes = in.byte();
  model::Frame f;
  f.bitmapWidth = in.coordinate(modes & 1);
  f.left = in.coordinate(modes & 2);
  f.row = in.coordinate(modes & 4);
  f.width = in.coordinate(modes & 8);
  f.height = in.coordinate(modes & 16);
  f.progressBits = in.word();
  const bool dstIsA = (modes & 32) != 0;
  const uint32_t laterStep = in.word();
  const uint32_t seed = in.word();

  const size_t bytes = bitmapBytes(f);
  if (bytes == 0) return 0;

  // Every byte of B differs from A's, so each pixel tells which clip it is.
  model::GuardedBuffer a(bytes, seed), b(bytes, seed), dst(bytes, seed + 1);
  for (size_t i = 0; i < bytes; ++i) b.data()[i] = a.data()[i] ^ 0x5A;
  const std::vector<uint8_t> h = model::bitmapHeader(f.bitmapWidth);
  model::GuardedBuffer& out = dstIsA ? a : dst;
  const model::GuardedBuffer before = out, aBefore = a;

  render(f, out.data(), h, a.data(), b.data());

  model::GuardedBuffer expected = before;
  model::render(f, expected.data(), aBefore.data(), b.data());
  if (model::firstDifference(expected.all(), out.all()) >= 0) fail("differs from the model", f);

  if (!model::writesRegion(f)) return 0;
  const int64_t stride = model::strideOf(f.bitmapWidth);
  const int64_t level = model::level(f.progressBits);
  const bool endpointA = (f.progressBits & 0x7FFFFFFF) == 0, endpointB = f.progressBits == 0x3F800000;
  std::vector<uint8_t> showsB(size_t(f.width) * size_t(f.height));
  for (int64_t i = 0; i < int64_t(bytes); ++i) {
    const int64_t row = i / stride, column = (i % stride) / 3;
    const bool inside = row >= f.row && row < int64_t(f.row) + f.height && i % stride < 3 * int64_t(f.bitmapWidth) &&
                        column >= f.left && column < int64_t(f.left) + f.width;
    if (!inside) {
      if (out.data()[i] != before.data()[i]) fail("a byte outside the region changed", f);
      continue;
    }
    const bool isA = out.data()[i] == aBefore.data()[i], isB = out.data()[i] == b.data()[i];
    if (!isA && !isB) fail("a region byte is neither A's nor B's", f);
    if ((level <= 0 && !endpointB) || endpointA) {
      if (!isA) fail("level 0 or less must show A", f);
    }
    if ((level >= 100 && !endpointA) || endpointB) {
      if (!isB) fail("level 100 or more must show B", f);
    }
    showsB[size_t(row - f.row) * f.width + size_t(column - f.left)] = isB;
  }

  // A larger finite progress keeps every B pixel.
  if (!isFinite(f.progressBits) || endpointA) return 0;
  const float later = model::floatOf(f.progressBits) + float(laterStep % 10000) / 1000.0f;
  model::Frame g = f;
  g.progressBits = model::bitsOf(later);
  if (!isFinite(g.progressBits)) return 0;
  model::GuardedBuffer laterOut = aBefore;
  render(g, laterOut.data(), h, aBefore.data(), b.data());
  for (int32_t y = 0; y < f.height; ++y)
    for (int32_t x = 0; x < f.width; ++x) {
      const int64_t at = (f.row + int64_t(y)) * stride + 3 * (int64_t(f.left) + x);
      if (showsB[size_t(y) * f.width + x] && laterOut.data()[at] != b.data()[at])
        fail("a pixel went back from B to A at a larger progress", g);
    }
  return 0;
}
