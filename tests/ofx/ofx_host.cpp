// SPDX-License-Identifier: MIT
#include "ofx_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "module_loader.h"

namespace ofxhost {

// Plays the host's side of OpenFX for one plug-in: opens its binary, sends it actions, and serves
// the suites it calls back into. Actions go through Host::action, while the suite functions reach
// the host's state through Host::current, because the C interface hands them nothing but handles.
// Handles are the addresses of the host's own objects, which checked() tests by their tag. Broken
// rules are collected in the Host under its lock, for the tests to read. The calls have to come in
// order: open, loadAndDescribe, createInstance, then render or isIdentity.
Host* Host::current = nullptr;

// A property fills only the vector that belongs to its type, so that one alone gives the
// dimension.
size_t Property::size() const {
  switch (type) {
    case Type::kPointer: return pointers.size();
    case Type::kString: return strings.size();
    case Type::kDouble: return doubles.size();
    case Type::kInt: return ints.size();
  }
  return 0;
}

// Replaces the whole property, its type included. The host's setters leave setByPlugin alone and
// do not consult the schema, so names in setByPlugin come from the plug-in's suite calls.
void PropertySet::setString(const std::string& name, std::vector<std::string> v) {
  Property& p = values[name];
  p = Property{Type::kString, {}, std::move(v), {}, {}};
}
void PropertySet::setInt(const std::string& name, std::vector<int> v) {
  values[name] = Property{Type::kInt, {}, {}, {}, std::move(v)};
}
void PropertySet::setDouble(const std::string& name, std::vector<double> v) {
  values[name] = Property{Type::kDouble, {}, {}, std::move(v), {}};
}
void PropertySet::setPointer(const std::string& name, void* v) {
  values[name] = Property{Type::kPointer, {v}, {}, {}, {}};
}
// A missing name and a property of another type both give an empty list, so callers test for empty
// before taking element 0. The two getters below do the same.
std::vector<std::string> PropertySet::strings(const std::string& name) const {
  auto it = values.find(name);
  return it != values.end() && it->second.type == Type::kString ? it->second.strings : std::vector<std::string>{};
}
std::vector<int> PropertySet::ints(const std::string& name) const {
  auto it = values.find(name);
  return it != values.end() && it->second.type == Type::kInt ? it->second.ints : std::vector<int>{};
}
std::vector<double> PropertySet::doubles(const std::string& name) const {
  auto it = values.find(name);
  return it != values.end() && it->second.type == Type::kDouble ? it->second.doubles : std::vector<double>{};
}

namespace {

using ofx::kStatErrBadHandle;
using ofx::kStatErrBadIndex;
using ofx::kStatErrUnknown;
using ofx::kStatErrValue;
using ofx::kStatOK;

// The properties the standard lists for a descriptor's property sets
// (Property Sets Reference), with their types; booleans and enumerations
// are integers and strings.
const Schema& effectDescriptorSchema() {
  // Built once and kept for the life of the process, so property sets can hold its plain address
  // in their schema field.
  static const Schema schema = {
      {"OfxImageEffectInstancePropSequentialRender", Type::kInt},
      {"OfxImageEffectPluginPropFieldRenderTwiceAlways", Type::kInt},
      {"OfxImageEffectPluginPropGrouping", Type::kString},
      {"OfxImageEffectPluginPropHostFrameThreading", Type::kInt},
      {"OfxImageEffectPluginPropObsolete", Type::kInt},
      {"OfxImageEffectPluginPropOverlayInteractV1", Type::kPointer},
      {"OfxImageEffectPluginPropOverlayInteractV2", Type::kPointer},
      {"OfxImageEffectPluginPropSingleInstance", Type::kInt},
      {"OfxImageEffectPluginRenderThreadSafety", Type::kString},
      {"OfxImageEffectPropCPURenderSupported", Type::kString},
      {"OfxImageEffectPropClipPreferencesSlaveParam", Type::kString},
      {"OfxImageEffectPropColourManagementAvailableConfigs", Type::kString},
      {"OfxImageEffectPropColourManagementStyle", Type::kString},
      {"OfxImageEffectPropMultipleClipDepths", Type::kInt},
      {"OfxImageEffectPropNoSpatialAwareness", Type::kString},
      {"OfxImageEffectPropOpenCLSupported", Type::kString},
      {"OfxImageEffectPropOpenGLRenderSupported", Type::kString},
      {"OfxImageEffectPropSupportedContexts", Type::kString},
      {"OfxImageEffectPropSupportedPixelDepths", Type::kString},
      {"OfxImageEffectPropSupportsMultiResolution", Type::kInt},
      {"OfxImageEffectPropSupportsMultipleClipPARs", Type::kInt},
      {"OfxImageEffectPropSupportsTiles", Type::kInt},
      {"OfxImageEffectPropTemporalClipAccess", Type::kInt},
      {"OfxOpenGLPropPixelDepth", Type::kString},
      {"OfxPropLabel", Type::kString},
      {"OfxPropLongLabel", Type::kString},
      {"OfxPropPluginDescription", Type::kString},
      {"OfxPropShortLabel", Type::kString},
      {"OfxPropType", Type::kString},
      {"OfxPropVersion", Type::kInt},
      {"OfxPropVersionLabel", Type::kString},
  };
  return schema;
}

const Schema& clipDescriptorSchema() {
  static const Schema schema = {
      {"OfxImageClipPropFieldExtraction", Type::kString}, {"OfxImageClipPropIsMask", Type::kInt},
      {"OfxImageClipPropOptional", Type::kInt},           {"OfxImageEffectPropSupportedComponents", Type::kString},
      {"OfxImageEffectPropSupportsTiles", Type::kInt},    {"OfxImageEffectPropTemporalClipAccess", Type::kInt},
      {"OfxPropLabel", Type::kString},                    {"OfxPropLongLabel", Type::kString},
      {"OfxPropName", Type::kString},                     {"OfxPropShortLabel", Type::kString},
      {"OfxPropType", Type::kString},
  };
  return schema;
}

// A parameter descriptor's: what every type of value takes, and the
// numeric types' range and display; the value-typed ones in the
// parameter's own type (int for integers and booleans).
Schema paramSchema(const std::string& type) {
  Schema schema = {
      {"OfxParamPropAnimates", Type::kInt},        {"OfxParamPropCacheInvalidation", Type::kString},
      {"OfxParamPropCanUndo", Type::kInt},         {"OfxParamPropDataPtr", Type::kPointer},
      {"OfxParamPropEnabled", Type::kInt},         {"OfxParamPropEvaluateOnChange", Type::kInt},
      {"OfxParamPropHint", Type::kString},         {"OfxParamPropParent", Type::kString},
      {"OfxParamPropPersistant", Type::kInt},      {"OfxParamPropScriptName", Type::kString},
      {"OfxParamPropSecret", Type::kInt},          {"OfxParamPropType", Type::kString},
      {"OfxPropIcon", Type::kString},              {"OfxPropLabel", Type::kString},
      {"OfxPropLongLabel", Type::kString},         {"OfxPropName", Type::kString},
      {"OfxPropShortLabel", Type::kString},
  };
  // Integers and booleans both store int, so a double given as the default of either is refused
  // with kStatErrValue.
  const Type value = type == ofx::kParamTypeDouble ? Type::kDouble : Type::kInt;
  schema.emplace(ofx::kParamPropDefault, value);
  // A boolean has no range, so setting a minimum on one is refused as an unknown property.
  if (type != ofx::kParamTypeBoolean)
    for (const char* name : {ofx::kParamPropMin, ofx::kParamPropMax, ofx::kParamPropDisplayMin, ofx::kParamPropDisplayMax})
      schema.emplace(name, value);
  if (type == ofx::kParamTypeDouble) {
    schema.emplace("OfxParamPropDoubleType", Type::kString);
    schema.emplace("OfxParamPropDigits", Type::kInt);
    schema.emplace("OfxParamPropIncrement", Type::kDouble);
    schema.emplace("OfxParamPropShowTimeMarker", Type::kInt);
  }
  return schema;
}

// Null means a type this host does not offer, which paramDefine turns into kStatErrUnsupported.
// The three schemas are shared by all parameters of their type.
const Schema* paramSchemaOf(const std::string& type) {
  static const Schema doubles = paramSchema(ofx::kParamTypeDouble);
  static const Schema integers = paramSchema(ofx::kParamTypeInteger);
  static const Schema booleans = paramSchema(ofx::kParamTypeBoolean);
  if (type == ofx::kParamTypeDouble) return &doubles;
  if (type == ofx::kParamTypeInteger) return &integers;
  if (type == ofx::kParamTypeBoolean) return &booleans;
  return nullptr;
}

template <typename T>
T* checked(const void* handle) {
  // Use outside Load to Unload is noted but the call is still served, so the test sees the breach
  // and the plug-in runs on. violation() takes the lock itself, so this has to come before the
  // lock below and no caller may hold it.
  if (!Host::current->loaded) Host::current->violation("a suite was used while the plug-in was not loaded");
  T* object = static_cast<T*>(const_cast<void*>(handle));
  // Reads the tag through the handle, so a pointer to something else is caught as long as its
  // memory can be read. Callers turn the null into kStatErrBadHandle.
  if (!object || object->tag != T::kTag) {
    std::lock_guard<std::mutex> hold(Host::current->lock);
    ++Host::current->badHandles;
    return nullptr;
  }
  return object;
}

// --- The property suite. --------------------------------------------------

template <typename T>
std::vector<T>& slot(Property& p);
// Each stored type maps to its own vector. The general template has no body, so another type would
// fail at link time.
template <> std::vector<void*>& slot(Property& p) { return p.pointers; }
template <> std::vector<std::string>& slot(Property& p) { return p.strings; }
template <> std::vector<double>& slot(Property& p) { return p.doubles; }
template <> std::vector<int>& slot(Property& p) { return p.ints; }

template <typename Stored, typename Given>
OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, Type type, Given value) {
  PropertySet* set = checked<PropertySet>(h);
  if (!set) return kStatErrBadHandle;
  if (!name || index < 0) return kStatErrBadIndex;
  // Only descriptors carry a schema. Sets without one, such as instances and action arguments,
  // take any name.
  if (set->schema) {
    auto known = set->schema->find(name);
    if (known == set->schema->end() || known->second != type) {
      std::lock_guard<std::mutex> hold(Host::current->lock);
      Host::current->refusedProperties.push_back(name);
      // Tells the two refusals apart: on an effect descriptor a misspelt label property gives
      // kStatErrUnknown, while OfxPropLabel set as an int gives kStatErrValue. Both are listed in
      // refusedProperties.
      return known == set->schema->end() ? kStatErrUnknown : kStatErrValue;
    }
  }
  auto it = set->values.find(name);
  // A new property takes the type of this first call, and an existing one keeps its own, so the
  // next line refuses a change of type.
  if (it == set->values.end()) it = set->values.emplace(name, Property{type, {}, {}, {}, {}}).first;
  if (it->second.type != type) return kStatErrValue;
  // Comes after the refusals, so a rejected set leaves no trace here. loadAndDescribe and
  // clipPreferences use these names to see what the plug-in changed.
  set->setByPlugin.insert(name);
  std::vector<Stored>& v = slot<Stored>(it->second);
  // Writing past the end grows the list: index 3 on a property with one value makes it 4 long,
  // with zero or empty values between.
  if (static_cast<size_t>(index) >= v.size()) v.resize(index + 1);
  v[index] = Stored(value);
  return kStatOK;
}

template <typename Stored, typename Given>
OfxStatus setMany(OfxPropertySetHandle h, const char* name, int count, Type type, const Given* values) {
  if (count < 0 || (count > 0 && !values)) return kStatErrBadIndex;
  PropertySet* set = checked<PropertySet>(h);
  if (!set) return kStatErrBadHandle;
  for (int i = 0; i < count; ++i) {
    // Values go in one at a time, so if one is refused, those before it stay written.
    const OfxStatus s = setOne<Stored>(h, name, i, type, values[i]);
    if (s != kStatOK) return s;
  }
  // Drops what is left of a longer earlier value: setting 2 values over 4 leaves a dimension of 2,
  // not 4.
  slot<Stored>(set->values[name]).resize(count);
  return kStatOK;
}

template <typename Stored, typename Out>
OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, Type type, Out* out) {
  PropertySet* set = checked<PropertySet>(h);
  if (!set) return kStatErrBadHandle;
  if (!name || !out) return kStatErrValue;
  // Unlike setOne, a read consults only the values present, so a name the schema lists but nobody
  // has set is unknown too.
  auto it = set->values.find(name);
  if (it == set->values.end()) return kStatErrUnknown;
  if (it->second.type != type) return kStatErrValue;
  std::vector<Stored>& v = slot<Stored>(it->second);
  if (index < 0 || static_cast<size_t>(index) >= v.size()) return kStatErrBadIndex;
  // A string is handed out as a pointer into the set, with no copy made. It holds until the
  // property is changed or the set goes away, and the cast is there because the suite's type is
  // char**.
  if constexpr (std::is_same_v<Stored, std::string>) {
    *out = const_cast<char*>(v[index].c_str());
  } else {
    *out = v[index];
  }
  return kStatOK;
}

