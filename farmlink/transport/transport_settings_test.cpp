/*
 * Checks address parsing, peer filters, time scaling and the reading of settings from the
 * environment. The filter and timing tests call the parsers directly, while the settings tests set
 * real process variables and then call fromEnvironment. Because those variables are shared by the
 * whole process, each settings test unsets the ones it used, and the last test depends on that
 * when it checks the defaults.
 */
#include "transport/transport_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace farmlink;

namespace {

Ipv4Address address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return Ipv4Address{{a, b, c, d}};
}

TEST(Addresses, StrictDottedForm) {
  Ipv4Address parsed;
  EXPECT_TRUE(parseAddress("192.168.0.255", parsed));
  EXPECT_EQ(parsed, address(192, 168, 0, 255));
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "0001.2.3.4"})
    EXPECT_FALSE(parseAddress(bad, parsed)) << bad;
  // Sixteen bytes hold the longest dotted form, 15 characters, and its terminator.
  char text[16];
  formatAddress(address(10, 0, 0, 1), text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.1");
  EXPECT_EQ(address(127, 0, 0, 1).packed(), 0x7F000001u);
  EXPECT_EQ(Ipv4Address::fromPacked(0x0A000001u), address(10, 0, 0, 1));
}

TEST(PeerFilters, RangesAndSingleAddresses) {
  PeerFilter filter = PeerFilter::parse("127.0.0.1/32, 10.0.0.0/8,192.168.1.7,bogus,1.2.3.4/33");
  EXPECT_EQ(filter.rangeCount(), 3);
  EXPECT_TRUE(filter.admits(address(127, 0, 0, 1)));
  EXPECT_FALSE(filter.admits(address(127, 0, 0, 2)));
  EXPECT_TRUE(filter.admits(address(10, 200, 3, 4)));
  EXPECT_TRUE(filter.admits(address(192, 168, 1, 7)));
  EXPECT_FALSE(filter.admits(address(192, 168, 1, 8)));
  // A /0 range has mask 0, so any address masks to 0 and equals the stored network.
  EXPECT_TRUE(PeerFilter::parse("0.0.0.0/0").admits(address(8, 8, 8, 8)));
  EXPECT_FALSE(PeerFilter::parse("").admits(address(127, 0, 0, 1)));
  EXPECT_FALSE(PeerFilter::parse("nonsense").admits(address(127, 0, 0, 1)));
  PeerFilter loopback = PeerFilter::loopbackOnly();
  EXPECT_TRUE(loopback.admits(address(127, 9, 9, 9)));
  EXPECT_FALSE(loopback.admits(address(128, 0, 0, 1)));
  EXPECT_TRUE(loopback.onlyLoopback());
  EXPECT_TRUE(PeerFilter::parse("127.0.0.1/32,127.5.0.0/16").onlyLoopback());
  // A /7 mask also covers 126.x.x.x, so the range is wider than loopback although its text begins
  // with 127.
  EXPECT_FALSE(PeerFilter::parse("127.0.0.0/7").onlyLoopback());
  EXPECT_FALSE(PeerFilter::parse("127.0.0.1,10.0.0.0/8").onlyLoopback());
}

TEST(Timing, ScaledPeriodsStayAtLeastOneMillisecond) {
  // 5000 ms shrinks to 5, while 5 ms would become 0.005 and is held at 1. keyTries is a count and
  // stays as it was.
  TransportTiming fast = TransportTiming::scaled(0.001);
  EXPECT_EQ(fast.connectHostMs, 5u);
  EXPECT_EQ(fast.keyRetryMs, 1u);
  EXPECT_EQ(fast.keyTries, 20001u);
  // Zero and negative factors count as 1, so the defaults come back unchanged.
  EXPECT_EQ(TransportTiming::scaled(0).listenStartMs, 20000u);
  EXPECT_EQ(TransportTiming::scaled(-3).ipcWriteMs, 500u);
  EXPECT_EQ(TransportTiming::scaled(2).datagramPollMs, 4000u);
}

