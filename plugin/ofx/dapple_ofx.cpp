// SPDX-License-Identifier: MIT
// dapple.ofx: the OpenFX image-effect plug-in around the core, one
// transition, "Dapple", in the Transition context.
//
// It describes the context's mandated objects: the clips SourceFrom,
// SourceTo and Output and the double parameter `Transition`, with nothing
// set on it (the host owns its value and its interface: 0 is all of
// SourceFrom, 1 all of SourceTo). The plug-in reads it at the render's time
// and takes it in single precision, the core's level. Its own parameters
// are the settings (tiles across and down, seed, softness, reverse), which
// it passes on to the core: the core decides the grid, the order and each
// tile's weight, and the defaults are the classic picture. The tiles are
// laid on the output's region of definition at the render's scale, tile row
// 0 at its bottom (OFX images are bottom-up), so a render window, a tile or
// a strip of the frame shows just its part of the whole picture. Hard tiles
// copy pixels whole, so float values outside 0..1, and NaNs, come through
// as they are; soft tiles blend each channel at the image's depth. The
// context guarantees one depth and one component set on all three clips,
// and the plug-in asks for no other pixel preferences.
//
// Nothing is kept between calls but the host's suites, fetched at load and
// dropped at unload: renders are fully thread safe.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "ofx_abi.h"
#include "tile_pattern.h"
#include "tile_renderer.h"
#include "tile_threshold.h"

#if defined(_WIN32)
#define DAPPLE_OFX_EXPORT extern "C"
#else
#define DAPPLE_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr const char* kIdentifier = "net.dapple.transition";
constexpr const char* kLabel = "Dapple";
constexpr const char* kGrouping = "Transitions";
constexpr const char* kDescription =
    "Scattered tiles: the frame is cut into tiles (10 x 10 tiles by default), and SourceTo replaces SourceFrom "
    "one tile at a time in a scattered order that the seed picks; soft tiles fade instead of switching.";

// The settings, shown in the inspector in this order. The names are what
// projects save. None but Softness animates: a grid or an order changed
// mid-transition would scramble the tiles. Values a host lets through out
// of range are clamped (dapple::clampedSettings).
enum class Kind { kInteger, kBoolean, kDouble };
struct Setting {
  const char* name;
  const char* label;
  const char* hint;
  Kind kind;
  double byDefault, min, max;
};
constexpr Setting kSettings[] = {
    {"TilesAcross", "Tiles Across", "Tiles across the frame, 1 to 100 (10 with 10 down is the classic picture)",
     Kind::kInteger, 10, dapple::kMinTilesPerSide, dapple::kMaxTilesPerSide},
    {"TilesDown", "Tiles Down", "Tiles down the frame, 1 to 100", Kind::kInteger, 10, dapple::kMinTilesPerSide,
     dapple::kMaxTilesPerSide},
    {"Seed", "Seed", "Which scattered order, 0 to 99999 (0 on a 10 x 10 grid is the classic order)", Kind::kInteger,
     0, 0, dapple::kMaxSeed},
    {"Softness", "Softness",
     "The share of the transition over which each tile fades from SourceFrom to SourceTo: 0 hard tiles, "
     "1 a plain dissolve",
     Kind::kDouble, 0, 0, 1},
    {"Reverse", "Reverse", "Shows the picture of 1 minus the transition's progress", Kind::kBoolean, 0, 0, 1},
};
enum SettingIndex { kTilesAcross, kTilesDown, kSeed, kSoftness, kReverse };

OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProps = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxMessageSuiteV1* gMessages = nullptr;  // optional

// Tells the user why an action failed, where the host takes messages.
OfxStatus fail(const void* effect, OfxStatus status, const char* text) {
  if (gMessages) gMessages->message(const_cast<void*>(effect), ofx::kMessageError, kIdentifier, "Dapple: %s", text);
  return status;
}

bool isOneOf(const char* value, const char* const* choices, int count) {
  for (int i = 0; i < count; ++i)
    if (value && std::strcmp(value, choices[i]) == 0) return true;
  return false;
}

// After unload the host may free its suites: nothing but a new load uses
// them again.
OfxStatus unload() {
  gProps = nullptr;
  gEffects = nullptr;
  gParams = nullptr;
  gMessages = nullptr;
  return ofx::kStatOK;
}

