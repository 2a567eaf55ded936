/*
 * Turns generated table records into registered plug-in types. Constructing a TableDescriptor
 * walks the type's run of ParamRecords; addOne maps each record to one registration call on the
 * descriptor's own parameter list, and the joint outcome goes to finishRegistration. Instances
 * find their interface ids through the descriptor that made them. Descriptors keep references into
 * the TableData, so the tables must outlive them.
 */
#include "table_types.h"

namespace {

using namespace ZUtils;

// An instance: parameter values only; it answers the ids of its type's set.
class TableInstance final : public ZethPlugin {
 public:
  using ZethPlugin::ZethPlugin;
  PluginInterface* newInterface(InterfaceID id) override {
    // The cast holds only while pluginDesc is a TableDescriptor, so this class must not be created
    // for another kind of descriptor.
    auto* type = static_cast<TableDescriptor*>(pluginDesc);
    // Adding 1 steps over the leading EXT_ZETH_PLUGIN and leaves the type's own ids up to the
    // terminating zero.
    return dummyInterface(this, id, type->interfaceSet() + 1);
  }
};

Vector vectorAt(const float* f) {
  return {f[0], f[1], f[2]};
}

// Takes nine consecutive floats, as three vectors starting at offsets 0, 3 and 6.
Matrix matrixAt(const float* f) {
  return Matrix{{vectorAt(f), vectorAt(f + 3), vectorAt(f + 6)}};
}

int addOne(ZethParameterListDesc& d, const TableData& data, const ParamRecord& r) {
  const char* name = data.strings + r.name;
  const char* desc = r.flags & kHasDescription ? data.strings + r.description : nullptr;
  const char* hints = r.flags & kHasHints ? data.strings + r.hints : nullptr;
  const bool hasDefault = r.flags & kHasDefault;
  const int count = r.count;
  // Reads the same 32 bits as a signed number: a value of 0xFFFFFFFF is the int default -1.
  const int i = static_cast<int32_t>(r.value);
  const float* f = data.floats + r.value;
  switch (r.kind) {
    case RecordKind::Int:
      return d.addParamInt(name, i, count, desc, hints);
    case RecordKind::Bool:
      return d.addParamBool(name, i != 0, count, desc, hints);
    case RecordKind::Float:
      return d.addParamFloat(name, *f, count, desc, hints);
    case RecordKind::Double:
      return d.addParamDouble(name, data.doubles[r.value], count, desc, hints);
    case RecordKind::String:
      // A null default needs its own marker because offset 0 is a valid place in the string block.
      return d.addParamString(name, r.value == kNullText ? nullptr : data.strings + r.value, count, desc,
                              hints);
    case RecordKind::Color:
      return d.addParamColor(name, Color{f[0], f[1], f[2]}, count, desc, hints);
    case RecordKind::AColor:
      return d.addParamAColor(name, AColor{f[0], f[1], f[2], f[3]}, count, desc, hints);
    case RecordKind::Vector:
      return d.addParamVector(name, vectorAt(f), count, desc, hints);
    case RecordKind::Matrix:
      return d.addParamMatrix(name, matrixAt(f), count, desc, hints);
    case RecordKind::Transform:
      // Uses twelve floats: 0 to 8 for the matrix, 9 to 11 for the offset vector.
      return d.addParamTransform(name, r.flags & kPlacementFlag ? 1 : 0,
                                 Transform{matrixAt(f), vectorAt(f + 9)}, count, desc, hints);
    case RecordKind::Plugin:
      return d.addParamPlugin(name, data.interfaces[r.value], count, desc, hints);
    case RecordKind::Texture:
      // Without a default the shorter overload is called and the float pool is not read.
      return hasDefault ? d.addParamTexture(name, AColor{f[0], f[1], f[2], f[3]}, count, desc, hints)
                        : d.addParamTexture(name, count, desc, hints);
    case RecordKind::TextureFloat:
      return hasDefault ? d.addParamTextureFloat(name, *f, count, desc, hints)
                        : d.addParamTextureFloat(name, count, desc, hints);
    case RecordKind::TextureInt:
      return hasDefault ? d.addParamTextureInt(name, i, count, desc, hints)
                        : d.addParamTextureInt(name, count, desc, hints);
    case RecordKind::TextureVector:
      return d.addParamTextureVector(name, vectorAt(f), count, desc, hints);
    case RecordKind::TextureMatrix:
      return d.addParamTextureMatrix(name, matrixAt(f), count, desc, hints);
    case RecordKind::TextureTransform:
      return d.addParamTextureTransform(name, Transform{matrixAt(f), vectorAt(f + 9)}, count, desc, hints);
    case RecordKind::Mixed:
      return d.addParam(name, paramList, count, desc, hints);
    case RecordKind::OutputTexture:
      return d.addOutputParamTexture(name, desc, hints);
    case RecordKind::OutputTextureFloat:
      return d.addOutputParamTextureFloat(name, desc, hints);
    case RecordKind::OutputTextureInt:
      return d.addOutputParamTextureInt(name, desc, hints);
    case RecordKind::OutputTextureVector:
      return d.addOutputParamTextureVector(name, desc, hints);
    case RecordKind::OutputTextureTransform:
      return d.addOutputParamTextureTransform(name, desc, hints);
    case RecordKind::Alias:
      return d.setParamAliases(name, data.strings + r.value);
  }
  // Reached only by a kind outside the enum; the 0 makes addTableParameters report failure.
  return 0;
}

}  // namespace

bool addTableParameters(ZethParameterListDesc& desc, const TableData& data, const TypeRecord& type) {
  int added = 1;
  const ParamRecord* r = data.params + type.firstParam;
  // One 0 clears the flag for good, yet the remaining records are still registered. A type with no
  // records counts as success.
  for (uint32_t n = 0; n < type.paramRecords; ++n) added &= addOne(desc, data, r[n]);
  return added == 1;
}

// The references are bound before the body runs, so getPluginID and getName already work during
// registration.
TableDescriptor::TableDescriptor(const TableData& data, int index) : data_(data), type_(data.types[index]) {
  finishRegistration(this, addTableParameters(ownParamListDesc, data_, type_));
}

Plugin* TableDescriptor::newPlugin(void*) {
  return newDummy<TableInstance>(this);
}
