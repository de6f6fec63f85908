// SPDX-License-Identifier: MIT
// dapple.ofx in our own OpenFX host: described in the Transition context,
// rendered at many sizes, depths, component sets, row layouts, windows and
// scales, every byte of the output (guard bytes around every image)
// against the independent model, the sources unchanged, every image given
// back; and what it does with a host or images it cannot work with.
// The binary's path comes from DAPPLE_OFX_MODULE; in the Linux build the
// same frames are compared with dapple.so's too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef DAPPLE_WITH_FREI0R
extern "C" {
#include <frei0r.h>
}
#endif

#include "cases.h"
#include "guarded_buffer.h"
#include "module_loader.h"
#include "ofx_host.h"
#include "reference_model.h"

namespace {

using model::GuardedBuffer;
using ofxhost::Effect;
using ofxhost::Host;
using ofxhost::LentImage;

// Reports the missing variable first and then aborts, because callers hand the result straight to
// host.open and have no path for a null.
const char* modulePath() {
  const char* path = std::getenv("DAPPLE_OFX_MODULE");
  if (!path) {
    ADD_FAILURE() << "DAPPLE_OFX_MODULE is not set";
    std::abort();
  }
  return path;
}

// Progress values are handled as single-precision bit patterns, so NaN, minus zero and the very
// next float, such as bits(0.01f) + 1, can be named exactly.
uint32_t bits(float v) { return model::bitsOf(v); }

// pixelBytes is the channel count times the bytes per channel, for instance 3 x 2 = 6 for short
// RGB. It has to agree with the two names, since every pixel address and copy in these tests uses
// it.
struct Format {
  const char* depth;
  const char* components;
  size_t pixelBytes;
};

const std::vector<Format>& allFormats() {
  // The order matters: tests pick entries by index, such as 0 for byte RGBA, 5 for short Alpha and
  // 6 for float RGBA. Add new formats at the end, or those tests quietly run on something else.
  static const std::vector<Format> formats = {
      {ofx::kBitDepthByte, ofx::kComponentRGBA, 4},   {ofx::kBitDepthByte, ofx::kComponentRGB, 3},
      {ofx::kBitDepthByte, ofx::kComponentAlpha, 1},  {ofx::kBitDepthShort, ofx::kComponentRGBA, 8},
      {ofx::kBitDepthShort, ofx::kComponentRGB, 6},   {ofx::kBitDepthShort, ofx::kComponentAlpha, 2},
      {ofx::kBitDepthFloat, ofx::kComponentRGBA, 16}, {ofx::kBitDepthFloat, ofx::kComponentRGB, 12},
      {ofx::kBitDepthFloat, ofx::kComponentAlpha, 4},
  };
  return formats;
}

// One image the host lends, in a guarded buffer: its bounds, row step
// (negative: rows go down through memory) and padding after each row.
struct TestImage {
  // The initialisers run in the order the members are declared, so rowBytes and rows are ready
  // when buffer is sized from them. A byte RGBA image 57 pixels wide with 12 bytes of padding has
  // rows of 57 x 4 + 12 = 240 bytes.
  TestImage(OfxRectI bounds, const Format& f, int rowSign, int padding, uint64_t seed)
      : rowBytes(static_cast<int>((bounds.x2 - bounds.x1) * f.pixelBytes) + padding),
        rows(bounds.y2 - bounds.y1),
        buffer(static_cast<size_t>(rowBytes) * std::max(rows, 1), seed) {
    lent.bounds = bounds;
    lent.depth = f.depth;
    lent.components = f.components;
    lent.rowBytes = rowSign * rowBytes;
    // With rows going down, the bottom row y1 is the last one in memory. For 43 rows of 240 bytes,
    // data starts 42 x 240 = 10080 bytes into the buffer, and the negative step then walks back to
    // the start.
    lent.data = rowSign > 0 ? buffer.data() : buffer.data() + static_cast<size_t>(rows - 1) * rowBytes;
  }
  // Takes x and y in the coordinates of the bounds, not counted from zero: in an image starting at
  // (-10, 5), at(-10, 5) is the first pixel of the bottom row. The arithmetic is signed, so a
  // negative row step moves to lower addresses. Nothing checks that the pixel lies inside the
  // bounds.
  uint8_t* at(int x, int y, size_t pixelBytes) {
    return static_cast<uint8_t*>(lent.data) + static_cast<ptrdiff_t>(y - lent.bounds.y1) * lent.rowBytes +
           static_cast<ptrdiff_t>(x - lent.bounds.x1) * static_cast<ptrdiff_t>(pixelBytes);
  }
  // The size of one row with its padding, always positive here; the direction is kept only in the
  // sign of lent.rowBytes.
  int rowBytes;
  int rows;
  GuardedBuffer buffer;
  // Its data pointer leads into buffer, so the TestImage has to stay alive for as long as the host
  // may hand the image to a render.
  LentImage lent;
};

// Whether frame pixel (x, y), counted from the frame's bottom-left, shows
// SourceTo; pixels outside the frame take the nearest tile.
bool showsB(int frameWidth, int frameHeight, uint32_t progressBits, int x, int y) {
  // The frame must have at least one pixel each way: for a width of 0 the upper limit would be -1,
  // below the lower one, and std::clamp is undefined then. In a frame 20 wide, x = -3 counts as 0
  // and x = 25 as 19.
  x = std::clamp(x, 0, frameWidth - 1);
  y = std::clamp(y, 0, frameHeight - 1);
  return model::pixelShowsB(model::Frame{frameWidth, 0, 0, frameWidth, frameHeight, progressBits}, x, y);
}

// A host with the plug-in loaded, described and instantiated.
struct Session {
  // Declared before instance, so that members are destroyed in the reverse order and the Effect is
  // gone before the Host.
  Host host;
  std::unique_ptr<Effect> instance;
  // Passing false stops after opening the module: no action has been sent and instance is null, so
  // set and lend must not be called. The test then sends Load and Describe itself.
  explicit Session(bool describe = true) {
    std::string error;
    if (!host.open(modulePath(), &error)) {
      ADD_FAILURE() << error;
      // gtest's ASSERT macros cannot be used in a constructor, so a module that does not open ends
      // the process rather than leaving the test a Session it cannot use.
      std::abort();
    }
    if (!describe) return;
    EXPECT_EQ(host.loadAndDescribe(), ofx::kStatOK);
    // Starts as a failure, so a call that never stores a status does not pass for a success.
    OfxStatus status = ofx::kStatFailed;
    instance = host.createInstance(&status);
    EXPECT_EQ(status, ofx::kStatOK);
  }
  // The instance is destroyed through the plug-in before Unload, as no action for it may follow
  // Unload. The Effect's own memory goes later, when the members are destroyed. The null check is
  // for sessions opened without describing.
  ~Session() {
    if (instance) host.action(ofx::kActionDestroyInstance, instance.get());
    host.action(ofx::kActionUnload, nullptr);
  }
  void setTransition(double value) { set(ofx::kParamTransition, value); }
  // Makes the parameter constant over time; a test that needs it to vary assigns valueAt itself.
  // Integers and booleans go through the same double, so true becomes 1.0. A name the plug-in has
  // not defined makes at() throw.
  void set(const char* param, double value) {
    instance->params.params.at(param)->valueAt = [value](OfxTime) { return value; };
  }
  // Assigns the description of the image as it is now, not its pixels. Changes made to a
  // TestImage's lent afterwards do not reach the clip until it is lent again.
  void lend(const char* clip, const LentImage& lent, OfxRectD rod) {
    instance->clips.at(clip)->image = lent;
    instance->clips.at(clip)->rod = rod;
  }
  // All three clips get the same region of definition, even where the sources' bounds reach past
  // the frame.
  void lend(const TestImage& out, const TestImage& from, const TestImage& to, OfxRectD rod) {
    lend(ofx::kClipOutput, out.lent, rod);
    lend(ofx::kClipSourceFrom, from.lent, rod);
    lend(ofx::kClipSourceTo, to.lent, rod);
  }
};

// --- Description. ---------------------------------------------------------

TEST(Describe, OneTransitionWithTheMandatedClipsAndParameter) {
  Session s;
  const OfxPlugin* p = s.host.plugin();
  EXPECT_STREQ(p->pluginIdentifier, "net.dapple.transition");
  EXPECT_EQ(p->pluginVersionMajor, 2u);
  const ofxhost::PropertySet& d = s.host.descriptor.props;
  EXPECT_EQ(d.strings(ofx::kPropLabel), std::vector<std::string>{"Dapple"});
  EXPECT_EQ(d.strings(ofx::kPropGrouping), std::vector<std::string>{"Transitions"});
  ASSERT_EQ(d.strings(ofx::kPropPluginDescription).size(), 1u);
  EXPECT_NE(d.strings(ofx::kPropPluginDescription)[0].find("10 x 10 tiles"), std::string::npos);
  EXPECT_EQ(d.strings(ofx::kPropSupportedContexts), std::vector<std::string>{ofx::kContextTransition});
  EXPECT_EQ(d.strings(ofx::kPropSupportedPixelDepths),
            (std::vector<std::string>{ofx::kBitDepthByte, ofx::kBitDepthShort, ofx::kBitDepthFloat}));
  EXPECT_EQ(d.ints(ofx::kPropSupportsTiles), std::vector<int>{1});
  EXPECT_EQ(d.ints(ofx::kPropSupportsMultiResolution), std::vector<int>{1});
  // The name is written out rather than taken from the ofx constants, so the string itself is
  // pinned. A very similar name, with Supports in it, is the one the strictness test below expects
  // to be refused.
  EXPECT_EQ(d.ints("OfxImageEffectPropMultipleClipDepths"), std::vector<int>{0});
  EXPECT_EQ(d.strings(ofx::kPropRenderThreadSafety), std::vector<std::string>{ofx::kRenderFullySafe});
  // Compares whole vectors, so an extra clip or a different order of definition fails as well as a
  // missing one.
  EXPECT_EQ(s.host.descriptor.clipOrder,
            (std::vector<std::string>{ofx::kClipSourceFrom, ofx::kClipSourceTo, ofx::kClipOutput}));
  for (const auto& [name, clip] : s.host.descriptor.clips) {
    EXPECT_EQ(clip->props.strings(ofx::kPropSupportedComponents),
              (std::vector<std::string>{ofx::kComponentAlpha, ofx::kComponentRGB, ofx::kComponentRGBA}))
        << name;
    EXPECT_EQ(clip->props.ints(ofx::kPropSupportsTiles), std::vector<int>{1}) << name;
  }
  // The Transition context's mandated double, which the plug-in defines
  // and leaves to the host: nothing set on it.
  ASSERT_FALSE(s.host.descriptor.params.definedByPlugin.empty());
  EXPECT_EQ(s.host.descriptor.params.definedByPlugin[0], ofx::kParamTransition);
  const ofxhost::Param& transition = *s.host.descriptor.params.params.at(ofx::kParamTransition);
  EXPECT_EQ(transition.type, ofx::kParamTypeDouble);
  EXPECT_TRUE(transition.props.setByPlugin.empty());
  // Every property it set is one the standard lists for its set.
  EXPECT_TRUE(s.host.refusedProperties.empty()) << s.host.refusedProperties[0];
  EXPECT_TRUE(s.host.violations.empty()) << s.host.violations[0];
  EXPECT_EQ(s.host.badHandles, 0);
  EXPECT_TRUE(s.host.messages.empty());
}

// A host that made the parameter itself answers the plug-in's definition
// with kOfxStatErrExists: the plug-in goes on and renders with it.
TEST(Describe, AHostThatMadeTheTransitionParameterItselfIsServedToo) {
  Host host;
  // Has to be set before the plug-in is described, which is why this test drives a Host directly:
  // Session describes in its constructor.
  host.definesTransition = true;
  std::string error;
  ASSERT_TRUE(host.open(modulePath(), &error)) << error;
  ASSERT_EQ(host.loadAndDescribe(), ofx::kStatOK);
  const std::vector<std::string>& defined = host.descriptor.params.definedByPlugin;
  // The definition the host turned down must not be counted as the plug-in's own, so the name may
  // not be in this list at all.
  EXPECT_EQ(std::count(defined.begin(), defined.end(), ofx::kParamTransition), 0);
  OfxStatus status = ofx::kStatFailed;
  std::unique_ptr<Effect> instance = host.createInstance(&status);
  ASSERT_EQ(status, ofx::kStatOK);
  const Format& f = allFormats()[0];
  const OfxRectI frame{0, 0, 30, 20};
  TestImage out(frame, f, 1, 0, 1), from(frame, f, 1, 0, 2), to(frame, f, 1, 0, 3);
  // The two arrays run in step: clips[i] is lent images[i].
  const char* clips[] = {ofx::kClipOutput, ofx::kClipSourceFrom, ofx::kClipSourceTo};
  TestImage* images[] = {&out, &from, &to};
  for (int i = 0; i < 3; ++i) {
    instance->clips.at(clips[i])->image = images[i]->lent;
    instance->clips.at(clips[i])->rod = OfxRectD{0, 0, 30, 20};
  }
  instance->params.params.at(ofx::kParamTransition)->valueAt = [](OfxTime) { return 0.5; };
  ASSERT_EQ(host.render(instance.get(), 0.0, frame), ofx::kStatOK);
  // Only the totals are compared here, not the positions. With the default 10 x 10 grid a 30 x 20
  // frame has tiles of 3 x 2 pixels, so at 0.5 half of the 100 tiles make 50 x 6 = 300 pixels.
  int pixelsOfB = 0, expected = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      pixelsOfB += std::memcmp(out.at(x, y, 4), to.at(x, y, 4), 4) == 0;
      expected += showsB(30, 20, bits(0.5f), x, y);
    }
  EXPECT_EQ(pixelsOfB, expected);
  EXPECT_TRUE(host.violations.empty());
  host.action(ofx::kActionDestroyInstance, instance.get());
  host.action(ofx::kActionUnload, nullptr);
}

