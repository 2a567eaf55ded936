/*
 * Checks what ProgressCallback does itself, through a subclass that records messages as pairs of
 * level and text, and the interface table it inherits from PluginBase. The cases cover the total,
 * the message levels, error reports, listener bookkeeping and interface ownership. Callbacks are
 * built anew in the tests, so no state passes between them.
 */
#include "foundation/progress_callback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/recording_progress.h"

namespace {

using namespace ZUtils;

using RecordingCallback = RecordingProgressCallback;

// Logs its own address with the value, so one shared log shows who was notified and in what order.
// The log must outlive the listener.
class Listener : public ProgressListener {
 public:
  explicit Listener(std::vector<std::pair<Listener*, int>>* log) : log_(log) {}
  void onProgressNotify(int value) override { log_->emplace_back(this, value); }

 private:
  std::vector<std::pair<Listener*, int>>* log_;
};

TEST(ProgressCallback, TotalRules) {
  RecordingCallback cb;
  EXPECT_EQ(cb.getTotal(), 0);
  EXPECT_EQ(cb.setTotal(7), 0);
  // Stores 1 in place of 0 but returns the 7 it replaced; the call with -5 then returns that 1.
  EXPECT_EQ(cb.setTotal(0), 7);
  EXPECT_EQ(cb.getTotal(), 1);
  EXPECT_EQ(cb.setTotal(-5), 1);
  EXPECT_EQ(cb.getTotal(), 1);
  // Adds to the clamped 1, giving 5.
  cb.addTotal(4);
  EXPECT_EQ(cb.getTotal(), 5);
  EXPECT_EQ(cb.resetTotal(), 1);
  // A reset leaves 0, a value setTotal cannot store.
  EXPECT_EQ(cb.getTotal(), 0);
}

TEST(ProgressCallback, HelpersForwardAtTheirLevels) {
  RecordingCallback cb;
  cb.message(30000, "Setting up %i thread(s)\n", 4);
  cb.debug("Loading plugin \"%s\"", "a");
  cb.warning("w%d", 1);
  cb.error("e%d", 2);
  cb.info("i%d", 3);
  const std::vector<std::pair<int, std::string>> expected = {{30000, "Setting up 4 thread(s)\n"},
                                                             {39998, "Loading plugin \"a\""},
                                                             {19998, "w1"},
                                                             {9998, "e2"},
                                                             {20000, "i3"}};
  EXPECT_EQ(cb.messages, expected);
}

TEST(ProgressCallback, ReportErrorSendsOneLinePerRecord) {
  RecordingCallback cb;
  cb.reportError(ErrorCode());
  ASSERT_EQ(cb.messages.size(), 1u);
  EXPECT_EQ(cb.messages[0], std::make_pair(0, std::string("No error")));

  cb.messages.clear();
  ErrorCode chain;
  ErrorCode::make(chain, "PFileStream::open", 2, "File not found");
  // push puts a new record outside the chain, so codes added as 2, 5, 7 are reported as 7, 5, 2.
  // Code 5 has no message and so no colon; code 7 has no place and so no brackets.
  ErrorCode::push(chain, "TextureManager::load", 5);
  ErrorCode::push(chain, nullptr, 7, "outer");
  cb.reportError(chain);
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "7: outer"}, {0, "  [TextureManager::load] 5"}, {0, "  [PFileStream::open] 2: File not found"}};
  EXPECT_EQ(cb.messages, expected);
}

TEST(ProgressCallback, ListenersAreKeptOnceAndRemovedByMovingTheLast) {
  std::vector<std::pair<Listener*, int>> log;
  Listener a(&log), b(&log), c(&log);
  RecordingCallback cb;
  EXPECT_EQ(cb.addListener(&a), 1);
  EXPECT_EQ(cb.addListener(&a), 0);
  EXPECT_EQ(cb.addListener(&b), 1);
  EXPECT_EQ(cb.addListener(&c), 1);
  EXPECT_EQ(cb.listenerCount(), 3);
  EXPECT_EQ(cb.removeListener(&a), 1);
  ASSERT_EQ(cb.listenerCount(), 2);
  // c, the last entry, has taken the slot of a, and the notifications below follow that order.
  EXPECT_EQ(cb.listener(0), &c);
  EXPECT_EQ(cb.listener(1), &b);
  EXPECT_EQ(cb.removeListener(&a), 0);
  EXPECT_EQ(cb.hasListener(&a), 0);
  EXPECT_EQ(cb.hasListener(&b), 1);
  cb.notifyListeners(42);
  const std::vector<std::pair<Listener*, int>> expected = {{&c, 42}, {&b, 42}};
  EXPECT_EQ(log, expected);
}

// Answers to a chosen id and can raise a flag when it is destroyed.
class Named : public PluginInterface {
 public:
  explicit Named(uint64_t id, bool* deleted = nullptr) : id_(id), deleted_(deleted) {}
  ~Named() override {
    if (deleted_) *deleted_ = true;
  }
  uint64_t interfaceId() const override { return id_; }

 private:
  uint64_t id_;
  bool* deleted_;
};

TEST(PluginBase, InterfacesAreFoundNewestFirstAndOwnedOnesDeleted) {
  bool ownedDeleted = false;
  // Both share id 1 and live on the stack beyond the callback, so they are added as not owned.
  Named kept(1), newer(1);
  {
    RecordingCallback cb;
    cb.addInterface(&kept, false);
    cb.addInterface(&newer, false);
    cb.addInterface(new Named(2, &ownedDeleted), true);
    EXPECT_EQ(cb.getInterface(1), &newer);
    EXPECT_EQ(cb.getInterface(3), nullptr);
    EXPECT_TRUE(cb.removeInterface(&newer));
    EXPECT_FALSE(cb.removeInterface(&newer));
    EXPECT_EQ(cb.getInterface(1), &kept);
  }
  // Read after the inner block, because the callback deletes what it owns when it is destroyed.
  EXPECT_TRUE(ownedDeleted);
}

}  // namespace
