/*
 * Checks the version and driver-list downloads against a real HTTP or HTTPS server on a local
 * port. A test stores an Answer for a path, has PROSKET_UPDATE_URL name the server, and only then
 * starts a fetch. The server answers on its own threads, while the downloader's replies and
 * signals arrive on the test's thread, so server state shared by the two is behind a mutex or
 * atomic. Results are read from three places: the signals in Recorder, the verdict of checkDriver
 * and the captured log lines. The expectations assume a program version of 1.0.2.
 */
#include "telemetry/update_check_downloader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/program_version.h"
#include "telemetry/telemetry_settings.h"
#include "telemetry/telemetry_test_support.h"

namespace {

using namespace std::chrono_literals;
using telemetry_test::LogCapture;
using telemetry_test::ScopedEnv;
using telemetry_test::waitUntil;

// Answers are stored under these paths and looked up by the path of the request, so they have to
// equal what the downloader asks for; a path without an Answer gets a 404.
constexpr const char* kVersionPath = "/prosket/version.json";
constexpr const char* kDriversPath = "/prosket/drivers.json";
// Generous, so that a loaded machine never decides a test; the start-up limit is
// tested on its own.
constexpr auto kTestWait = 10s;

// What the server answers on one path.
struct Answer {
  // Sent with streamed and empty answers too, since serve sets it before it chooses how to send
  // the body.
  int status = 200;
  // The n-th request gets the n-th body, the last one once they run out.
  std::vector<std::string> bodies = {};
  std::string contentType = "application/json";
  // Counted from the moment the gather condition is met or given up, not from the request's
  // arrival.
  std::chrono::milliseconds delay{0};
  // Held answers wait for release() as well as for their delay.
  bool held = false;
  // Each request waits until this many have arrived on the path, so that they are
  // all outstanding at once.
  int gather = 0;
  // Added to whatever the body needs; the redirect case puts its Location here and leaves bodies
  // empty.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Streamed answers: the body followed by this many blanks, with its length or
  // chunked, or blanks in chunks until the connection ends.
  size_t padding = 0;
  // With neither chunked nor endless set, a streamed answer announces its full length up front, so
  // both ways of learning a reply's size can be tested.
  bool chunked = false;
  bool endless = false;
  // The body a byte at a time, this far apart.
  std::chrono::milliseconds trickle{0};
};

// An HTTP or HTTPS server on a local port, on threads of its own, serving the
// configuration documents.
class ConfigServer {
 public:
  // Both public constructors only choose the server type and the scheme; the private one does the
  // set-up they share.
  ConfigServer() : ConfigServer(std::make_unique<httplib::Server>(), "http") {}
  ConfigServer(const std::string& certificate, const std::string& key)
      : ConfigServer(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()), "https") {}
  // Releasing first lets held handlers finish at once instead of sitting out kTestWait. The
  // listener is then ended here, in the body, because the mutex, the condition and the maps are
  // declared after it and would otherwise be destroyed before it, while serve might still be using
  // them.
  ~ConfigServer() {
    release();
    listener_.reset();
  }
  // The route handler and the stream callbacks hold this, so the object has to stay where it was
  // built.
  ConfigServer(const ConfigServer&) = delete;
  ConfigServer& operator=(const ConfigServer&) = delete;

