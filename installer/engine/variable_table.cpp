/*
 * Keeps the variables of one manager as heap records reached through a hash map by name. The map
 * holds only pointers, so the table deletes the records itself in clear, which the destructor and
 * the assignment also go through. Data comes in as a fixed-size VariableRecord through put, is
 * held as strings of their own length, and goes out through copyTo, cut to the arrays of the
 * record.
 */
#include "engine/variable_table.h"

#include <cstring>
#include <new>

namespace {

// A null source gives an empty text. At most size - 1 bytes are copied, so a name array of 1024
// takes 1023 and the terminator.
void copyCut(char* destination, const char* source, size_t size) {
  size_t length = source ? strnlen(source, size - 1) : 0;
  if (length) std::memcpy(destination, source, length);
  destination[length] = 0;
}

// A text of its own (never a shared block): tables are copied across threads.
ZUtils::RefString ownCopy(const ZUtils::RefString& text) {
  return ZUtils::RefString::fromCString(text.c_str());
}

}  // namespace

void StoredVariable::copyTo(VariableRecord& out) const {
  out.flags = flags;
  copyCut(out.name, name.c_str(), sizeof out.name);
  copyCut(out.value, value.c_str(), sizeof out.value);
  copyCut(out.expression, expression.c_str(), sizeof out.expression);
  copyCut(out.defaultValue, defaultValue.c_str(), sizeof out.defaultValue);
}

void StoredVariable::assign(const VariableRecord& record) {
  flags = record.flags;
  name = ZUtils::RefString::fromCString(record.name);
  value = ZUtils::RefString::fromCString(record.value);
  expression = ZUtils::RefString::fromCString(record.expression);
  defaultValue = ZUtils::RefString::fromCString(record.defaultValue);
}

VariableTable& VariableTable::operator=(const VariableTable& other) {
  // Without this test a self-assignment would delete the records it is about to copy.
  if (this != &other) {
    clear();
    copyFrom(other);
  }
  return *this;
}

void VariableTable::copyFrom(const VariableTable& other) {
  for (int32_t slot = 0; slot < other.slotCount(); ++slot) {
    const StoredVariable* stored = other.atSlot(slot);
    if (!stored) continue;
    auto* copy = new (std::nothrow) StoredVariable;
    if (!copy) continue;
    copy->flags = stored->flags;
    copy->name = ownCopy(stored->name);
    copy->value = ownCopy(stored->value);
    copy->expression = ownCopy(stored->expression);
    copy->defaultValue = ownCopy(stored->defaultValue);
    try {
      map_.findOrInsert(copy->name.text()) = copy;
    } catch (...) {
      delete copy;
    }
  }
}

StoredVariable* VariableTable::find(const char* name) {
  StoredVariable** found = map_.get(name);
  return found ? *found : nullptr;
}

const StoredVariable* VariableTable::find(const char* name) const {
  int32_t slot = map_.find(name);
  // The map answers slotCount() for a name it does not hold.
  return slot == map_.slotCount() ? nullptr : map_.value(slot);
}

bool VariableTable::put(const VariableRecord& record) {
  // A held record is overwritten in place, so its address and its map entry stay as they are.
  if (StoredVariable* existing = find(record.name)) {
    existing->assign(record);
    return true;
  }
  auto* copy = new (std::nothrow) StoredVariable;
  if (!copy) return false;
  try {
    copy->assign(record);
    map_.findOrInsert(copy->name.text()) = copy;
  } catch (...) {
    delete copy;
    return false;
  }
  return true;
}

void VariableTable::clear() {
  // The map would not delete what its pointers name, so the records go first, while the slots can
  // still be walked.
  for (int32_t slot = 0; slot < map_.slotCount(); ++slot)
    if (map_.occupied(slot)) delete map_.value(slot);
  map_.clear();
}