OfxStatus load() {
  if (!gHost || !gHost->fetchSuite) return ofx::kStatErrUnsupported;
  gProps = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kPropertySuite, 1));
  gEffects = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kImageEffectSuite, 1));
  gParams = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kParameterSuite, 1));
  gMessages = static_cast<const OfxMessageSuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kMessageSuite, 1));
  if (!gProps || !gEffects || !gParams) {
    fail(nullptr, ofx::kStatErrUnsupported, "the host lacks the property, image effect or parameter suite");
    unload();  // nothing else runs until a load succeeds
    return ofx::kStatErrUnsupported;
  }
  return ofx::kStatOK;
}

// Whether the host lists the Transition context among those it supports (a
// host that lists none is taken at its word when it asks).
bool hostHasTransitions() {
  int count = 0;
  if (gProps->propGetDimension(gHost->host, ofx::kPropSupportedContexts, &count) != ofx::kStatOK || count <= 0)
    return true;
  for (int i = 0; i < count; ++i) {
    char* context = nullptr;
    if (gProps->propGetString(gHost->host, ofx::kPropSupportedContexts, i, &context) == ofx::kStatOK && context &&
        std::strcmp(context, ofx::kContextTransition) == 0)
      return true;
  }
  return false;
}

OfxStatus describe(OfxImageEffectHandle effect) {
  if (!hostHasTransitions()) return fail(effect, ofx::kStatErrUnsupported, "the host offers no Transition context");
  OfxPropertySetHandle props = nullptr;
  if (gEffects->getPropertySet(effect, &props) != ofx::kStatOK || !props) return ofx::kStatErrBadHandle;
  gProps->propSetString(props, ofx::kPropLabel, 0, kLabel);
  gProps->propSetString(props, ofx::kPropGrouping, 0, kGrouping);
  gProps->propSetString(props, ofx::kPropPluginDescription, 0, kDescription);
  gProps->propSetString(props, ofx::kPropSupportedContexts, 0, ofx::kContextTransition);
  const char* depths[] = {ofx::kBitDepthByte, ofx::kBitDepthShort, ofx::kBitDepthFloat};
  gProps->propSetStringN(props, ofx::kPropSupportedPixelDepths, 3, depths);
  gProps->propSetInt(props, ofx::kPropSupportsTiles, 0, 1);
  gProps->propSetInt(props, ofx::kPropSupportsMultiResolution, 0, 1);
  gProps->propSetInt(props, ofx::kPropSupportsMultipleClipDepths, 0, 0);
  gProps->propSetString(props, ofx::kPropRenderThreadSafety, 0, ofx::kRenderFullySafe);
  gProps->propSetInt(props, ofx::kPropHostFrameThreading, 0, 1);
  return ofx::kStatOK;
}

const char* const kComponents[] = {ofx::kComponentAlpha, ofx::kComponentRGB, ofx::kComponentRGBA};

bool defineSetting(OfxParamSetHandle params, const Setting& setting) {
  const char* type = setting.kind == Kind::kInteger   ? ofx::kParamTypeInteger
                     : setting.kind == Kind::kBoolean ? ofx::kParamTypeBoolean
                                                      : ofx::kParamTypeDouble;
  OfxPropertySetHandle props = nullptr;
  if (gParams->paramDefine(params, type, setting.name, &props) != ofx::kStatOK || !props) return false;
  gProps->propSetString(props, ofx::kPropLabel, 0, setting.label);
  gProps->propSetString(props, ofx::kParamPropHint, 0, setting.hint);
  if (setting.kind == Kind::kDouble) {
    gProps->propSetDouble(props, ofx::kParamPropDefault, 0, setting.byDefault);
    for (const char* range : {ofx::kParamPropMin, ofx::kParamPropDisplayMin})
      gProps->propSetDouble(props, range, 0, setting.min);
    for (const char* range : {ofx::kParamPropMax, ofx::kParamPropDisplayMax})
      gProps->propSetDouble(props, range, 0, setting.max);
    return true;
  }
  gProps->propSetInt(props, ofx::kParamPropDefault, 0, int(setting.byDefault));
  gProps->propSetInt(props, ofx::kParamPropAnimates, 0, 0);
  if (setting.kind == Kind::kInteger) {
    for (const char* range : {ofx::kParamPropMin, ofx::kParamPropDisplayMin})
      gProps->propSetInt(props, range, 0, int(setting.min));
    for (const char* range : {ofx::kParamPropMax, ofx::kParamPropDisplayMax})
      gProps->propSetInt(props, range, 0, int(setting.max));
  }
  return true;
}

