// SPDX-License-Identifier: MIT
// The renderer against the independent model, on the build machine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cases.h"
#include "guarded_buffer.h"
#include "reference_model.h"
#include "renderer_frame.h"
#include "tile_pattern.h"
#include "tile_renderer.h"
#include "tile_threshold.h"

namespace {

using model::GuardedBuffer;

// Three bitmaps of one geometry with guard bytes around each.
struct Scene {
  // The members initialise in declaration order, so `bytes` is ready before the three images that
  // are sized from it. A bitmap width of 0 or less is given the stride of one pixel, so that a
  // degenerate shape still has memory to compare. The seeds 3s + 1, 3s + 2 and 3s + 3 give each
  // image its own contents.
  Scene(int32_t bitmapWidth, int32_t rows, uint64_t seed)
      : bitmapWidth(bitmapWidth),
        bytes(static_cast<size_t>(model::strideOf(bitmapWidth > 0 ? bitmapWidth : 1)) * rows),
        header(model::bitmapHeader(bitmapWidth)),
        dst(bytes, seed * 3 + 1),
        a(bytes, seed * 3 + 2),
        b(bytes, seed * 3 + 3) {}

  // The result holds raw pointers into this scene, so the scene must outlive it, and a replacement
  // `header` has to be assigned before the call. Tests that need a null or aliased pointer
  // overwrite the field afterwards.
  dapple::TransitionFrame frame(const model::Frame& f) {
    return model::rendererFrame(f, dst.data(), header.data(), a.data(), b.data());
  }

  // Renders `f` and compares every byte of the destination, guards included,
  // with the model. Clips must come through unchanged.
  void expectMatchesModel(const model::Frame& f, const std::string& what) {
    // Starting from a copy of the destination means that bytes outside the region, row padding
    // included, are expected to keep their old values, so a stray write shows up as a difference.
    GuardedBuffer expected = dst;
    // The model reads the clips before the renderer runs; a renderer that damaged a clip could not
    // spoil the expected picture as well.
    model::render(f, expected.data(), a.data(), b.data());
    const GuardedBuffer aBefore = a, bBefore = b;
    dapple::renderTransition(frame(f));
    // The index counts from the front guard and is -1 when the images are equal. Taking off
    // `kGuardBytes` for the message makes a hit in the front guard a negative offset.
    const long at = model::firstDifference(expected.all(), dst.all());
    EXPECT_EQ(at, -1) << what << ": first differing byte at " << at - long(model::kGuardBytes)
                      << " (relative to the pixel array), expected "
                      << (at >= 0 ? int(expected.all()[at]) : 0) << " got " << (at >= 0 ? int(dst.all()[at]) : 0);
    EXPECT_EQ(model::firstDifference(aBefore.all(), a.all()), -1) << what << ": clip A changed";
    EXPECT_EQ(model::firstDifference(bBefore.all(), b.all()), -1) << what << ": clip B changed";
  }

