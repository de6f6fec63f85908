// SPDX-License-Identifier: MIT
// Renders one fixed set of frames through a frei0r module and writes every
// output byte to a file, so that two builds of the module (dapple.so and
// dapple.dll) can be compared byte for byte: the shapes of the shared
// table and a few sizes only frei0r hosts pass, each at every progress of
// the shared table, from the same pseudo-random clips; then the shared
// table of settings at three sizes (one smaller than the grids).
//
// Usage: frei0r_dump MODULE OUTPUT_FILE
#include <cstdio>
#include <string>
#include <vector>

#include <frei0r.h>

#include "cases.h"
#include "guarded_buffer.h"
#include "module_loader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: frei0r_dump MODULE OUTPUT_FILE\n");
    return 2;
  }
  std::string error;
  void* module = model::openModule(argv[1], &error);
  if (!module) {
    std::fprintf(stderr, "frei0r_dump: cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  auto construct = model::symbolOf<decltype(&f0r_construct)>(module, "f0r_construct");
  auto destruct = model::symbolOf<decltype(&f0r_destruct)>(module, "f0r_destruct");
  auto setParam = model::symbolOf<decltype(&f0r_set_param_value)>(module, "f0r_set_param_value");
  auto update2 = model::symbolOf<decltype(&f0r_update2)>(module, "f0r_update2");
  auto init = model::symbolOf<decltype(&f0r_init)>(module, "f0r_init");
  if (!construct || !destruct || !setParam || !update2 || !init) {
    std::fprintf(stderr, "frei0r_dump: %s lacks a frei0r export\n", argv[1]);
    return 1;
  }
  init();

  struct Size {
    unsigned width, height;
  };
  std::vector<Size> sizes;
  for (const model::RegionCase& c : model::regionCases())
    if (c.width > 0 && c.height > 0) sizes.push_back({unsigned(c.width), unsigned(c.height)});
  for (Size s : {Size{325, 245}, Size{4001, 1}, Size{1, 3001}, Size{64, 36}}) sizes.push_back(s);
  std::vector<double> progress;
  for (uint32_t bits : model::progressCases()) progress.push_back(double(model::floatOf(bits)));
  for (double d : {0.0100001, 0.77, 1e300, -1e300, 0.999999999}) progress.push_back(d);

  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  size_t frames = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const size_t bytes = size_t(sizes[i].width) * sizes[i].height * 4;
    model::GuardedBuffer a(bytes, 2 * i + 1), b(bytes, 2 * i + 2);
    std::vector<uint8_t> dst(bytes);
    for (double p : progress) {
      f0r_instance_t instance = construct(sizes[i].width, sizes[i].height);
      setParam(instance, &p, 0);
      update2(instance, 0.0, reinterpret_cast<const uint32_t*>(a.data()), reinterpret_cast<const uint32_t*>(b.data()),
              nullptr, reinterpret_cast<uint32_t*>(dst.data()));
      destruct(instance);
      std::fwrite(dst.data(), 1, dst.size(), out);
      ++frames;
    }
  }
  const Size settingsSizes[] = {{64, 64}, {37, 23}, {5, 3}};
  for (const model::Settings& s : model::settingsCases()) {
    const double values[4] = {s.across / 100.0, s.down / 100.0, s.seed / 100000.0, s.softness};
    for (size_t i = 0; i < sizeof settingsSizes / sizeof settingsSizes[0]; ++i) {
      const Size size = settingsSizes[i];
      const size_t bytes = size_t(size.width) * size.height * 4;
      model::GuardedBuffer a(bytes, 100 + 2 * i), b(bytes, 101 + 2 * i);
      std::vector<uint8_t> dst(bytes);
      for (double p : progress) {
        f0r_instance_t instance = construct(size.width, size.height);
        setParam(instance, &p, 0);
        for (int k = 0; k < 4; ++k) setParam(instance, const_cast<double*>(&values[k]), 2 + k);
        update2(instance, 0.0, reinterpret_cast<const uint32_t*>(a.data()),
                reinterpret_cast<const uint32_t*>(b.data()), nullptr, reinterpret_cast<uint32_t*>(dst.data()));
        destruct(instance);
        std::fwrite(dst.data(), 1, dst.size(), out);
        ++frames;
      }
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%zu frames of %zu sizes written to %s\n", frames, sizes.size(), argv[2]);
  return 0;
}