OfxStatus describeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  char* context = nullptr;
  if (!inArgs || gProps->propGetString(inArgs, ofx::kPropContext, 0, &context) != ofx::kStatOK || !context ||
      std::strcmp(context, ofx::kContextTransition) != 0)
    return ofx::kStatErrUnsupported;
  for (const char* name : {ofx::kClipSourceFrom, ofx::kClipSourceTo, ofx::kClipOutput}) {
    OfxPropertySetHandle clip = nullptr;
    if (gEffects->clipDefine(effect, name, &clip) != ofx::kStatOK || !clip) return ofx::kStatFailed;
    gProps->propSetStringN(clip, ofx::kPropSupportedComponents, 3, kComponents);
    gProps->propSetInt(clip, ofx::kPropSupportsTiles, 0, 1);
  }
  // The mandated parameter: a double, which the plug-in may not label or
  // control. A host that made it already says so, and it is there.
  OfxParamSetHandle params = nullptr;
  if (gEffects->getParamSet(effect, &params) != ofx::kStatOK || !params) return ofx::kStatFailed;
  const OfxStatus defined = gParams->paramDefine(params, ofx::kParamTypeDouble, ofx::kParamTransition, nullptr);
  if (defined != ofx::kStatOK && defined != ofx::kStatErrExists)
    return fail(effect, ofx::kStatFailed, "the host refused the Transition parameter");
  for (const Setting& setting : kSettings)
    if (!defineSetting(params, setting)) return fail(effect, ofx::kStatFailed, "the host refused a setting");
  return ofx::kStatOK;
}

// The components a clip delivers, 0 (Alpha) to 2 (RGBA), or -1.
int componentRank(const char* components) {
  for (int i = 0; i < 3; ++i)
    if (components && std::strcmp(components, kComponents[i]) == 0) return i;
  return -1;
}

// A parameter's value at a time, through a double or an int as its kind
// says; false when the host has no such parameter or no value.
bool valueAt(OfxParamSetHandle params, const char* name, Kind kind, OfxTime time, double* value) {
  OfxParamHandle param = nullptr;
  if (gParams->paramGetHandle(params, name, &param, nullptr) != ofx::kStatOK || !param) return false;
  if (kind == Kind::kDouble) return gParams->paramGetValueAtTime(param, time, value) == ofx::kStatOK;
  int v = 0;
  if (gParams->paramGetValueAtTime(param, time, &v) != ofx::kStatOK) return false;
  *value = v;
  return true;
}

// The settings and the host's Transition value at a time, resolved for the
// core: no pattern for the classic picture (unless `alwaysPattern`), else
// the settings' pattern, made for this call in memory of its own, and the
// progress the core takes.
struct Resolved {
  dapple::TilePattern* pattern = nullptr;
  uint32_t progressBits = 0;
  Resolved() = default;
  Resolved(const Resolved&) = delete;
  Resolved& operator=(const Resolved&) = delete;
  ~Resolved() { std::free(pattern); }
};

enum class Resolve { kOK, kNoTransition, kNoMemory };

Resolve resolve(OfxImageEffectHandle effect, OfxTime time, bool alwaysPattern, Resolved* r) {
  OfxParamSetHandle params = nullptr;
  double transition = 0.0;
  if (gEffects->getParamSet(effect, &params) != ofx::kStatOK || !params ||
      !valueAt(params, ofx::kParamTransition, Kind::kDouble, time, &transition))
    return Resolve::kNoTransition;
  // A setting the host cannot give takes its default.
  double v[sizeof kSettings / sizeof kSettings[0]];
  for (size_t i = 0; i < sizeof kSettings / sizeof kSettings[0]; ++i)
    if (!valueAt(params, kSettings[i].name, kSettings[i].kind, time, &v[i])) v[i] = kSettings[i].byDefault;
  dapple::TileSettings settings;
  settings.across = int32_t(v[kTilesAcross]);
  settings.down = int32_t(v[kTilesDown]);
  settings.seed = int32_t(v[kSeed]);
  settings.softness = v[kSoftness];
  settings.reverse = v[kReverse] != 0.0;
  settings = dapple::clampedSettings(settings);
  const dapple::TileSettings classic;
  if (!alwaysPattern && settings.across == classic.across && settings.down == classic.down &&
      settings.seed == classic.seed && settings.softness == classic.softness && settings.reverse == classic.reverse) {
    r->progressBits = dapple::progressBitsOf(transition);
    return Resolve::kOK;
  }
  void* memory = std::malloc(sizeof(dapple::TilePattern));
  if (!memory) return Resolve::kNoMemory;
  r->pattern = new (memory) dapple::TilePattern;
  dapple::makeTilePattern(settings, r->pattern);
  r->progressBits = dapple::patternProgressBits(*r->pattern, transition);
  return Resolve::kOK;
}