  // Keep `bytes` above the images, because their constructors use it.
  int32_t bitmapWidth;
  size_t bytes;
  std::vector<uint8_t> header;
  GuardedBuffer dst, a, b;
};

using model::kMinusInfinity;
using model::kMinusZero;
using model::kNaN;
using model::kPlusInfinity;
using model::RegionCase;

uint32_t bits(float value) { return model::bitsOf(value); }

// The choice of tiles alone, for hosts that draw the pixels themselves: at
// every progress of the shared table, and at every hundredth and its
// neighbours, the tiles a 100 x 100 region shows as B.
TEST(TileChoice, IsTheTilesTheRendererShowsAsB) {
  std::vector<uint32_t> progress = model::progressCases();
  // The neighbours are taken on the bit pattern: d = -1 becomes 0xFFFFFFFF and the unsigned sum
  // wraps to the float one step lower. At k = 0 it wraps to 0xFFFFFFFF itself, which is a NaN, so
  // that case is covered too.
  for (int k = 0; k <= 100; ++k)
    for (int d = -1; d <= 1; ++d) progress.push_back(bits(float(k) / 100.0f) + uint32_t(d));
  const auto classic = std::make_unique<dapple::TilePattern>();  // about 40 KB
  dapple::makeTilePattern(dapple::TileSettings{}, classic.get());
  for (uint32_t p : progress) {
    double weights[100];
    dapple::tileWeights(*classic, p, weights);
    // In a 100 x 100 region each tile is 10 x 10 pixels, so one corner pixel speaks for its tile:
    // tile 37 is looked up at x = 70, y = 30. With hard tiles the weight has to be exactly 1 or 0.
    const model::Frame f{100, 0, 0, 100, 100, p};
    for (int tile = 0; tile < 100; ++tile)
      EXPECT_EQ(weights[tile], model::pixelShowsB(f, (tile % 10) * 10, (tile / 10) * 10) ? 1.0 : 0.0)
          << "progress bits " << std::hex << p << std::dec << ", tile " << tile;
  }
}

TEST(ThresholdTable, HoldsEachOfOneToHundredOnceAndMatchesTheAppearanceOrder) {
  std::vector<int> seen(101, 0);
  for (int i = 0; i < dapple::kTileCount; ++i) {
    const int32_t t = dapple::tileThreshold[i];
    // These two must be fatal checks, since `t` indexes `seen` just below; slot 0 of `seen` stays
    // unused.
    ASSERT_GE(t, 1) << "tile " << i;
    ASSERT_LE(t, 100) << "tile " << i;
    ++seen[t];
    EXPECT_EQ(t, model::threshold(i)) << "tile " << i;
  }
  for (int t = 1; t <= 100; ++t) EXPECT_EQ(seen[t], 1) << "threshold " << t;
  // The two ends of the order, pinned by hand: row 5, column 4 turns to B first, and row 7, column
  // 9 turns last.
  EXPECT_EQ(dapple::tileThreshold[5 * 10 + 4], 1);
  EXPECT_EQ(dapple::tileThreshold[7 * 10 + 9], 100);
}

// A 20 x 20 region of 2 x 2 tiles, each clip a single byte value: every tile
// must be wholly A or wholly B, and the B tiles exactly those whose threshold
// is at most the level.
struct TileCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  uint32_t progressBits;
  // Written by hand, so the count does not depend on the model or on the threshold table.
  int tilesOfB;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class UniformTwentyByTwenty : public ::testing::TestWithParam<TileCase> {};

TEST_P(UniformTwentyByTwenty, ShowsExactlyTheTilesUpToTheLevel) {
  const TileCase& c = GetParam();
  Scene scene(20, 20, 7);
  scene.a.fill(0x11);
  scene.b.fill(0xBB);
  // A third value, neither A's nor B's, so that a pixel the renderer skipped fails the check of
  // its bytes below.
  scene.dst.fill(0x5C);
  const model::Frame f{20, 0, 0, 20, 20, c.progressBits};
  scene.expectMatchesModel(f, c.name);

  const int64_t level = model::level(c.progressBits);
  const size_t stride = dapple::bitmapStride(20);
  int tilesOfB = 0;
  for (int tile = 0; tile < 100; ++tile) {
    const int tileRow = tile / 10, column = tile % 10;
    int pixelsOfB = 0;
    for (int y = 2 * tileRow; y < 2 * tileRow + 2; ++y)
      for (int x = 2 * column; x < 2 * column + 2; ++x)
        for (int k = 0; k < 3; ++k) {
          const uint8_t v = scene.dst.data()[y * stride + 3 * x + k];
          ASSERT_TRUE(v == 0x11 || v == 0xBB) << c.name << ": tile " << tile << " holds " << int(v);
          pixelsOfB += v == 0xBB;
        }
    // A tile holds 2 x 2 pixels of 3 bytes, so 12 bytes of B is a whole tile and any count between
    // 0 and 12 is a split one.
    ASSERT_TRUE(pixelsOfB == 0 || pixelsOfB == 12) << c.name << ": tile " << tile << " is split";
    // The mask drops the sign bit, so both zeros show no B, and exactly 1.0 shows all of it.
    // Otherwise the level decides: thresholds start at 1, so a level of 0 or below shows none, and
    // 1.5 gives level 150, which shows all 100.
    const bool expectB = (c.progressBits & 0x7FFFFFFF) != 0 &&
                         (c.progressBits == 0x3F800000 || dapple::tileThreshold[tile] <= level);
    EXPECT_EQ(pixelsOfB == 12, expectB) << c.name << ": tile " << tile;
    tilesOfB += pixelsOfB == 12;
  }
  EXPECT_EQ(tilesOfB, c.tilesOfB) << c.name;
}

// The level truncates a product that must not be rounded to float first: the float nearest 0.01 is
// about 0.0099999998, so its product is 0.99999998 and the level is 0, whereas float arithmetic
// would round it to 1. The next float up gives 1. A huge finite progress shows every tile, but an
// infinity shows none.
INSTANTIATE_TEST_SUITE_P(
    Progress, UniformTwentyByTwenty,
    ::testing::Values(
        TileCase{"plus_zero", 0u, 0}, TileCase{"minus_zero", kMinusZero, 0},
        TileCase{"one", bits(1.0f), 100}, TileCase{"quarter", bits(0.25f), 25},
        TileCase{"half", bits(0.5f), 50}, TileCase{"three_quarters", bits(0.75f), 75},
        TileCase{"half_a_hundredth", bits(0.005f), 0},
        TileCase{"nearest_to_one_hundredth", bits(0.01f), 0},
        TileCase{"next_above_one_hundredth", bits(0.01f) + 1, 1},
        TileCase{"nearest_to_0_29", bits(0.29f), 28}, TileCase{"point_999", bits(0.999f), 99},
        TileCase{"one_and_a_half", bits(1.5f), 100}, TileCase{"two", bits(2.0f), 100},
        TileCase{"minus_half", bits(-0.5f), 0}, TileCase{"nan", kNaN, 0},
        TileCase{"negative_nan", model::kNegativeNaN, 0}, TileCase{"plus_infinity", kPlusInfinity, 0},
        TileCase{"minus_infinity", kMinusInfinity, 0}, TileCase{"smallest_subnormal", model::kSmallestSubnormal, 0},
        TileCase{"huge_positive", bits(3e10f), 100}, TileCase{"float_max", model::kFloatMax, 100},
        TileCase{"huge_negative", bits(-3e10f), 0}, TileCase{"just_below_one", bits(1.0f) - 1, 99}),
    [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });

// Whether k/100 survives the trip through float decides the level. 0.25 is exact and gives 25;
// 0.29 rounds down to about 0.28999999 and gives 28.
TEST(ProgressLevel, NearestFloatsToHundredthsGiveKOrKMinusOne) {
  int belowCount = 0;
  for (int k = 0; k <= 100; ++k) {
    const float nearest = static_cast<float>(k / 100.0);
    const int32_t level = dapple::progressLevel(nearest);
    EXPECT_EQ(level, model::level(model::bitsOf(nearest))) << "k = " << k;
    // Compared in double, where the float's rounding error is still visible.
    const bool below = static_cast<double>(nearest) < k / 100.0;
    EXPECT_EQ(level, below ? k - 1 : k) << "k = " << k;
    belowCount += below;
  }
  // Pins how many of the 101 values round down, so both outcomes are known to have been exercised.
  EXPECT_EQ(belowCount, 50);
  EXPECT_EQ(dapple::progressLevel(0.29f), 28);
}

// Finite values saturate at the ends of int32, while infinities and NaN give 0. Near 21 million
// floats are 2 apart, so 21474836 and 21474838 are neighbours on either side of the limit.
// Truncation is toward zero: -0.999 gives -99, not -100.
TEST(ProgressLevel, SaturatesAndTreatsNonFiniteAsZero) {
  const struct {
    uint32_t bits;
    int32_t level;
  } cases[] = {
      {kNaN, 0},
      {kPlusInfinity, 0},
      {kMinusInfinity, 0},
      {model::kFloatMax, std::numeric_limits<int32_t>::max()},
      {0xFF7FFFFFu, std::numeric_limits<int32_t>::min()},
      {bits(21474836.0f), 2147483600},      // inside the range
      {bits(21474838.0f), 2147483647},      // 2147483800, saturated
      {bits(-21474838.0f), -2147483647 - 1},
      {bits(-0.999f), -99},
      {bits(-1.01f), -100},                // the nearest float lies above -1.01
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dapple::progressLevel(model::floatOf(c.bits)), c.level) << std::hex << "bits 0x" << c.bits;
    EXPECT_EQ(model::level(c.bits), c.level) << std::hex << "model, bits 0x" << c.bits;
  }
}

