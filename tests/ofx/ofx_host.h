// SPDX-License-Identifier: MIT
// A small OpenFX image-effect host for the tests, written from the
// standard: it loads a plug-in binary, hands out the property, image
// effect, parameter and message suites, and owns the clips' images and the
// parameters' values as an editor does (the value of the Transition
// parameter among them). It is strict where a real host may be lenient, and
// fails a plug-in that breaks one of the standard's "must"s: the
// Transition context's mandated clips and double parameter must be
// described (the parameter with nothing set on it), no pixel preference
// may change in that context, no suite may be used after unload, every
// handle is checked and every image lent must come back. A descriptor's
// property sets take only the properties the standard lists for them, each
// of its type. What the plug-in did is recorded for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ofx_abi.h"

namespace ofxhost {

enum class Type { kPointer, kString, kDouble, kInt };

// The properties a property set may hold, each with its type.
using Schema = std::map<std::string, Type>;

struct Property {
  Type type;
  std::vector<void*> pointers;
  std::vector<std::string> strings;
  std::vector<double> doubles;
  std::vector<int> ints;
  size_t size() const;
};

// A set of named properties; each takes its type from its first setting.
class PropertySet {
 public:
  static constexpr uint32_t kTag = 0x50524F50;  // checked on every call
  uint32_t tag = kTag;
  std::map<std::string, Property> values;
  const Schema* schema = nullptr;     // null: any property, typed as first set
  std::set<std::string> setByPlugin;  // names the plug-in set through the suite

  void setString(const std::string& name, std::vector<std::string> v);
  void setInt(const std::string& name, std::vector<int> v);
  void setDouble(const std::string& name, std::vector<double> v);
  void setPointer(const std::string& name, void* v);
  // The values, or empty when the property is missing or of another type.
  std::vector<std::string> strings(const std::string& name) const;
  std::vector<int> ints(const std::string& name) const;
  std::vector<double> doubles(const std::string& name) const;
  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
};

// What the host lends for a clip: pixel (bounds.x1, bounds.y1) at `data`,
// the next row `rowBytes` further on.
struct LentImage {
  void* data = nullptr;
  OfxRectI bounds{0, 0, 0, 0};
  int rowBytes = 0;
  std::string depth, components;
  double pixelAspect = 1.0;
  bool fails = false;  // clipGetImage reports failure
};

struct Clip {
  static constexpr uint32_t kTag = 0x434C4950;
  uint32_t tag = kTag;
  PropertySet props;
  LentImage image;
  OfxRectD rod{0, 0, 0, 0};  // canonical coordinates
};

struct Param {
  static constexpr uint32_t kTag = 0x5041524D;
  uint32_t tag = kTag;
  std::string type;      // kParamTypeDouble, kParamTypeInteger or kParamTypeBoolean
  bool madeByHost = false;
  PropertySet props;
  // The value at a time; integers and booleans take it rounded.
  std::function<double(OfxTime)> valueAt = [](OfxTime) { return 0.0; };
  int getValueCalls = 0;
  int getValueAtTimeCalls = 0;
  OfxTime lastTime = -1.0;
};

struct ParamSet {
  static constexpr uint32_t kTag = 0x50534554;
  uint32_t tag = kTag;
  PropertySet props;
  std::map<std::string, std::unique_ptr<Param>> params;
  std::vector<std::string> definedByPlugin;  // in the order defined
};

// A descriptor or an instance of the effect.
struct Effect {
  static constexpr uint32_t kTag = 0x45464658;
  uint32_t tag = kTag;
  PropertySet props;
  ParamSet params;
  std::map<std::string, std::unique_ptr<Clip>> clips;
  std::vector<std::string> clipOrder;  // as the plug-in defined them
  OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

class Host {
 public:
  Host();
  ~Host();

  // What the host offers; change before load().
  std::set<std::string> withheldSuites;
  std::vector<std::string> contexts;
  // A lenient host that makes the Transition parameter itself: the
  // plug-in's paramDefine of it then gets kOfxStatErrExists.
  bool definesTransition = false;

  // Opens the binary, checks its one plug-in and hands it the host.
  bool open(const std::string& path, std::string* error);
  OfxPlugin* plugin() const { return plugin_; }
  // What the plug-in is handed: its fetchSuite gives the suites.
  const OfxHost* ofxHost() const { return &ofxHost_; }

  OfxStatus action(const char* name, Effect* effect, PropertySet* in = nullptr, PropertySet* out = nullptr);
  // Load, Describe and DescribeInContext(Transition) into `descriptor`;
  // kOfxStatFailed, with a violation, when the mandated clips and the
  // Transition parameter are not described as the standard says.
  OfxStatus loadAndDescribe();
  // A new instance with the descriptor's clips (RGBA bytes) and parameters
  // (at their defaults), CreateInstance, then GetClipPreferences, which
  // fails with a violation if the plug-in changes a pixel preference.
  std::unique_ptr<Effect> createInstance(OfxStatus* status);
  // GetClipPreferences with the host's defaults in `out`; kOfxStatFailed,
  // with a violation, when the plug-in changed a pixel preference.
  OfxStatus clipPreferences(Effect* instance, PropertySet* out);
  OfxStatus render(Effect* instance, OfxTime time, OfxRectI window, double scale = 1.0);
  OfxStatus isIdentity(Effect* instance, OfxTime time, OfxRectI window, std::string* clip);

  Effect descriptor;
  std::vector<std::string> messages;
  // Each "must" the plug-in broke, and each property the host refused
  // (not one the standard lists for that set, or of another type).
  std::vector<std::string> violations;
  std::vector<std::string> refusedProperties;
  void violation(const std::string& what);
  // Between Load and Unload: suites may be used.
  bool loaded = false;

  // Images lent and not yet returned, and releases of unknown handles.
  size_t imagesOutstanding();
  int badReleases = 0;
  int badHandles = 0;

  // For the suites' functions.
  static Host* current;
  PropertySet hostProps;
  std::mutex lock;
  std::set<PropertySet*> images;

 private:
  void* module_ = nullptr;
  OfxPlugin* plugin_ = nullptr;
  OfxHost ofxHost_{};
};

}  // namespace ofxhost
