/*
 * Checks the progress callback through a recording subclass that turns vmessage calls into level
 * and text pairs, and through listeners that write to a shared log. The tests cover the total's
 * clamping, the level each helper sends, the lines made from an error chain and the listener
 * table, including a growth that fails. One test pins positions in the virtual table, because
 * callers reach the operations by number.
 */
#include "zeth/progress_callback.h"

#include "zeth/failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ZUtils;

// Formats at once, since the va_list is valid only during the call; text beyond 1023 characters is
// cut.
class RecordingCallback : public BasicProgressCallback {
 public:
  void vmessage(int level, const char* format, va_list args) override {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    messages.emplace_back(level, text);
  }
  std::vector<std::pair<int, std::string>> messages;
};

class Listener : public ProgressListener {
 public:
  // Listeners share one log and record themselves with the value, so the log shows the order of
  // delivery as well as its content.
  explicit Listener(std::vector<std::pair<Listener*, int>>* log) : log_(log) {}
  void onProgressNotify(int value) override { log_->emplace_back(this, value); }

 private:
  std::vector<std::pair<Listener*, int>>* log_;
};

TEST(ProgressCallback, TotalRules) {
  RecordingCallback cb;
  EXPECT_EQ(cb.getTotal(), 0);
  // setTotal answers the total it replaced, so the expected results trail one call behind: 0, then
  // 7, then 1 for the clamped zero.
  EXPECT_EQ(cb.setTotal(7), 0);
  EXPECT_EQ(cb.setTotal(0), 7);
  EXPECT_EQ(cb.getTotal(), 1);
  EXPECT_EQ(cb.setTotal(-5), 1);
  EXPECT_EQ(cb.getTotal(), 1);
  cb.addTotal(4);
  EXPECT_EQ(cb.getTotal(), 5);
  EXPECT_EQ(cb.resetTotal(), 1);
  EXPECT_EQ(cb.getTotal(), 0);
}

TEST(ProgressCallback, HelpersForwardAtTheirLevels) {
  RecordingCallback cb;
  // message passes its level through unchanged, while the four helpers below supply their own.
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
  // push puts a new record on top and makes the old one its cause, so the last push is reported
  // first and the open failure last. The second record has no message and the third no place,
  // which exercises both optional parts of a line.
  ErrorCode::make(chain, "PFileStream::open", 2, "File not found");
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
  // Removing the first of a, b, c moves c into its place, and the notifications below follow that
  // new order.
  EXPECT_EQ(cb.removeListener(&a), 1);
  ASSERT_EQ(cb.listenerCount(), 2);
  EXPECT_EQ(cb.listener(0), &c);
  EXPECT_EQ(cb.listener(1), &b);
  EXPECT_EQ(cb.removeListener(&a), 0);
  EXPECT_EQ(cb.hasListener(&a), 0);
  EXPECT_EQ(cb.hasListener(&b), 1);
  cb.notifyListeners(42);
  const std::vector<std::pair<Listener*, int>> expected = {{&c, 42}, {&b, 42}};
  EXPECT_EQ(log, expected);
}

// The renderer core calls the callback by slot: the Itanium pointer to a virtual
// member holds 1 + its byte offset in the table, and the destructor takes two
// slots, so a slot's index equals the operation's number in the contract.
template <class F>
int slotOf(F member) {
  // Only the first word of the member pointer is read. For the first entry after the destructor
  // pair the offset is 16, so raw is 17 and (17 - 1) / 8 gives 2.
  uintptr_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  return static_cast<int>((raw - 1) / sizeof(void*));
}

TEST(ProgressCallback, OperationsKeepTheirSlots) {
  // A virtual function inserted, dropped or moved in the class shifts the ones after it; the plain
  // numbers here make such a change fail the test.
  EXPECT_EQ(slotOf(&ProgressCallback::newInterface), 2);
  EXPECT_EQ(slotOf(&ProgressCallback::removeInterface), 5);
  EXPECT_EQ(slotOf(&ProgressCallback::resetTotal), 6);
  EXPECT_EQ(slotOf(&ProgressCallback::setTotal), 8);
  EXPECT_EQ(slotOf(&ProgressCallback::setProgress), 11);
  EXPECT_EQ(slotOf(&ProgressCallback::abortRequested), 15);
  EXPECT_EQ(slotOf(&ProgressCallback::notifyListeners), 17);
  EXPECT_EQ(slotOf(&ProgressCallback::hasListener), 20);
  EXPECT_EQ(slotOf(&ProgressCallback::needsEventProcessing), 21);
  EXPECT_EQ(slotOf(&ProgressCallback::message), 25);
  EXPECT_EQ(slotOf(&ProgressCallback::beginMultiThreaded), 28);
  EXPECT_EQ(slotOf(&ProgressCallback::endMultiThreaded), 29);
  EXPECT_EQ(slotOf(&ProgressCallback::debug), 36);
  EXPECT_EQ(slotOf(&ProgressCallback::reportError), 38);
  EXPECT_EQ(slotOf(&ProgressCallback::info), 40);
  EXPECT_EQ(slotOf(&ProgressCallback::endReport), 41);
  EXPECT_EQ(slotOf(&ProgressCallback::vmessage), 42);
  EXPECT_EQ(slotOf(&ProgressListener::onProgressNotify), 6);
}

TEST(ProgressCallback, ListenerTableThatCannotGrowKeepsWhatItHas) {
  std::vector<std::pair<Listener*, int>> log;
  Listener a(&log), b(&log);
  RecordingCallback cb;
  ASSERT_EQ(cb.addListener(&a), 1);
  {
    // One listener fills a table of capacity 1, so adding b has to grow it, and that allocation is
    // made to fail within this scope.
    zeth::FailingAllocator failing(1);
    EXPECT_EQ(cb.addListener(&b), 0);
  }
  EXPECT_EQ(cb.listenerCount(), 1);
  // The same call succeeds once the allocator is back to normal, which shows that the failed
  // attempt left the table usable.
  EXPECT_EQ(cb.addListener(&b), 1);
  EXPECT_EQ(cb.listener(1), &b);
}

}  // namespace