template <typename Stored, typename Out>
OfxStatus getMany(OfxPropertySetHandle h, const char* name, int count, Type type, Out* out) {
  // Asking for more than there is fills the values that exist and then returns kStatErrBadIndex:
  // count 4 on a property of 2 writes two and fails on index 2.
  for (int i = 0; i < count; ++i) {
    const OfxStatus s = getOne<Stored>(h, name, i, type, out + i);
    if (s != kStatOK) return s;
  }
  return kStatOK;
}

OfxStatus propReset(OfxPropertySetHandle h, const char* name) {
  PropertySet* set = checked<PropertySet>(h);
  if (!set) return kStatErrBadHandle;
  // A reset counts as a change by the plug-in, even when the property was not there. The erase
  // below removes the property altogether, so later reads give kStatErrUnknown.
  if (name) set->setByPlugin.insert(name);
  return set->values.erase(name ? name : "") ? kStatOK : kStatErrUnknown;
}

OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
  PropertySet* set = checked<PropertySet>(h);
  if (!set) return kStatErrBadHandle;
  auto it = set->values.find(name ? name : "");
  if (it == set->values.end()) return kStatErrUnknown;
  *count = static_cast<int>(it->second.size());
  return kStatOK;
}

// The entries are matched to the struct's members by position alone: set one, set many, get one,
// get many, each as pointer, string, double, int. Swapping two of the same signature would compile
// and go wrong at run time.
const OfxPropertySuiteV1 kPropertySuite = {
    [](OfxPropertySetHandle h, const char* n, int i, void* v) { return setOne<void*>(h, n, i, Type::kPointer, v); },
    [](OfxPropertySetHandle h, const char* n, int i, const char* v) {
      // A null string is stopped here, because a std::string cannot be built from one.
      return v ? setOne<std::string>(h, n, i, Type::kString, v) : kStatErrValue;
    },
    [](OfxPropertySetHandle h, const char* n, int i, double v) { return setOne<double>(h, n, i, Type::kDouble, v); },
    [](OfxPropertySetHandle h, const char* n, int i, int v) { return setOne<int>(h, n, i, Type::kInt, v); },
    [](OfxPropertySetHandle h, const char* n, int c, void* const* v) {
      return setMany<void*>(h, n, c, Type::kPointer, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
      // Looks at all the strings before any is stored, so a null among them leaves the property as
      // it was.
      for (int i = 0; i < c; ++i)
        if (!v || !v[i]) return kStatErrValue;
      return setMany<std::string>(h, n, c, Type::kString, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, const double* v) {
      return setMany<double>(h, n, c, Type::kDouble, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, const int* v) { return setMany<int>(h, n, c, Type::kInt, v); },
    [](OfxPropertySetHandle h, const char* n, int i, void** v) { return getOne<void*>(h, n, i, Type::kPointer, v); },
    [](OfxPropertySetHandle h, const char* n, int i, char** v) {
      return getOne<std::string>(h, n, i, Type::kString, v);
    },
    [](OfxPropertySetHandle h, const char* n, int i, double* v) { return getOne<double>(h, n, i, Type::kDouble, v); },
    [](OfxPropertySetHandle h, const char* n, int i, int* v) { return getOne<int>(h, n, i, Type::kInt, v); },
    [](OfxPropertySetHandle h, const char* n, int c, void** v) { return getMany<void*>(h, n, c, Type::kPointer, v); },
    [](OfxPropertySetHandle h, const char* n, int c, char** v) {
      return getMany<std::string>(h, n, c, Type::kString, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, double* v) {
      return getMany<double>(h, n, c, Type::kDouble, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, int* v) { return getMany<int>(h, n, c, Type::kInt, v); },
    propReset,
    propGetDimension,
};

// --- The image effect suite. ----------------------------------------------

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
  Effect* e = checked<Effect>(h);
  if (!e || !props) return kStatErrBadHandle;
  *props = e->props.handle();
  return kStatOK;
}

// The handle is the address of a member of the effect, so it lasts exactly as long as the effect
// does.
OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params) {
  Effect* e = checked<Effect>(h);
  if (!e || !params) return kStatErrBadHandle;
  *params = reinterpret_cast<OfxParamSetHandle>(&e->params);
  return kStatOK;
}

OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
  Effect* e = checked<Effect>(h);
  if (!e || !name) return kStatErrBadHandle;
  // A second definition is refused, and the first clip with its properties stays as it is.
  if (e->clips.count(name)) return ofx::kStatErrExists;
  auto clip = std::make_unique<Clip>();
  clip->props.setString(ofx::kPropName, {name});
  clip->props.schema = &clipDescriptorSchema();
  // Handed out before the clip moves into the map. That is fine because only the unique_ptr moves,
  // not the Clip it owns.
  if (props) *props = clip->props.handle();
  e->clips.emplace(name, std::move(clip));
  // Keeps the order of definition, which createInstance and clipPreferences walk through.
  e->clipOrder.push_back(name);
  return kStatOK;
}

// A clip or a parameter by name, and its property set if asked for.
template <typename Map, typename Handle>
OfxStatus findByName(const Map& map, const char* name, Handle* handle, OfxPropertySetHandle* props) {
  // The map owns the objects through unique_ptr, so the handle stays good while other entries are
  // added.
  auto it = map.find(name ? name : "");
  if (it == map.end()) return kStatErrUnknown;
  *handle = reinterpret_cast<Handle>(it->second.get());
  if (props) *props = it->second->props.handle();
  return kStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  Effect* e = checked<Effect>(h);
  if (!e || !clip) return kStatErrBadHandle;
  return findByName(e->clips, name, clip, props);
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* props) {
  Clip* c = checked<Clip>(h);
  if (!c || !props) return kStatErrBadHandle;
  *props = c->props.handle();
  return kStatOK;
}

// Lends the clip's image as a new property set. The time and region are ignored, so a clip gives
// the same image at every time until its image field is changed. The pixels are not copied, only
// their address is passed on.
OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime, const OfxRectD*, OfxPropertySetHandle* image) {
  Clip* c = checked<Clip>(h);
  if (!c || !image) return kStatErrBadHandle;
  // Lets a test play a source that cannot deliver, before anything is allocated or needs a
  // release.
  if (c->image.fails) return ofx::kStatFailed;
  auto* props = new PropertySet;
  const LentImage& s = c->image;
  props->setPointer(ofx::kImagePropData, s.data);
  props->setInt(ofx::kImagePropBounds, {s.bounds.x1, s.bounds.y1, s.bounds.x2, s.bounds.y2});
  props->setInt(ofx::kImagePropRowBytes, {s.rowBytes});
  props->setString(ofx::kPropPixelDepth, {s.depth});
  props->setString(ofx::kPropComponents, {s.components});
  props->setDouble(ofx::kImagePropPixelAspectRatio, {s.pixelAspect});
  {
    // The lock covers plug-ins that fetch images from several threads. What is in this set is
    // still on loan: clipReleaseImage takes it out and imagesOutstanding counts it.
    std::lock_guard<std::mutex> hold(Host::current->lock);
    Host::current->images.insert(props);
  }
  *image = props->handle();
  return kStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  auto* props = reinterpret_cast<PropertySet*>(image);
  std::lock_guard<std::mutex> hold(Host::current->lock);
  // The handle is looked up by address and not passed to checked(), because after a first release
  // it points to freed memory that must not be read. A second release finds nothing to erase and
  // adds to badReleases.
  if (!Host::current->images.erase(props)) {
    ++Host::current->badReleases;
    return kStatErrBadHandle;
  }
  delete props;
  return kStatOK;
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* bounds) {
  Clip* c = checked<Clip>(h);
  if (!c || !bounds) return kStatErrBadHandle;
  *bounds = c->rod;
  return kStatOK;
}

// Filled by position, like the property suite. The 0 tells the plug-in that nobody has asked it to
// abort. The memory calls refuse: no allocation succeeds, so no valid memory handle exists for the
// others.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,
    getParamSet,
    clipDefine,
    clipGetHandle,
    clipGetPropertySet,
    clipGetImage,
    clipReleaseImage,
    clipGetRegionOfDefinition,
    [](OfxImageEffectHandle) { return 0; },
    [](OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return ofx::kStatErrMemory; },
    [](OfxImageMemoryHandle) { return kStatErrBadHandle; },
    [](OfxImageMemoryHandle, void**) { return kStatErrBadHandle; },
    [](OfxImageMemoryHandle) { return kStatErrBadHandle; },
};

