// SPDX-License-Identifier: MIT
// The built frei0r module, loaded as a host loads it, against the
// independent model: every byte of every output frame, with guard bytes
// around each frame.
// The module's path comes from DAPPLE_FREI0R_MODULE.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "cases.h"
#include "guarded_buffer.h"
#include "module_loader.h"
#include "reference_model.h"

namespace {

using model::GuardedBuffer;

// The module's exports.
struct Module {
  void* handle = nullptr;
  decltype(&f0r_init) init;
  decltype(&f0r_deinit) deinit;
  decltype(&f0r_get_plugin_info) pluginInfo;
  decltype(&f0r_get_param_info) paramInfo;
  decltype(&f0r_construct) construct;
  decltype(&f0r_destruct) destruct;
  decltype(&f0r_set_param_value) setParam;
  decltype(&f0r_get_param_value) getParam;
  decltype(&f0r_update) update;
  decltype(&f0r_update2) update2;
};

template <typename Fn>
void bind(void* handle, const char* name, Fn* fn) {
  *fn = model::symbolOf<Fn>(handle, name);
  if (!*fn) ADD_FAILURE() << "the module does not export " << name;
}

const Module& module() {
  static Module m = [] {
    Module m;
    const char* path = std::getenv("DAPPLE_FREI0R_MODULE");
    if (!path) {
      ADD_FAILURE() << "DAPPLE_FREI0R_MODULE is not set";
      std::abort();
    }
    std::string error;
    m.handle = model::openModule(path, &error);
    if (!m.handle) {
      ADD_FAILURE() << "cannot load " << path << ": " << error;
      std::abort();
    }
    bind(m.handle, "f0r_init", &m.init);
    bind(m.handle, "f0r_deinit", &m.deinit);
    bind(m.handle, "f0r_get_plugin_info", &m.pluginInfo);
    bind(m.handle, "f0r_get_param_info", &m.paramInfo);
    bind(m.handle, "f0r_construct", &m.construct);
    bind(m.handle, "f0r_destruct", &m.destruct);
    bind(m.handle, "f0r_set_param_value", &m.setParam);
    bind(m.handle, "f0r_get_param_value", &m.getParam);
    bind(m.handle, "f0r_update", &m.update);
    bind(m.handle, "f0r_update2", &m.update2);
    EXPECT_EQ(m.init(), 1);
    return m;
  }();
  return m;
}

uint32_t bits(float v) { return model::bitsOf(v); }

// Three pictures of 4-byte pixels with guard bytes, rendered through one
// instance and compared with the model.
struct Pictures {
  Pictures(unsigned width, unsigned height, uint64_t seed)
      : width(width), height(height), bytes(size_t(width) * height * 4),
        dst(bytes, seed * 3 + 1), a(bytes, seed * 3 + 2), b(bytes, seed * 3 + 3) {}

  // Renders at `progress` (with "reverse" set to `reverse`, if given) and
  // checks every byte, guards included, of the output and both inputs
  // against the model at `modelProgress` (the progress itself by default).
  void expectMatchesModel(double progress, const std::string& what, const double* reverse = nullptr,
                          const double* modelProgress = nullptr) {
    const Module& m = module();
    f0r_instance_t instance = m.construct(width, height);
    ASSERT_NE(instance, nullptr) << what;
    m.setParam(instance, &progress, 0);
    if (reverse) m.setParam(instance, const_cast<double*>(reverse), 1);
    GuardedBuffer expected = dst;
    const GuardedBuffer aBefore = a, bBefore = b;
    model::renderPicture(int32_t(width), int32_t(height), model::bitsOfProgress(modelProgress ? *modelProgress : progress),
                         4, expected.data(), a.data(), b.data());
    m.update2(instance, 0.0, reinterpret_cast<const uint32_t*>(a.data()), reinterpret_cast<const uint32_t*>(b.data()),
              nullptr, reinterpret_cast<uint32_t*>(dst.data()));
    m.destruct(instance);
    const long at = model::firstDifference(expected.all(), dst.all());
    EXPECT_EQ(at, -1) << what << ": output differs at byte " << at - long(model::kGuardBytes) << " of the frame, expected "
                      << (at >= 0 ? int(expected.all()[at]) : 0) << ", got " << (at >= 0 ? int(dst.all()[at]) : 0);
    EXPECT_EQ(model::firstDifference(aBefore.all(), a.all()), -1) << what << ": clip A changed";
    EXPECT_EQ(model::firstDifference(bBefore.all(), b.all()), -1) << what << ": clip B changed";
  }

