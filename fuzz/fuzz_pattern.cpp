// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary settings (out-of-range ones too), windows of
// a frame, pixel sizes, channel formats, row directions and progress bit
// patterns through the renderer's window entry point, with guard bytes
// around every image. Every byte of the three images, guards and row
// padding included, must equal the model's, and neither clip may change
// (unless it is the destination).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "guarded_buffer.h"
#include "reference_model.h"
#include "renderer_frame.h"
#include "tile_pattern.h"
#include "tile_renderer.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

[[noreturn]] void fail(const char* what, const dapple::TileSettings& s, const model::Window& w) {
  std::fprintf(stderr,
               "%s: settings %d x %d seed %d softness %.17g; frame %d x %d, window (%d, %d) %d x %d, %zu-byte pixels, "
               "progress bits 0x%08X\n",
               what, s.across, s.down, s.seed, s.softness, w.frameWidth, w.frameHeight, w.x, w.y, w.width, w.height,
               w.pixelBytes, w.progressBits);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t modes = in.byte();
  dapple::TileSettings settings;
  settings.across = int32_t(in.byte() % 112) - 4;  // a few beyond the range on both sides
  settings.down = int32_t(in.byte() % 112) - 4;
  settings.seed = int32_t(in.word() % 110000) - 5000;
  const uint8_t softness = in.byte();
  settings.softness = softness < 64 ? 0.0 : softness == 255 ? std::numeric_limits<double>::quiet_NaN() : double(softness - 64) / 180.0;
  const int32_t frameWidth = 1 + in.byte() % 90, frameHeight = 1 + in.byte() % 70;
  // The window: mostly inside the frame, now and then reaching out of it,
  // never beyond the images' margins of 4 pixels.
  constexpr int32_t kMargin = 4;
  const int32_t x = int32_t(in.byte() % (frameWidth + 2 * kMargin)) - kMargin;
  const int32_t y = int32_t(in.byte() % (frameHeight + 2 * kMargin)) - kMargin;
  const int32_t width = in.byte() % (frameWidth + kMargin - x + 1);
  const int32_t height = in.byte() % (frameHeight + kMargin - y + 1);
  const size_t pixelBytes = 1 + in.byte() % 16;
  const model::Channels channels = modes % 3 == 0 ? model::Channels::kU8
                                   : modes % 3 == 1 ? model::Channels::kU16
                                                    : model::Channels::kF32;
  const bool upward = (modes & 8) != 0, dstIsA = (modes & 16) != 0;
  // Half the time a progress from 0 to 1.3 in steps of 1 / 50000, where
  // the tiles change; else any bit pattern.
  const uint32_t raw = in.word();
  const uint32_t progressBits = (raw & 0x80000000u) ? raw : model::bitsOf(float(raw & 0xFFFF) / 50000.0f);
  const uint32_t seed = in.word();

  // Images that reach the margins past the frame on every side, rows padded.
  const int32_t imageRows = frameHeight + 2 * kMargin;
  const size_t rowBytes = pixelBytes * size_t(frameWidth + 2 * kMargin) + (modes >> 5);
  const size_t bytes = rowBytes * size_t(imageRows);
  model::GuardedBuffer a(bytes, seed), b(bytes, seed + 7), dst(bytes, seed + 1);
  if (channels == model::Channels::kF32 && pixelBytes % 4 == 0) {
    // Pictures hold numbers: the payload of a NaN that a blend passes on is
    // the processor's choice, not the effect's.
    for (model::GuardedBuffer* image : {&a, &b}) {
      model::Random random(seed + 3);
      for (size_t i = 0; i + 4 <= image->size(); i += 4) {
        const float v = float(random.below(1 << 16)) / 32768.0f - 0.5f;
        std::memcpy(image->data() + i, &v, 4);
      }
    }
  }
  model::GuardedBuffer& out = dstIsA ? a : dst;
  const model::GuardedBuffer aBefore = a, bBefore = b;

  const ptrdiff_t step = upward ? -ptrdiff_t(rowBytes) : ptrdiff_t(rowBytes);
  const int32_t imageRow = kMargin + y;
  const size_t at = size_t(upward ? imageRows - 1 - imageRow : imageRow) * rowBytes + pixelBytes * size_t(kMargin + x);

  auto pattern = std::make_unique<dapple::TilePattern>();
  dapple::makeTilePattern(settings, pattern.get());
  const dapple::TileSettings clamped = dapple::clampedSettings(settings);
  const model::Settings s{clamped.across, clamped.down, clamped.seed, clamped.softness};
  const model::Window mw{frameWidth, frameHeight, x, y, width, height, pixelBytes, step, step, step, progressBits};

  model::GuardedBuffer expected = out;
  model::renderWindow(mw, s, channels, expected.data() + at, (dstIsA ? expected : a).data() + at, b.data() + at);

  dapple::renderWindow(model::rendererWindow(mw, channels, pattern.get(), out.data() + at, a.data() + at, b.data() + at));

  if (model::firstDifference(expected.all(), out.all()) >= 0) fail("differs from the model", clamped, mw);
  if (model::firstDifference(bBefore.all(), b.all()) >= 0) fail("clip B changed", clamped, mw);
  if (!dstIsA && model::firstDifference(aBefore.all(), a.all()) >= 0) fail("clip A changed", clamped, mw);
  return 0;
}
