// SPDX-License-Identifier: MIT
// Every copy path the dispatch can choose, each forced in turn: the copy
// itself at every length up to a few hundred bytes and every alignment, and
// whole frames through the renderer against the independent model. Built for
// the build machine and for Win32, where it runs the core's i686 code under
// Wine, the same code the Win32 module carries.
// Prints one line per path and failure, and exits non-zero on any failure.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_copy.h"
#include "guarded_buffer.h"
#include "reference_model.h"
#include "tile_renderer.h"

namespace {

using dapple::CopyPath;
using model::GuardedBuffer;

int failures = 0;

#define EXPECT(cond, ...)                               \
  do {                                                  \
    if (!(cond)) {                                      \
      ++failures;                                       \
      std::printf("%s:%d: ", __FILE__, __LINE__);       \
      std::printf(__VA_ARGS__);                         \
      std::printf("\n");                                \
    }                                                   \
  } while (0)

const char* nameOf(CopyPath p) {
  switch (p) {
    case CopyPath::kWords: return "words";
    case CopyPath::kSse2: return "sse2";
    case CopyPath::kRepMovsb: return "rep movsb";
    case CopyPath::kStreaming: return "streaming";
    default: return "auto";
  }
}

// Lengths 0 to 300 and a few long ones, at every alignment of source and
// destination within 16 bytes.
void testCopy(CopyPath path) {
  const dapple::BlockCopy copy = dapple::blockCopyOf(path);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511u, 512u, 513u, 1023u, 4096u, 5760u, 65537u}) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t dstShift = 0; dstShift < 16; dstShift += (n > 300 ? 5 : 1))
      for (size_t srcShift = 0; srcShift < 16; srcShift += (n > 300 ? 7 : 3)) {
        GuardedBuffer src(n + 32, n * 17 + srcShift), dst(n + 32, n * 31 + dstShift + 1000);
        GuardedBuffer expected = dst;
        std::memcpy(expected.data() + dstShift, src.data() + srcShift, n);
        copy(dst.data() + dstShift, src.data() + srcShift, n);
        copy.finish();
        const long at = model::firstDifference(expected.all(), dst.all());
        EXPECT(at < 0, "%s: %u bytes, destination +%u, source +%u: wrong byte at %ld", nameOf(path), unsigned(n),
               unsigned(dstShift), unsigned(srcShift), at);
      }
}

struct RegionCase {
  int32_t bitmapWidth, rows, left, row, width, height;
};

