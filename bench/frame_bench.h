// SPDX-License-Identifier: MIT
// Timing one frame through a module next to the copies that bound it, in
// the same process and the same run: a memcpy of the same bytes; a copy of
// the same bytes from the same two sources in two blocks (the floor no tile
// renderer can beat); and two plain loops of the effect's own runs of tiles
// (the same pattern, from the shared model), one copying each run with the C
// library's memcpy, one with a loop of 16-byte loads and stores; for soft
// tiles the blended runs go through a plain blend loop in both. Each regime
// is timed:
//   hot   the same frames again and again, in the cache after the first call;
//   cold  every call on other frames, rotating through sets that together
//         exceed the last-level cache several times.
// Times are medians of samples taken in alternation with the references, so
// that all see the same machine load. Portable: efphost uses it under Win32,
// the frei0r and OFX benchmarks natively.
#pragma once

#include <algorithm>
#include <cmath>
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

// What the module is asked to draw, named as the table shows it: a grid,
// a seed and a softness (the classic picture is 10 x 10, seed 0, hard).
struct Pattern {
  std::string name;
  model::Settings settings;
};

inline Pattern classicPattern() { return {"10x10", model::Settings{}}; }

struct Row {
  std::string size;
  double megabytes;  // of one frame
  std::string grid;
  const char* progress;
  const char* regime;
  double moduleMs, memcpyMs, floorMs, runsMs, vectorMs;
  bool soft;
  // The faster of the two plain loops of the effect's own pattern.
  double plainMs() const { return runsMs < vectorMs ? runsMs : vectorMs; }
};

// One run of a row: (first byte, bytes) and where its bytes come from: A
// (weight 0), B (weight 255) or a blend of both with that weight of B.
struct Span {
  size_t offset, bytes;
  uint32_t weight;
};

// The effect's runs for each memory row, from the model: each row's tile
// row, each column's tile, each tile's weight. `tileRow0Last`: tile row 0 is
// the last row in memory (frei0r's top-down frames), else the first.
struct Runs {
  std::vector<std::vector<Span>> bands;  // one list per tile row
  std::vector<int32_t> bandOfRow;        // memory row -> tile row
};

inline Runs runsAt(const model::Settings& s, int32_t width, int32_t height, size_t pixelBytes, uint32_t progressBits,
                   bool tileRow0Last) {
  const bool classic = model::classicGrid(s);
  const std::vector<int32_t> ranks = model::ranksOf(s);
  std::vector<int32_t> columnOf(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) columnOf[size_t(x)] = model::tileOnSide(x, width, s.across, classic);
  Runs r;
  r.bands.resize(size_t(s.down));
  for (int32_t band = 0; band < s.down; ++band) {
    std::vector<Span>& spans = r.bands[size_t(band)];
    for (int32_t x = 0; x < width; ++x) {
      const double m = model::weightOf(s, ranks[size_t(band) * size_t(s.across) + size_t(columnOf[size_t(x)])],
                                       progressBits);
      const uint32_t w = uint32_t(std::floor(255.0 * m + 0.5));
      if (!spans.empty() && spans.back().weight == w) spans.back().bytes += pixelBytes;
      else spans.push_back({size_t(x) * pixelBytes, pixelBytes, w});
    }
  }
  r.bandOfRow.resize(size_t(height));
  for (int32_t y = 0; y < height; ++y)
    r.bandOfRow[size_t(y)] = model::tileOnSide(tileRow0Last ? height - 1 - y : y, height, s.down, classic);
  return r;
}

