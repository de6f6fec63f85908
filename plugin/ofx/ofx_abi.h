// SPDX-License-Identifier: MIT
// The part of the OpenFX image-effect interface (version 1.4) that DAPPLE's
// plug-in and its test host use, declared from the published standard: the
// names, string values, numbers, structure layouts and the order of each
// suite's functions are the standard's binary interface. Only what is used
// is declared. Each group names the page of the OpenFX Programming
// Reference that defines it.
#pragma once

#include <cstddef>

extern "C" {

// Handles are opaque: each side knows only its own. (The Generic Core API;
// Image Effect API.)
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef int OfxStatus;
typedef double OfxTime;

struct OfxRectI { int x1, y1, x2, y2; };
struct OfxRectD { double x1, y1, x2, y2; };
struct OfxRangeD { double min, max; };

// The host and plug-in structures. (The Generic Core API.)
struct OfxHost {
  OfxPropertySetHandle host;
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
};

typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                       OfxPropertySetHandle outArgs);

struct OfxPlugin {
  const char* pluginApi;
  int apiVersion;
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  void (*setHost)(OfxHost* host);
  OfxPluginEntryPoint* mainEntry;
};

// Suites/Properties Suite.
struct OfxPropertySuiteV1 {
  OfxStatus (*propSetPointer)(OfxPropertySetHandle, const char* property, int index, void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle, const char* property, int index, const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle, const char* property, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle, const char* property, int index, int value);
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle, const char* property, int count, void* const* value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle, const char* property, int count, const char* const* value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle, const char* property, int count, const double* value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle, const char* property, int count, const int* value);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle, const char* property, int index, void** value);
  OfxStatus (*propGetString)(OfxPropertySetHandle, const char* property, int index, char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle, const char* property, int index, double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle, const char* property, int index, int* value);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle, const char* property, int count, void** value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle, const char* property, int count, char** value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle, const char* property, int count, double* value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle, const char* property, int count, int* value);
  OfxStatus (*propReset)(OfxPropertySetHandle, const char* property);
  OfxStatus (*propGetDimension)(OfxPropertySetHandle, const char* property, int* count);
};

// Suites/Image Effect Suite.
struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle, OfxPropertySetHandle* props);
  OfxStatus (*getParamSet)(OfxImageEffectHandle, OfxParamSetHandle* params);
  OfxStatus (*clipDefine)(OfxImageEffectHandle, const char* name, OfxPropertySetHandle* props);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* props);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle, OfxPropertySetHandle* props);
  OfxStatus (*clipGetImage)(OfxImageClipHandle, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* image);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle image);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle, OfxTime time, OfxRectD* bounds);
  int (*abort)(OfxImageEffectHandle);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* memory);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle, void** data);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle);
};

// Suites/Parameters Suite. The functions that take values are variadic: a
// double parameter's value goes by `double*` to the getters and by `double`
// to the setters, an integer or boolean parameter's by `int*` and `int`.
struct OfxParameterSuiteV1 {
  OfxStatus (*paramDefine)(OfxParamSetHandle, const char* paramType, const char* name, OfxPropertySetHandle* props);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* props);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle, OfxPropertySetHandle* props);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle, OfxPropertySetHandle* props);
  OfxStatus (*paramGetValue)(OfxParamHandle, ...);
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle, OfxTime time1, OfxTime time2, ...);
  OfxStatus (*paramSetValue)(OfxParamHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle, unsigned int* count);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle, unsigned int nthKey, OfxTime* time);
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle);
  OfxStatus (*paramCopy)(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range);
  OfxStatus (*paramEditBegin)(OfxParamSetHandle, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle);
};

// Suites/Message Suite V1.
struct OfxMessageSuiteV1 {
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
};

}  // extern "C"