// --- The parameter suite: double, integer and boolean parameters. -------

OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props) {
  ParamSet* set = checked<ParamSet>(h);
  if (!set || !type || !name) return kStatErrBadHandle;
  // Also the answer when the host has made Transition itself beforehand. The plug-in then gets no
  // property set through this call and has to accept the status.
  if (set->params.count(name)) return ofx::kStatErrExists;
  const Schema* schema = paramSchemaOf(type);
  if (!schema) return ofx::kStatErrUnsupported;
  // Reached only once name and type are accepted, so refused definitions are not listed.
  set->definedByPlugin.push_back(name);
  auto param = std::make_unique<Param>();
  param->type = type;
  param->props.setString(ofx::kParamPropType, {type});
  param->props.setString(ofx::kPropName, {name});
  // Attached once the host's own type and name are in, and from here on the plug-in's writes are
  // held to it.
  param->props.schema = schema;
  if (props) *props = param->props.handle();
  set->params.emplace(name, std::move(param));
  return kStatOK;
}

OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
  ParamSet* set = checked<ParamSet>(h);
  if (!set || !param) return kStatErrBadHandle;
  return findByName(set->params, name, param, props);
}

// A parameter's value at a time, through a double* or an int* as its type
// says, each call recorded.
OfxStatus readValue(OfxParamHandle h, OfxTime time, va_list args, bool atTime) {
  Param* p = checked<Param>(h);
  if (!p) return kStatErrBadHandle;
  // Held while valueAt runs below. The mutex is not recursive, so a valueAt function must not call
  // anything that takes the host's lock, such as violation().
  std::lock_guard<std::mutex> hold(Host::current->lock);
  // The two kinds of read are counted apart, so a test can tell whether the plug-in asked for a
  // value at a time, and at which time last.
  if (atTime) {
    ++p->getValueAtTimeCalls;
    p->lastTime = time;
  } else {
    ++p->getValueCalls;
  }
  const double value = p->valueAt(time);
  // The variable argument has no type of its own, so the parameter's type decides how it is read,
  // and the plug-in has to pass a matching pointer. Rounding turns 0.9999 into 1 for an integer or
  // boolean, where a plain cast would give 0.
  if (p->type == ofx::kParamTypeDouble) {
    *va_arg(args, double*) = value;
  } else {
    *va_arg(args, int*) = static_cast<int>(std::lround(value));
  }
  return kStatOK;
}

