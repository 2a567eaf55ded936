/*
 * Turns environment variables into checked integers for the session code. Each reader goes through
 * readInt, which only says whether an integer was found; the caller decides on range, fallback and
 * warning. Nothing is cached, so a changed variable counts from the next call on.
 */
#include "session/dr_settings.h"

#include <cstdio>
#include <cstdlib>

#include "zeth/progress_callback.h"

namespace farmlink {

const char* const kServerTimeoutWarning =
    "Render server network send timeout (from environment variable ZETH_DR_SOCKET_SEND_TIMEOUT) is negative: "
    "%i. Reverting to the default value of %i milliseconds.";
const char* const kClientTimeoutWarning =
    "Render client network send timeout (from environment variable ZETH_DR_SOCKET_SEND_TIMEOUT) is negative: "
    "%i. Reverting to the default value of %i milliseconds.";

namespace {

// False both for an unset variable and for text that does not start with an integer. Trailing
// characters are ignored, so "12abc" gives 12.
bool readInt(const char* name, const char* format, int& value) {
  const char* text = std::getenv(name);
  return text && std::sscanf(text, format, &value) == 1;
}

}  // namespace

int sendTimeoutFromEnvironment(int fallback, ZUtils::ProgressCallback* progress, const char* negativeWarning) {
  int value = 0;
  // "%i" takes the base from the prefix: "0x10" gives 16 and "010" gives 8.
  if (!readInt("ZETH_DR_SOCKET_SEND_TIMEOUT", "%i", value)) return fallback;
  if (value >= 0) return value;
  if (progress) progress->message(ZUtils::kLevelWarning, negativeWarning, value, fallback);
  return fallback;
}

int sendTimeoutSetting(int fallback) {
  int value = 0;
  return readInt("ZETH_DR_SOCKET_SEND_TIMEOUT", "%i", value) && value >= 0 ? value : fallback;
}

bool clientNoListen() {
  int value = 0;
  return readInt("ZETH_DR_CLIENT_NO_LISTEN", "%i", value) && value != 0;
}

int assetsVerificationMethod(ZUtils::ProgressCallback* progress) {
  int value = 0;
  if (!readInt("ZETH_ASSETS_VERIFICATION_METHOD", "%d", value)) return 0;
  if (value >= 0 && value <= 2) return value;
  if (progress) progress->warning("The value of ZETH_ASSETS_VERIFICATION_METHOD is out of range.");
  return 0;
}

}  // namespace farmlink
