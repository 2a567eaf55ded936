#include "engine/variable_table.h"

#include <new>

VariableTable& VariableTable::operator=(const VariableTable& other) {
  if (this != &other) {
    clear();
    copyFrom(other);
  }
  return *this;
}

void VariableTable::copyFrom(const VariableTable& other) {
  for (int32_t slot = 0; slot < other.slotCount(); ++slot)
    if (const VariableRecord* record = other.atSlot(slot)) put(*record);
}

VariableRecord* VariableTable::find(const char* name) {
  VariableRecord** found = map_.get(name);
  return found ? *found : nullptr;
}

const VariableRecord* VariableTable::find(const char* name) const {
  int32_t slot = map_.find(name);
  return slot == map_.slotCount() ? nullptr : map_.value(slot);
}

bool VariableTable::put(const VariableRecord& record) {
  if (VariableRecord* existing = find(record.name)) {
    if (existing != &record) *existing = record;
    return true;
  }
  auto* copy = new (std::nothrow) VariableRecord(record);
  if (!copy) return false;
  try {
    map_.findOrInsert(copy->name) = copy;
  } catch (...) {
    delete copy;
    return false;
  }
  return true;
}

void VariableTable::clear() {
  for (int32_t slot = 0; slot < map_.slotCount(); ++slot)
    if (map_.occupied(slot)) delete map_.value(slot);
  map_.clear();
}
