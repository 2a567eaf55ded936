#include "telemetry/tesmor_telemetry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry_opt_in.h"
#include "telemetry/telemetry_settings.h"
#include "telemetry/telemetry_test_support.h"
#include "win/broadcast.h"
#include "win/fault.h"
#include "win/machine_uuid.h"
#include "win/registry.h"
#include "win/root.h"

namespace {

namespace tesmor = rirevezora::telemetrics::tesmor;
using telemetry_test::LogCapture;
using telemetry_test::runCommand;
using telemetry_test::ScopedEnv;
using telemetry_test::ScopedLocalAppData;
using telemetry_test::shellQuoted;
using telemetry_test::waitUntil;

// The line the broadcast journal gains for each announcement of the opt-in. Tests compare the
// whole journal with copies of it, so both the content and the number of announcements are
// checked.
constexpr const char* kJournalLine = "A\t26\t0\tEnvironment\t2\t500";
constexpr const char* kTypePrefix = "type.googleapis.com/rirevezora.telemetrics.tesmor.";

// --- the opt-in value in the simulated registry -------------------------------------

std::string utf16Bytes(const std::u16string& text) {
  // One more than size() takes in the terminating zero that c_str() guarantees. With two bytes to
  // a char16_t, "1" becomes 4 bytes, and 127 characters become 256.
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
}

// Creates the key if needed and stores raw bytes under the given type, so a test can plant values
// that the service itself would not write, such as a REG_DWORD or an overlong string.
void storeOptIn(win::DWORD type, const std::string& data) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, kOptInKey, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
            0);
  ASSERT_EQ(
      win::RegSetValueExW(key, kOptInValueName, 0, type, reinterpret_cast<const win::BYTE*>(data.data()),
                          static_cast<win::DWORD>(data.size())),
      0);
  win::RegCloseKey(key);
}

// The stored value as "<type>:<text>" for REG_SZ, "<type>" otherwise, "" when missing.
std::string storedOptIn() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, kOptInKey, 0, win::KEY_READ, &key) != 0) return "";
  // The buffer holds 1024 bytes. A longer value makes the query fail, and the function then
  // returns "" just as for a missing one.
  char16_t data[512] = {};
  win::DWORD type = 0, size = sizeof data;
  win::LSTATUS status =
      win::RegQueryValueExW(key, kOptInValueName, nullptr, &type, reinterpret_cast<win::BYTE*>(data), &size);
  win::RegCloseKey(key);
  if (status != 0) return "";
  std::string text = std::to_string(type);
  if (type == win::REG_SZ) {
    // The byte count goes between type and text, so a missing terminator would show. The string
    // "1" reads back as "1:4:1": type 1, four bytes, text 1.
    text += ":" + std::to_string(size) + ":";
    // Stops one character short of size / 2 to leave out the terminator: 4 bytes are 2 characters,
    // of which one is copied. The cast to char is enough for the digits stored here.
    for (win::DWORD i = 0; i + 1 < size / 2; ++i) text += static_cast<char>(data[i]);
  }
  return text;
}

