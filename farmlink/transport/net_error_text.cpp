/*
 * Turns a result code into text in the caller's buffer, trying the fixed texts before the system's
 * and cutting the result to fit.
 */
#include "transport/net_error_text.h"

#include <cstdio>
#include <cstring>

namespace farmlink {

namespace {

const char* ownText(int code) {
  switch (code) {
    case 0:
      return "No error";
    case kNetThreadFailed:
      return "Could not create thread";
    case kNetInvalidSocket:
      return "Invalid socket";
    case kNetConnectionPending:
      return "Another connection on the way";
    case kNetConnectTimeout:
      return "Connection timeout";
    default:
      return nullptr;
  }
}

// strerror's text, or "" for a code the system does not know.
const char* systemText(int code, char* scratch, size_t size) {
  // Negative codes without a fixed text, such as kNetNoHost, end here.
  if (code <= 0) return "";
  // The returned text may lie in scratch or in static storage, so scratch belongs to the caller
  // and outlives the copy.
  const char* text = strerror_r(code, scratch, size);
  if (!text || std::strncmp(text, "Unknown error", 13) == 0) return "";
  return text;
}

}  // namespace

int getNetErrorText(int code, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const char* own = ownText(code);
  char scratch[256];
  const char* text = own ? own : systemText(code, scratch, sizeof scratch);
  size_t n = std::strlen(text);
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return own ? 1 : int(n);
}

}  // namespace farmlink
