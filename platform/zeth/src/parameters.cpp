/*
 * Describes parameters and holds their values. A ZethParameterListDesc collects definitions in
 * order and keeps a hash index from names and aliases to positions; a ZethParameterList has one
 * value slot per definition and finds it through the same index. A ZethPluginParameter holds keys
 * in time, and its getters pick a key through keyAt, convert between some storage kinds and blend
 * where they can. Definitions must be complete before a list is made, since the list takes its
 * size at construction.
 */
#include "zeth/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "zeth/zeth_plugin.h"

namespace ZUtils {

// There is no default case, so a compiler can warn when an enumerator lacks a name. Values outside
// the enumeration give "unknown".
const char* parameterTypeName(ZethParameterType type) {
  switch (type) {
    case paramInt:
      return "int";
    case paramFloat:
      return "float";
    case paramDouble:
      return "double";
    case paramBool:
      return "bool";
    case paramVector:
      return "vector";
    case paramColor:
      return "color";
    case paramAColor:
      return "acolor";
    case paramMatrix:
      return "matrix";
    case paramTransform:
      return "transform";
    case paramString:
      return "string";
    case paramPlugin:
      return "plugin";
    case paramTexture:
      return "texture";
    case paramList:
      return "list";
    case paramTextureFloat:
      return "texture float";
    case paramTextureInt:
      return "texture int";
    case paramTextureVector:
      return "texture vector";
    case paramTextureMatrix:
      return "texture matrix";
    case paramTextureTransform:
      return "texture transform";
  }
  return "unknown";
}

// ---- descriptions

ZethParameterListDesc::ZethParameterListDesc() = default;
ZethParameterListDesc::~ZethParameterListDesc() = default;

namespace {

// A null description or hint becomes an empty string, and the flag beside it keeps null apart from
// "".
ZethParameterDef makeDef(const char* name, ZethParameterType type, int count, const char* desc,
                         const char* hints) {
  ZethParameterDef d;
  d.name = name ? name : "";
  d.type = type;
  d.count = count;
  d.hasDescription = desc != nullptr;
  d.description = desc ? desc : "";
  d.hasHints = hints != nullptr;
  d.hints = hints ? hints : "";
  return d;
}

}  // namespace

// A definition is built whole before it is appended, so that running out of
// memory adds nothing and answers 0 (a descriptor library checks the answers).
template <class Fill>
int ZethParameterListDesc::add(const char* name, ZethParameterType type, int count, const char* desc,
                               const char* hints, Fill&& fill) {
  try {
    ZethParameterDef d = makeDef(name, type, count, desc, hints);
    fill(d);
    // Reserved before the append: once the definition is in, indexing it must not fail, or a
    // definition would exist that no lookup by name finds. If push_back throws, the index is
    // merely larger than needed.
    reserveIndexEntry();
    defs_.push_back(std::move(d));
  } catch (...) {
    return 0;
  }
  indexName(static_cast<uint32_t>(defs_.size() - 1));
  return 1;
}

namespace {

uint64_t nameHash(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}
// A slot holds the entry in its low 32 bits and the top half of the hash in its high 32 bits. The
// entry is the position plus 1, with kAliasSlot set for an alias, so 0 marks an empty slot.
uint32_t entryOf(uint64_t slot) {
  return static_cast<uint32_t>(slot);
}
uint64_t slotOf(uint32_t entry, uint64_t hash) {
  return (hash & 0xFFFFFFFF00000000ull) | entry;
}

}  // namespace

// Makes room for one more entry and keeps the table at most half full, so a probe always meets an
// empty slot. The first call gives 16 slots; a ninth entry would need 18, so the table doubles to
// 32 and is rebuilt. Sizes stay powers of two, as the mask in findSlot needs.
void ZethParameterListDesc::reserveIndexEntry() {
  if ((indexEntries_ + 1) * 2 <= index_.size()) return;
  std::vector<uint64_t> grown(std::max<size_t>(16, index_.size() * 2), 0);
  index_.swap(grown);  // nothing below throws
  indexEntries_ = 0;
  for (uint32_t i = 0; i < defs_.size(); ++i) indexName(i);
  for (uint32_t i = 0; i < defs_.size(); ++i)
    for (const zeth::CoreString& a : defs_[i].aliases) indexAlias(i, a);
}

// Confirms a hash match against the real text. An alias slot does not say which alias it stands
// for, so the definition's whole alias list is searched.
bool ZethParameterListDesc::slotNames(uint32_t entry, std::string_view name) const {
  const ZethParameterDef& d = defs_[(entry & ~kAliasSlot) - 1];
  if (!(entry & kAliasSlot)) return name == std::string_view(d.name);
  for (const zeth::CoreString& a : d.aliases)
    if (name == std::string_view(a)) return true;
  return false;
}

// The position of the slot that holds the name, else of the empty slot where it would go.
size_t ZethParameterListDesc::findSlot(std::string_view name, uint64_t hash) const {
  // Linear probing from the low bits of the hash: with 16 slots, a probe at 15 goes on to 0. The
  // stored high half is compared first, so text is read only when that matches. The table must not
  // be empty.
  size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t slot = index_[i];
    if (!entryOf(slot) || (slotOf(0, slot) == slotOf(0, hash) && slotNames(entryOf(slot), name))) return i;
  }
}

