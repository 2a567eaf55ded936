// The registry of the simulated Windows: one sorted text file per hive under the root
// (HKLM, its 32-bit view, HKCU, HKCR, HKU), read and rewritten under a file lock on
// every call so that parent and child processes share it. Key and value names are
// compared ignoring ASCII case and keep the case they were created with; sub-keys
// enumerate in name order, values in the order they were first written.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using LONG = int32_t;
using LSTATUS = LONG;
using REGSAM = DWORD;
using BYTE = uint8_t;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Hive files under the root.
inline constexpr const char* kRegistryHklmFile = "registry_hklm.txt";
inline constexpr const char* kRegistryHklm32File = "registry_hklm32.txt";
inline constexpr const char* kRegistryHkcuFile = "registry_hkcu.txt";
inline constexpr const char* kRegistryHkcrFile = "registry_hkcr.txt";
inline constexpr const char* kRegistryHkuFile = "registry_hku.txt";

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass, DWORD options,
                        REGSAM sam, void* security, HKEY* result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// With null data only the type and size are given; a too small buffer gives
// ERROR_MORE_DATA with the needed size.
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegSetValueExW(HKEY key, const WCHAR* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const WCHAR* name);
// Refuses a key that has sub-keys (ERROR_ACCESS_DENIED, as Windows does).
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey);
LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, REGSAM sam, DWORD reserved);
// nameSize in characters, with room for the terminator; ERROR_NO_MORE_ITEMS past the end.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* reserved, WCHAR* keyClass,
                      DWORD* classSize, FILETIME* lastWrite);
LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);

// %NAME% references replaced from the process environment (names ignore case; an
// unknown one stays as written). The characters needed, terminator included; the
// text is written only when it fits.
DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size);

// The registry part of a state dump: one line per key and per value, sorted.
std::string dumpRegistry(const std::string& root);

}  // namespace win
