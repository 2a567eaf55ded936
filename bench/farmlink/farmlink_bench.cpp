// The live link's byte layer on loopback, each against raw TCP moving the same
// bytes with the same write and read sizes and the same handshake (its receiver
// keeps each frame, or chunk, whole in one buffer, as a receiver must):
// - 16 NM_MESSAGE frames of 4 MiB back to back, then one answer;
// - a 256 MiB stream, one chunk of 1,000,000 bytes in flight;
// and, for the record, the shared-memory channel against memcpy of the same bytes.
// Compare bytes_per_second of each pair in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "testing/test_streams.h"
#include "transport/ipc_channel.h"
#include "transport/nm_callback.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

// Includes the session header: BM_FarmlinkMessages subtracts kSessionHeaderBytes from its data, so
// its frames are as long as the raw ones.
constexpr uint64_t kMessageBytes = 4 << 20;  // payload of one frame
constexpr int kMessagesPerRound = 16;
constexpr int64_t kStreamBytes = int64_t(256) << 20;
constexpr uint64_t kFrameBytes = kMessageBytes + kFrameOverheadBytes;

// ---- raw TCP ----

using RawPair = LoopbackTcpPair;

// Pieces of at most 64,000 bytes, as the transport writes them.
void sendAll(int socket, const uint8_t* bytes, uint64_t n) {
  for (uint64_t sent = 0; sent < n;) {
    // With n = 130,000 and every send taken whole, the pieces are 64,000, 64,000 and 2,000 bytes.
    // A partial send only moves sent forward by what was taken.
    size_t piece = n - sent < 64000 ? size_t(n - sent) : 64000;
    ssize_t r = ::send(socket, bytes + sent, piece, MSG_NOSIGNAL);
    if (r <= 0) return;
    sent += uint64_t(r);
  }
}

// Reads of 65,000 bytes, as the transport reads, one after the other into buffer
// (a receiver keeps what it is sent), or all into its start when it is small.
// False when the far end has stopped.
bool receiveAll(int socket, uint8_t* buffer, uint64_t n, bool keep = false) {
  // Without keep, each read lands at the start of buffer, so it needs room only for the smaller of
  // n and 65,000 bytes. With keep it must hold all n.
  for (uint64_t got = 0; got < n;) {
    size_t piece = n - got < 65000 ? size_t(n - got) : 65000;
    ssize_t r = ::recv(socket, keep ? buffer + got : buffer, piece, 0);
    if (r <= 0) return false;
    got += uint64_t(r);
  }
  return true;
}