// Reads the journal of the current simulated root. A file that does not exist gives an empty list,
// which is what the tests expect when nothing was announced.
std::vector<std::string> journal() {
  std::ifstream in(win::rootFile(win::kBroadcastJournalFile));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Calls every builder; returns their ids.
std::vector<int> sendEveryRecord(TesmorTelemetry& telemetry) {
  // A braced list is evaluated from left to right, so with a fresh service that is on, the ids
  // come out as 0, 1, 2, 3, 4 in this order.
  return {telemetry.sendSessionStart(), telemetry.sendSceneStart(), telemetry.sendSceneSave(),
          telemetry.sendSceneEnd(), telemetry.sendSessionEnd()};
}

// Fixed host facts with a single adapter. The name "Software Device" is looked for again in the
// decoded session-start record.
TelemetryHostFacts oneAdapter() {
  TelemetryHostFacts host;
  host.windowsVersion = "10.0.19045";
  host.adapters.push_back({3, "Software Device", 4.0f, true, true});
  return host;
}

// A port that is listened on and never answered: every connection stays in the backlog.
class MuteListener {
 public:
  MuteListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one. getsockname below then tells
    // which, so tests running side by side do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "cannot listen";
    port_ = ntohs(address.sin_port);
  }
  ~MuteListener() { close(fd_); }
  MuteListener(const MuteListener&) = delete;
  MuteListener& operator=(const MuteListener&) = delete;

  int port() const { return port_; }
  // Whether a connection has arrived, waiting at most timeoutMs for one.
  bool connected(int timeoutMs) const {
    // A listening socket becomes readable once a connection waits to be accepted. As nothing here
    // accepts, the answer stays true after the first arrival, and a timeout of 0 just looks
    // without waiting.
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The address is numeric, so no name lookup is involved. The scheme is https even for
// MuteListener, where the connection arrives but the TLS handshake gets no reply.
std::string localUrl(int port) {
  return "https://127.0.0.1:" + std::to_string(port);
}

// --- opt-in ---------------------------------------------------------------------------

TEST(TelemetryOptIn, OnlyAShortStringStartingWithOneIsOn) {
  // The cases fix the rule from both sides: the first character decides, so "10" and "1x" are on
  // while "01" and " 1" are off. The type must be REG_SZ, and the length has a limit somewhere
  // from 256 bytes, still accepted, to 300 bytes, refused (149 characters and the terminator, two
  // bytes each).
  struct Case {
    const char* what;
    bool present;
    win::DWORD type;
    std::string data;
    bool on;
  } cases[] = {
      {"\"1\"", true, win::REG_SZ, utf16Bytes(u"1"), true},
      {"\"10\"", true, win::REG_SZ, utf16Bytes(u"10"), true},
      {"\"1x\"", true, win::REG_SZ, utf16Bytes(u"1x"), true},
      {"256 bytes", true, win::REG_SZ, utf16Bytes(std::u16string(127, u'1')), true},
      {"\"01\"", true, win::REG_SZ, utf16Bytes(u"01"), false},
      {"\" 1\"", true, win::REG_SZ, utf16Bytes(u" 1"), false},
      {"REG_DWORD 1", true, win::REG_DWORD, std::string("\x01\x00\x00\x00", 4), false},
      {"missing", false, 0, "", false},
      {"300 bytes", true, win::REG_SZ, utf16Bytes(std::u16string(149, u'1')), false},
  };
  MuteListener nobody;  // what an "on" start connects to
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(nobody.port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root and a new data folder for every case keep the value, journal and log of one case
    // from deciding the next.
    win::ScopedRoot root;
    ScopedLocalAppData appData;
    if (c.present) storeOptIn(c.type, c.data);
    {
      TesmorTelemetry telemetry;
      EXPECT_EQ(telemetry.enabled(), c.on);
      // The constructor writes back the decision and not the text it read: "1x" ends up as "1",
      // and a missing or refused value as "0".
      EXPECT_EQ(storedOptIn(), c.on ? "1:4:1" : "1:4:0") << "written back as REG_SZ with its terminator";
      EXPECT_EQ(journal(), std::vector<std::string>{kJournalLine});
      telemetry.fillSessionStartInfo(oneAdapter(), true, 1.0f);
      std::vector<int> ids = sendEveryRecord(telemetry);
      if (c.on) {
        // Ids count from 0 in call order. While the service is off each call returns -1 instead.
        EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_FALSE(telemetry.sessionStart().session_id().empty());
      } else {
        EXPECT_EQ(ids, std::vector<int>(5, -1));
        EXPECT_TRUE(telemetry.sessionStart().session_id().empty()) << "nothing filled while off";
      }
    }
    if (c.on)
      EXPECT_TRUE(QFile::exists(appData.telemetry() + "/prosket.message.log"));
    else
      EXPECT_TRUE(appData.isEmpty()) << "no folder, log or systemid while off";
  }
}

// Walks one service from off to on and back. The log written while it was on must outlive the
// switch to off.
TEST(TelemetryOptIn, SwitchingOnMakesTheFolderAndOffKeepsIt) {
  MuteListener nobody;
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(nobody.port()));
  win::ScopedRoot root;
  ScopedLocalAppData appData;
  TesmorTelemetry telemetry;
  EXPECT_FALSE(telemetry.enabled());

  telemetry.setEnabled(true);
  EXPECT_EQ(storedOptIn(), "1:4:1");
  EXPECT_TRUE(QDir(appData.telemetry()).exists());
  // The first id is 0 even though the service was built with telemetry off: the counter moves with
  // messages, not with switching.
  EXPECT_EQ(telemetry.sendSessionEnd(), 0);

  telemetry.setEnabled(false);
  EXPECT_EQ(storedOptIn(), "1:4:0");
  EXPECT_EQ(telemetry.sendSessionEnd(), -1);
  // Three announcements: one by the constructor, one for switching on and one for switching off.
  EXPECT_EQ(journal(), std::vector<std::string>(3, kJournalLine));
  EXPECT_TRUE(QFile::exists(appData.telemetry() + "/prosket.message.log"));
}

TEST(TelemetryOptIn, UnwritableKeyKeepsTheFlagForTheRunAndAnnouncesNothing) {
  MuteListener nobody;
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(nobody.port()));
  win::ScopedRoot root;
  ScopedLocalAppData appData;
  storeOptIn(win::REG_SZ, utf16Bytes(u"1"));
  // The fault has to come after storeOptIn, which writes through RegSetValueExW itself and asserts
  // success. From here on the service's own writes fail.
  win::addFault("RegSetValue", "*", 5);
  TesmorTelemetry telemetry;
  EXPECT_TRUE(telemetry.enabled());
  EXPECT_TRUE(journal().empty());
  telemetry.setEnabled(false);
  EXPECT_FALSE(telemetry.enabled());
  // The failed write leaves the old "1" in the registry although the running service is off, so
  // the switch holds for this run alone.
  EXPECT_EQ(storedOptIn(), "1:4:1");
  EXPECT_TRUE(journal().empty());
}

