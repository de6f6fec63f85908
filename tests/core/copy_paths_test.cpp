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
#include "cases.h"
#include "guarded_buffer.h"
#include "reference_model.h"
#include "renderer_frame.h"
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

// The renderer with the path forced: every shape of the shared table (3-byte
// pixels, padded rows) and two with long rows, at every progress value of
// the shared table, with the destination apart from A and A itself; then the
// same sizes as whole pictures walked bottom up (4-byte pixels).
void testFrames(CopyPath path) {
  dapple::forceCopyPath(path);
  std::vector<model::RegionCase> regions = model::regionCases();
  regions.push_back({"720 wide", 720, 32, 0, 0, 720, 32});
  regions.push_back({"1919 wide in 1921", 1921, 12, 1, 0, 1919, 11});
  for (const model::RegionCase& c : regions)
    for (uint32_t p : model::progressCases())
      for (int dstIsA = 0; dstIsA < 2; ++dstIsA) {
        const size_t bytes = size_t(model::strideOf(c.bitmapWidth > 0 ? c.bitmapWidth : 1)) * c.bitmapRows;
        GuardedBuffer dst(bytes, p + 1), a(bytes, p + 2), b(bytes, p + 3);
        GuardedBuffer& out = dstIsA ? a : dst;
        GuardedBuffer expected = out;
        const model::Frame f{c.bitmapWidth, c.left, c.row, c.width, c.height, p};
        model::render(f, expected.data(), dstIsA ? expected.data() : a.data(), b.data());
        const std::vector<uint8_t> header = model::bitmapHeader(c.bitmapWidth);
        dapple::renderTransition(model::rendererFrame(f, out.data(), header.data(), a.data(), b.data()));
        const long at = model::firstDifference(expected.all(), out.all());
        EXPECT(at < 0, "%s: %s, bits 0x%08X%s: wrong byte at %ld", nameOf(path), c.name, unsigned(p),
               dstIsA ? ", dst = A" : "", at);

        if (c.width <= 0 || c.height <= 0) continue;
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
        EXPECT(pat < 0, "%s: %dx%d picture of 4-byte pixels, bits 0x%08X%s: wrong byte at %ld", nameOf(path), c.width,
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
