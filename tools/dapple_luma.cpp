// SPDX-License-Identifier: MIT
// dapple-luma: writes a greyscale "luma" map of the effect, a 16-bit PGM in
// which each tile's grey level follows its threshold, so that an editor's
// wipe transition that takes a custom luma image shows the tiles of clip B
// in the effect's order: the darker a tile, the sooner it turns to B. The
// settings' grid and seed give the map of any setting; softness is the
// editor's own control there.
//
// Usage: dapple-luma [--tiles ACROSSxDOWN] [--seed N] [--8-bit] WIDTHxHEIGHT FILE.pgm|FILE.png
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
#include "tile_pattern.h"
#include "tile_renderer.h"

namespace {

constexpr int kMaxSide = 16384;

const char kUsage[] =
    "usage: dapple-luma [--tiles ACROSSxDOWN] [--seed N] [--8-bit] WIDTHxHEIGHT FILE.pgm|FILE.png\n"
    "  writes the effect's luma map, a 16-bit greyscale PGM of that size, for\n"
    "  a wipe transition that takes a custom luma image; use an even width\n"
    "  --tiles ACROSSxDOWN  tiles across and down, 1 to 100 each (default 10x10)\n"
    "  --seed N             the scatter seed, 0 to 99999 (default 0)\n"
    "  --8-bit              8 bits a sample (at most 255 tiles); FILE.png is a PNG\n";

// A whole number of at most 9 decimal digits and nothing else: no sign, no
// space, no other base.
bool parseWhole(const char* text, const char* end, long* value) {
  if (text == end || end - text > 9) return false;
  long v = 0;
  for (const char* c = text; c < end; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
  }
  *value = v;
  return true;
}

// Two whole numbers joined by an x, each from 1 to `most`.
bool parsePair(const char* text, long most, int* first, int* second) {
  const char* x = text;
  while (*x && *x != 'x' && *x != 'X') ++x;
  long a, b;
  if (!*x || !parseWhole(text, x, &a) || !parseWhole(x + 1, x + 1 + std::strlen(x + 1), &b)) return false;
  if (a < 1 || b < 1 || a > most || b > most) return false;
  *first = int(a);
  *second = int(b);
  return true;
}

// The grey level of a tile of rank r (1 to n). A luma wipe at position p
// shows B where the grey level is at most 65536 p; a tile must turn at
// p = r / n, so its level is 65536 r / n rounded down. The last tile would
// need 65536, one more than 16 bits hold: it takes the top level.
uint16_t greyOf(int32_t rank, int32_t n) {
  const int64_t level = int64_t(65536) * rank / n;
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

// The tool itself: the arguments as text, and each as the platform gives
// it for a file name.
int run(int argc, char** argv, const std::vector<dapple::PathString>& paths) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  dapple::TileSettings settings;
  std::vector<int> positional;
  bool eightBit = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--8-bit") == 0) {
      eightBit = true;
    } else if (std::strcmp(arg, "--tiles") == 0 || std::strcmp(arg, "--seed") == 0) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "dapple-luma: %s needs a value\n", arg);
        return 2;
      }
      const char* value = argv[++i];
      long seed = 0;
      if (arg[2] == 't' && !parsePair(value, dapple::kMaxTilesPerSide, &settings.across, &settings.down)) {
        std::fprintf(stderr, "dapple-luma: --tiles must be ACROSSxDOWN with 1 to %d tiles each, not '%s'\n",
                     dapple::kMaxTilesPerSide, value);
        return 2;
      }
      if (arg[2] == 's') {
        if (!parseWhole(value, value + std::strlen(value), &seed) || seed > dapple::kMaxSeed) {
          std::fprintf(stderr, "dapple-luma: --seed must be a whole number from 0 to %d, not '%s'\n",
                       dapple::kMaxSeed, value);
          return 2;
        }
        settings.seed = int32_t(seed);
      }
    } else if (arg[0] == '-' && arg[1] == '-') {
      std::fprintf(stderr, "dapple-luma: unknown option '%s'\n", arg);
      return 2;
    } else {
      positional.push_back(i);
    }
  }
  if (positional.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* sizeText = argv[positional[0]];
  const dapple::PathString& path = paths[size_t(positional[1])];
  int width = 0, height = 0;
  if (!parsePair(sizeText, kMaxSide, &width, &height)) {
    std::fprintf(stderr, "dapple-luma: the size must be WIDTHxHEIGHT with sides from 1 to %d, not '%s'\n",
                 kMaxSide, sizeText);
    return 2;
  }

  dapple::catchInterruptions();
  const auto pattern = std::make_unique<dapple::TilePattern>();
  dapple::makeTilePattern(settings, pattern.get());
  const int32_t tiles = pattern->across * pattern->down;
  // 8 bits a sample: each level scaled down to 8 bits, rounded down, so that
  // a reader that scales it back up (by 257) sees each tile at or below its
  // 16-bit level and above the tile before's: 256 values, one of them the
  // level before the first tile, hold 255 tiles.
  if (eightBit && tiles > 255) {
    std::fprintf(stderr, "dapple-luma: %d tiles need more levels than 8 bits hold (255 tiles at most): "
                 "leave out --8-bit\n", tiles);
    return 2;
  }
  const int sampleBytes = eightBit ? 1 : 2;
  std::vector<int32_t> columns(size_t(width), 0);
  for (int x = 0; x < width; ++x) columns[size_t(x)] = dapple::patternColumn(*pattern, x, width);
  std::vector<uint8_t> pixels(size_t(width) * height * sampleBytes);
  for (int t = 0; t < height && !dapple::interruption(); ++t) {
    // Tile row 0 is the picture's bottom, as in the effect's own modules.
    const int32_t tileRow = dapple::patternRow(*pattern, height - 1 - t, height);
    const int32_t* ranks = &pattern->rank[tileRow * pattern->across];
    for (int x = 0; x < width; ++x) {
      const uint16_t grey = greyOf(ranks[columns[size_t(x)]], tiles);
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
  dapple::reportFinished();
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
  std::vector<dapple::PathString> paths;
  for (int i = 0; i < argc; ++i) paths.emplace_back(wargv[i]);
  return run(argc, args.data(), paths);
}
#else
int main(int argc, char** argv) {
  std::vector<dapple::PathString> paths;
  for (int i = 0; i < argc; ++i) paths.emplace_back(argv[i]);
  return run(argc, argv, paths);
}
#endif
