/*
 * Checks the adapter choice against a fake tester that answers from a table of adapter facts
 * instead of creating devices. The fake records which adapters were tested and used and which
 * devices are still held, so a test can compare the result with the calls that led to it. After a
 * run the held set must be empty, which shows that each created device was either used or
 * released. Log lines are compared as text, so a changed message format breaks these tests.
 */
#include "app/adapter_choice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/testing/log_capture.h"

namespace {

constexpr uint32_t kNvidia = 0x10DE, kIntel = 0x8086, kAmd = 0x1002;
constexpr uint64_t kGB = uint64_t(1) << 30;

// The device and subsystem ids are left at their defaults, which the log test expects to see as
// 0x0.
AdapterFacts adapter(uint32_t vendor, const char* name, uint64_t memory, uint32_t nodes = 1) {
  AdapterFacts a;
  a.vendorId = vendor;
  a.description = name;
  a.dedicatedVideoMemory = memory;
  a.nodeCount = nodes;
  return a;
}

// Answers from the adapters' facts; remembers which devices it holds.
class ListTester : public AdapterTester {
 public:
  // Stores a copy of the facts, so a test has to finish changing its adapters before it builds the
  // tester.
  explicit ListTester(const std::vector<AdapterFacts>& adapters) : adapters_(adapters) {}
  CandidateTrial test(uint32_t index) override {
    tested.push_back(index);
    const AdapterFacts& a = adapters_[index];
    // Returns before the index is held, in line with chooseAdapters, which does not call release
    // after a failed device creation.
    if (!a.deviceCreates) return {CandidateTrial::kDeviceFailed, 0x887A0004u, 0};
    // Held ahead of the ray tracing check, so a candidate without ray tracing stays in the set
    // until chooseAdapters releases it.
    held.insert(index);
    if (a.raytracingTier == 0) return {CandidateTrial::kNoRaytracing, 0, 0};
    return {CandidateTrial::kUsable, 0, a.nodeCount};
  }
  void use(uint32_t index) override {
    held.erase(index);
    used.push_back(index);
  }
  void release(uint32_t index) override { held.erase(index); }

  std::vector<uint32_t> tested, used;
  std::set<uint32_t> held;

