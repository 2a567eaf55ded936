/*
 * Drives named events through the Win32 calls: lifetime and reset kinds, scaled time-outs, a
 * second process, and a second thread. The child program installed by the fixture plays the other
 * process, and its exit code tells how its part went. Handles sit in ScopedHandle, since an event
 * lives only as long as someone holds it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "process_test_support.h"
#include "win/error.h"
#include "win/event.h"
#include "win/fault.h"
#include "win/root.h"
#include "win/timeout_scale.h"

namespace win {
namespace {

using namespace win::testing;

constexpr const char* kChild = "C:\\Tools\\child.exe";

class NamedEvent : public ::testing::Test {
 protected:
  // The root member is constructed before SetUp runs, so the child is installed into this test's
  // own root.
  void SetUp() override { installChild(kChild); }
  ScopedRoot root;
};

TEST_F(NamedEvent, CreateOpenAndLifetime) {
  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, 0, u"ZethUninstallerStart"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ScopedHandle first(CreateEventW(nullptr, 0, 0, u"ZethUninstallerStart"));
  ASSERT_NE(first.h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  {
    // A second create opens the same event; the kind stays the first creator's.
    ScopedHandle second(CreateEventW(nullptr, 1, 1, u"ZethUninstallerStart"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The second create asked for a signalled event; the time-out shows that its initial state was
    // ignored.
    EXPECT_EQ(WaitForSingleObject(first.h, 0), WAIT_TIMEOUT);
    ScopedHandle opened(OpenEventW(EVENT_MODIFY_STATE, 0, u"ZethUninstallerStart"));
    ASSERT_NE(opened.h, nullptr);
    EXPECT_TRUE(SetEvent(opened.h));
    EXPECT_EQ(WaitForSingleObject(second.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.h, 0), WAIT_TIMEOUT);  // auto-reset: taken once
  }
  // Names are case-sensitive, as Windows object names are.
  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, 0, u"zethuninstallerstart"), nullptr);
  // The inner handles went with their block, so this closes the last one.
  CloseHandle(first.h);
  // Otherwise first would still carry the closed handle at the end of its scope.
  first.h = nullptr;
  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, 0, u"ZethUninstallerStart"),
            nullptr);  // gone with the last handle

  ScopedHandle manual(CreateEventW(nullptr, 1, 1, u"Global\\Manual Event"));
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  // Waiting twice shows that a manual-reset event is not used up.
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual.h));
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT);
}

TEST_F(NamedEvent, ScaledSixtySecondWaitTimesOut) {
  // 60000 ms becomes 60 ms and 300000 ms becomes 300 ms. The 20-second bound leaves room for a
  // slow machine, yet fails if either wait runs in full.
  setTimeoutScale(0.001);
  ScopedHandle event(CreateEventW(nullptr, 0, 0, u"ZethUninstallerStart"));
  ScopedHandle local(CreateEventW(nullptr, 0, 0, nullptr));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.h, 60000), WAIT_TIMEOUT);
  // One named event among the objects is enough for the whole wait to be scaled.
  HANDLE both[] = {local.h, event.h};
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 300000), WAIT_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  // Local events keep their time-outs whole.
  EXPECT_EQ(scaledTimeout(INFINITE), INFINITE);
  EXPECT_EQ(scaledTimeout(60000), 60u);
  // 1 * 0.001 would round to 0, which would turn a short wait into a mere poll.
  EXPECT_EQ(scaledTimeout(1), 1u);
}

TEST_F(NamedEvent, SetByASecondProcess) {
  ScopedHandle event(CreateEventW(nullptr, 0, 0, u"ZethUninstallerEnd"));
  ScopedHandle other(CreateEventW(nullptr, 0, 0, nullptr));
  Started s = start("C:\\Tools\\child.exe set ZethUninstallerEnd");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(WaitForSingleObject(event.h, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(finish(s), 0u);

  // In a wait on several objects too.
  s = start("C:\\Tools\\child.exe set ZethUninstallerEnd");
  HANDLE both[] = {other.h, event.h};
  // The named event is at index 1, hence the + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 60000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(finish(s), 0u);
  EXPECT_EQ(finish(start("C:\\Tools\\child.exe set NoSuchEvent")), 2u);
}

TEST_F(NamedEvent, HandlesOfEndedProcessesDoNotKeepAnEvent) {
  {
    ScopedHandle event(CreateEventW(nullptr, 1, 0, u"Held"));
    // The child ends while this process still has its handle, so after the block only the child's
    // count could keep the event.
    EXPECT_EQ(finish(start("C:\\Tools\\child.exe hold Held")), 0u);
  }
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, 0, u"Held"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedEvent, WaitsAcrossThreadsAndFaults) {
  ScopedHandle event(CreateEventW(nullptr, 0, 0, u"Threads"));
  // The thread opens its own handle, so the set goes through a second mapping of the file. If it
  // comes before the wait, the event stays signalled until the wait takes it.
  std::thread setter([] {
    HANDLE mine = OpenEventW(EVENT_MODIFY_STATE, 0, u"Threads");
    SetEvent(mine);
    CloseHandle(mine);
  });
  EXPECT_EQ(WaitForSingleObject(event.h, INFINITE), WAIT_OBJECT_0);
  setter.join();
  // Added only now, and matched by name, so the create above was not affected.
  addFault("CreateEventW", "Zeth*", ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateEventW(nullptr, 0, 0, u"ZethUninstallerStart"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace win
