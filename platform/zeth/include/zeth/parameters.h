#pragma once

// The parameter model of plug-in instances: per-type descriptions (definitions in
// add order with kinds, counts and defaults), per-instance lists, and value objects
// holding single values, typed lists stored as contiguous arrays, mixed and nested
// lists, plug-in references with output names, and animated keys.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zeth/core_allocator.h"
#include "zeth/export.h"
#include "zeth/math_types.h"
#include "zeth/plugin.h"

namespace ZUtils {

enum ZethParameterType {
  paramInt = 0,
  paramFloat = 1,
  paramDouble = 2,
  paramBool = 3,
  paramVector = 4,
  paramColor = 5,
  paramAColor = 6,
  paramMatrix = 7,
  paramTransform = 8,
  paramString = 9,
  paramPlugin = 10,
  paramTexture = 11,
  paramList = 12,
  paramTextureFloat = 13,
  paramTextureInt = 14,
  paramTextureVector = 15,
  paramTextureMatrix = 16,
  paramTextureTransform = 17,
};

// Printable name of a kind ("int", "texture float", ...).
ZETH_API const char* parameterTypeName(ZethParameterType type);

class ZethParameterList;
class ZethPluginDesc;
class ZethPluginHost;
class ZethPluginParameter;

struct ZethDefaultValue {
  int i = 0;
  float f = 0;
  double d = 0;
  Vector v;
  Color c;
  AColor ac;
  Transform t;  // matrix defaults use t.m
  zeth::CoreString s;
  bool stringIsNull = false;
};

struct ZethParameterDef {
  zeth::CoreString name;
  ZethParameterType type = paramInt;
  int count = -1;  // -1 one value, 0 a list of any length, n > 0 exactly n values
  bool hasDefault = false;
  bool isOutput = false;
  int transformFlag = 0;
  InterfaceID pluginInterface = 0;  // what a referenced plug-in must answer; 0 any
  zeth::CoreString description;
  zeth::CoreString hints;
  bool hasDescription = false;
  bool hasHints = false;
  ZethDefaultValue defaultValue;
  std::vector<zeth::CoreString> aliases;

  bool isList() const { return count >= 0 || type == paramList; }
};

// Every add operation answers 1, or 0 when memory ran out and nothing was added.
class ZETH_API ZethParameterListDesc {
 public:
  ZethParameterListDesc();
  virtual ~ZethParameterListDesc();
  ZethParameterListDesc(const ZethParameterListDesc&) = delete;
  ZethParameterListDesc& operator=(const ZethParameterListDesc&) = delete;

  int addParamInt(const char* name, int def, int count, const char* desc, const char* hints);
  int addParamBool(const char* name, bool def, int count, const char* desc, const char* hints);
  int addParamFloat(const char* name, float def, int count, const char* desc, const char* hints);
  int addParamDouble(const char* name, double def, int count, const char* desc, const char* hints);
  int addParamString(const char* name, const char* def, int count, const char* desc, const char* hints);
  int addParamColor(const char* name, const Color& def, int count, const char* desc, const char* hints);
  int addParamAColor(const char* name, const AColor& def, int count, const char* desc, const char* hints);
  int addParamVector(const char* name, const Vector& def, int count, const char* desc, const char* hints);
  int addParamMatrix(const char* name, const Matrix& def, int count, const char* desc, const char* hints);
  int addParamTransform(const char* name, int flag, const Transform& def, int count, const char* desc,
                        const char* hints);
  int addParamPlugin(const char* name, InterfaceID required, int count, const char* desc, const char* hints);
  int addParamTexture(const char* name, const AColor& def, int count, const char* desc, const char* hints);
  int addParamTexture(const char* name, int count, const char* desc, const char* hints);
  int addParamTextureFloat(const char* name, float def, int count, const char* desc, const char* hints);
  int addParamTextureFloat(const char* name, int count, const char* desc, const char* hints);
  int addParamTextureInt(const char* name, int def, int count, const char* desc, const char* hints);
  int addParamTextureInt(const char* name, int count, const char* desc, const char* hints);
  int addParamTextureVector(const char* name, const Vector& def, int count, const char* desc,
                            const char* hints);
  int addParamTextureMatrix(const char* name, const Matrix& def, int count, const char* desc,
                            const char* hints);
  int addParamTextureTransform(const char* name, const Transform& def, int count, const char* desc,
                               const char* hints);
  int addParam(const char* name, ZethParameterType type, int count, const char* desc, const char* hints);
  int addOutputParamTexture(const char* name, const char* desc, const char* hints);
  int addOutputParamTextureFloat(const char* name, const char* desc, const char* hints);
  int addOutputParamTextureInt(const char* name, const char* desc, const char* hints);
  int addOutputParamTextureVector(const char* name, const char* desc, const char* hints);
  int addOutputParamTextureTransform(const char* name, const char* desc, const char* hints);
  // Gives a declared parameter a second name; 0 when the name is not declared.
  int setParamAliases(const char* name, const char* alias);
  int registerParameters(ZethPluginHost* host, ZethPluginDesc* desc);