// The plain loops the module is measured against. A vector loop: 16-byte
// loads and stores, four at a time, the last 16 bytes of the run unaligned
// (shorter runs in words); the values pass through an empty asm so that the
// compiler keeps the loop rather than calling memcpy for it.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse2"))) inline void vectorCopy(uint8_t* d, const uint8_t* s, size_t n) {
  typedef long long V __attribute__((vector_size(16)));
  if (n >= 16) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
      V x0, x1, x2, x3;
      __builtin_memcpy(&x0, s + i, 16), __builtin_memcpy(&x1, s + i + 16, 16);
      __builtin_memcpy(&x2, s + i + 32, 16), __builtin_memcpy(&x3, s + i + 48, 16);
      __asm__("" : "+x"(x0), "+x"(x1), "+x"(x2), "+x"(x3));
      __builtin_memcpy(d + i, &x0, 16), __builtin_memcpy(d + i + 16, &x1, 16);
      __builtin_memcpy(d + i + 32, &x2, 16), __builtin_memcpy(d + i + 48, &x3, 16);
    }
    for (; i + 16 <= n; i += 16) {
      V x;
      __builtin_memcpy(&x, s + i, 16);
      __asm__("" : "+x"(x));
      __builtin_memcpy(d + i, &x, 16);
    }
    if (i < n) {
      V x;
      __builtin_memcpy(&x, s + n - 16, 16);
      __asm__("" : "+x"(x));
      __builtin_memcpy(d + n - 16, &x, 16);
    }
    return;
  }
#else
inline void vectorCopy(uint8_t* d, const uint8_t* s, size_t n) {
#endif
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t x;
    __builtin_memcpy(&x, s + i, 4);
    __asm__("" : "+r"(x));
    __builtin_memcpy(d + i, &x, 4);
  }
  for (; i < n; ++i) d[i] = s[i];
}

// A plain blend loop: out = (A (255 - w) + B w + 127) / 255, byte by byte.
inline void blendLoop(uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n, uint32_t w) {
  const uint32_t v = 255 - w;
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t((a[i] * v + b[i] * w + 127) / 255);
}

using CopyLoop = void (*)(uint8_t*, const uint8_t*, size_t);
inline void libraryCopy(uint8_t* d, const uint8_t* s, size_t n) { std::memcpy(d, s, n); }

// The effect's runs of a frame through `copy` (blended runs through the
// plain blend loop); in place, A's runs are left as they are.
inline void drawRuns(const Runs& r, size_t stride, size_t rows, uint8_t* dst, const uint8_t* a, const uint8_t* b,
                     bool inPlace, CopyLoop copy) {
  for (size_t y = 0; y < rows; ++y) {
    const size_t row = y * stride;
    for (const Span& span : r.bands[size_t(r.bandOfRow[y])]) {
      const size_t at = row + span.offset;
      if (span.weight == 0) {
        if (!inPlace) copy(dst + at, a + at, span.bytes);
      } else if (span.weight == 255) {
        copy(dst + at, b + at, span.bytes);
      } else {
        blendLoop(dst + at, a + at, b + at, span.bytes, span.weight);
      }
    }
  }
}

// How many sets the cold regime rotates through: together at least four
// times the last-level cache (`cacheBytes`, or 32 MiB where unknown), and at
// least two.
inline size_t coldSets(size_t frameBytes, size_t cacheBytes) {
  const size_t target = 4 * (cacheBytes ? cacheBytes : size_t(32) << 20);
  const size_t perSet = 3 * frameBytes;
  return std::max<size_t>(2, (target + perSet - 1) / perSet);
}

// Times each function in alternation with the others over `samples` samples
// of about 20 ms each; each call takes the next set. Medians, in seconds.
inline std::vector<double> timeAll(FrameSets& sets, const std::vector<std::function<void(size_t)>>& fns,
                                   int samples) {
  const size_t n = sets.count();
  auto perCall = [&](const std::function<void(size_t)>& fn, int calls) {
    const double start = secondsNow();
    for (int c = 0; c < calls; ++c) fn(size_t(c) % n);
    return (secondsNow() - start) / calls;
  };
  // Warm the page tables, then size the samples on the first function.
  for (size_t s = 0; s < n; ++s)
    for (const auto& fn : fns) fn(s);
  const double once = std::max(perCall(fns[0], int(n)), 1e-7);
  const int calls = std::max<int>(int(n), int(0.02 / once) / int(n) * int(n));
  std::vector<std::vector<double>> times(fns.size());
  for (int s = 0; s < samples; ++s)
    for (size_t f = 0; f < fns.size(); ++f) times[f].push_back(perCall(fns[f], calls));
  std::vector<double> medians;
  for (const auto& t : times) medians.push_back(median(t));
  return medians;
}