TEST(Describe, RefusesEveryOtherContext) {
  // Load and Describe are sent by hand, so the only context the plug-in is ever asked to describe
  // is one it should refuse.
  Session s(false);
  ASSERT_EQ(s.host.action(ofx::kActionLoad, nullptr), ofx::kStatOK);
  ASSERT_EQ(s.host.action(ofx::kActionDescribe, &s.host.descriptor), ofx::kStatOK);
  for (const char* context : {"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral", ""}) {
    // A fresh descriptor for each context, so clips defined for one could not be blamed on the
    // next.
    Effect descriptor;
    ofxhost::PropertySet in;
    in.setString(ofx::kPropContext, {context});
    EXPECT_EQ(s.host.action(ofx::kActionDescribeInContext, &descriptor, &in), ofx::kStatErrUnsupported) << context;
    EXPECT_TRUE(descriptor.clips.empty()) << context;
  }
}

TEST(Describe, AHostWithoutTransitionsIsToldWhy) {
  Host host;
  // Changed before Load and Describe, the steps in which a plug-in can ask the host what it
  // supports.
  host.contexts = {"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"};
  std::string error;
  ASSERT_TRUE(host.open(modulePath(), &error)) << error;
  ASSERT_EQ(host.action(ofx::kActionLoad, nullptr), ofx::kStatOK);
  // Load still succeeds on such a host; it is Describe that refuses. That is why Unload is sent at
  // the end, to match the Load that went through.
  EXPECT_EQ(host.action(ofx::kActionDescribe, &host.descriptor), ofx::kStatErrUnsupported);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("no Transition context"), std::string::npos) << host.messages[0];
  host.action(ofx::kActionUnload, nullptr);
}

TEST(Load, FailsWithoutEachSuiteItNeedsAndWorksWithoutMessages) {
  for (const char* suite : {ofx::kPropertySuite, ofx::kImageEffectSuite, ofx::kParameterSuite}) {
    Host host;
    // One suite is held back at a time, so each of the three is shown to be needed on its own. No
    // Unload follows, because Load did not succeed.
    host.withheldSuites = {suite};
    std::string error;
    ASSERT_TRUE(host.open(modulePath(), &error)) << error;
    EXPECT_EQ(host.action(ofx::kActionLoad, nullptr), ofx::kStatErrUnsupported) << "without " << suite;
    // Nothing else runs on a plug-in that failed to load.
    EXPECT_NE(host.action(ofx::kActionDescribe, &host.descriptor), ofx::kStatOK) << "without " << suite;
    // The status alone would not show that Describe set some properties before it failed, so the
    // descriptor has to be empty too.
    EXPECT_TRUE(host.descriptor.props.values.empty()) << "without " << suite;
  }
  Host host;
  // Messages are the optional suite: loading and describing must both succeed without it.
  host.withheldSuites = {ofx::kMessageSuite};
  std::string error;
  ASSERT_TRUE(host.open(modulePath(), &error)) << error;
  EXPECT_EQ(host.loadAndDescribe(), ofx::kStatOK);
  host.action(ofx::kActionUnload, nullptr);
}