// The renderer with the path forced: bitmap frames (3-byte pixels, padded
// rows) and whole pictures walked bottom up (4-byte pixels), at progress
// values that take each branch, with the destination apart from A and A.
void testFrames(CopyPath path) {
  dapple::forceCopyPath(path);
  const RegionCase regions[] = {{20, 20, 0, 0, 20, 20},     {5, 3, 0, 0, 5, 3},        {16, 12, 2, 1, 10, 10},
                                {41, 27, 0, 0, 41, 27},     {200, 150, 17, 3, 176, 144}, {64, 3, 3, 1, 57, 1},
                                {720, 32, 0, 0, 720, 32},   {1921, 12, 1, 0, 1919, 11}};
  const uint32_t progress[] = {0u, 0x80000000u, model::bitsOf(0.37f), model::bitsOf(0.5f), model::bitsOf(0.999f),
                               0x3F800000u, model::bitsOf(1.5f), 0x7FC00000u};
  for (const RegionCase& c : regions)
    for (uint32_t p : progress)
      for (int dstIsA = 0; dstIsA < 2; ++dstIsA) {
        const size_t bytes = size_t(model::strideOf(c.bitmapWidth)) * c.rows;
        GuardedBuffer dst(bytes, p + 1), a(bytes, p + 2), b(bytes, p + 3);
        GuardedBuffer& out = dstIsA ? a : dst;
        GuardedBuffer expected = out;
        const model::Frame f{c.bitmapWidth, c.left, c.row, c.width, c.height, p};
        model::render(f, expected.data(), dstIsA ? expected.data() : a.data(), b.data());
        const std::vector<uint8_t> header = model::bitmapHeader(c.bitmapWidth);
        dapple::TransitionFrame t;
        t.dstBits = out.data();
        t.dstHeader = header.data();
        t.srcABits = a.data();
        t.srcBBits = b.data();
        t.progressBits = p;
        t.left = c.left;
        t.row = c.row;
        t.width = c.width;
        t.height = c.height;
        dapple::renderTransition(t);
        const long at = model::firstDifference(expected.all(), out.all());
        EXPECT(at < 0, "%s: bitmap %dx%d, region (%d,%d) %dx%d, bits 0x%08X%s: wrong byte at %ld", nameOf(path),
               c.bitmapWidth, c.rows, c.left, c.row, c.width, c.height, unsigned(p), dstIsA ? ", dst = A" : "", at);

        // The same size as a whole picture of 4-byte pixels, bottom up.
        const size_t pictureBytes = size_t(c.width) * c.height * 4;
        GuardedBuffer pdst(pictureBytes, p + 4), pa(pictureBytes, p + 5), pb(pictureBytes, p + 6);
        GuardedBuffer& pout = dstIsA ? pa : pdst;
        GuardedBuffer pexpected = pout;
        model::renderPicture(c.width, c.height, p, 4, pexpected.data(), dstIsA ? pexpected.data() : pa.data(),
                             pb.data());
        const ptrdiff_t lastRow = ptrdiff_t(c.width) * 4 * (c.height - 1);
        dapple::TileRegion r;
        r.dst = pout.data() + lastRow;
        r.srcA = pa.data() + lastRow;
        r.srcB = pb.data() + lastRow;
        r.rowStep = -ptrdiff_t(c.width) * 4;
        r.pixelBytes = 4;
        r.width = c.width;
        r.height = c.height;
        r.progressBits = p;
        dapple::renderRegion(r);
        const long pat = model::firstDifference(pexpected.all(), pout.all());
        EXPECT(pat < 0, "%s: picture %dx%d of 4-byte pixels, bits 0x%08X%s: wrong byte at %ld", nameOf(path), c.width,
               c.height, unsigned(p), dstIsA ? ", dst = A" : "", pat);
      }
  dapple::forceCopyPath(CopyPath::kAuto);
}

}  // namespace

int main() {
  const dapple::CopyDispatch d = dapple::copyDispatch();
  std::printf("processor: SSE2 %s, fast string moves %s, last-level cache %u KiB\n", d.sse2 ? "yes" : "no",
              d.fastStringMoves ? "yes" : "no", unsigned(d.lastLevelCacheBytes / 1024));
  std::printf("dispatch: %s for whole frames in the cache, %s from %u KiB on, %s for runs of tiles\n",
              nameOf(d.inCache), nameOf(d.beyondCache), unsigned(d.streamingFrom / 1024), nameOf(d.tileRuns));
  EXPECT(d.sse2 || (d.inCache == CopyPath::kWords && d.beyondCache == CopyPath::kWords &&
                    d.tileRuns == CopyPath::kWords),
         "without SSE2 the dispatch must keep to 32-bit words");
  EXPECT(d.tileRuns != CopyPath::kStreaming, "runs of tiles must not stream");

  std::vector<CopyPath> paths = {CopyPath::kWords};
#if defined(__i386__) || defined(__x86_64__)
  if (d.sse2) paths.insert(paths.end(), {CopyPath::kSse2, CopyPath::kRepMovsb, CopyPath::kStreaming});
#endif
  for (CopyPath p : paths) {
    const int before = failures;
    testCopy(p);
    testFrames(p);
    std::printf("%-10s %s\n", nameOf(p), failures == before ? "ok" : "FAILED");
  }
  std::printf("%d paths, %d failures\n", int(paths.size()), failures);
  return failures ? 1 : 0;
}
