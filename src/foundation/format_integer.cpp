/*
 * Produces digits by repeated division, lowest first, adds the sign last and then reverses the
 * buffer into reading order.
 */
#include "foundation/format_integer.h"

namespace ZUtils {

char* formatInteger(int64_t value, char* buffer, int base, std::size_t size) {
  if (size == 0 || buffer == nullptr) return buffer;
  if (base < 2 || base > 16) {
    buffer[0] = 0;
    return buffer;
  }
  if (value == 0) {
    if (size >= 2) {
      buffer[0] = '0';
      buffer[1] = 0;
    } else {
      buffer[0] = 0;
    }
    return buffer;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  // Work on the magnitude as unsigned so that the most negative value has one.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::size_t n = 0;
  // When room runs out the high digits are dropped: 123456 with size 4 stores 6, 5, 4 and ends as
  // "456".
  while (magnitude != 0 && n < size - 1) {
    buffer[n++] = kDigits[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  }
  // The sign needs a free place: -123 with size 4 has already used its three.
  if (base == 10 && value < 0 && n < size - 1) buffer[n++] = '-';
  for (std::size_t i = 0, j = n - 1; i < j; ++i, --j) {
    char c = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = c;
  }
  buffer[n] = 0;
  return buffer;
}

}  // namespace ZUtils