// After Unload the host may free its suites: every action but Load fails
// without touching them, and a second Load brings the plug-in back.
TEST(Unload, EveryActionButLoadFailsAfterItAndASecondLoadWorks) {
  Session s;
  // Stays valid after the destroy action below, since that only tells the plug-in; the Effect
  // itself still belongs to s.instance until it is replaced further down.
  Effect* instance = s.instance.get();
  ASSERT_EQ(s.host.action(ofx::kActionDestroyInstance, instance), ofx::kStatOK);
  ASSERT_EQ(s.host.action(ofx::kActionUnload, nullptr), ofx::kStatOK);
  ofxhost::PropertySet context;
  context.setString(ofx::kPropContext, {ofx::kContextTransition});
  Effect descriptor;
  // Each action gets the kind of effect and arguments it would have in normal use, so a refusal is
  // due to the unloaded state and not to a missing argument.
  const struct {
    const char* action;
    Effect* effect;
    ofxhost::PropertySet* in;
  } actions[] = {
      {ofx::kActionDescribe, &descriptor, nullptr},      {ofx::kActionDescribeInContext, &descriptor, &context},
      {ofx::kActionCreateInstance, instance, nullptr},   {ofx::kActionGetClipPreferences, instance, nullptr},
      {ofx::kActionIsIdentity, instance, nullptr},       {ofx::kActionRender, instance, nullptr},
      {ofx::kActionDestroyInstance, instance, nullptr},  {ofx::kActionUnload, nullptr, nullptr},
  };
  for (const auto& a : actions) {
    ofxhost::PropertySet out;
    const OfxStatus status = s.host.action(a.action, a.effect, a.in, &out);
    EXPECT_NE(status, ofx::kStatOK) << a.action;
    // The default reply must be ruled out as well: to a host it means that the action was accepted
    // and the standard behaviour applies, not that it failed.
    EXPECT_NE(status, ofx::kStatReplyDefault) << a.action;
  }
  s.setTransition(0.5);
  const Format& f = allFormats()[0];
  const OfxRectI frame{0, 0, 20, 20};
  TestImage out(frame, f, 1, 0, 4), from(frame, f, 1, 0, 5), to(frame, f, 1, 0, 6);
  // Taken before the refused render, to show that the output and the guard bytes around it were
  // left alone.
  const GuardedBuffer before = out.buffer;
  s.lend(out, from, to, OfxRectD{0, 0, 20, 20});
  EXPECT_NE(s.host.render(instance, 0.0, frame), ofx::kStatOK);
  EXPECT_EQ(model::firstDifference(before.all(), out.buffer.all()), -1);
  EXPECT_TRUE(descriptor.props.values.empty());
  EXPECT_TRUE(s.host.violations.empty()) << s.host.violations[0];

  // Loaded again, it describes and renders as before.
  s.host.descriptor = Effect();
  ASSERT_EQ(s.host.loadAndDescribe(), ofx::kStatOK);
  OfxStatus status = ofx::kStatFailed;
  // Frees the old Effect, which the plug-in was told to destroy at the top of the test. The
  // parameters and clips of the new one have to be set again before rendering.
  s.instance = s.host.createInstance(&status);
  ASSERT_EQ(status, ofx::kStatOK);
  // At 1.0 the whole frame is SourceTo. Both images have the same bounds, format, row order and
  // padding, so its buffer can serve as the expected output without the model.
  s.setTransition(1.0);
  s.lend(out, from, to, OfxRectD{0, 0, 20, 20});
  ASSERT_EQ(s.host.render(s.instance.get(), 0.0, frame), ofx::kStatOK);
  EXPECT_EQ(model::firstDifference(to.buffer.all(), out.buffer.all()), -1);
  EXPECT_TRUE(s.host.violations.empty());
}

// The settings as the inspector shows them: labelled, with a hint, their
// defaults the classic picture, their ranges; none but Softness animates.
TEST(Describe, TheSettingsWithTheirLabelsRangesAndDefaults) {
  struct Case {
    const char* name;
    const char* type;
    const char* label;
    // Kept as doubles for all types and turned into int where the property is an integer one; the
    // values are small whole numbers there, so nothing is lost.
    double byDefault, min, max;  // no range for the boolean
    bool animates;
  };
  const Case cases[] = {
      {"TilesAcross", ofx::kParamTypeInteger, "Tiles Across", 10, 1, 100, false},
      {"TilesDown", ofx::kParamTypeInteger, "Tiles Down", 10, 1, 100, false},
      {"Seed", ofx::kParamTypeInteger, "Seed", 0, 0, 99999, false},
      {"Softness", ofx::kParamTypeDouble, "Softness", 0, 0, 1, true},
      {"Reverse", ofx::kParamTypeBoolean, "Reverse", 0, 0, 0, false},
  };
  Session s;
  // Built up from Transition and then the cases in table order. The comparison after the loop
  // therefore fails on a parameter that is missing, added or moved.
  std::vector<std::string> order = {ofx::kParamTransition};
  for (const Case& c : cases) {
    order.push_back(c.name);
    // Checked before at(), which would throw and end the test without naming the parameter.
    ASSERT_TRUE(s.host.descriptor.params.params.count(c.name)) << c.name;
    const ofxhost::Param& p = *s.host.descriptor.params.params.at(c.name);
    EXPECT_EQ(p.type, c.type) << c.name;
    EXPECT_EQ(p.props.strings(ofx::kPropLabel), std::vector<std::string>{c.label}) << c.name;
    ASSERT_EQ(p.props.strings(ofx::kParamPropHint).size(), 1u) << c.name;
    EXPECT_FALSE(p.props.strings(ofx::kParamPropHint)[0].empty()) << c.name;
    // Animates defaults to 1 for numbers: the plug-in turns it off.
    EXPECT_EQ(p.props.ints(ofx::kParamPropAnimates), c.animates ? std::vector<int>{} : std::vector<int>{0}) << c.name;
    if (p.type == ofx::kParamTypeDouble) {
      EXPECT_EQ(p.props.doubles(ofx::kParamPropDefault), std::vector<double>{c.byDefault}) << c.name;
      for (const char* min : {ofx::kParamPropMin, ofx::kParamPropDisplayMin})
        EXPECT_EQ(p.props.doubles(min), std::vector<double>{c.min}) << c.name << " " << min;
      for (const char* max : {ofx::kParamPropMax, ofx::kParamPropDisplayMax})
        EXPECT_EQ(p.props.doubles(max), std::vector<double>{c.max}) << c.name << " " << max;
    } else {
      // A boolean's default is an integer property too, but it has no range, so only the integer
      // parameters go on to the range checks.
      EXPECT_EQ(p.props.ints(ofx::kParamPropDefault), std::vector<int>{int(c.byDefault)}) << c.name;
      if (p.type == ofx::kParamTypeInteger) {
        for (const char* min : {ofx::kParamPropMin, ofx::kParamPropDisplayMin})
          EXPECT_EQ(p.props.ints(min), std::vector<int>{int(c.min)}) << c.name << " " << min;
        for (const char* max : {ofx::kParamPropMax, ofx::kParamPropDisplayMax})
          EXPECT_EQ(p.props.ints(max), std::vector<int>{int(c.max)}) << c.name << " " << max;
      }
    }
  }
  EXPECT_EQ(s.host.descriptor.params.definedByPlugin, order);
  EXPECT_TRUE(s.host.refusedProperties.empty()) << s.host.refusedProperties[0];
}

// --- Rendering against the model. -----------------------------------------

