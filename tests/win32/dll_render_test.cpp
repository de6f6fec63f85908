// SPDX-License-Identifier: MIT
// feDLLApplyEffect through the built plug-in, loaded as the host loads it.
// Records are built byte by byte at their offsets, every buffer has guard
// bytes, and every byte is compared with the independent model.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cases.h"
#include "check.h"
#include "guarded_buffer.h"
#include "host_records.h"
#include "reference_model.h"

namespace {

using model::GuardedBuffer;

// Set once in main before any test runs, so the threads started in testThreads read it without
// locking.
host::ApplyEffectFn applyEffect;

uint32_t bits(float v) { return model::bitsOf(v); }

// The five buffers behind one call. Their starting bytes follow from the seed, and testThreads
// relies on that: it builds three scenes with equal arguments and expects them to start out
// identical.
struct Scene {
  // A width of zero or less is sized as one pixel, so the stride used for the allocation comes
  // from a positive width, while the bitmap header still receives the real value. rows is not
  // clamped and must not be negative.
  Scene(int32_t bitmapWidth, int32_t rows, uint64_t seed)
      : bytes(static_cast<size_t>(model::strideOf(bitmapWidth > 0 ? bitmapWidth : 1)) * rows),
        dst(bytes, seed * 5 + 1), a(bytes, seed * 5 + 2), b(bytes, seed * 5 + 3),
        header(host::kBitmapInfoHeaderBytes, seed * 5 + 4), record(host::frame::kBytes, seed * 5 + 5) {
    host::writeBitmapInfoHeader(header.data(), bitmapWidth, rows);
  }
  // Must stay declared ahead of the buffers: members are initialised in declaration order, and
  // dst, a and b take their size from it.
  size_t bytes;
  GuardedBuffer dst, a, b, header, record;
};

// Calls the export on `f` and compares the destination, both clips, the
// header and the record, guards included, with what the model leaves.
bool runCase(const model::Frame& f, bool dstIsA, int nRender, const std::string& name, int rows) {
  // Mixing the progress bits with the region varies the buffer contents between cases. Progress
  // 0.5 (0x3F000000) with width 20 and left 0 gives 0x3F000000 ^ 2620 = 0x3F000A3C.
  Scene s(f.bitmapWidth, rows, f.progressBits ^ static_cast<uint32_t>(f.width * 131 + f.left));
  uint8_t* dst = dstIsA ? s.a.data() : s.dst.data();
  host::writeFrameRecord(s.record.data(), {dst, s.header.data(), s.a.data(), s.b.data(), f.progressBits,
                                           f.left, f.row, f.width, f.height});
  // Copied after the record is filled in and before the export runs, so the expectation starts
  // from the same bytes as the real buffers. Clip B, the header and the record are const because
  // the call must leave them as they were.
  GuardedBuffer expectedDst = s.dst, expectedA = s.a;
  const GuardedBuffer b = s.b, header = s.header, record = s.record;
  // With nRender 0 the copies stay as they are, so the comparison below demands that nothing was
  // written. When the destination is clip A, the model gets the same pointer twice and works in
  // place too; s.dst must then come back unchanged.
  if (nRender != 0) {
    if (dstIsA) model::render(f, expectedA.data(), expectedA.data(), b.data());
    else model::render(f, expectedDst.data(), expectedA.data(), b.data());
  }

  const int result = applyEffect(nRender, s.record.data());
  bool ok = CHECK(result == 1, "%s: expected result 1, got %d", name.c_str(), result);
  const struct {
    const char* what;
    const GuardedBuffer& expected;
    const GuardedBuffer& actual;
  } buffers[] = {{"destination", expectedDst, s.dst}, {"clip A", expectedA, s.a}, {"clip B", b, s.b},
                 {"bitmap header", header, s.header}, {"frame record", record, s.record}};
  for (const auto& buf : buffers) {
    // The index counts from the first guard byte, not from data(). A negative value means the
    // buffers are equal.
    const long at = model::firstDifference(buf.expected.all(), buf.actual.all());
    // &= does not short-circuit, so every buffer that differs is reported, not just the first.
    ok &= CHECK(at < 0, "%s: %s differs at byte %ld (guards included): expected 0x%02X, got 0x%02X",
                name.c_str(), buf.what, at, at < 0 ? 0 : buf.expected.all()[at],
                at < 0 ? 0 : buf.actual.all()[at]);
  }
  return ok;
}

// Every shape of the shared table at every progress value, with the
// destination apart from both clips and with the destination being clip A.
void testGeometriesAndProgress() {
  int failed = 0, run = 0;
  for (const model::RegionCase& g : model::regionCases()) {
    for (uint32_t p : model::progressCases()) {
      for (int dstIsA = 0; dstIsA < 2; ++dstIsA) {
        const model::Frame f{g.bitmapWidth, g.left, g.row, g.width, g.height, p};
        char name[160];
        std::snprintf(name, sizeof name, "%s, progress bits 0x%08X%s", g.name, p, dstIsA ? ", dst = A" : "");
        // Counts failed cases, whereas the harness totals count single checks; each case makes
        // six, one for the result and five for the buffers.
        failed += !runCase(f, dstIsA != 0, 1, name, g.bitmapRows);
        ++run;
      }
    }
  }
  std::printf("geometry x progress: %d cases, %d failed\n", run, failed);
}

// The host's first argument: zero does nothing, any other value renders.
void testRenderFlag() {
  const model::Frame f{20, 0, 0, 20, 20, bits(0.5f)};
  runCase(f, false, 0, "nRender 0", 20);
  runCase(f, false, 2, "nRender 2", 20);
  // A negative value shows that the flag is tested against zero, not for being positive.
  runCase(f, false, -1, "nRender -1", 20);
  CHECK(applyEffect(0, nullptr) == 1, "nRender 0 with a null record must return 1");
  CHECK(applyEffect(1, nullptr) == 1, "a null record must return 1");
}

// A null pointer in the record writes nothing.
void testNullPointers() {
  const size_t offsets[] = {host::frame::kDstBits, host::frame::kDstHeader, host::frame::kSrcABits,
                            host::frame::kSrcBBits};
  for (size_t offset : offsets) {
    Scene s(20, 20, offset);
    host::writeFrameRecord(s.record.data(), {s.dst.data(), s.header.data(), s.a.data(), s.b.data(),
                                             bits(0.5f), 0, 0, 20, 20});
    // Clears one pointer in an otherwise valid record, so each round exercises a single null
    // field.
    host::putWord(s.record.data(), offset, 0);
    const GuardedBuffer before = s.dst;
    const int result = applyEffect(1, s.record.data());
    CHECK(result == 1 && model::firstDifference(before.all(), s.dst.all()) < 0,
          "null pointer at record offset %u: expected result 1 and no write, got %d", unsigned(offset), result);
  }
}

// cdecl: the callee leaves its two arguments on the stack for the caller.
void testCallingConvention() {
  void* fn = reinterpret_cast<void*>(applyEffect);
  uint32_t espBefore, espAfter;
  uint32_t nRender = 0, frameArg = 0;
  // Pushes the arguments right to left, with ESI holding the stack pointer from before and EDI the
  // one after the call. If ESP starts at 0x1000, a cdecl callee returns with 0xFF8, a difference
  // of 8; one that popped its own arguments would give 0. ESP is restored from ESI either way, so
  // the test survives a mismatch. Both arguments are zero, so nothing is rendered.
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %%edx\n\t"
      "pushl %%ecx\n\t"
      "call *%%eax\n\t"
      "movl %%esp, %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&S"(espBefore), "=&D"(espAfter), "+a"(fn), "+c"(nRender), "+d"(frameArg)
      :
      : "memory", "cc");
  CHECK(espBefore - espAfter == 8, "cdecl: expected the arguments (8 bytes) left on the stack, %d left",
        int(espBefore - espAfter));
}

// Threads rendering disjoint regions of one frame at once must give what
// the same calls give one after another.
struct ThreadJob {
  // Points into a vector owned by testThreads, which must outlive the thread.
  uint8_t* record;
  int repeats;
};

DWORD WINAPI renderRepeatedly(LPVOID arg) {
  ThreadJob* job = static_cast<ThreadJob*>(arg);
  // Repeating is harmless to the result: the destination is separate from both clips, so each pass
  // reads the same input and should write the same bytes.
  for (int i = 0; i < job->repeats; ++i) applyEffect(1, job->record);
  return 0;
}

void testThreads() {
  // Neither size divides evenly, so the last column and band take the remainder: columns of 160,
  // 160, 160 and 163, bands of 200 and 201. Thread 7 gets left 480, top 200, width 163, height
  // 201. Together the regions cover the frame without overlapping.
  const int32_t width = 643, rows = 401;
  constexpr int kColumns = 4, kBands = 2, kThreads = kColumns * kBands;
  Scene serial(width, rows, 99), parallel(width, rows, 99);
  std::vector<std::vector<uint8_t>> serialRecords, parallelRecords;
  for (int t = 0; t < kThreads; ++t) {
    const int32_t left = (t % kColumns) * (width / kColumns), top = (t / kColumns) * (rows / kBands);
    const int32_t w = (t % kColumns == kColumns - 1) ? width - left : width / kColumns;
    const int32_t h = (t / kColumns == kBands - 1) ? rows - top : rows / kBands;
    // Gives each region its own progress, from 0.1 to 0.87.
    const uint32_t p = bits(0.1f + 0.11f * t);
    for (Scene* s : {&serial, &parallel}) {
      std::vector<uint8_t> record(host::frame::kBytes, 0);
      host::writeFrameRecord(record.data(), {s->dst.data(), s->header.data(), s->a.data(), s->b.data(), p,
                                             left, top, w, h});
      (s == &serial ? serialRecords : parallelRecords).push_back(record);
    }
  }
  for (auto& r : serialRecords) applyEffect(1, r.data());

  ThreadJob jobs[kThreads];
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    jobs[t] = {parallelRecords[t].data(), 200};
    threads[t] = CreateThread(nullptr, 0, renderRepeatedly, &jobs[t], 0, nullptr);
  }
  // All threads must have finished before parallel.dst is read and before the jobs, records and
  // scenes go out of scope.
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  const long at = model::firstDifference(serial.dst.all(), parallel.dst.all());
  CHECK(at < 0, "%d threads x 200 calls on disjoint regions: differs from the serial result at byte %ld",
        kThreads, at);

  // And the serial result itself matches the model.
  Scene fresh(width, rows, 99);
  // The model starts from an unrendered scene with the same seed and draws all eight regions into
  // this one buffer; as they are disjoint, their order does not matter.
  GuardedBuffer expected = fresh.dst;
  for (int t = 0; t < kThreads; ++t) {
    const uint8_t* r = serialRecords[t].data();
    const model::Frame f{width, int32_t(host::getWord(r, host::frame::kLeft)),
                         int32_t(host::getWord(r, host::frame::kRow)),
                         int32_t(host::getWord(r, host::frame::kWidth)),
                         int32_t(host::getWord(r, host::frame::kHeight)), host::getWord(r, host::frame::kProgress)};
    model::render(f, expected.data(), fresh.a.data(), fresh.b.data());
  }
  CHECK(model::firstDifference(expected.all(), serial.dst.all()) < 0, "serial result differs from the model");
}

}  // namespace

// Resolves the export before the first test, since all of them call through applyEffect. A failed
// check does not stop the run; the exit code is 1 if any failed.
int main(int argc, char** argv) {
  HMODULE plugin = check::loadPlugin(argc, argv);
  applyEffect = check::exportOf<host::ApplyEffectFn>(plugin, host::kApplyEffectName);
  testCallingConvention();
  testRenderFlag();
  testNullPointers();
  testGeometriesAndProgress();
  testThreads();
  return check::summary();
}
