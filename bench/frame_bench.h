// SPDX-License-Identifier: MIT
// Timing one frame through a module next to the copies that bound it, in
// the same process and the same run: a memcpy of the same bytes, and for the
// tile path a copy of the same bytes from the same two sources (the floor no
// tile renderer can beat), and the effect's own runs of tiles, each copied by
// the C library's memcpy (what the pattern itself costs). Each regime is timed:
//   hot   the same frames again and again, in the cache after the first call;
//   cold  every call on other frames, rotating through sets that together
//         exceed the last-level cache several times.
// Times are medians of samples taken in alternation with the references, so
// that both see the same machine load. Portable: efphost uses it under Win32,
// the frei0r benchmark natively.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "output_file.h"
#include "reference_model.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace bench {

// What a module is asked to render: one frame's three buffers and a progress.
using RenderFn = std::function<void(uint8_t* dst, const uint8_t* a, const uint8_t* b, float progress)>;

struct FrameSize {
  int32_t width, height;
};

inline const std::vector<FrameSize>& defaultSizes() {
  static const std::vector<FrameSize> sizes = {{720, 576}, {1920, 1080}, {3840, 2160}};
  return sizes;
}

// Sets of three frames (destination, A, B) of `frameBytes` each.
class FrameSets {
 public:
  FrameSets(size_t frameBytes, size_t sets) : frameBytes_(frameBytes), storage_(sets) {
    for (size_t s = 0; s < sets; ++s) {
      storage_[s].resize(3 * frameBytes);
      uint8_t* p = storage_[s].data();
      for (size_t i = 0; i < 3 * frameBytes; ++i) p[i] = uint8_t(i * 7 + s * 13 + (i >> 12));
    }
  }
  size_t count() const { return storage_.size(); }
  uint8_t* dst(size_t s) { return storage_[s].data(); }
  uint8_t* a(size_t s) { return storage_[s].data() + frameBytes_; }
  const uint8_t* b(size_t s) { return storage_[s].data() + 2 * frameBytes_; }

 private:
  size_t frameBytes_;
  std::vector<std::vector<uint8_t>> storage_;
};

#ifndef _WIN32
// The last-level cache's size as the system reports it, or 0 (efphost asks
// Windows in its own way).
inline size_t lastLevelCacheBytes() {
#ifdef _SC_LEVEL3_CACHE_SIZE
  const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (l3 > 0) return size_t(l3);
#endif
  return 0;
}
#endif