// One render: the frame (the output's region of definition, canonical), the
// scale, the window (empty: the whole frame), and how the images lie.
struct RenderCase {
  // Also the name of the gtest case, so it has to be unique and made of letters, digits and
  // underscores only.
  const char* name;
  OfxRectD rod;
  double scale;
  // Because a zero x2 stands for the whole frame, a window that ends at x = 0 cannot be written
  // here, even in a frame that starts left of the origin.
  OfxRectI window;       // in pixels at the scale; x2 == 0 for the whole frame
  // The first character is for Output, the second for SourceFrom and the third for SourceTo, and
  // each may differ: in "+-+" only the rows of SourceFrom go down.
  const char* rowSigns;  // Output, SourceFrom, SourceTo: '+' rows up, '-' rows down
  int padding;           // bytes after each row
  int sourceMargin;      // sources' bounds reach this far past the frame
  bool everyFormat;      // else byte and float RGBA only
  bool everyProgress;    // else a few values
};

const std::vector<RenderCase>& renderCases() {
  static const std::vector<RenderCase> cases = {
      {"twenty_square", {0, 0, 20, 20}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"odd_321x239", {0, 0, 321, 239}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"eleven_square", {0, 0, 11, 11}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"below_ten_7x5", {0, 0, 7, 5}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"one_row_3x1", {0, 0, 3, 1}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"one_pixel", {0, 0, 1, 1}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"rows_down_in_memory", {0, 0, 57, 43}, 1.0, {0, 0, 0, 0}, "---", 0, 0, true, true},
      {"mixed_row_steps_padded", {0, 0, 57, 43}, 1.0, {0, 0, 0, 0}, "+-+", 12, 0, true, true},
      {"sources_larger_than_the_frame", {0, 0, 64, 48}, 1.0, {0, 0, 0, 0}, "-++", 4, 7, true, true},
      {"partial_window", {0, 0, 100, 80}, 1.0, {13, 21, 71, 60}, "+++", 0, 0, true, true},
      {"window_of_one_tile_row", {0, 0, 100, 80}, 1.0, {0, 8, 100, 16}, "+-+", 3, 0, false, true},
      {"frame_not_at_the_origin", {-10, 5, 90, 85}, 1.0, {0, 0, 0, 0}, "+++", 0, 2, true, true},
      {"render_scale_half", {0, 0, 321, 239}, 0.5, {0, 0, 0, 0}, "+++", 0, 0, true, true},
      {"full_hd", {0, 0, 1920, 1080}, 1.0, {0, 0, 0, 0}, "+++", 0, 0, false, false},
      {"full_hd_rows_down_window", {0, 0, 1920, 1080}, 1.0, {100, 50, 1700, 1000}, "---", 0, 0, false, false},
  };
  return cases;
}

std::vector<uint32_t> progressFor(const RenderCase& c) {
  if (c.everyProgress) return model::progressCases();
  // Both ends and two values between. A full HD float RGBA image takes 1920 x 1080 x 16 = 33177600
  // bytes, and each value needs three images and several copies, so the big frames do not run the
  // full list.
  return {model::kPlusZero, bits(0.29f), bits(0.5f), model::kPlusOne};
}

std::vector<Format> formatsFor(const RenderCase& c) {
  if (c.everyFormat) return allFormats();
  // Entries 0 and 6 are byte RGBA and float RGBA.
  return {allFormats()[0], allFormats()[6]};
}

// Rounds halves upwards, for negative values too: -2.5 becomes -2, where std::round would give -3.
// The 321 x 239 frame at half scale ends at 160.5 and 119.5, so it is 161 x 120 pixels.
int toPixel(double v) { return static_cast<int>(std::floor(v + 0.5)); }

class Renders : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Renders, MatchTheModelByteForByte) {
  const RenderCase& c = GetParam();
  // One instance serves every format and progress value of the case, so anything the plug-in kept
  // from an earlier render would show up as a difference in a later one.
  Session s;
  const OfxRectI frame{toPixel(c.rod.x1 * c.scale), toPixel(c.rod.y1 * c.scale), toPixel(c.rod.x2 * c.scale),
                       toPixel(c.rod.y2 * c.scale)};
  const OfxRectI window = c.window.x2 ? c.window : frame;
  const int m = c.sourceMargin;
  // Grown on all four sides: with a margin of 7 the 64 x 48 frame gets sources from (-7, -7) to
  // (71, 55), 78 x 62 pixels. The same x and y still name the same picture position in all three
  // images.
  const OfxRectI sourceBounds{frame.x1 - m, frame.y1 - m, frame.x2 + m, frame.y2 + m};
  const int fw = frame.x2 - frame.x1, fh = frame.y2 - frame.y1;
  uint64_t seed = 1;
  for (const Format& f : formatsFor(c)) {
    for (uint32_t p : progressFor(c)) {
      // Each round uses three new seeds for its images: seed 2 gives 6, 7 and 8, and seed 3 gives
      // 9, 10 and 11. No two images of the case share one.
      ++seed;
      TestImage out(frame, f, c.rowSigns[0] == '-' ? -1 : 1, c.padding, seed * 3);
      TestImage from(sourceBounds, f, c.rowSigns[1] == '-' ? -1 : 1, c.padding, seed * 3 + 1);
      TestImage to(sourceBounds, f, c.rowSigns[2] == '-' ? -1 : 1, c.padding, seed * 3 + 2);
      const GuardedBuffer fromBefore = from.buffer, toBefore = to.buffer;
      // The model: the output as it was, with the window's pixels replaced.
      GuardedBuffer expected = out.buffer;
      for (int y = window.y1; y < window.y2; ++y) {
        for (int x = window.x1; x < window.x2; ++x) {
          // Tiles are counted from the frame's own corner, so the frame's origin is taken off
          // first: in the frame that starts at (-10, 5), the pixel (-10, 5) is (0, 0) to the
          // model.
          TestImage& src = showsB(fw, fh, p, x - frame.x1, y - frame.y1) ? to : from;
          // The pixel's offset is found in out and used in expected, a copy with the same layout.
          // This works for either row direction, because at() already follows the sign of the
          // step.
          const ptrdiff_t at = out.at(x, y, f.pixelBytes) - out.buffer.data();
          std::memcpy(expected.data() + at, src.at(x, y, f.pixelBytes), f.pixelBytes);
        }
      }
      s.lend(out, from, to, c.rod);
      s.setTransition(model::floatOf(p));
      const std::string what = std::string(c.name) + " " + f.depth + " " + f.components + " at bits " +
                               std::to_string(p);
      ASSERT_EQ(s.host.render(s.instance.get(), 7.0, window, c.scale), ofx::kStatOK) << what;
      // The whole buffers are compared, so writes to the padding, to pixels outside the window or
      // beyond the image are caught along with wrong pixels.
      EXPECT_EQ(model::firstDifference(expected.all(), out.buffer.all()), -1) << what;
      EXPECT_EQ(model::firstDifference(fromBefore.all(), from.buffer.all()), -1) << what << ": SourceFrom changed";
      EXPECT_EQ(model::firstDifference(toBefore.all(), to.buffer.all()), -1) << what << ": SourceTo changed";
      // Checked after every render, so that the message names the combination that kept an image.
      ASSERT_EQ(s.host.imagesOutstanding(), 0u) << what;
    }
  }
  EXPECT_EQ(s.host.badReleases, 0);
  EXPECT_EQ(s.host.badHandles, 0);
  EXPECT_TRUE(s.host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Renders, ::testing::ValuesIn(renderCases()),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// The Transition parameter is read at the render's time: a ramp over 100
// frames shows as many tiles as the frame number.
TEST(Transition, IsReadAtTheRendersTime) {
  Session s;
  const Format& f = allFormats()[0];
  const OfxRectI frame{0, 0, 40, 30};
  const OfxRectD rod{0, 0, 40, 30};
  // Depends on the time, unlike the constants from setTransition, so a value read at any other
  // time gives another picture.
  s.instance->params.params.at(ofx::kParamTransition)->valueAt = [](OfxTime t) { return t / 100.0; };
  for (int frameNumber : {0, 1, 37, 64, 99, 100}) {
    TestImage out(frame, f, 1, 0, 1), from(frame, f, 1, 0, 2), to(frame, f, 1, 0, 3);
    s.lend(out, from, to, rod);
    ASSERT_EQ(s.host.render(s.instance.get(), frameNumber, frame), ofx::kStatOK);
    // Divided in double and only then narrowed, as the parameter is a double and the model takes a
    // float's bits. Dividing in float could round to a neighbouring value, which matters next to a
    // tile's threshold.
    const uint32_t p = bits(static_cast<float>(frameNumber / 100.0));
    int pixelsOfB = 0, expectedPixelsOfB = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        pixelsOfB += std::memcmp(out.at(x, y, 4), to.at(x, y, 4), 4) == 0;
        expectedPixelsOfB += showsB(40, 30, p, x, y);
      }
    EXPECT_EQ(pixelsOfB, expectedPixelsOfB) << "frame " << frameNumber;
    EXPECT_EQ(s.instance->params.params.at(ofx::kParamTransition)->lastTime, frameNumber);
  }
  // The picture alone would not show a read without a time if the host happened to answer it with
  // the right value, so such calls are counted and none is allowed.
  EXPECT_EQ(s.instance->params.params.at(ofx::kParamTransition)->getValueCalls, 0);
}

// Several threads render strips of one frame at once, as a host that
// slices renders does.
TEST(Threads, StripsRenderedAtOnceMakeTheWholeFrame) {
  Session s;
  const Format& f = allFormats()[6];  // float RGBA
  const OfxRectI frame{0, 0, 1920, 1080};
  const OfxRectD rod{0, 0, 1920, 1080};
  const uint32_t p = bits(0.43f);
  TestImage out(frame, f, 1, 0, 11), from(frame, f, 1, 0, 12), to(frame, f, -1, 0, 13);
  // The clips and the parameter are set before any thread starts, and the threads only render;
  // changing them meanwhile would be a data race in the test itself.
  s.lend(out, from, to, rod);
  s.setTransition(model::floatOf(p));
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes its own element and the vector never moves its storage
  // while they run.
  std::vector<OfxStatus> status(kThreads, ofx::kStatFailed);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The end of one strip is computed in the same way as the start of the next, so they meet
      // without a gap or an overlap. With 8 threads each has 135 rows: strip 0 is 0 to 135, strip
      // 1 is 135 to 270.
      const OfxRectI strip{0, 1080 * t / kThreads, 1920, 1080 * (t + 1) / kThreads};
      status[t] = s.host.render(s.instance.get(), 3.0, strip);
    });
  // Every thread is joined before anything is checked, because they hold references to locals of
  // this test and write to status and out.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(status[t], ofx::kStatOK) << "strip " << t;
  // Counted rather than checked pixel by pixel, as a broken render could otherwise report up to
  // 2073600 failures.
  long wrong = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      wrong += std::memcmp(out.at(x, y, 16), (showsB(1920, 1080, p, x, y) ? to : from).at(x, y, 16), 16) != 0;
  EXPECT_EQ(wrong, 0) << "pixels from the wrong clip";
  EXPECT_EQ(s.host.imagesOutstanding(), 0u);
}