  unsigned width, height;
  size_t bytes;
  GuardedBuffer dst, a, b;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// Progress values a host may pass: those of the shared table, and doubles
// that only a frei0r host can pass (between two floats, or beyond their range).
const std::vector<double>& progressValues() {
  static const std::vector<double> values = [] {
    std::vector<double> v;
    for (uint32_t bits : model::progressCases()) v.push_back(double(model::floatOf(bits)));
    for (double d : {0.0100001, 0.77, -kInfinity, 1e300, -1e300, 3.5e38, 1e39, -1e39, 0.999999999, 1.0 + 1e-12})
      v.push_back(d);
    return v;
  }();
  return values;
}

// The parameters by index: name, kind and the value a new instance holds.
struct ParamCase {
  const char* name;
  int type;
  double initial;
};
constexpr ParamCase kParamCases[] = {
    {"progress", F0R_PARAM_DOUBLE, 0.0}, {"reverse", F0R_PARAM_BOOL, 0.0}, {"across", F0R_PARAM_DOUBLE, 0.1},
    {"down", F0R_PARAM_DOUBLE, 0.1},     {"seed", F0R_PARAM_DOUBLE, 0.0},  {"softness", F0R_PARAM_DOUBLE, 0.0},
};
constexpr int kParamCount = 6;

TEST(PluginInfo, DescribesAMixerWithProgressReverseAndTheSettings) {
  f0r_plugin_info_t info{};
  module().pluginInfo(&info);
  EXPECT_STREQ(info.name, "dapple");
  EXPECT_STREQ(info.author, "DAPPLE contributors");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_PACKED32);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, kParamCount);
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_NE(std::string(info.explanation).find("10 x 10"), std::string::npos) << info.explanation;

  for (int k = 0; k < kParamCount; ++k) {
    f0r_param_info_t param{};
    module().paramInfo(&param, k);
    EXPECT_STREQ(param.name, kParamCases[k].name) << "index " << k;
    EXPECT_EQ(param.type, kParamCases[k].type) << "index " << k;
    ASSERT_NE(param.explanation, nullptr) << "index " << k;
  }

  // An index past the last parameter leaves the record alone.
  f0r_param_info_t untouched{"unchanged", 99, nullptr};
  module().paramInfo(&untouched, kParamCount);
  module().paramInfo(&untouched, -1);
  EXPECT_STREQ(untouched.name, "unchanged");
  EXPECT_EQ(untouched.type, 99);
}

TEST(Parameter, ReadsBackWhatWasSetAndStartsAtTheDefaults) {
  const Module& m = module();
  f0r_instance_t instance = m.construct(16, 9);
  for (int k = 0; k < kParamCount; ++k) {
    double value = 123.0;
    m.getParam(instance, &value, k);
    EXPECT_EQ(value, kParamCases[k].initial) << kParamCases[k].name << "'s default";
  }
  double value = 0.0;
  for (double set : {0.25, 1.0, -0.5, 2.0, 0.123456789012345}) {
    m.setParam(instance, &set, 0);
    m.getParam(instance, &value, 0);
    EXPECT_EQ(value, set);
  }
  m.setParam(instance, const_cast<double*>(&kNaN), 0);
  m.getParam(instance, &value, 0);
  EXPECT_TRUE(std::isnan(value));

  // Each of the others reads back on its own, as it was set.
  for (int k = 1; k < kParamCount; ++k) {
    const double set = 0.37 + k;
    m.setParam(instance, const_cast<double*>(&set), k);
    for (int j = 1; j < kParamCount; ++j) {
      double got = 0.0;
      m.getParam(instance, &got, j);
      EXPECT_EQ(got, j <= k ? 0.37 + j : kParamCases[j].initial) << "after setting " << k << ", index " << j;
    }
  }
  m.getParam(instance, &value, 0);
  EXPECT_TRUE(std::isnan(value)) << "another parameter changed the progress";

  // Another index neither sets nor reads anything.
  double other = 0.75, got = 42.0;
  for (int index : {kParamCount, -1}) {
    m.setParam(instance, &other, index);
    m.getParam(instance, &got, index);
    EXPECT_EQ(got, 42.0) << "index " << index;
  }
  for (int k = 1; k < kParamCount; ++k) {
    m.getParam(instance, &value, k);
    EXPECT_EQ(value, 0.37 + k) << "another index changed " << kParamCases[k].name;
  }
  m.destruct(instance);
}

