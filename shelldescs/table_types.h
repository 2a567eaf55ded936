#pragma once

// The descriptor and instance classes of every table type: one pattern whose
// constants (id, name, interface set, parameter records) come from the type's record.

#include "descriptor_framework.h"
#include "table_records.h"

// Adds the records' parameters in order; true when every one was added.
bool addTableParameters(ZUtils::ZethParameterListDesc& desc, const TableData& data, const TypeRecord& type);

class TableDescriptor final : public DummyClassDesc {
 public:
  // Registers the type at construction: its parameters, then its place in the list.
  TableDescriptor(const TableData& data, int index);
  PluginID getPluginID() override { return type_.id; }
  Plugin* newPlugin(void*) override;
  bool supportsInterface(InterfaceID id) override { return isInIdList(interfaceSet(), id); }
  const char* getName() override { return data_.strings + type_.name; }
  // EXT_ZETH_PLUGIN, then the type's own ids, zero-terminated.
  const InterfaceID* interfaceSet() const { return data_.interfaceSets[type_.interfaceSet]; }

 private:
  const TableData& data_;
  const TypeRecord& type_;
};
