// The session thread between two peers on loopback: replies matched by a1, the
// reply time-out, waits that end only by abort, idle calls while messages flow,
// the refusals of onNetMessage, streams and event waits, and payload ownership.

#include "session/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/message_catalogue.h"
#include "testing/session_test_support.h"
#include "testing/test_streams.h"
#include "testing/test_timing.h"
#include "win/event.h"

using namespace farmlink;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

namespace {

constexpr int32_t kAsk = TM_GET_DATA;
constexpr int32_t kNote = TM_SERVER_TEXT;
constexpr int32_t kStopWaiting = TM_ABORT_FRAME;  // handled at once: aborts the receiver

class Peer : public Thread {
 public:
  explicit Peer(bool answers) : answers_(answers) {
    timing() = sessionTestTiming();
    settings().timing = testTiming();
  }
  ~Peer() override {
    shutdownNet();
    stopNetworkThread();
  }

  int processMessage(DRMessage& message) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.push_back(message.type);
      if (message.payload && message.length)
        texts_.emplace_back(static_cast<const char*>(message.payload), message.length);
      if (keepPayloads.load() && message.payload && message.length) {
        kept_.push_back(message.payload);
        message.payload = nullptr;  // this handler owns it now
      }
    }
    changed_.notify_all();
    if (message.type == kStopWaiting) {
      aborted.store(1);
      return 1;
    }
    if (answers_ && message.type == kAsk) {
      ErrorCode ignored;
      // Something else first, then the reply.
      postMessage(ignored, message.node.connection, kNote, 99, 0, 0, const_cast<char*>("note"), 5);
      postMessage(ignored, message.node.connection, TM_DATA, uint32_t(kAsk), 0, 0,
                  const_cast<char*>("answer"), 7);
    }
    return 0;
  }
  PStream* getStream(StreamRole, uint32_t streamType, const void*, uint32_t) override {
    if (streamType != TM_SEND_STREAM) return nullptr;
    auto* source = new PatternStream(2500000);
    if (!servesStreams.load()) source->failAt = 1000000;  // breaks after the first chunk
    return source;
  }
  void onStream(DRMessage*, uint32_t, PStream* stream, int) override {
    // Sources made above and sinks the tests left to getStream go here.
    if (stream != sink.load()) delete stream;
  }
  void onIdle() override { idleCalls.fetch_add(1); }
  int isAborted() override { return aborted.load(); }
  int onConnect(uint64_t key) override {
    lastConnection.store(key);
    return 0;
  }

  std::vector<int32_t> seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }
  bool waitSeen(int32_t type, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      for (int32_t t : seen_)
        if (t == type) return true;
      return false;
    });
  }
  void freeKept() {
    std::lock_guard<std::mutex> guard(lock_);
    for (void* p : kept_) std::free(p);
    kept_.clear();
  }

  std::atomic<int> aborted{0};
  std::atomic<int> idleCalls{0};
  std::atomic<uint64_t> lastConnection{0};
  // Set by the test while the peer's threads read them.
  std::atomic<bool> keepPayloads{false};
  std::atomic<bool> servesStreams{true};
  std::atomic<PStream*> sink{nullptr};

 private:
  bool answers_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int32_t> seen_;
  std::vector<std::string> texts_;
  std::vector<void*> kept_;
};

// A asks, B answers; key is A's connection to B, back is B's to A.
struct Pair {
  Peer a{false};
  Peer b{true};
  uint64_t key = 0;
  uint64_t back = 0;