namespace ofx {

// Status Codes; kOfxStatErrImageFormat: Image Effect API.
inline constexpr OfxStatus kStatOK = 0;
inline constexpr OfxStatus kStatFailed = 1;
inline constexpr OfxStatus kStatErrFatal = 2;
inline constexpr OfxStatus kStatErrUnknown = 3;
inline constexpr OfxStatus kStatErrMissingHostFeature = 4;
inline constexpr OfxStatus kStatErrUnsupported = 5;
inline constexpr OfxStatus kStatErrExists = 6;
inline constexpr OfxStatus kStatErrFormat = 7;
inline constexpr OfxStatus kStatErrMemory = 8;
inline constexpr OfxStatus kStatErrBadHandle = 9;
inline constexpr OfxStatus kStatErrBadIndex = 10;
inline constexpr OfxStatus kStatErrValue = 11;
inline constexpr OfxStatus kStatReplyYes = 12;
inline constexpr OfxStatus kStatReplyNo = 13;
inline constexpr OfxStatus kStatReplyDefault = 14;
inline constexpr OfxStatus kStatErrImageFormat = 1000;

// Image Effect API: what an image effect plug-in says it implements.
inline constexpr const char* kImageEffectPluginApi = "OfxImageEffectPluginAPI";
inline constexpr int kImageEffectPluginApiVersion = 1;

// Suites, each fetched by name and version (Suites: each suite's page).
inline constexpr const char* kPropertySuite = "OfxPropertySuite";
inline constexpr const char* kImageEffectSuite = "OfxImageEffectSuite";
inline constexpr const char* kParameterSuite = "OfxParameterSuite";
inline constexpr const char* kMessageSuite = "OfxMessageSuite";

// Actions Passed to an Image Effect.
inline constexpr const char* kActionLoad = "OfxActionLoad";
inline constexpr const char* kActionUnload = "OfxActionUnload";
inline constexpr const char* kActionDescribe = "OfxActionDescribe";
inline constexpr const char* kActionCreateInstance = "OfxActionCreateInstance";
inline constexpr const char* kActionDestroyInstance = "OfxActionDestroyInstance";
inline constexpr const char* kActionDescribeInContext = "OfxImageEffectActionDescribeInContext";
inline constexpr const char* kActionGetClipPreferences = "OfxImageEffectActionGetClipPreferences";
inline constexpr const char* kActionGetRegionOfDefinition = "OfxImageEffectActionGetRegionOfDefinition";
inline constexpr const char* kActionIsIdentity = "OfxImageEffectActionIsIdentity";
inline constexpr const char* kActionRender = "OfxImageEffectActionRender";
inline constexpr const char* kActionBeginSequenceRender = "OfxImageEffectActionBeginSequenceRender";
inline constexpr const char* kActionEndSequenceRender = "OfxImageEffectActionEndSequenceRender";

// Properties of the plug-in, its clips and its host (Properties Reference;
// Property Sets Reference for where each belongs). The C name and the
// string differ for one: kOfxImageEffectPropSupportsMultipleClipDepths.
inline constexpr const char* kPropName = "OfxPropName";
inline constexpr const char* kPropLabel = "OfxPropLabel";
inline constexpr const char* kPropTime = "OfxPropTime";
inline constexpr const char* kPropPluginDescription = "OfxPropPluginDescription";
inline constexpr const char* kPropGrouping = "OfxImageEffectPluginPropGrouping";
inline constexpr const char* kPropSupportedContexts = "OfxImageEffectPropSupportedContexts";
inline constexpr const char* kPropSupportedPixelDepths = "OfxImageEffectPropSupportedPixelDepths";
inline constexpr const char* kPropSupportedComponents = "OfxImageEffectPropSupportedComponents";
inline constexpr const char* kPropSupportsTiles = "OfxImageEffectPropSupportsTiles";
inline constexpr const char* kPropSupportsMultiResolution = "OfxImageEffectPropSupportsMultiResolution";
inline constexpr const char* kPropSupportsMultipleClipDepths = "OfxImageEffectPropMultipleClipDepths";
inline constexpr const char* kPropRenderThreadSafety = "OfxImageEffectPluginRenderThreadSafety";
inline constexpr const char* kPropHostFrameThreading = "OfxImageEffectPluginPropHostFrameThreading";
inline constexpr const char* kPropContext = "OfxImageEffectPropContext";
inline constexpr const char* kRenderFullySafe = "OfxImageEffectRenderFullySafe";

// Image Effect Contexts: the Transition context, its mandated clips and
// its mandated double parameter.
inline constexpr const char* kContextTransition = "OfxImageEffectContextTransition";
inline constexpr const char* kClipOutput = "Output";
inline constexpr const char* kClipSourceFrom = "SourceFrom";
inline constexpr const char* kClipSourceTo = "SourceTo";
inline constexpr const char* kParamTransition = "Transition";

// Pixels: the values of the depth and component properties (Properties
// Reference).
inline constexpr const char* kBitDepthByte = "OfxBitDepthByte";
inline constexpr const char* kBitDepthShort = "OfxBitDepthShort";
inline constexpr const char* kBitDepthFloat = "OfxBitDepthFloat";
inline constexpr const char* kComponentRGBA = "OfxImageComponentRGBA";
inline constexpr const char* kComponentRGB = "OfxImageComponentRGB";
inline constexpr const char* kComponentAlpha = "OfxImageComponentAlpha";
inline constexpr const char* kPropPixelDepth = "OfxImageEffectPropPixelDepth";
inline constexpr const char* kPropComponents = "OfxImageEffectPropComponents";

// Images and the render's arguments (Properties Reference; Actions Passed
// to an Image Effect for which action takes which).
inline constexpr const char* kImagePropData = "OfxImagePropData";
inline constexpr const char* kImagePropBounds = "OfxImagePropBounds";
inline constexpr const char* kImagePropRowBytes = "OfxImagePropRowBytes";
inline constexpr const char* kImagePropPixelAspectRatio = "OfxImagePropPixelAspectRatio";
inline constexpr const char* kPropRenderWindow = "OfxImageEffectPropRenderWindow";
inline constexpr const char* kPropRenderScale = "OfxImageEffectPropRenderScale";
inline constexpr const char* kPropRegionOfDefinition = "OfxImageEffectPropRegionOfDefinition";
inline constexpr const char* kPropFieldToRender = "OfxImageEffectPropFieldToRender";
inline constexpr const char* kFieldNone = "OfxFieldNone";  // the C name is kOfxImageFieldNone
inline constexpr const char* kClipPropConnected = "OfxImageClipPropConnected";

// GetClipPreferences' out arguments: one of each per clip, the clip's name
// appended (Actions Passed to an Image Effect).
inline constexpr const char* kClipPrefComponentsPrefix = "OfxImageClipPropComponents_";
inline constexpr const char* kClipPrefDepthPrefix = "OfxImageClipPropDepth_";
inline constexpr const char* kClipPrefPARPrefix = "OfxImageClipPropPAR_";

// Effect Parameters: the parameter types.
inline constexpr const char* kParamTypeDouble = "OfxParamTypeDouble";
inline constexpr const char* kParamTypeInteger = "OfxParamTypeInteger";
inline constexpr const char* kParamTypeBoolean = "OfxParamTypeBoolean";

// Parameters' properties (Properties Reference).
inline constexpr const char* kParamPropType = "OfxParamPropType";
inline constexpr const char* kParamPropDefault = "OfxParamPropDefault";
inline constexpr const char* kParamPropMin = "OfxParamPropMin";
inline constexpr const char* kParamPropMax = "OfxParamPropMax";
inline constexpr const char* kParamPropDisplayMin = "OfxParamPropDisplayMin";
inline constexpr const char* kParamPropDisplayMax = "OfxParamPropDisplayMax";
inline constexpr const char* kParamPropAnimates = "OfxParamPropAnimates";
inline constexpr const char* kParamPropHint = "OfxParamPropHint";

// Suites/Message Suite V1: the message types.
inline constexpr const char* kMessageError = "OfxMessageError";

}  // namespace ofx
