#include "renderer/gpu/load_balancer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "renderer/gpu/device.h"
#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

// Sets ZEDX_FORCE_LOAD_BALANCE (or clears it, for null) while it lives.
class ForcedSplit {
 public:
  explicit ForcedSplit(const char* value) {
    if (value)
      setenv("ZEDX_FORCE_LOAD_BALANCE", value, 1);
    else
      unsetenv("ZEDX_FORCE_LOAD_BALANCE");
  }
  ~ForcedSplit() { unsetenv("ZEDX_FORCE_LOAD_BALANCE"); }
};

// Five frames with the same times (microseconds).
void recordFrames(LoadBalancer& balancer, const std::vector<uint64_t>& times, uint64_t post = 0,
                  uint64_t copy = 0) {
  for (int f = 0; f < LoadBalancer::kFrames; ++f) balancer.record(times.data(), post, copy);
}

std::vector<int> shares(const LoadBalancer& balancer) {
  std::vector<int> out;
  for (int i = 0; i < balancer.deviceCount(); ++i) out.push_back(balancer.share(i));
  return out;
}

TEST(LoadBalancer, SplitsTheCycleBySpeed) {
  ForcedSplit none(nullptr);
  struct Case {
    const char* name;
    std::vector<uint64_t> times;  // per frame, at the starting shares of 8
    uint64_t post, copy;
    bool changed;
    std::vector<int> shares;
  } cases[] = {
      {"equal times keep 8 and 8", {1000, 1000}, 0, 0, false, {8, 8}},
      {"device 1 twice as fast", {2000, 1000}, 0, 0, true, {5, 11}},
      {"device 0's post time counts as its own", {1000, 2000}, 1000, 0, false, {8, 8}},
      {"1 : 100 : 1 takes the excess from device N-2", {100000, 1000, 100000}, 0, 0, true, {2, 20, 2}},
      // v0 = 2666.7 rows/s; a gather of 2 ms per frame is worth ceil(5.33) = 6 rows,
      // more than device 0's proportional 4: it is given 6.001 rows' worth of speed.
      {"copy compensation", {3000, 1000}, 0, 2000, true, {5, 11}},
      {"a long gather is capped at 8 rows", {3000, 1000}, 0, 1000000, true, {6, 10}},
      // Device N-2 has only its 2 rows: the largest share gives the rest, so none
      // falls below 2 and the cycle keeps its 24 rows.
      {"100 : 1 : 1 keeps every share at 2 or more", {1000, 100000, 100000}, 0, 0, true, {20, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBalancer balancer(int(c.times.size()));
    ASSERT_FALSE(balancer.forced());
    recordFrames(balancer, c.times, c.post, c.copy);
    EXPECT_EQ(balancer.update(), c.changed);
    EXPECT_EQ(shares(balancer), c.shares);
    EXPECT_EQ(std::accumulate(c.shares.begin(), c.shares.end(), 0), 8 * int(c.times.size()));
    EXPECT_EQ(balancer.recordedFrames(), c.changed ? 0 : 5) << "a new split is measured afresh";
  }
}

TEST(LoadBalancer, UpdatesOnlyFromFiveMeasurableFrames) {
  ForcedSplit none(nullptr);
  LoadBalancer balancer(2);
  const uint64_t times[] = {2000, 1000};
  for (int f = 0; f < 4; ++f) balancer.record(times, 0, 0);
  EXPECT_FALSE(balancer.update()) << "four frames";
  balancer.record(times, 0, 0);
  balancer.resetHistory();
  EXPECT_FALSE(balancer.update()) << "the history was reset";

  // A device that reports no time gives no speed: the split stays.
  const uint64_t idle[] = {0, 1000};
  recordFrames(balancer, {idle, idle + 2});
  EXPECT_FALSE(balancer.update());
  EXPECT_EQ(shares(balancer), (std::vector<int>{8, 8}));

  LoadBalancer single(1);
  const uint64_t one[] = {1000};
  recordFrames(single, {one, one + 1});
  EXPECT_FALSE(single.update());
  EXPECT_EQ(single.share(0), 0) << "one device has no entries";
}

TEST(LoadBalancer, ForcedSplitsAndTheValuesItRefuses) {
  struct Case {
    const char* value;
    int devices;
    bool forced;
    std::vector<int> shares;
  } cases[] = {
      {"4;12", 2, true, {4, 12}},
      {"4;;12", 2, true, {4, 12}},  // empty pieces are dropped
      {"1;2;30", 3, true, {1, 2, 30}},
      {"4;12;8", 2, false, {8, 8}},  // a value per device or nothing
      {"16", 2, false, {8, 8}},
      {"16", 1, false, {0}},
      // Shares of 0 or less would never end the row walk; text is no share at all.
      {"4;0", 2, false, {8, 8}},
      {"-4;20", 2, false, {8, 8}},
      {"4;x", 2, false, {8, 8}},
      {"4;12abc", 2, false, {8, 8}},
      {"4;99999999999999999999", 2, false, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ForcedSplit split(c.value);
    testing::CapturedLog log;
    LoadBalancer balancer(c.devices);
    EXPECT_EQ(balancer.forced(), c.forced);
    EXPECT_EQ(shares(balancer), c.shares);
    EXPECT_EQ(log.count("ZEDX_FORCE_LOAD_BALANCE"), c.forced ? 0 : 1) << "an ignored value is logged";
    // A forced split is never fed and never changes.
    std::vector<uint64_t> times(size_t(c.devices), 1000);
    times[0] = 9000;
    recordFrames(balancer, times);
    if (c.forced) {
      EXPECT_EQ(balancer.recordedFrames(), 0);
      EXPECT_FALSE(balancer.update());
      EXPECT_EQ(shares(balancer), c.shares);
    }
  }
}

TEST(LoadBalancer, AppliesItsSharesToTheDevices) {
  ForcedSplit split("6;10");
  ComRef<ID3D12Device5> d3d;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(d3d.put())));
  Device first(d3d.get(), 1, nullptr, nullptr, nullptr, ZUtils::RefString("a"));
  Device second(d3d.get(), 2, nullptr, nullptr, nullptr, ZUtils::RefString("a"));
  ZE::Table<Device*> devices;
  devices.append(&first);
  devices.append(&second);
  LoadBalancer(2).applyShares(devices);
  EXPECT_EQ(first.rowShare, 6);
  EXPECT_EQ(second.rowShare, 10);
  ZE::Table<Device*> alone;
  alone.append(&first);
  LoadBalancer(1).applyShares(alone);
  EXPECT_EQ(first.rowShare, 0);
}

}  // namespace
}  // namespace zedx
