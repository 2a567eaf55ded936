/*
 * Builds encoder failures; fromSession copies the session's last-error text into the exception's
 * own string, so the message outlives the session, and a missing text becomes an empty one.
 */
#include "app/tesmor_nvenc_exception.h"

TesmorNVENCException::TesmorNVENCException(int32_t code, int32_t line, std::string message)
    : code_(code), line_(line), message_(std::move(message)) {}

TesmorNVENCException TesmorNVENCException::fromSession(int32_t code, int32_t line,
                                                       const NV_ENCODE_API_FUNCTION_LIST& api,
                                                       void* encoder) {
  const char* text = encoder && api.nvEncGetLastErrorString ? api.nvEncGetLastErrorString(encoder) : nullptr;
  return TesmorNVENCException(code, line, text ? text : "");
}