TEST(TelemetryRecords, MessagesAreStillSentWhenTheLogCannotBeOpened) {
  MuteListener nobody;
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(nobody.port()));
  win::ScopedRoot root;
  QTemporaryFile notAFolder;
  ASSERT_TRUE(notAFolder.open());
  // The data folder is a plain file, so no telemetry folder can be made beneath it and the log
  // cannot be opened.
  ScopedEnv appData("LOCALAPPDATA", notAFolder.fileName().toStdString());
  storeOptIn(win::REG_SZ, utf16Bytes(u"1"));
  TesmorTelemetry telemetry;
  std::vector<int> ids;
  // A lambda connected without a context object runs directly inside the emit, so ids is complete
  // as soon as each send returns.
  QObject::connect(&telemetry, &TesmorTelemetry::message,
                   [&](int id, const QByteArray&) { ids.push_back(id); });
  EXPECT_EQ(telemetry.sendSessionEnd(), 0);
  EXPECT_EQ(telemetry.sendSessionEnd(), 1);
  EXPECT_EQ(ids, (std::vector<int>{0, 1}));
}

TEST(TelemetryRecords, SceneStartBeginsTheSceneRecordsAfresh) {
  MuteListener nobody;
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(nobody.port()));
  win::ScopedRoot root;
  ScopedLocalAppData appData;
  storeOptIn(win::REG_SZ, utf16Bytes(u"1"));
  TesmorTelemetry telemetry;
  // The accessor returns a reference to the member, which stays valid throughout. The checks below
  // through end therefore see what sendSceneStart cleared in place.
  tesmor::EventSceneEnd& end = telemetry.sceneEnd();
  end.add_snapshots()->set_width(640);
  end.add_walkthroughs()->set_fps(24);
  end.set_failed_broken_flag(true);
  end.set_livelink_duration_sec(12);
  // This value and changed_mtls below are the counterexamples: both must survive the scene start,
  // while the lists, the flag, the live-link time and the settings must not.
  end.set_fps_avg(30);
  telemetry.sceneSave().mutable_settings()->set_lights_on(true);
  telemetry.sceneSave().set_changed_mtls(3);

  QByteArray sentEnd;
  QObject::connect(&telemetry, &TesmorTelemetry::message, [&](int id, const QByteArray& body) {
    // The scene end is sent first and so has id 0. Its body is kept to show that the later
    // clearing does not reach a message already serialised.
    if (id == 0) sentEnd = body;
  });
  ASSERT_EQ(telemetry.sendSceneEnd(), 0);
  EXPECT_EQ(telemetry.sceneEnd().snapshots_size(), 1) << "sending does not clear";

  ASSERT_EQ(telemetry.sendSceneStart(), 1);
  EXPECT_EQ(end.snapshots_size(), 0);
  EXPECT_EQ(end.walkthroughs_size(), 0);
  EXPECT_FALSE(end.failed_broken_flag());
  EXPECT_EQ(end.livelink_duration_sec(), 0u);
  EXPECT_FALSE(telemetry.sceneSave().has_settings());
  EXPECT_EQ(end.fps_avg(), 30.0f) << "scalars are overwritten by the next scene end";
  EXPECT_EQ(telemetry.sceneSave().changed_mtls(), 3u);

  rirevezora::telemetrics::TelemetricsMessage message;
  ASSERT_TRUE(message.ParseFromArray(sentEnd.constData(), sentEnd.size()));
  tesmor::EventSceneEnd sent;
  // UnpackTo fails unless the type named in the envelope is EventSceneEnd, so this checks the kind
  // of record as well as its content.
  ASSERT_TRUE(message.events(0).details().UnpackTo(&sent));
  EXPECT_EQ(sent.snapshots_size(), 1);
  EXPECT_TRUE(sent.failed_broken_flag());
}