// --- The settings against the model. --------------------------------------

// What the host hands the plug-in and the settings the model renders: the
// same, or the clamped values where the host lets bad ones through.
struct SettingsCase {
  // Doubles, because Session::set passes every parameter as one; this also lets the table hold
  // values outside the ranges and NaN.
  double across, down, seed, softness;
  bool reverse;
  model::Settings expected;
};

// The shared table of settings, the classic grid and 16 x 9 reversed, and
// bad values from a host that does not hold the ranges, clamped.
const std::vector<SettingsCase>& settingsCases() {
  static const std::vector<SettingsCase> cases = [] {
    std::vector<SettingsCase> all;
    // The shared settings are already within range, so what the host hands over and what the model
    // is given are the same.
    for (const model::Settings& m : model::settingsCases())
      all.push_back({double(m.across), double(m.down), double(m.seed), m.softness, false, m});
    const double nan = std::nan("");
    // The first two are valid and reversed. In the others each bad value goes to the nearest end
    // of its range: 0 tiles to 1, 101 to 100, a seed of 100000 to 99999, a softness of 2 to 1. A
    // NaN softness has no nearest end and counts as 0.
    const SettingsCase more[] = {
        {10, 10, 0, 0, true, {10, 10, 0, 0.0}},
        {16, 9, 7, 0.25, true, {16, 9, 7, 0.25}},
        {0, 101, -1, -0.5, false, {1, 100, 0, 0.0}},
        {-5, 2147483647, 100000, 2.0, false, {1, 100, 99999, 1.0}},
        {16, 9, 7, nan, false, {16, 9, 7, 0.0}},
    };
    all.insert(all.end(), std::begin(more), std::end(more));
    return all;
  }();
  return cases;
}

std::string describe(const SettingsCase& c) {
  // Prints the settings after clamping, so the case given as 0 x 101 with seed -1 appears in a
  // failure as 1 x 100 seed 0.
  return std::to_string(c.expected.across) + " x " + std::to_string(c.expected.down) + " seed " +
         std::to_string(c.expected.seed) + " softness " + std::to_string(c.expected.softness) +
         (c.reverse ? " reversed" : "");
}

// Floats of the range a picture has, so that soft tiles mix numbers.
void fillWithPictureFloats(TestImage& image, uint64_t seed) {
  model::Random random(seed);
  // Stops before a remainder of fewer than four bytes, and covers the whole buffer without regard
  // to rows, which suits images without padding.
  for (size_t i = 0; i + 4 <= image.buffer.size(); i += 4) {
    // Runs from -0.125 to just under 1.125, so values a little below 0 and above 1 occur too; a
    // draw of 524288, half the range, gives 0.5. Raw random bytes could be NaN or infinite as
    // floats, and a blend of those says little about the weights.
    const float v = float(random.below(1 << 20)) / float(1 << 20) * 1.25f - 0.125f;
    std::memcpy(image.buffer.data() + i, &v, 4);
  }
}

// Every setting of the table at a few sizes (a grid wider than the frame
// among them, and a window of a frame), at every shared progress value, at
// each depth: every byte of the output against the model.
TEST(Settings, EveryCaseMatchesTheModel) {
  struct Geometry {
    const char* name;
    int width, height;
    OfxRectI window;  // x2 == 0 for the whole frame
    const char* rowSigns;
  };
  const Geometry geometries[] = {
      {"64x64", 64, 64, {0, 0, 0, 0}, "+++"},
      {"37x23 rows down", 37, 23, {0, 0, 0, 0}, "-+-"},
      {"5x3", 5, 3, {0, 0, 0, 0}, "+++"},
      {"window of 64x40", 64, 40, {20, 7, 33, 16}, "+-+"},
  };
  // The channel type tells the model how to read the bytes when it mixes two pixels, so it has to
  // fit the depth of the format beside it. The indexes refer to the order in allFormats.
  const struct {
    Format format;
    model::Channels channels;
  } formats[] = {
      {allFormats()[0], model::Channels::kU8},  {allFormats()[1], model::Channels::kU8},
      {allFormats()[3], model::Channels::kU16}, {allFormats()[5], model::Channels::kU16},
      {allFormats()[6], model::Channels::kF32}, {allFormats()[8], model::Channels::kF32},
  };
  Session s;
  uint64_t seed = 1;
  for (const SettingsCase& c : settingsCases()) {
    // The settings hold for all the loops inside; only the Transition value and the images change
    // from one render to the next.
    s.set("TilesAcross", c.across);
    s.set("TilesDown", c.down);
    s.set("Seed", c.seed);
    s.set("Softness", c.softness);
    s.set("Reverse", c.reverse);
    for (const Geometry& g : geometries) {
      const OfxRectI frame{0, 0, g.width, g.height};
      const OfxRectI window = g.window.x2 ? g.window : frame;
      for (const auto& [f, channels] : formats) {
        for (uint32_t p : model::progressCases()) {
          ++seed;
          TestImage out(frame, f, g.rowSigns[0] == '-' ? -1 : 1, 0, seed * 3);
          TestImage from(frame, f, g.rowSigns[1] == '-' ? -1 : 1, 0, seed * 3 + 1);
          TestImage to(frame, f, g.rowSigns[2] == '-' ? -1 : 1, 0, seed * 3 + 2);
          if (channels == model::Channels::kF32)
            for (TestImage* image : {&out, &from, &to}) fillWithPictureFloats(*image, seed);
          // Copied only after the float pixels have been filled in, as the fill rewrites the
          // buffers.
          const GuardedBuffer fromBefore = from.buffer, toBefore = to.buffer;
          GuardedBuffer expected = out.buffer;
          const double value = model::floatOf(p);
          // The model has no notion of reverse, so it is given the mirrored progress: 0.25 becomes
          // 0.75. The subtraction is done in double and then narrowed; subtracting floats could
          // give other bits.
          const uint32_t shown = c.reverse ? bits(float(1.0 - value)) : p;
          // The frame starts at (0, 0) here, so the window's coordinates can be passed on
          // unchanged. The window from (20, 7) to (33, 16) is 13 x 9 pixels. The row steps carry
          // their signs, which lets the model follow rows that go down.
          const model::Window mw{g.width,
                                 g.height,
                                 window.x1,
                                 window.y1,
                                 window.x2 - window.x1,
                                 window.y2 - window.y1,
                                 f.pixelBytes,
                                 out.lent.rowBytes,
                                 from.lent.rowBytes,
                                 to.lent.rowBytes,
                                 shown};
          // All three pointers are to the window's bottom-left pixel. The first is built from an
          // offset in out, since expected is a bare buffer without at(); only the window in
          // expected is overwritten, and the rest keeps the bytes from before the render.
          model::renderWindow(mw, c.expected, channels,
                              expected.data() + (out.at(window.x1, window.y1, f.pixelBytes) - out.buffer.data()),
                              from.at(window.x1, window.y1, f.pixelBytes), to.at(window.x1, window.y1, f.pixelBytes));
          s.lend(out, from, to, OfxRectD{0, 0, double(g.width), double(g.height)});
          s.setTransition(value);
          const std::string what = describe(c) + ", " + g.name + ", " + f.depth + " " + f.components + " at bits " +
                                   std::to_string(p);
          ASSERT_EQ(s.host.render(s.instance.get(), 3.0, window), ofx::kStatOK) << what;
          // An ASSERT, unlike in the test above: the first difference ends the test, so one error
          // does not repeat for every remaining combination.
          ASSERT_EQ(model::firstDifference(expected.all(), out.buffer.all()), -1) << what;
          ASSERT_EQ(model::firstDifference(fromBefore.all(), from.buffer.all()), -1) << what << ": SourceFrom changed";
          ASSERT_EQ(model::firstDifference(toBefore.all(), to.buffer.all()), -1) << what << ": SourceTo changed";
        }
      }
    }
  }
  EXPECT_EQ(s.host.imagesOutstanding(), 0u);
  EXPECT_TRUE(s.host.messages.empty());
}