// A row is 3 bytes per pixel rounded up to a multiple of 4: 5 pixels take 15 bytes and so 16.
// Widths of 0 and below give 0.
TEST(Geometry, StrideAndTileSide) {
  EXPECT_EQ(dapple::bitmapStride(16), 48u);
  EXPECT_EQ(dapple::bitmapStride(1), 4u);
  EXPECT_EQ(dapple::bitmapStride(5), 16u);
  EXPECT_EQ(dapple::bitmapStride(0), 0u);
  EXPECT_EQ(dapple::bitmapStride(-3), 0u);
  // The classic grid's tiles: side / 10 long, at least 1. Position, side,
  // tile: a side of 352 has tiles of 35 and its last two pixels join tile
  // 9; below 20 every pixel is its own tile and those past the tenth join
  // it; positions before the first tile (a window reaching past a frame)
  // take tile 0.
  const auto classic = std::make_unique<dapple::TilePattern>();
  dapple::makeTilePattern(dapple::TileSettings{}, classic.get());
  // For example, a side of 29 has tiles of 2, so position 19 is in tile 9; a side of 19 has tiles
  // of 1, so position 12 is held back to tile 9.
  const int32_t along[][3] = {{0, 352, 0},  {34, 352, 0}, {35, 352, 1},   {349, 352, 9}, {351, 352, 9},
                              {1, 20, 0},   {2, 20, 1},   {19, 29, 9},    {107, 1080, 0}, {108, 1080, 1},
                              {4, 5, 4},    {9, 19, 9},   {12, 19, 9},    {-1, 352, 0},  {-100, 5, 0}};
  for (const auto& a : along)
    EXPECT_EQ(dapple::patternColumn(*classic, a[0], a[1]), a[2]) << "position " << a[0] << " of a side of " << a[1];
}

