/*
 * Fetches two JSON documents, the driver list and the version file, and turns them into a verdict
 * on a graphics driver and into update signals. fetch opens a Download entry for each reply,
 * takeBytes fills it, cutOff ends it on excess size or time, and onFinished picks the handler by
 * the address and drops the entry. A driver list that parsed is kept in driverList_, so
 * checkDriver has a verdict to give only after startDriverListFetch and a successful reply.
 * waitForDriverList lets a caller block for that reply while network events keep running. Failures
 * are logged and end in a null document or no verdict.
 */
#include "telemetry/update_check_downloader.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "foundation/log.h"
#include "telemetry/driver_version_pattern.h"
#include "telemetry/program_version.h"
#include "telemetry/telemetry_settings.h"
#include "telemetry/version_text.h"

namespace {

QNetworkRequest configurationRequest(const char* path) {
  QNetworkRequest request(updateCheckUrl(path));
  if (request.url().scheme() == QLatin1String("https"))
    request.setSslConfiguration(telemetrySslConfiguration());
  return request;
}

// The main window opens the download address for the user, so it must be a web page.
bool isWebAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The returned array is a temporary. Its constData() stays valid to the end of the full
// expression, which covers the logMessage call it is passed to.
QByteArray utf8(const QString& text) {
  return text.toUtf8();
}

// These need static storage: a Download keeps just the pointer, and parseReply prints it later.
const char kTooLarge[] = "reply larger than 1048576 bytes";
const char kTimedOut[] = "timed out";
static_assert(kMaxReplyBytes == 1048576, "the log line names the limit");

}  // namespace

UpdateCheckDownloader::UpdateCheckDownloader() : networkManager_(new QNetworkAccessManager(this)) {
  connect(networkManager_, &QNetworkAccessManager::finished, this, &UpdateCheckDownloader::onFinished);
}

UpdateCheckDownloader::~UpdateCheckDownloader() {
  // Replies still in flight end with the manager; none of them may come back here.
  disconnect(networkManager_, nullptr, this, nullptr);
  // The lambdas of fetch are connected to the replies and not to the manager, so each reply has to
  // be disconnected as well.
  for (QNetworkReply* reply : downloads_.keys()) disconnect(reply, nullptr, this, nullptr);
  // Deleted here rather than left to the parent, whose clean-up would run only after the members
  // of this class are gone.
  delete networkManager_;
}

void UpdateCheckDownloader::fetch(const char* path) {
  QNetworkReply* reply = networkManager_->get(configurationRequest(path));
  // Qt's network thread hands over what it reads without waiting for this thread unless
  // the reply's buffer is bounded: a fast endless reply could fill memory before the
  // cut-off below. (While this thread is busy, the socket still reads ahead.)
  reply->setReadBufferSize(kMaxReplyBytes + 1);
  downloads_.insert(reply, Download());
  // The body is taken as it arrives, so no more than the limit is ever held.
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    // Refuses a reply by its declared length before the body is read. Without such a header the
    // value is invalid, and the count in takeBytes sets the limit alone.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxReplyBytes) cutOff(reply, kTooLarge);
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] { takeBytes(reply); });
  // As a child of the reply the timer dies with it. It limits the whole transfer, not the pause
  // between two pieces, and firing after the entry was removed does nothing.
  auto* limit = new QTimer(reply);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, this, [this, reply] { cutOff(reply, kTimedOut); });
  limit->start(static_cast<int>(transferLimit_.count()));
}

void UpdateCheckDownloader::takeBytes(QNetworkReply* reply) {
  // A reply made on the manager directly is taken when it is parsed.
  Download& download = downloads_[reply];
  if (download.cutOff) return;
  // Reads at most one byte past the limit, which is enough to tell too large from just full. With
  // 1048000 bytes held, 577 more may come: 1048577 is cut off, exactly 1048576 is accepted.
  const qint64 room = kMaxReplyBytes + 1 - download.body.size();
  download.body += reply->read(room);
  if (download.body.size() > kMaxReplyBytes) cutOff(reply, kTooLarge);
}

void UpdateCheckDownloader::cutOff(QNetworkReply* reply, const char* why) {
  auto download = downloads_.find(reply);
  // The first reason stands, so a timeout following an oversize cut-off does not replace it. A
  // reply already removed is ignored.
  if (download == downloads_.end() || download->cutOff) return;
  download->cutOff = why;
  download->body.clear();
  // Must stay last. abort() can emit finished before it returns, and onFinished then reads the
  // reason and removes the entry, which leaves the iterator invalid. A reply that has already
  // finished needs no abort.
  if (reply->isRunning()) reply->abort();
}