  // The port is known only from the listener, which the constructor starts, and there is no
  // trailing slash because the paths bring their own.
  std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(listener_->port()); }

  // Replaces the path's answer and starts its count at 0 again, so a table test can reuse one
  // server: the next request gets the first body, and requests() counts from this call on. It does
  // not undo an earlier release().
  void answer(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(answer);
    requests_[path] = 0;
  }
  // One way: once released, later held answers no longer wait either, so a test that needs to hold
  // an answer again needs a new server.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Counts requests when they arrive, before any delay or hold, so a test can see that one is
  // pending. A path nobody asked for gives 0.
  int requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }
  // Tells a test that a gathered answer went out without its full number of requests, in which
  // case they were not proven to be outstanding together.
  bool gatherTimedOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gatherTimedOut_;
  }
  // What the streamed answers handed to their connections, in all.
  size_t streamedBytes() const { return streamed_; }

 private:
  // One pattern takes every GET path and leaves the choice to serve. The route is registered
  // before the listener is created, so no request can come in ahead of it.
  ConfigServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    });
    listener_ = std::make_unique<telemetry_test::ServerThread>(*server_);
  }

  // Runs on the server's threads, several at a time when requests overlap. The lock covers the
  // look-up, the counting and the condition waits, and is given up for the plain delay.
  void serve(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = answers_.find(request.path);
    if (found == answers_.end()) {
      response.status = 404;
      return;
    }
    // A copy, because the lock is dropped during the waits below and answer() may replace the
    // stored entry meanwhile.
    const Answer answer = found->second;
    // The old count is this request's index, so the first request gets 0. Counting and notifying
    // come before the wait, as requests already gathering wait for this very change.
    const int index = requests_[request.path]++;
    changed_.notify_all();
    // With gather at 3, the first two requests wait at counts 1 and 2, and the third raises the
    // count to 3 and lets all of them go on. Waiting releases the mutex, without which the later
    // requests could not be counted. After kTestWait the answer goes out anyway and the failure is
    // remembered.
    if (answer.gather > 0 &&
        !changed_.wait_for(lock, kTestWait, [&] { return requests_[request.path] >= answer.gather; }))
      gatherTimedOut_ = true;
    // The sleep is done without the lock, so that other requests, requests() and release() are not
    // blocked for the length of the delay.
    const auto due = std::chrono::steady_clock::now() + answer.delay;
    lock.unlock();
    std::this_thread::sleep_until(due);
    lock.lock();
    // Checked after the delay, so a held answer needs both. The predicate makes an earlier
    // release() count, and the limit keeps a test that never releases from hanging.
    if (answer.held) changed_.wait_for(lock, kTestWait, [&] { return released_; });
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name.c_str(), value);
    std::string body;
    // The index stops at the last body: with three bodies, requests 0, 1 and 2 get their own and
    // request 3 gets the third again.
    if (!answer.bodies.empty())
      body = answer.bodies[std::min(static_cast<size_t>(index), answer.bodies.size() - 1)];
    // An answer with neither streaming nor bodies gets no content at all, just its status and
    // headers, which is what the redirect case needs.
    if (answer.endless || answer.padding > 0 || answer.trickle.count() > 0)
      stream(response, answer, std::move(body));
    else if (!answer.bodies.empty())
      response.set_content(body, answer.contentType.c_str());
  }

  // Only registers callbacks; httplib calls them after serve has returned and its lock is gone.
  // They therefore capture copies of the answer and the body, and of the server only the pointer
  // needed to count bytes.
  void stream(httplib::Response& response, const Answer& answer, std::string body) {
    const size_t total = body.size() + answer.padding;
    // Blanks after a JSON document are still valid JSON, so padding changes a reply's size without
    // changing what it parses to.
    const std::string blanks(64 * 1024, ' ');
    // The next piece from offset on: the body's bytes, then blanks.
    auto piece = [body, blanks, answer](size_t offset) -> std::string {
      // One byte per call, after the pause, so the body takes its size times the interval to send.
      if (answer.trickle.count() > 0) {
        std::this_thread::sleep_for(answer.trickle);
        return offset < body.size() ? body.substr(offset, 1) : std::string();
      }
      // The offset says how much has been sent: the first call yields the body, or what is left of
      // it, and later ones a block of blanks. Callers trim the block to the bytes still due.
      if (offset < body.size()) return body.substr(offset);
      return blanks;
    };
    // A failed write means the connection takes no more, and returning false ends the stream. Only
    // bytes that were accepted are counted, which lets a test see how soon the downloader stopped
    // reading.
    auto write = [this](httplib::DataSink& sink, const std::string& bytes) {
      if (!sink.write(bytes.data(), bytes.size())) return false;
      streamed_ += bytes.size();
      return true;
    };
    // Endless answers have no length to announce, so they go out in chunks even when chunked is
    // not set.
    if (answer.chunked || answer.endless) {
      response.set_chunked_content_provider(
          answer.contentType.c_str(), [=](size_t offset, httplib::DataSink& sink) {
            // A chunked body has to be ended explicitly with done(); an endless one never gets
            // there and runs until a write fails.
            if (!answer.endless && offset >= total) {
              sink.done();
              return true;
            }
            std::string bytes = piece(offset);
            // Trims the last block to the total. For a total of 1048576 and a body of 100 bytes,
            // 1048476 blanks follow: 15 full blocks of 65536 make 983040, and the 16th is cut to
            // 65436.
            if (!answer.endless) bytes.resize(std::min(bytes.size(), total - offset));
            return write(sink, bytes);
          });
    } else {
      // The total becomes the announced length, so the callback must not hand over more than the
      // remaining length it is given; hence the trim.
      response.set_content_provider(total, answer.contentType.c_str(),
                                    [=](size_t offset, size_t length, httplib::DataSink& sink) {
                                      std::string bytes = piece(offset);
                                      bytes.resize(std::min(bytes.size(), length));
                                      return write(sink, bytes);
                                    });
    }
  }

  // Declared before the listener, which works on this server and so has to be destroyed first.
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::unique_ptr<telemetry_test::ServerThread> listener_;
  // Guards the answers, the counts and the two flags below; mutable so that the const getters can
  // lock it.
  mutable std::mutex mutex_;
  // Shared by two kinds of waiters, those gathering and those held, so changes are announced with
  // notify_all and each waiter rechecks its own predicate.
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  bool released_ = false;
  bool gatherTimedOut_ = false;
  // Atomic rather than guarded, since the stream callbacks add to it without holding the mutex.
  std::atomic<size_t> streamed_{0};
};

// The downloader's signals as lines, in the order they came, and the number of
// replies it has handled.
class Recorder {
 public:
  // Has to be created before the event loop handles a reply, or that reply's signals are missed.
  // Since the finished count goes up after the downloader's own handler has run, a test that sees
  // it reach 1 can read events as complete for that reply.
  explicit Recorder(UpdateCheckDownloader& downloader) {
    QObject::connect(&downloader, &UpdateCheckDownloader::updateAvailable, &context_,
                     [this](const QVersionNumber& version, const QString& name, const QString& url) {
                       events.push_back("available " + version.toString().toStdString() + " " +
                                        name.toStdString() + " " + url.toStdString());
                     });
    QObject::connect(&downloader, &UpdateCheckDownloader::updateNotAvailable, &context_,
                     [this] { events.push_back("not available"); });
    QObject::connect(&downloader, &UpdateCheckDownloader::versionChecked, &context_,
                     [this] { events.push_back("checked"); });
    // Connected after the downloader's own handler, so it counts handled replies.
    QObject::connect(downloader.networkManager(), &QNetworkAccessManager::finished, &context_,
                     [this] { ++finished; });
  }

