#pragma once

// The settings the library's exports and API object read from the environment:
// the socket send time-out, whether a client listens for announcements, and how
// a server checks a cached asset.

namespace ZUtils {
class ProgressCallback;
}

namespace farmlink {

inline constexpr int kDefaultSendTimeoutMs = 50000;

// ZETH_DR_SOCKET_SEND_TIMEOUT when it parses ("%i") and is not negative, else
// fallback. A negative value gives the warning (formatted with the value and the
// fallback); a text that does not parse is ignored silently.
int sendTimeoutFromEnvironment(int fallback, ZUtils::ProgressCallback* progress, const char* negativeWarning);
// The text of that warning for a server and for a client.
extern const char* const kServerTimeoutWarning;
extern const char* const kClientTimeoutWarning;
// ZETH_DR_SOCKET_SEND_TIMEOUT as getSendTimeout reads it: the value, else fallback.
int sendTimeoutSetting(int fallback);

// True when ZETH_DR_CLIENT_NO_LISTEN holds a nonzero integer.
bool clientNoListen();

// ZETH_ASSETS_VERIFICATION_METHOD ("%d"): 0 to 2; unset 0; out of range 0 with a warning.
int assetsVerificationMethod(ZUtils::ProgressCallback* progress);

}  // namespace farmlink