void BM_RawTcpMessages(benchmark::State& state) {
  RawPair pair;
  std::vector<uint8_t> frame(kFrameBytes, 1), answer(64, 2), buffer(65000);
  // Echoes nothing: it reads a full round of 16 frames, then sends one 64-byte answer, until the
  // shutdown below makes receiveAll return false.
  std::thread receiver([&] {
    std::vector<uint8_t> in(kFrameBytes);
    while (true) {
      for (int i = 0; i < kMessagesPerRound; ++i)
        if (!receiveAll(pair.receiver, in.data(), kFrameBytes, true)) return;
      sendAll(pair.receiver, answer.data(), answer.size());
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kMessagesPerRound; ++i) sendAll(pair.sender, frame.data(), frame.size());
    // Waiting for the answer means a round counts as finished only when the receiver has read all
    // 16 frames.
    receiveAll(pair.sender, buffer.data(), answer.size());
  }
  ::shutdown(pair.sender, SHUT_WR);
  // Must follow the shutdown; the thread would otherwise stay blocked in recv and join would never
  // return.
  receiver.join();
  // Counts whole frames with their overhead, as BM_FarmlinkMessages does; the answers are left
  // out.
  state.SetBytesProcessed(state.iterations() * int64_t(kFrameBytes) * kMessagesPerRound);
}

void BM_RawTcpStream(benchmark::State& state) {
  RawPair pair;
  constexpr uint64_t kRequest = 24 + kFrameOverheadBytes;
  std::vector<uint8_t> source(kStreamChunkBytes + 24 + kFrameOverheadBytes, 3), request(kRequest, 4),
      buffer(kStreamChunkBytes + 24 + kFrameOverheadBytes);
  // Rounded up: 268,435,456 bytes in chunks of 1,000,000 make 269 chunks, the last one holding
  // 435,456 bytes.
  const int64_t chunks = (kStreamBytes + kStreamChunkBytes - 1) / kStreamChunkBytes;
  std::thread server([&] {
    std::vector<uint8_t> in(65000);
    while (true) {
      // The <= adds one exchange after the last chunk: at c = 269, left is -564,544, so n becomes
      // 0 and only the extra bytes around a chunk are sent.
      for (int64_t c = 0; c <= chunks; ++c) {
        if (!receiveAll(pair.receiver, in.data(), kRequest)) return;
        int64_t left = kStreamBytes - c * int64_t(kStreamChunkBytes);
        uint64_t n = left <= 0 ? 0 : left < int64_t(kStreamChunkBytes) ? uint64_t(left) : kStreamChunkBytes;
        sendAll(pair.receiver, source.data(), n + 24 + kFrameOverheadBytes);
      }
    }
  });
  for (auto _ : state) {
    for (int64_t c = 0; c <= chunks; ++c) {
      sendAll(pair.sender, request.data(), request.size());
      int64_t left = kStreamBytes - c * int64_t(kStreamChunkBytes);
      // Must match the server's calculation exactly. No length is sent, so a difference would
      // leave one side waiting for bytes that never come.
      uint64_t n = left <= 0 ? 0 : left < int64_t(kStreamChunkBytes) ? uint64_t(left) : kStreamChunkBytes;
      // The next request goes out only after the whole chunk has arrived, which keeps a single
      // chunk in flight.
      receiveAll(pair.sender, buffer.data(), n + 24 + kFrameOverheadBytes, true);
    }
  }
  ::shutdown(pair.sender, SHUT_WR);
  server.join();
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

// ---- the transport ----

class CountingCallback : public NMCallback {
 public:
  int onNetMessage(NetMessage&) override {
    std::lock_guard<std::mutex> guard(lock);
    ++messages;
    changed.notify_all();
    return 0;
  }
  PStream* getNetStream(StreamRole, uint32_t, const void*, uint32_t) override {
    // Allocated per request; in this benchmark, streams are deleted in onNetStream.
    auto* source = new PatternStream(kStreamBytes);
    source->fast = true;
    return source;
  }
  void onNetStream(const NetStreamInfo&, PStream* stream, int) override {
    delete stream;
    std::lock_guard<std::mutex> guard(lock);
    ++streams;
    changed.notify_all();
  }
  // Takes a pointer to member so that one wait serves both counters. The >= also returns at once
  // if the total was reached before the call.
  void waitFor(int CountingCallback::*counter, int value) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return this->*counter >= value; });
  }

  std::mutex lock;
  std::condition_variable changed;
  int messages = 0;
  int streams = 0;
};

struct ManagerPair {
  CountingCallback serverCallback, clientCallback;
  // Declared after the callbacks and so destroyed before them, which leaves each manager's
  // callback alive while the manager shuts down.
  ZENetMan server, client;
  uint64_t toServer = 0, toClient = 0;
  ManagerPair() {
    server.InitNM(&serverCallback, 50000, 0, 0, 0);
    client.InitNM(&clientCallback, 50000, 0, 0, 0);
    int error = 0;
    // Listens on port 0 and asks for the real port afterwards, so no fixed port is needed.
    uint32_t port = server.listenerPort(server.listenOn(0, kStreamSocket, &error));
    toServer = client.connectHost(Ipv4Address::loopback(), port, false, &error);
    while (server.hostCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The server may register the connection later than connectHost returns, so host 0 is read
    // only after the wait above.
    toClient = server.getHost(0).key;
  }
};

void BM_FarmlinkMessages(benchmark::State& state) {
  ManagerPair pair;
  std::vector<uint8_t> data(kMessageBytes - kSessionHeaderBytes, 1);
  int answers = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessagesPerRound; ++i)
      pair.client.sendSessionData(pair.toServer, 0, 4098, 0, 0, 0, data.data(), data.size());
    // A running total: with answers at 0 it waits for 16 messages, in the next round for 32.
    pair.serverCallback.waitFor(&CountingCallback::messages, (answers + 1) * kMessagesPerRound);
    pair.server.sendSessionMessage(pair.toClient, 0, 8192, 4098, 0);
    pair.clientCallback.waitFor(&CountingCallback::messages, ++answers);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFrameBytes) * kMessagesPerRound);
}

