// receiveAsset of a 256 MiB file over loopback (server and client of
// libfarmlink.so in this process, loaded as the renderer core loads it) against a
// raw TCP copy of the same file into the same folder: into a new file of the cache,
// and to a destination whose kept copy a later session replaces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pmem_stream.h"
#include "testing/client_scene.h"
#include "foundation/ref_string.h"
#include "loopback_pair.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr1_api.h"
#include "zeth/dr_library.h"
#include "zeth/plugin_renderer.h"
#include "zeth/sequence_data.h"
#include "zeth/valloc.h"

namespace {

// The raw copy and receiveAsset both move this many bytes, and SetBytesProcessed counts exactly
// this per iteration, so the two rates can be compared.
constexpr size_t kAssetBytes = size_t(256) << 20;
constexpr size_t kPieceBytes = size_t(1) << 20;

// Owns a temporary root holding the source file in client/ and, through XDG_CACHE_HOME, the cache
// that receiveAssets later inspects under root/zeth/assets. The constructor sets that variable, so
// it has to run before the library is loaded.
struct Folders {
  std::string root, client, asset;
  Folders() {
    char pattern[] = "/tmp/farmlink_asset_bench_XXXXXX";
    // mkdtemp overwrites the X's in place, which is why pattern is a writable array and not a
    // pointer to a literal.
    root = ::mkdtemp(pattern);
    client = root + "/client";
    ::mkdir(client.c_str(), 0700);
    asset = client + "/big.bin";
    std::vector<char> piece(kPieceBytes);
    // The bytes step by 7 and wrap at 256: i = 0 gives 13, i = 1 gives 20, and i = 35 gives 258,
    // stored as 2.
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = char(i * 7 + 13);
    const int fd = ::open(asset.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 256 MiB in pieces of 1 MiB takes 256 rounds, each writing the same piece.
    for (size_t done = 0; done < kAssetBytes; done += piece.size())
      if (::write(fd, piece.data(), piece.size()) < 0) break;
    ::close(fd);
    ::setenv("XDG_CACHE_HOME", root.c_str(), 1);
  }
  ~Folders() {
    std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
  }
};

// Built on the first call and destroyed at normal process exit, so the benchmarks share one source
// file and write it only once.
Folders& folders() {
  static Folders instance;
  return instance;
}


// The server's renderer: fetches the asset when the sequence begins and times it.
class ServerRenderer : public ZUtils::ZethPluginRenderer {
 public:
  int beginSequence(ZUtils::ZethSequenceData* sequence) override {
    ZethPluginRenderer::beginSequence(sequence);
    ZUtils::RefString name("big.bin");
    const auto start = std::chrono::steady_clock::now();
    // A null destination selects the cache's own name; a path makes the cache keep the copy there.
    const int result =
        ZUtils::serverDR1API()->receiveAsset(name, destination.empty() ? nullptr : destination.c_str(), 0, nullptr);
    // The clock is read before the lock is taken, so waiting for the benchmark thread never counts
    // as transfer time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> guard(lock);
    lastSeconds = seconds;
    lastResult = result;
    done = true;
    changed.notify_all();
    return 1;
  }
  // Reached through ServerDistributedRenderer::endOfSession; session() waits for it before it lets
  // the next session start.
  void endOfSessionSeen() {
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    changed.notify_all();
  }

  // Guards the two flags and the last result and time. destination is not covered: it is set
  // before initServer and only read afterwards.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false, closed = false;
  double lastSeconds = 0;
  int lastResult = 0;
  std::string destination;  // empty: the cache's own name
};

class ServerDistributedRenderer : public ZUtils::ZethMemStreamDistributedRenderer<PMemStream> {
 public:
  // Keeps a reference, so the ServerRenderer must outlive this object; receiveAssets declares it
  // first and therefore destroys it last.
  explicit ServerDistributedRenderer(ServerRenderer& renderer) : renderer_(renderer) {}
  void endOfSession() override { renderer_.endOfSessionSeen(); }