  Pair() {
    EXPECT_EQ(a.InitNM(&a, 10000, 0, 0, 0), 0);
    EXPECT_EQ(b.InitNM(&b, 10000, 0, 0, 0), 0);
    int error = 0;
    const uint32_t port = b.listenerPort(b.listenOn(0, kStreamSocket, &error));
    key = a.connectHost(Ipv4Address::loopback(), port, false, &error);
    EXPECT_NE(key, 0u);
    for (int i = 0; i < 5000 && (b.lastConnection.load() == 0 || b.findHost(b.lastConnection.load()) < 0);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    back = b.lastConnection.load();
    EXPECT_NE(back, 0u);
  }
};

TEST(SessionThread, ReplyIsTheMessageWhoseA1IsTheSentType) {
  Pair pair;
  ASSERT_EQ(pair.b.runThread(), 0);
  ErrorCode error;
  DRMessage reply;
  pair.a.sendMessage(error, reply, pair.key, kAsk, 1, 2, 3, const_cast<char*>("ask"), 4, 1);
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(reply.type, TM_DATA);
  EXPECT_EQ(reply.a1, uint32_t(kAsk));
  ASSERT_EQ(reply.length, 7u);
  EXPECT_STREQ(static_cast<char*>(reply.payload), "answer");
  std::free(reply.payload);
  // The note on the way was handled as an ordinary message while the wait went on.
  EXPECT_EQ(pair.a.seen(), std::vector<int32_t>{kNote});
  EXPECT_EQ(pair.b.texts(), std::vector<std::string>{std::string("ask", 4)});
  // Without the wait flag sendMessage returns once the message is out.
  pair.a.sendMessage(error, reply, pair.key, kNote, 0, 0, 0, nullptr, 0, 0);
  EXPECT_TRUE(error.ok());
  EXPECT_TRUE(pair.b.waitSeen(kNote));
}

TEST(SessionThread, NoReplyEndsWithTheTimeOutNotAnAbort) {
  Pair pair;
  pair.a.timing() = SessionTiming::scaled(0.001);  // a 50 ms wait for the reply
  ErrorCode error;
  DRMessage reply;
  pair.a.sendMessage(error, reply, pair.key, TM_GET_SCENE, 0, 0, 0, nullptr, 0, 1);
  ASSERT_TRUE(error.failed());
  EXPECT_STREQ(error.message(), "No response received for the specified timeout of 50");
  EXPECT_STREQ(error.record()->where, "Thread::sendMessage");

  // An unknown connection fails at the post.
  pair.a.sendMessage(error, reply, 12345, kAsk, 0, 0, 0, nullptr, 0, 1);
  ASSERT_TRUE(error.failed());
  EXPECT_STREQ(error.message(), "postMessage() failed");
  EXPECT_STREQ(error.record()->cause->message, "SendMessage() failed (-1)");
  // Aborted before: nothing is sent.
  pair.a.aborted.store(1);
  pair.a.sendMessage(error, reply, pair.key, kAsk, 0, 0, 0, nullptr, 0, 1);
  EXPECT_STREQ(error.message(), "Rendering is currently aborted");
}

TEST(SessionThread, GetMessageWithoutTimeOutWaitsUntilTheAbort) {
  Pair pair;
  std::atomic<int> result{-1};
  ErrorCode error;
  std::thread waiter([&] {
    DRMessage message;
    result.store(pair.a.getMessage(message, 0, error));
  });
  // A message that comes is taken; the wait goes on only while none is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.load(), -1);
  ErrorCode posted;
  pair.b.postMessage(posted, pair.back, kStopWaiting, 0, 0, 0, nullptr, 0);
  // Queued for A: a flag-0 message is taken by the waiter, which then returns 1.
  waiter.join();
  EXPECT_EQ(result.load(), 1);

  result.store(-1);
  std::thread second([&] {
    DRMessage message;
    result.store(pair.a.getMessage(message, 0, error));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.load(), -1);
  // Handled at once on A's reader, which aborts A and wakes the waiter.
  EXPECT_EQ(pair.b.sendSessionMessage(pair.back, 0, kStopWaiting, 0, 0), 0);
  second.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_STREQ(error.message(), "Rendering aborted while waiting for network message");
}

TEST(SessionThread, IdleRunsEveryPeriodWhileMessagesKeepComing) {
  Pair pair;
  pair.a.timing().networkWaitMs = 600000;  // no wait ends for want of a message
  pair.a.timing().idlePeriodMs = 20;
  ASSERT_EQ(pair.a.runThread(), 0);
  const int before = pair.a.idleCalls.load();
  int sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (pair.a.idleCalls.load() < before + 3 && std::chrono::steady_clock::now() < deadline) {
    ErrorCode error;
    pair.b.postMessage(error, pair.back, kNote, uint32_t(sent++), 0, 0, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(pair.a.idleCalls.load(), before + 3);
  EXPECT_GT(sent, 3);
}

TEST(SessionThread, RefusesInternalTypesAndForeignQueuedMessages) {
  Pair pair;
  ASSERT_EQ(pair.b.runThread(), 0);
  pair.a.setSessionId(5);
  // Types only a session may queue itself, in both deliveries, then one it takes.
  for (int32_t type : std::initializer_list<int32_t>{TM_STOP, TM_PROCESS_STREAM, TM_STREAM_ERROR, -1,
                                                     TM_RECEIVE_SCENE, TM_START_ASSET}) {
    pair.b.sendSessionData(pair.back, 5, uint32_t(type), 0, 0, 0, "12345678", 8);
    pair.b.sendSessionMessage(pair.back, 5, uint32_t(type), 0, 0);
  }
  // Another session's queued message is answered TM_DATA_FAILED with its type ...
  pair.b.sendSessionData(pair.back, 9, uint32_t(TM_RESULT_DATA), 0, 0, 0, nullptr, 0);
  EXPECT_TRUE(pair.b.waitSeen(TM_DATA_FAILED));
  // ... while one to be handled at once is handled.
  pair.b.sendSessionMessage(pair.back, 9, uint32_t(kNote), 0, 0);
  EXPECT_TRUE(pair.a.waitSeen(kNote));
  EXPECT_EQ(pair.a.seen(), std::vector<int32_t>{kNote});
  EXPECT_EQ(pair.a.queuedCount(), 0);
}

TEST(SessionThread, ReceivesAStreamOrItsFailure) {
  Pair pair;
  for (bool served : {true, false}) {
    SCOPED_TRACE(served);
    pair.b.servesStreams = served;
    CountingSink sink;
    pair.a.sink = &sink;
    DRMessage result;
    ASSERT_EQ(pair.a.receiveStream(result, pair.key, TM_SEND_STREAM, "req", 4, &sink), 1);
    EXPECT_EQ(result.type, served ? TM_PROCESS_STREAM : TM_STREAM_ERROR);
    EXPECT_EQ(result.a1, TM_SEND_STREAM);
    EXPECT_EQ(result.a2, Ipv4Address::loopback().packed());
    EXPECT_EQ(result.payload, &sink);
    EXPECT_EQ(sink.GetSize(), served ? 2500000 : 1000000);
    EXPECT_TRUE(sink.matchesPattern());
  }
  // No such host: nothing is asked for.
  DRMessage result;
  EXPECT_EQ(pair.a.receiveStream(result, 777, TM_SEND_STREAM, "req", 4, nullptr), 0);
}

TEST(SessionThread, WaitForEventServesTheQueueUntilTheEventOrAnAbort) {
  Pair pair;
  win::HANDLE event = win::CreateEventW(nullptr, 0, 0, nullptr);
  std::thread setter([&] {
    pair.a.waitSeen(kNote);
    win::SetEvent(event);
  });
  win::EnterCriticalSection(pair.a.sendLock());
  ErrorCode error;
  pair.b.postMessage(error, pair.back, kNote, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(pair.a.waitForEvent(event), 1);
  setter.join();
  // The lock was released: another thread can take it.
  std::thread other([&] {
    win::EnterCriticalSection(pair.a.sendLock());
    win::LeaveCriticalSection(pair.a.sendLock());
  });
  other.join();

  win::EnterCriticalSection(pair.a.sendLock());
  pair.b.sendSessionMessage(pair.back, 0, kStopWaiting, 0, 0);
  EXPECT_EQ(pair.a.waitForEvent(event), 0);
  win::CloseHandle(event);
}

TEST(SessionThread, EveryPayloadIsFreedOnceWhoeverKeepsIt) {
  // Under the address sanitizer a payload freed twice or never fails this test.
  Pair pair;
  ASSERT_EQ(pair.a.runThread(), 0);
  for (bool keep : {false, true}) {
    pair.a.keepPayloads = keep;
    ErrorCode error;
    pair.b.postMessage(error, pair.back, kNote, 0, 0, 0, const_cast<char*>("queued"), 7);
    pair.b.sendSessionMessage(pair.back, 0, TM_SERVER_STARTED, 0, 0);
    EXPECT_TRUE(pair.a.waitSeen(TM_SERVER_STARTED));
    pair.b.sendSessionMessage(pair.back, 0, TM_CAPABILITIES, 0, 0);
    EXPECT_TRUE(pair.a.waitSeen(TM_CAPABILITIES));
  }
  pair.a.stopNetworkThread();
  pair.a.freeKept();
}

TEST(SessionThread, StopRecordTakenByAWaiterReachesTheNetworkThread) {
  Pair pair;
  // The waiter holds the send lock from before the network thread starts, so it
  // is the one that takes the stop record: it ends, and the network thread stops.
  std::atomic<bool> locked{false};
  ErrorCode error;
  std::thread waiter([&] {
    win::EnterCriticalSection(pair.a.sendLock());
    locked.store(true);
    DRMessage reply;
    pair.a.sendMessage(error, reply, pair.key, TM_GET_SCENE, 0, 0, 0, nullptr, 0, 1);
    win::LeaveCriticalSection(pair.a.sendLock());
  });
  while (!locked.load()) std::this_thread::yield();
  ASSERT_EQ(pair.a.runThread(), 0);
  while (!pair.a.networkThreadRunning()) std::this_thread::yield();
  pair.a.stopNetworkThread();
  waiter.join();
  EXPECT_FALSE(pair.a.networkThreadRunning());
  EXPECT_STREQ(error.message(), "Rendering aborted while rendering for reply");
}

}  // namespace