  // Null when memory is short.
  ZethParameterList* newParameterList() const;
  void deleteParameterList(ZethParameterList* list) const;

  // The definition a name (or alias) means, else null: the first value parameter
  // of that name, else its first output (a list may declare an output and a value
  // of one name), else the earliest definition carrying it as an alias.
  const ZethParameterDef* findParamDef(const char* name) const;
  // Position of that definition, else -1.
  int findParamIndex(const char* name) const;
  // The first output of the name, else null: what a reference "instance::name" reads.
  const ZethParameterDef* findOutputDef(const char* name) const;
  const ZethParameterDef* getParamDef(int index) const;
  int getNumParams() const { return static_cast<int>(defs_.size()); }

 private:
  template <class Fill>
  int add(const char* name, ZethParameterType type, int count, const char* desc, const char* hints,
          Fill&& fill);
  // The index of names and aliases: open addressing over a power-of-two table whose
  // slots hold a definition's position plus one (kAliasSlot set for an alias) in the
  // low half and the name's hash in the high half, so that probes rarely compare
  // names. It answers what a scan would: the first value definition of a name, else
  // its first output, else the first definition (by position) carrying the name as
  // an alias.
  static constexpr uint32_t kAliasSlot = 0x80000000u;
  // Makes room for one more entry; may throw, and then changes nothing.
  void reserveIndexEntry();
  void indexName(uint32_t position);
  void indexAlias(uint32_t position, std::string_view alias);
  size_t findSlot(std::string_view name, uint64_t hash) const;
  bool slotNames(uint32_t entry, std::string_view name) const;

  std::vector<ZethParameterDef> defs_;
  std::vector<uint64_t> index_;
  size_t indexEntries_ = 0;
};

// Values of one key (or of a value that is not animated).
struct ZethValues {
  struct PluginRef {
    zeth::CoreString name;    // instance name as written
    zeth::CoreString output;  // output name after "::", empty when none
    Plugin* target = nullptr;
    // Where it was written, for reporting it: the line, the file of the parse, the
    // stretch of text in reading order and the top file's line it was read at.
    int line = 0;
    int file = 0;
    int segment = 0;
    int topLine = 0;
    int state = 0;  // 0 not resolved yet, 1 resolved, 2 reported (missing, or not fit to be referenced)
  };

  ZethParameterType kind = paramInt;  // storage kind of the elements
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<Vector> vectors;
  std::vector<Color> colors;
  std::vector<AColor> acolors;
  std::vector<Matrix> matrices;
  std::vector<Transform> transforms;
  std::vector<zeth::CoreString> strings;
  std::vector<PluginRef> plugins;
  std::vector<std::unique_ptr<ZethPluginParameter>> items;  // mixed lists