OfxStatus paramGetValue(OfxParamHandle h, ...) {
  va_list args;
  va_start(args, h);
  // A read without a time takes the value at time 0.
  const OfxStatus s = readValue(h, 0.0, args, false);
  va_end(args);
  return s;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus s = readValue(h, time, args, true);
  // va_end belongs in the same function as its va_start, so readValue only borrows the list.
  va_end(args);
  return s;
}

// Three refusals instead of one, because the named parameters before the dots are part of the
// function's type and have to match the suite's members.
OfxStatus unsupportedParamCall(OfxParamHandle, ...) { return ofx::kStatErrUnsupported; }
OfxStatus unsupportedTimedParamCall(OfxParamHandle, OfxTime, ...) { return ofx::kStatErrUnsupported; }
OfxStatus unsupportedIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return ofx::kStatErrUnsupported; }

// Filled by position. Besides defining and reading parameters and getting their property sets,
// only the last two calls succeed: they mark the start and end of an edit, which needs no work
// here.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,
    paramGetHandle,
    [](OfxParamSetHandle h, OfxPropertySetHandle* props) {
      ParamSet* set = checked<ParamSet>(h);
      if (!set || !props) return kStatErrBadHandle;
      *props = set->props.handle();
      return kStatOK;
    },
    [](OfxParamHandle h, OfxPropertySetHandle* props) {
      Param* p = checked<Param>(h);
      if (!p || !props) return kStatErrBadHandle;
      *props = p->props.handle();
      return kStatOK;
    },
    paramGetValue,
    paramGetValueAtTime,
    unsupportedTimedParamCall,
    unsupportedIntegral,
    unsupportedParamCall,
    unsupportedTimedParamCall,
    [](OfxParamHandle, unsigned int*) { return ofx::kStatErrUnsupported; },
    [](OfxParamHandle, unsigned int, OfxTime*) { return ofx::kStatErrUnsupported; },
    [](OfxParamHandle, OfxTime, int, int*) { return ofx::kStatErrUnsupported; },
    [](OfxParamHandle, OfxTime) { return ofx::kStatErrUnsupported; },
    [](OfxParamHandle) { return ofx::kStatErrUnsupported; },
    [](OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return ofx::kStatErrUnsupported; },
    [](OfxParamSetHandle, const char*) { return kStatOK; },
    [](OfxParamSetHandle) { return kStatOK; },
};

