// Small text forms shared by the parts of the simulated Windows that write state
// files and the dump: a stable content hash.
#pragma once
#include <cstdint>
#include <string>

namespace win {

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a(const std::string& data);
// The same as 16 lower-case hex digits.
std::string fnv1aHex(const std::string& data);
}  // namespace win
