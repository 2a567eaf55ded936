// VariableManager: the variables of one installation. It answers references in
// texts ([NAME], [?NAME], [$ENV], [ALIAS/NAME], [NAME:start:length]), evaluates
// conditions, and computes recalculated variables again from their $NAME
// expressions whenever another variable is stored.
//
// Look-ups and stores hold the manager's re-entrant lock (and an embedded
// manager's own lock when they reach it), so the dialog thread and the
// installation thread may use one manager at once. Expansions and conditions take
// no lock of their own: a text expanded while another thread stores may mix old and
// new values. Nothing here throws.
#pragma once

#include <cstdint>

#include "engine/predefined_variables_callback.h"
#include "engine/variable_record.h"
#include "engine/variable_table.h"
#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"
#include "win/critical_section.h"

class PConsole;

class VariableManager {
 public:
  static constexpr int kNameCapacity = VariableRecord::kNameSize - 1;
  static constexpr int kValueCapacity = VariableRecord::kValueSize - 1;

  VariableManager();
  ~VariableManager();
  VariableManager(const VariableManager&) = delete;
  VariableManager& operator=(const VariableManager&) = delete;

  // Fails (code -1) for an empty alias; predefined and log may be null.
  ZUtils::ErrorCode init(const char* alias, PredefinedVariablesCallback* predefined, PConsole* log);
  // The manager of an embedded installation, reached as [ALIAS/NAME]; not owned.
  ZUtils::ErrorCode addEmbeddedVariableManager(VariableManager* manager);
  void setRecalculationEnabled(bool enabled) { recalculationDisabled_ = !enabled; }
  const char* alias() const { return alias_.text(); }

  // Reading. The buffer may be null; record receives a copy for a stored variable.
  int lookupVariable(const char* reference, char* buffer, int capacity, VariableRecord* record);
  int getVariable(const char* reference, char* buffer, int capacity) {
    return lookupVariable(reference, buffer, capacity, nullptr);
  }
  int getDefaultValue(const char* reference, char* buffer, int capacity);
  // The full result's length plus 1, whatever the capacity (a null buffer measures);
  // 0 for an empty text or, with stopOnUndefined, an undefined reference.
  int expand(const char* text, char* buffer, int capacity, bool stopOnUndefined);
  int expandToString(const char* text, ZUtils::RefString& out, bool stopOnUndefined);
  // $NAME references; false when a name is undefined or the result does not fit.
  bool expandDollarReferences(const char* text, char* buffer, int capacity);
  // 1 holds, 0 does not, -1 faulty; an empty text holds.
  int evaluateCondition(const char* text);
  static int parseCondition(const char* expanded);
  // A deep copy of the table, made under the lock.
  void exportVariables(VariableTable& target);

  // Writing. Null value, expression or default keep an existing variable's field.
  int storeVariable(const char* name, const char* value, const char* expression, uint32_t flags,
                    const char* defaultValue);
  // Keeps the flags but clears recalculate.
  int setVariable(const char* name, const char* value) {
    return storeVariable(name, value, nullptr, VariableRecord::kKeepFlags, nullptr);
  }
  int setDefaultValue(const char* name, const char* defaultValue) {
    return storeVariable(name, nullptr, nullptr, VariableRecord::kKeepFlags, defaultValue);
  }
  // "[NAME]='value'": the name between the first '[' and the last ']', the value
  // between the first and the last single quote.
  int assignFromText(const char* text);
  // Mode 2: the value becomes the default value; otherwise the expression is
  // computed again. A failed computation keeps the value.
  int resetVariable(const char* reference, int mode);
  // Computes every recalculated variable again, here and in the embedded managers,
  // leaving out the variable the record names (none for null).
  void recalculate(const VariableRecord* excluded);

 private:
  class Lock;

  int lookup(const char* reference, char* buffer, int capacity, VariableRecord* record,
             VariableManager** owner);
  int applyModifiers(const char* reference, char* buffer, int capacity, VariableRecord* record,
                     VariableManager** owner);
  int lookupEnvironment(const char* name, char* buffer, int capacity);
  VariableManager* findEmbedded(const char* alias, int aliasLength);
  // Replaces the value of a record of this table under this manager's lock.
  void writeValue(const char* name, const char* value);
  void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

  VariableTable variables_;
  ZE::Table<VariableManager*> embedded_{100};
  ZUtils::RefString alias_;
  PredefinedVariablesCallback* predefined_ = nullptr;
  PConsole* log_ = nullptr;
  bool recalculationDisabled_ = false;
  win::CRITICAL_SECTION lock_;
};