// IsIdentity follows the settings: exactly one source only where every
// tile's weight is 0 or every one's is 1.
TEST(Settings, IsIdentityFollowsThem) {
  struct Case {
    double across, down, softness;
    bool reverse;
    double transition;
    const char* clip;  // "" for no identity
  };
  // Without softness the number of tiles shown is the progress times the tile count, cut to a
  // whole number. One tile stays SourceFrom at 0.999 and changes only at 1; with two tiles 0.5
  // already shows one. At 16 x 9, 0.001 would give 0.144 and so none, but with softness 1 it is no
  // longer an exact source.
  const Case cases[] = {
      {1, 1, 0, false, 0.5, ofx::kClipSourceFrom},      {1, 1, 0, false, 0.999, ofx::kClipSourceFrom},
      {1, 1, 0, false, 1.0, ofx::kClipSourceTo},        {2, 1, 0, false, 0.5, ""},
      // 0.0001f x 10000 truncates to 0: no tile yet; 0.00015f shows one.
      {100, 100, 0, false, 0.0001, ofx::kClipSourceFrom}, {100, 100, 0, false, 0.00015, ""},
      {100, 100, 0, false, 0.9999, ""},                 {16, 9, 1, false, 0.001, ""},
      {16, 9, 1, false, 0.0, ofx::kClipSourceFrom},     {16, 9, 0, true, 0.0, ofx::kClipSourceTo},
      {16, 9, 0, true, 1.0, ofx::kClipSourceFrom},      {16, 9, 0.5, true, 0.5, ""},
  };
  Session s;
  for (const Case& c : cases) {
    s.set("TilesAcross", c.across);
    s.set("TilesDown", c.down);
    s.set("Softness", c.softness);
    s.set("Reverse", c.reverse);
    s.setTransition(c.transition);
    std::string clip;
    // The region has 144 pixels, far fewer than the 10000 tiles of the finest grid. The answer is
    // expected to go by the tiles' weights, not by whether a changed tile is visible at this size.
    const OfxStatus status = s.host.isIdentity(s.instance.get(), 2.0, OfxRectI{0, 0, 16, 9}, &clip);
    const std::string what = std::to_string(c.across) + " x " + std::to_string(c.down) + " softness " +
                             std::to_string(c.softness) + (c.reverse ? " reversed" : "") + " at " +
                             std::to_string(c.transition);
    if (*c.clip) {
      EXPECT_EQ(status, ofx::kStatOK) << what;
      EXPECT_EQ(clip, c.clip) << what;
    } else {
      // The default reply tells the host that this is no identity and that it has to render the
      // frame.
      EXPECT_EQ(status, ofx::kStatReplyDefault) << what;
    }
  }
}

// --- Identity and clip preferences. ---------------------------------------

TEST(IsIdentity, SaysWhichSourceTheFrameIsExactly) {
  struct Case {
    uint32_t bits;
    const char* clip;  // "" for no identity
  };
  // The float 0.01f lies slightly below one hundredth, so times 100 tiles it truncates to 0; the
  // next float up shows the first tile. NaN and negative values count as the start, and values
  // above 1 as the end.
  const Case cases[] = {
      {model::kPlusZero, ofx::kClipSourceFrom}, {model::kMinusZero, ofx::kClipSourceFrom},
      {bits(0.005f), ofx::kClipSourceFrom},     {bits(0.01f), ofx::kClipSourceFrom},
      {model::kNaN, ofx::kClipSourceFrom},      {bits(-0.5f), ofx::kClipSourceFrom},
      {bits(0.01f) + 1, ""},                    {bits(0.5f), ""},
      {bits(0.999f), ""},                       {model::kPlusOne, ofx::kClipSourceTo},
      {bits(1.5f), ofx::kClipSourceTo},
  };
  Session s;
  for (const Case& c : cases) {
    s.setTransition(model::floatOf(c.bits));
    std::string clip;
    const OfxStatus status = s.host.isIdentity(s.instance.get(), 5.0, OfxRectI{0, 0, 20, 20}, &clip);
    if (*c.clip) {
      EXPECT_EQ(status, ofx::kStatOK) << "bits " << c.bits;
      EXPECT_EQ(clip, c.clip) << "bits " << c.bits;
    } else {
      EXPECT_EQ(status, ofx::kStatReplyDefault) << "bits " << c.bits;
    }
  }
  // Doubles beyond the single-precision range count as its largest values.
  const std::pair<double, const char*> huge[] = {
      {3.5e38, ofx::kClipSourceTo}, {1e300, ofx::kClipSourceTo}, {-1e300, ofx::kClipSourceFrom}};
  for (const auto& [value, want] : huge) {
    s.setTransition(value);
    std::string clip;
    EXPECT_EQ(s.host.isIdentity(s.instance.get(), 5.0, OfxRectI{0, 0, 20, 20}, &clip), ofx::kStatOK) << value;
    EXPECT_EQ(clip, want) << value;
  }
}

// In the Transition context the host guarantees one depth and one
// component set on all three clips, and the plug-in may change no pixel
// preference: it leaves the host's defaults, whatever the sources are.
TEST(ClipPreferences, AreLeftToTheHost) {
  const char* const components[][2] = {{ofx::kComponentRGB, ofx::kComponentRGB},
                                       {ofx::kComponentAlpha, ofx::kComponentAlpha},
                                       {ofx::kComponentRGBA, ofx::kComponentRGBA}};
  Session s;
  for (const auto& c : components) {
    for (const char* depth : {ofx::kBitDepthByte, ofx::kBitDepthShort, ofx::kBitDepthFloat}) {
      for (const char* clip : {ofx::kClipSourceFrom, ofx::kClipSourceTo, ofx::kClipOutput}) {
        // Set on the clips of the live instance before each query, so an answer that depended on
        // the sources would show in one of the nine combinations.
        s.instance->clips.at(clip)->props.setString(ofx::kPropComponents, {c[0]});
        s.instance->clips.at(clip)->props.setString(ofx::kPropPixelDepth, {depth});
      }
      ofxhost::PropertySet out;
      EXPECT_EQ(s.host.clipPreferences(s.instance.get(), &out), ofx::kStatReplyDefault) << c[0] << " " << depth;
      // Checked apart from the status, since a plug-in could set a preference and still return the
      // default reply.
      EXPECT_TRUE(out.setByPlugin.empty()) << c[0] << " " << depth << ": " << *out.setByPlugin.begin();
    }
  }
  EXPECT_TRUE(s.host.violations.empty());
}

