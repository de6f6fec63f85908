// SPDX-License-Identifier: MIT
// The renderer's speed next to a plain copy of the same region and a literal
// per-pixel sweep, at three frame sizes and three progress values. Ends with
// a table of ratios of medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_bench.h"
#include "reference_model.h"
#include "renderer_frame.h"
#include "tile_renderer.h"

namespace {

using Size = bench::FrameSize;
// These values also become part of the benchmark names, cut to three characters, and the ratio
// table looks up "0.0", "0.5" and "1.0" literally. A change here has to be matched there.
const float kProgress[] = {0.0f, 0.5f, 1.0f};

// Buffers for one frame size. Members are initialised in the order they are declared, so size,
// stride and bytes must stay ahead of the vectors whose lengths depend on them.
struct Frames {
  explicit Frames(Size s)
      : size(s), stride(dapple::bitmapStride(s.width)), bytes(stride * s.height),
        dst(bytes, 1), a(bytes, 2), b(bytes, 3), header(model::bitmapHeader(s.width)) {
    for (size_t i = 0; i < bytes; ++i) {
      a[i] = uint8_t(i * 7);
      b[i] = uint8_t(i * 13 + 5);
    }
  }
  // Built on pointers into this object's vectors, so the Frames must outlive the result and its
  // vectors must not be resized meanwhile.
  dapple::TransitionFrame frame(float progress) {
    const model::Frame f{size.width, 0, 0, size.width, size.height, model::bitsOf(progress)};
    return model::rendererFrame(f, dst.data(), header.data(), a.data(), b.data());
  }
  Size size;
  size_t stride, bytes;
  std::vector<uint8_t> dst, a, b, header;
};

// Copies the whole bitmap, row padding included. DoNotOptimize and ClobberMemory make the compiler
// treat the destination as read, or it could drop the copy.
void BM_Memcpy(benchmark::State& state, Size s) {
  Frames f(s);
  for (auto _ : state) {
    std::memcpy(f.dst.data(), f.a.data(), f.bytes);
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// The frame description is made once before the loop, so only renderTransition is timed.
void BM_Render(benchmark::State& state, Size s, float progress) {
  Frames f(s);
  const dapple::TransitionFrame t = f.frame(progress);
  for (auto _ : state) {
    dapple::renderTransition(t);
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

void BM_PerPixelSweep(benchmark::State& state, Size s, float progress) {
  Frames f(s);
  const model::Frame m{s.width, 0, 0, s.width, s.height, model::bitsOf(progress)};
  for (auto _ : state) {
    model::render(m, f.dst.data(), f.a.data(), f.b.data());
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
}

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Keeps each benchmark's median real time for the ratio table.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  // The library reports a median aggregate only for repeated benchmarks, for instance with
  // --benchmark_repetitions=5; without repetitions the map stays empty. The key is the name as
  // registered, without the "_median" suffix that the console shows.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    // The base class still prints the usual console lines.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  for (Size s : bench::defaultSizes()) {
    const std::string n = sizeName(s);
    benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), BM_Memcpy, s);
    for (float p : kProgress) {
      // to_string gives "0.500000", of which the first three characters, "0.5", are kept.
      const std::string pn = std::to_string(p).substr(0, 3);
      benchmark::RegisterBenchmark(("render/" + n + "/" + pn).c_str(), BM_Render, s, p);
    }
    benchmark::RegisterBenchmark(("sweep/" + n + "/0.5").c_str(), BM_PerPixelSweep, s, 0.5f);
  }
  benchmark::Initialize(&argc, argv);
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nratios of medians (lower is faster)\n");
  std::printf("%-10s %14s %14s %14s %16s\n", "size", "p=0 / memcpy", "p=0.5 / memcpy", "p=1 / memcpy",
              "sweep / p=0.5");
  for (Size s : bench::defaultSizes()) {
    const std::string n = sizeName(s);
    // A benchmark without a median, such as one left out by a filter, counts as 0 here.
    auto m = [&](const std::string& name) {
      auto it = reporter.medians.find(name);
      return it == reporter.medians.end() ? 0.0 : it->second;
    };
    const double copy = m("memcpy/" + n);
    // With no memcpy median there is nothing to divide by, so the size gets no line.
    if (copy == 0) continue;
    const double tile = m("render/" + n + "/0.5");
    // With medians of 2 for memcpy, 3 for the render at 0.5 and 60 for the sweep, the line shows
    // 1.50 and 20.0. A missing render shows as 0.00, and the last column falls back to 0.0 rather
    // than dividing by zero.
    std::printf("%-10s %14.2f %14.2f %14.2f %16.1f\n", n.c_str(), m("render/" + n + "/0.0") / copy,
                tile / copy, m("render/" + n + "/1.0") / copy, tile ? m("sweep/" + n + "/0.5") / tile : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