  std::vector<std::string> events;
  int finished = 0;

 private:
  // The receiver of all connections: they end when it is destroyed. Being the last member, it goes
  // first, before the events its handlers append to.
  QObject context_;
};

// Compact form, so the size of a body depends on its content only; the size-limit cases calculate
// their padding from it.
std::string json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The members sit inside a "VersionChecker" object; cases with a missing or mistyped member build
// that object by hand instead.
std::string versionFile(const QString& name, const QString& lastVersion, const QString& url) {
  return json(
      {{"VersionChecker", QJsonObject{{"Name", name}, {"LastVersion", lastVersion}, {"DownloadURL", url}}}});
}

// The deny list takes exact versions, patterns such as "46x" and ranges such as "460.79:461.40";
// an empty minimum or latest_checked sets no bound.
QJsonObject driverFamily(const QString& name, const QString& recommended, const QString& minimum,
                         const QStringList& denylist, const QString& latestChecked) {
  return {{"name", name},
          {"recommended", recommended},
          {"minimum", minimum},
          {"denylist", QJsonArray::fromStringList(denylist)},
          {"latest_checked", latestChecked}};
}

// The minimum version here is that of the program, which selects the entry; the minimum of a
// driver is inside each family.
QJsonObject driverEntry(const QString& minimumVersion, const QJsonArray& families) {
  return {{"minimum_version", minimumVersion}, {"for_vendor_and_os", families}};
}

QJsonObject driverList(const QJsonArray& entries) {
  return {{"tesmor", entries}};
}

// A list of one entry for every program version, with one "nvidia-win" family.
QJsonObject nvidiaList(const QString& minimum, const QStringList& denylist, const QString& latestChecked) {
  // The entry's 1.0 is not above the program's 1.0.2, so it is chosen, and only the three
  // arguments decide the verdict.
  return driverList(
      {driverEntry("1.0", {driverFamily("nvidia-win", "461.40", minimum, denylist, latestChecked)})});
}

// A local port that nobody listens on.
int closedPort() {
  // Binding to port 0, left by the zeroed address, makes the system pick a free port, and
  // getsockname reads back which. The socket never listens and is closed again, so a connection to
  // the port is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class UpdateCheck : public ::testing::Test {
 protected:
  // Declared before url, whose initializer needs the running server's port.
  ConfigServer server;
  ScopedEnv url{"PROSKET_UPDATE_URL", server.url()};
};

// --- the version file -------------------------------------------------------------------