// --- HTTPS -------------------------------------------------------------------------------

struct Request {
  std::string path, contentType, contentLength, contentHash, body;
};

// An HTTPS server on a local port that records every POST.
class TlsSink {
 public:
  // Answers every POST with status and answer as its body; a held sink records each
  // POST at once but answers only after release().
  TlsSink(const std::string& certificate, const std::string& key, int status = 200, std::string answer = "",
          bool held = false)
      : server_(certificate.c_str(), key.c_str()), held_(held) {
    server_.Post(R"(/.*)",
                 [this, status, answer](const httplib::Request& request, httplib::Response& response) {
                   // The mutex guards requests_ and held_, since the handler runs on server
                   // threads while the test reads from its own.
                   std::unique_lock<std::mutex> lock(mutex_);
                   requests_.push_back({request.path, request.get_header_value("Content-Type"),
                                        request.get_header_value("Content-Length"),
                                        request.get_header_value("X-Content-Hash"), request.body});
                   // Waiting gives up the mutex, so further POSTs can be recorded and requests()
                   // can read while an answer is held back. A sink that is not held passes
                   // straight through, and after ten seconds the answer goes out even without
                   // release(), so a failed test cannot hang here.
                   released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
                   response.status = status;
                   if (!answer.empty()) response.set_content(answer, "text/plain");
                 });
    // The route is registered and the state it uses is built before the server gets its thread, so
    // no request can meet a half-made sink.
    listener_ = std::make_unique<telemetry_test::ServerThread>(server_);
  }
  // Wakes handlers still holding an answer back, so that stopping the server does not have to wait
  // out their ten seconds.
  ~TlsSink() { release(); }

  int port() const { return listener_->port(); }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, which the caller can walk without the lock while more requests arrive.
    return requests_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    released_.notify_all();
  }

 private:
  httplib::SSLServer server_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
  std::vector<Request> requests_;
  // Last, so that the server stops before what its handler writes goes.
  std::unique_ptr<telemetry_test::ServerThread> listener_;
};

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string writeTemporary(const QTemporaryDir& dir, const std::string& name, const std::string& data) {
  std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  // The temporary stream is destroyed at the end of this statement, so the data is flushed and the
  // file closed before an external tool reads it. Writing the same name again replaces the
  // content.
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// Shares one generated certificate and key among all tests of the suite, while each test gets its
// own registry root, data folder and scratch folder.
class TelemetryHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new telemetry_test::LoopbackCertificate(TELEMETRY_OPENSSL); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static std::string certificate() { return keys_->certificate(); }
  static std::string key() { return keys_->key(); }

  // Runs after the fixture's members are built, so the opt-in lands in this test's own root. Each
  // test therefore starts with telemetry on unless it stores another value.
  void SetUp() override { storeOptIn(win::REG_SZ, utf16Bytes(u"1")); }

  static telemetry_test::LoopbackCertificate* keys_;
  win::ScopedRoot root;
  ScopedLocalAppData appData;
  QTemporaryDir scratch;
};

telemetry_test::LoopbackCertificate* TelemetryHttps::keys_ = nullptr;

