// Injected failures of the simulated Windows. The root's "faults.txt" holds lines
// "<operation>\t<pattern>\t<error>": a call of that operation whose subject matches the
// pattern ('*' and '?' wildcards, ASCII case ignored) fails with that error number.
// Each failure branch of a caller can so be reached without a broken machine.
#pragma once

#include <string_view>

#include "win/types.h"

namespace win {

inline constexpr const char* kFaultsFile = "faults.txt";

// 0, or the error the operation on this subject is to fail with.
DWORD injectedFault(std::string_view operation, std::string_view subject);

// Appends a fault line to the current root's file (for tests and tools).
void addFault(std::string_view operation, std::string_view pattern, DWORD error);

// Wildcard match ('*', '?'), ASCII case ignored.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace win
