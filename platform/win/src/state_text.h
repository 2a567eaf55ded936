// Small text forms shared by the parts of the simulated Windows that write state
// files and the dump: a stable content hash and the Windows name of a root path.
#pragma once
#include <cstdint>
#include <string>

namespace win {

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a(const std::string& data);
// The same as 16 lower-case hex digits.
std::string fnv1aHex(const std::string& data);
// A path relative to the root in Windows form: "drive_c/A/b.txt" as "C:\A\b.txt",
// "unc/srv/share/x" as "\\srv\share\x"; anything else unchanged.
std::string windowsName(const std::string& rootRelative);

}  // namespace win
