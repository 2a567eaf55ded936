/*
 * Turns environment variables into one record of transport settings. fromEnvironment starts from
 * the defaults and hands the texts to small parsers; an unusable number or peer entry is reported
 * in the debug output and does not stop the rest. Peer ranges are kept as network and mask pairs
 * that admits later tests with one AND and one comparison per range. The shared-memory flag alone
 * is cached for the process; the other variables are read again on each call.
 */
#include "transport/transport_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/debug_output.h"
#include "transport/wire_format.h"

namespace farmlink {

// The negated comparison also catches NaN, which fails every comparison. Results are rounded up,
// so 5 ms times 0.001 gives 0.005 and becomes 1, and are capped at 0x7FFFFFFF. The two counts,
// shutdownSteps and keyTries, are left out of the list and keep their defaults.
TransportTiming TransportTiming::scaled(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) factor = 1;
  TransportTiming t;
  for (uint32_t* period :
       {&t.connectHostMs, &t.broadcastConnectMs, &t.listenStartMs, &t.datagramPollMs, &t.datagramStopMs,
        &t.shutdownStepMs, &t.ipcWriteMs, &t.ipcPollMs, &t.keyRetryMs, &t.connectStepMs}) {
    double value = std::ceil(*period * factor);
    *period = value < 1 ? 1 : value > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(value);
  }
  return t;
}

namespace {

// Trims blanks, then works on a terminated copy, because the entry is a slice of a longer list.
// The outputs are written only on success.
bool parseRange(const char* text, size_t n, uint32_t& network, uint32_t& mask) {
  char entry[40];
  while (n > 0 && (*text == ' ' || *text == '\t')) ++text, --n;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  if (n == 0 || n >= sizeof entry) return false;
  std::memcpy(entry, text, n);
  entry[n] = 0;
  int bits = 32;
  if (char* slash = std::strchr(entry, '/')) {
    *slash = 0;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(slash + 1, &end, 10);
    if (end == slash + 1 || *end != 0 || errno != 0 || value < 0 || value > 32) return false;
    bits = int(value);
  }
  Ipv4Address address;
  if (!parseAddress(entry, address)) return false;
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately. For /8 the shift
  // is 24 and the mask 0xFF000000.
  mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  network = address.packed() & mask;
  return true;
}

}  // namespace

PeerFilter PeerFilter::parse(const char* text) {
  PeerFilter filter;
  const char* p = text ? text : "";
  while (true) {
    const char* comma = std::strchr(p, ',');
    size_t n = comma ? size_t(comma - p) : std::strlen(p);
    uint32_t network = 0, mask = 0;
    // An empty entry, as between two commas, fails to parse but is passed over without a message.
    if (parseRange(p, n, network, mask)) {
      if (filter.count_ < kMaxRanges) filter.ranges_[filter.count_++] = {network, mask};
    } else if (n > 0) {
      ZUtils::debugOutputPrintf("[farmlink] FARMLINK_ALLOWED_PEERS: ignoring \"%.*s\"\n", int(n), p);
    }
    if (!comma) break;
    p = comma + 1;
  }
  return filter;
}

PeerFilter PeerFilter::loopbackOnly() {
  PeerFilter filter;
  filter.ranges_[0] = {0x7F000000u, 0xFF000000u};
  filter.count_ = 1;
  return filter;
}

bool PeerFilter::onlyLoopback() const {
  for (int i = 0; i < count_; ++i)
    if ((ranges_[i].mask & 0xFF000000u) != 0xFF000000u || (ranges_[i].network & 0xFF000000u) != 0x7F000000u)
      return false;
  return true;
}

bool PeerFilter::admits(const Ipv4Address& address) const {
  uint32_t packed = address.packed();
  for (int i = 0; i < count_; ++i)
    if ((packed & ranges_[i].mask) == ranges_[i].network) return true;
  return false;
}

bool parseIpcFlag(const char* text) {
  int value = 0;
  return text && std::sscanf(text, "%d", &value) == 1 && value != 0;
}

bool ipcEnabledForProcess() {
  // Initialised once, even with several threads calling; later changes to the variable have no
  // effect.
  static const bool enabled = parseIpcFlag(std::getenv("ZETH_RT_USE_IPC"));
  return enabled;
}

namespace {

// A whole decimal number of at least minimum in the variable, else fallback
// (an unusable text is named in the debug output).
uint64_t countSetting(const char* name, uint64_t minimum, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the value, so "-5" would become a huge limit without
  // the sign check. The test of *end refuses trailing text such as "12 MB".
  if (end != text && *end == 0 && errno == 0 && text[0] != '-' && value >= minimum) return value;
  ZUtils::debugOutputPrintf("[farmlink] %s: ignoring \"%s\"\n", name, text);
  return fallback;
}

}  // namespace

TransportSettings TransportSettings::fromEnvironment() {
  TransportSettings settings;
  if (const char* text = std::getenv("FARMLINK_TIME_SCALE"))
    settings.timing = TransportTiming::scaled(std::atof(text));
  settings.maxFrameBytes = countSetting("FARMLINK_MAX_FRAME_BYTES", kFrameOverheadBytes, settings.maxFrameBytes);
  settings.maxBufferedBytes = countSetting("FARMLINK_MAX_BUFFERED_BYTES", 1, settings.maxBufferedBytes);
  const uint64_t connections = countSetting("FARMLINK_MAX_CONNECTIONS", 1, settings.maxConnections);
  // Clamped before narrowing, since a plain cast would keep only the low 32 bits.
  settings.maxConnections = connections > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(connections);
  if (const char* text = std::getenv("FARMLINK_LISTEN_ADDRESS")) {
    if (!parseAddress(text, settings.listenAddress))
      ZUtils::debugOutputPrintf("[farmlink] FARMLINK_LISTEN_ADDRESS: ignoring \"%s\"\n", text);
  }
  // A variable that is set but empty yields a filter admitting nobody; only an absent one keeps
  // the loopback default.
  if (const char* text = std::getenv("FARMLINK_ALLOWED_PEERS"))
    settings.allowedPeers = PeerFilter::parse(text);
  const char* otherUsers = std::getenv("FARMLINK_ALLOW_OTHER_USERS");
  settings.allowOtherUsers = otherUsers && std::strcmp(otherUsers, "1") == 0;
  settings.ipcEnabled = ipcEnabledForProcess();
  return settings;
}

}  // namespace farmlink
