/*
 * Renders a digest as text, two hex digits per byte in stored order.
 */
#include "import/alembic/format/core/digest.h"

namespace Alembic::Util {
inline namespace v11 {

std::string Digest::str() const {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (uint8_t byte : d) {
    // The high half goes first, so the byte 0xa3 becomes "a3".
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace v11
}  // namespace Alembic::Util