inline double secondsNow() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Keeps the compiler from dropping a copy whose result nobody reads.
inline void touched(void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

struct Row {
  std::string size;
  double megabytes;  // of one frame
  const char* progress;
  const char* regime;
  double moduleMs, memcpyMs, floorMs, runsMs;
};

// The effect's runs of one row at a level: (first byte, bytes, from B), for
// each band of tile rows, built from the model's ranks and tile layout for
// the grid (the classic 10 x 10 one by default).
struct Span {
  size_t offset, bytes;
  bool fromB;
};

inline std::vector<std::vector<Span>> runsAt(int32_t width, size_t pixelBytes, int64_t level,
                                             const model::Settings& grid = model::Settings()) {
  const std::vector<int32_t> ranks = model::ranksOf(grid);
  std::vector<int32_t> columns(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) columns[size_t(x)] = model::tileOnSide(x, width, grid.across, model::classicGrid(grid));
  std::vector<std::vector<Span>> bands(size_t(grid.down));
  for (int32_t band = 0; band < grid.down; ++band) {
    std::vector<Span>& spans = bands[size_t(band)];
    for (int32_t x = 0; x < width; ++x) {
      const bool fromB = ranks[size_t(band) * grid.across + columns[size_t(x)]] <= level;
      if (!spans.empty() && spans.back().fromB == fromB) spans.back().bytes += pixelBytes;
      else spans.push_back({x * pixelBytes, pixelBytes, fromB});
    }
  }
  return bands;
}

// How many sets the cold regime rotates through: together at least four
// times the last-level cache (`cacheBytes`, or 32 MiB where unknown), and at
// least two.
inline size_t coldSets(size_t frameBytes, size_t cacheBytes) {
  const size_t target = 4 * (cacheBytes ? cacheBytes : size_t(32) << 20);
  const size_t perSet = 3 * frameBytes;
  return std::max<size_t>(2, (target + perSet - 1) / perSet);
}

// Times `subject` and the two references in alternation over `samples`
// samples of about 20 ms each; each call takes the next set.
struct Timing {
  double subject, memcpy, floor, runs;
};

inline Timing timeAll(FrameSets& sets, const std::function<void(size_t)>& subject,
                      const std::function<void(size_t)>& copy, const std::function<void(size_t)>& floor,
                      const std::function<void(size_t)>& runs, int samples) {
  const size_t n = sets.count();
  auto perCall = [&](const std::function<void(size_t)>& fn, int calls) {
    const double start = secondsNow();
    for (int c = 0; c < calls; ++c) fn(size_t(c) % n);
    return (secondsNow() - start) / calls;
  };
  // Warm the page tables, then size the samples.
  for (size_t s = 0; s < n; ++s) subject(s), copy(s), floor(s), runs(s);
  const double once = std::max(perCall(subject, int(n)), 1e-7);
  const int calls = std::max<int>(int(n), int(0.02 / once) / int(n) * int(n));
  std::vector<double> a, b, c, d;
  for (int s = 0; s < samples; ++s) {
    b.push_back(perCall(copy, calls));
    a.push_back(perCall(subject, calls));
    c.push_back(perCall(floor, calls));
    d.push_back(perCall(runs, calls));
  }
  return {median(a), median(b), median(c), median(d)};
}

// The table for one module: every size, progress 0, 0.5 (also in place, the
// destination being clip A) and 1, hot and cold. Frames are `pixelBytes`
// pixels in rows of frameBytesOf(size) / height bytes.
// `grid` is the grid the module renders, for the runs it is compared with.
inline std::vector<Row> measure(const RenderFn& render, const std::vector<FrameSize>& sizes, size_t pixelBytes,
                                size_t (*frameBytesOf)(FrameSize), size_t cacheBytes, int samples = 11,
                                const model::Settings& grid = model::Settings()) {
  std::vector<Row> rows;
  struct Case {
    const char* name;
    float progress;
    bool inPlace;
    double fractionOfB;  // share of the frame that the two-source floor takes from B
  };
  const Case cases[] = {{"0", 0.0f, false, 0.0}, {"0.5", 0.5f, false, 0.5}, {"0.5 in place", 0.5f, true, 0.5},
                        {"1", 1.0f, false, 1.0}};
  for (const FrameSize& size : sizes) {
    const size_t bytes = frameBytesOf(size);
    for (int cold = 0; cold < 2; ++cold) {
      FrameSets sets(bytes, cold ? coldSets(bytes, cacheBytes) : 1);
      for (const Case& c : cases) {
        const size_t fromB = size_t(double(bytes) * c.fractionOfB) / 64 * 64;
        auto subject = [&](size_t s) {
          render(c.inPlace ? sets.a(s) : sets.dst(s), sets.a(s), sets.b(s), c.progress);
        };
        auto copy = [&](size_t s) {
          std::memcpy(sets.dst(s), sets.a(s), bytes);
          touched(sets.dst(s));
        };
        // In place, only B's share needs writing; otherwise A's share too.
        auto floor = [&](size_t s) {
          if (!c.inPlace) std::memcpy(sets.dst(s), sets.a(s), bytes - fromB);
          uint8_t* target = c.inPlace ? sets.a(s) : sets.dst(s);
          std::memcpy(target + (bytes - fromB), sets.b(s) + (bytes - fromB), fromB);
          touched(target);
        };
        // The effect's runs at this progress; the endpoints are one run a row.
        const int64_t tiles = int64_t(grid.across) * grid.down;
        const int64_t level = model::levelOf(model::bitsOf(c.progress), tiles);
        const std::vector<std::vector<Span>> bands = runsAt(size.width, pixelBytes, level, grid);
        const size_t stride = bytes / size_t(size.height);
        std::vector<int32_t> bandOf(size_t(size.height));
        for (int32_t y = 0; y < size.height; ++y)
          bandOf[size_t(y)] = model::tileOnSide(y, size.height, grid.down, model::classicGrid(grid));
        auto runs = [&](size_t s) {
          uint8_t* target = c.inPlace ? sets.a(s) : sets.dst(s);
          for (int32_t y = 0; y < size.height; ++y) {
            const size_t row = size_t(y) * stride;
            for (const Span& span : bands[size_t(bandOf[size_t(y)])]) {
              if (c.inPlace && !span.fromB) continue;
              std::memcpy(target + row + span.offset, (span.fromB ? sets.b(s) : sets.a(s)) + row + span.offset,
                          span.bytes);
            }
          }
          touched(target);
        };
        const Timing t = timeAll(sets, subject, copy, floor, runs, samples);
        rows.push_back({std::to_string(size.width) + "x" + std::to_string(size.height), double(bytes) / 1e6, c.name,
                        cold ? "cold" : "hot", t.subject * 1e3, t.memcpy * 1e3, t.floor * 1e3, t.runs * 1e3});
      }
    }
  }
  return rows;
}

// One table, a line per size, progress and regime, with the ratios.
inline void printTable(std::FILE* out, const char* module, const std::vector<Row>& rows) {
  std::fprintf(out,
               "%s: medians per frame. floor: the same bytes from the same sources in two blocks;\n"
               "runs: the effect's own runs of tiles, each through memcpy\n",
               module);
  std::fprintf(out, "%-10s %-13s %-5s %10s %10s %10s %10s %8s %8s %8s\n", "size", "progress", "cache", "module ms",
               "memcpy ms", "floor ms", "runs ms", "/memcpy", "/floor", "/runs");
  for (const Row& r : rows)
    std::fprintf(out, "%-10s %-13s %-5s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %8.2f\n", r.size.c_str(), r.progress,
                 r.regime, r.moduleMs, r.memcpyMs, r.floorMs, r.runsMs, r.moduleMs / r.memcpyMs,
                 r.moduleMs / r.floorMs, r.moduleMs / r.runsMs);
}

// The same rows for a chart: tab-separated, one header line.
// The table as tab-separated values, a header line first.
inline std::string dataText(const std::vector<Row>& rows) {
  std::string out = "size\tmegabytes\tprogress\tregime\tmodule_ms\tmemcpy_ms\tfloor_ms\truns_ms\n";
  for (const Row& r : rows) {
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%.3f\t%s\t%s\t%.4f\t%.4f\t%.4f\t%.4f\n", r.size.c_str(), r.megabytes,
                  r.progress, r.regime, r.moduleMs, r.memcpyMs, r.floorMs, r.runsMs);
    out += line;
  }
  return out;
}

// Writes the table as tab-separated values through the output writer.
inline bool writeData(const dapple::PathString& path, const std::vector<Row>& rows, std::string* error) {
  const std::string data = dataText(rows);
  const dapple::Bytes bytes{data.data(), data.size()};
  return dapple::writeWholeFile(path, &bytes, 1, error);
}

}  // namespace bench
