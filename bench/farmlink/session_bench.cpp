// Session round trips on loopback: sendMessage with a reply between two session
// threads (the answering one serves its queue on its network thread), against a
// raw TCP ping-pong with TCP_NODELAY that moves the same bytes each way (a whole
// frame: header, session header, payload and trailer). Compare items_per_second
// of each pair in the same run; the raw ping-pong with the session's hand-overs
// shows what the session's four thread wake-ups a round trip cost by themselves.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "session/message_catalogue.h"
#include "session/thread.h"

using namespace farmlink;

namespace {

constexpr uint64_t kFrameExtra = kFrameOverheadBytes + kSessionHeaderBytes;

// ---- raw TCP ----

bool sendAll(int socket, const uint8_t* bytes, size_t n) {
  for (size_t sent = 0; sent < n;) {
    const ssize_t r = ::send(socket, bytes + sent, n - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += size_t(r);
  }
  return true;
}

bool receiveAll(int socket, uint8_t* bytes, size_t n) {
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::recv(socket, bytes + got, n - got, 0);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

void BM_RawTcpPingPong(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) + kFrameExtra;
  LoopbackTcpPair pair;
  std::thread answerer([&] {
    std::vector<uint8_t> buffer(bytes);
    while (receiveAll(pair.receiver, buffer.data(), bytes) && sendAll(pair.receiver, buffer.data(), bytes)) {
    }
  });
  std::vector<uint8_t> request(bytes, 1), reply(bytes);
  for (auto _ : state) {
    sendAll(pair.sender, request.data(), bytes);
    receiveAll(pair.sender, reply.data(), bytes);
  }
  ::shutdown(pair.sender, SHUT_RDWR);
  answerer.join();
  state.SetItemsProcessed(state.iterations());
}

// The same ping-pong with the session's hand-overs: on each side a reader thread
// receives and hands the bytes to another thread through a mutex and a condition,
// as the session queue does (four thread wake-ups a round trip instead of two).
class HandOver {
 public:
  void put(std::vector<uint8_t> bytes) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      items_.push_back(std::move(bytes));
    }
    changed_.notify_all();
  }
  bool take(std::vector<uint8_t>& out) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !items_.empty() || closed_; });
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }
  void close() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> items_;
  bool closed_ = false;
};

void BM_RawTcpPingPongHandedOver(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) + kFrameExtra;
  LoopbackTcpPair pair;
  HandOver toAnswerer, toAsker;
  auto reader = [bytes](int socket, HandOver& to) {
    std::vector<uint8_t> buffer(bytes);
    while (receiveAll(socket, buffer.data(), bytes)) to.put(buffer);
    to.close();
  };
  std::thread answerReader(reader, pair.receiver, std::ref(toAnswerer));
  std::thread askReader(reader, pair.sender, std::ref(toAsker));
  std::thread answerer([&] {
    std::vector<uint8_t> request;
    while (toAnswerer.take(request) && sendAll(pair.receiver, request.data(), bytes)) {
    }
  });
  std::vector<uint8_t> request(bytes, 1), reply;
  for (auto _ : state) {
    sendAll(pair.sender, request.data(), bytes);
    toAsker.take(reply);
  }
  ::shutdown(pair.sender, SHUT_RDWR);
  ::shutdown(pair.receiver, SHUT_RDWR);
  answerReader.join();
  askReader.join();
  answerer.join();
  state.SetItemsProcessed(state.iterations());
}

// ---- session threads ----

class Peer : public Thread {
 public:
  ~Peer() override {
    shutdownNet();
    stopNetworkThread();
  }
  int processMessage(ZUtils::DRMessage& message) override {
    if (message.type != TM_GET_DATA) return 0;
    ZUtils::ErrorCode ignored;
    postMessage(ignored, message.node.connection, TM_DATA, uint32_t(TM_GET_DATA), 0, 0, message.payload,
                message.length);
    return 0;
  }
  int onConnect(uint64_t key) override {
    connection.store(key);
    return 0;
  }
  std::atomic<uint64_t> connection{0};
};

void BM_SessionRoundTrip(benchmark::State& state) {
  const uint32_t length = uint32_t(state.range(0));
  Peer asker, answerer;
  asker.InitNM(&asker, 10000, 0, 0, 0);
  answerer.InitNM(&answerer, 10000, 0, 0, 0);
  int error = 0;
  const uint32_t port = answerer.listenerPort(answerer.listenOn(0, kStreamSocket, &error));
  const uint64_t key = asker.connectHost(Ipv4Address::loopback(), port, false, &error);
  while (answerer.connection.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  answerer.runThread();
  while (!answerer.networkThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<uint8_t> payload(length ? length : 1, 7);
  for (auto _ : state) {
    ZUtils::ErrorCode failure;
    ZUtils::DRMessage reply;
    asker.sendMessage(failure, reply, key, TM_GET_DATA, 0, 0, 0, length ? payload.data() : nullptr, length,
                      1);
    if (failure) {
      state.SkipWithError(failure.message());
      break;
    }
    std::free(reply.payload);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RawTcpPingPong)->Arg(0)->Arg(4096)->Arg(262144)->UseRealTime();
BENCHMARK(BM_RawTcpPingPongHandedOver)->Arg(0)->Arg(4096)->Arg(262144)->UseRealTime();
BENCHMARK(BM_SessionRoundTrip)->Arg(0)->Arg(4096)->Arg(262144)->UseRealTime();

BENCHMARK_MAIN();