// Renders one picture with the settings' parameters set to `values`
// (across, down, seed, softness) and compares it with the model at `s`.
void expectSettingsMatch(unsigned width, unsigned height, double progress, const double values[4],
                         const model::Settings& s, const std::string& what, bool reverse = false) {
  const Module& m = module();
  Pictures pictures(width, height, width * 7 + height + uint64_t(s.across * 31 + s.seed));
  f0r_instance_t instance = m.construct(width, height);
  m.setParam(instance, &progress, 0);
  const double on = reverse ? 1.0 : 0.0;
  m.setParam(instance, const_cast<double*>(&on), 1);
  for (int k = 0; k < 4; ++k) m.setParam(instance, const_cast<double*>(&values[k]), 2 + k);
  GuardedBuffer expected = pictures.dst;
  model::renderPictureWith(int32_t(width), int32_t(height), model::bitsOfProgress(reverse ? 1.0 - progress : progress),
                           s, 4, expected.data(), pictures.a.data(), pictures.b.data());
  m.update2(instance, 0.0, reinterpret_cast<const uint32_t*>(pictures.a.data()),
            reinterpret_cast<const uint32_t*>(pictures.b.data()), nullptr,
            reinterpret_cast<uint32_t*>(pictures.dst.data()));
  m.destruct(instance);
  const long at = model::firstDifference(expected.all(), pictures.dst.all());
  EXPECT_EQ(at, -1) << what << ": output differs at byte " << at - long(model::kGuardBytes);
}

std::string describe(const model::Settings& s) {
  return std::to_string(s.across) + "x" + std::to_string(s.down) + " seed " + std::to_string(s.seed) + " softness " +
         std::to_string(s.softness);
}

// The shared table of settings, as frei0r's 0..1 values, at a few sizes
// (5 x 3: a grid wider than the frame) and every progress.
TEST(Settings, TheSharedTableMatchesTheModel) {
  for (const model::Settings& s : model::settingsCases()) {
    const double values[4] = {s.across / 100.0, s.down / 100.0, s.seed / 100000.0, s.softness};
    for (auto size : {std::pair<unsigned, unsigned>{64, 64}, {37, 23}, {5, 3}, {325, 245}})
      for (double p : progressValues())
        expectSettingsMatch(size.first, size.second, p, values, s,
                            describe(s) + ", " + std::to_string(size.first) + "x" + std::to_string(size.second) +
                                " at " + std::to_string(p));
    expectSettingsMatch(64, 36, 0.3, values, s, describe(s) + " reversed", true);
  }
}

// frei0r's 0..1 values as settings: tiles round(100 x) clamped to 1..100,
// the seed round(100000 x) clamped to 0..99999, softness clamped to 0..1;
// NaN is the default. 16 (not 0.16) is 100 tiles.
TEST(Settings, ValuesFromZeroToOneMapAndClamp) {
  struct Case {
    double across, down, seed, softness;
    model::Settings expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.16, 0.09, 0.00007, 0.3, {16, 9, 7, 0.3}},
      {0.164, 0.0851, 0.0000651, 0.0, {16, 9, 7, 0.0}},  // rounded to the nearest
      {0.0, -1.0, -0.5, -0.5, {1, 1, 0, 0.0}},           // below the range
      {16.0, 1.0, 1.0, 2.0, {100, 100, 99999, 1.0}},     // above it
      {0.999, inf, 0.99999, inf, {100, 100, 99999, 1.0}},
      {kNaN, kNaN, kNaN, kNaN, {10, 10, 0, 0.0}},        // NaN is the default
      {0.1, 0.1, 0.0, 0.0, {10, 10, 0, 0.0}},            // the classic picture
      {0.004, 0.006, 0.000004, 0.0, {1, 1, 0, 0.0}},
  };
  for (const Case& c : cases) {
    const double values[4] = {c.across, c.down, c.seed, c.softness};
    for (double p : {0.29, 0.5, 0.77})
      expectSettingsMatch(48, 30, p, values, c.expected,
                          "across " + std::to_string(c.across) + " down " + std::to_string(c.down) + " seed " +
                              std::to_string(c.seed) + " softness " + std::to_string(c.softness) + " as " +
                              describe(c.expected));
  }
}