TEST_F(TelemetryHttps, PostsEachMessageWithItsLengthAndDigest) {
  // The folder and an old log are made by hand before the service exists, so that the end of the
  // test can tell truncating from appending.
  ASSERT_TRUE(QDir().mkpath(appData.telemetry()));
  const QString logPath = appData.telemetry() + "/prosket.message.log";
  {
    QFile old(logPath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the previous run\n");
  }
  TlsSink sink(certificate(), key());
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(sink.port()));
  ScopedEnv ca("PROSKET_TLS_CA_FILE", certificate());
  LogCapture log;
  // Keyed by id, because the bodies are later compared with an expected kind for each id.
  std::map<int, std::string> emitted;
  {
    TesmorTelemetry telemetry;
    ASSERT_TRUE(telemetry.enabled());
    QObject::connect(&telemetry, &TesmorTelemetry::message,
                     [&](int id, const QByteArray& body) { emitted[id] = body.toStdString(); });
    telemetry.fillSessionStartInfo(oneAdapter(), true, 1.25f);
    EXPECT_EQ(telemetry.sendSessionStart(), 0);
    EXPECT_EQ(telemetry.sendSceneStart(), 1);
    EXPECT_EQ(telemetry.sendSceneEnd(), 2);
    // Switching off directly after three sends must not lose them: the wait below still requires
    // all three at the sink, while the next send is refused with -1.
    telemetry.setEnabled(false);
    EXPECT_EQ(telemetry.sendSceneSave(), -1);
    // The sink records a POST before it answers, so the request count alone would not show that
    // the service has seen the replies. The pending count covers that half.
    ASSERT_TRUE(waitUntil([&] { return sink.requests().size() >= 3 && telemetry.pendingMessages() == 0; }));
  }
  EXPECT_FALSE(log.contains("[Telemetry Error][SSL]"));
  // May be empty where the machine gives no UUID. The checks that look for it are skipped then,
  // since an empty string is found in any text.
  const std::string machineUuid =
      QByteArray::fromStdString(win::querySystemProductUuid().output).trimmed().toStdString();

  const std::vector<Request> requests = sink.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> bodies;
  for (const Request& request : requests) {
    EXPECT_EQ(request.path, "/sink");
    EXPECT_EQ(request.contentType, "application/octet-stream");
    EXPECT_EQ(request.contentLength, std::to_string(request.body.size()));
    std::string file = writeTemporary(scratch, "body", request.body);
    // The expected digest comes from Python's xxhash module, an implementation separate from the
    // one under test. It prints the 64-bit value in decimal, so the header must be decimal too.
    std::string reference =
        runCommand(std::string(TELEMETRY_PYTHON) + " -c " +
                   shellQuoted("import sys, xxhash; print(xxhash.xxh64(open(sys.argv[1], 'rb').read(), "
                               "seed=int(sys.argv[2])).intdigest())") +
                   " " + file + " " + std::to_string(kContentHashSeed));
    EXPECT_EQ(request.contentHash, trimmed(reference));
    if (!machineUuid.empty()) {
      EXPECT_EQ(request.body.find(machineUuid), std::string::npos)
          << "only the digest of the machine UUID is sent";
    }
    bodies.push_back(request.body);
  }
  // Arrival order is not part of the contract, so both sides are sorted and compared as sets of
  // whole bodies.
  std::sort(bodies.begin(), bodies.end());
  std::vector<std::string> sent;
  for (const auto& [id, body] : emitted) sent.push_back(body);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(bodies, sent) << "every emitted body arrives as it was emitted";

  // Indexed by message id. The refused scene save used up no id, so 0 to 2 are exactly the three
  // records sent.
  const char* kinds[] = {"EventSessionStart", "EventSceneStart", "EventSceneEnd"};
  ASSERT_EQ(emitted.size(), 3u);
  for (int id = 0; id < 3; ++id) {
    rirevezora::telemetrics::TelemetricsMessage message;
    ASSERT_TRUE(message.ParseFromString(emitted[id]));
    ASSERT_EQ(message.events_size(), 1);
    EXPECT_EQ(message.events(0).type_size(), 0);
    EXPECT_EQ(message.events(0).timestamp().nanos(), 0);
    EXPECT_EQ(message.events(0).details().type_url(), std::string(kTypePrefix) + kinds[id]);
  }

  // protoc reads a body the server captured, and the record packed in it.
  const std::string protoc = std::string(TELEMETRY_PROTOC) + " -I " + TELEMETRY_SCHEMA_DIR;
  // Finds the session start among the captured requests by its content, again because its position
  // there is not fixed.
  const auto sessionStartBody =
      std::find_if(requests.begin(), requests.end(), [&](const Request& r) { return r.body == emitted[0]; });
  ASSERT_NE(sessionStartBody, requests.end());
  std::string captured = writeTemporary(scratch, "session_start", sessionStartBody->body);
  std::string decoded = runCommand(protoc +
                                   " --decode=rirevezora.telemetrics.TelemetricsMessage"
                                   " telemetrics_message.proto < " +
                                   captured);
  EXPECT_NE(decoded.find(std::string("type_url: \"") + kTypePrefix + "EventSessionStart\""),
            std::string::npos)
      << decoded;
  // The envelope carries the record as packed bytes with a type URL. They are written out on their
  // own so that protoc can decode them against the record's own schema.
  rirevezora::telemetrics::TelemetricsMessage envelope;
  ASSERT_TRUE(envelope.ParseFromString(sessionStartBody->body));
  std::string record = writeTemporary(scratch, "record", envelope.events(0).details().value());
  decoded = runCommand(protoc + " --decode=rirevezora.telemetrics.tesmor.EventSessionStart tesmor.proto < " +
                       record);
  EXPECT_NE(decoded.find("as_text: \"1.0.2\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("name: \"Software Device\""), std::string::npos) << decoded;

  // The first message of the run truncated the log; the later ones were appended.
  QFile logFile(logPath);
  ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
  const std::string text = logFile.readAll().toStdString();
  EXPECT_EQ(text.find("the previous run"), std::string::npos);
  // rfind with position 0 matches at the very start or not at all, so the log must begin with the
  // first message's text.
  EXPECT_EQ(text.rfind("events {", 0), 0u) << text.substr(0, 200);
  size_t records = 0;
  // Each logged message names its record type once, so counting the prefix counts the messages:
  // three, with none for the refused scene save.
  for (size_t at = text.find(kTypePrefix); at != std::string::npos; at = text.find(kTypePrefix, at + 1))
    ++records;
  EXPECT_EQ(records, 3u);
  if (!machineUuid.empty()) {
    EXPECT_EQ(text.find(machineUuid), std::string::npos);
  }
  EXPECT_NE(text.find("machine_id: \"sha256:"), std::string::npos);
}