// --- What it cannot render. -----------------------------------------------

struct BadCase {
  const char* name;
  OfxStatus status;
  const char* message;  // part of the message the host gets
  // Changes one thing about otherwise good images or the window. It runs before the images are
  // lent, and a plain function pointer is enough because the lambdas capture nothing.
  void (*spoil)(TestImage& out, TestImage& from, TestImage& to, OfxRectI* window);
};

// All of these start from 20 x 20 byte RGBA images with rows of 80 bytes and a window over the
// whole frame. So a row step of 4 x 19 = 76 is one pixel short, and a window reaching to (30, 25)
// leaves the output.
const BadCase kBadCases[] = {
    {"half_float_depth", ofx::kStatErrUnsupported, "not supported",
     [](TestImage& o, TestImage& f, TestImage& t, OfxRectI*) {
       // Changed on all three images, so the refusal is about the format itself and not about
       // clips that differ.
       o.lent.depth = f.lent.depth = t.lent.depth = "OfxBitDepthHalf";
     }},
    {"no_components", ofx::kStatErrUnsupported, "not supported",
     [](TestImage& o, TestImage& f, TestImage& t, OfxRectI*) {
       o.lent.components = f.lent.components = t.lent.components = "OfxImageComponentNone";
     }},
    {"no_image_from_the_host", ofx::kStatFailed, "no image",
     [](TestImage&, TestImage& f, TestImage&, OfxRectI*) { f.lent.fails = true; }},
    {"null_pixels", ofx::kStatFailed, "no pixels",
     [](TestImage&, TestImage&, TestImage& t, OfxRectI*) { t.lent.data = nullptr; }},
    {"components_differ", ofx::kStatFailed, "differ",
     [](TestImage&, TestImage&, TestImage& t, OfxRectI*) { t.lent.components = ofx::kComponentRGB; }},
    {"depths_differ", ofx::kStatFailed, "differ",
     [](TestImage&, TestImage& f, TestImage&, OfxRectI*) {
       // Rows of twice the bytes, half as many, within the same buffer.
       f.lent.depth = ofx::kBitDepthShort;
       // Rows go from 80 to 160 bytes, as 20 short RGBA pixels need, and from 20 to 10 in number:
       // 1600 bytes either way. The source then no longer covers the window, so the message
       // expected here also shows that formats are compared before coverage.
       f.lent.rowBytes *= 2;
       f.lent.bounds.y2 /= 2;
     }},
    {"source_smaller_than_the_window", ofx::kStatFailed, "does not cover",
     [](TestImage&, TestImage& f, TestImage&, OfxRectI*) { f.lent.bounds.x2 -= 1; }},
    {"window_outside_the_output", ofx::kStatFailed, "outside the output",
     [](TestImage&, TestImage&, TestImage&, OfxRectI* w) { *w = OfxRectI{10, 10, 30, 25}; }},
    {"window_far_outside", ofx::kStatFailed, "outside the output",
     [](TestImage&, TestImage&, TestImage&, OfxRectI* w) { *w = OfxRectI{-2000000000, 0, 2000000000, 5}; }},
    {"rows_shorter_than_the_bounds", ofx::kStatFailed, "rows are shorter",
     [](TestImage& o, TestImage&, TestImage&, OfxRectI*) { o.lent.rowBytes = 4 * 19; }},
    // Widths and heights beyond 32 bits (x2 - x1 would wrap to -1).
    {"bounds_wider_than_32_bits", ofx::kStatFailed, "wider or taller",
     [](TestImage& o, TestImage&, TestImage&, OfxRectI*) {
       o.lent.bounds.x1 = INT32_MIN;
       o.lent.bounds.x2 = INT32_MAX;
     }},
    {"bounds_taller_than_32_bits", ofx::kStatFailed, "wider or taller",
     [](TestImage&, TestImage& f, TestImage&, OfxRectI*) {
       f.lent.bounds.y1 = INT32_MIN;
       f.lent.bounds.y2 = INT32_MAX;
     }},
    {"inverted_bounds", ofx::kStatFailed, "bounds are empty",
     [](TestImage&, TestImage&, TestImage& t, OfxRectI*) { std::swap(t.lent.bounds.y1, t.lent.bounds.y2); }},
};

TEST(BadInput, FailsWithAStatusAndAMessageAndWritesNothing) {
  Session s;
  const Format& f = allFormats()[0];
  const OfxRectI frame{0, 0, 20, 20};
  const OfxRectD rod{0, 0, 20, 20};
  for (const BadCase& c : kBadCases) {
    // Made anew for every case, because spoil changes them and one case's damage must not reach
    // the next.
    TestImage out(frame, f, 1, 0, 21), from(frame, f, 1, 0, 22), to(frame, f, 1, 0, 23);
    const GuardedBuffer before = out.buffer;
    OfxRectI window = frame;
    // Comes before lend, which copies the description; spoiling the images afterwards would have
    // no effect on the render.
    c.spoil(out, from, to, &window);
    s.lend(out, from, to, rod);
    s.setTransition(0.5);
    // Cleared so that the count of exactly one below is for this case alone.
    s.host.messages.clear();
    EXPECT_EQ(s.host.render(s.instance.get(), 1.0, window), c.status) << c.name;
    EXPECT_EQ(model::firstDifference(before.all(), out.buffer.all()), -1) << c.name << ": the output changed";
    ASSERT_EQ(s.host.messages.size(), 1u) << c.name;
    EXPECT_NE(s.host.messages[0].find(c.message), std::string::npos) << c.name << ": " << s.host.messages[0];
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the recorded message begins with the error type.
    EXPECT_EQ(s.host.messages[0].rfind(ofx::kMessageError, 0), 0u) << s.host.messages[0];
    // Some cases fail after one or more images have been fetched, so the failing paths have to
    // give them back as well.
    EXPECT_EQ(s.host.imagesOutstanding(), 0u) << c.name << ": an image was not given back";
  }
  EXPECT_EQ(s.host.badReleases, 0);
}

TEST(BadInput, AnEmptyWindowWritesNothingAndSucceeds) {
  Session s;
  const Format& f = allFormats()[0];
  const OfxRectI frame{0, 0, 20, 20};
  TestImage out(frame, f, 1, 0, 31), from(frame, f, 1, 0, 32), to(frame, f, 1, 0, 33);
  const GuardedBuffer before = out.buffer;
  s.lend(out, from, to, OfxRectD{0, 0, 20, 20});
  // No width, no height, and both negative. In the last the sides are -5 and -5, whose product is
  // 25, so a test of the area alone would take the window for a real one.
  for (OfxRectI w : {OfxRectI{5, 5, 5, 10}, OfxRectI{5, 5, 10, 5}, OfxRectI{10, 10, 5, 5}}) {
    EXPECT_EQ(s.host.render(s.instance.get(), 1.0, w), ofx::kStatOK);
    EXPECT_EQ(model::firstDifference(before.all(), out.buffer.all()), -1);
  }
}

// --- The host's own strictness. -----------------------------------------