// --- The message suite: messages are kept for the tests. ------------------

OfxStatus message(void*, const char* type, const char* id, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 bytes is cut. Formatting happens before the lock is taken, so the lock covers
  // only the shared list.
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  std::lock_guard<std::mutex> hold(Host::current->lock);
  Host::current->messages.push_back(std::string(type ? type : "?") + " " + (id ? id : "?") + ": " + text);
  return kStatOK;
}

const OfxMessageSuiteV1 kMessageSuite = {message};

const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version) {
  Host* h = Host::current;
  // Only version 1 is served, and only to a caller that passes the very host handle it was given
  // in setHost.
  if (!name || reinterpret_cast<PropertySet*>(host) != &h->hostProps || version != 1) return nullptr;
  // Lets a test play a host without a certain suite, to see how the plug-in copes.
  if (h->withheldSuites.count(name)) return nullptr;
  if (!std::strcmp(name, ofx::kPropertySuite)) return &kPropertySuite;
  if (!std::strcmp(name, ofx::kImageEffectSuite)) return &kImageEffectSuite;
  if (!std::strcmp(name, ofx::kParameterSuite)) return &kParameterSuite;
  if (!std::strcmp(name, ofx::kMessageSuite)) return &kMessageSuite;
  return nullptr;
}

}  // namespace