// Needs a prior reserveIndexEntry, since it may fill an empty slot. Example: an output "x" at
// position 0 stores entry 1; a value "x" at position 1 takes the slot over with entry 2; a second
// value "x" at position 2 leaves it alone.
void ZethParameterListDesc::indexName(uint32_t position) {
  std::string_view name(defs_[position].name);
  uint64_t hash = nameHash(name);
  uint64_t* slot = &index_[findSlot(name, hash)];
  uint32_t entry = entryOf(*slot);
  if (!entry) ++indexEntries_;
  // A name outranks any alias, a value an output of its name; otherwise the first stays.
  bool outranks = !entry || (entry & kAliasSlot) || (defs_[entry - 1].isOutput && !defs_[position].isOutput);
  if (outranks) *slot = slotOf(position + 1, hash);
}

// An alias never displaces a name, and between aliases the lower position wins. The result does
// not depend on call order, so a rebuild in reserveIndexEntry gives the same answers as adding one
// by one.
void ZethParameterListDesc::indexAlias(uint32_t position, std::string_view alias) {
  uint64_t hash = nameHash(alias);
  uint64_t* slot = &index_[findSlot(alias, hash)];
  uint32_t entry = entryOf(*slot);
  if (!entry) {
    ++indexEntries_;
    *slot = slotOf((position + 1) | kAliasSlot, hash);
  } else if ((entry & kAliasSlot) && (entry & ~kAliasSlot) > position + 1) {
    *slot = slotOf((position + 1) | kAliasSlot, hash);  // the earlier definition's alias wins
  }
}

#define ZETH_ADD_DEFAULT(kind, field, value)                            \
  return add(name, kind, count, desc, hints, [&](ZethParameterDef& d) { \
    d.hasDefault = true;                                                \
    d.defaultValue.field = value;                                       \
  })

