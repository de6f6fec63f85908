// SPDX-License-Identifier: MIT
// The frei0r module's f0r_update2 per frame, loaded as a host loads it, next
// to a memcpy of one RGBA frame, the two-source floor and the effect's own
// runs through memcpy, hot and cold; then the same with the grids 16 x 9
// and 100 x 100 (seed 7), each next to its own runs.
// Usage: frei0r_bench MODULE [--data FILE]   (FILE: the 10 x 10 table)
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
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--data") == 0)) {
    std::fprintf(stderr, "usage: %s MODULE [--data FILE]\n", argv[0]);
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
  struct Grid {
    const char* label;
    model::Settings settings;
  };
  const Grid grids[] = {{"dapple.so", model::Settings()},
                        {"dapple.so, 16 x 9 tiles", model::Settings{16, 9, 7, 0.0}},
                        {"dapple.so, 100 x 100 tiles", model::Settings{100, 100, 7, 0.0}}};
  for (const Grid& grid : grids) {
    std::vector<bench::Row> rows;
    const double values[3] = {grid.settings.across / 100.0, grid.settings.down / 100.0, grid.settings.seed / 100000.0};
    for (const bench::FrameSize& size : bench::defaultSizes()) {
      f0r_instance_t instance = construct(unsigned(size.width), unsigned(size.height));
      for (int k = 0; k < 3; ++k) setParam(instance, const_cast<double*>(&values[k]), 2 + k);
      const bench::RenderFn render = [&](uint8_t* dst, const uint8_t* a, const uint8_t* b, float progress) {
        double p = progress;
        setParam(instance, &p, 0);
        update2(instance, 0.0, reinterpret_cast<const uint32_t*>(a), reinterpret_cast<const uint32_t*>(b), nullptr,
                reinterpret_cast<uint32_t*>(dst));
      };
      const std::vector<bench::Row> r =
          bench::measure(render, {size}, 4, rgbaFrameBytes, cacheBytes, 11, grid.settings);
      rows.insert(rows.end(), r.begin(), r.end());
      destruct(instance);
    }
    bench::printTable(stdout, grid.label, rows);
    std::string error;
    if (&grid == grids && argc == 4 && !bench::writeData(argv[3], rows, &error)) {
      std::fprintf(stderr, "frei0r_bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("\n");
  }
  return 0;
}