void UpdateCheckDownloader::startDriverListFetch() {
  // Started before the request, since waitForDriverList counts its limit from here.
  driverListFetch_.start();
  fetch(kDriverListPath);
}

// The limit runs from the start of the fetch, not from this call: with 3000 ms allowed and 1200
// already gone, it waits at most 1800. It returns false at once if no fetch was started. True
// means that the reply was handled, even if it failed and left no list.
bool UpdateCheckDownloader::waitForDriverList(std::chrono::milliseconds limit) {
  if (driverListReceived_ || !driverListFetch_.isValid()) return driverListReceived_;
  const qint64 remaining = limit.count() - driverListFetch_.elapsed();
  if (remaining <= 0) return false;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(static_cast<int>(remaining));
  // Gives onFinished a way to end the loop early. The pointer is cleared right after exec because
  // the loop is a local object.
  driverListWait_ = &loop;
  // User input is held back, so the user cannot start other actions in the middle of the wait.
  // Network and timer events still run, and without them the reply could not arrive.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  driverListWait_ = nullptr;
  return driverListReceived_;
}

void UpdateCheckDownloader::startVersionCheck() {
  fetch(kVersionFilePath);
}

void UpdateCheckDownloader::onFinished(QNetworkReply* reply) {
  const QString url = reply->request().url().toString();
  if (url.endsWith(QLatin1String("version.json"))) {
    onVersionReply(reply);
  } else if (url.endsWith(QLatin1String("drivers.json"))) {
    // The list and the flag are set before the loop is told to quit, so a waiting caller finds
    // both in place.
    driverList_ = parseReply(reply, QStringLiteral("drivers.json"));
    driverListReceived_ = true;
    if (driverListWait_) driverListWait_->quit();
  }
  downloads_.remove(reply);
  // Deferred because this runs inside a signal of the manager about this reply, so the reply must
  // outlive the call.
  reply->deleteLater();
}

QJsonDocument UpdateCheckDownloader::parseReply(QNetworkReply* reply, const QString& name) {
  // Collects what arrived since the last readyRead. This can itself pass the limit, so the cut-off
  // is tested afterwards.
  takeBytes(reply);
  Download download = downloads_.value(reply);
  if (download.cutOff) {
    logMessage("[Version check Error] %s: %s", utf8(name).constData(), download.cutOff);
    return QJsonDocument();
  }
  // Redirects are not followed: a 3xx, like any status but success and 404, has no
  // document to read.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // The status is invalid when no HTTP answer came at all, and the network error below reports
  // that case. A 404 goes on to have its body parsed like a success.
  if (status.isValid() && status.toInt() != 404 && (status.toInt() < 200 || status.toInt() > 299)) {
    logMessage("[Version check Error] %s: HTTP %d", utf8(name).constData(), status.toInt());
    return QJsonDocument();
  }
  if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::ContentNotFoundError) {
    logMessage("[Version check Error] %s", utf8(reply->errorString()).constData());
    return QJsonDocument();
  }
  QJsonParseError error;
  QJsonDocument document = QJsonDocument::fromJson(download.body, &error);
  if (error.error == QJsonParseError::IllegalUTF8String) {
    // Read as UTF-8 text, malformed sequences become replacement characters.
    document = QJsonDocument::fromJson(QString::fromUtf8(download.body).toUtf8(), &error);
  }
  if (error.error != QJsonParseError::NoError) {
    logMessage("[Version check Error] %s parse error at %d: %s", utf8(name).constData(), error.offset,
               utf8(error.errorString()).constData());
    return QJsonDocument();
  }
  return document;
}

void UpdateCheckDownloader::onVersionReply(QNetworkReply* reply) {
  const QJsonDocument document = parseReply(reply, QStringLiteral("version.json"));
  if (document.isNull()) return;
  const QJsonObject checker = document.object().value(QLatin1String("VersionChecker")).toObject();
  if (checker.isEmpty()) return;
  // Looks at all three keys before giving up, so each wrong type gets its own log line. A missing
  // key passes here: without Name or LastVersion the reply is dropped silently below, and a
  // missing DownloadURL fails the address check.
  bool wrongType = false;
  for (const char* key : {"Name", "LastVersion", "DownloadURL"}) {
    const QJsonValue value = checker.value(QLatin1String(key));
    if (!value.isUndefined() && !value.isString()) {
      logMessage("[Version check Error] version.json: \"%s\" is not a string", key);
      wrongType = true;
    }
  }
  if (wrongType) return;
  const QString name = checker.value(QLatin1String("Name")).toString();
  const QString lastVersion = checker.value(QLatin1String("LastVersion")).toString();
  const QString downloadUrl = checker.value(QLatin1String("DownloadURL")).toString();
  if (name.isEmpty() || lastVersion.isEmpty()) return;
  if (!isWebAddress(downloadUrl)) {
    // Only the scheme: the address itself is outside text of any length and content.
    logMessage("[Version check Error] %s",
               utf8(QStringLiteral("version.json: the download address (scheme \"%1\") is not an http or "
                                   "https address")
                        .arg(QUrl(downloadUrl).scheme()))
                   .constData());
    return;
  }
  const QVersionNumber version = readVersionText(lastVersion);
  // Versions compare by number, segment by segment, so 1.10 ranks above 1.9. An equal or older
  // version counts as no update, and versionChecked follows either signal.
  if (version > programVersion())
    emit updateAvailable(version, name, downloadUrl);
  else
    emit updateNotAvailable();
  emit versionChecked();
}

