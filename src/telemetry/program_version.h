// The program's own version: what the telemetry records report and what the update
// check compares the newest release with. Change it here only.
#pragma once

#include <QVersionNumber>

#include <cstdint>
#include <string_view>

inline constexpr const char* kProgramVersionText = "1.0.2";
inline constexpr uint32_t kProgramVersionMajor = 1;
inline constexpr uint32_t kProgramVersionMinor = 0;
inline constexpr uint32_t kProgramVersionPatch = 2;
inline constexpr uint32_t kProgramVersionBuild = 908904;
// The build's source revision; the record carries it without its leading "x".
inline constexpr const char* kProgramSourceRevision = "x0red5e60";

namespace detail {

// Whether text is exactly "major.minor.patch" in decimal.
consteval bool spellsVersion(std::string_view text, uint32_t major, uint32_t minor, uint32_t patch) {
  const uint32_t parts[] = {major, minor, patch};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (digits == 0 || value != parts[i]) return false;
  }
  return at == text.size();
}

}  // namespace detail

static_assert(detail::spellsVersion(kProgramVersionText, kProgramVersionMajor, kProgramVersionMinor,
                                    kProgramVersionPatch),
              "the version text and its numbers disagree");

inline QVersionNumber programVersion() {
  return QVersionNumber(static_cast<int>(kProgramVersionMajor), static_cast<int>(kProgramVersionMinor),
                        static_cast<int>(kProgramVersionPatch));
}