OfxStatus isIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  OfxTime time = 0.0;
  Resolved r;
  if (!inArgs || !outArgs || gProps->propGetDouble(inArgs, ofx::kPropTime, 0, &time) != ofx::kStatOK ||
      resolve(effect, time, true, &r) != Resolve::kOK)
    return ofx::kStatReplyDefault;
  // Exactly one source where every tile has its weight at 0, or every one
  // at 1.
  const size_t tiles = size_t(r.pattern->across) * size_t(r.pattern->down);
  double* weights = static_cast<double*>(std::malloc(tiles * sizeof(double)));
  if (!weights) return ofx::kStatReplyDefault;
  dapple::tileWeights(*r.pattern, r.progressBits, weights);
  size_t zeros = 0, ones = 0;
  for (size_t i = 0; i < tiles; ++i) {
    zeros += weights[i] == 0.0;
    ones += weights[i] == 1.0;
  }
  std::free(weights);
  if (zeros != tiles && ones != tiles) return ofx::kStatReplyDefault;
  gProps->propSetString(outArgs, ofx::kPropName, 0, zeros == tiles ? ofx::kClipSourceFrom : ofx::kClipSourceTo);
  gProps->propSetDouble(outArgs, ofx::kPropTime, 0, time);
  return ofx::kStatOK;
}

// An image the host lent for the render, released on every path.
struct Image {
  OfxPropertySetHandle handle = nullptr;
  uint8_t* data = nullptr;
  OfxRectI bounds{0, 0, 0, 0};
  int rowBytes = 0;
  size_t pixelBytes = 0;
  char* depth = nullptr;
  char* components = nullptr;
  ~Image() {
    if (handle) gEffects->clipReleaseImage(handle);
  }
};

// How soft tiles read a pixel's channels at a depth.
dapple::ChannelFormat channelsOf(const char* depth) {
  if (std::strcmp(depth, ofx::kBitDepthShort) == 0) return dapple::ChannelFormat::kU16;
  if (std::strcmp(depth, ofx::kBitDepthFloat) == 0) return dapple::ChannelFormat::kF32;
  return dapple::ChannelFormat::kU8;
}

size_t bytesPerPixel(const char* depth, const char* components) {
  const char* const depths[] = {ofx::kBitDepthByte, ofx::kBitDepthShort, ofx::kBitDepthFloat};
  const size_t depthBytes[] = {1, 2, 4};
  const size_t componentCount[] = {1, 3, 4};
  const int c = componentRank(components);
  for (int d = 0; d < 3; ++d)
    if (c >= 0 && depth && std::strcmp(depth, depths[d]) == 0) return depthBytes[d] * componentCount[c];
  return 0;
}

// Why an image cannot be rendered, and the status that says so.
struct Problem {
  OfxStatus status;
  const char* text;
};
constexpr Problem kNoProblem{ofx::kStatOK, nullptr};
constexpr Problem failed(const char* text) { return Problem{ofx::kStatFailed, text}; }