TEST_F(TelemetryHttps, UntrustedCertificateIsLoggedAndNothingIsPosted) {
  TlsSink sink(certificate(), key());
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(sink.port()));
  // The sink uses the same certificate as in the other tests, but here no CA file vouches for it,
  // so the handshake has to fail on the client's side.
  ScopedEnv ca("PROSKET_TLS_CA_FILE", std::nullopt);
  LogCapture log;
  {
    TesmorTelemetry telemetry;
    EXPECT_EQ(telemetry.sendSessionEnd(), 0);
    // The error line and the pending count are awaited together: a message whose connection failed
    // must leave the count as well.
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("[Telemetry Error][SSL] ") && telemetry.pendingMessages() == 0; }));
  }
  for (const std::string& line : log.lines()) {
    if (line.rfind("[Telemetry Error][SSL] ", 0) == 0) {
      // The line has to be longer than its prefix and line break together, which means it carries
      // an actual reason.
      EXPECT_GT(line.size(), std::string("[Telemetry Error][SSL] \n").size()) << line;
      EXPECT_EQ(line.back(), '\n');
    }
  }
  EXPECT_TRUE(sink.requests().empty()) << "the handler never ran";
}

TEST_F(TelemetryHttps, ErrorStatusIsLoggedWithTheAnswerAndTheMessageDropped) {
  // The sink answers with a failure status and a body of its own, so the test can look for that
  // text in the log.
  TlsSink sink(certificate(), key(), 503, "sink is full");
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(sink.port()));
  ScopedEnv ca("PROSKET_TLS_CA_FILE", certificate());
  LogCapture log;
  {
    TesmorTelemetry telemetry;
    EXPECT_EQ(telemetry.sendSceneSave(), 0);
    ASSERT_TRUE(waitUntil([&] { return sink.requests().size() == 1 && telemetry.pendingMessages() == 0; }));
  }
  bool logged = false;
  // The line must start with the general error prefix and also contain the server's answer. An SSL
  // error line does not match, as its prefix goes on with "[SSL]" and not with a space.
  for (const std::string& line : log.lines())
    logged |= line.rfind("[Telemetry Error] ", 0) == 0 && line.find(" sink is full") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(sink.requests().size(), 1u) << "nothing is retried";
}