// Judges a driver in a fixed order: below the minimum, on the deny list, newer than tested,
// otherwise supported. recommended is filled once the family is found, even for a refused driver,
// but latestChecked only for one that passes the first two tests. Both pointers may be null.
int UpdateCheckDownloader::checkDriver(const QString& family, const QString& driverVersion,
                                       QString* recommended, QString* latestChecked) {
  // Read through Qt's CBOR classes, which share the parsed document's storage and
  // hand out elements more cheaply than the JSON wrappers do.
  const QCborValue entries = QCborMap::fromJsonObject(driverList_.object()).value(QLatin1String("tesmor"));
  if (driverList_.isNull() || !entries.isArray()) return logDriverCheckFailure(family, driverVersion);

  // The entry with the highest minimum program version not above ours, the first of
  // equals. Starting with no entry lets a catch-all "0" entry apply when nothing
  // higher does.
  const QVersionNumber program = programVersion();
  QVersionNumber best;
  QCborMap chosen;
  bool found = false;
  for (const QCborValue entry : entries.toArray()) {
    if (!entry.isMap()) continue;
    const QCborMap object = entry.toMap();
    const QCborValue minimum = object.value(QLatin1String("minimum_version"));
    if (!minimum.isString()) continue;
    const QVersionNumber version = readVersionText(minimum.toString());
    // For program version 1.5 and entries "0", "1.0" and "2.0", "0" is taken first, "1.0" replaces
    // it and "2.0" is skipped as too new. Using <= keeps the earlier of two equal entries.
    if (version > program || (found && version <= best)) continue;
    best = version;
    chosen = object;
    found = true;
  }
  if (!found) return logDriverCheckFailure(family, driverVersion);

  QCborMap driverFamily;
  found = false;
  for (const QCborValue candidate : chosen.value(QLatin1String("for_vendor_and_os")).toArray()) {
    if (!candidate.isMap()) continue;
    // After a search without a match this still holds the last candidate, so found decides, not
    // the map.
    driverFamily = candidate.toMap();
    if (driverFamily.value(QLatin1String("name")).toString() == family) {
      found = true;
      break;
    }
  }
  if (!found) return logDriverCheckFailure(family, driverVersion);

  if (recommended) *recommended = driverFamily.value(QLatin1String("recommended")).toString();
  const QVersionNumber driver = readVersionText(driverVersion);
  if (driver < readVersionText(driverFamily.value(QLatin1String("minimum")).toString()))
    return kDriverBelowMinimum;

  int result = kDriverSupported;
  for (const QCborValue value : driverFamily.value(QLatin1String("denylist")).toArray()) {
    if (!value.isString()) continue;
    const QString entry = value.toString();
    // An entry with an "x" or a colon is a pattern or range and goes to the matcher. Any other has
    // to equal the driver's version.
    const bool matches = entry.contains(u'x') || entry.contains(u':') ? matchDriverVersionRange(entry, driver)
                                                                      : readVersionText(entry) == driver;
    if (matches) result = kDriverDenyListed;
  }
  if (result != kDriverSupported) return result;

  const QString latest = driverFamily.value(QLatin1String("latest_checked")).toString();
  if (latestChecked) *latestChecked = latest;
  // An empty latest_checked sets no upper bound. With "531.0" listed, driver 535.1 is newer than
  // tested, while 531.0 itself is supported.
  if (!latest.isEmpty() && readVersionText(latest) < driver) result = kDriverNewerThanTested;
  return result;
}

// Returns the no-verdict code so that checkDriver can log and leave in one statement. The whole
// list goes into the log line, or "null" if none was parsed.
int UpdateCheckDownloader::logDriverCheckFailure(const QString& family, const QString& driverVersion) {
  const QByteArray contents =
      driverList_.isNull() ? QByteArrayLiteral("null") : driverList_.toJson(QJsonDocument::Indented);
  logMessage("Failed driver check for %s %s with json contents: %s", utf8(family).constData(),
             utf8(driverVersion).constData(), contents.constData());
  return kDriverNoVerdict;
}