// The rows for one module, one pattern and one size: progress 0.5 (also in
// place, the destination being clip A), and for the classic pattern 0 and 1
// too; hot and cold. Frames are `pixelBytes` pixels in rows of
// frameBytesOf(size) / height bytes. The module must already draw `pattern`.
inline std::vector<Row> measurePattern(const RenderFn& render, FrameSize size, size_t pixelBytes,
                                       size_t (*frameBytesOf)(FrameSize), size_t cacheBytes, const Pattern& pattern,
                                       bool tileRow0Last, int samples = 11) {
  std::vector<Row> rows;
  struct Case {
    const char* name;
    float progress;
    bool inPlace;
    double fractionOfB;  // share of the frame that the two-source floor takes from B
  };
  const Case all[] = {{"0", 0.0f, false, 0.0}, {"0.5", 0.5f, false, 0.5}, {"0.5 in place", 0.5f, true, 0.5},
                      {"1", 1.0f, false, 1.0}};
  const bool classic = pattern.name == classicPattern().name && model::classicGrid(pattern.settings) &&
                       pattern.settings.seed == 0 && pattern.settings.softness == 0.0;
  const size_t bytes = frameBytesOf(size);
  const size_t stride = bytes / size_t(size.height);
  for (int cold = 0; cold < 2; ++cold) {
    FrameSets sets(bytes, cold ? coldSets(bytes, cacheBytes) : 1);
    for (const Case& c : all) {
      if (!classic && (c.progress == 0.0f || c.progress == 1.0f)) continue;
      const size_t fromB = size_t(double(bytes) * c.fractionOfB) / 64 * 64;
      const Runs runs = runsAt(pattern.settings, size.width, size.height, pixelBytes, model::bitsOf(c.progress),
                               tileRow0Last);
      auto target = [&](size_t s) { return c.inPlace ? sets.a(s) : sets.dst(s); };
      std::vector<std::function<void(size_t)>> fns = {
          [&](size_t s) { render(target(s), sets.a(s), sets.b(s), c.progress); },
          [&](size_t s) {
            std::memcpy(sets.dst(s), sets.a(s), bytes);
            touched(sets.dst(s));
          },
          // In place, only B's share needs writing; otherwise A's share too.
          [&](size_t s) {
            if (!c.inPlace) std::memcpy(sets.dst(s), sets.a(s), bytes - fromB);
            std::memcpy(target(s) + (bytes - fromB), sets.b(s) + (bytes - fromB), fromB);
            touched(target(s));
          },
          [&](size_t s) {
            drawRuns(runs, stride, size_t(size.height), target(s), sets.a(s), sets.b(s), c.inPlace, libraryCopy);
            touched(target(s));
          },
          [&](size_t s) {
            drawRuns(runs, stride, size_t(size.height), target(s), sets.a(s), sets.b(s), c.inPlace, vectorCopy);
            touched(target(s));
          }};
      const std::vector<double> t = timeAll(sets, fns, samples);
      rows.push_back({std::to_string(size.width) + "x" + std::to_string(size.height), double(bytes) / 1e6,
                      pattern.name, c.name, cold ? "cold" : "hot", t[0] * 1e3, t[1] * 1e3, t[2] * 1e3, t[3] * 1e3,
                      t[4] * 1e3, pattern.settings.softness > 0.0});
    }
  }
  return rows;
}