int ZethParameterListDesc::addParamInt(const char* name, int def, int count, const char* desc,
                                       const char* hints) {
  ZETH_ADD_DEFAULT(paramInt, i, def);
}
int ZethParameterListDesc::addParamBool(const char* name, bool def, int count, const char* desc,
                                        const char* hints) {
  // A bool default shares the integer field as 0 or 1.
  ZETH_ADD_DEFAULT(paramBool, i, def ? 1 : 0);
}
int ZethParameterListDesc::addParamFloat(const char* name, float def, int count, const char* desc,
                                         const char* hints) {
  ZETH_ADD_DEFAULT(paramFloat, f, def);
}
int ZethParameterListDesc::addParamDouble(const char* name, double def, int count, const char* desc,
                                          const char* hints) {
  ZETH_ADD_DEFAULT(paramDouble, d, def);
}
int ZethParameterListDesc::addParamString(const char* name, const char* def, int count, const char* desc,
                                          const char* hints) {
  return add(name, paramString, count, desc, hints, [&](ZethParameterDef& d) {
    d.hasDefault = true;
    d.defaultValue.s = def ? def : "";
    // A null default is stored as an empty string plus this flag, so the two can be told apart
    // later.
    d.defaultValue.stringIsNull = def == nullptr;
  });
}
int ZethParameterListDesc::addParamColor(const char* name, const Color& def, int count, const char* desc,
                                         const char* hints) {
  ZETH_ADD_DEFAULT(paramColor, c, def);
}
int ZethParameterListDesc::addParamAColor(const char* name, const AColor& def, int count, const char* desc,
                                          const char* hints) {
  ZETH_ADD_DEFAULT(paramAColor, ac, def);
}
int ZethParameterListDesc::addParamVector(const char* name, const Vector& def, int count, const char* desc,
                                          const char* hints) {
  ZETH_ADD_DEFAULT(paramVector, v, def);
}
int ZethParameterListDesc::addParamMatrix(const char* name, const Matrix& def, int count, const char* desc,
                                          const char* hints) {
  ZETH_ADD_DEFAULT(paramMatrix, t.m, def);
}
int ZethParameterListDesc::addParamTransform(const char* name, int flag, const Transform& def, int count,
                                             const char* desc, const char* hints) {
  return add(name, paramTransform, count, desc, hints, [&](ZethParameterDef& d) {
    d.hasDefault = true;
    d.defaultValue.t = def;
    d.transformFlag = flag;
  });
}
int ZethParameterListDesc::addParamPlugin(const char* name, InterfaceID required, int count, const char* desc,
                                          const char* hints) {
  return add(name, paramPlugin, count, desc, hints,
             [&](ZethParameterDef& d) { d.pluginInterface = required; });
}
int ZethParameterListDesc::addParamTexture(const char* name, const AColor& def, int count, const char* desc,
                                           const char* hints) {
  ZETH_ADD_DEFAULT(paramTexture, ac, def);
}
int ZethParameterListDesc::addParamTexture(const char* name, int count, const char* desc, const char* hints) {
  return add(name, paramTexture, count, desc, hints, [](ZethParameterDef&) {});
}
int ZethParameterListDesc::addParamTextureFloat(const char* name, float def, int count, const char* desc,
                                                const char* hints) {
  ZETH_ADD_DEFAULT(paramTextureFloat, f, def);
}
int ZethParameterListDesc::addParamTextureFloat(const char* name, int count, const char* desc,
                                                const char* hints) {
  return add(name, paramTextureFloat, count, desc, hints, [](ZethParameterDef&) {});
}
int ZethParameterListDesc::addParamTextureInt(const char* name, int def, int count, const char* desc,
                                              const char* hints) {
  ZETH_ADD_DEFAULT(paramTextureInt, i, def);
}
int ZethParameterListDesc::addParamTextureInt(const char* name, int count, const char* desc,
                                              const char* hints) {
  return add(name, paramTextureInt, count, desc, hints, [](ZethParameterDef&) {});
}
int ZethParameterListDesc::addParamTextureVector(const char* name, const Vector& def, int count,
                                                 const char* desc, const char* hints) {
  ZETH_ADD_DEFAULT(paramTextureVector, v, def);
}
int ZethParameterListDesc::addParamTextureMatrix(const char* name, const Matrix& def, int count,
                                                 const char* desc, const char* hints) {
  ZETH_ADD_DEFAULT(paramTextureMatrix, t.m, def);
}
int ZethParameterListDesc::addParamTextureTransform(const char* name, const Transform& def, int count,
                                                    const char* desc, const char* hints) {
  ZETH_ADD_DEFAULT(paramTextureTransform, t, def);
}
#undef ZETH_ADD_DEFAULT

int ZethParameterListDesc::addParam(const char* name, ZethParameterType type, int count, const char* desc,
                                    const char* hints) {
  return add(name, type, count, desc, hints, [](ZethParameterDef&) {});
}

// Outputs record no default and use count -1, the same number getCount gives for a single value.
#define ZETH_ADD_OUTPUT(kind) \
  return add(name, kind, -1, desc, hints, [](ZethParameterDef& d) { d.isOutput = true; })

int ZethParameterListDesc::addOutputParamTexture(const char* name, const char* desc, const char* hints) {
  ZETH_ADD_OUTPUT(paramTexture);
}
int ZethParameterListDesc::addOutputParamTextureFloat(const char* name, const char* desc, const char* hints) {
  ZETH_ADD_OUTPUT(paramTextureFloat);
}
int ZethParameterListDesc::addOutputParamTextureInt(const char* name, const char* desc, const char* hints) {
  ZETH_ADD_OUTPUT(paramTextureInt);
}
int ZethParameterListDesc::addOutputParamTextureVector(const char* name, const char* desc,
                                                       const char* hints) {
  ZETH_ADD_OUTPUT(paramTextureVector);
}
int ZethParameterListDesc::addOutputParamTextureTransform(const char* name, const char* desc,
                                                          const char* hints) {
  ZETH_ADD_OUTPUT(paramTextureTransform);
}
#undef ZETH_ADD_OUTPUT

// The name may itself be an alias, since findParamIndex resolves both. An alias equal to some
// parameter's name is stored and answers 1, but a lookup still finds the parameter that bears the
// name.
int ZethParameterListDesc::setParamAliases(const char* name, const char* alias) {
  int i = findParamIndex(name);
  if (i < 0 || !alias) return 0;
  try {
    reserveIndexEntry();
    defs_[i].aliases.emplace_back(alias);
  } catch (...) {
    return 0;
  }
  indexAlias(static_cast<uint32_t>(i), alias);
  return 1;
}

int ZethParameterListDesc::registerParameters(ZethPluginHost*, ZethPluginDesc* desc) {
  // The description is reachable through the descriptor; nothing more to publish.
  return desc != nullptr;
}

// Answers null instead of throwing. The list keeps a pointer to this description for its lookups,
// so the description must stay alive while the list is used.
ZethParameterList* ZethParameterListDesc::newParameterList() const {
  try {
    return new ZethParameterList(this);
  } catch (...) {
    return nullptr;
  }
}

void ZethParameterListDesc::deleteParameterList(ZethParameterList* list) const {
  delete list;
}

int ZethParameterListDesc::findParamIndex(const char* name) const {
  // findSlot cannot probe an empty table, so that case is answered here, before the first
  // definition is added.
  if (!name || index_.empty()) return -1;
  std::string_view key(name);
  uint32_t entry = entryOf(index_[findSlot(key, nameHash(key))]);
  // Undoes the entry coding: entry 3, with or without the alias bit, is position 2.
  return entry ? static_cast<int>((entry & ~kAliasSlot) - 1) : -1;
}

const ZethParameterDef* ZethParameterListDesc::findParamDef(const char* name) const {
  int i = findParamIndex(name);
  return i < 0 ? nullptr : &defs_[i];
}

// The index prefers a value to an output of the same name, so a hidden output needs the scan
// below. Null means the name is unknown or no output bears it.
const ZethParameterDef* ZethParameterListDesc::findOutputDef(const char* name) const {
  const ZethParameterDef* def = findParamDef(name);
  if (!def || def->isOutput) return def;
  // The name means a value; an output of that name may stand beside it.
  for (const ZethParameterDef& d : defs_)
    if (d.isOutput && d.name == name) return &d;
  return nullptr;
}

const ZethParameterDef* ZethParameterListDesc::getParamDef(int index) const {
  return index >= 0 && index < getNumParams() ? &defs_[index] : nullptr;
}

// ---- values

int ZethValues::size() const {
  // Counts the one vector that the kind uses. Related kinds share storage: a bool counts in ints
  // and a texture in acolors.
  switch (kind) {
    case paramInt:
    case paramBool:
    case paramTextureInt:
      return static_cast<int>(ints.size());
    case paramFloat:
    case paramTextureFloat:
      return static_cast<int>(floats.size());
    case paramDouble:
      return static_cast<int>(doubles.size());
    case paramVector:
    case paramTextureVector:
      return static_cast<int>(vectors.size());
    case paramColor:
      return static_cast<int>(colors.size());
    case paramAColor:
    case paramTexture:
      return static_cast<int>(acolors.size());
    case paramMatrix:
    case paramTextureMatrix:
      return static_cast<int>(matrices.size());
    case paramTransform:
    case paramTextureTransform:
      return static_cast<int>(transforms.size());
    case paramString:
      return static_cast<int>(strings.size());
    case paramPlugin:
      return static_cast<int>(plugins.size());
    case paramList:
      return static_cast<int>(items.size());
  }
  return 0;
}

int ZethAnimatedParam::getKeyCount() {
  return owner_->keyCount();
}

double ZethAnimatedParam::getKeyTime(int key) {
  return key >= 0 && key < owner_->keyCount() ? owner_->keyTime(key) : 0;
}

ZethPluginParameter::ZethPluginParameter(const char* name, ZethParameterType type, bool isList)
    : name_(name ? name : ""), type_(type), isList_(isList) {
  // There is always at least one key, so keyAt and addKey can use front without a check. Its
  // values hold the static value until the first addKey.
  keys_.emplace_back();
}

ZethPluginParameter::~ZethPluginParameter() = default;

// Returns the values of the new key for the caller to fill. Keys are appended as they come and
// keyAt searches by bisection, so callers must add them in ascending time.
ZethValues& ZethPluginParameter::addKey(double time) {
  if (!animated_) {
    // The first key replaces the static value.
    animated_ = true;
    keys_.front().time = time;
    return keys_.front().values;
  }
  Key& k = keys_.emplace_back();
  k.time = time;
  return k.values;
}

PluginInterface* ZethPluginParameter::newInterface(InterfaceID id) {
  return id == EXT_ANIMATED_PARAM ? &animatedIface_ : nullptr;
}

// Finds the key in force at a time and, where blending is possible, the key after it. With keys at
// 1, 2 and 4 of equal size, time 2.5 answers key 2 with next at 4 and weight 0.25; time 0 answers
// key 1 and time 9 key 4. A null next means the returned key alone counts.
const ZethPluginParameter::Key* ZethPluginParameter::keyAt(double time, const Key** next,
                                                           float* weight) const {
  *next = nullptr;
  *weight = 0;
  // NaN compares false with every key time: it would land past the last key.
  if (keys_.size() == 1 || std::isnan(time) || time <= keys_.front().time) return &keys_.front();
  if (time >= keys_.back().time) return &keys_.back();
  // Finds the first key later than time. The checks above rule out both ends, so hi - 1 exists.
  // Among keys with equal times, the one added last becomes lo.
  auto it =
      std::upper_bound(keys_.begin(), keys_.end(), time, [](double t, const Key& k) { return t < k.time; });
  const Key* hi = &*it;
  const Key* lo = hi - 1;
  double span = hi->time - lo->time;
  // Keys with different value counts are not blended, since some elements would have no partner;
  // the earlier key holds until the next is reached.
  if (span > 0 && hi->values.size() == lo->values.size()) {
    *next = hi;
    *weight = static_cast<float>((time - lo->time) / span);
  }
  return lo;
}

int ZethPluginParameter::getCount(double time) {
  const Key* next;
  float w;
  int n = keyAt(time, &next, &w)->values.size();
  // A single value answers -1, which sets it apart from a list of one element, which answers 1.
  // Without a value both answer 0.
  if (!isList_) return n > 0 ? -1 : 0;
  return n;
}

namespace {

float lerp(float a, float b, float w) {
  return a + (b - a) * w;
}
Vector lerp(const Vector& a, const Vector& b, float w) {
  return {lerp(a.x, b.x, w), lerp(a.y, b.y, w), lerp(a.z, b.z, w)};
}
AColor lerp(const AColor& a, const AColor& b, float w) {
  return {lerp(a.r, b.r, w), lerp(a.g, b.g, w), lerp(a.b, b.b, w), lerp(a.a, b.a, w)};
}
// Blends element by element, not as a rotation: halfway between no turn and a quarter turn, the
// turned axes are only about 0.71 long.
Matrix lerp(const Matrix& a, const Matrix& b, float w) {
  Matrix m;
  for (int i = 0; i < 3; ++i) m.v[i] = lerp(a.v[i], b.v[i], w);
  return m;
}
Transform lerp(const Transform& a, const Transform& b, float w) {
  return {lerp(a.m, b.m, w), lerp(a.offs, b.offs, w)};
}

bool inRange(int index, size_t n) {
  return index >= 0 && static_cast<size_t>(index) < n;
}

// Element i of one key's values read as T; false when the storage cannot give one.
bool readFloat(const ZethValues& v, int i, double* out) {
  if (inRange(i, v.floats.size())) return *out = v.floats[i], true;
  if (inRange(i, v.doubles.size())) return *out = v.doubles[i], true;
  if (inRange(i, v.ints.size())) return *out = v.ints[i], true;
  return false;
}

bool readAColor(const ZethValues& v, int i, AColor* out) {
  if (inRange(i, v.acolors.size())) return *out = v.acolors[i], true;
  // A colour gets alpha 1, and below a plain number becomes an opaque grey: 0.5 reads as 0.5, 0.5,
  // 0.5, 1.
  if (inRange(i, v.colors.size())) return *out = {v.colors[i].r, v.colors[i].g, v.colors[i].b, 1}, true;
  double f;
  if (readFloat(v, i, &f)) {
    float g = static_cast<float>(f);
    return *out = {g, g, g, 1}, true;
  }
  return false;
}

bool readTransform(const ZethValues& v, int i, Transform* out) {
  if (inRange(i, v.transforms.size())) return *out = v.transforms[i], true;
  // A bare matrix reads as a transform with a default offset, which lets getMatrix share
  // getTransform.
  if (inRange(i, v.matrices.size())) return *out = {v.matrices[i], {}}, true;
  return false;
}

}  // namespace

int ZethPluginParameter::getInt(int index, double time) {
  const Key* next;
  float w;
  // Integers are not blended: with keys 1 and 2, the midpoint reads 1 here, where getDouble gives
  // 1.5.
  const ZethValues& v = keyAt(time, &next, &w)->values;
  if (inRange(index, v.ints.size())) return v.ints[index];
  double f;
  // The test f == f is false for NaN, for which the cast below would be undefined; it reads as 0.
  if (!readFloat(v, index, &f) || !(f == f)) return 0;
  // A float read as an integer truncates, saturating at the ends of the range.
  if (f <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (f >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  // In range by now, so the cast is defined and drops the fraction: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int>(f);
}

float ZethPluginParameter::getFloat(int index, double time) {
  return static_cast<float>(getDouble(index, time));
}

double ZethPluginParameter::getDouble(int index, double time) {
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  double a = 0, b = 0;
  if (!readFloat(v, index, &a)) return 0;
  // Values 10 and 20 with weight 0.25 give 12.5. If the next key cannot supply the element, the
  // earlier value stands.
  if (next && readFloat(next->values, index, &b)) return a + (b - a) * w;
  return a;
}

Vector ZethPluginParameter::getVector(int index, double time) {
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  if (!inRange(index, v.vectors.size())) {
    AColor c;
    // A colour reads as a vector through r, g, b, and the number 2 reads as 2, 2, 2.
    if (readAColor(v, index, &c)) return {c.r, c.g, c.b};
    return {};
  }
  if (next && inRange(index, next->values.vectors.size()))
    return lerp(v.vectors[index], next->values.vectors[index], w);
  return v.vectors[index];
}

Color ZethPluginParameter::getColor(int index, double time) {
  AColor c = getAColor(index, time);
  return {c.r, c.g, c.b};
}

AColor ZethPluginParameter::getAColor(int index, double time) {
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  AColor a{0, 0, 0, 1}, b;
  if (!readAColor(v, index, &a)) {
    // readAColor does not look at vectors, so they are turned into opaque colours here; what still
    // cannot be read gives opaque black.
    if (inRange(index, v.vectors.size()))
      return {v.vectors[index].x, v.vectors[index].y, v.vectors[index].z, 1};
    return {0, 0, 0, 1};
  }
  if (next && readAColor(next->values, index, &b)) return lerp(a, b, w);
  return a;
}

Matrix ZethPluginParameter::getMatrix(int index, double time) {
  return getTransform(index, time).m;
}

Transform ZethPluginParameter::getTransform(int index, double time) {
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  Transform a, b;
  if (!readTransform(v, index, &a)) return {};
  if (next && readTransform(next->values, index, &b)) return lerp(a, b, w);
  return a;
}

const char* ZethPluginParameter::getString(int index, double time) {
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  // Strings step from key to key without blending. The pointer belongs to the stored string and
  // must not be freed.
  return inRange(index, v.strings.size()) ? v.strings[index].c_str() : nullptr;
}

PluginBase* ZethPluginParameter::getPlugin(int index, double time, const char** outputName) {
  // Cleared first so that it is defined on each path. It is set only when the connection names an
  // output, and then points into the stored reference.
  if (outputName) *outputName = nullptr;
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  if (!inRange(index, v.plugins.size())) return nullptr;
  const ZethValues::PluginRef& r = v.plugins[index];
  if (outputName && !r.output.empty()) *outputName = r.output.c_str();
  return r.target;
}

ZethPluginParameter* ZethPluginParameter::getListItem(int index, double time) {
  const Key* next;
  float w;
  const ZethValues& v = keyAt(time, &next, &w)->values;
  return inRange(index, v.items.size()) ? v.items[index].get() : nullptr;
}

// The array getters hand out the key's own storage, so they neither convert nor blend:
// getFloatArray on a parameter of doubles gives null and count 0.
#define ZETH_ARRAY_GETTER(Type, method, field)                             \
  const Type* ZethPluginParameter::method(int* count, double time) const { \
    const Key* next;                                                       \
    float w;                                                               \
    const ZethValues& v = keyAt(time, &next, &w)->values;                  \
    if (count) *count = static_cast<int>(v.field.size());                  \
    return v.field.empty() ? nullptr : v.field.data();                     \
  }
ZETH_ARRAY_GETTER(int, getIntArray, ints)
ZETH_ARRAY_GETTER(float, getFloatArray, floats)
ZETH_ARRAY_GETTER(Vector, getVectorArray, vectors)
ZETH_ARRAY_GETTER(Color, getColorArray, colors)
#undef ZETH_ARRAY_GETTER

// ---- lists

ZethParameterList::ZethParameterList(const ZethParameterListDesc* desc)
    : desc_(desc), values_(desc ? desc->getNumParams() : 0, nullptr) {}

ZethParameterList::~ZethParameterList() {
  // The list owns the values it holds. Slots that were not set are null, for which delete does
  // nothing.
  for (ZethPluginParameter* p : values_) delete p;
}

ZethPluginParameter* ZethParameterList::getParam(const char* name) {
  return desc_ ? getParam(desc_->findParamIndex(name)) : nullptr;
}

ZethPluginParameter* ZethParameterList::getParam(int index) {
  return index >= 0 && index < getNumParams() ? values_[index] : nullptr;
}

// Takes ownership when it answers 1; on 0 the caller still owns param. A different value already
// in the slot is deleted, so pointers to it from earlier getParam calls become invalid.
int ZethParameterList::setParameter(ZethPluginParameter* param) {
  if (!param || !desc_) return 0;
  int i = desc_->findParamIndex(param->getName());
  // A definition added after the list was made has no slot here and is refused.
  if (i < 0 || i >= getNumParams()) return 0;
  // Setting the same object again must not delete it.
  if (values_[i] != param) delete values_[i];
  values_[i] = param;
  return 1;
}

}  // namespace ZUtils
