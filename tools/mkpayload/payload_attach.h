// Makes a self-contained setup program: the installer program with a payload
// appended, its payload-offset field and (optionally) its static override region
// patched, and a checksum trailer over everything after the first 5000 bytes.
#pragma once

#include <string>
#include <vector>

namespace mkpayload {

// One override of the override block: name or name=value texts.
struct OverrideRule {
  std::vector<std::string> conditions;
  std::vector<std::string> implications;
};

// Overrides as text, one per line: "COND... => IMPL..." (words split at blanks;
// '#' starts a comment line). Empty error text on success.
std::vector<OverrideRule> parseOverrides(const std::string& text, std::string& error);
// The "ICO1" block of the overrides; empty with an error when it breaks the format's
// limits or exceeds the region.
std::vector<unsigned char> buildOverrideBlock(const std::vector<OverrideRule>& overrides, std::string& error);

// Writes OUT; an empty result, else why it failed.
std::string attachPayload(const std::string& exePath, const std::string& payloadPath, const std::string& outPath,
                          const std::vector<unsigned char>* overrideBlock);

}  // namespace mkpayload