// Fetches a clip's image at a time and reads its layout.
Problem fetchImage(OfxImageEffectHandle effect, const char* clipName, OfxTime time, Image* image) {
  OfxImageClipHandle clip = nullptr;
  if (gEffects->clipGetHandle(effect, clipName, &clip, nullptr) != ofx::kStatOK || !clip) return failed("a clip is missing");
  if (gEffects->clipGetImage(clip, time, nullptr, &image->handle) != ofx::kStatOK || !image->handle) {
    image->handle = nullptr;
    return failed("the host gave no image");
  }
  void* data = nullptr;
  int bounds[4] = {0, 0, 0, 0};
  if (gProps->propGetPointer(image->handle, ofx::kImagePropData, 0, &data) != ofx::kStatOK || !data)
    return failed("an image has no pixels");
  if (gProps->propGetIntN(image->handle, ofx::kImagePropBounds, 4, bounds) != ofx::kStatOK ||
      gProps->propGetInt(image->handle, ofx::kImagePropRowBytes, 0, &image->rowBytes) != ofx::kStatOK ||
      gProps->propGetString(image->handle, ofx::kPropPixelDepth, 0, &image->depth) != ofx::kStatOK ||
      gProps->propGetString(image->handle, ofx::kPropComponents, 0, &image->components) != ofx::kStatOK)
    return failed("an image lacks its layout");
  image->data = static_cast<uint8_t*>(data);
  image->bounds = OfxRectI{bounds[0], bounds[1], bounds[2], bounds[3]};
  image->pixelBytes = bytesPerPixel(image->depth, image->components);
  if (image->pixelBytes == 0) return Problem{ofx::kStatErrUnsupported, "an image's depth or components are not supported"};
  // The bounds are 32-bit; their width and height may not be.
  const int64_t width = int64_t(image->bounds.x2) - image->bounds.x1;
  const int64_t height = int64_t(image->bounds.y2) - image->bounds.y1;
  if (width < 0 || height < 0) return failed("an image's bounds are empty");
  if (width > INT32_MAX || height > INT32_MAX) return failed("an image's bounds are wider or taller than 2^31 - 1 pixels");
  const int64_t rowMagnitude = image->rowBytes < 0 ? -int64_t(image->rowBytes) : int64_t(image->rowBytes);
  if (rowMagnitude < width * int64_t(image->pixelBytes)) return failed("an image's rows are shorter than its bounds");
  return kNoProblem;
}

