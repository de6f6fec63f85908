// SPDX-License-Identifier: MIT
// Stress through the built plug-in: thousands of random records, each
// compared byte for byte with the model, and threads calling the export at
// once on disjoint regions of one frame, each checking its region after
// every call.
// Usage: dll_stress_test PLUGIN [RECORDS] [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "guarded_buffer.h"
#include "host_records.h"
#include "reference_model.h"

namespace {

using model::GuardedBuffer;
using model::Random;

// Checks the loaded export against the reference model in two ways: one call at a time on
// generated records, then from nine threads writing into one shared frame. main sets this pointer
// before either test starts and the threads only read it, so it needs no lock. Both tests prepare
// the model's answer before the call and compare bytes afterwards, with guard bytes around the
// buffers to show writes outside them. A mismatch is counted and does not stop the run.
host::ApplyEffectFn applyEffect;

// A progress bit pattern: raw bits, a float near a hundredth, or a special value.
uint32_t randomProgress(Random& r) {
  switch (r.below(4)) {
    case 0:
      return r.next() ^ (r.next() << 16);
    case 1: {
      // The numerator runs from -10 to 110, so values go from -0.1 to 1.1, moved by up to two bit
      // patterns either way. The sum is unsigned: for 0.0, pattern 0 minus 2 wraps to 0xFFFFFFFE,
      // a NaN.
      const uint32_t nearest = model::bitsOf(float(int(r.below(121)) - 10) / 100.0f);
      return nearest + r.below(5) - 2;
    }
    case 2:
      // Runs from -0.1 to just under 1.1, overshooting both ends of 0 to 1: a draw of 524288 gives
      // 0.5 * 1.2 - 0.1 = 0.5.
      return model::bitsOf(float(r.below(1u << 20)) / float(1u << 20) * 1.2f - 0.1f);
    default: {
      const uint32_t special[] = {0u, 0x80000000u, 0x3F800000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x00000001u,
                                  0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F7FFFFFu, 0x3F800001u};
      return special[r.below(sizeof special / sizeof special[0])];
    }
  }
}

// Kinds of record, for the report of what each gave.
enum Kind { kInside, kNegativeLeft, kNegativeRow, kNegativeWidth, kNegativeHeight, kPastRightEdge,
            kNegativeBitmapWidth, kKinds };
const char* const kKindNames[kKinds] = {"region inside the bitmap", "negative left", "negative row",
                                        "negative width", "negative height", "past the right edge",
                                        "negative bitmap width"};

// A region that usually lies inside the bitmap, touches its edges often, and
// now and then does not fit at all.
model::Frame randomFrame(Random& r, int32_t* rows, Kind* kind) {
  model::Frame f;
  // One bitmap in four may be up to 400 wide, the rest up to 64. The width is at least 1 here, so
  // only the sign change below can make it negative.
  f.bitmapWidth = int32_t(1 + r.below(r.below(4) == 0 ? 400 : 64));
  *rows = int32_t(1 + r.below(r.below(4) == 0 ? 300 : 48));
  f.width = int32_t(r.below(uint32_t(f.bitmapWidth) + 1));
  f.height = int32_t(r.below(uint32_t(*rows) + 1));
  // A bitmap 10 wide with a region 4 wide gives a left of 0 to 6, so the region still fits. The +
  // 1 also keeps the range above zero when the region fills the bitmap.
  f.left = int32_t(r.below(uint32_t(f.bitmapWidth - f.width) + 1));
  f.row = int32_t(r.below(uint32_t(*rows - f.height) + 1));
  if (r.below(3) == 0) f.left = f.bitmapWidth - f.width;  // against the right edge
  if (r.below(3) == 0) f.row = *rows - f.height;          // against the last row
  // Draws 0 to 5 pick the six kinds after kInside, and 6 to 15 leave the region inside, 10 draws
  // in 16. A new kind placed before kKinds takes its share from those ten.
  const uint32_t choice = r.below(16);
  *kind = choice < kKinds - 1 ? Kind(choice + 1) : kInside;
  switch (*kind) {
    case kNegativeLeft: f.left = -int32_t(1 + r.below(5)); break;
    case kNegativeRow: f.row = -int32_t(1 + r.below(5)); break;
    case kNegativeWidth: f.width = -int32_t(1 + r.below(50)); break;
    case kNegativeHeight: f.height = -int32_t(1 + r.below(50)); break;
    // The region ends 1 to 3 pixels beyond the right edge, whatever left was chosen above.
    case kPastRightEdge: f.left = f.bitmapWidth - f.width + 1 + int32_t(r.below(3)); break;
    case kNegativeBitmapWidth: f.bitmapWidth = -f.bitmapWidth; break;
    default: break;
  }
  f.progressBits = randomProgress(r);
  return f;
}

int testRandomRecords(int count) {
  // The fixed seed repeats the same sequence on every run of a build, so a record number from a
  // failure finds the same record again.
  Random r(20261223);
  int failures = 0, writing = 0;
  int kindCount[kKinds] = {}, kindWrote[kKinds] = {}, emptyRegions = 0;
  for (int i = 0; i < count; ++i) {
    int32_t rows = 0;
    Kind kind = kInside;
    const model::Frame f = randomFrame(r, &rows, &kind);
    // The buffers are sized by the magnitude, since the width in the record may be negative.
    const int32_t w = f.bitmapWidth > 0 ? f.bitmapWidth : -f.bitmapWidth;
    const size_t bytes = size_t(model::strideOf(w)) * size_t(rows);
    GuardedBuffer dst(bytes, r.next()), a(bytes, r.next()), b(bytes, r.next());
    GuardedBuffer header(host::kBitmapInfoHeaderBytes, 0), record(host::frame::kBytes, r.next());
    host::writeBitmapInfoHeader(header.data(), f.bitmapWidth, rows);
    // One record in four uses A as its own destination, so the effect has to work in place.
    const bool dstIsA = r.below(4) == 0;
    GuardedBuffer& out = dstIsA ? a : dst;
    host::writeFrameRecord(record.data(), {out.data(), header.data(), a.data(), b.data(), f.progressBits, f.left,
                                           f.row, f.width, f.height});
    // This copy must be taken before the call, while the destination still holds its first
    // contents. With dst = A the model also reads A from the copy, and so works in place as the
    // plug-in does.
    GuardedBuffer expected = out;
    model::render(f, expected.data(), dstIsA ? expected.data() : a.data(), b.data());
    const GuardedBuffer recordBefore = record;
    writing += model::writesRegion(f);

    const GuardedBuffer outBefore = out;
    const int result = applyEffect(1, record.data());
    // all() takes in the guard bytes, so a write just outside the bitmap counts as a difference
    // too.
    const long at = model::firstDifference(expected.all(), out.all());
    ++kindCount[kind];
    // Counts changed bytes, not writes: a region rewritten with the values it already held is not
    // counted.
    kindWrote[kind] += model::firstDifference(outBefore.all(), out.all()) >= 0;
    emptyRegions += kind == kInside && (f.width == 0 || f.height == 0);
    const bool ok = result == 1 && at < 0 && model::firstDifference(recordBefore.all(), record.all()) < 0;
    // Only failures advance the counter, and the first ten are printed in full; later ones just
    // add to the total.
    if (!ok && failures++ < 10)
      CHECK(false, "record %d: bitmap %d x %d, region (%d,%d) %d x %d, bits 0x%08X%s: result %d, first wrong byte %ld",
            i, f.bitmapWidth, rows, f.left, f.row, f.width, f.height, f.progressBits, dstIsA ? ", dst = A" : "",
            result, at);
  }
  CHECK(failures == 0, "%d of %d random records differ from the model", failures, count);
  std::printf("random records: %d, of which %d write a region; %d differ from the model\n", count, writing, failures);
  for (int k = 0; k < kKinds; ++k)
    std::printf("  %-26s %5d records, %5d changed the destination%s\n", kKindNames[k], kindCount[k], kindWrote[k],
                k == kInside ? " (the others' regions are empty or the effect kept A's bytes)" : "");
  std::printf("  (%d of the inside regions are empty)\n", emptyRegions);
  return failures;
}

// Each thread owns one region of a shared frame and cycles through a few
// progress values, checking its region against the model after every call.
struct Worker {
  // Each worker needs a record of its own, because work rewrites the progress in it before every
  // call.
  uint8_t* record;
  const model::Frame* frames;  // one per progress value, same region
  const std::vector<uint8_t>* expected;  // the whole destination after each
  int progressCount;
  const uint8_t* dst;
  size_t stride;
  double stopAt;
  // Only the owning thread writes the two counters; testThreads reads them once the threads have
  // ended.
  long calls = 0;
  long mismatches = 0;
};

// Seconds from an arbitrary start, so only differences mean anything: 25000000 ticks at 10000000 a
// second give 2.5.
double now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return double(c.QuadPart) / double(f.QuadPart);
}

