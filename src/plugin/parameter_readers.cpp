/*
 * Reads typed values from plug-in instances, with the parameter's declared default and then a
 * fixed value as fallbacks. The readers by name go through lookUp, which yields either a value
 * object or a defaulted definition, and the small default helpers turn that definition into the
 * wanted type. When the thread has an active ParamIndexCache, names become indices through it;
 * otherwise the plug-in and its description are asked directly. The readers by index and those
 * taking a value and definition skip the name lookup but share the same default helpers. Values
 * are read at time 0, except when an animated transform is sampled.
 */
#include "plugin/parameter_readers.h"

#include <cstdlib>
#include <new>

#include "plugin/param_index_cache.h"
#include "zeth/valloc.h"

namespace zedx {

using ZUtils::ZethParameterListDesc;
using ZUtils::ZethPluginParameter;
namespace Z = ZUtils;

namespace {

// The description of the instance's own list comes before that of its type, so that an index found
// in it also fits the list.
const ZethParameterListDesc* descOf(ZethPlugin* plugin) {
  if (!plugin) return nullptr;
  if (plugin->paramList && plugin->paramList->getDesc()) return plugin->paramList->getDesc();
  return plugin->pluginDesc ? plugin->pluginDesc->paramListDesc : nullptr;
}

const ZethParameterDef* defaultOf(ZethPlugin* plugin, const char* name) {
  const ZethParameterDef* def = findParamDef(descOf(plugin), name);
  return def && def->hasDefault ? def : nullptr;
}

// The value object when it holds element index at time 0.
ZethPluginParameter* valueWith(ZethPlugin* plugin, const char* name, int index) {
  if (!plugin || !name) return nullptr;
  ZethPluginParameter* p = findParameter(plugin, name);
  if (!p) return nullptr;
  // The count is compared by magnitude, so -1 still holds element 0. A count of 0 yields null,
  // which sends the caller to the default.
  return std::abs(p->getCount(0)) > index ? p : nullptr;
}

// One name's value object (when it holds element index at time 0) and defaulted
// definition: with a cache one lookup serves both.
struct Found {
  ZethPluginParameter* value = nullptr;
  const ZethParameterDef* def = nullptr;
};
// At most one of the two fields is set, and the value wins. Without a cache the definition is
// searched for only when no usable value exists.
Found lookUp(ZethPlugin* plugin, const char* name, int index) {
  Found f;
  ParamIndexCache* cache = ParamIndexCache::active();
  if (!cache || !plugin || !name) {
    f.value = valueWith(plugin, name, index);
    if (!f.value) f.def = defaultOf(plugin, name);
    return f;
  }
  const ZethParameterListDesc* desc = descOf(plugin);
  // An unknown name gives -1, which is passed on as it is, so getParam and getParamDef have to
  // accept it.
  int i = cache->find(desc, name);
  Z::ZethParameterList* list = plugin->paramList;
  // When the list has a description, descOf returned that same one, so the index is valid for this
  // list. A value too short for the requested element falls through to the default.
  if (ZethPluginParameter* p = list && list->getDesc() ? list->getParam(i) : nullptr)
    if (std::abs(p->getCount(0)) > index) return f.value = p, f;
  const ZethParameterDef* def = desc ? desc->getParamDef(i) : nullptr;
  f.def = def && def->hasDefault ? def : nullptr;
  return f;
}

// Like the other default helpers, this leaves the output untouched when the type does not fit.
// Callers rely on that: they preset the fixed fallback and ignore the result.
bool intDefault(const ZethParameterDef* d, int* out) {
  if (!d || !d->hasDefault || (d->type != Z::paramInt && d->type != Z::paramBool)) return false;
  return *out = d->defaultValue.i, true;
}
// Doubles are narrowed to float. An integer default is not converted, so reading such an unset
// parameter as float gives 0.
bool floatDefault(const ZethParameterDef* d, float* out) {
  if (!d || !d->hasDefault) return false;
  if (d->type == Z::paramFloat || d->type == Z::paramTextureFloat) return *out = d->defaultValue.f, true;
  if (d->type == Z::paramDouble) return *out = static_cast<float>(d->defaultValue.d), true;
  return false;
}
// A plain colour has no alpha and gets 1, making it opaque.
bool acolorDefault(const ZethParameterDef* d, AColor* out) {
  if (!d || !d->hasDefault) return false;
  if (d->type == Z::paramColor) {
    const Color& c = d->defaultValue.c;
    return *out = {c.r, c.g, c.b, 1}, true;
  }
  if (d->type == Z::paramAColor || d->type == Z::paramTexture) return *out = d->defaultValue.ac, true;
  return false;
}
bool vectorDefault(const ZethParameterDef* d, Vector* out) {
  if (!d || !d->hasDefault || d->type != Z::paramVector) return false;
  return *out = d->defaultValue.v, true;
}

}  // namespace

// Gives the value object whatever its element count, unlike lookUp, so an empty list is still
// found.
ZethPluginParameter* findParameter(ZethPlugin* plugin, const char* name) {
  if (!plugin) return nullptr;
  ParamIndexCache* cache = ParamIndexCache::active();
  if (!cache) return plugin->getParameter(name);
  Z::ZethParameterList* list = plugin->paramList;
  return list && list->getDesc() ? list->getParam(cache->find(list->getDesc(), name)) : nullptr;
}

const ZethParameterDef* findParamDef(const ZethParameterListDesc* desc, const char* name) {
  if (!desc) return nullptr;
  if (ParamIndexCache* cache = ParamIndexCache::active()) return desc->getParamDef(cache->find(desc, name));
  return desc->findParamDef(name);
}

// In one dimension, with a value that scales by 2 and adds 1 and a parent that adds 3, the point 0
// goes to 3 and then to 2 * 3 + 1 = 7. Swapping the operands would change the result.
Transform composeAfter(const Transform& value, const Transform& parent) {
  return {value.m * parent.m, value.m * parent.offs + value.offs};
}

// A null plug-in needs no check here: lookUp then finds neither value nor definition, and 0
// remains.
int getIntParam(ZethPlugin* plugin, const char* name) {
  if (!name) return 0;
  Found f = lookUp(plugin, name, 0);
  if (f.value) return f.value->getInt(0, 0);
  int v = 0;
  intDefault(f.def, &v);
  return v;
}

// An index past the end gives the type's default, not the last element: with two values, index 2
// fails the test 2 > 2.
float getFloatParam(ZethPlugin* plugin, const char* name, int index) {
  if (!plugin || !name) return 0;
  Found f = lookUp(plugin, name, index);
  if (f.value) return f.value->getFloat(index, 0);
  float v = 0;
  floatDefault(f.def, &v);
  return v;
}

Color getColorParam(ZethPlugin* plugin, const char* name) {
  AColor c = plugin && name ? getAColorParam(plugin, name) : AColor{0, 0, 0, 1};
  return {c.r, c.g, c.b};
}

AColor getAColorParam(ZethPlugin* plugin, const char* name, int index) {
  if (!plugin || !name) return {0, 0, 0, 1};
  Found f = lookUp(plugin, name, index);
  if (f.value) return f.value->getAColor(index, 0);
  AColor v{0, 0, 0, 1};
  acolorDefault(f.def, &v);
  return v;
}

Vector getVectorParam(ZethPlugin* plugin, const char* name, int index) {
  if (!plugin || !name) return {};
  Found f = lookUp(plugin, name, index);
  if (f.value) return f.value->getVector(index, 0);
  Vector v;
  vectorDefault(f.def, &v);
  return v;
}

// The parent is applied to a default as well as to a set value, but not when the plug-in or name
// is null.
Transform getTransformParam(ZethPlugin* plugin, const char* name, const Transform* parent) {
  if (!plugin || !name) return {};
  Found f = lookUp(plugin, name, 0);
  Transform t = f.value ? f.value->getTransform(0, 0) : getParamDefMatrixDefault(f.def);
  return parent ? composeAfter(t, *parent) : t;
}

Z::RefString getStringParam(ZethPlugin* plugin, const char* name, int index) {
  if (!plugin || !name) return Z::RefString("");
  Found f = lookUp(plugin, name, index);
  if (f.value) {
    const char* s = f.value->getString(index, 0);
    // A null string becomes an empty one, so callers need not test for null.
    return Z::RefString(s ? s : "");
  }
  return getParamDefStringDefault(f.def);
}

ZethPlugin* getPluginParam(ZethPlugin* plugin, const char* name, const char** outputName) {
  // Cleared first, so that the early returns below cannot leave an old output name with the
  // caller.
  if (outputName) *outputName = nullptr;
  if (!plugin || !name) return nullptr;
  ZethPluginParameter* p = findParameter(plugin, name);
  if (!p) return nullptr;
  return Z::zethPluginOf(p->getPlugin(0, 0, outputName));
}

AnimatedTransform::~AnimatedTransform() {
  delete[] transforms;
}

// Samples the value once per frame, for callers that need a fixed array. A value with fewer than
// two keys gives null and adds nothing to the list. The returned record is the same object the
// list holds, so it must be deleted only once.
AnimatedTransform* getAnimatedTransformParam(ZethPlugin* plugin, const char* name,
                                             ZE::Table<AnimatedTransform*>& list, const FrameRange& frames,
                                             const Transform* parent) {
  if (!plugin || !name || frames.count <= 0) return nullptr;
  ZethPluginParameter* p = findParameter(plugin, name);
  if (!p) return nullptr;
  auto* anim = static_cast<Z::ZethAnimatedParam*>(p->newInterface(EXT_ANIMATED_PARAM));
  if (!anim || anim->getKeyCount() <= 1) return nullptr;
  auto* record = new AnimatedTransform;
  if (!record) return nullptr;
  record->transforms = new Transform[frames.count];
  if (!record->transforms) {
    delete record;
    return nullptr;
  }
  record->samples = frames.count;
  record->firstFrame = frames.first;
  list.append(record);
  for (int i = 0; i < frames.count; ++i) {
    // Step turns a frame number into a time: from frame 2 with step 0.5, five samples fall at 1,
    // 1.5, 2, 2.5 and 3.
    Transform t = p->getTransform(0, (frames.first + i) * frames.step);
    record->transforms[i] = parent ? composeAfter(t, *parent) : t;
  }
  return record;
}

void appendPluginListParam(ZE::Table<ZethPlugin*>& list, ZethPluginParameter* value) {
  if (!value) return;
  // A count of 0 or less appends nothing.
  int n = value->getCount(0);
  for (int i = 0; i < n; ++i) list.append(Z::zethPluginOf(value->getPlugin(i, 0, nullptr)));
}

const ZethParameterDef* getParamDefByIndex(ZethPlugin* plugin, int index) {
  const ZethParameterListDesc* desc = descOf(plugin);
  return desc ? desc->getParamDef(index) : nullptr;
}

namespace {
// The element count is not looked at here, so any value object found is read and the default
// serves only when there is none.
ZethPluginParameter* valueAt(ZethPlugin* plugin, int index) {
  return plugin && plugin->paramList ? plugin->paramList->getParam(index) : nullptr;
}
}  // namespace

int getIntParamByIndex(ZethPlugin* plugin, int index) {
  if (ZethPluginParameter* p = valueAt(plugin, index)) return p->getInt(0, 0);
  int v = 0;
  intDefault(getParamDefByIndex(plugin, index), &v);
  return v;
}

float getFloatParamByIndex(ZethPlugin* plugin, int index) {
  if (ZethPluginParameter* p = valueAt(plugin, index)) return p->getFloat(0, 0);
  float v = 0;
  floatDefault(getParamDefByIndex(plugin, index), &v);
  return v;
}

AColor getAColorParamByIndex(ZethPlugin* plugin, int index) {
  if (ZethPluginParameter* p = valueAt(plugin, index)) return p->getAColor(0, 0);
  AColor v{0, 0, 0, 1};
  acolorDefault(getParamDefByIndex(plugin, index), &v);
  return v;
}

Vector getVectorParamByIndex(ZethPlugin* plugin, int index) {
  if (ZethPluginParameter* p = valueAt(plugin, index)) return p->getVector(0, 0);
  Vector v;
  vectorDefault(getParamDefByIndex(plugin, index), &v);
  return v;
}

const ZethParameterListDesc* getParamListDesc(ZethPlugin* plugin) {
  return descOf(plugin);
}

// In this group the definition matters only when the value is null, so callers may pass null for
// either.
int getIntParamOf(ZethPluginParameter* value, const ZethParameterDef* def) {
  if (value) return value->getInt(0, 0);
  int v = 0;
  intDefault(def, &v);
  return v;
}

float getFloatParamOf(ZethPluginParameter* value, const ZethParameterDef* def) {
  if (value) return value->getFloat(0, 0);
  float v = 0;
  floatDefault(def, &v);
  return v;
}

AColor getAColorParamOf(ZethPluginParameter* value, const ZethParameterDef* def) {
  if (value) return value->getAColor(0, 0);
  AColor v{0, 0, 0, 1};
  acolorDefault(def, &v);
  return v;
}

Vector getVectorParamOf(ZethPluginParameter* value, const ZethParameterDef* def) {
  if (value) return value->getVector(0, 0);
  Vector v;
  vectorDefault(def, &v);
  return v;
}

float getParamDefFloatDefault(const ZethParameterDef* def) {
  float v = 0;
  floatDefault(def, &v);
  return v;
}

Transform getParamDefMatrixDefault(const ZethParameterDef* def) {
  // A matrix default is stored in the matrix part of the transform; only that part is taken, and
  // the offset is left at its initial value.
  if (def && def->hasDefault && def->type == Z::paramMatrix) return {def->defaultValue.t.m, {}};
  if (def && def->hasDefault && def->type == Z::paramTransform) return def->defaultValue.t;
  return {};
}

Z::RefString getParamDefStringDefault(const ZethParameterDef* def) {
  if (def && def->hasDefault && def->type == Z::paramString) return Z::RefString(def->defaultValue.s.c_str());
  return Z::RefString("");
}

}  // namespace zedx