void BM_FarmlinkStream(benchmark::State& state) {
  ManagerPair pair;
  int done = 0;
  for (auto _ : state) {
    // Not touched after requestStream, since onNetStream deletes it when the stream ends.
    auto* sink = new CountingSink();
    // The raw side does not look at the bytes it receives either.
    sink->checkPattern = false;
    pair.client.requestStream(pair.toServer, 0, 0x3000, nullptr, 0, sink);
    pair.clientCallback.waitFor(&CountingCallback::streams, ++done);
  }
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

// ---- shared memory ----

void BM_SharedMemoryChannel(benchmark::State& state) {
  int error = 0;
  IpcChannel* writer = IpcChannel::open(20214, 0, IpcChannel::Role::kConnecting, &error);
  IpcChannel* reader = IpcChannel::open(20214, 0, IpcChannel::Role::kAccepting, &error);
  if (!writer || !reader) {
    state.SkipWithError("no shared memory");
    delete writer;
    delete reader;
    return;
  }
  // Done once both ends are open, as nobody has to find the channel by name any more.
  reader->unlinkName();
  std::vector<uint8_t> source(IpcChannel::kBlockBytes, 5), destination(IpcChannel::kBlockBytes);
  const int64_t pieces = kStreamBytes / IpcChannel::kBlockBytes;
  std::atomic<bool> running{true};
  std::thread consumer([&] {
    while (running.load()) {
      // The bounded wait lets the loop look at running again; an endless one could block the join
      // when no more data comes.
      if (!reader->waitData(100)) continue;
      uint32_t n = 0;
      const uint8_t* piece = reader->piece(n);
      // The copy has to finish before markFree, which gives the block back to the writer.
      std::memcpy(destination.data(), piece, n);
      reader->markFree();
    }
  });
  for (auto _ : state) {
    for (int64_t i = 0; i < pieces; ++i) {
      writer->waitFree(10000);
      writer->putPiece(source.data(), IpcChannel::kBlockBytes);
    }
  }
  // The timed loop ends when the last piece has been put, not when the consumer has copied it.
  running.store(false);
  consumer.join();
  // Only after the join, because the consumer thread uses reader until it leaves its loop.
  delete reader;
  delete writer;
  state.SetBytesProcessed(state.iterations() * pieces * int64_t(IpcChannel::kBlockBytes));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(IpcChannel::kBlockBytes, 5), destination(IpcChannel::kBlockBytes);
  const int64_t pieces = kStreamBytes / IpcChannel::kBlockBytes;
  for (auto _ : state) {
    for (int64_t i = 0; i < pieces; ++i) {
      std::memcpy(destination.data(), source.data(), source.size());
      // Makes the copied bytes count as used, so the compiler cannot drop the memcpy.
      benchmark::DoNotOptimize(destination.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * pieces * int64_t(IpcChannel::kBlockBytes));
}

}  // namespace

// Much of the work runs on other threads, so the rates use wall time; the CPU time of the
// benchmark thread alone would miss it.
BENCHMARK(BM_RawTcpMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FarmlinkMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawTcpStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FarmlinkStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SharedMemoryChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