Host::Host() : contexts{ofx::kContextTransition, "OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"} {
  // The suites answer for the Host built last, so two of them cannot serve plug-ins side by side.
  current = this;
  hostProps.setString(ofx::kPropName, {"net.dapple.testhost"});
  hostProps.setString(ofx::kPropLabel, {"DAPPLE test host"});
  // Holds the address of a member, which fetchSuite compares again later, so the Host has to stay
  // where it was built.
  ofxHost_.host = hostProps.handle();
  ofxHost_.fetchSuite = fetchSuite;
}

Host::~Host() {
  // Frees the images the plug-in never released. The pixels belong to whoever lent them and are
  // not touched.
  for (PropertySet* p : images) delete p;
  // A newer Host may have taken over by now, and its pointer must not be cleared.
  if (current == this) current = nullptr;
}

bool Host::open(const std::string& path, std::string* error) {
  module_ = model::openModule(path.c_str(), error);
  if (!module_) return false;
  auto count = model::symbolOf<int (*)()>(module_, "OfxGetNumberOfPlugins");
  auto get = model::symbolOf<OfxPlugin* (*)(int)>(module_, "OfxGetPlugin");
  if (!count || !get) {
    *error = "the binary does not export OfxGetNumberOfPlugins and OfxGetPlugin";
    return false;
  }
  // The tests run from left to right: get is called only if the count is 1, and plugin_ is set
  // here for everything that follows. The last one makes sure that an index past the end gives
  // null.
  if (count() != 1 || !(plugin_ = get(0)) || get(1) != nullptr) {
    *error = "the binary does not hold exactly one plug-in";
    return false;
  }
  // Every field used from here on is tested before the first call into the plug-in, setHost
  // included.
  if (!plugin_->pluginApi || std::strcmp(plugin_->pluginApi, ofx::kImageEffectPluginApi) != 0 ||
      plugin_->apiVersion != ofx::kImageEffectPluginApiVersion || !plugin_->setHost || !plugin_->mainEntry) {
    *error = "the plug-in is not an image effect of API version 1";
    return false;
  }
  // Written here and not in the constructor, so a change to contexts up to this point still
  // counts. It has to come before setHost, after which the plug-in can read the properties.
  hostProps.setString(ofx::kPropSupportedContexts, contexts);
  plugin_->setHost(&ofxHost_);
  return true;
}

