// SPDX-License-Identifier: MIT
// Writes the shared tables of cases as seeds for the fuzz target, one file
// per shape and progress value, in the target's input format: a byte of
// modes (every coordinate as a raw 32-bit word), the five coordinates, the
// progress bits, a later step and a seed.
// Usage: fuzz_seeds FOLDER
#include <cstdio>
#include <string>

#include "cases.h"

namespace {

void word(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const model::RegionCase& c : model::regionCases()) {
    for (uint32_t p : model::progressCases()) {
      for (int dstIsA = 0; dstIsA < 2; ++dstIsA) {
        std::string input(1, char(0x1F | (dstIsA ? 0x20 : 0)));
        for (int32_t v : {c.bitmapWidth, c.left, c.row, c.width, c.height}) word(input, uint32_t(v));
        word(input, p);
        word(input, 1234);
        word(input, uint32_t(written));
        const std::string path = std::string(argv[1]) + "/" + c.name + "-" + std::to_string(p) + (dstIsA ? "-a" : "");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(input.data(), 1, input.size(), f) != input.size() || std::fclose(f) != 0) {
          std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
          return 1;
        }
        ++written;
      }
    }
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