// Settings changed between frames of one instance take effect at the next
// frame, and going back gives the first picture again.
TEST(Settings, ChangesBetweenFramesTakeEffect) {
  const Module& m = module();
  Pictures pictures(40, 30, 77);
  f0r_instance_t instance = m.construct(40, 30);
  double p = 0.45;
  m.setParam(instance, &p, 0);
  const model::Settings steps[] = {{10, 10, 0, 0.0}, {16, 9, 7, 0.0}, {16, 9, 7, 0.5}, {16, 9, 8, 0.5}, {10, 10, 0, 0.0}};
  for (const model::Settings& s : steps) {
    const double values[4] = {s.across / 100.0, s.down / 100.0, s.seed / 100000.0, s.softness};
    for (int k = 0; k < 4; ++k) m.setParam(instance, const_cast<double*>(&values[k]), 2 + k);
    GuardedBuffer expected = pictures.dst;
    model::renderPictureWith(40, 30, model::bitsOfProgress(p), s, 4, expected.data(), pictures.a.data(),
                             pictures.b.data());
    m.update2(instance, 0.0, reinterpret_cast<const uint32_t*>(pictures.a.data()),
              reinterpret_cast<const uint32_t*>(pictures.b.data()), nullptr,
              reinterpret_cast<uint32_t*>(pictures.dst.data()));
    EXPECT_EQ(model::firstDifference(expected.all(), pictures.dst.all()), -1) << describe(s);
  }
  m.destruct(instance);
}

// Reverse shows the tiles of 1 - progress, as a host's own 1 -> 0 ramp
// would give them; frei0r's bools are true from 0.5 up.
TEST(Parameter, ReverseShowsOneMinusTheProgress) {
  struct Case {
    double reverse;
    bool on;
  };
  for (const Case c : {Case{0.0, false}, Case{0.49, false}, Case{0.5, true}, Case{1.0, true}})
    for (double p : progressValues()) {
      const double shown = c.on ? 1.0 - p : p;
      Pictures pictures(23, 17, 11);
      pictures.expectMatchesModel(p, "reverse " + std::to_string(c.reverse) + " at " + std::to_string(p), &c.reverse,
                                  &shown);
    }
  // The ramp a host interpolates from 1 to 0 at t and the reversed 0 -> 1
  // ramp at t show the same tiles, every hundredth and its neighbours.
  const double on = 1.0;
  for (int k = 0; k <= 100; ++k)
    for (double t : {k / 100.0, std::nextafter(k / 100.0, 0.0), std::nextafter(k / 100.0, 1.0)}) {
      const double hostRamp = 1.0 + (0.0 - 1.0) * t;
      Pictures pictures(20, 20, 13);
      pictures.expectMatchesModel(t, "reversed ramp at " + std::to_string(t), &on, &hostRamp);
    }
}

// Every size from 1 x 1 to 11 x 11, at every progress.
TEST(Frames, SmallSizesMatchTheModel) {
  for (unsigned w = 1; w <= 11; ++w)
    for (unsigned h = 1; h <= 11; ++h)
      for (double p : progressValues()) {
        Pictures pictures(w, h, w * 131 + h);
        pictures.expectMatchesModel(p, std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(p));
      }
}

struct SizeCase {
  const char* name;
  unsigned width, height;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, MatchTheModelAtEveryProgress) {
  const SizeCase& c = GetParam();
  for (double p : progressValues()) {
    Pictures pictures(c.width, c.height, c.width ^ (c.height << 8));
    pictures.expectMatchesModel(p, std::string(c.name) + " at " + std::to_string(p));
  }
}

