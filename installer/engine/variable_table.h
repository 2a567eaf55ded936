// VariableTable: the variables of one manager, a hash map from name (byte for byte)
// to a record the table owns. A record holds its texts at their length (within the
// bounds of VariableRecord, into which it is copied out): an installation may
// define thousands of variables. Copies are deep, so an exported table stays valid,
// and shares nothing, while the manager goes on changing on another thread.
#pragma once

#include <cstdint>

#include "engine/variable_record.h"
#include "system/zutils/hash_map.h"
#include "system/zutils/ref_string.h"

struct StoredVariable {
  uint32_t flags = 0;
  ZUtils::RefString name;
  ZUtils::RefString value;
  ZUtils::RefString expression;
  ZUtils::RefString defaultValue;

  // The texts cut to the record's capacities.
  void copyTo(VariableRecord& out) const;
  void assign(const VariableRecord& record);
};

class VariableTable {
 public:
  VariableTable() = default;
  VariableTable(const VariableTable& other) { copyFrom(other); }
  VariableTable& operator=(const VariableTable& other);
  ~VariableTable() { clear(); }

  // The stored record, or null.
  StoredVariable* find(const char* name);
  const StoredVariable* find(const char* name) const;
  // Stores the record under its name, replacing one held; false when memory is short.
  bool put(const VariableRecord& record);
  void clear();

  int32_t size() const { return map_.size(); }
  // Iteration in slot order: slots that hold no record give null.
  int32_t slotCount() const { return map_.slotCount(); }
  const StoredVariable* atSlot(int32_t slot) const {
    return map_.occupied(slot) ? map_.value(slot) : nullptr;
  }

 private:
  void copyFrom(const VariableTable& other);

  ZUtils::HashMap<StoredVariable*> map_;
};
