#include "state_text.h"

#include <cctype>
#include <cstdio>

namespace win {

std::uint64_t fnv1a(const std::string& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string fnv1aHex(const std::string& data) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(data)));
  return hex;
}

std::string windowsName(const std::string& rel) {
  std::string out;
  std::string tail;
  if (rel.rfind("drive_", 0) == 0 && rel.size() >= 7) {
    out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(rel[6])))) + ":\\";
    tail = rel.size() > 8 ? rel.substr(8) : "";
  } else if (rel.rfind("unc/", 0) == 0) {
    out = "\\\\";
    tail = rel.substr(4);
  } else {
    return rel;
  }
  for (char c : tail) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace win
