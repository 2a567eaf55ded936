#include "transport/socket_owner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace farmlink {

namespace {

// An address as the tables print it: the 32-bit word in memory order, so that
// on this little-endian machine 127.0.0.1 reads "0100007F".
bool parseWord(const char* text, uint32_t& packed) {
  char digits[9];
  std::memcpy(digits, text, 8);
  digits[8] = 0;
  char* end = nullptr;
  const unsigned long raw = std::strtoul(digits, &end, 16);
  if (end != digits + 8) return false;
  packed = __builtin_bswap32(uint32_t(raw));
  return true;
}

// "ADDRESS:PORT" at text; advances past it.
bool parseEnd(const char*& text, bool ipv6, PeerAddress& out) {
  while (*text == ' ') ++text;
  const size_t hexLength = ipv6 ? 32 : 8;
  if (std::strlen(text) < hexLength + 5 || text[hexLength] != ':') return false;
  uint32_t packed = 0;
  if (ipv6) {
    // Only ::ffff:a.b.c.d can be the end of an IPv4 connection.
    if (std::strncmp(text, "0000000000000000FFFF0000", 24) != 0) return false;
    if (!parseWord(text + 24, packed)) return false;
  } else if (!parseWord(text, packed)) {
    return false;
  }
  char* end = nullptr;
  const unsigned long port = std::strtoul(text + hexLength + 1, &end, 16);
  if (end != text + hexLength + 5) return false;
  out.address = Ipv4Address::fromPacked(packed);
  out.port = uint32_t(port);
  text = end;
  return true;
}

bool sameEnd(const PeerAddress& a, const PeerAddress& b) {
  return a.address == b.address && a.port == b.port;
}

}  // namespace

int findSocketOwnerIn(const char* table, bool ipv6, const PeerAddress& socketEnd, const PeerAddress& otherEnd,
                      uint32_t& uid) {
  const char* line = table ? std::strchr(table, '\n') : nullptr;  // past the heading
  while (line && *line) {
    const char* p = line + 1;
    line = std::strchr(p, '\n');
    // "  sl: local remote st tx:rx tr:when retrnsmt uid ..."
    const char* colon = std::strchr(p, ':');
    if (!colon || (line && colon > line)) continue;
    p = colon + 1;
    PeerAddress local, remote;
    if (!parseEnd(p, ipv6, local) || !parseEnd(p, ipv6, remote)) continue;
    if (!sameEnd(local, socketEnd) || !sameEnd(remote, otherEnd)) continue;
    unsigned state = 0, uidValue = 0;
    char queues[40], timer[40], retransmits[16];
    if (std::sscanf(p, "%x %39s %39s %15s %u", &state, queues, timer, retransmits, &uidValue) != 5) continue;
    uid = uidValue;
    return 0;
  }
  return ENOENT;
}

namespace {

int readTable(const char* path, std::string& text) {
  FILE* file = std::fopen(path, "re");
  if (!file) return errno ? errno : EIO;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  const int failed = std::ferror(file);
  std::fclose(file);
  return failed ? EIO : 0;
}

}  // namespace

int findSocketOwner(const PeerAddress& socketEnd, const PeerAddress& otherEnd, uint32_t& uid) {
  std::string text;
  if (int error = readTable("/proc/net/tcp", text)) return error;
  if (findSocketOwnerIn(text.c_str(), false, socketEnd, otherEnd, uid) == 0) return 0;
  // A peer on an IPv6 socket reaches an IPv4 listener through a mapped address.
  text.clear();
  if (readTable("/proc/net/tcp6", text) != 0) return ENOENT;
  return findSocketOwnerIn(text.c_str(), true, socketEnd, otherEnd, uid);
}

}  // namespace farmlink