 private:
  std::vector<AdapterFacts> adapters_;
};

// One row of the table. The chosen indices are compared with both the returned vector and the
// order of the use calls, so their order matters.
struct ChoiceCase {
  const char* what;
  std::vector<AdapterFacts> adapters;
  std::vector<int> requested;
  bool laptop;
  std::vector<uint32_t> chosen;
};

TEST(AdapterChoice, ChoosesByTheListThenRtxThenVideoMemoryWithinTwoNodes) {
  // In the "-d 3" row the number points at the AMD adapter, which never becomes a candidate;
  // nothing counts as listed, and the memory order 16 GB, 8 GB gives 1, 0. In the laptop row the 8
  // GB adapter sorts ahead of the 4 GB one, so index 2 is taken and index 1 released.
  const ChoiceCase cases[] = {
      {"an RTX and a GTX on a desktop: the RTX alone",
       {adapter(kNvidia, "NVIDIA GeForce GTX 1080", 8 * kGB), adapter(kNvidia, "NVIDIA GeForce RTX 2060", 6 * kGB)},
       {}, false, {1}},
      {"no RTX: the two with most memory",
       {adapter(kNvidia, "GTX A", 4 * kGB), adapter(kNvidia, "GTX B", 8 * kGB), adapter(kNvidia, "GTX C", 6 * kGB)},
       {}, false, {1, 2}},
      {"-d 1 -d 0: in that order, nothing else",
       {adapter(kNvidia, "RTX A", 8 * kGB), adapter(kNvidia, "RTX B", 4 * kGB), adapter(kNvidia, "RTX C", 16 * kGB)},
       {1, 0}, false, {1, 0}},
      {"-d 3 names no NVIDIA adapter: the list is ignored",
       {adapter(kNvidia, "RTX A", 8 * kGB), adapter(kNvidia, "RTX B", 16 * kGB), adapter(kIntel, "UHD", 0),
        adapter(kAmd, "Radeon", 8 * kGB)},
       {3}, false, {1, 0}},
      {"a two-node adapter uses the node budget alone",
       {adapter(kNvidia, "RTX linked", 16 * kGB, 2), adapter(kNvidia, "RTX single", 8 * kGB)}, {}, false, {0}},
      {"a laptop uses the first usable one",
       {adapter(kIntel, "UHD", 0), adapter(kNvidia, "RTX 3050 Laptop", 4 * kGB), adapter(kNvidia, "RTX eGPU", 8 * kGB)},
       {}, true, {2}},
      {"the software device: NVIDIA, no RTX, one node each",
       {adapter(kNvidia, "Prosket Software Device 0 (CPU)", 4 * kGB),
        adapter(kNvidia, "Prosket Software Device 1 (CPU)", 4 * kGB)},
       {}, false, {0, 1}},
  };
  for (const ChoiceCase& c : cases) {
    ListTester tester(c.adapters);
    std::vector<DeviceInfo> infos;
    EXPECT_EQ(c.chosen, chooseAdapters(c.adapters, c.requested, c.laptop, tester, infos)) << c.what;
    EXPECT_EQ(c.chosen, tester.used) << c.what;
    EXPECT_TRUE(tester.held.empty()) << c.what << ": a skipped candidate kept its device";
    ASSERT_EQ(c.adapters.size(), infos.size()) << c.what;
    for (size_t i = 0; i < infos.size(); ++i) {
      const bool chosen = std::find(c.chosen.begin(), c.chosen.end(), uint32_t(i)) != c.chosen.end();
      EXPECT_EQ(chosen, infos[i].enabled) << c.what << " #" << i;
      // Adapters of other makers keep their info record but must never reach the tester.
      if (c.adapters[i].vendorId != kNvidia) {
        EXPECT_FALSE(infos[i].compatible) << c.what << " #" << i;
        EXPECT_EQ(std::count(tester.tested.begin(), tester.tested.end(), uint32_t(i)), 0) << c.what;
      }
    }
  }
}

TEST(AdapterChoice, UnusableCandidatesAreSkippedWithTheirLinesAndReleased) {
  std::vector<AdapterFacts> adapters = {adapter(kNvidia, "RTX broken", 16 * kGB),
                                        adapter(kNvidia, "RTX no DXR", 12 * kGB), adapter(kNvidia, "RTX ok", 8 * kGB)};
  // One adapter for each skipping path: creation fails on the first, the second is created but has
  // no ray tracing. By memory both are tried before the usable third.
  adapters[0].deviceCreates = false;
  adapters[1].raytracingTier = 0;
  LogCapture log;
  const std::string& lines = log.text;
  ListTester tester(adapters);
  std::vector<DeviceInfo> infos;
  const std::vector<uint32_t> chosen = chooseAdapters(adapters, {}, false, tester, infos);
  EXPECT_EQ(std::vector<uint32_t>{2}, chosen);
  EXPECT_TRUE(tester.held.empty());
  // 16 GB shifted right by 20 bits gives the 16384 MB in this line.
  EXPECT_NE(std::string::npos, lines.find("Device #0: RTX broken, 16384 MB (DevId=0x0, SubSysId=0x0)\n"));
  EXPECT_NE(std::string::npos, lines.find("Can't use device #0 (0x887A0004). Skipping.\n"));
  EXPECT_NE(std::string::npos, lines.find("Can't use device #1 - no raytracing support (0x0). Skipping.\n"));
  // The space before the bracket is expected: the format prints a blank where the plural s would
  // go.
  EXPECT_NE(std::string::npos, lines.find("Using device #2 [1 node ].\n"));
  EXPECT_FALSE(infos[1].compatible);
  EXPECT_TRUE(infos[2].compatible && infos[2].enabled);
  EXPECT_EQ(3, infos[2].vendor);
  EXPECT_FLOAT_EQ(8.0f, infos[2].videoMemory);
}

TEST(AdapterChoice, OnlyAKnownBatteryMakesALaptop) {
  struct Case {
    std::optional<uint8_t> flag;
    bool laptop;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{128, false}, Case{255, false}, Case{1, true}, Case{8, true}}) {
    SystemFacts f;
    f.batteryFlag = c.flag;
    // An absent flag is printed as -1 in a failure message, which no uint8_t value can be mistaken
    // for.
    EXPECT_EQ(c.laptop, isLaptop(f)) << (c.flag ? int(*c.flag) : -1);
  }
}

TEST(AdapterChoice, ALaptopWithSeveralCandidatesSaysWhyItUsesOne) {
  const std::vector<AdapterFacts> adapters = {adapter(kNvidia, "RTX A", 8 * kGB), adapter(kNvidia, "RTX B", 4 * kGB)};
  LogCapture log;
  const std::string& lines = log.text;
  ListTester tester(adapters);
  std::vector<DeviceInfo> infos;
  // Two candidates are needed here, since the message is logged just when more than one is left
  // after filtering.
  chooseAdapters(adapters, {}, true, tester, infos);
  EXPECT_NE(std::string::npos,
            lines.find("Ignoring additional devices due to hardware issues with external + internal GPU on laptops.\n"));
  EXPECT_EQ(std::vector<uint32_t>{0}, tester.used);
}

}  // namespace
