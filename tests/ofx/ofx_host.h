// SPDX-License-Identifier: MIT
// A small OpenFX image-effect host for the tests, written from the
// standard: it loads a plug-in binary, hands out the property, image
// effect, parameter and message suites, keeps every property set typed as
// the plug-in first sets it, and owns the clips' images and the Transition
// parameter as an editor does. It is strict where a real host may be
// lenient: every handle is checked, every image lent must come back, and
// what the plug-in did is recorded for the tests to look at.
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
  PropertySet props;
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
  std::vector<std::string> definedByPlugin;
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

  // Opens the binary, checks its one plug-in and hands it the host.
  bool open(const std::string& path, std::string* error);
  OfxPlugin* plugin() const { return plugin_; }

  OfxStatus action(const char* name, Effect* effect, PropertySet* in = nullptr, PropertySet* out = nullptr);
  // Load, Describe and DescribeInContext(Transition) into `descriptor`.
  OfxStatus loadAndDescribe();
  // A new instance with clips of the descriptor's and the Transition
  // parameter, then CreateInstance.
  std::unique_ptr<Effect> createInstance(OfxStatus* status);
  OfxStatus render(Effect* instance, OfxTime time, OfxRectI window, double scale = 1.0);
  OfxStatus isIdentity(Effect* instance, OfxTime time, OfxRectI window, std::string* clip);

  Effect descriptor;
  std::vector<std::string> messages;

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
