/*
 * Folds each byte into a 64-bit state by xor, then a wrapping multiply, and prints it as
 * zero-padded, fixed-width hex.
 */
#include "state_text.h"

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

}  // namespace win
