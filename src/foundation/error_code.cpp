/*
 * Turns an error chain into one text by walking from the handle's record along the causes, and a
 * system error number into its message.
 */
#include "foundation/error_code.h"

#include <cstring>

#include "foundation/string_builder.h"

namespace ZUtils {

RefString ErrorCode::getText(const ErrorCode& handle) {
  if (!handle.record()) return RefString::fromCString("No error");
  StringBuilder text(128, 1.7f);
  for (const ErrorRecord* record = handle.record(); record; record = record->cause) {
    // The separator precedes each record but the first, giving for example "[A::b] 5: x" alone and
    // "-1 | [A::b] 5: x" with a record in front.
    if (record != handle.record()) text.append(" | ");
    if (record->where) {
      text.append("[");
      text.append(record->where);
      text.append("] ");
    }
    text.appendInt(record->code, 10);
    // A record with neither place nor message shows as its bare code.
    if (record->message[0]) {
      text.append(": ");
      text.append(record->message);
    }
  }
  return text.toRefString();
}

RefString ErrorCode::text() const {
  return getText(*this);
}

RefString systemErrorText(unsigned long errorNumber) {
  if (errorNumber == 0) return RefString();
  char message[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(int(errorNumber), message, sizeof message);
  StringBuilder result(128, 1.7f);
  result.appendf("(%lu) ", errorNumber);
  result.append(text ? text : "Unknown error");
  result.append("\n");
  return result.toRefString();
}

}  // namespace ZUtils
