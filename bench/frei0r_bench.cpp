// SPDX-License-Identifier: MIT
// The frei0r module's f0r_update2 per frame, loaded as a host loads it, next
// to a memcpy of one RGBA frame, the two-source floor and the effect's own
// runs through memcpy, hot and cold.
// Usage: frei0r_bench MODULE [--data FILE]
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
  std::vector<bench::Row> rows;
  for (const bench::FrameSize& size : bench::defaultSizes()) {
    f0r_instance_t instance = construct(unsigned(size.width), unsigned(size.height));
    const bench::RenderFn render = [&](uint8_t* dst, const uint8_t* a, const uint8_t* b, float progress) {
      double p = progress;
      setParam(instance, &p, 0);
      update2(instance, 0.0, reinterpret_cast<const uint32_t*>(a), reinterpret_cast<const uint32_t*>(b), nullptr,
              reinterpret_cast<uint32_t*>(dst));
    };
    const std::vector<bench::Row> r = bench::measure(render, {size}, 4, rgbaFrameBytes, cacheBytes);
    rows.insert(rows.end(), r.begin(), r.end());
    destruct(instance);
  }
  bench::printTable(stdout, "dapple.so", rows);
  std::string error;
  if (argc == 4 && !bench::writeData(argv[3], rows, &error)) {
    std::fprintf(stderr, "frei0r_bench: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