 private:
  ServerRenderer& renderer_;
};

uint32_t freePort() {
  LoopbackTcpPair probe;
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(probe.receiver, reinterpret_cast<sockaddr*>(&a), &n);
  // An accepted socket has its listener's port, so this is the port the kernel picked for the
  // probe. The probe's sockets close on return, so the port is not held for the caller.
  return ntohs(a.sin_port);
}

// Sessions of a client that offers the asset; with a destination and caching allowed,
// the kept copy of the first, untimed session is replaced by each timed one.
void receiveAssets(benchmark::State& state, const char* destination) {
  // Comes first because building the folders sets XDG_CACHE_HOME and writes the file that the
  // client offers.
  Folders& f = folders();
  if (ZUtils::loadDR1LibEx(FARMLINK_LIBRARY_DIR)) {
    state.SkipWithError("libfarmlink.so not loaded");
    return;
  }
  ServerRenderer serverRenderer;
  serverRenderer.destination = destination ? destination : "";
  ServerDistributedRenderer serverDistributed(serverRenderer);
  const uint32_t port = freePort();
  if (ZUtils::initServer(&serverRenderer, &serverDistributed, int(port), nullptr, int(freePort()))) {
    state.SkipWithError("server did not start");
    return;
  }
  farmlink::ClientSceneRenderer clientRenderer;
  farmlink::ClientSceneDistributedRenderer clientDistributed;
  ZUtils::ZethSequenceData sequence;
  sequence.offerAssets(1, destination ? 1 : 0);
  clientRenderer.currentSequenceData = &sequence;
  // The name must match the one beginSequence asks for.
  clientRenderer.assetManager.addSceneAsset("big.bin", f.asset.c_str());
  ZUtils::ZethDR1API* client = nullptr;
  ZUtils::ErrorCode error;
  const ZUtils::DR1Library* library = ZUtils::dr1Library();
  library->initClient(&clientRenderer, &clientDistributed, &client, int(port), nullptr, nullptr, int(freePort()), 0,
                      &error);
  ZUtils::DRHostAddressTable hosts;
  hosts.count = hosts.capacity = 1;
  // Every startDR call uses this one array, so it is freed only after the last session.
  hosts.items = static_cast<ZUtils::DRHostAddress*>(vmalloc(sizeof(ZUtils::DRHostAddress)));
  *hosts.items = ZUtils::DRHostAddress();
  hosts.items[0].octets[0] = 127;
  hosts.items[0].octets[3] = 1;
  hosts.items[0].port = port;
  // Runs one whole session and returns the seconds spent in receiveAsset, or -1 when its result
  // was not 1.
  const auto session = [&] {
    {
      std::lock_guard<std::mutex> guard(serverRenderer.lock);
      // Cleared before startDR, otherwise the flags left by the previous session would end both
      // waits at once.
      serverRenderer.done = serverRenderer.closed = false;
    }
    client->startDR(&clientRenderer, hosts, 1, nullptr);
    std::unique_lock<std::mutex> guard(serverRenderer.lock);
    serverRenderer.changed.wait(guard, [&] { return serverRenderer.done; });
    const int result = serverRenderer.lastResult;
    const double seconds = serverRenderer.lastSeconds;
    // endOfSessionSeen needs this lock, so holding it across stopDR could keep the session from
    // ever ending.
    guard.unlock();
    client->stopDR(&clientRenderer);
    guard.lock();
    serverRenderer.changed.wait(guard, [&] { return serverRenderer.closed; });
    return result == 1 ? seconds : -1.0;
  };
  char portText[16];
  // Padded to five digits, so port 8080 gives the folder name 08080.
  std::snprintf(portText, sizeof portText, "%05u", port);
  const std::string kept = f.root + "/zeth/assets/" + portText + "/" + (destination ? destination : "");
  // Puts the copy in place that the timed sessions replace. If it fails, SkipWithError keeps the
  // loop below from running.
  if (destination && session() < 0) state.SkipWithError("first copy not received");
  for (auto _ : state) {
    const double seconds = session();
    if (seconds < 0) {
      state.SkipWithError("asset not received");
      break;
    }
    // Manual time: starting and stopping the session and the check below stay out of the
    // measurement.
    state.SetIterationTime(seconds);
    struct stat info{};
    // Compares the size only, not the contents, and only when a destination names the kept file.
    if (destination && (::stat(kept.c_str(), &info) != 0 || size_t(info.st_size) != kAssetBytes))
      state.SkipWithError("kept copy not replaced whole");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAssetBytes));
  vfree(hosts.items);
  library->doneClient(&clientRenderer, &client, &error);
  ZUtils::doneServer();
}

void BM_ReceiveAsset(benchmark::State& state) { receiveAssets(state, nullptr); }
void BM_ReceiveAssetReplacingTheKeptCopy(benchmark::State& state) { receiveAssets(state, "dest/big.bin"); }

// The same file read and sent over a loopback socket, written into a file of the
// same folder on the other side.
void BM_RawTcpFileCopy(benchmark::State& state) {
  Folders& f = folders();
  const std::string target = f.root + "/zeth/raw_copy.bin";
  ::mkdir((f.root + "/zeth").c_str(), 0700);
  // One buffer per thread: the sender fills in while this thread fills out, so they need no lock.
  std::vector<char> in(kPieceBytes), out(kPieceBytes);
  for (auto _ : state) {
    // A new pair each time, because the sender ends the file by shutting down its side. It is
    // connected before the clock starts.
    LoopbackTcpPair pair;
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
      const int fd = ::open(f.asset.c_str(), O_RDONLY);
      ssize_t n;
      while ((n = ::read(fd, in.data(), in.size())) > 0)
        for (ssize_t sent = 0; sent < n;) {
          // send may take fewer bytes than asked, so the rest of the piece is sent again from
          // where it stopped.
          const ssize_t k = ::send(pair.sender, in.data() + sent, size_t(n - sent), 0);
          if (k <= 0) break;
          sent += k;
        }
      ::close(fd);
      ::shutdown(pair.sender, SHUT_WR);
    });
    // O_EXCL makes every copy create a new file, which works because each iteration unlinks its
    // target at the end.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ssize_t n;
    // recv returns 0 once the sender has shut down and all its bytes have been read, which ends
    // the copy.
    while ((n = ::recv(pair.receiver, out.data(), out.size(), 0)) > 0)
      if (::write(fd, out.data(), size_t(n)) != n) break;
    ::close(fd);
    sender.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ::unlink(target.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAssetBytes));
}

// Four fixed iterations move 1 GiB per benchmark; the library does not pick the count.
BENCHMARK(BM_RawTcpFileCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReceiveAsset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReceiveAssetReplacingTheKeptCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
