// The command endpoint through an independent client (curl), one row per request, and
// its start, stop and teardown: a second start, a port already taken, a keep-alive
// client still connected and a client stalled inside a request when the server goes.
#include "app/tesmor_command_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_request_check.h"
#include "app/testing/loopback_port.h"
#include "foundation/log.h"

namespace {

// Gives the whole test program one QCoreApplication, which the queued commandOpenFile deliveries
// and the worker's deleteLater need. If an instance already exists it is used as it stands and
// app_ stays null, so TearDown destroys only what SetUp made.
class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    // Static, because QCoreApplication keeps a reference to argc and the argv pointer for as long
    // as it lives.
    static int argc = 1;
    static char name[] = "command_server_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};

::testing::Environment* const kQtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Every log line while it lives.
class LogLines {
 public:
  // Swaps the global handler for collect, with this object as its first argument, and puts the old
  // one back on destruction. Objects of this kind must therefore end in the reverse order of their
  // creation.
  LogLines() : previous_(globalLogHandler()) { globalLogHandler() = {&LogLines::collect, this}; }
  ~LogLines() { globalLogHandler() = previous_; }
  // A line counts once however often it holds the part. The lock is needed because server threads
  // may log while the test thread counts.
  int count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  static void collect(void* self, const char* text, int, int) {
    auto* log = static_cast<LogLines*>(self);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->lines_.emplace_back(text);
  }
  LogHandler previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A listening socket on the port, with SO_REUSEPORT as a careless neighbour would set.
int occupyPort(int port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(sock, 4) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// so a failed command shows only in what it printed.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

// Makes one shell word of the text. Inside single quotes only the quote itself is special, so it
// closes the word, adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Polls the condition while running the test thread's events, so queued signals arrive during the
// wait. The condition is tested before the clock, so false follows a failed test. A slow condition
// can overrun the limit.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Outside a running event loop processEvents leaves deferred deletions pending. Without this
    // line a finished worker would never be deleted here and hasWorker() would stay true.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

// The application's side: counts the files it is asked to open and the thread it is
// asked on.
class Receiver : public QObject {
 public:
  void onFileOpen(const QString& path) {
    paths.push_back(path);
    // One call on another thread turns the flag false for good, so a single check at the end of a
    // test covers every delivery.
    onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  std::vector<QString> paths;
  bool onGuiThread = true;
};

// Gives each test its own folder of sample files and a port, announced through the environment.
// The variable has to be set before start(), which asks commandServerPort() for the number.
class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    port = freeLoopbackPort();
    setenv("PROSKET_COMMAND_PORT", std::to_string(port).c_str(), 1);
    writeFile("basic.zescene");
    writeFile("notes.txt");
    writeFile("UPPER.ZEMESH");
    // A folder with a scene's suffix, and below it a link to a real scene: the first must be
    // refused and the second opened, so the suffix alone cannot decide.
    QDir(folder.path()).mkdir("folder.zescene");
    QFile::link(QString::fromStdString(path("basic.zescene")), QString::fromStdString(path("link.zescene")));
  }
  void TearDown() override { unsetenv("PROSKET_COMMAND_PORT"); }

  std::string path(const char* name) const { return QDir(folder.path()).filePath(name).toStdString(); }
  void writeFile(const char* name) {
    QFile file(QString::fromStdString(path(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("scene");
  }
  std::string url(const char* route) const { return "http://127.0.0.1:" + std::to_string(port) + route; }
  // Uses a new connection for each call; a refused one gives an empty result and so false. The
  // ping is answered on the server's own threads, so blocking the test thread here does not hold
  // it up.
  bool serving() const {
    httplib::Client client("127.0.0.1", port);
    auto result = client.Get("/ping");
    return result && result->status == 200;
  }
  // curl's status code (and, with body, what it printed) for one request.
  std::string curl(const std::string& options, const char* route, bool body = false) const {
    // The options go into the shell command unquoted so that they can hold several arguments;
    // callers quote each value themselves. Without body the page is discarded and only the
    // three-digit status is printed.
    return run("curl -s --max-time 10 " + std::string(body ? "" : "-o /dev/null -w '%{http_code}' ") +
               options + " " + quoted(url(route)));
  }

  QTemporaryDir folder;
  int port = 0;
};

TEST_F(CommandServerTest, AnswersEachRequestAsTheTableSays) {
  TesmorCommandServer server;
  Receiver app;
  server.start(&app, &Receiver::onFileOpen);
  ASSERT_TRUE(waitFor([&] { return serving(); }));

  const std::string scene = path("basic.zescene");
  // The padding alone is 65 * 1024 = 66560 bytes. The command around it is well formed and names a
  // real scene, so only the length can earn the 413.
  const std::string pad(65 * 1024, 'x');
  QFile big(QString::fromStdString(path("big.json")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(("{\"command\":\"openFile\",\"path\":\"" + scene + "\",\"pad\":\"" + pad + "\"}").c_str());
  big.close();
  // --data-binary turns the request into a POST and sends the text unchanged. A value starting
  // with @ would name a file instead, which the 65 KiB row uses.
  auto post = [](const std::string& body) { return "--data-binary " + quoted(body); };
  // The path goes into the JSON without escaping, so it must hold no double quote or backslash.
  auto open = [&](const std::string& file) {
    return post("{\"command\":\"openFile\",\"path\":\"" + file + "\"}");
  };
  // The status is text because it is compared with curl's output; opened is the exact number of
  // files the receiver must be given for the row.
  const struct {
    const char* what;
    std::string options;
    const char* route;
    const char* status;
    int opened;
  } rows[] = {
      {"ping", "", "/ping", "200", 0},
      {"empty object", post("{}"), "/command", "400", 0},
      {"array", post("[]"), "/command", "400", 0},
      {"bad JSON", post("{\"command\":"), "/command", "400", 0},
      {"capital O", post("{\"command\":\"OpenFile\",\"path\":\"" + scene + "\"}"), "/command", "400", 0},
      {"no path", post("{\"command\":\"openFile\"}"), "/command", "400", 0},
      {"path a number", post("{\"command\":\"openFile\",\"path\":5}"), "/command", "400", 0},
      {"folder", open(path("folder.zescene")), "/command", "404", 0},
      {"missing file", open(path("missing.zescene")), "/command", "404", 0},
      {"text file", open(path("notes.txt")), "/command", "404", 0},
      {"scene", open(scene), "/command", "200", 1},
      {"upper-case suffix", open(path("UPPER.ZEMESH")), "/command", "200", 1},
      {"symlink to a scene", open(path("link.zescene")), "/command", "200", 1},
      {"Origin header", open(scene) + " -H 'Origin: http://example.com'", "/command", "403", 0},
      {"foreign Host", open(scene) + " -H " + quoted("Host: example.com:" + std::to_string(port)), "/command",
       "403", 0},
      {"Host with another port", open(scene) + " -H 'Host: localhost:1'", "/command", "403", 0},
      {"localhost Host", open(scene) + " -H " + quoted("Host: localhost:" + std::to_string(port)), "/command",
       "200", 1},
      {"65 KiB body", "--data-binary @" + quoted(path("big.json")), "/command", "413", 0},
      {"GET /command", "", "/command", "404", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t before = app.paths.size();
    EXPECT_EQ(curl(row.options, row.route), row.status);
    // The 200 can reach curl before the queued signal has run on this thread, so a row that opens
    // a file waits for it.
    if (row.opened) {
      ASSERT_TRUE(waitFor([&] { return app.paths.size() > before; }));
    }
    // handleCommand emits before it returns the status, so a signal sent by mistake is already
    // queued when curl ends. Running the events here brings it into the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(app.paths.size() - before, size_t(row.opened));
  }
  EXPECT_TRUE(app.onGuiThread);
  ASSERT_GE(app.paths.size(), 1u);
  EXPECT_EQ(app.paths.front().toStdString(), scene);
  EXPECT_EQ(curl("", "/ping", true), "Hello");
}

TEST_F(CommandServerTest, ASecondStartStillDeliversOnce) {
  TesmorCommandServer server;
  Receiver app;
  LogLines log;
  server.start(&app, &Receiver::onFileOpen);
  // No events run between the two starts, so the first worker object still exists even if its
  // thread has ended. The second start therefore has to log one stop.
  server.start(&app, &Receiver::onFileOpen);
  EXPECT_EQ(log.count("Starting local HTTP command server on port " + std::to_string(port) + "."), 2);
  EXPECT_EQ(log.count("Stopping the HTTP command server."), 1);
  ASSERT_TRUE(waitFor([&] { return serving(); }));
  EXPECT_EQ(
      curl("--data-binary " + quoted("{\"command\":\"openFile\",\"path\":\"" + path("basic.zescene") + "\"}"),
           "/command"),
      "200");
  ASSERT_TRUE(waitFor([&] { return !app.paths.empty(); }));
  // The condition never holds, so this just runs events for 100 ms, time for a second delivery to
  // show up.
  waitFor([] { return false; }, 100);
  EXPECT_EQ(app.paths.size(), 1u);
  EXPECT_TRUE(app.onGuiThread);
}

TEST_F(CommandServerTest, BlockedSignalsAnswer503) {
  TesmorCommandServer server;
  Receiver app;
  server.blockSignals(true);
  server.start(&app, &Receiver::onFileOpen);
  ASSERT_TRUE(waitFor([&] { return serving(); }));
  EXPECT_EQ(
      curl("--data-binary " + quoted("{\"command\":\"openFile\",\"path\":\"" + path("basic.zescene") + "\"}"),
           "/command"),
      "503");
  // An empty object would earn 400, but handleCommand looks at signalsBlocked() before it reads
  // the body.
  EXPECT_EQ(curl("--data-binary '{}'", "/command"), "503");
}

TEST_F(CommandServerTest, APortTakenEndsTheWorkerAndALaterStopFindsNone) {
  const int taker = occupyPort(port);
  ASSERT_GE(taker, 0);
  TesmorCommandServer server;
  Receiver app;
  LogLines log;
  server.start(&app, &Receiver::onFileOpen);
  // The failed bind ends run(), finished queues deleteLater, and the deletion during this wait
  // clears the QPointer behind hasWorker(). The stop that follows then returns before it logs.
  ASSERT_TRUE(waitFor([&] { return !server.hasWorker(); }));
  server.stop();
  EXPECT_EQ(log.count("Stopping the HTTP command server."), 0);
  close(taker);
  // The port free again, a new start serves.
  server.start(&app, &Receiver::onFileOpen);
  EXPECT_TRUE(waitFor([&] { return serving(); }));
}

TEST_F(CommandServerTest, StopEndsTheWorkerAndTheEndpoint) {
  TesmorCommandServer server;
  Receiver app;
  server.start(&app, &Receiver::onFileOpen);
  server.stop();  // also right after the start, perhaps between bind and listen
  EXPECT_FALSE(server.hasWorker());
  server.start(&app, &Receiver::onFileOpen);
  ASSERT_TRUE(waitFor([&] { return serving(); }));
  server.stop();
  // stopWorker clears its pointer even when the wait ran out, so this alone does not show that the
  // endpoint is gone; the ping below does.
  EXPECT_FALSE(server.hasWorker());
  EXPECT_FALSE(serving());
}

TEST_F(CommandServerTest, TeardownWithAKeepAliveClientConnected) {
  auto server = std::make_unique<TesmorCommandServer>();
  Receiver app;
  server->start(&app, &Receiver::onFileOpen);
  httplib::Client client("127.0.0.1", port);
  // The same client makes all the requests, so its connection is still open when the server is
  // destroyed.
  client.set_keep_alive(true);
  ASSERT_TRUE(waitFor([&] {
    auto result = client.Get("/ping");
    return result && result->status == 200;
  }));
  server.reset();  // a running QThread destroyed here would abort the process
  EXPECT_FALSE(client.Get("/ping"));
}

// A client that sends half a request holds its request thread until the read times
// out: the one-second stop gives up on the worker, the teardown waits for it.
TEST_F(CommandServerTest, TeardownWaitsForAWorkerAStopGaveUpOn) {
  auto server = std::make_unique<TesmorCommandServer>();
  Receiver app;
  server->start(&app, &Receiver::onFileOpen);
  ASSERT_TRUE(waitFor([&] { return serving(); }));
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The blank line that ends the headers is left out, so the request thread goes on reading. The
  // send below leaves off the string's terminating zero.
  const char partial[] = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(send(sock, partial, sizeof partial - 1, 0), ssize_t(sizeof partial - 1));
  // Gives the server time to accept the connection and start reading before the stop.
  QThread::msleep(100);
  QElapsedTimer timer;
  timer.start();
  server->stop();
  // Above the one-second stop wait and below the five-second read timeout, so passing means that
  // stop() gave up on the worker and did not wait for the read to end.
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_FALSE(server->hasWorker());
  // worker_ is already cleared, so the destructor finds this worker among the server's children.
  // The socket is closed only afterwards, because closing it sooner would end the stall.
  server.reset();
  close(sock);
}

}  // namespace