// Takes the lock, so it must not be called with the lock held. The same text is kept once: a
// plug-in that calls suites a hundred times after Unload makes one entry.
void Host::violation(const std::string& what) {
  std::lock_guard<std::mutex> hold(lock);
  for (const std::string& v : violations)
    if (v == what) return;
  violations.push_back(what);
}

OfxStatus Host::action(const char* name, Effect* effect, PropertySet* in, PropertySet* out) {
  const bool load = std::strcmp(name, ofx::kActionLoad) == 0;
  // Set before the call, because the plug-in may already use the suites inside Load. Likewise it
  // is cleared only after Unload has returned.
  if (load) loaded = true;
  const OfxStatus s = plugin_->mainEntry(name, effect ? effect->handle() : nullptr, in ? in->handle() : nullptr,
                                         out ? out->handle() : nullptr);
  // After Unload, or a Load that failed, the plug-in may use no suite.
  if ((load && s != kStatOK) || std::strcmp(name, ofx::kActionUnload) == 0) loaded = false;
  return s;
}

OfxStatus Host::loadAndDescribe() {
  // Load, Describe and DescribeInContext each have to answer kStatOK. Anything else ends the
  // sequence here, kStatReplyDefault included.
  OfxStatus s = action(ofx::kActionLoad, nullptr);
  if (s != kStatOK) return s;
  // In place before Describe, so that the plug-in's first property writes are already held to the
  // schema.
  descriptor.props.schema = &effectDescriptorSchema();
  if ((s = action(ofx::kActionDescribe, &descriptor)) != kStatOK) return s;
  PropertySet in;
  in.setString(ofx::kPropContext, {ofx::kContextTransition});
  // Plays a host that makes Transition itself: the plug-in's own paramDefine then gets
  // kStatErrExists. The parameter is in the map already, so the check further down finds it even
  // if the plug-in never defines it.
  if (definesTransition) {
    auto transition = std::make_unique<Param>();
    transition->type = ofx::kParamTypeDouble;
    transition->madeByHost = true;
    descriptor.params.params.emplace(ofx::kParamTransition, std::move(transition));
  }
  if ((s = action(ofx::kActionDescribeInContext, &descriptor, &in)) != kStatOK) return s;
  // What the Transition context mandates, as the plug-in must describe it.
  const size_t before = violations.size();
  // All the checks run even after one has failed, so a single pass reports everything that is
  // missing.
  for (const char* clip : {ofx::kClipSourceFrom, ofx::kClipSourceTo, ofx::kClipOutput})
    if (!descriptor.clips.count(clip)) violation(std::string("the mandated clip ") + clip + " is not described");
  auto it = descriptor.params.params.find(ofx::kParamTransition);
  if (it == descriptor.params.params.end()) {
    violation("the mandated double parameter Transition is not described");
  } else if (it->second->type != ofx::kParamTypeDouble) {
    violation("the mandated parameter Transition is not a double");
  } else {
    // The host's own type and name are not in setByPlugin, so only the plug-in's writes show up. A
    // plug-in that sets a label gets one violation, naming the label property.
    for (const std::string& name : it->second->props.setByPlugin)
      violation("the plug-in set " + name + " on the Transition parameter, which only the host controls");
  }
  return violations.size() == before ? kStatOK : ofx::kStatFailed;
}

// Builds the instance as a copy of what was described, so the descriptor stays unchanged and
// further instances can be made from it.
std::unique_ptr<Effect> Host::createInstance(OfxStatus* status) {
  auto instance = std::make_unique<Effect>();
  instance->props = descriptor.props;
  // The schema lists what belongs on a descriptor. An instance carries other properties too, such
  // as its context, so its sets are left without one.
  instance->props.schema = nullptr;
  instance->props.setString(ofx::kPropContext, {ofx::kContextTransition});
  for (const std::string& name : descriptor.clipOrder) {
    auto clip = std::make_unique<Clip>();
    clip->props = descriptor.clips.at(name)->props;
    clip->props.schema = nullptr;
    // Every clip, the output included, starts as connected 8-bit RGBA with square pixels.
    // clipPreferences reads these values back as the host's defaults.
    clip->props.setString(ofx::kPropComponents, {ofx::kComponentRGBA});
    clip->props.setString(ofx::kPropPixelDepth, {ofx::kBitDepthByte});
    clip->props.setDouble(ofx::kImagePropPixelAspectRatio, {1.0});
    clip->props.setInt(ofx::kClipPropConnected, {1});
    instance->clips.emplace(name, std::move(clip));
    instance->clipOrder.push_back(name);
  }
  for (const auto& [name, described] : descriptor.params.params) {
    auto param = std::make_unique<Param>();
    param->type = described->type;
    param->madeByHost = described->madeByHost;
    param->props = described->props;
    param->props.schema = nullptr;
    // Takes the first value of the described default, or 0 if the plug-in gave none. The type
    // decides which list is read, as asking an integer for doubles would give an empty one.
    const double byDefault = param->type == ofx::kParamTypeDouble
                                 ? (param->props.doubles(ofx::kParamPropDefault).empty()
                                        ? 0.0
                                        : param->props.doubles(ofx::kParamPropDefault)[0])
                                 : (param->props.ints(ofx::kParamPropDefault).empty()
                                        ? 0.0
                                        : double(param->props.ints(ofx::kParamPropDefault)[0]));
    // The number is captured by value because the function outlives this loop. It is constant over
    // time until a test puts another function in its place.
    param->valueAt = [byDefault](OfxTime) { return byDefault; };
    instance->params.params.emplace(name, std::move(param));
  }
  *status = action(ofx::kActionCreateInstance, instance.get());
  // Preferences are asked for only once the instance was created with kStatOK. A kStatReplyDefault
  // to them means the host's defaults stand, and counts as success.
  if (*status == kStatOK) {
    PropertySet out;
    *status = clipPreferences(instance.get(), &out);
    if (*status == ofx::kStatReplyDefault) *status = kStatOK;
  }
  // Returned after a failure as well, so the caller has to look at *status and not at the pointer.
  return instance;
}

