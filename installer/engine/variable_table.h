// VariableTable: the variables of one manager, a hash map from name (byte for byte)
// to a record the table owns. Copies are deep, so an exported table stays valid
// while the manager goes on changing.
#pragma once

#include <cstdint>

#include "engine/variable_record.h"
#include "system/zutils/hash_map.h"

class VariableTable {
 public:
  VariableTable() = default;
  VariableTable(const VariableTable& other) { copyFrom(other); }
  VariableTable& operator=(const VariableTable& other);
  ~VariableTable() { clear(); }

  // The stored record, or null.
  VariableRecord* find(const char* name);
  const VariableRecord* find(const char* name) const;
  // Stores a copy under the record's name; false when memory is short.
  bool put(const VariableRecord& record);
  void clear();

  int32_t size() const { return map_.size(); }
  // Iteration in slot order: slots that hold no record give null.
  int32_t slotCount() const { return map_.slotCount(); }
  const VariableRecord* atSlot(int32_t slot) const {
    return map_.occupied(slot) ? map_.value(slot) : nullptr;
  }

 private:
  void copyFrom(const VariableTable& other);

  ZUtils::HashMap<VariableRecord*> map_;
};
