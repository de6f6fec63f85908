// SPDX-License-Identifier: MIT
// The MLT module in MLT's own framework, frame by frame: MLT loads the
// module from a folder holding it alone, frames of each image format are
// handed to the transition as a track's frames would be, and the format it
// answers in and every byte of the picture (and of the alpha beside it) are
// checked against the independent model. This reaches what melt's raw
// output cannot show: which format the transition chose for a request, and
// the three planes of a 4:2:0 frame as the transition wrote them.
// The module's folder comes from DAPPLE_MLT_MODULE_DIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <framework/mlt.h>
}

#include "reference_model.h"

// In the sanitizer build: what MLT's framework itself keeps until the
// process ends is not the transition's leak. The repository that
// mlt_factory_init makes is never freed (mlt_factory_close neither); whole
// call stacks let the leak checker tell it from the rest, which it still
// checks. Other builds never call these.
extern "C" const char* __lsan_default_suppressions() { return "leak:mlt_repository_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace fs = std::filesystem;

struct Mlt {
  mlt_profile profile = nullptr;
  Mlt() {
    const char* dir = std::getenv("DAPPLE_MLT_MODULE_DIR");
    if (!dir) {
      ADD_FAILURE() << "DAPPLE_MLT_MODULE_DIR is not set";
      std::abort();
    }
    // A folder of the module alone, so that MLT loads nothing else (and
    // converts no image: each frame answers in the format it holds).
    const fs::path folder = fs::temp_directory_path() / ("dapple-mlt-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_symlink(fs::absolute(fs::path(dir) / "libmltdapple.so"), folder / "libmltdapple.so");
    mlt_factory_init(folder.c_str());
    fs::remove_all(folder);
    profile = mlt_profile_init(nullptr);
  }
};

Mlt& mlt() {
  static Mlt m;
  return m;
}

// How a format's planes lie: the width and height divisors and the bytes of
// a sample of each.
struct PlaneShape {
  int dx, dy;
  size_t bytes;
};

std::vector<PlaneShape> shapesOf(mlt_image_format f) {
  switch (f) {
    case mlt_image_rgb: return {{1, 1, 3}};
    case mlt_image_rgba: return {{1, 1, 4}};
    case mlt_image_yuv422: return {{1, 1, 2}};
    case mlt_image_yuv420p: return {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}};
    case mlt_image_yuv422p16: return {{1, 1, 2}, {2, 1, 2}, {2, 1, 2}};
    default: return {};
  }
}

size_t sizeOf(mlt_image_format f, int w, int h) {
  size_t n = 0;
  for (const PlaneShape& p : shapesOf(f)) n += size_t(w / p.dx) * size_t(h / p.dy) * p.bytes;
  return n;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// A frame holding an image (a copy from MLT's pool) and, if given, an alpha.
mlt_frame frameOf(const std::vector<uint8_t>& image, mlt_image_format f, int w, int h, mlt_position position,
                  const std::vector<uint8_t>* alpha = nullptr) {
  mlt_frame frame = mlt_frame_init(nullptr);
  // At least a byte: an empty frame holds an image of no pixels.
  uint8_t* copy = static_cast<uint8_t*>(mlt_pool_alloc(int(image.size() ? image.size() : 1)));
  if (!image.empty()) std::memcpy(copy, image.data(), image.size());
  mlt_frame_set_image(frame, copy, int(image.size()), mlt_pool_release);
  mlt_properties p = MLT_FRAME_PROPERTIES(frame);
  mlt_properties_set_int(p, "format", f);
  mlt_properties_set_int(p, "width", w);
  mlt_properties_set_int(p, "height", h);
  mlt_frame_set_position(frame, position);
  if (alpha) {
    uint8_t* a = static_cast<uint8_t*>(mlt_pool_alloc(int(alpha->size())));
    std::memcpy(a, alpha->data(), alpha->size());
    mlt_frame_set_alpha(frame, a, int(alpha->size()), mlt_pool_release);
  }
  return frame;
}

// A host's conversion, as MLT's image converters are set on a frame: 4:2:2
// to RGBA, each pixel (Y, its chroma sample, Y, 255). Any conversion will
// do; the model applies the same one to the clips.
std::vector<uint8_t> rgbaOf422(const uint8_t* yuv, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    out[4 * i] = yuv[2 * i];
    out[4 * i + 1] = yuv[2 * i + 1];
    out[4 * i + 2] = yuv[2 * i];
    out[4 * i + 3] = 255;
  }
  return out;
}

int convert422(mlt_frame frame, uint8_t** image, mlt_image_format* format, mlt_image_format output) {
  if (*format == output) return 0;
  if (*format != mlt_image_yuv422 || output != mlt_image_rgba) return 1;
  mlt_properties p = MLT_FRAME_PROPERTIES(frame);
  const int w = mlt_properties_get_int(p, "width"), h = mlt_properties_get_int(p, "height");
  const std::vector<uint8_t> rgba = rgbaOf422(*image, w, h);
  uint8_t* copy = static_cast<uint8_t*>(mlt_pool_alloc(int(rgba.size())));
  std::memcpy(copy, rgba.data(), rgba.size());
  mlt_frame_set_image(frame, copy, int(rgba.size()), mlt_pool_release);
  mlt_properties_set_int(p, "format", output);
  *image = copy;
  *format = output;
  return 0;
}

// The model's frame: each sample of each plane from the tile of the pixel
// it starts at (tile row 0 the picture's bottom row), mixed as the model
// mixes a pixel.
std::vector<uint8_t> expected(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                              const std::vector<PlaneShape>& shapes, int w, int h, const model::Settings& s,
                              uint32_t bits, model::Channels ch) {
  std::vector<uint8_t> out(a.size());
  const std::vector<int32_t> ranks = model::ranksOf(s);
  const bool classic = model::classicGrid(s);
  size_t at = 0;
  for (const PlaneShape& p : shapes) {
    const int pw = w / p.dx, ph = h / p.dy;
    for (int y = 0; y < ph; ++y) {
      const int32_t row = model::tileOnSide(h - 1 - y * p.dy, h, s.down, classic);
      for (int x = 0; x < pw; ++x) {
        const int32_t column = model::tileOnSide(x * p.dx, w, s.across, classic);
        const double m = model::weightOf(s, ranks[size_t(row) * s.across + column], bits);
        const size_t i = at + (size_t(y) * pw + x) * p.bytes;
        model::mixPixel(&out[i], &a[i], &b[i], p.bytes, ch, m);
      }
    }
    at += size_t(pw) * ph * p.bytes;
  }
  return out;
}

struct FormatCase {
  const char* name;
  mlt_image_format held;       // what both tracks' frames hold
  mlt_image_format requested;  // what the consumer asks for
  int width, height;
  model::Settings settings;
  mlt_image_format answered;   // the format the transition must answer in
  bool tiled;                  // false: A's picture, unchanged
  bool converts = false;       // the frames convert 4:2:2 to RGBA
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, AnswersInTheFormatTheTilesAllowWithEveryByteTheModels) {
  const FormatCase& c = GetParam();
  mlt_transition t = mlt_factory_transition(mlt().profile, "dapple", nullptr);
  ASSERT_NE(t, nullptr) << "MLT does not know the dapple transition";
  mlt_properties tp = MLT_TRANSITION_PROPERTIES(t);
  mlt_properties_set_int(tp, "across", c.settings.across);
  mlt_properties_set_int(tp, "down", c.settings.down);
  mlt_properties_set_int(tp, "seed", c.settings.seed);
  mlt_properties_set_double(tp, "softness", c.settings.softness);
  mlt_transition_set_in_and_out(t, 10, 30);
  const mlt_position position = 17;  // progress 7 / 20
  const uint32_t bits = model::bitsOfProgress(7.0 / 20.0);

  const size_t size = sizeOf(c.held, c.width, c.height);
  const std::vector<uint8_t> a = randomBytes(size, 1), b = randomBytes(size, 2);
  const std::vector<uint8_t> alphaA = randomBytes(size_t(c.width) * c.height, 3);
  const std::vector<uint8_t> alphaB = randomBytes(size_t(c.width) * c.height, 4);
  const bool alpha = c.held != mlt_image_rgba;
  mlt_frame fa = frameOf(a, c.held, c.width, c.height, position, alpha ? &alphaA : nullptr);
  mlt_frame fb = frameOf(b, c.held, c.width, c.height, position, alpha ? &alphaB : nullptr);
  if (c.converts) fa->convert_image = fb->convert_image = convert422;
  mlt_frame out = mlt_transition_process(t, fa, fb);
  ASSERT_EQ(out, fa);

  uint8_t* image = nullptr;
  mlt_image_format format = c.requested;
  int w = c.width, h = c.height;
  ASSERT_EQ(mlt_frame_get_image(out, &image, &format, &w, &h, 0), 0);
  EXPECT_EQ(format, c.answered) << mlt_image_format_name(format);
  ASSERT_EQ(w, c.width);
  ASSERT_EQ(h, c.height);
  const model::Channels ch = c.held == mlt_image_yuv422p16 ? model::Channels::kU16 : model::Channels::kU8;
  // The clips as the transition received them: converted where it asked.
  const bool converted = c.converts && c.answered == mlt_image_rgba;
  const std::vector<uint8_t> ra = converted ? rgbaOf422(a.data(), c.width, c.height) : a;
  const std::vector<uint8_t> rb = converted ? rgbaOf422(b.data(), c.width, c.height) : b;
  const mlt_image_format shape = converted ? mlt_image_rgba : c.held;
  const std::vector<uint8_t> want =
      c.tiled ? expected(ra, rb, shapesOf(shape), c.width, c.height, c.settings, bits, ch) : ra;
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> got(image, image + want.size());
  EXPECT_TRUE(got == want) << "the picture differs from the model";
  if (alpha && !converted) {
    const std::vector<uint8_t> wantAlpha =
        c.tiled ? expected(alphaA, alphaB, {{1, 1, 1}}, c.width, c.height, c.settings, bits, model::Channels::kU8)
                : alphaA;
    const uint8_t* gotAlpha = mlt_frame_get_alpha(out);
    ASSERT_NE(gotAlpha, nullptr);
    EXPECT_TRUE(std::vector<uint8_t>(gotAlpha, gotAlpha + wantAlpha.size()) == wantAlpha)
        << "the alpha differs from the model";
  }
  mlt_frame_close(fb);
  mlt_frame_close(fa);
  mlt_transition_close(t);
}

const model::Settings kClassic{};

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    testing::Values(
        // The frame's own format where every tile edge allows it.
        FormatCase{"rgb_odd_size", mlt_image_rgb, mlt_image_rgb, 325, 245, kClassic, mlt_image_rgb, true},
        FormatCase{"rgba_any_grid", mlt_image_rgba, mlt_image_rgba, 720, 576, {7, 5, 3, 0.0}, mlt_image_rgba, true},
        FormatCase{"yuv422_even_columns", mlt_image_yuv422, mlt_image_yuv422, 720, 576, kClassic, mlt_image_yuv422,
                   true},
        FormatCase{"yuv422_grid_8x7", mlt_image_yuv422, mlt_image_yuv422, 720, 576, {8, 7, 42, 0.0}, mlt_image_yuv422,
                   true},
        FormatCase{"yuv422_soft", mlt_image_yuv422, mlt_image_yuv422, 720, 576, {8, 6, 5, 0.4}, mlt_image_yuv422,
                   true},
        FormatCase{"yuv420p_even_rows_too", mlt_image_yuv420p, mlt_image_yuv420p, 1920, 1080, kClassic,
                   mlt_image_yuv420p, true},
        FormatCase{"yuv420p_grid_16x9", mlt_image_yuv420p, mlt_image_yuv420p, 1920, 1080, {16, 9, 7, 0.0},
                   mlt_image_yuv420p, true},
        FormatCase{"yuv422p16", mlt_image_yuv422p16, mlt_image_yuv422p16, 720, 576, {8, 6, 9, 0.3},
                   mlt_image_yuv422p16, true},
        // RGBA, asked of MLT, where an edge falls on an odd column or row:
        // 720 / 7 puts edges at odd columns, 576 / 10 = 57 rows a tile.
        FormatCase{"yuv422_odd_edges_asks_rgba", mlt_image_yuv422, mlt_image_yuv422, 720, 576, {7, 10, 0, 0.0},
                   mlt_image_rgba, true, true},
        FormatCase{"yuv420p_odd_rows_asks_rgba", mlt_image_yuv422, mlt_image_yuv420p, 720, 576, kClassic,
                   mlt_image_rgba, true, true},
        FormatCase{"yuv422_odd_width_asks_rgba", mlt_image_yuv422, mlt_image_yuv422, 325, 245, kClassic,
                   mlt_image_rgba, true, true},
        FormatCase{"grid_100_across_on_1920_asks_rgba", mlt_image_yuv422, mlt_image_yuv422, 1920, 1080,
                   {100, 100, 1, 0.0}, mlt_image_rgba, true, true},
        FormatCase{"yuv422_even_edges_stays", mlt_image_yuv422, mlt_image_yuv422, 720, 576, {8, 10, 0, 0.0},
                   mlt_image_yuv422, true, true},
        // A frame that cannot become RGBA (no converter) stays A's.
        FormatCase{"no_conversion_leaves_a", mlt_image_yuv422, mlt_image_yuv422, 720, 576, {7, 10, 0, 0.0},
                   mlt_image_yuv422, false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Track B's frame of another size than A's: A's picture, unchanged.
TEST(Transition, TrackBOfAnotherSizeLeavesA) {
  mlt_transition t = mlt_factory_transition(mlt().profile, "dapple", nullptr);
  ASSERT_NE(t, nullptr);
  mlt_transition_set_in_and_out(t, 0, 10);
  const std::vector<uint8_t> a = randomBytes(sizeOf(mlt_image_rgba, 64, 48), 5);
  const std::vector<uint8_t> b = randomBytes(sizeOf(mlt_image_rgba, 32, 24), 6);
  mlt_frame fa = frameOf(a, mlt_image_rgba, 64, 48, 5);
  mlt_frame fb = frameOf(b, mlt_image_rgba, 32, 24, 5);
  mlt_frame out = mlt_transition_process(t, fa, fb);
  uint8_t* image = nullptr;
  mlt_image_format format = mlt_image_rgba;
  int w = 64, h = 48;
  ASSERT_EQ(mlt_frame_get_image(out, &image, &format, &w, &h, 0), 0);
  ASSERT_EQ(w, 64);
  EXPECT_TRUE(std::vector<uint8_t>(image, image + a.size()) == a);
  mlt_frame_close(fb);
  mlt_frame_close(fa);
  mlt_transition_close(t);
}

// A property's text, as a saved project or a command line holds it, and
// the settings the transition must render with. Whole numbers are never
// wrapped: beyond the range is its nearest end, on every platform.
struct PropertyCase {
  const char* name;
  const char* property;
  std::string text;
  model::Settings settings;
  bool reverse;
};

const PropertyCase kPropertyCases[] = {
    {"across_16", "across", "16", {16, 10, 0, 0.0}, false},
    {"across_wraps_to_10_in_32_bits", "across", "4294967306", {100, 10, 0, 0.0}, false},
    {"across_beyond_64_bits", "across", "99999999999999999999", {100, 10, 0, 0.0}, false},
    {"across_far_below", "across", "-99999999999999999999", {1, 10, 0, 0.0}, false},
    {"across_of_5000_digits", "across", std::string(5000, '7'), {100, 10, 0, 0.0}, false},
    {"across_exponent", "across", "1e3", {100, 10, 0, 0.0}, false},
    {"across_fraction", "across", "12.7", {12, 10, 0, 0.0}, false},
    {"across_leading_space", "across", " 5", {5, 10, 0, 0.0}, false},
    {"across_empty", "across", "", {1, 10, 0, 0.0}, false},
    {"across_infinity", "across", "inf", {100, 10, 0, 0.0}, false},
    {"across_nan_is_the_default", "across", "nan", {10, 10, 0, 0.0}, false},
    {"down_exponent_and_fraction", "down", "1.5e1", {10, 15, 0, 0.0}, false},
    {"down_wraps_to_1_in_32_bits", "down", "4294967297", {10, 100, 0, 0.0}, false},
    {"down_hexadecimal", "down", "0x10", {10, 16, 0, 0.0}, false},
    {"seed_wraps_to_0_in_32_bits", "seed", "4294967296", {10, 10, 99999, 0.0}, false},
    {"seed_negative_beyond_32_bits", "seed", "-4294967295", {10, 10, 0, 0.0}, false},
    {"seed_exponent", "seed", "4.2e1", {10, 10, 42, 0.0}, false},
    {"reverse_wraps_to_0_in_32_bits", "reverse", "4294967296", {}, true},
    {"reverse_negative", "reverse", "-1", {}, true},
    {"reverse_fraction_is_0", "reverse", "0.5", {}, false},
};

class PropertyTest : public testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyTest, TheTextGivesTheSettingsItMust) {
  const PropertyCase& c = GetParam();
  mlt_transition t = mlt_factory_transition(mlt().profile, "dapple", nullptr);
  ASSERT_NE(t, nullptr) << "MLT does not know the dapple transition";
  mlt_properties_set(MLT_TRANSITION_PROPERTIES(t), c.property, c.text.c_str());
  mlt_transition_set_in_and_out(t, 10, 30);
  const mlt_position position = 17;  // progress 7 / 20
  const uint32_t bits = model::bitsOfProgress(c.reverse ? 1.0 - 7.0 / 20.0 : 7.0 / 20.0);
  // Wider and taller than 100 tiles: each grid shows its own picture.
  const int w = 230, h = 130;
  const std::vector<uint8_t> a = randomBytes(sizeOf(mlt_image_rgba, w, h), 7);
  const std::vector<uint8_t> b = randomBytes(sizeOf(mlt_image_rgba, w, h), 8);
  mlt_frame fa = frameOf(a, mlt_image_rgba, w, h, position);
  mlt_frame fb = frameOf(b, mlt_image_rgba, w, h, position);
  mlt_frame out = mlt_transition_process(t, fa, fb);
  uint8_t* image = nullptr;
  mlt_image_format format = mlt_image_rgba;
  int gotW = w, gotH = h;
  ASSERT_EQ(mlt_frame_get_image(out, &image, &format, &gotW, &gotH, 0), 0);
  ASSERT_EQ(format, mlt_image_rgba);
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> want =
      expected(a, b, shapesOf(mlt_image_rgba), w, h, c.settings, bits, model::Channels::kU8);
  EXPECT_TRUE(std::vector<uint8_t>(image, image + want.size()) == want)
      << c.property << "='" << c.text.substr(0, 30) << "' does not show " << c.settings.across << " x "
      << c.settings.down << " tiles, seed " << c.settings.seed << (c.reverse ? ", reversed" : "");
  mlt_frame_close(fb);
  mlt_frame_close(fa);
  mlt_transition_close(t);
}

INSTANTIATE_TEST_SUITE_P(Texts, PropertyTest, testing::ValuesIn(kPropertyCases),
                         [](const testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

// A frame of no rows or no columns, in each format: nothing to render, and
// no pointer formed outside the image (the sanitizer build checks).
TEST(Transition, AnEmptyFrameRendersNothing) {
  const mlt_image_format formats[] = {mlt_image_rgb, mlt_image_rgba, mlt_image_yuv422, mlt_image_yuv420p,
                                      mlt_image_yuv422p16};
  const int sizes[][2] = {{64, 0}, {0, 48}, {0, 0}};
  for (mlt_image_format f : formats) {
    for (const auto& size : sizes) {
      mlt_transition t = mlt_factory_transition(mlt().profile, "dapple", nullptr);
      ASSERT_NE(t, nullptr);
      mlt_transition_set_in_and_out(t, 0, 10);
      const std::vector<uint8_t> none;
      const std::vector<uint8_t> alpha(1, 0);
      mlt_frame fa = frameOf(none, f, size[0], size[1], 5, f == mlt_image_rgba ? nullptr : &alpha);
      mlt_frame fb = frameOf(none, f, size[0], size[1], 5, f == mlt_image_rgba ? nullptr : &alpha);
      mlt_frame out = mlt_transition_process(t, fa, fb);
      uint8_t* image = nullptr;
      mlt_image_format format = f;
      int w = size[0], h = size[1];
      EXPECT_EQ(mlt_frame_get_image(out, &image, &format, &w, &h, 0), 0)
          << mlt_image_format_name(f) << " " << size[0] << "x" << size[1];
      mlt_frame_close(fb);
      mlt_frame_close(fa);
      mlt_transition_close(t);
    }
  }
}

}  // namespace