OfxStatus Host::clipPreferences(Effect* instance, PropertySet* out) {
  // The host's defaults: each clip as it is, the output's other
  // preferences as the sources give them.
  for (const std::string& name : instance->clipOrder) {
    const PropertySet& clip = instance->clips.at(name)->props;
    // Filled in through the host's setters, which leave no mark in setByPlugin. What is listed
    // there after the action is therefore the plug-in's doing.
    out->setString(ofx::kClipPrefComponentsPrefix + name, clip.strings(ofx::kPropComponents));
    out->setString(ofx::kClipPrefDepthPrefix + name, clip.strings(ofx::kPropPixelDepth));
    out->setDouble(ofx::kClipPrefPARPrefix + name, clip.doubles(ofx::kImagePropPixelAspectRatio));
  }
  // The plug-in may change these five freely, as the check below looks only at each clip's
  // components, depth and pixel aspect ratio.
  out->setDouble("OfxImageEffectPropFrameRate", {25.0});
  out->setString("OfxImageClipPropFieldOrder", {ofx::kFieldNone});
  out->setString("OfxImageEffectPropPreMultiplication", {"OfxImageAlphaPremultiplied"});
  out->setInt("OfxImageClipPropContinuousSamples", {0});
  out->setInt("OfxImageEffectFrameVarying", {0});
  const OfxStatus s = action(ofx::kActionGetClipPreferences, instance, nullptr, out);
  if (s != kStatOK && s != ofx::kStatReplyDefault) return s;
  // In the Transition context no clip's pixel preferences may change.
  bool changed = false;
  // Names are compared, not values, so writing back the value that was already there counts as a
  // change too. Setting the output's components to RGB is found under the components prefix
  // followed by the output's name.
  for (const std::string& name : instance->clipOrder)
    for (const char* prefix : {ofx::kClipPrefComponentsPrefix, ofx::kClipPrefDepthPrefix, ofx::kClipPrefPARPrefix})
      if (out->setByPlugin.count(prefix + name)) changed = true;
  if (changed) {
    violation("the plug-in changed a clip's pixel preferences in the Transition context");
    return ofx::kStatFailed;
  }
  return s;
}

OfxStatus Host::render(Effect* instance, OfxTime time, OfxRectI window, double scale) {
  PropertySet in;
  in.setDouble(ofx::kPropTime, {time});
  in.setString(ofx::kPropFieldToRender, {ofx::kFieldNone});
  in.setInt(ofx::kPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  // One scale serves both directions, so x and y are always scaled alike here.
  in.setDouble(ofx::kPropRenderScale, {scale, scale});
  return action(ofx::kActionRender, instance, &in);
}

OfxStatus Host::isIdentity(Effect* instance, OfxTime time, OfxRectI window, std::string* clip) {
  PropertySet in, out;
  in.setDouble(ofx::kPropTime, {time});
  in.setString(ofx::kPropFieldToRender, {ofx::kFieldNone});
  in.setInt(ofx::kPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  in.setDouble(ofx::kPropRenderScale, {1.0, 1.0});
  // Filled in before the call, so a plug-in that leaves the arguments alone gives an empty clip
  // name and the time it was asked about.
  out.setString(ofx::kPropName, {""});
  out.setDouble(ofx::kPropTime, {time});
  const OfxStatus s = action(ofx::kActionIsIdentity, instance, &in, &out);
  // The list is empty if the plug-in removed the property, so its size is tested before the first
  // name is taken. A changed time is not passed on to the caller.
  const auto name = out.strings(ofx::kPropName);
  *clip = name.empty() ? "" : name[0];
  return s;
}

// The images lent and not yet given back: a count above 0 after a finished render means the
// plug-in kept one.
size_t Host::imagesOutstanding() {
  std::lock_guard<std::mutex> hold(lock);
  return images.size();
}

}  // namespace ofxhost
