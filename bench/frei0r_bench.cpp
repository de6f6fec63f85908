// SPDX-License-Identifier: MIT
// The frei0r module's f0r_update2 per frame, loaded as a host loads it, next
// to a memcpy of one RGBA frame, the two-source floor and two plain loops of
// the effect's own runs, hot and cold: the classic 10 x 10 tiles, the grids
// 16 x 9 and 100 x 100, and soft tiles.
// Usage: frei0r_bench MODULE [--data FILE] [--size WIDTHxHEIGHT] [--pattern NAME]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <frei0r.h>
}

#include "frame_bench.h"

namespace {

size_t rgbaFrameBytes(bench::FrameSize s) { return size_t(s.width) * size_t(s.height) * 4; }

// The patterns measured: hard tiles on three grids (seed 0), and the
// softness 0.3 of the demo's settings.
const std::vector<bench::Pattern>& patterns() {
  static const std::vector<bench::Pattern> list = {bench::classicPattern(),
                                                   {"16x9", {16, 9, 0, 0.0}},
                                                   {"100x100", {100, 100, 0, 0.0}},
                                                   {"16x9 soft 0.3", {16, 9, 7, 0.3}}};
  return list;
}

template <typename Fn>
Fn symbol(void* module, const char* name) {
  void* p = dlsym(module, name);
  if (!p) {
    std::fprintf(stderr, "frei0r_bench: the module does not export %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<Fn>(p);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: %s MODULE [--data FILE] [--size WIDTHxHEIGHT] [--pattern NAME]\n";
  std::string dataPath, only;
  std::vector<bench::FrameSize> sizes = bench::defaultSizes();
  for (int i = 2; i < argc; ++i) {
    bench::FrameSize s{0, 0};
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      dataPath = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
               std::sscanf(argv[++i], "%dx%d", &s.width, &s.height) == 2 && s.width > 0 && s.height > 0) {
      sizes = {s};
    } else if (std::strcmp(argv[i], "--pattern") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "frei0r_bench: %s\n", dlerror());
    return 1;
  }
  auto construct = symbol<decltype(&f0r_construct)>(module, "f0r_construct");
  auto destruct = symbol<decltype(&f0r_destruct)>(module, "f0r_destruct");
  auto setParam = symbol<decltype(&f0r_set_param_value)>(module, "f0r_set_param_value");
  auto update2 = symbol<decltype(&f0r_update2)>(module, "f0r_update2");

  const size_t cacheBytes = bench::lastLevelCacheBytes();
  std::vector<bench::Row> rows;
  for (const bench::FrameSize& size : sizes) {
    f0r_instance_t instance = construct(unsigned(size.width), unsigned(size.height));
    for (const bench::Pattern& pattern : patterns()) {
      if (!only.empty() && pattern.name != only) continue;
      // The module's parameters 2 to 5: tiles across and down in hundredths,
      // the seed in hundred-thousandths, the softness as it is.
      double values[] = {pattern.settings.across / 100.0, pattern.settings.down / 100.0,
                         pattern.settings.seed / 100000.0, pattern.settings.softness};
      for (int p = 0; p < 4; ++p) setParam(instance, &values[p], 2 + p);
      const bench::RenderFn render = [&](uint8_t* dst, const uint8_t* a, const uint8_t* b, float progress) {
        double p = progress;
        setParam(instance, &p, 0);
        update2(instance, 0.0, reinterpret_cast<const uint32_t*>(a), reinterpret_cast<const uint32_t*>(b), nullptr,
                reinterpret_cast<uint32_t*>(dst));
      };
      // frei0r's frames are top row first, and tile row 0 is the bottom.
      const std::vector<bench::Row> r =
          bench::measurePattern(render, size, 4, rgbaFrameBytes, cacheBytes, pattern, true);
      rows.insert(rows.end(), r.begin(), r.end());
    }
    destruct(instance);
  }
  bench::printTable(stdout, "dapple.so", rows);
  std::string error;
  if (!dataPath.empty() && !bench::writeData(dataPath, rows, &error)) {
    std::fprintf(stderr, "frei0r_bench: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