TEST(Settings, FromTheEnvironment) {
  setenv("FARMLINK_TIME_SCALE", "0.5", 1);
  setenv("FARMLINK_MAX_FRAME_BYTES", "1000000", 1);
  setenv("FARMLINK_LISTEN_ADDRESS", "0.0.0.0", 1);
  setenv("FARMLINK_ALLOWED_PEERS", "10.0.0.0/8", 1);
  TransportSettings s = TransportSettings::fromEnvironment();
  EXPECT_EQ(s.timing.connectHostMs, 2500u);
  EXPECT_EQ(s.maxFrameBytes, 1000000u);
  EXPECT_TRUE(s.listenAddress.isZero());
  EXPECT_TRUE(s.allowedPeers.admits(address(10, 1, 1, 1)));
  EXPECT_FALSE(s.allowedPeers.admits(address(127, 0, 0, 1)));

  // 12 bytes is less than the overhead of a frame, so the value is ignored. The result is the
  // built-in default and not the 1000000 read before, since each call starts from a fresh record.
  setenv("FARMLINK_MAX_FRAME_BYTES", "12", 1);
  setenv("FARMLINK_LISTEN_ADDRESS", "localhost", 1);
  unsetenv("FARMLINK_ALLOWED_PEERS");
  unsetenv("FARMLINK_TIME_SCALE");
  s = TransportSettings::fromEnvironment();
  EXPECT_EQ(s.maxFrameBytes, TransportSettings::kDefaultMaxFrameBytes);
  EXPECT_EQ(s.listenAddress, Ipv4Address::loopback());
  EXPECT_TRUE(s.allowedPeers.admits(address(127, 0, 0, 5)));
  EXPECT_EQ(s.timing.connectHostMs, 5000u);
  unsetenv("FARMLINK_MAX_FRAME_BYTES");
  unsetenv("FARMLINK_LISTEN_ADDRESS");
}

TEST(Settings, BufferAndConnectionLimitsAndOtherUsers) {
  // Needs the three limit variables to be absent from the environment the tests run in.
  TransportSettings defaults = TransportSettings::fromEnvironment();
  EXPECT_EQ(defaults.maxBufferedBytes, uint64_t{512} << 20);
  EXPECT_EQ(defaults.maxConnections, 64u);
  EXPECT_FALSE(defaults.allowOtherUsers);
  struct Case {
    const char *buffered, *connections, *otherUsers;
    uint64_t expectBuffered;
    uint32_t expectConnections;
    bool expectOthers;
  };
  // The rows cover usable values, then a negative number, a count below the minimum of 1 and a
  // word other than "1", and last a number with a unit and a count too large for 32 bits. That
  // count is clamped to 0xFFFFFFFF, whereas the unusable texts fall back to the defaults.
  const Case cases[] = {
      {"1048576", "3", "1", 1048576, 3, true},
      {"-5", "0", "yes", TransportSettings::kDefaultMaxBufferedBytes, 64, false},
      {"12 MB", "99999999999", "0", TransportSettings::kDefaultMaxBufferedBytes, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    setenv("FARMLINK_MAX_BUFFERED_BYTES", c.buffered, 1);
    setenv("FARMLINK_MAX_CONNECTIONS", c.connections, 1);
    setenv("FARMLINK_ALLOW_OTHER_USERS", c.otherUsers, 1);
    TransportSettings s = TransportSettings::fromEnvironment();
    EXPECT_EQ(s.maxBufferedBytes, c.expectBuffered) << c.buffered;
    EXPECT_EQ(s.maxConnections, c.expectConnections) << c.connections;
    EXPECT_EQ(s.allowOtherUsers, c.expectOthers) << c.otherUsers;
  }
  unsetenv("FARMLINK_MAX_BUFFERED_BYTES");
  unsetenv("FARMLINK_MAX_CONNECTIONS");
  unsetenv("FARMLINK_ALLOW_OTHER_USERS");
}

}  // namespace