DWORD WINAPI work(LPVOID arg) {
  Worker* w = static_cast<Worker*>(arg);
  for (int k = 0; now() < w->stopAt; k = (k + 1) % w->progressCount) {
    host::putWord(w->record, host::frame::kProgress, w->frames[k].progressBits);
    applyEffect(1, w->record);
    ++w->calls;
    const model::Frame& f = w->frames[k];
    for (int32_t y = 0; y < f.height; ++y) {
      // Three bytes a pixel: a region at left 171, top 129 starts at byte 129 * stride + 513.
      const size_t at = size_t(f.row + y) * w->stride + 3 * size_t(f.left);
      // Compares only this worker's own pixels, as other threads may be writing the rest of the
      // frame at this moment.
      if (std::memcmp(w->dst + at, w->expected[k].data() + at, 3 * size_t(f.width)) != 0) {
        ++w->mismatches;
        // Leaving at the first wrong row keeps the count at one mismatch a call at most.
        break;
      }
    }
  }
  return 0;
}

void testThreads(double seconds) {
  const int32_t width = 517, rows = 389;
  constexpr int kColumns = 3, kBands = 3, kThreads = kColumns * kBands, kProgressCount = 4;
  const size_t stride = size_t(model::strideOf(width)), bytes = stride * rows;
  GuardedBuffer dst(bytes, 1), a(bytes, 2), b(bytes, 3), header(host::kBitmapInfoHeaderBytes, 0);
  host::writeBitmapInfoHeader(header.data(), width, rows);
  const GuardedBuffer dstBefore = dst;

  model::Frame frames[kThreads][kProgressCount];
  std::vector<uint8_t> expected[kThreads][kProgressCount];
  std::vector<uint8_t> records[kThreads];
  Worker workers[kThreads];
  const double stopAt = now() + seconds;
  for (int t = 0; t < kThreads; ++t) {
    // Column edges at odd pixels, so that neighbouring regions share 32-bit words.
    const int32_t left = (t % kColumns) * 171, top = (t / kColumns) * 129;
    // The last column and band take the remainder, 517 - 342 = 175 and 389 - 258 = 131, so the
    // nine regions cover the frame without overlapping. Thread 5 gets left 342, top 129, 175 x
    // 129.
    const int32_t w = t % kColumns == kColumns - 1 ? width - left : 171;
    const int32_t h = t / kColumns == kBands - 1 ? rows - top : 129;
    for (int k = 0; k < kProgressCount; ++k) {
      const float progress[] = {0.13f + 0.07f * t, 0.5f, 1.0f, 0.0f};
      frames[t][k] = {width, left, top, w, h, model::bitsOf(progress[k])};
      // Each image starts from the untouched frame, so a call must give the same region whatever
      // the previous progress left there.
      GuardedBuffer e = dstBefore;
      model::render(frames[t][k], e.data(), a.data(), b.data());
      expected[t][k].assign(e.data(), e.data() + bytes);
    }
    records[t].assign(host::frame::kBytes, 0);
    // The progress of 0 is a placeholder that work replaces before the first call.
    host::writeFrameRecord(records[t].data(), {dst.data(), header.data(), a.data(), b.data(), 0, left, top, w, h});
    workers[t] = Worker{records[t].data(), frames[t], expected[t], kProgressCount, dst.data(), stride, stopAt};
  }
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) threads[t] = CreateThread(nullptr, 0, work, &workers[t], 0, nullptr);
  // Must come before the counters and the frame are read, and before this function returns, since
  // the threads use its local arrays. One wait takes at most 64 handles, a limit on kThreads.
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  long calls = 0, mismatches = 0;
  for (int t = 0; t < kThreads; ++t) {
    CloseHandle(threads[t]);
    calls += workers[t].calls;
    mismatches += workers[t].mismatches;
  }
  CHECK(mismatches == 0, "%ld of %ld calls from %d threads left their region different from the model",
        mismatches, calls, kThreads);
  const std::vector<uint8_t>& all = dst.all();
  bool guards = true;
  // Walks inwards from both ends at once. The workers look only inside their regions, so this is
  // what catches a write beyond the frame.
  for (size_t i = 0; i < model::kGuardBytes; ++i) guards &= all[i] == 0xA5 && all[all.size() - 1 - i] == 0xA5;
  CHECK(guards, "threads: a guard byte around the shared frame changed");
  std::printf("threads: %d threads, %ld calls in %.1f s, %ld mismatches\n", kThreads, calls, seconds, mismatches);
}

}  // namespace

int main(int argc, char** argv) {
  HMODULE plugin = check::loadPlugin(argc, argv);
  applyEffect = check::exportOf<host::ApplyEffectFn>(plugin, host::kApplyEffectName);
  const int records = argc > 2 ? std::atoi(argv[2]) : 5000;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  testRandomRecords(records);
  testThreads(seconds);
  return check::summary();
}