TEST_F(TelemetryHttps, WhileOffNothingConnectsEvenWithEveryBuilderCalled) {
  // Replaces the "1" that SetUp stored, before the service is built and reads it.
  storeOptIn(win::REG_SZ, utf16Bytes(u"0"));
  MuteListener listener;
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(listener.port()));
  {
    TesmorTelemetry telemetry;
    ASSERT_FALSE(telemetry.enabled());
    telemetry.fillSessionStartInfo(oneAdapter(), false, 0.5f);
    EXPECT_EQ(sendEveryRecord(telemetry), std::vector<int>(5, -1));
    telemetry.setEnabled(false);
  }
  // Checked after the service is gone: a connection made at any time in its life would still be
  // waiting in the backlog, so looking once without a timeout is enough.
  EXPECT_FALSE(listener.connected(0)) << "no connection at all while off";

  // The same run with the opt-in on does reach the listener.
  storeOptIn(win::REG_SZ, utf16Bytes(u"1"));
  // The counterpart that gives the check above its meaning: the same address is reachable, and
  // building the service with the opt-in on connects without any send.
  TesmorTelemetry telemetry;
  EXPECT_TRUE(listener.connected(10000));
}

TEST_F(TelemetryHttps, MessagesSentJustBeforeDestructionAllArrive) {
  TlsSink sink(certificate(), key());
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(sink.port()));
  ScopedEnv ca("PROSKET_TLS_CA_FILE", certificate());
  LogCapture log;
  std::vector<std::string> emitted;
  {
    // The block ends right after the last send with no wait, so arrival depends entirely on the
    // time the destructor grants.
    TesmorTelemetry telemetry;
    QObject::connect(&telemetry, &TesmorTelemetry::message,
                     [&](int, const QByteArray& body) { emitted.push_back(body.toStdString()); });
    telemetry.fillSessionStartInfo(oneAdapter(), true, 1.0f);
    telemetry.sendSessionStart();
    telemetry.sendSceneStart();
    telemetry.sendSessionEnd();
  }
  std::vector<std::string> received;
  for (const Request& request : sink.requests()) received.push_back(request.body);
  std::sort(received.begin(), received.end());
  std::sort(emitted.begin(), emitted.end());
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(received, emitted);
  // The streamed text is evaluated only when the check fails. A matching line exists then, so
  // front() is not called on an empty list.
  EXPECT_FALSE(log.contains("[Telemetry Error]")) << log.lines().front();
}

TEST_F(TelemetryHttps, AMessageIsPendingFromItsSendUntilItsReply) {
  // Held answers freeze the messages between being posted and being answered, which makes the
  // counts below independent of timing.
  TlsSink sink(certificate(), key(), 200, "", /*held=*/true);
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(sink.port()));
  ScopedEnv ca("PROSKET_TLS_CA_FILE", certificate());
  TesmorTelemetry telemetry;
  EXPECT_EQ(telemetry.pendingMessages(), 0);
  telemetry.sendSessionStart();
  // The count rises during the send itself on the calling thread, so it can be checked at once
  // without waiting.
  EXPECT_EQ(telemetry.pendingMessages(), 1) << "counted before the sender has seen it";
  telemetry.sendSceneStart();
  EXPECT_EQ(telemetry.pendingMessages(), 2);
  ASSERT_TRUE(waitUntil([&] { return sink.requests().size() == 2; }));
  EXPECT_EQ(telemetry.pendingMessages(), 2) << "both posted, neither answered";
  // One release lets both waiting handlers answer, after which the count must fall to 0.
  sink.release();
  ASSERT_TRUE(waitUntil([&] { return telemetry.pendingMessages() == 0; }));
}

TEST_F(TelemetryHttps, MuteServerDoesNotHoldUpDestruction) {
  MuteListener listener;
  ScopedEnv url("PROSKET_TELEMETRY_URL", localUrl(listener.port()));
  // Held by pointer so that reset() can destroy the service between two clock readings.
  auto telemetry = std::make_unique<TesmorTelemetry>();
  EXPECT_EQ(telemetry->sendSessionStart(), 0);
  // Waits for the connection first, so that the request is truly stuck on a silent server when
  // destruction begins.
  ASSERT_TRUE(listener.connected(10000));
  ASSERT_TRUE(waitUntil([&] { return telemetry->pendingMessages() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  telemetry.reset();
  // The destructor grants pending messages one second and then aborts them. The other second is
  // room for stopping the thread on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