bool contains(const OfxRectI& outer, const OfxRectI& inner) {
  return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

// The address of pixel (x, y) of an image that holds it.
uint8_t* pixelAt(const Image& image, int x, int y) {
  return image.data + ptrdiff_t(int64_t(y) - image.bounds.y1) * image.rowBytes +
         ptrdiff_t(int64_t(x) - image.bounds.x1) * ptrdiff_t(image.pixelBytes);
}

int roundToPixel(double v) {
  if (!(v > -1e9)) return -1000000000;
  if (!(v < 1e9)) return 1000000000;
  return static_cast<int>(std::floor(v + 0.5));
}

// The frame the tiles are laid on: the output's region of definition in
// pixels at the render's scale, or the output image's bounds where the host
// does not say.
OfxRectI frameOf(OfxImageEffectHandle effect, OfxTime time, const double scale[2], const Image& output) {
  OfxImageClipHandle clip = nullptr;
  OfxRectD rod{0, 0, 0, 0};
  double aspect = 1.0;
  if (gEffects->clipGetHandle(effect, ofx::kClipOutput, &clip, nullptr) == ofx::kStatOK && clip &&
      gEffects->clipGetRegionOfDefinition(clip, time, &rod) == ofx::kStatOK) {
    if (gProps->propGetDouble(output.handle, ofx::kImagePropPixelAspectRatio, 0, &aspect) != ofx::kStatOK ||
        !(aspect > 0.0))
      aspect = 1.0;
    const OfxRectI frame{roundToPixel(rod.x1 * scale[0] / aspect), roundToPixel(rod.y1 * scale[1]),
                         roundToPixel(rod.x2 * scale[0] / aspect), roundToPixel(rod.y2 * scale[1])};
    if (frame.x2 > frame.x1 && frame.y2 > frame.y1) return frame;
  }
  return output.bounds;
}

// Where a window starts in the frame; far outside, every pixel takes the
// nearest tile anyway.
int32_t offsetInFrame(int window, int frame) {
  const int64_t offset = int64_t(window) - frame;
  return int32_t(offset < -(int64_t(1) << 30) ? -(int64_t(1) << 30) : offset > (int64_t(1) << 30) ? int64_t(1) << 30 : offset);
}

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  OfxTime time = 0.0;
  int window[4] = {0, 0, 0, 0};
  double scale[2] = {1.0, 1.0};
  if (!inArgs || gProps->propGetDouble(inArgs, ofx::kPropTime, 0, &time) != ofx::kStatOK ||
      gProps->propGetIntN(inArgs, ofx::kPropRenderWindow, 4, window) != ofx::kStatOK)
    return fail(effect, ofx::kStatFailed, "the render has no time or window");
  if (gProps->propGetDoubleN(inArgs, ofx::kPropRenderScale, 2, scale) != ofx::kStatOK || !(scale[0] > 0.0) ||
      !(scale[1] > 0.0))
    scale[0] = scale[1] = 1.0;
  const OfxRectI win{window[0], window[1], window[2], window[3]};
  if (win.x2 <= win.x1 || win.y2 <= win.y1) return ofx::kStatOK;

  Image output, from, to;
  Problem problem = fetchImage(effect, ofx::kClipOutput, time, &output);
  if (!problem.text) problem = fetchImage(effect, ofx::kClipSourceFrom, time, &from);
  if (!problem.text) problem = fetchImage(effect, ofx::kClipSourceTo, time, &to);
  if (problem.text) return fail(effect, problem.status, problem.text);
  if (std::strcmp(from.depth, output.depth) || std::strcmp(to.depth, output.depth) ||
      std::strcmp(from.components, output.components) || std::strcmp(to.components, output.components))
    return fail(effect, ofx::kStatFailed, "the clips differ in depth or components");
  if (!contains(output.bounds, win)) return fail(effect, ofx::kStatFailed, "the render window lies outside the output");
  if (!contains(from.bounds, win) || !contains(to.bounds, win))
    return fail(effect, ofx::kStatFailed, "a source image does not cover the render window");

  Resolved settings;
  const Resolve resolved = resolve(effect, time, false, &settings);
  if (resolved == Resolve::kNoTransition) return fail(effect, ofx::kStatFailed, "the Transition parameter is missing");
  if (resolved == Resolve::kNoMemory) return fail(effect, ofx::kStatErrMemory, "no memory for the tiles' order");
  const OfxRectI frame = frameOf(effect, time, scale, output);

  dapple::TileWindow w;
  w.dst = pixelAt(output, win.x1, win.y1);
  w.srcA = pixelAt(from, win.x1, win.y1);
  w.srcB = pixelAt(to, win.x1, win.y1);
  w.dstRowStep = output.rowBytes;
  w.srcARowStep = from.rowBytes;
  w.srcBRowStep = to.rowBytes;
  w.pixelBytes = output.pixelBytes;
  w.frameWidth = frame.x2 - frame.x1;
  w.frameHeight = frame.y2 - frame.y1;
  w.x = offsetInFrame(win.x1, frame.x1);
  w.y = offsetInFrame(win.y1, frame.y1);
  w.width = win.x2 - win.x1;
  w.height = win.y2 - win.y1;
  w.progressBits = settings.progressBits;
  w.pattern = settings.pattern;
  w.channels = channelsOf(output.depth);
  dapple::renderWindow(w);
  return ofx::kStatOK;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  if (!action) return ofx::kStatReplyDefault;
  if (std::strcmp(action, ofx::kActionLoad) == 0) return load();
  if (!gProps || !gEffects || !gParams) return ofx::kStatFailed;  // not loaded
  OfxImageEffectHandle effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  if (std::strcmp(action, ofx::kActionRender) == 0) return render(effect, inArgs);
  if (std::strcmp(action, ofx::kActionIsIdentity) == 0) return isIdentity(effect, inArgs, outArgs);
  if (std::strcmp(action, ofx::kActionDescribe) == 0) return describe(effect);
  if (std::strcmp(action, ofx::kActionDescribeInContext) == 0) return describeInContext(effect, inArgs);
  if (std::strcmp(action, ofx::kActionUnload) == 0) return unload();
  const char* const plain[] = {ofx::kActionCreateInstance, ofx::kActionDestroyInstance};
  if (isOneOf(action, plain, 2)) return ofx::kStatOK;
  // GetClipPreferences among them: in the Transition context a plug-in may
  // change no pixel preference of any clip.
  return ofx::kStatReplyDefault;
}

void setHost(OfxHost* host) { gHost = host; }

OfxPlugin gPlugin = {ofx::kImageEffectPluginApi, ofx::kImageEffectPluginApiVersion, kIdentifier,
                     DAPPLE_VERSION_MAJOR,        DAPPLE_VERSION_MINOR,              setHost,
                     mainEntry};

}  // namespace

DAPPLE_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

DAPPLE_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }
