// Timing one frame through a plug-in, next to a plain copy of the same bytes,
// in the same process. Times are medians of repeated runs, so that a noisy
// machine moves them less.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_records.h"

namespace host {

// Three full frames of one size and the record that renders all of it.
class BenchFrames {
 public:
  BenchFrames(int32_t width, int32_t height)
      : width_(width), height_(height), bytes_((3 * size_t(width) + 3) / 4 * 4 * size_t(height)),
        dst_(bytes_), a_(bytes_), b_(bytes_), header_(kBitmapInfoHeaderBytes), record_(frame::kBytes, 0) {
    for (size_t i = 0; i < bytes_; ++i) {
      a_[i] = uint8_t(i * 7);
      b_[i] = uint8_t(i * 13 + 5);
    }
    writeBitmapInfoHeader(header_.data(), width, height);
    setProgress(0.0f);
  }
  void setProgress(float progress) {
    writeFrameRecord(record_.data(), {dst_.data(), header_.data(), a_.data(), b_.data(), floatBits(progress),
                                      0, 0, width_, height_});
  }
  uint8_t* record() { return record_.data(); }
  uint8_t* dst() { return dst_.data(); }
  const uint8_t* a() const { return a_.data(); }
  const uint8_t* b() const { return b_.data(); }
  size_t bytes() const { return bytes_; }

 private:
  int32_t width_, height_;
  size_t bytes_;
  std::vector<uint8_t> dst_, a_, b_, header_, record_;
};

inline double secondsNow() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(frequency.QuadPart);
}

// Seconds per call of `fn`, timed over `calls` calls.
template <typename Fn>
double secondsPerCall(Fn& fn, int calls) {
  const double start = secondsNow();
  for (int c = 0; c < calls; ++c) fn();
  return (secondsNow() - start) / calls;
}

// How many calls make a sample of about 20 ms.
template <typename Fn>
int callsPerSample(Fn& fn) {
  fn();  // warm the caches and the page tables
  const double once = secondsPerCall(fn, 1);
  return once > 0.02 ? 1 : int(0.02 / (once > 1e-7 ? once : 1e-7)) + 1;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times `subject` and `reference` in alternation, so that both see the same
// machine load, and gives the medians of their times and of their ratio.
struct Comparison {
  double subjectSeconds, referenceSeconds, ratio;
};

template <typename Subject, typename Reference>
Comparison compare(Subject&& subject, Reference&& reference, int samples = 15) {
  const int subjectCalls = callsPerSample(subject), referenceCalls = callsPerSample(reference);
  std::vector<double> subjectTimes, referenceTimes, ratios;
  for (int s = 0; s < samples; ++s) {
    const double r = secondsPerCall(reference, referenceCalls);
    const double t = secondsPerCall(subject, subjectCalls);
    subjectTimes.push_back(t);
    referenceTimes.push_back(r);
    ratios.push_back(t / r);
  }
  return {median(subjectTimes), median(referenceTimes), median(ratios)};
}

// One frame through the plug-in at `progress`, against a memcpy of the same
// bytes.
inline Comparison comparePluginWithCopy(ApplyEffectFn apply, BenchFrames& frames, float progress,
                                        int samples = 15) {
  frames.setProgress(progress);
  return compare([&] { apply(1, frames.record()); },
                 [&] {
                   std::memcpy(frames.dst(), frames.a(), frames.bytes());
                   __asm__ volatile("" : : "r"(frames.dst()) : "memory");
                 },
                 samples);
}

}  // namespace host
