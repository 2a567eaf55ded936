// One installer variable as the variable manager keeps it: fixed-capacity texts,
// copied in and out by value so that no caller holds a pointer into the table.
#pragma once

#include <cstdint>

struct VariableRecord {
  // The words of a definition's Flags attribute; no other bit is stored.
  static constexpr uint32_t kRecalculate = 1;
  static constexpr uint32_t kVerbatim = 2;
  static constexpr uint32_t kTemporary = 4;
  static constexpr uint32_t kStoredFlags = 7;
  // Only in the flags argument of a store: an existing variable keeps its flags.
  static constexpr uint32_t kKeepFlags = 0x10000;

  static constexpr int kNameSize = 1024;
  static constexpr int kValueSize = 1560;

  uint32_t flags = 0;
  char name[kNameSize] = {};
  char value[kValueSize] = {};
  // A recalculated variable is computed again from this text, which names other
  // variables as $NAME.
  char expression[kValueSize] = {};
  char defaultValue[kValueSize] = {};
};

// What a look-up found.
namespace LookupStatus {
constexpr int kEmbedded = 0;  // in an embedded manager, through [ALIAS/NAME]
constexpr int kComputed = 1;  // predefined, environment, or a [?NAME] test
constexpr int kUndefined = 2;
constexpr int kStored = 3;  // in the manager's own table
}  // namespace LookupStatus

// The variable exists as a record somewhere.
inline bool isStoredStatus(int status) {
  return status == LookupStatus::kEmbedded || status == LookupStatus::kStored;
}
