// Registry look-ups of the engine by place name ("HKEY_LOCAL_MACHINE", ...): the
// predefined root of a place and the search of sub keys by a string value.
#pragma once

#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"
#include "win/registry.h"

// The root of one of the four place names (ASCII case ignored), null for any other.
win::HKEY registryRootFromPlace(const char* place);

// Appends "<keyPath>\<sub key>" for every direct sub key of the key whose REG_SZ value
// of that name equals the wanted text exactly; the number appended, 0 when an
// argument is null or the place is unknown.
int enumerateRegistrySubKeys(ZE::Table<ZUtils::RefString>& out, const char* place, const char* keyPath,
                             const char* valueName, const char* wanted, bool view32);
