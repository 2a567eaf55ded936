// The registry primitives of the engine, by place name ("HKEY_LOCAL_MACHINE", ...)
// and key path: creating and deleting key paths, writing and deleting values,
// reading a value as text from a fixed key or from a key path with wildcards, and
// the search of sub keys by regular expressions. Key paths are normalised ('/'
// and '\' become '\', runs collapse) and, for the writing and deleting operations
// and the wildcard expansion, must fit 511 characters: a longer path is refused,
// never cut, so that no other key is changed in its place.
#pragma once

#include <cstdint>
#include <string>

#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"
#include "win/registry.h"

constexpr int kRegistryPathCapacity = 511;

// One key path of a wildcard expansion: position is where the next wildcard is
// searched from (or, in a replayed REGKEY record, the number of levels).
struct RegistryKeyEntry {
  char place[64] = {};
  char path[kRegistryPathCapacity + 1] = {};
  uint16_t number = 0;
};

// The number of keys this call created: 0 when the key exists, an argument is null,
// the place is invalid, opening fails otherwise than by absence, or a level could
// not be created (the levels this call made are then deleted again).
int createRegistryKeyPath(const char* place, const char* path);
// 0, the system's result, or -1 for a null argument, an invalid place or a path too
// long. type null or "REG_SZ": text; "REG_DWORD": hexadecimal; "REG_BINARY": pairs
// of hexadecimal digits; any other type an empty REG_SZ.
int setRegistryValue(const char* place, const char* path, const char* type, const char* valueName,
                     const char* data, int& keysCreated);
// Deletes the last levels of the path, each only when it has no sub keys; the number
// deleted, -1 for a null argument or no levels.
int deleteRegistryKeyPath(const char* place, const char* path, int levels);
int deleteRegistryValue(const char* place, const char* path, const char* valueName);
// A value's type and data as lower-case hexadecimal pairs ("-" for no data), so that
// an undo record can bring it back; false when there is no such value.
bool readRegistryValueRaw(const char* place, const char* path, const char* valueName, unsigned& type,
                          std::string& hex);
// Writes a value back from readRegistryValueRaw's type and data; 0 or the system's result.
int restoreRegistryValueRaw(const char* place, const char* path, const char* valueName, unsigned type,
                            const char* hex);

// The value as text (REG_SZ, REG_EXPAND_SZ expanded, REG_BINARY as lower-case hex
// pairs, REG_DWORD as upper-case hex); 0, the system's result, or -1.
int readRegistryValueText(const char* place, const char* keyPath, const char* valueName, char* buffer,
                          int size, bool view32);
// The same over every key a pattern with wildcards names, the preferred key first;
// 0, -1 for bad arguments, the last attempt's result, or 1 when nothing was tried.
int readRegistryValueByPattern(const char* place, const char* pattern, const char* valueName, char* buffer,
                               int size, const char* preferredKey, char wildcard, bool view32);
// Appends the entries the first wildcard of the entry (from its position) stands for,
// or a copy of the entry when it has none left.
void expandRegistryWildcard(win::HKEY root, const RegistryKeyEntry& entry, ZE::Table<RegistryKeyEntry>& out,
                            char wildcard, bool view32);
// 0, or -1 (output empty) for a type without a text form, a null argument, a size
// that is not positive, or binary data that does not fit.
int registryDataToText(char* out, int size, const win::WCHAR* data, int dataBytes, win::DWORD type);

namespace WinRegistryOperations {
// The string value of the first sub key of the key path whose whole name matches the
// expression (ECMAScript, case-sensitive) and, when both are given, whose filter
// value matches the filter expression in full. Code 2 when no sub key qualifies;
// code -3 for an expression that is not a valid one.
ZUtils::ErrorCode getWinRegStrMatch(ZUtils::RefString& out, const char* place, const char* keyPath,
                                    const char* subKeyExpression, const char* valueName,
                                    const char* filterValueName, const char* filterExpression);
}  // namespace WinRegistryOperations
