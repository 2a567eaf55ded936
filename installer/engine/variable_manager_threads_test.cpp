// The window thread and the installation thread use one manager at once: stores with
// recalculation into an embedded manager, expansions and conditions on both sides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/variable_manager.h"

namespace {

constexpr auto kRunTime = std::chrono::seconds(2);

bool endsWithDigits(const char* text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(text, prefix, n) != 0 || !text[n]) return false;
  for (const char* p = text + n; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

TEST(VariableManagerThreads, StoresExpansionsAndConditionsOnTwoThreads) {
  VariableManager host, embedded;
  ASSERT_TRUE(host.init("HostInstallation", nullptr, nullptr).ok());
  ASSERT_TRUE(embedded.init("Tools", nullptr, nullptr).ok());
  embedded.storeVariable("BIN", "C:\\Tools\\0", "C:\\Tools\\$COUNTER", VariableRecord::kRecalculate, nullptr);
  ASSERT_TRUE(host.addEmbeddedVariableManager(&embedded).ok());
  host.setVariable("COUNTER", "0");
  host.storeVariable("LABEL", nullptr, "run $COUNTER", VariableRecord::kRecalculate, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  auto deadline = std::chrono::steady_clock::now() + kRunTime;

  // The installation thread: stores that recalculate here and in the embedded manager.
  std::thread installation([&] {
    char text[32];
    for (int i = 1; !stop.load(); ++i) {
      std::snprintf(text, sizeof text, "%d", i);
      host.setVariable("COUNTER", text);
      host.setVariable("Tools/SEEN", text);
      if (host.evaluateCondition("[COUNTER] > 0, '[LABEL]' =~ 'RUN [COUNTER]'") != 1) ++faults;
      if (std::chrono::steady_clock::now() > deadline) stop = true;
    }
  });
  // The window thread: the embedded manager's own look-ups and the host's expansions.
  std::thread window([&] {
    char buffer[256];
    while (!stop.load()) {
      if (embedded.getVariable("BIN", buffer, sizeof buffer) != LookupStatus::kStored ||
          !endsWithDigits(buffer, "C:\\Tools\\"))
        ++faults;
      if (host.expand("[Tools/BIN]|[LABEL]|[?COUNTER]", buffer, sizeof buffer, false) <= 0) ++faults;
      if (host.evaluateCondition("'[Tools/BIN]' != '', ([COUNTER] >= 0)") != 1) ++faults;
      ZUtils::RefString text;
      host.expandToString("[Tools/SEEN:0:3]", text, false);
    }
  });
  installation.join();
  window.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
