/*
 * Keeps installer variables as named records, answers references to them, expands references
 * inside texts and brings dependent values up to date. Reads funnel into lookup, which tries
 * computed forms, embedded managers, the environment, predefined values and its own table in turn.
 * storeVariable uses the same look-up to learn whether a name is new, stored or not writable, and
 * calls recalculate after changing an existing record. Two notations coexist: expand replaces
 * [NAME] in texts, expandDollarReferences replaces $NAME in recorded expressions. A critical
 * section per manager guards its table.
 */
#include "engine/variable_manager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/condition_parser.h"
#include "system/zutils/console.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/process_environment.h"

namespace {

constexpr int kConditionBufferStep = 2048;
constexpr int kExpandValueSize = 1560;
constexpr int kDollarValueSize = 1024;
constexpr int kRecalculateCapacity = 1024;

// Decides whether '[' opens a reference. In "[ x]" or "[]" the next character does not qualify, so
// the bracket stays literal text.
bool startsReference(char c) {
  return c == '$' || c == '/' || c == '?' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Ends a $ reference at the first other character. Since '$' itself counts, $$PATH yields the name
// $PATH, which lookup takes from the environment.
bool isNameChar(char c) {
  return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void copyCut(char* destination, const char* source, int size) {
  if (!destination || size <= 0) return;
  size_t length = source ? strnlen(source, static_cast<size_t>(size - 1)) : 0;
  std::memcpy(destination, source, length);
  destination[length] = 0;
}

// The expression names the variable: '$' followed by the name, as a plain substring
// (so $AB also counts as a use of A).
bool refersTo(const char* expression, const char* name) {
  size_t length = std::strlen(name);
  for (const char* p = std::strchr(expression, '$'); p; p = std::strchr(p + 1, '$'))
    if (std::strncmp(p + 1, name, length) == 0) return true;
  return false;
}

// Appends to a caller's buffer as far as it fits, counting every character.
struct BoundedWriter {
  char* buffer;
  int capacity;
  // Keeps counting past the capacity, which gives callers the full size needed; 64 bits so that
  // long texts do not overflow it.
  int64_t length = 0;

  void put(char c) {
    if (buffer && length < capacity - 1) buffer[length] = c;
    ++length;
  }
  void put(const char* text, size_t n) {
    if (buffer && length < capacity - 1) {
      // With capacity 8 and 5 characters written, room is 2: of four more characters two are
      // copied, length becomes 9, and finish puts the terminator at index 7.
      int64_t room = capacity - 1 - length;
      std::memcpy(buffer + length, text, static_cast<size_t>(room < static_cast<int64_t>(n) ? room : n));
    }
    length += static_cast<int64_t>(n);
  }
  void finish() {
    if (buffer && capacity > 0) buffer[length < capacity - 1 ? length : capacity - 1] = 0;
  }
};

}  // namespace

// Holds a manager's critical section for a scope, early returns and exceptions included. The
// owning thread may enter it again, on which methods that lock and then call each other depend. A
// copy would leave the section twice.
class VariableManager::Lock {
 public:
  explicit Lock(VariableManager& manager) : section_(manager.lock_) { win::EnterCriticalSection(&section_); }
  ~Lock() { win::LeaveCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  win::CRITICAL_SECTION& section_;
};

VariableManager::VariableManager() {
  win::InitializeCriticalSectionAndSpinCount(&lock_, 2000);
}

VariableManager::~VariableManager() {
  win::DeleteCriticalSection(&lock_);
}

ZUtils::ErrorCode VariableManager::init(const char* alias, PredefinedVariablesCallback* predefined,
                                        PConsole* log) {
  if (!alias || !*alias)
    return ZUtils::ErrorCode::failure("VariableManager::init", -1,
                                      "Failed because variable manager's alias is nullptr or empty");
  Lock lock(*this);
  alias_ = ZUtils::RefString(alias);
  predefined_ = predefined;
  log_ = log;
  return {};
}

// The manager must have been given its alias by init. It is kept as a plain pointer that the
// destructor does not delete, so it has to live as long as it may be looked up.
ZUtils::ErrorCode VariableManager::addEmbeddedVariableManager(VariableManager* manager) {
  static const char* const kWhere = "VariableManager::addEmbeddedVariableManager";
  if (!manager || manager->alias_.empty())
    return ZUtils::ErrorCode::failure(
        kWhere, -1, "Failed adding an embedded variable manager, because it has empty alias");
  Lock lock(*this);
  for (VariableManager* embedded : embedded_)
    if (std::strcmp(embedded->alias(), manager->alias()) == 0)
      return ZUtils::ErrorCode::failure(kWhere, -1,
                                        "Failed adding an embedded variable manager, because a manager with "
                                        "the same alias already embedded");
  try {
    embedded_.append(manager);
  } catch (...) {
    return ZUtils::ErrorCode::failure(kWhere, -5, "Out of memory");
  }
  return {};
}

void VariableManager::warn(const char* format, ...) {
  if (!log_) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes through %s so that a percent sign in a variable name or text is not
  // read as a format.
  log_->printf("%s", line);
}

VariableManager* VariableManager::findEmbedded(const char* alias, int aliasLength) {
  for (VariableManager* embedded : embedded_) {
    const char* own = embedded->alias();
    // The alias in a reference ends at a slash, not at a terminator, so the lengths are compared
    // too; otherwise Ho/X would match the alias Host.
    if (static_cast<int>(std::strlen(own)) == aliasLength && std::strncmp(own, alias, aliasLength) == 0)
      return embedded;
  }
  return nullptr;
}

int VariableManager::lookupVariable(const char* reference, char* buffer, int capacity,
                                    VariableRecord* record) {
  return lookup(reference, buffer, capacity, record, nullptr);
}

// Returns where the value came from. A null buffer or zero capacity asks for the status only.
// record and owner are filled just for a variable held in a table; owner is then the manager that
// holds it, which may be an embedded one.
int VariableManager::lookup(const char* reference, char* buffer, int capacity, VariableRecord* record,
                            VariableManager** owner) {
  Lock lock(*this);
  if (!reference || !*reference) return LookupStatus::kUndefined;
  if (reference[0] == '?') {
    const char* rest = reference + 1;
    if (!*rest) return LookupStatus::kUndefined;
    if (buffer && capacity > 0) {
      int status = lookup(rest, buffer, capacity, nullptr, nullptr);
      bool set = status != LookupStatus::kUndefined && buffer[0];
      copyCut(buffer, set ? "1" : "0", capacity);
    }
    return LookupStatus::kComputed;
  }
  // Modifiers are split off before the forms below, so Host/DIR:0:2 looks up Host/DIR and then
  // cuts its value.
  if (std::strchr(reference, ':')) return applyModifiers(reference, buffer, capacity, record, owner);
  // A leading or trailing slash does not name a manager. An unknown alias, or a name the embedded
  // manager lacks, falls through, so the whole text is then tried as a name here.
  if (const char* slash = std::strchr(reference, '/'); slash && slash != reference && slash[1]) {
    if (VariableManager* embedded = findEmbedded(reference, static_cast<int>(slash - reference))) {
      if (embedded->lookup(slash + 1, buffer, capacity, record, owner) != LookupStatus::kUndefined)
        return LookupStatus::kEmbedded;
    }
  }
  if (reference[0] == '$') return lookupEnvironment(reference + 1, buffer, capacity);
  if (predefined_) {
    int status = predefined_->getValue(reference, buffer, capacity);
    if (status != LookupStatus::kUndefined) return status;
  }
  const StoredVariable* found = variables_.find(reference);
  if (!found) return LookupStatus::kUndefined;
  if (record) found->copyTo(*record);
  if (buffer && capacity > 0) copyCut(buffer, found->value.text(), capacity);
  if (owner) *owner = this;
  return LookupStatus::kStored;
}

int VariableManager::lookupEnvironment(const char* name, char* buffer, int capacity) {
  ZUtils::Utf8ToWideText wideName(name);
  win::WCHAR local[2048];
  // On success the call returns the length without the terminator; when the buffer is too small it
  // returns the size with it. So 2047 characters give 2047 and fit, while 2048 give 2049 and take
  // the heap path.
  win::DWORD n = *name ? win::GetEnvironmentVariableW(wideName.wide(), local, 2048) : 0;
  if (n == 0 && *name) {
    // Either unset or set to the empty text: only the latter leaves no error.
    win::DWORD needed = win::GetEnvironmentVariableW(wideName.wide(), nullptr, 0);
    if (needed == 1) local[0] = 0;
    n = needed == 1 ? 1 : 0;
  }
  if (n == 0) {
    if (buffer && capacity > 0) buffer[0] = 0;
    warn("WARNING: Environment variable \"%s\" is not defined!", name);
    return LookupStatus::kUndefined;
  }
  if (!buffer || capacity <= 0) return LookupStatus::kComputed;
  if (n < 2048) {
    ZUtils::WideToUtf8Text(local).copyTo(buffer, capacity);
    return LookupStatus::kComputed;
  }
  auto* wide = static_cast<win::WCHAR*>(std::malloc(sizeof(win::WCHAR) * n));
  // The value may have grown since the first call. A result of n or more means it did not fit, and
  // the buffer is emptied instead.
  if (wide && win::GetEnvironmentVariableW(wideName.wide(), wide, n) < n)
    ZUtils::WideToUtf8Text(wide).copyTo(buffer, capacity);
  else
    buffer[0] = 0;
  std::free(wide);
  return LookupStatus::kComputed;
}

int VariableManager::applyModifiers(const char* reference, char* buffer, int capacity, VariableRecord* record,
                                    VariableManager** owner) {
  const char* colon = std::strchr(reference, ':');
  char base[VariableRecord::kNameSize];
  int baseLength = static_cast<int>(colon - reference);
  if (baseLength > kNameCapacity) baseLength = kNameCapacity;
  std::memcpy(base, reference, static_cast<size_t>(baseLength));
  base[baseLength] = 0;
  const char* modifiers = colon + 1;
  int status = lookup(base, buffer, capacity, record, owner);
  if (status == LookupStatus::kUndefined || !buffer || capacity <= 0 || !*modifiers) return status;

  const void* terminator = std::memchr(buffer, 0, static_cast<size_t>(capacity));
  int64_t len = terminator ? static_cast<const char*>(terminator) - buffer : capacity;
  char startSpec[VariableRecord::kNameSize];
  const char* lengthSpec = std::strchr(modifiers, ':');
  int startLength = static_cast<int>(lengthSpec ? lengthSpec - modifiers : std::strlen(modifiers));
  if (startLength > kNameCapacity) startLength = kNameCapacity;
  std::memcpy(startSpec, modifiers, static_cast<size_t>(startLength));
  startSpec[startLength] = 0;
  if (lengthSpec) ++lengthSpec;

  int64_t start = 0;
  int32_t number = 0;
  if (startSpec[0] == '#') {
    const char* at = std::strstr(buffer, startSpec + 1);
    start = at ? (at - buffer) + static_cast<int64_t>(std::strlen(startSpec + 1)) : 0;
  } else if (startSpec[0] && ZUtils::parseInt(number, startSpec)) {
    // A negative start has no characters before it: it selects from the beginning.
    start = number < 0 ? 0 : (number > len ? len : number);
  } else if (startSpec[0]) {
    warn("WARNING: Invalid modifier used for substring of a variable: [%s]", reference);
  }

  int64_t end = len;
  if (lengthSpec && *lengthSpec) {
    if (lengthSpec[0] == '#') {
      const char* at = std::strstr(buffer + start, lengthSpec + 1);
      end = at ? at - buffer : len;
    } else if (ZUtils::parseInt(number, lengthSpec)) {
      // For abcdef with start 4 and length 9, end is 13 and is limited to 6, giving ef. A negative
      // length puts end before start and yields an empty text.
      end = start + number;
      if (end > len) end = len;
    } else {
      warn("WARNING: Invalid modifier used for length of a substring of variable: [%s]", reference);
    }
  }
  if (end > start) {
    std::memmove(buffer, buffer + start, static_cast<size_t>(end - start));
    buffer[end - start] = 0;
  } else {
    buffer[0] = 0;
  }
  return status;
}

int VariableManager::getDefaultValue(const char* reference, char* buffer, int capacity) {
  if (!reference || !buffer) return LookupStatus::kUndefined;
  VariableRecord record;
  int status = lookupVariable(reference, buffer, capacity, &record);
  if (isStoredStatus(status) && capacity > 0) copyCut(buffer, record.defaultValue, capacity);
  return status;
}

// Returns the size needed with the terminator, even if the buffer was smaller, so a caller can
// repeat with enough room: [A]-x with A as ab gives ab-x and 5. Zero means an empty text or, with
// stopOnUndefined, an undefined variable; the buffer is then empty.
int VariableManager::expand(const char* text, char* buffer, int capacity, bool stopOnUndefined) {
  if (buffer && capacity > 0) buffer[0] = 0;
  if (!text || !*text) return 0;
  // One lock for the whole text: its look-ups see one state of the table, and the
  // re-entered lock of each look-up costs next to nothing.
  Lock lock(*this);
  BoundedWriter out{buffer, capacity};
  char name[VariableRecord::kNameSize];
  char value[kExpandValueSize];
  for (const char* p = text; *p;) {
    // Text up to the next reference goes over in one piece.
    const char* open = std::strchr(p, '[');
    while (open && !startsReference(open[1])) open = std::strchr(open + 1, '[');
    const char* literalEnd = open ? open : p + std::strlen(p);
    out.put(p, static_cast<size_t>(literalEnd - p));
    if (!open) break;
    p = open;
    const char* from = p + 1;
    const char* close = std::strchr(from, ']');
    size_t nameLength = close ? static_cast<size_t>(close - from) : std::strlen(from);
    p = close ? close + 1 : from + nameLength;
    if (nameLength > static_cast<size_t>(kNameCapacity)) {
      nameLength = kNameCapacity;
      std::memcpy(name, from, nameLength);
      name[nameLength] = 0;
      warn("WARNING: Variable [%s] is too long in the expression \"%s\"", name, text);
    } else {
      std::memcpy(name, from, nameLength);
      name[nameLength] = 0;
    }
    if (lookupVariable(name, value, sizeof value, nullptr) == LookupStatus::kUndefined) {
      warn("WARNING: Variable [%s] is not initialized in the expression: \"%s\"", name, text);
      if (stopOnUndefined) {
        if (buffer && capacity > 0) buffer[0] = 0;
        return 0;
      }
      // The reference goes back in its brackets, so the result still shows which variable was
      // missing.
      out.put('[');
      out.put(name, nameLength);
      out.put(']');
    } else {
      // The value is copied as it is: brackets inside it are not expanded again, which rules out
      // endless expansion.
      out.put(value, std::strlen(value));
    }
  }
  out.finish();
  return out.length + 1 > INT32_MAX ? INT32_MAX : static_cast<int>(out.length + 1);
}

int VariableManager::expandToString(const char* text, ZUtils::RefString& out, bool stopOnUndefined) {
  char local[kConditionBufferStep];
  int needed = expand(text, local, sizeof local, stopOnUndefined);
  if (needed == 0) return 0;
  if (needed <= static_cast<int>(sizeof local)) {
    ZUtils::RefString::assignCString(out, local);
    return needed;
  }
  auto* heap = static_cast<char*>(std::malloc(static_cast<size_t>(needed)));
  if (!heap) return 0;
  int result = expand(text, heap, needed, stopOnUndefined);
  if (result != 0) ZUtils::RefString::assignCString(out, heap);
  std::free(heap);
  return result;
}

// Unlike expand this is all or nothing: an undefined or too long name, or a result that does not
// fit, returns false. The buffer may then hold an unfinished text without a terminator and must
// not be used.
bool VariableManager::expandDollarReferences(const char* text, char* buffer, int capacity) {
  if (!text || !buffer || capacity <= 0) return false;
  int length = 0;
  char name[VariableRecord::kNameSize];
  char value[kDollarValueSize];
  for (const char* p = text; *p;) {
    if (*p != '$') {
      if (length + 1 >= capacity) return false;
      buffer[length++] = *p++;
      continue;
    }
    const char* from = ++p;
    while (isNameChar(*p)) ++p;
    size_t nameLength = static_cast<size_t>(p - from);
    if (nameLength > static_cast<size_t>(kNameCapacity)) return false;
    std::memcpy(name, from, nameLength);
    name[nameLength] = 0;
    if (lookupVariable(name, value, sizeof value, nullptr) == LookupStatus::kUndefined) return false;
    size_t valueLength = std::strlen(value);
    if (length + static_cast<int64_t>(valueLength) >= capacity) return false;
    std::memcpy(buffer + length, value, valueLength);
    length += static_cast<int>(valueLength);
  }
  buffer[length] = 0;
  return true;
}

int VariableManager::parseCondition(const char* expanded) {
  return ConditionParser::evaluate(expanded);
}

// A missing or empty condition counts as true and gives 1. Undefined variables stay in the text in
// brackets for the parser to judge. A negative result means an error, so callers must not test it
// as a plain boolean.
int VariableManager::evaluateCondition(const char* text) {
  if (!text || !*text) return 1;
  // Each evaluation has a buffer of its own: the dialog thread and the installation
  // thread evaluate conditions on one manager at the same time.
  char local[kConditionBufferStep];
  char* heap = nullptr;
  const char* expanded = local;
  int needed = expand(text, local, sizeof local, false);
  if (needed > static_cast<int>(sizeof local)) {
    // Rounds up to whole steps: 3000 becomes 4096.
    int64_t size = (static_cast<int64_t>(needed) + kConditionBufferStep - 1) / kConditionBufferStep *
                   kConditionBufferStep;
    heap = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!heap) return -1;
    expand(text, heap, static_cast<int>(size), false);
    expanded = heap;
  }
  int result = parseCondition(expanded);
  std::free(heap);
  if (result < 0) warn("WARNING: Encountered errors in condition: \"%s\"", text);
  return result;
}

void VariableManager::exportVariables(VariableTable& target) {
  Lock lock(*this);
  target = variables_;
}

// Returns 0 when a record was stored, otherwise -1. A null value, expression or default leaves
// that part of an existing record unchanged; a new record with a null value starts with its
// default.
int VariableManager::storeVariable(const char* name, const char* value, const char* expression,
                                   uint32_t flags, const char* defaultValue) {
  if (!name || !*name) return -1;
  Lock lock(*this);
  if (const char* slash = std::strchr(name, '/'); slash && slash != name && slash[1]) {
    if (VariableManager* embedded = findEmbedded(name, static_cast<int>(slash - name)))
      return embedded->storeVariable(slash + 1, value, expression, flags, defaultValue);
  }
  if (name[0] == '$') {
    const char* text = value ? value : (defaultValue ? defaultValue : "");
    ZUtils::Utf8ToWideText wideName(name + 1), wideText(text);
    // An empty text passes null, which removes the variable from the environment. The -1 that
    // follows tells that no record was made, not that the call failed.
    win::SetEnvironmentVariableW(wideName.wide(), *text ? wideText.wide() : nullptr);
    return -1;
  }
  int status = lookup(name, nullptr, 0, nullptr, nullptr);
  if (status == LookupStatus::kComputed) return -1;

  VariableRecord record;
  copyCut(record.name, name, sizeof record.name);
  const StoredVariable* existing = status == LookupStatus::kStored ? variables_.find(record.name) : nullptr;
  if (existing) existing->copyTo(record);
  uint32_t effective = existing && (flags & VariableRecord::kKeepFlags) ? existing->flags : flags;
  if (defaultValue) copyCut(record.defaultValue, defaultValue, sizeof record.defaultValue);
  if (value)
    copyCut(record.value, value, sizeof record.value);
  else if (!existing)
    copyCut(record.value, record.defaultValue, sizeof record.value);
  if (expression) copyCut(record.expression, expression, sizeof record.expression);
  if (!(effective & VariableRecord::kVerbatim)) {
    ZUtils::collapseDoubleSeparators(record.defaultValue);
    ZUtils::collapseDoubleSeparators(record.value);
    ZUtils::collapseDoubleSeparators(record.expression);
  }
  // Creating a variable recalculates nothing; a change to an existing one does.
  if (!existing) {
    record.flags = flags & VariableRecord::kStoredFlags;
    return variables_.put(record) ? 0 : -1;
  }
  record.flags = effective & VariableRecord::kStoredFlags;
  // A store without kRecalculate ends the variable's own recalculation, even with kKeepFlags.
  // Otherwise the next recalculation would overwrite the value given here.
  if (!(flags & VariableRecord::kRecalculate)) record.flags &= ~VariableRecord::kRecalculate;
  if (!variables_.put(record)) return -1;
  recalculate(&record);
  return 0;
}

// Takes a text such as [DIR] 'C:\Apps' and sets DIR to C:\Apps; if either part cannot be
// extracted, nothing is set.
int VariableManager::assignFromText(const char* text) {
  if (!text || !*text) return -1;
  char name[VariableRecord::kNameSize];
  char value[VariableRecord::kNameSize];
  if (!ZUtils::extractDelimited(text, '[', ']', name, sizeof name)) return -1;
  if (!ZUtils::extractDelimited(text, '\'', '\'', value, sizeof value)) return -1;
  return setVariable(name, value);
}

// Bare write used by recalculate and resetVariable: it starts no recalculation, which would
// recurse, and leaves flags, default and expression alone. An unknown name is ignored.
void VariableManager::writeValue(const char* name, const char* value) {
  Lock lock(*this);
  if (StoredVariable* record = variables_.find(name)) {
    char cut[VariableRecord::kValueSize];
    copyCut(cut, value, sizeof cut);
    record->value = ZUtils::RefString::fromCString(cut);
  }
}

// Mode 2 restores the default, and other modes compute the value from the expression. The result
// is 0 even if the expression cannot be expanded and the value stays; -1 means that no stored
// variable was found.
int VariableManager::resetVariable(const char* reference, int mode) {
  if (!reference || !*reference) return -1;
  Lock lock(*this);
  VariableRecord record;
  VariableManager* owner = nullptr;
  int status = lookup(reference, nullptr, 0, &record, &owner);
  if (!isStoredStatus(status) || !owner) return -1;
  if (mode == 2) {
    owner->writeValue(record.name, record.defaultValue);
  } else {
    char value[VariableRecord::kValueSize];
    if (expandDollarReferences(record.expression, value, sizeof value)) owner->writeValue(record.name, value);
  }
  return 0;
}

namespace {

// Holds copies of name and expression, since values are written after the tables have been scanned
// and the embedded locks released.
struct RecalculationEntry {
  VariableManager* owner = nullptr;
  char name[VariableRecord::kNameSize] = {};
  char expression[VariableRecord::kValueSize] = {};
};

void collectRecalculated(VariableManager* owner, const VariableTable& table, const char* excluded,
                         ZE::Table<RecalculationEntry>& out) {
  for (int32_t slot = 0; slot < table.slotCount(); ++slot) {
    const StoredVariable* record = table.atSlot(slot);
    if (!record || !(record->flags & VariableRecord::kRecalculate)) continue;
    if (excluded && std::strcmp(record->name.text(), excluded) == 0) continue;
    // reserve raises count() here, so the last element is the new entry.
    out.reserve(out.count() + 1);
    RecalculationEntry& entry = out[out.count() - 1];
    entry.owner = owner;
    copyCut(entry.name, record->name.text(), sizeof entry.name);
    copyCut(entry.expression, record->expression.text(), sizeof entry.expression);
  }
}

}  // namespace

// Works on copies in three steps: collect the marked variables of this manager and the embedded
// ones, order them, then compute and write. The excluded variable is the one just stored; leaving
// it out keeps its new value.
void VariableManager::recalculate(const VariableRecord* excluded) {
  if (recalculationDisabled_) return;
  Lock lock(*this);
  const char* excludedName = excluded ? excluded->name : nullptr;
  ZE::Table<RecalculationEntry> entries(16);
  ZE::Table<int32_t> order(16);
  try {
    collectRecalculated(this, variables_, excludedName, entries);
    // Embedded tables are read, and later written, under their own locks: their own
    // look-ups do not take this manager's lock.
    for (VariableManager* embedded : embedded_) {
      Lock embeddedLock(*embedded);
      collectRecalculated(embedded, embedded->variables_, excludedName, entries);
    }
    order.reserve(entries.count());
  } catch (...) {
    return;  // memory is short: the values stay as they were
  }
  for (int32_t i = 0; i < order.count(); ++i) order[i] = i;
  // Moves a variable behind those its expression names. With X as $Y before Y as $BASE, X refers
  // to Y, so they swap and Y comes first. Each pair of positions is compared once, so two
  // variables that name each other cause no endless loop.
  for (int32_t i = 0; i < order.count(); ++i)
    for (int32_t j = i + 1; j < order.count(); ++j)
      if (refersTo(entries[order[i]].expression, entries[order[j]].name)) {
        int32_t kept = order[i];
        order[i] = order[j];
        order[j] = kept;
      }
  char value[kRecalculateCapacity];
  for (int32_t i = 0; i < order.count(); ++i) {
    // Results are written at once, so with the order above X reads the new Y. Names resolve
    // through this manager, also for entries of embedded ones.
    const RecalculationEntry& entry = entries[order[i]];
    // A value that cannot be computed stays as it was.
    if (expandDollarReferences(entry.expression, value, sizeof value))
      entry.owner->writeValue(entry.name, value);
  }
}
