#pragma once

// The transport's result codes: 0 success, negative codes of its own, positive
// codes errno values.

namespace farmlink {

inline constexpr int kNetUnknownKey = -1;  // also: not initialised, no buffer, socket error
inline constexpr int kNetNoHost = -2;
inline constexpr int kNetSendTimeout = -3;
inline constexpr int kNetThreadFailed = -65536;
inline constexpr int kNetInvalidSocket = -65535;
inline constexpr int kNetConnectionPending = -65534;
inline constexpr int kNetConnectTimeout = -65533;

// Writes at most size - 1 characters of the code's text and a terminator: the
// transport's own texts, else the system's text for an errno value (empty when
// it has none). Returns 1 for the transport's own codes, else the length written.
int getNetErrorText(int code, char* buffer, int size);

}  // namespace farmlink