// The regions of the shared table that have pixels, as whole pictures, and
// sizes that only a frei0r host passes: MLT's odd sizes and extreme aspects.
std::vector<SizeCase> sizeCases() {
  std::vector<SizeCase> sizes;
  for (const model::RegionCase& c : model::regionCases())
    if (c.width > 0 && c.height > 0) sizes.push_back({c.name, unsigned(c.width), unsigned(c.height)});
  for (const SizeCase& c : {SizeCase{"mlt_odd_325x245", 325, 245}, SizeCase{"one_row_4001x1", 4001, 1},
                            SizeCase{"one_column_1x3001", 1, 3001}, SizeCase{"wide_2000x3", 2000, 3},
                            SizeCase{"tall_3x2000", 3, 2000}, SizeCase{"hd_1280x720", 1280, 720}})
    sizes.push_back(c);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Sizes, ::testing::ValuesIn(sizeCases()),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Tile row 0 is the bottom of the picture: at level 1 only tile row 5,
// column 4 shows B, counted from the bottom, i.e. picture rows 8 and 9 of a
// 20-row picture (rows 10 and 11 would be the top-down count).
TEST(Frames, TileRowZeroIsTheBottomRow) {
  Pictures pictures(20, 20, 5);
  pictures.a.fill(0x11);
  pictures.b.fill(0xBB);
  pictures.expectMatchesModel(0.015, "level 1");
  for (unsigned t = 0; t < 20; ++t)
    for (unsigned x = 0; x < 20; ++x) {
      const bool expectB = (t == 8 || t == 9) && (x == 8 || x == 9);
      EXPECT_EQ(pictures.dst.data()[(t * 20 + x) * 4], expectB ? 0xBB : 0x11) << "row " << t << ", column " << x;
    }
}

TEST(Frames, OutputThatIsClipA) {
  for (double p : progressValues()) {
    Pictures pictures(37, 29, 3);
    GuardedBuffer expected = pictures.a;
    model::renderPicture(37, 29, model::bitsOfProgress(p), 4, expected.data(), expected.data(), pictures.b.data());
    const Module& m = module();
    f0r_instance_t instance = m.construct(37, 29);
    m.setParam(instance, &p, 0);
    m.update2(instance, 0.0, reinterpret_cast<const uint32_t*>(pictures.a.data()),
              reinterpret_cast<const uint32_t*>(pictures.b.data()), nullptr,
              reinterpret_cast<uint32_t*>(pictures.a.data()));
    m.destruct(instance);
    EXPECT_EQ(model::firstDifference(expected.all(), pictures.a.all()), -1) << "progress " << p;
  }
}

TEST(BadInput, NullsAndEmptySizesDoNothing) {
  const Module& m = module();
  Pictures pictures(12, 8, 9);
  const GuardedBuffer before = pictures.dst;
  const uint32_t* a = reinterpret_cast<const uint32_t*>(pictures.a.data());
  const uint32_t* b = reinterpret_cast<const uint32_t*>(pictures.b.data());
  uint32_t* out = reinterpret_cast<uint32_t*>(pictures.dst.data());
  double half = 0.5;

  m.update2(nullptr, 0.0, a, b, nullptr, out);
  m.update(nullptr, 0.0, a, out);
  m.setParam(nullptr, &half, 0);
  m.getParam(nullptr, &half, 0);
  m.destruct(nullptr);
  f0r_instance_t instance = m.construct(12, 8);
  m.setParam(instance, &half, 0);
  m.setParam(instance, nullptr, 0);
  m.getParam(instance, nullptr, 0);
  m.update2(instance, 0.0, nullptr, b, nullptr, out);
  m.update2(instance, 0.0, a, nullptr, nullptr, out);
  m.update2(instance, 0.0, a, b, nullptr, nullptr);
  m.destruct(instance);
  for (auto size : {std::pair<unsigned, unsigned>{0, 8}, {12, 0}, {0, 0}}) {
    f0r_instance_t empty = m.construct(size.first, size.second);
    m.setParam(empty, &half, 0);
    m.update2(empty, 0.0, a, b, nullptr, out);
    m.update(empty, 0.0, a, out);
    m.destruct(empty);
  }
  m.pluginInfo(nullptr);
  m.paramInfo(nullptr, 0);
  EXPECT_EQ(model::firstDifference(before.all(), pictures.dst.all()), -1) << "a call that does nothing wrote";
}

// With one input, the frame is clip A's.
TEST(SingleInput, UpdateCopiesClipA) {
  const Module& m = module();
  Pictures pictures(13, 7, 4);
  GuardedBuffer expected = pictures.dst;
  std::memcpy(expected.data(), pictures.a.data(), pictures.bytes);
  f0r_instance_t instance = m.construct(13, 7);
  m.update(instance, 0.0, reinterpret_cast<const uint32_t*>(pictures.a.data()),
           reinterpret_cast<uint32_t*>(pictures.dst.data()));
  m.destruct(instance);
  EXPECT_EQ(model::firstDifference(expected.all(), pictures.dst.all()), -1);
}

// One instance per thread, as MLT builds them, each at its own progress.
TEST(Threads, InstancesRenderIndependently) {
  constexpr int kThreads = 8;
  std::vector<Pictures> pictures;
  for (int t = 0; t < kThreads; ++t) pictures.emplace_back(331, 187, 40 + t);
  std::vector<GuardedBuffer> expected;
  for (int t = 0; t < kThreads; ++t) {
    expected.push_back(pictures[t].dst);
    model::renderPicture(331, 187, bits(float(0.07 + 0.12 * t)), 4, expected[t].data(), pictures[t].a.data(),
                         pictures[t].b.data());
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const Module& m = module();
      f0r_instance_t instance = m.construct(331, 187);
      double p = 0.07 + 0.12 * t;
      m.setParam(instance, &p, 0);
      for (int k = 0; k < 50; ++k)
        m.update2(instance, k, reinterpret_cast<const uint32_t*>(pictures[t].a.data()),
                  reinterpret_cast<const uint32_t*>(pictures[t].b.data()), nullptr,
                  reinterpret_cast<uint32_t*>(pictures[t].dst.data()));
      m.destruct(instance);
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(model::firstDifference(expected[t].all(), pictures[t].dst.all()), -1) << "thread " << t;
}

}  // namespace