// The classic pattern at every size, tile row 0 first in memory (the
// Win32 plug-in's bitmaps).
inline std::vector<Row> measure(const RenderFn& render, const std::vector<FrameSize>& sizes, size_t pixelBytes,
                                size_t (*frameBytesOf)(FrameSize), size_t cacheBytes, int samples = 11) {
  std::vector<Row> rows;
  for (const FrameSize& size : sizes) {
    const std::vector<Row> r =
        measurePattern(render, size, pixelBytes, frameBytesOf, cacheBytes, classicPattern(), false, samples);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  return rows;
}

// One table per pattern, a line per size, progress and regime, with the
// ratios against the floor and the faster plain loop.
inline void printTable(std::FILE* out, const char* module, const std::vector<Row>& rows) {
  std::fprintf(out,
               "%s: medians per frame. floor: the same bytes from the same sources in two blocks;\n"
               "runs: the effect's own runs, each through memcpy; vector: each through a loop of 16-byte\n"
               "loads and stores (soft tiles: blended runs through a plain blend loop in both);\n"
               "/plain: against the faster of runs and vector\n",
               module);
  std::vector<std::string> patterns;
  for (const Row& r : rows)
    if (std::find(patterns.begin(), patterns.end(), r.grid) == patterns.end()) patterns.push_back(r.grid);
  for (const std::string& pattern : patterns) {
    std::fprintf(out, "\n%s tiles\n", pattern.c_str());
    std::fprintf(out, "%-10s %-13s %-5s %10s %10s %10s %10s %10s %7s %7s\n", "size", "progress", "cache",
                 "module ms", "memcpy ms", "floor ms", "runs ms", "vector ms", "/floor", "/plain");
    for (const Row& r : rows)
      if (r.grid == pattern)
        std::fprintf(out, "%-10s %-13s %-5s %10.3f %10.3f %10.3f %10.3f %10.3f %7.2f %7.2f\n", r.size.c_str(),
                     r.progress, r.regime, r.moduleMs, r.memcpyMs, r.floorMs, r.runsMs, r.vectorMs,
                     r.moduleMs / r.floorMs, r.moduleMs / r.plainMs());
  }
  // The worst of each ratio the goals name: hard tiles against the plain
  // loops, soft ones against theirs, and the floor where frames outgrow
  // the smallest size.
  double hard = 0, soft = 0, floor = 0;
  for (const Row& r : rows) {
    const double plain = r.moduleMs / r.plainMs();
    if (r.soft) soft = std::max(soft, plain);
    else hard = std::max(hard, plain);
    if (!r.soft && r.megabytes > 5.0 && std::strcmp(r.progress, "0.5") == 0)
      floor = std::max(floor, r.moduleMs / r.floorMs);
  }
  std::fprintf(out, "\n%s, the worst: hard tiles %.2f x the faster plain loop", module, hard);
  if (soft > 0) std::fprintf(out, ", soft tiles %.2f x the plain blend loop", soft);
  if (floor > 0) std::fprintf(out, ", %.2f x the two-source floor (progress 0.5, frames beyond 5 MB)", floor);
  std::fprintf(out, "\n");
}

// The table as tab-separated values, a header line first. The size names
// the pattern where it is not the classic one ("1920x1080 16x9").
inline std::string dataText(const std::vector<Row>& rows) {
  std::string out = "size\tmegabytes\tprogress\tregime\tmodule_ms\tmemcpy_ms\tfloor_ms\tvector_ms\truns_ms\n";
  for (const Row& r : rows) {
    const std::string size = r.grid == classicPattern().name ? r.size : r.size + " " + r.grid;
    char line[320];
    std::snprintf(line, sizeof line, "%s\t%.3f\t%s\t%s\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", size.c_str(), r.megabytes,
                  r.progress, r.regime, r.moduleMs, r.memcpyMs, r.floorMs, r.vectorMs, r.runsMs);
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