// Regions of many shapes, each compared with the model at every progress
// value of the shared table on pseudo-random pixels, so that a pixel taken
// from the wrong place shows.
class Regions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(Regions, MatchTheModelAtEveryProgress) {
  const RegionCase& c = GetParam();
  for (uint32_t p : model::progressCases()) {
    // The seed comes from the progress bits, so each value gets different pixels, and a failure
    // can be repeated from the bits in its message.
    Scene scene(c.bitmapWidth, c.bitmapRows, p ^ 0x9E37);
    const model::Frame f{c.bitmapWidth, c.left, c.row, c.width, c.height, p};
    scene.expectMatchesModel(f, std::string(c.name) + " at bits " + std::to_string(p));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Regions, ::testing::ValuesIn(model::regionCases()),
                         [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// A row of 16 pixels is 48 bytes, so row 1, column 2 starts at 48 + 6 = 54. The last of the ten
// rows is row 10, and its 30 bytes end at 480 + 6 + 30 - 1 = 515.
TEST(Regions, OffsetRegionStartsFiftyFourBytesIn) {
  Scene scene(16, 12, 3);
  const model::Frame f{16, 2, 1, 10, 10, 0u};
  const GuardedBuffer before = scene.dst;
  dapple::renderTransition(scene.frame(f));
  size_t first = scene.bytes, last = 0;
  for (size_t i = 0; i < scene.bytes; ++i) {
    // Only changed bytes are seen, so the first and last bytes drawn must differ from what the
    // destination held. The fixed seed keeps that repeatable; another seed could make one coincide
    // by chance.
    if (scene.dst.data()[i] != before.data()[i]) {
      if (first == scene.bytes) first = i;
      last = i;
    }
  }
  EXPECT_EQ(first, 54u);
  EXPECT_EQ(last, 10 * 48u + 6 + 30 - 1);
}

TEST(Aliasing, DestinationThatIsClipA) {
  const uint32_t progress[] = {0u, bits(0.2f), bits(0.5f), bits(0.999f), bits(1.0f), bits(1.5f), kNaN};
  for (uint32_t p : progress) {
    Scene scene(37, 29, p);
    const model::Frame f{37, 3, 2, 31, 25, p};
    // The model draws onto its own copy of A, reading from that same copy, so both sides work in
    // place.
    GuardedBuffer expected = scene.a;
    model::render(f, expected.data(), expected.data(), scene.b.data());
    dapple::TransitionFrame t = scene.frame(f);
    t.dstBits = scene.a.data();
    dapple::renderTransition(t);
    EXPECT_EQ(model::firstDifference(expected.all(), scene.a.all()), -1) << "bits " << p;
  }
}

// One pointer is null on each pass and the other three are valid, at a progress that would
// otherwise change the destination.
TEST(Robustness, NullPointersWriteNothing) {
  for (int which = 0; which < 4; ++which) {
    Scene scene(20, 20, which);
    const GuardedBuffer before = scene.dst;
    dapple::TransitionFrame t = scene.frame(model::Frame{20, 0, 0, 20, 20, bits(0.5f)});
    if (which == 0) t.dstBits = nullptr;
    if (which == 1) t.dstHeader = nullptr;
    if (which == 2) t.srcABits = nullptr;
    if (which == 3) t.srcBBits = nullptr;
    dapple::renderTransition(t);
    EXPECT_EQ(model::firstDifference(before.all(), scene.dst.all()), -1) << "null pointer " << which;
  }
}

// The stride here is about 6.4 billion bytes, and times 2147483647 rows it passes the signed
// 64-bit range. The images really hold 4 x 4 pixels. In the last frame row 0 alone would fit, so
// the whole region has to be refused before its first row is drawn.
TEST(Robustness, OffsetsBeyondTheAddressSpaceWriteNothing) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  const model::Frame frames[] = {
      {big, 0, big, 1, big, bits(0.5f)},
      {big, big - 1, big, 1, 2, 0u},
      {big, 0, 0, 1, big, bits(1.0f)},
  };
  for (const model::Frame& f : frames) {
    Scene scene(4, 4, 1);
    // Replaced before `frame` is called, which takes the header's address.
    scene.header = model::bitmapHeader(f.bitmapWidth);
    const GuardedBuffer before = scene.dst;
    dapple::TransitionFrame t = scene.frame(f);
    // Pointers near the top of the address space, where any real offset wraps.
    t.srcBBits = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(-1) - 16);
    dapple::renderTransition(t);
    EXPECT_EQ(model::firstDifference(before.all(), scene.dst.all()), -1) << "row " << f.row;
  }
}

TEST(Monotonic, APixelThatTurnsToBStaysB) {
  Scene scene(47, 33, 5);
  std::vector<uint8_t> previous;
  for (int step = 0; step <= 120; ++step) {
    // The extra 0.003 keeps clear of the hundredths, where rounding can lose a level: step 29
    // gives 0.293 and level 29. Steps above 100 check that the finished picture stays B.
    const float progress = step / 100.0f + 0.003f;
    // Each step starts again from A, so B left over from the step before cannot hide a tile that
    // went back.
    scene.dst = scene.a;
    dapple::renderTransition(scene.frame(model::Frame{47, 0, 0, 47, 33, bits(progress)}));
    std::vector<uint8_t> showsB(scene.bytes);
    // Bytes on which the clips agree cannot tell A from B, so they count as not B at every step.
    for (size_t i = 0; i < scene.bytes; ++i)
      showsB[i] = scene.dst.data()[i] == scene.b.data()[i] && scene.b.data()[i] != scene.a.data()[i];
    // On the first step `previous` is empty and nothing is compared.
    for (size_t i = 0; i < previous.size(); ++i)
      ASSERT_FALSE(previous[i] && !showsB[i]) << "byte " << i << " went back to A at step " << step;
    previous = showsB;
  }
}

}  // namespace
