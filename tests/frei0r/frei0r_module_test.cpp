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

TEST(PluginInfo, DescribesAMixerWithProgressAndReverse) {
  f0r_plugin_info_t info{};
  module().pluginInfo(&info);
  EXPECT_STREQ(info.name, "dapple");
  EXPECT_STREQ(info.author, "DAPPLE contributors");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_PACKED32);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, 2);
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_NE(std::string(info.explanation).find("10 x 10"), std::string::npos) << info.explanation;

  f0r_param_info_t param{};
  module().paramInfo(&param, 0);
  EXPECT_STREQ(param.name, "progress");
  EXPECT_EQ(param.type, F0R_PARAM_DOUBLE);
  ASSERT_NE(param.explanation, nullptr);
  module().paramInfo(&param, 1);
  EXPECT_STREQ(param.name, "reverse");
  EXPECT_EQ(param.type, F0R_PARAM_BOOL);
  ASSERT_NE(param.explanation, nullptr);

  // An index past the last parameter leaves the record alone.
  f0r_param_info_t untouched{"unchanged", 99, nullptr};
  module().paramInfo(&untouched, 2);
  module().paramInfo(&untouched, -1);
  EXPECT_STREQ(untouched.name, "unchanged");
  EXPECT_EQ(untouched.type, 99);
}

TEST(Parameter, ReadsBackWhatWasSetAndStartsAtZero) {
  const Module& m = module();
  f0r_instance_t instance = m.construct(16, 9);
  double value = 123.0;
  m.getParam(instance, &value, 0);
  EXPECT_EQ(value, 0.0) << "default";
  for (double set : {0.25, 1.0, -0.5, 2.0, 0.123456789012345}) {
    m.setParam(instance, &set, 0);
    m.getParam(instance, &value, 0);
    EXPECT_EQ(value, set);
  }
  m.setParam(instance, const_cast<double*>(&kNaN), 0);
  m.getParam(instance, &value, 0);
  EXPECT_TRUE(std::isnan(value));

  // "reverse" starts off and reads back on its own.
  double reverse = 7.0;
  m.getParam(instance, &reverse, 1);
  EXPECT_EQ(reverse, 0.0) << "reverse's default";
  const double on = 1.0;
  m.setParam(instance, const_cast<double*>(&on), 1);
  m.getParam(instance, &reverse, 1);
  EXPECT_EQ(reverse, 1.0);
  m.getParam(instance, &value, 0);
  EXPECT_TRUE(std::isnan(value)) << "reverse changed the progress";

  // Another index neither sets nor reads anything.
  double other = 0.75, got = 42.0;
  for (int index : {2, -1}) {
    m.setParam(instance, &other, index);
    m.getParam(instance, &got, index);
    EXPECT_EQ(got, 42.0) << "index " << index;
  }
  m.getParam(instance, &value, 0);
  m.getParam(instance, &reverse, 1);
  EXPECT_TRUE(std::isnan(value) && reverse == 1.0) << "another index changed a parameter";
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
