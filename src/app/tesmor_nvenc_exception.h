// A failure of the video encoder: the encoder status (or the HRESULT of a failed
// Direct3D call), the source line of the step that failed, and the message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <nvenc/nv_encode_api.h>

class TesmorNVENCException : public std::exception {
 public:
  TesmorNVENCException(int32_t code, int32_t line, std::string message);
  // The message is the session's last-error text (empty when there is none).
  static TesmorNVENCException fromSession(int32_t code, int32_t line, const NV_ENCODE_API_FUNCTION_LIST& api,
                                          void* encoder);

  const char* what() const noexcept override { return message_.c_str(); }
  int32_t code() const { return code_; }
  int32_t line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  int32_t code_;
  int32_t line_;
  std::string message_;
};