  int size() const;
};

// The key-count interface of a value object (EXT_ANIMATED_PARAM).
class ZETH_API ZethAnimatedParam : public PluginInterface {
 public:
  explicit ZethAnimatedParam(ZethPluginParameter* owner) : owner_(owner) {}
  InterfaceID getId() override { return EXT_ANIMATED_PARAM; }
  PluginBase* getOwner() override { return nullptr; }
  const char* getName() override { return "EXT_ANIMATED_PARAM"; }
  void release() override {}
  virtual int getKeyCount();
  virtual double getKeyTime(int key);

 private:
  ZethPluginParameter* owner_;
};

class ZETH_API ZethPluginParameter : public PluginAllocated {
 public:
  struct Key {
    double time = 0;
    ZethValues values;
  };

  ZethPluginParameter(const char* name, ZethParameterType type, bool isList);
  virtual ~ZethPluginParameter();
  ZethPluginParameter(const ZethPluginParameter&) = delete;
  ZethPluginParameter& operator=(const ZethPluginParameter&) = delete;

  // EXT_ANIMATED_PARAM answers the key-count interface; anything else null.
  virtual PluginInterface* newInterface(InterfaceID id);
  // -1 for a single value; a list's length (at that time when it is animated).
  // Readers take the absolute value as the number of elements.
  virtual int getCount(double time);
  virtual int getInt(int index, double time);
  virtual float getFloat(int index, double time);
  virtual Vector getVector(int index, double time);
  virtual Color getColor(int index, double time);
  virtual AColor getAColor(int index, double time);
  virtual Transform getTransform(int index, double time);
  virtual const char* getString(int index, double time);
  // The referenced instance or null; outputName (when given) receives the output name or null.
  virtual PluginBase* getPlugin(int index, double time, const char** outputName);
  virtual double getDouble(int index, double time);
  virtual Matrix getMatrix(int index, double time);
  // A mixed list's element, itself a value object, or null.
  virtual ZethPluginParameter* getListItem(int index, double time);
  virtual const char* getName() { return name_.c_str(); }
  virtual ZethParameterType getType() { return type_; }

  // A time that is not a number reads the first key; getters answer a fixed
  // default for an index outside the values.

  // Whole typed lists without a copy (the key at or before the time); null when the
  // storage is of another kind. count receives the number of elements.
  const int* getIntArray(int* count, double time) const;
  const float* getFloatArray(int* count, double time) const;
  const Vector* getVectorArray(int* count, double time) const;
  const Color* getColorArray(int* count, double time) const;

  bool isList() const { return isList_; }
  bool isAnimated() const { return keys_.size() > 1 || animated_; }
  int keyCount() const { return static_cast<int>(keys_.size()); }
  double keyTime(int key) const { return keys_[key].time; }

  // Building: the value (or first key) and further keys in ascending time.
  ZethValues& values() { return keys_.front().values; }
  const ZethValues& values() const { return keys_.front().values; }
  ZethValues& addKey(double time);
  std::vector<Key>& keys() { return keys_; }

 private:
  const Key* keyAt(double time, const Key** next, float* weight) const;

  zeth::CoreString name_;
  ZethParameterType type_;
  bool isList_;
  bool animated_ = false;
  std::vector<Key> keys_;
  ZethAnimatedParam animatedIface_{this};
};

class ZETH_API ZethParameterList : public PluginAllocated {
 public:
  explicit ZethParameterList(const ZethParameterListDesc* desc);
  virtual ~ZethParameterList();
  ZethParameterList(const ZethParameterList&) = delete;
  ZethParameterList& operator=(const ZethParameterList&) = delete;

  virtual ZethPluginParameter* getParam(const char* name);
  virtual ZethPluginParameter* getParam(int index);
  // Takes the value over when its name is declared (replacing an earlier one) and
  // answers 1; otherwise answers 0 and the caller keeps it.
  virtual int setParameter(ZethPluginParameter* param);

  const ZethParameterListDesc* getDesc() const { return desc_; }
  int getNumParams() const { return static_cast<int>(values_.size()); }

 private:
  const ZethParameterListDesc* desc_;
  std::vector<ZethPluginParameter*> values_;  // by position in the description
};

}  // namespace ZUtils
