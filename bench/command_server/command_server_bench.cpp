// BM_CommandServer: POSTs of a valid "/command" body (an existing scene file) from one
// cpp-httplib client with keep-alive to TesmorCommandServer: the peer check, the JSON
// and file checks, the queued commandOpenFile, delivered to and counted by a receiver
// on this thread, which takes its events every 64 requests as a busy GUI thread takes
// them once a tick (waking a sleeping thread per request would measure the scheduler).
// BM_BareServer: the anchor, the same requests to a bare cpp-httplib server on
// 127.0.0.1 whose one route answers 200.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/tesmor_command_server.h"
#include "app/testing/loopback_port.h"

namespace {

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "command_server_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

struct Scene {
  Scene() {
    QFile file(QDir(folder.path()).filePath("basic.zescene"));
    file.open(QIODevice::WriteOnly);
    file.write("scene");
    body = "{\"command\":\"openFile\",\"path\":\"" + file.fileName().toStdString() + "\"}";
  }
  QTemporaryDir folder;
  std::string body;
};

class Counter : public QObject {
 public:
  void onFileOpen(const QString&) { ++opened; }
  std::atomic<int64_t> opened{0};
};

void post(benchmark::State& state, int port, const std::string& body, const std::function<void()>& after) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // Headers and body go out in two writes: without this, each request waits for the
  // server's delayed acknowledgement.
  client.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto result = client.Post("/command", body, "application/json");
    if (!result || result->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    after();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CommandServer(benchmark::State& state) {
  application();
  Scene scene;
  const int port = freeLoopbackPort();
  setenv("PROSKET_COMMAND_PORT", std::to_string(port).c_str(), 1);
  TesmorCommandServer server;
  Counter counter;
  server.start(&counter, &Counter::onFileOpen);
  httplib::Client probe("127.0.0.1", port);
  while (!probe.Get("/ping")) QThread::msleep(1);
  int64_t sent = 0;
  post(state, port, scene.body, [&] {
    if (++sent % 64 == 0) QCoreApplication::processEvents();
  });
  server.stop();
  QCoreApplication::processEvents();
  if (counter.opened != sent) state.SkipWithError("a signal was lost or repeated");
  state.counters["opened"] = static_cast<double>(counter.opened);
}

void BM_BareServer(benchmark::State& state) {
  Scene scene;
  httplib::Server bare;
  bare.Post("/command", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  const int port = bare.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { bare.listen_after_bind(); });
  httplib::Client probe("127.0.0.1", port);
  while (!probe.Post("/command", "{}", "application/json")) QThread::msleep(1);
  post(state, port, scene.body, [] {});
  bare.stop();
  serving.join();
}

BENCHMARK(BM_BareServer)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CommandServer)->Repetitions(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