TEST_F(UpdateCheck, VersionFileDecidesTheSignals) {
  const QString page = "https://downloads.example/prosket";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> events;
    const char* logged = nullptr;
  } cases[] = {
      {"same version", versionFile("Prosket", "1.0.2", page), {"not available", "checked"}},
      {"older version", versionFile("Prosket", "1.0.1", page), {"not available", "checked"}},
      {"a fourth segment",
       versionFile("Prosket 1.0.2.1", "1.0.2.1", page),
       {"available 1.0.2.1 Prosket 1.0.2.1 " + page.toStdString(), "checked"}},
      {"minor release",
       versionFile("Prosket", "1.1", page),
       {"available 1.1 Prosket " + page.toStdString(), "checked"}},
      {"a zero fourth segment is newer",
       versionFile("Prosket", "1.0.2.0", page),
       {"available 1.0.2.0 Prosket " + page.toStdString(), "checked"}},
      {"a suffix is dropped",
       versionFile("Beta", "2.0-beta", "http://downloads.example/beta"),
       {"available 2.0 Beta http://downloads.example/beta", "checked"}},
      {"empty name", versionFile("", "2.0", page), {}},
      {"empty version", versionFile("Prosket", "", page), {}},
      {"no version key",
       json({{"VersionChecker", QJsonObject{{"Name", "Prosket"}, {"DownloadURL", page}}}}),
       {}},
      {"no name key",
       json({{"VersionChecker", QJsonObject{{"LastVersion", "2.0"}, {"DownloadURL", page}}}}),
       {}},
      {"no address key",
       json({{"VersionChecker", QJsonObject{{"Name", "Prosket"}, {"LastVersion", "2.0"}}}}),
       {},
       "[Version check Error] version.json: the download address"},
      {"mistyped name",
       json({{"VersionChecker", QJsonObject{{"Name", 7}, {"LastVersion", "2.0"}, {"DownloadURL", page}}}}),
       {},
       "[Version check Error] version.json: \"Name\" is not a string\n"},
      {"empty checker", json({{"VersionChecker", QJsonObject{}}}), {}},
      {"no checker", json({{"Other", 1}}), {}},
      {"an array", "[1, 2]", {}},
      {"a file address",
       versionFile("Prosket", "2.0", "file:///usr/bin/xterm"),
       {},
       "[Version check Error] version.json: the download address (scheme \"file\") is not an http or https "
       "address\n"},
      {"a program path", versionFile("Prosket", "2.0", "/usr/bin/xterm"), {}, "(scheme \"\")"},
      {"a custom scheme",
       versionFile("Prosket", "2.0", "prosket-update://install"),
       {},
       "(scheme \"prosket-update\")"},
      {"no host", versionFile("Prosket", "2.0", "https:install.exe"), {}, "(scheme \"https\")"},
      {"not a version", versionFile("Prosket", "beta", page), {"not available", "checked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer(kVersionPath, {.bodies = {c.body}});
    LogCapture log;
    UpdateCheckDownloader downloader;
    Recorder recorder(downloader);
    downloader.startVersionCheck();
    // Waits for the handled reply, not for an event, because many cases expect none.
    ASSERT_TRUE(waitUntil([&] { return recorder.finished == 1; }));
    EXPECT_EQ(recorder.events, c.events);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    } else {
      // The streamed message is evaluated only when the check fails, that is when there is a first
      // line to show.
      EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
    // Exactly one request per check, so nothing was fetched again. The count is per case because
    // answer() has reset it.
    EXPECT_EQ(server.requests(kVersionPath), 1);
  }
}

TEST_F(UpdateCheck, ChecksOutstandingAtOnceAreEachEvaluated) {
  const QString page = "https://downloads.example/prosket";
  // Gathering three requests holds back every reply until all are under way, so a downloader that
  // kept just one reply at a time would be caught.
  server.answer(kVersionPath,
                {.bodies = {versionFile("Next", "1.0.3", page), versionFile("Same", "1.0.2", page),
                            versionFile("Major", "2.0", page)},
                 .gather = 3});
  UpdateCheckDownloader downloader;
  Recorder recorder(downloader);
  for (int i = 0; i < 3; ++i) downloader.startVersionCheck();
  ASSERT_TRUE(waitUntil([&] { return recorder.finished == 3; }));
  EXPECT_FALSE(server.gatherTimedOut()) << "the three requests were outstanding together";
  // Which request gets which body, and the order of the replies, are not fixed, so the events are
  // compared as multisets. The order within one reply still shows: "checked" follows its answer,
  // so it must come last overall.
  std::multiset<std::string> answers, checked;
  for (const std::string& event : recorder.events) (event == "checked" ? checked : answers).insert(event);
  EXPECT_EQ(answers,
            (std::multiset<std::string>{"available 1.0.3 Next " + page.toStdString(),
                                        "available 2.0 Major " + page.toStdString(), "not available"}));
  EXPECT_EQ(checked.size(), 3u);
  EXPECT_EQ(recorder.events.back(), "checked");
}

TEST_F(UpdateCheck, OtherRepliesAreIgnored) {
  // The body would announce a newer release if it were evaluated, so silence shows that the
  // document asked for decides, not the content.
  server.answer("/prosket/other.json", {.bodies = {versionFile("Prosket", "2.0", "https://a.example/")}});
  LogCapture log;
  UpdateCheckDownloader downloader;
  Recorder recorder(downloader);
  downloader.networkManager()->get(
      QNetworkRequest(QUrl(QString::fromStdString(server.url() + "/prosket/other.json"))));
  ASSERT_TRUE(waitUntil([&] { return recorder.finished == 1; }));
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_FALSE(downloader.driverListReceived());
  EXPECT_TRUE(log.lines().empty());
}

// --- the driver list ---------------------------------------------------------------------

// Fetches the driver list the server answers and checks driver of family against it.
struct Verdict {
  // Outside the DriverCheck values, so a list that never arrived cannot pass for a verdict.
  int result = -1;
  QString recommended, latestChecked;
};

// The downloader exists only for this call, so no list is carried over from one case to the next.
Verdict checkAgainst(ConfigServer& server, Answer answer, const QString& family, const QString& driver) {
  server.answer(kDriversPath, std::move(answer));
  UpdateCheckDownloader downloader;
  downloader.startDriverListFetch();
  Verdict verdict;
  // The ASSERT macros need a function that returns void, so the failure is recorded and the
  // function left by hand.
  if (!downloader.waitForDriverList(kTestWait)) {
    ADD_FAILURE() << "no driver list";
    return verdict;
  }
  verdict.result = downloader.checkDriver(family, driver, &verdict.recommended, &verdict.latestChecked);
  return verdict;
}

Verdict checkAgainst(ConfigServer& server, const std::string& list, const QString& family,
                     const QString& driver) {
  return checkAgainst(server, Answer{.bodies = {list}}, family, driver);
}

TEST_F(UpdateCheck, DriverListVerdicts) {
  // With the program at 1.0.2, the 1.1.0 entry is too new and 1.0.2 beats 1.0.0. The recommended
  // text names the entry it came from, which makes the choice visible.
  const QJsonArray threeEntries = {
      driverEntry("1.0.0", {driverFamily("nvidia-win", "from 1.0.0", "", {}, "")}),
      driverEntry("1.0.2", {driverFamily("nvidia-win", "from 1.0.2", "", {}, "")}),
      driverEntry("1.1.0", {driverFamily("nvidia-win", "from 1.1.0", "", {}, "")}),
  };
  // The range takes in its lower bound and leaves out its upper one: 460.79 and 461.09 are denied,
  // 460.78 and 461.40 are not.
  const QJsonObject rangeList = nvidiaList("400.00", {"460.79:461.40"}, "");
  // The results are DriverCheck values. The minimum is looked at before the deny list: 451.77 is
  // on the list and below 452.06, and gives 1, not 2. For results 1 and 2 latestChecked stays
  // empty although the list has 470.00.
  struct Case {
    const char* what;
    QJsonObject list;
    QString driver;
    int result;
    QString recommended;
    QString latestChecked;
  } cases[] = {
      {"the highest entry not above the program", driverList(threeEntries), "461.40", 0, "from 1.0.2", ""},
      {"the first of equal entries",
       driverList({driverEntry("1.0.2", {driverFamily("nvidia-win", "first", "", {}, "")}),
                   driverEntry("1.0.2", {driverFamily("nvidia-win", "second", "", {}, "")})}),
       "461.40", 0, "first", ""},
      {"a catch-all 0 entry",
       driverList({driverEntry("1.1", {driverFamily("nvidia-win", "later", "", {}, "")}),
                   driverEntry("0", {driverFamily("nvidia-win", "catch-all", "", {}, "")})}),
       "461.40", 0, "catch-all", ""},
      {"a catch-all 0.0.0 entry",
       driverList({driverEntry("0.0.0", {driverFamily("nvidia-win", "catch-all", "", {}, "")})}), "461.40", 0,
       "catch-all", ""},
      {"a catch-all entry loses to a higher one",
       driverList({driverEntry("0", {driverFamily("nvidia-win", "catch-all", "", {}, "")}),
                   driverEntry("1.0", {driverFamily("nvidia-win", "1.0", "", {}, "")})}),
       "461.40", 0, "1.0", ""},
      {"below the minimum", nvidiaList("452.06", {"451.77"}, "470.00"), "451.77", 1, "461.40", ""},
      {"at the minimum", nvidiaList("452.06", {}, ""), "452.06", 0, "461.40", ""},
      {"an exact deny-list entry", nvidiaList("400.00", {"460.79"}, "470.00"), "460.79", 2, "461.40", ""},
      {"a wildcard", nvidiaList("400.00", {"46x"}, ""), "461.40", 2, "461.40", ""},
      {"a range inside", rangeList, "461.09", 2, "461.40", ""},
      {"a range's upper bound is outside", rangeList, "461.40", 0, "461.40", ""},
      {"a range's lower bound is inside", rangeList, "460.79", 2, "461.40", ""},
      {"a range below", rangeList, "460.78", 0, "461.40", ""},
      {"a wildcard lower bound", nvidiaList("400.00", {"4xx:461.40"}, ""), "455.00", 2, "461.40", ""},
      {"an upper-case X is an exact version", nvidiaList("0", {"46X"}, ""), "461.40", 0, "461.40", ""},
      {"46X is the version 46", nvidiaList("0", {"46X"}, ""), "46", 2, "461.40", ""},
      {"a later miss keeps the match", nvidiaList("0", {"461.40", "999.99", "1x:2x"}, ""), "461.40", 2,
       "461.40", ""},
      {"newer than tested", nvidiaList("400.00", {"460.79"}, "461.09"), "461.40", 3, "461.40", "461.09"},
      {"the tested version", nvidiaList("400.00", {}, "461.40"), "461.40", 0, "461.40", "461.40"},
      {"nothing tested", nvidiaList("400.00", {"460.79"}, ""), "461.40", 0, "461.40", ""},
      {"mistyped keys read as empty",
       driverList({driverEntry("1.0", {QJsonObject{{"name", "nvidia-win"},
                                                   {"recommended", 461},
                                                   {"minimum", true},
                                                   {"denylist", QJsonArray{461.4, QJsonValue()}},
                                                   {"latest_checked", QJsonArray{}}}})}),
       "461.40", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const Verdict verdict = checkAgainst(server, json(c.list), "nvidia-win", c.driver);
    EXPECT_EQ(verdict.result, c.result);
    EXPECT_EQ(verdict.recommended, c.recommended);
    EXPECT_EQ(verdict.latestChecked, c.latestChecked);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
}

TEST_F(UpdateCheck, NoVerdictIsLoggedWithTheList) {
  // The list is text rather than an object, so that a document whose top level is an array can be
  // served too.
  struct Case {
    const char* what;
    std::string list;
    const char* family;
  } cases[] = {
      {"no such family", json(nvidiaList("400.00", {}, "")), "amd-win"},
      {"no entry for this program", json(driverList({driverEntry("1.0.3", {})})), "nvidia-win"},
      {"entries without a minimum version",
       json(driverList({QJsonObject{{"minimum_version", 1}}, QJsonObject{}, QJsonValue("1.0")})),
       "nvidia-win"},
      {"no entries", json(driverList({})), "nvidia-win"},
      {"no list member", json({{"other", QJsonArray{}}}), "nvidia-win"},
      {"a list that is no array", json({{"tesmor", "1.0"}}), "nvidia-win"},
      {"an array document", "[{\"tesmor\": []}]", "nvidia-win"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const Verdict verdict = checkAgainst(server, c.list, c.family, "461.40");
    EXPECT_EQ(verdict.result, 4);
    EXPECT_TRUE(verdict.recommended.isEmpty());
    // The expected text goes through the same parser and indented writer of Qt, so key order and
    // layout need not be spelled out here.
    const std::string indented = QJsonDocument::fromJson(QByteArray::fromStdString(c.list))
                                     .toJson(QJsonDocument::Indented)
                                     .toStdString();
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("Failed driver check for ") + c.family +
                                                    " 461.40 with json contents: " + indented + "\n"});
  }
}

TEST_F(UpdateCheck, DriverListFailures) {
  const std::string page = "<html><body><h1>Not Found</h1></body></html>";
  // The offset and the message are taken from Qt's own parser, so the test does not depend on how
  // a Qt release words the error.
  QJsonParseError htmlError;
  QJsonDocument::fromJson(QByteArray::fromStdString(page), &htmlError);
  {
    SCOPED_TRACE("a 404 with an HTML body");
    server.answer(kDriversPath, {.status = 404, .bodies = {page}, .contentType = "text/html"});
    LogCapture log;
    UpdateCheckDownloader downloader;
    downloader.startDriverListFetch();
    ASSERT_TRUE(downloader.waitForDriverList(kTestWait));
    EXPECT_TRUE(downloader.driverList().isNull());
    QString recommended;
    // The null latestChecked is not written to, since without a list no driver gets past the
    // minimum and deny-list checks.
    EXPECT_EQ(downloader.checkDriver("nvidia-win", "461.40", &recommended, nullptr), 4);
    // Two lines from two steps: parsing the reply reports the error, since a 404 does not keep the
    // body from being read, and the driver check then reports that it has no verdict.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[Version check Error] drivers.json parse error at " + std::to_string(htmlError.offset) +
                      ": " + htmlError.errorString().toStdString() + "\n",
                  "Failed driver check for nvidia-win 461.40 with json contents: null\n"}));
  }
  {
    SCOPED_TRACE("a 404 with a JSON body is still read");
    const Answer notFound{.status = 404, .bodies = {json(nvidiaList("400.00", {"46x"}, ""))}};
    EXPECT_EQ(checkAgainst(server, notFound, "nvidia-win", "461.40").result, 2);
  }
  {
    SCOPED_TRACE("a server error");
    // The body is a valid list, so it can only be the status that leaves the driver list null.
    server.answer(kDriversPath, {.status = 500, .bodies = {json(nvidiaList("400.00", {}, ""))}});
    LogCapture log;
    UpdateCheckDownloader downloader;
    downloader.startDriverListFetch();
    ASSERT_TRUE(downloader.waitForDriverList(kTestWait));
    EXPECT_TRUE(downloader.driverList().isNull());
    ASSERT_FALSE(log.lines().empty());
    // rfind with position 0 matches at the start only, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(log.lines().front().rfind("[Version check Error] ", 0), 0u) << log.lines().front();
  }
  {
    SCOPED_TRACE("a refused connection");
    // Overrides the fixture's address for this block and has to be set before the fetch starts.
    ScopedEnv refused("PROSKET_UPDATE_URL", "http://127.0.0.1:" + std::to_string(closedPort()));
    LogCapture log;
    UpdateCheckDownloader downloader;
    downloader.startDriverListFetch();
    ASSERT_TRUE(downloader.waitForDriverList(kTestWait));
    QString recommended, latest;
    EXPECT_EQ(downloader.checkDriver("nvidia-win", "461.40", &recommended, &latest), 4);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Version check Error] Connection refused\n",
                               "Failed driver check for nvidia-win 461.40 with json contents: null\n"}));
  }
}

