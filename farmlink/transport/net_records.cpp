/*
 * Converts IPv4 addresses to and from dotted text.
 */
#include "transport/net_records.h"

#include <cstdio>

namespace farmlink {

void formatAddress(const Ipv4Address& address, char* buffer, int size) {
  if (size <= 0) return;
  std::snprintf(buffer, size_t(size), "%u.%u.%u.%u", address.octets[0], address.octets[1], address.octets[2],
                address.octets[3]);
}

bool parseAddress(const char* text, Ipv4Address& out) {
  if (!text) return false;
  Ipv4Address result;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    // Each octet needs a digit, so "1..2.3" fails.
    if (*p < '0' || *p > '9') return false;
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + uint32_t(*p++ - '0');
      // Checked at each digit, so value cannot overflow: "256" fails at its third digit, "0001" at
      // its fourth.
      if (++digits > 3 || value > 255) return false;
    }
    result.octets[i] = value;
    if (i < 3 && *p++ != '.') return false;
  }
  if (*p != 0) return false;
  // out is written only on success.
  out = result;
  return true;
}

}  // namespace farmlink
