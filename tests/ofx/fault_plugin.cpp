// SPDX-License-Identifier: MIT
// A small OpenFX transition for the host's own tests: well formed by
// default, it breaks one of the standard's rules when told which through
// its export dapple_test_fault() before Load. Each rule our host enforces
// has a fault here, so a test shows the host failing exactly that plug-in.
//   no_transition         does not describe the mandated Transition parameter
//   integer_transition    describes it as an integer
//   labels_transition     sets a label on it
//   no_source_to          does not describe the mandated SourceTo clip
//   sets_clip_preferences changes the output's components in the Transition context
//   keeps_suites          still runs actions through the suites after Unload
#include <cstring>
#include <string>

#include "ofx_abi.h"

#if defined(_WIN32)
#define FAULT_EXPORT extern "C" __declspec(dllexport)
#else
#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::string gFault;
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProps = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;

bool is(const char* fault) { return gFault == fault; }

OfxStatus describe(OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  gEffects->getPropertySet(effect, &props);
  gProps->propSetString(props, ofx::kPropLabel, 0, "Fault");
  gProps->propSetString(props, ofx::kPropSupportedContexts, 0, ofx::kContextTransition);
  gProps->propSetString(props, ofx::kPropSupportedPixelDepths, 0, ofx::kBitDepthByte);
  return ofx::kStatOK;
}

OfxStatus describeInContext(OfxImageEffectHandle effect) {
  for (const char* name : {ofx::kClipSourceFrom, ofx::kClipSourceTo, ofx::kClipOutput}) {
    if (is("no_source_to") && std::strcmp(name, ofx::kClipSourceTo) == 0) continue;
    OfxPropertySetHandle clip = nullptr;
    if (gEffects->clipDefine(effect, name, &clip) != ofx::kStatOK) return ofx::kStatFailed;
    gProps->propSetString(clip, ofx::kPropSupportedComponents, 0, ofx::kComponentRGBA);
  }
  if (is("no_transition")) return ofx::kStatOK;
  OfxParamSetHandle params = nullptr;
  OfxPropertySetHandle transition = nullptr;
  gEffects->getParamSet(effect, &params);
  const char* type = is("integer_transition") ? ofx::kParamTypeInteger : ofx::kParamTypeDouble;
  const OfxStatus s = gParams->paramDefine(params, type, ofx::kParamTransition, &transition);
  if (s != ofx::kStatOK && s != ofx::kStatErrExists) return ofx::kStatFailed;
  if (is("labels_transition") && transition) gProps->propSetString(transition, ofx::kPropLabel, 0, "Progress");
  return ofx::kStatOK;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle outArgs) {
  OfxImageEffectHandle effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  if (std::strcmp(action, ofx::kActionLoad) == 0) {
    gProps = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kPropertySuite, 1));
    gEffects = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kImageEffectSuite, 1));
    gParams = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, ofx::kParameterSuite, 1));
    return gProps && gEffects && gParams ? ofx::kStatOK : ofx::kStatErrUnsupported;
  }
  if (!gProps) return ofx::kStatFailed;
  if (std::strcmp(action, ofx::kActionUnload) == 0) {
    if (!is("keeps_suites")) gProps = nullptr;
    return ofx::kStatOK;
  }
  if (std::strcmp(action, ofx::kActionDescribe) == 0) return describe(effect);
  if (std::strcmp(action, ofx::kActionDescribeInContext) == 0) return describeInContext(effect);
  if (std::strcmp(action, ofx::kActionGetClipPreferences) == 0 && is("sets_clip_preferences")) {
    gProps->propSetString(outArgs, (std::string(ofx::kClipPrefComponentsPrefix) + ofx::kClipOutput).c_str(), 0,
                          ofx::kComponentRGB);
    return ofx::kStatOK;
  }
  if (std::strcmp(action, ofx::kActionCreateInstance) == 0 || std::strcmp(action, ofx::kActionDestroyInstance) == 0)
    return ofx::kStatOK;
  return ofx::kStatReplyDefault;
}

void setHost(OfxHost* host) { gHost = host; }

OfxPlugin gPlugin = {ofx::kImageEffectPluginApi, ofx::kImageEffectPluginApiVersion, "net.dapple.test.fault", 1, 0,
                     setHost, mainEntry};

}  // namespace

FAULT_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }
FAULT_EXPORT OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }
FAULT_EXPORT void dapple_test_fault(const char* fault) { gFault = fault ? fault : ""; }
