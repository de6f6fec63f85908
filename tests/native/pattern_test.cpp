// SPDX-License-Identifier: MIT
// The settings (grid, seed, softness, reverse) against the independent
// model: the generator's values, the grids' permutations, one table of
// settings x frame sizes x progress values at each channel format, and the
// classic picture unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cases.h"
#include "guarded_buffer.h"
#include "reference_model.h"
#include "renderer_frame.h"
#include "tile_pattern.h"
#include "tile_renderer.h"
#include "tile_threshold.h"

namespace {

using dapple::ChannelFormat;
using dapple::TilePattern;
using dapple::TileSettings;

uint32_t bits(float value) { return model::bitsOf(value); }

std::unique_ptr<TilePattern> patternOf(const model::Settings& s, bool reverse = false) {
  auto pattern = std::make_unique<TilePattern>();
  TileSettings settings;
  settings.across = s.across;
  settings.down = s.down;
  settings.seed = s.seed;
  settings.softness = s.softness;
  settings.reverse = reverse;
  dapple::makeTilePattern(settings, pattern.get());
  return pattern;
}

std::string describe(const model::Settings& s) {
  return std::to_string(s.across) + "x" + std::to_string(s.down) + " seed " + std::to_string(s.seed) +
         " softness " + std::to_string(s.softness);
}

// Golden values of the generator and the shuffle, worked out apart from
// the code (from the formula, in arbitrary-precision integers).
TEST(Generator, GoldenValues) {
  uint64_t state = 0;
  EXPECT_EQ(model::splitMix64Next(&state), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(model::splitMix64Next(&state), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(model::splitMix64Next(&state), 0x06C45D188009454Full);

  struct Golden {
    int32_t across, down, seed;
    std::vector<int32_t> first;
  };
  const Golden golden[] = {
      {16, 9, 7, {46, 129, 117, 26, 110, 124, 59, 108, 28, 40}},
      {16, 9, 0, {22, 119, 50, 128, 134, 107, 35, 62, 95, 117}},
      {3, 3, 1, {7, 5, 2, 3, 8, 4, 1, 9, 6}},
      {10, 10, 1, {87, 67, 86, 22, 31, 56, 78, 92, 74, 26}},
      {100, 100, 99999, {1191, 7143, 4600, 9140, 7448, 9157, 2700, 7702, 8343, 1027}},
      {2, 1, 0, {1, 2}},
      {1, 1, 0, {1}},
  };
  for (const Golden& g : golden) {
    std::vector<int32_t> ranks(size_t(g.across) * g.down);
    dapple::shuffledRanks(g.across, g.down, g.seed, ranks.data());
    const std::vector<int32_t> modelRanks = model::shuffledRanks(g.across, g.down, g.seed);
    for (size_t k = 0; k < g.first.size(); ++k) {
      EXPECT_EQ(ranks[k], g.first[k]) << g.across << "x" << g.down << " seed " << g.seed << " tile " << k;
      EXPECT_EQ(modelRanks[k], g.first[k]) << "model, " << g.across << "x" << g.down << " tile " << k;
    }
    const auto pattern = patternOf({g.across, g.down, g.seed, 0.0});
    EXPECT_EQ(std::vector<int32_t>(pattern->rank, pattern->rank + ranks.size()), ranks);
  }
}

// Seed 0 on the classic grid is the threshold table; seed 0 on any other
// grid, and any other seed on the classic grid, is the shuffle.
TEST(Generator, ClassicGridAndSeedZeroIsTheThresholdTable) {
  const auto classic = patternOf({});
  for (int t = 0; t < 100; ++t) EXPECT_EQ(classic->rank[t], dapple::tileThreshold[t]) << "tile " << t;
  const auto seeded = patternOf({10, 10, 1, 0.0});
  EXPECT_EQ(model::ranksOf({10, 10, 1, 0.0}), std::vector<int32_t>(seeded->rank, seeded->rank + 100));
}

// Every grid from 1 x 1 to 100 x 100, at a handful of seeds: ranks 1..N,
// each once.
TEST(Generator, EveryGridAndSeedGivesAPermutation) {
  std::vector<int32_t> ranks(dapple::kMaxTiles);
  std::vector<int32_t> seen(dapple::kMaxTiles + 1);
  for (int32_t seed : {0, 1, 7, 4242, 99999}) {
    for (int32_t across = 1; across <= 100; ++across) {
      for (int32_t down = 1; down <= 100; ++down) {
        const int32_t n = across * down;
        dapple::shuffledRanks(across, down, seed, ranks.data());
        std::fill(seen.begin(), seen.begin() + n + 1, 0);
        bool ok = true;
        for (int32_t k = 0; k < n; ++k) {
          if (ranks[k] < 1 || ranks[k] > n || seen[ranks[k]]++) ok = false;
        }
        ASSERT_TRUE(ok) << across << "x" << down << " seed " << seed;
      }
    }
  }
}

// Grids other than 10 x 10 spread the leftover pixels; the classic grid
// keeps them in its last tile. Worked out by hand.
TEST(Layout, SpreadAndClassicSides) {
  struct Side {
    int32_t across, width;
    std::vector<int32_t> columns;
  };
  const Side sides[] = {
      {3, 7, {0, 0, 1, 1, 2, 2, 2}},
      {5, 3, {1, 3, 4}},                            // more tiles than pixels: tiles 0 and 2 get none
      {10, 25, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9, 9, 9, 9, 9}},
      {4, 10, {0, 0, 1, 1, 1, 2, 2, 3, 3, 3}},
  };
  for (const Side& s : sides) {
    const auto pattern = patternOf({s.across, s.across == 10 ? 10 : 1, 0, 0.0});
    for (int32_t x = 0; x < s.width; ++x)
      EXPECT_EQ(dapple::patternColumn(*pattern, x, s.width), s.columns[x]) << s.across << " on " << s.width << " at " << x;
    // Outside the frame: the nearest pixel's tile.
    EXPECT_EQ(dapple::patternColumn(*pattern, -3, s.width), s.columns.front());
    EXPECT_EQ(dapple::patternColumn(*pattern, s.width + 5, s.width), s.columns.back());
  }
  // 100 rows on 1080 lines: 10 or 11 lines each, none of 90.
  const auto grid = patternOf({1, 100, 0, 0.0});
  std::vector<int32_t> lines(100, 0);
  for (int32_t y = 0; y < 1080; ++y) ++lines[dapple::patternRow(*grid, y, 1080)];
  for (int32_t r = 0; r < 100; ++r) EXPECT_TRUE(lines[r] == 10 || lines[r] == 11) << "row " << r << ": " << lines[r];
  // A 10 x 9 grid is not the classic one: both sides spread.
  const auto tenByNine = patternOf({10, 9, 0, 0.0});
  EXPECT_EQ(dapple::patternColumn(*tenByNine, 24, 25), 9);
  EXPECT_EQ(dapple::patternColumn(*tenByNine, 19, 25), 7);  // floor(8 x 25 / 10) = 20
}

// Tile edges on even samples, as the 4:2:2 and 4:2:0 paths need them: the
// core's answer from the tiles' starts against the model's, pixel by pixel
// (no two neighbours at x - 1 and x, x odd, in different tiles), for every
// grid along sides from 1 to 64 and a few frame sizes.
TEST(Layout, EdgesEvenAsTheModelSeesThem) {
  auto modelEven = [](int32_t side, int32_t tiles, bool classic) {
    if (side % 2) return false;
    for (int32_t x = 1; x < side; x += 2)
      if (model::tileOnSide(x - 1, side, tiles, classic) != model::tileOnSide(x, side, tiles, classic)) return false;
    return true;
  };
  std::vector<int32_t> sides;
  for (int32_t side = 1; side <= 64; ++side) sides.push_back(side);
  for (int32_t side : {176, 352, 576, 720, 1080, 1090, 1920, 2160, 3840}) sides.push_back(side);
  for (int32_t tiles = 1; tiles <= 100; ++tiles) {
    const auto pattern = patternOf({tiles, tiles, 0, 0.0});
    const bool classic = tiles == 10;
    for (int32_t side : sides) {
      const bool want = modelEven(side, tiles, classic);
      EXPECT_EQ(dapple::patternEdgesEven(*pattern, side, true), want) << tiles << " across " << side;
      EXPECT_EQ(dapple::patternEdgesEven(*pattern, side, false), want) << tiles << " down " << side;
    }
  }
}

// The hard level is trunc(p x N) and an exact permutation shows one more
// tile at each step: at the middle of step L, exactly L tiles are B.
TEST(Level, OneMoreTileAtEveryStep) {
  for (const model::Settings& s : {model::Settings{16, 9, 7, 0.0}, model::Settings{1, 100, 0, 0.0},
                                    model::Settings{100, 100, 3, 0.0}, model::Settings{}}) {
    const auto pattern = patternOf(s);
    const int32_t n = s.across * s.down;
    std::vector<double> weights(n);
    for (int32_t level = 0; level <= n; level += (n > 200 ? 37 : 1)) {
      const uint32_t p = bits(float((level + 0.5) / n));
      ASSERT_EQ(dapple::patternLevel(*pattern, p), level) << describe(s);
      dapple::tileWeights(*pattern, p, weights.data());
      int32_t ofB = 0;
      for (double w : weights) ofB += w == 1.0;
      EXPECT_EQ(ofB, level) << describe(s);
    }
  }
  const auto classic = patternOf({});
  for (uint32_t p : model::progressCases())
    EXPECT_EQ(dapple::patternLevel(*classic, p), dapple::progressLevel(model::floatOf(p))) << std::hex << p;
  const auto grid = patternOf({16, 9, 0, 0.0});
  EXPECT_EQ(dapple::patternLevel(*grid, bits(0.5f)), 72);
  EXPECT_EQ(dapple::patternLevel(*grid, bits(0.29f)), 41);  // 144 x 0.28999999165 = 41.76
  EXPECT_EQ(dapple::patternLevel(*grid, bits(1.5f)), 216);
  EXPECT_EQ(dapple::patternLevel(*grid, model::kNaN), 0);
  EXPECT_EQ(dapple::patternLevel(*grid, model::kPlusInfinity), 0);
}

// Each tile's weight against the model, hard and soft, at every shared
// progress value.
TEST(Weights, MatchTheModel) {
  for (const model::Settings& s : {model::Settings{16, 9, 7, 0.0}, model::Settings{16, 9, 7, 0.3},
                                    model::Settings{3, 2, 1, 1.0}, model::Settings{10, 10, 0, 0.25}}) {
    const auto pattern = patternOf(s);
    const std::vector<int32_t> ranks = model::ranksOf(s);
    std::vector<double> weights(ranks.size());
    for (uint32_t p : model::progressCases()) {
      dapple::tileWeights(*pattern, p, weights.data());
      for (size_t k = 0; k < ranks.size(); ++k)
        ASSERT_EQ(weights[k], model::weightOf(s, ranks[k], p)) << describe(s) << " bits " << std::hex << p;
    }
  }
  // At softness 1 every tile's weight is the progress itself: a dissolve.
  const auto dissolve = patternOf({16, 9, 7, 1.0});
  std::vector<double> weights(144);
  dapple::tileWeights(*dissolve, bits(0.375f), weights.data());
  for (double w : weights) EXPECT_EQ(w, 0.375);
}

// Out-of-range settings are clamped; NaN softness is the default.
TEST(Settings, BadValuesAreClamped) {
  struct Case {
    TileSettings in;
    int32_t across, down, seed;
    double softness;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{0, 101, -1, -0.5, false}, 1, 100, 0, 0.0},
      {{INT32_MIN, INT32_MAX, 100000, 2.0, false}, 1, 100, 99999, 1.0},
      {{16, 9, 7, nan, false}, 16, 9, 7, 0.0},
      {{16, 9, 7, inf, false}, 16, 9, 7, 1.0},
      {{16, 9, 7, -inf, false}, 16, 9, 7, 0.0},
      {{1, 100, 99999, 0.3, true}, 1, 100, 99999, 0.3},
  };
  for (const Case& c : cases) {
    const TileSettings out = dapple::clampedSettings(c.in);
    EXPECT_EQ(out.across, c.across);
    EXPECT_EQ(out.down, c.down);
    EXPECT_EQ(out.seed, c.seed);
    EXPECT_EQ(out.softness, c.softness);
    EXPECT_EQ(out.reverse, c.in.reverse);
    TilePattern pattern;
    dapple::makeTilePattern(c.in, &pattern);
    EXPECT_EQ(pattern.across, c.across);
    EXPECT_EQ(pattern.down, c.down);
  }
}

// Three frames with rows of `rowStep` bytes (padding included), and the
// window of them that a case renders.
struct Frames {
  Frames(size_t bytes, uint64_t seed) : dst(bytes, seed * 3 + 1), a(bytes, seed * 3 + 2), b(bytes, seed * 3 + 3) {}
  model::GuardedBuffer dst, a, b;
};

enum class Walk { kDown, kUp };

struct Geometry {
  const char* name;
  int32_t frameWidth, frameHeight;
  int32_t x, y, width, height;  // the window
};

// Renders the window with the core and with the model and compares every
// byte of the three images, guards and padding included.
void expectWindowMatches(const model::Settings& s, const Geometry& g, uint32_t progressBits, size_t pixelBytes,
                         model::Channels channels, Walk walk, bool dstIsA, uint64_t seed) {
  // The images reach 4 pixels beyond the frame on every side, for windows
  // that do, and pad each row with 8 more bytes.
  constexpr int32_t kMargin = 4;
  const int32_t imageRows = g.frameHeight + 2 * kMargin;
  const size_t rowBytes = pixelBytes * size_t(g.frameWidth + 2 * kMargin) + 8;
  Frames f(rowBytes * size_t(imageRows), seed);
  if (channels == model::Channels::kF32) {
    // Floats of the range a picture has, so that the mix is a number.
    model::Random random(seed);
    for (model::GuardedBuffer* image : {&f.a, &f.b, &f.dst})
      for (size_t i = 0; i + 4 <= image->size(); i += 4) {
        const float v = float(random.below(1 << 20)) / float(1 << 20) * 1.25f - 0.125f;
        std::memcpy(image->data() + i, &v, 4);
      }
  }
  const auto pattern = patternOf(s);
  const ptrdiff_t step = walk == Walk::kUp ? -ptrdiff_t(rowBytes) : ptrdiff_t(rowBytes);
  const int32_t imageRow = kMargin + g.y;
  const size_t firstRow = size_t(walk == Walk::kUp ? imageRows - 1 - imageRow : imageRow);
  const size_t at = firstRow * rowBytes + pixelBytes * size_t(kMargin + g.x);

  model::GuardedBuffer expected = dstIsA ? f.a : f.dst;
  const model::GuardedBuffer aBefore = f.a, bBefore = f.b;
  model::Window mw{g.frameWidth, g.frameHeight, g.x, g.y, g.width, g.height, pixelBytes, step, step, step, progressBits};
  model::renderWindow(mw, s, channels, expected.data() + at, (dstIsA ? expected : f.a).data() + at, f.b.data() + at);

  uint8_t* dstBase = dstIsA ? f.a.data() : f.dst.data();
  dapple::renderWindow(
      model::rendererWindow(mw, channels, pattern.get(), dstBase + at, f.a.data() + at, f.b.data() + at));

  const model::GuardedBuffer& got = dstIsA ? f.a : f.dst;
  const long diff = model::firstDifference(expected.all(), got.all());
  ASSERT_EQ(diff, -1) << describe(s) << ", " << g.name << ", progress bits " << std::hex << progressBits << std::dec
                      << ", " << pixelBytes << "-byte pixels" << (walk == Walk::kUp ? ", upward" : "")
                      << (dstIsA ? ", onto A" : "") << ": first difference at byte " << diff - long(model::kGuardBytes)
                      << " (row " << (diff - long(model::kGuardBytes)) / long(rowBytes) << ")";
  EXPECT_EQ(model::firstDifference(bBefore.all(), f.b.all()), -1) << "clip B changed";
  if (!dstIsA) {
    EXPECT_EQ(model::firstDifference(aBefore.all(), f.a.all()), -1) << "clip A changed";
  }
}

// The settings of every module's table, and two more: a 10 x 9 grid (not
// the classic one) and one soft tile.
const std::vector<model::Settings>& settingsTable() {
  static const std::vector<model::Settings> table = [] {
    std::vector<model::Settings> t = model::settingsCases();
    t.push_back({10, 9, 3, 0.0});
    t.push_back({1, 1, 0, 0.25});
    return t;
  }();
  return table;
}

const std::vector<Geometry>& geometryTable() {
  static const std::vector<Geometry> table = {
      {"64x64", 64, 64, 0, 0, 64, 64},
      {"37x23", 37, 23, 0, 0, 37, 23},
      {"5x3 (grid wider than the frame)", 5, 3, 0, 0, 5, 3},
      {"window 13x9 at 20,7 of 64x40", 64, 40, 20, 7, 13, 9},
      {"window reaching past the frame", 30, 20, 25, 15, 9, 8},
      {"window before the frame", 30, 20, -3, -2, 8, 6},
  };
  return table;
}

// The table: settings x sizes x the shared progress values, byte pixels of
// 4 bytes walked down and up, and of 3 bytes.
TEST(SettingsTable, EveryCaseMatchesTheModel) {
  uint64_t seed = 1;
  for (const model::Settings& s : settingsTable())
    for (const Geometry& g : geometryTable())
      for (uint32_t p : model::progressCases()) {
        expectWindowMatches(s, g, p, 4, model::Channels::kU8, Walk::kDown, false, seed++);
        expectWindowMatches(s, g, p, 4, model::Channels::kU8, Walk::kUp, false, seed++);
        const bool ontoA = (seed & 1) != 0;
        expectWindowMatches(s, g, p, 3, model::Channels::kU8, Walk::kUp, ontoA, seed++);
      }
}

// Soft tiles at every channel format, onto a fresh destination and onto A.
TEST(SoftTiles, EachChannelFormatMatchesTheModel) {
  const std::vector<uint32_t> progress = {bits(0.1f), bits(0.37f), bits(0.5f), bits(0.77f), bits(0.999f),
                                          bits(1.0f) - 1, model::kSmallestSubnormal};
  uint64_t seed = 100;
  for (const model::Settings& s : {model::Settings{16, 9, 7, 0.25}, model::Settings{16, 9, 7, 1.0},
                                    model::Settings{3, 5, 2, 0.6}, model::Settings{10, 10, 0, 0.3}})
    for (const Geometry& g : {Geometry{"48x27", 48, 27, 0, 0, 48, 27}, Geometry{"window", 40, 30, 3, 4, 30, 21}})
      for (uint32_t p : progress) {
        expectWindowMatches(s, g, p, 8, model::Channels::kU16, Walk::kUp, false, seed++);
        expectWindowMatches(s, g, p, 16, model::Channels::kF32, Walk::kDown, false, seed++);
        expectWindowMatches(s, g, p, 4, model::Channels::kU8, Walk::kDown, true, seed++);
        expectWindowMatches(s, g, p, 16, model::Channels::kF32, Walk::kUp, true, seed++);
        // 16-bit channels that do not divide a 3-byte pixel are read as bytes.
        expectWindowMatches(s, g, p, 3, model::Channels::kU16, Walk::kDown, false, seed++);
      }
}

// The blend's integer rounding, by hand: one tile, softness 1, so the
// weight is the progress.
TEST(SoftTiles, IntegerAndFloatMixesByHand) {
  const auto pattern = patternOf({1, 1, 0, 1.0});
  auto renderPixel = [&](const void* a, const void* b, void* out, size_t bytes, ChannelFormat ch, float p) {
    dapple::TileWindow w;
    w.dst = static_cast<uint8_t*>(out);
    w.srcA = static_cast<const uint8_t*>(a);
    w.srcB = static_cast<const uint8_t*>(b);
    w.dstRowStep = w.srcARowStep = w.srcBRowStep = ptrdiff_t(bytes);
    w.pixelBytes = bytes;
    w.frameWidth = w.frameHeight = w.width = w.height = 1;
    w.progressBits = bits(p);
    w.pattern = pattern.get();
    w.channels = ch;
    dapple::renderWindow(w);
  };
  // w = floor(255 x 0.5 + 1/2) = 128: (10 x 127 + 20 x 128 + 127) / 255 = 15.
  const uint8_t a8[4] = {10, 0, 255, 200}, b8[4] = {20, 255, 0, 200};
  uint8_t out8[4];
  renderPixel(a8, b8, out8, 4, ChannelFormat::kU8, 0.5f);
  EXPECT_EQ(std::vector<int>(out8, out8 + 4), (std::vector<int>{15, 128, 127, 200}));
  // w = 32768: (1000 x 32767 + 3000 x 32768 + 32767) / 65535 = 2000.
  const uint16_t a16[2] = {1000, 65535}, b16[2] = {3000, 0};
  uint16_t out16[2];
  renderPixel(a16, b16, out16, 4, ChannelFormat::kU16, 0.5f);
  EXPECT_EQ(out16[0], 2000);
  EXPECT_EQ(out16[1], 32767);
  const float af[2] = {1.0f, 0.0f}, bf[2] = {3.0f, 1.0f};
  float outf[2];
  renderPixel(af, bf, outf, 8, ChannelFormat::kF32, 0.25f);
  EXPECT_EQ(outf[0], 1.5f);
  EXPECT_EQ(outf[1], 0.25f);
  // m = 0 and m = 1 copy the clip's bytes, a NaN's payload included.
  const uint32_t nanA = 0x7FC01234u, nanB = 0xFFC05678u;
  uint32_t outNan = 0;
  renderPixel(&nanA, &nanB, &outNan, 4, ChannelFormat::kF32, 1.0f);
  EXPECT_EQ(outNan, nanB);
  // Mid-transition, in soft tiles: signalling NaNs, which any arithmetic
  // would quiet, so only a copy keeps their bits. Two tiles, softness 0.5:
  // m = clamp(2 p - 0.5 r, 0, 1), so at 0.4 rank 1 blends (0.3) and rank 2
  // is still A (0); at 0.9 rank 1 is all B (1) and rank 2 blends (0.8).
  const uint32_t sigA = 0x7F801234u, sigB = 0xFF805678u;
  const auto soft = patternOf({2, 1, 0, 0.5});
  const int rankOneAt = soft->rank[0] == 1 ? 0 : 1;
  for (const auto& [progress, tile, want] : {std::tuple{0.4f, 1 - rankOneAt, sigA}, std::tuple{0.9f, rankOneAt, sigB}}) {
    uint32_t two[2] = {0, 0};
    const uint32_t twoA[2] = {sigA, sigA}, twoB[2] = {sigB, sigB};
    dapple::TileWindow w;
    w.dst = reinterpret_cast<uint8_t*>(two);
    w.srcA = reinterpret_cast<const uint8_t*>(twoA);
    w.srcB = reinterpret_cast<const uint8_t*>(twoB);
    w.dstRowStep = w.srcARowStep = w.srcBRowStep = 8;
    w.pixelBytes = 4;
    w.frameWidth = w.width = 2;
    w.frameHeight = w.height = 1;
    w.progressBits = bits(progress);
    w.pattern = soft.get();
    w.channels = ChannelFormat::kF32;
    dapple::renderWindow(w);
    EXPECT_EQ(two[tile], want) << "at progress " << progress << ", tile " << tile << ": expected 0x" << std::hex
                               << want << ", got 0x" << two[tile];
    EXPECT_NE(two[1 - tile], want) << "the other tile blends at progress " << progress;
  }
}

// No pattern and the classic pattern give today's bytes: the renderer's
// own region entry point, at every shared shape and progress.
TEST(Classic, NoPatternAndTheClassicPatternAreTodaysBytes) {
  const auto classic = patternOf({});
  uint64_t seed = 500;
  for (const model::RegionCase& c : model::regionCases()) {
    if (c.width <= 0 || c.height <= 0 || c.bitmapWidth <= 0 || c.left < 0 || c.row < 0 ||
        c.left + c.width > c.bitmapWidth)
      continue;
    for (uint32_t p : model::progressCases()) {
      const size_t stride = size_t(model::strideOf(c.bitmapWidth));
      const size_t bytes = stride * size_t(c.bitmapRows);
      Frames f(bytes, seed++);
      model::GuardedBuffer viaRegion = f.dst, viaPattern = f.dst, viaWindow = f.dst;
      const std::vector<uint8_t> header = model::bitmapHeader(c.bitmapWidth);
      const model::Frame frame{c.bitmapWidth, c.left, c.row, c.width, c.height, p};
      model::GuardedBuffer expected = f.dst;
      model::render(frame, expected.data(), f.a.data(), f.b.data());

      dapple::TransitionFrame t{viaRegion.data(), header.data(), f.a.data(), f.b.data(), p,
                                c.left,           c.row,         c.width,    c.height};
      dapple::renderTransition(t);
      const size_t at = size_t(c.row) * stride + 3 * size_t(c.left);
      for (const TilePattern* pattern : std::initializer_list<const TilePattern*>{nullptr, classic.get()}) {
        model::GuardedBuffer& out = pattern ? viaPattern : viaWindow;
        dapple::TileWindow w;
        w.dst = out.data() + at;
        w.srcA = f.a.data() + at;
        w.srcB = f.b.data() + at;
        w.dstRowStep = w.srcARowStep = w.srcBRowStep = ptrdiff_t(stride);
        w.pixelBytes = 3;
        w.frameWidth = w.width = c.width;
        w.frameHeight = w.height = c.height;
        w.progressBits = p;
        w.pattern = pattern;
        dapple::renderWindow(w);
      }
      EXPECT_EQ(model::firstDifference(expected.all(), viaRegion.all()), -1) << c.name << " " << std::hex << p;
      EXPECT_EQ(model::firstDifference(expected.all(), viaWindow.all()), -1) << c.name << " " << std::hex << p;
      EXPECT_EQ(model::firstDifference(expected.all(), viaPattern.all()), -1) << c.name << " " << std::hex << p;
    }
  }
}

// Reverse: the picture at 1 - progress, to the bit of the host's double.
TEST(Reverse, IsThePictureAtOneMinusProgress) {
  const auto forward = patternOf({16, 9, 7, 0.3}), backward = patternOf({16, 9, 7, 0.3}, true);
  for (double p : {0.0, 0.1, 0.29, 0.5, 0.7100000001, 1.0, -0.5, 1.5}) {
    EXPECT_EQ(dapple::patternProgressBits(*backward, p), dapple::progressBitsOf(1.0 - p)) << p;
    EXPECT_EQ(dapple::patternProgressBits(*forward, p), dapple::progressBitsOf(p)) << p;
  }
}

// A pattern whose fields were set out of range by hand still renders every
// pixel of the window, with the sides clamped.
TEST(Settings, AHandMadePatternOutOfRangeIsClamped) {
  auto pattern = patternOf({100, 1, 0, 0.0});
  pattern->down = 0;
  pattern->across = 1000;
  pattern->softness = std::numeric_limits<double>::quiet_NaN();
  const int32_t width = 150, height = 4;
  std::vector<uint8_t> a(size_t(width) * height * 4, 0x11), b(a.size(), 0xEE), dst(a.size(), 0x77);
  dapple::TileWindow w;
  w.dst = dst.data();
  w.srcA = a.data();
  w.srcB = b.data();
  w.dstRowStep = w.srcARowStep = w.srcBRowStep = width * 4;
  w.frameWidth = w.width = width;
  w.frameHeight = w.height = height;
  w.progressBits = bits(0.5f);
  w.pattern = pattern.get();
  dapple::renderWindow(w);
  std::vector<uint8_t> expected(dst.size());
  const std::vector<int32_t> ranks = model::ranksOf({100, 1, 0, 0.0});
  const model::Window mw{width, height, 0, 0, width, height, 4, width * 4, width * 4, width * 4, bits(0.5f)};
  model::renderWindow(mw, {100, 1, 0, 0.0}, model::Channels::kU8, expected.data(), a.data(), b.data());
  EXPECT_EQ(dst, expected);
}

}  // namespace
