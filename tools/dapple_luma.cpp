// SPDX-License-Identifier: MIT
// dapple-luma: writes a greyscale "luma" map of the effect, a 16-bit PGM in
// which each tile's grey level follows its threshold, so that an editor's
// wipe transition that takes a custom luma image shows the tiles of clip B
// in the effect's order: the darker a tile, the sooner it turns to B.
//
// Usage: dapple-luma [--8-bit] WIDTHxHEIGHT FILE.pgm|FILE.png
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "interruption.h"
#include "output_file.h"
#include "png_file.h"
#include "tile_renderer.h"
#include "tile_threshold.h"

namespace {

constexpr int kMaxSide = 16384;

const char kUsage[] =
    "usage: dapple-luma [--8-bit] WIDTHxHEIGHT FILE.pgm|FILE.png\n"
    "  writes the effect's luma map, a 16-bit greyscale PGM of that size, for\n"
    "  a wipe transition that takes a custom luma image; use an even width\n"
    "  (a FILE.png is a 16-bit PNG; --8-bit writes 8 bits a sample)\n";

bool parseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  errno = 0;
  const long w = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X') || errno) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end != 0 || errno) return false;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  *width = int(w);
  *height = int(h);
  return true;
}

// The grey level of a tile with threshold t (1 to 100). A luma wipe at
// position p shows B where the grey level is at most 65536 p; a tile must
// turn at p = t / 100, so its level is 65536 t / 100 rounded down. The last
// tile would need 65536, one more than 16 bits hold: it takes the top level.
uint16_t greyOf(int32_t threshold) {
  const int64_t level = int64_t(65536) * threshold / 100;
  return uint16_t(level > 65535 ? 65535 : level);
}

// Whether the file name ends in ".png", in any case.
bool namesPng(const dapple::PathString& path) {
  const char ext[] = ".png";
  if (path.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    auto c = path[path.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c != ext[i]) return false;
  }
  return true;
}

// The tool itself: the arguments as text, the file name as the platform
// gives it.
int run(int argc, char** argv, const dapple::PathString& path) {
  // 8 bits a sample: each level scaled down to 8 bits, rounded down, so that
  // a reader that scales it back up (by 257) sees each tile at or below its
  // 16-bit level and above the tile before's.
  const bool eightBit = argc >= 2 && std::strcmp(argv[1], "--8-bit") == 0;
  if (eightBit) --argc, ++argv;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int width = 0, height = 0;
  if (!parseSize(argv[1], &width, &height)) {
    std::fprintf(stderr, "dapple-luma: the size must be WIDTHxHEIGHT with sides from 1 to %d, not '%s'\n",
                 kMaxSide, argv[1]);
    return 2;
  }

  const int levels = dapple::kTileGridSide * dapple::kTileGridSide;
  if (eightBit && levels > 256) {
    std::fprintf(stderr, "dapple-luma: %d tiles need %d levels, more than 8 bits hold: leave out --8-bit\n",
                 levels, levels);
    return 2;
  }
  const int sampleBytes = eightBit ? 1 : 2;

  dapple::catchInterruptions();
  const int32_t tileWidth = dapple::tileSide(width), tileHeight = dapple::tileSide(height);
  std::vector<uint8_t> pixels(size_t(width) * height * sampleBytes);
  for (int t = 0; t < height && !dapple::interruption(); ++t) {
    // Tile row 0 is the picture's bottom, as in the effect's own modules.
    const int y = height - 1 - t;
    const int32_t tileRow = dapple::tileAlong(y, tileHeight);
    for (int x = 0; x < width; ++x) {
      const int32_t column = dapple::tileAlong(x, tileWidth);
      const uint16_t grey = greyOf(dapple::tileThreshold[tileRow * dapple::kTileGridSide + column]);
      uint8_t* at = &pixels[(size_t(t) * width + x) * sampleBytes];
      if (eightBit) {
        at[0] = uint8_t(grey / 257);
      } else {
        at[0] = uint8_t(grey >> 8);  // PGM and PNG samples are big-endian
        at[1] = uint8_t(grey);
      }
    }
  }

  // A PGM is a header and the samples; a PNG is a file of its own.
  std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + (eightBit ? "\n255\n" : "\n65535\n");
  std::string error, note;
  if (namesPng(path) && !dapple::interruption()) {
    header.clear();
    pixels = dapple::greyPng(pixels.data(), width, height, 8 * sampleBytes, &error);
    if (pixels.empty()) {
      std::fprintf(stderr, "dapple-luma: %s\n", error.c_str());
      return 1;
    }
  }
  const dapple::Bytes file[] = {{header.data(), header.size()}, {pixels.data(), pixels.size()}};
  if (dapple::interruption() || !dapple::writeWholeFile(path, file, 2, &error, &note)) {
    if (dapple::interruption()) {
      // Whatever was written is gone: the target is as it was.
      std::fprintf(stderr, "dapple-luma: %s; nothing was written\n", dapple::interruptionText().c_str());
      dapple::interruptionHandled();
      return dapple::interruptionStatus();
    }
    std::fprintf(stderr, "dapple-luma: %s\n", error.c_str());
    return 1;
  }
  if (!note.empty()) std::fprintf(stderr, "dapple-luma: note: %s\n", note.c_str());
  if (width % 2) std::fprintf(stderr, "dapple-luma: warning: MLT reads luma maps of odd width askew; use an even width\n");
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands the file name over as UTF-16, in any language; the size and
// the options are ASCII.
int wmain(int argc, wchar_t** wargv) {
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in "\n" alone, as the Linux tool's do.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> narrow;
  for (int i = 0; i < argc; ++i) {
    std::string s;
    for (const wchar_t* c = wargv[i]; *c; ++c) s += *c < 0x80 ? char(*c) : '?';
    narrow.push_back(s);
  }
  std::vector<char*> args;
  for (std::string& s : narrow) args.push_back(&s[0]);
  return run(argc, args.data(), argc >= 3 ? dapple::PathString(wargv[argc - 1]) : dapple::PathString());
}
#else
int main(int argc, char** argv) {
  return run(argc, argv, argc >= 3 ? dapple::PathString(argv[argc - 1]) : dapple::PathString());
}
#endif