// A small plug-in that breaks one rule at a time (fault_plugin.cpp): the
// host fails it at the step where the rule applies, and a well-formed one
// passes every step.
TEST(Strictness, TheHostFailsAPluginThatBreaksAMust) {
  struct Case {
    const char* fault;
    const char* step;       // "describe", "instance" or "unload"
    const char* violation;  // part of the host's violation
  };
  // The first row breaks nothing and has to pass every step with no violation; without it, a host
  // that failed every plug-in would pass the other rows.
  const Case cases[] = {
      {"", "", ""},
      {"no_transition", "describe", "mandated double parameter Transition is not described"},
      {"integer_transition", "describe", "Transition is not a double"},
      {"labels_transition", "describe", "set OfxPropLabel on the Transition parameter"},
      {"no_source_to", "describe", "mandated clip SourceTo"},
      {"sets_clip_preferences", "instance", "pixel preferences"},
      {"keeps_suites", "unload", "not loaded"},
  };
  std::string error;
  // Opened here as well, only to reach the function that sets the fault. This works because a
  // library opened twice by the same path is one loaded copy, so the host's plug-in sees the
  // setting.
  void* module = model::openModule(DAPPLE_OFX_FAULT_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  auto setFault = model::symbolOf<void (*)(const char*)>(module, "dapple_test_fault");
  ASSERT_NE(setFault, nullptr);
  for (const Case& c : cases) {
    // Set before the host opens and loads the plug-in, as some of the faults already act while it
    // is being described.
    setFault(c.fault);
    Host host;
    ASSERT_TRUE(host.open(DAPPLE_OFX_FAULT_PATH, &error)) << error;
    const std::string step = c.step;
    const OfxStatus described = host.loadAndDescribe();
    // Checks both ways: the step named in the row must fail and an earlier one must not. For a
    // fault at unload, describing and creating the instance both have to succeed.
    EXPECT_EQ(described == ofx::kStatOK, step != "describe") << c.fault;
    if (described == ofx::kStatOK) {
      OfxStatus status = ofx::kStatFailed;
      std::unique_ptr<Effect> instance = host.createInstance(&status);
      EXPECT_EQ(status == ofx::kStatOK, step != "instance") << c.fault;
      host.action(ofx::kActionDestroyInstance, instance.get());
      host.action(ofx::kActionUnload, nullptr);
      // A plug-in may run nothing through the suites after Unload.
      host.action(ofx::kActionDescribe, &host.descriptor);
    }
    if (*c.violation) {
      // Exactly one, so a single broken rule is reported once and does not set off others.
      ASSERT_EQ(host.violations.size(), 1u) << c.fault;
      EXPECT_NE(host.violations[0].find(c.violation), std::string::npos) << c.fault << ": " << host.violations[0];
    } else {
      EXPECT_TRUE(host.violations.empty()) << host.violations[0];
      EXPECT_TRUE(host.refusedProperties.empty()) << host.refusedProperties[0];
    }
  }
}

// A descriptor takes only the properties the standard lists for it, each
// of its type: the misspelling of a name is refused, not kept.
TEST(Strictness, ADescriptorRefusesPropertiesTheStandardDoesNotList) {
  Session s;
  const OfxHost* host = s.host.ofxHost();
  // The suite is fetched through the OfxHost structure, the same way a plug-in gets it, so the
  // calls below pass the host's real checks.
  const auto* props = static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(host->host, ofx::kPropertySuite, 1));
  ASSERT_NE(props, nullptr);
  OfxPropertySetHandle descriptor = s.host.descriptor.props.handle();
  // The plug-in has already been described by the Session, so the list is emptied to hold just the
  // refusals made here.
  s.host.refusedProperties.clear();
  // The two refusals have different codes: an unknown name gives kOfxStatErrUnknown, while a known
  // name with a value of the wrong type gives kOfxStatErrValue.
  EXPECT_EQ(props->propSetInt(descriptor, "OfxImageEffectPropSupportsMultipleClipDepths", 0, 0), ofx::kStatErrUnknown);
  EXPECT_EQ(props->propSetString(descriptor, ofx::kPropSupportsTiles, 0, "1"), ofx::kStatErrValue);
  EXPECT_EQ(props->propSetInt(descriptor, ofx::kPropSupportsMultipleClipDepths, 0, 0), ofx::kStatOK);
  EXPECT_EQ(s.host.refusedProperties,
            (std::vector<std::string>{"OfxImageEffectPropSupportsMultipleClipDepths", ofx::kPropSupportsTiles}));
  // Returning an error is not enough: the refused name must not have been stored either.
  EXPECT_TRUE(s.host.descriptor.props.values.count("OfxImageEffectPropSupportsMultipleClipDepths") == 0);
}

#ifdef DAPPLE_WITH_FREI0R
// The same frames through dapple.so: a frei0r frame, top row first, is an
// OFX image whose rows go down through memory from the bottom row.
TEST(CrossCheck, EqualsTheFrei0rModuleByteForByte) {
  const char* path = DAPPLE_FREI0R_PATH;
  std::string error;
  void* so = model::openModule(path, &error);
  ASSERT_NE(so, nullptr) << error;
  // The types come from frei0r.h by decltype, so each pointer has the declared signature without
  // repeating it here.
  auto construct = model::symbolOf<decltype(&f0r_construct)>(so, "f0r_construct");
  auto destruct = model::symbolOf<decltype(&f0r_destruct)>(so, "f0r_destruct");
  auto setParam = model::symbolOf<decltype(&f0r_set_param_value)>(so, "f0r_set_param_value");
  auto update2 = model::symbolOf<decltype(&f0r_update2)>(so, "f0r_update2");
  ASSERT_TRUE(construct && destruct && setParam && update2);
  // The classic picture with frei0r's first two parameters alone, as
  // projects saved before the settings have it, then a few settings, set
  // in each module's own terms (frei0r's are hundredths of tiles and
  // hundred-thousandths of a seed).
  struct Case {
    bool classic;
    model::Settings settings;
    bool reverse;
  };
  // In the classic row the settings are the model's defaults. They are still set on the OFX side,
  // while the frei0r instance gets only its first two parameters.
  const Case cases[] = {
      {true, {}, false},           {false, {16, 9, 7, 0.0}, false},   {false, {16, 9, 7, 0.3}, true},
      {false, {100, 100, 5, 0.25}, false}, {false, {1, 100, 99999, 1.0}, false}, {false, {10, 10, 0, 0.0}, true},
  };
  Session s;
  const Format& f = allFormats()[0];
  const int sizes[][2] = {{1920, 1080}, {352, 288}, {321, 239}, {11, 11}, {7, 5}};
  for (const Case& c : cases) {
    s.set("TilesAcross", c.settings.across);
    s.set("TilesDown", c.settings.down);
    s.set("Seed", c.settings.seed);
    s.set("Softness", c.settings.softness);
    s.set("Reverse", c.reverse);
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      // Only the classic picture is compared in full HD; the next size, 352 wide, is under the
      // limit and runs for every case.
      if (!c.classic && w > 400) continue;
      for (uint32_t p : model::progressCases()) {
        // Rows go down and have no padding, so from the start of each buffer the bytes are a
        // packed picture with the top row first. That is the layout frei0r expects, and the same
        // buffers can be given to both modules.
        TestImage out(OfxRectI{0, 0, w, h}, f, -1, 0, 41), from(OfxRectI{0, 0, w, h}, f, -1, 0, 42),
            to(OfxRectI{0, 0, w, h}, f, -1, 0, 43);
        const OfxRectD rod{0, 0, double(w), double(h)};
        s.lend(out, from, to, rod);
        s.setTransition(model::floatOf(p));
        ASSERT_EQ(s.host.render(s.instance.get(), 0.0, OfxRectI{0, 0, w, h}), ofx::kStatOK);
        std::vector<uint8_t> frei0rOut(size_t(w) * h * 4, 0);
        // A new instance for every frame, so the four parameters left out in the classic case are
        // at the module's defaults and not at values from an earlier case.
        f0r_instance_t i = construct(w, h);
        // In the order of the module's parameter indexes. The scaled ones are fractions: 16 tiles
        // become 0.16 and a seed of 99999 becomes 0.99999. The array outlives the calls below,
        // which take a pointer to each value.
        double values[] = {model::floatOf(p), c.reverse ? 1.0 : 0.0, c.settings.across / 100.0,
                           c.settings.down / 100.0, c.settings.seed / 100000.0, c.settings.softness};
        for (int k = 0; k < (c.classic ? 2 : 6); ++k) setParam(i, &values[k], k);
        // The transition uses two inputs, so the third frame is null.
        update2(i, 0.0, reinterpret_cast<const uint32_t*>(from.buffer.data()),
                reinterpret_cast<const uint32_t*>(to.buffer.data()), nullptr,
                reinterpret_cast<uint32_t*>(frei0rOut.data()));
        destruct(i);
        // Compares only the picture itself, from the start of its top row; the frei0r output is a
        // plain vector without guard bytes.
        ASSERT_EQ(std::memcmp(frei0rOut.data(), out.buffer.data(), frei0rOut.size()), 0)
            << c.settings.across << " x " << c.settings.down << " seed " << c.settings.seed << " softness "
            << c.settings.softness << (c.reverse ? " reversed, " : ", ") << w << " x " << h << " at bits " << p;
      }
    }
  }
}
#endif

}  // namespace