TEST_F(UpdateCheck, VersionFileFailuresEmitNothing) {
  struct Case {
    const char* what;
    Answer answer;
    const char* logged;
  } cases[] = {
      {"a 404 with an HTML body",
       {.status = 404, .bodies = {"<html>Not Found</html>"}, .contentType = "text/html"},
       "[Version check Error] version.json parse error at "},
      {"an empty body", {.bodies = {""}}, "[Version check Error] version.json parse error at 0: "},
      {"malformed UTF-8",
       {.bodies = {"{\"VersionChecker\": {\"Name\": \"\xff\xfe\", \"LastVersion\": 2"}},
       "[Version check Error] version.json parse error at "},
      {"a server error",
       {.status = 503, .bodies = {versionFile("Prosket", "2.0", "https://a.example/")}},
       "[Version check Error] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer(kVersionPath, c.answer);
    LogCapture log;
    UpdateCheckDownloader downloader;
    Recorder recorder(downloader);
    downloader.startVersionCheck();
    ASSERT_TRUE(waitUntil([&] { return recorder.finished == 1; }));
    EXPECT_TRUE(recorder.events.empty());
    // Exactly one line, so a failed reply is reported once and not again by the evaluation of the
    // version file.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front().rfind(c.logged, 0), 0u) << log.lines().front();
  }
}

TEST_F(UpdateCheck, RepliesTooLargeTooSlowRedirectedOrMistypedAreFailedFetches) {
  const std::string good = versionFile("Prosket", "2.0", "https://a.example/");
  // The number is kMaxReplyBytes, 1 << 20, written out, so this text has to change along with the
  // limit.
  const std::string tooLarge = "[Version check Error] version.json: reply larger than 1048576 bytes\n";
  // 64 MiB, 64 times the reply limit, so reading on to the end would show clearly in
  // streamedBytes().
  constexpr size_t kHuge = 64u << 20;
  // The trickled body has more than 80 bytes, so at 100 ms each it needs over 8 s against a
  // transfer limit of 500 ms, although data keeps arriving. The padded good reply comes to exactly
  // 1048576 bytes, which is not larger than the limit and so is accepted.
  struct Case {
    const char* what;
    Answer answer;
    std::vector<std::string> logged;
    std::vector<std::string> events;
    // Only the slow body is meant to take long: the others get time to spare.
    std::chrono::milliseconds transferLimit{20000};
  } cases[] = {
      {"a huge body with its length", {.bodies = {good}, .padding = kHuge}, {tooLarge}, {}},
      {"a huge body in chunks", {.bodies = {good}, .padding = kHuge, .chunked = true}, {tooLarge}, {}},
      {"a body that never ends", {.endless = true}, {tooLarge}, {}},
      {"a body a byte every 100 ms",
       {.bodies = {good}, .trickle = std::chrono::milliseconds(100)},
       {"[Version check Error] version.json: timed out\n"},
       {},
       std::chrono::milliseconds(500)},
      {"a redirect to itself",
       {.status = 302, .headers = {{"Location", kVersionPath}}},
       {"[Version check Error] version.json: HTTP 302\n"},
       {}},
      {"fields of the wrong types",
       {.bodies = {json({{"VersionChecker",
                          QJsonObject{{"Name", 5}, {"LastVersion", QJsonArray{1, 0, 3}}, {"DownloadURL", QJsonObject{}}}}})}},
       {"[Version check Error] version.json: \"Name\" is not a string\n",
        "[Version check Error] version.json: \"LastVersion\" is not a string\n",
        "[Version check Error] version.json: \"DownloadURL\" is not a string\n"},
       {}},
      {"a good reply just under the limit",
       {.bodies = {good}, .padding = (1u << 20) - good.size()},
       {},
       {"available 2.0 Prosket https://a.example/", "checked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A server of its own for each case, because streamedBytes() is never reset and an earlier
    // case's stream may still be ending.
    ConfigServer local;
    ScopedEnv localUrl("PROSKET_UPDATE_URL", local.url());
    local.answer(kVersionPath, c.answer);
    LogCapture log;
    UpdateCheckDownloader downloader;
    downloader.setTransferLimit(c.transferLimit);
    Recorder recorder(downloader);
    downloader.startVersionCheck();
    // 30 s, longer than the 20 s transfer limit of the other cases, so a stalled reply ends by
    // that limit and is logged before the test gives up.
    ASSERT_TRUE(waitUntil([&] { return recorder.finished == 1; }, kTestWait * 3));
    EXPECT_EQ(log.lines(), c.logged);
    EXPECT_EQ(recorder.events, c.events);
    // The reply stopped being read: the server could hand over little more than the
    // limit and what the connection's buffers hold.
    EXPECT_LT(local.streamedBytes(), 32u << 20);
  }
}

TEST_F(UpdateCheck, ACutOffDriverListGivesNoVerdict) {
  server.answer(kDriversPath, {.bodies = {json(nvidiaList("400.00", {}, ""))}, .padding = 8u << 20});
  LogCapture log;
  UpdateCheckDownloader downloader;
  downloader.startDriverListFetch();
  // A reply that was cut off still counts as handled, so the wait succeeds and start-up is not
  // held up; only the list stays null.
  ASSERT_TRUE(downloader.waitForDriverList(kTestWait));
  EXPECT_TRUE(downloader.driverList().isNull());
  QString recommended, latest;
  EXPECT_EQ(downloader.checkDriver("nvidia-win", "461.40", &recommended, &latest), 4);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().front(), "[Version check Error] drivers.json: reply larger than 1048576 bytes\n");
}

// --- the start-up wait ------------------------------------------------------------------

TEST_F(UpdateCheck, StartUpWaitEndsTwoSecondsAfterTheFetch) {
  // Answers after 2500 ms, and not before the wait has ended, whatever the load.
  server.answer(kDriversPath,
                {.bodies = {json(nvidiaList("400.00", {}, ""))}, .delay = 2500ms, .held = true});
  UpdateCheckDownloader downloader;
  QElapsedTimer clock;
  // Started before the fetch, so it can only read more than the time the downloader counts, and
  // the 2000 ms check below holds without a margin.
  clock.start();
  downloader.startDriverListFetch();
  EXPECT_FALSE(downloader.waitForDriverList());
  EXPECT_GE(clock.elapsed(), 2000);
  EXPECT_FALSE(downloader.driverListReceived()) << "so start-up asks for no verdict";
  EXPECT_FALSE(downloader.waitForDriverList()) << "past the limit the wait only looks";
  server.release();
  // The reply still arrives later and is kept.
  ASSERT_TRUE(waitUntil([&] { return downloader.driverListReceived(); }));
  QString recommended, latest;
  // 461.40 is above the minimum of 400.00 and the deny list is empty, so a late list gives an
  // ordinary verdict.
  EXPECT_EQ(downloader.checkDriver("nvidia-win", "461.40", &recommended, &latest), 0);
}

TEST_F(UpdateCheck, StartUpWaitsForAnAnswerWithinTheLimit) {
  // 300 ms is well inside the 2000 ms limit, so this passes only if the wait notices the reply
  // while it is running.
  server.answer(kDriversPath, {.bodies = {json(nvidiaList("400.00", {"46x"}, ""))}, .delay = 300ms});
  UpdateCheckDownloader downloader;
  downloader.startDriverListFetch();
  ASSERT_TRUE(downloader.waitForDriverList());
  QString recommended, latest;
  EXPECT_EQ(downloader.checkDriver("nvidia-win", "461.40", &recommended, &latest), 2);
  EXPECT_EQ(recommended, "461.40");
  EXPECT_TRUE(downloader.waitForDriverList()) << "a handled list needs no more waiting";
}

TEST_F(UpdateCheck, WithoutAFetchThereIsNothingToWaitFor) {
  UpdateCheckDownloader downloader;
  EXPECT_FALSE(downloader.waitForDriverList());
  QString recommended, latest;
  LogCapture log;
  EXPECT_EQ(downloader.checkDriver("nvidia-win", "461.40", &recommended, &latest), 4);
  EXPECT_TRUE(log.contains("with json contents: null"));
  // The wait does not start a fetch by itself; startDriverListFetch has to be called first.
  EXPECT_EQ(server.requests(kDriversPath), 0);
}

TEST_F(UpdateCheck, DestroyedWithRepliesInFlight) {
  // Held answers keep both replies open, so the downloader is destroyed at the end of the block
  // with nothing received yet.
  server.answer(kDriversPath, {.bodies = {"{}"}, .held = true});
  server.answer(kVersionPath, {.bodies = {"{}"}, .held = true});
  {
    UpdateCheckDownloader downloader;
    downloader.startDriverListFetch();
    downloader.startVersionCheck();
    // Without this wait the downloader could be gone before the requests were sent, and no reply
    // would be in flight.
    ASSERT_TRUE(
        waitUntil([&] { return server.requests(kDriversPath) == 1 && server.requests(kVersionPath) == 1; }));
  }
  server.release();
}

// --- the endpoint -------------------------------------------------------------------------

TEST(UpdateCheckEndpoint, SchemeHostAndPortComeFromTheSetting) {
  // Only the scheme, host and port of the setting are used; its path and query give way to the
  // document's path. Anything that is not an http or https address falls back to the default host,
  // as does an unset variable.
  struct Case {
    std::optional<std::string> setting;
    std::string expected;
  } cases[] = {
      {std::nullopt, "https://config.prosket.invalid/prosket/version.json"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/prosket/version.json"},
      {"https://config.example/ignored/path?q=1", "https://config.example/prosket/version.json"},
      {"HTTP://Config.Example:81", "http://config.example:81/prosket/version.json"},
      {"file:///etc/passwd", "https://config.prosket.invalid/prosket/version.json"},
      {"ftp://config.example", "https://config.prosket.invalid/prosket/version.json"},
      {"not a url", "https://config.prosket.invalid/prosket/version.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    ScopedEnv setting("PROSKET_UPDATE_URL", c.setting);
    EXPECT_EQ(updateCheckUrl(kVersionFilePath).toString().toStdString(), c.expected);
  }
  // Compares the path alone, since the scheme and host depend on the environment outside the loop.
  EXPECT_EQ(updateCheckUrl(kDriverListPath).path(), "/prosket/drivers.json");
  EXPECT_EQ(programVersion(), QVersionNumber::fromString(kProgramVersionText));
}

class UpdateCheckHttps : public ::testing::Test {
 protected:
  // One certificate and key serve the whole suite, made before its first test and deleted after
  // its last.
  static void SetUpTestSuite() { keys_ = new telemetry_test::LoopbackCertificate(TELEMETRY_OPENSSL); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static telemetry_test::LoopbackCertificate* keys_;
};

telemetry_test::LoopbackCertificate* UpdateCheckHttps::keys_ = nullptr;

TEST_F(UpdateCheckHttps, TrustFollowsTheTelemetryCertificates) {
  ConfigServer server(keys_->certificate(), keys_->key());
  server.answer(kVersionPath, {.bodies = {versionFile("Prosket", "1.1", "https://downloads.example/")}});
  ScopedEnv url("PROSKET_UPDATE_URL", server.url());
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    // The server's own certificate is the trusted authority in the first round; in the second the
    // variable is unset and nothing vouches for it.
    ScopedEnv ca("PROSKET_TLS_CA_FILE",
                 trusted ? std::optional<std::string>(keys_->certificate()) : std::nullopt);
    LogCapture log;
    UpdateCheckDownloader downloader;
    Recorder recorder(downloader);
    downloader.startVersionCheck();
    ASSERT_TRUE(waitUntil([&] { return recorder.finished == 1; }));
    if (trusted) {
      EXPECT_EQ(recorder.events,
                (std::vector<std::string>{"available 1.1 Prosket https://downloads.example/", "checked"}));
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(recorder.events.empty());
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines().front().rfind("[Version check Error] ", 0), 0u) << log.lines().front();
    }
  }
  // Counts both rounds, since answer() is called once before the loop. The second fails in the TLS
  // handshake, which comes before any HTTP request, so the count stays at 1.
  EXPECT_EQ(server.requests(kVersionPath), 1) << "an untrusted server never sees the request";
}

}  // namespace
