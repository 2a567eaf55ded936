#include "telemetry/telemetry_worker.h"

#include <xxhash.h>

#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include "foundation/log.h"
#include "telemetry/telemetry_settings.h"

namespace detail {

TelemetryWorker::TelemetryWorker()
    : network_(new QNetworkAccessManager(this)),
      endpoint_(telemetryEndpoint()),
      ssl_(telemetrySslConfiguration()) {
  connect(network_, &QNetworkAccessManager::sslErrors, this, &TelemetryWorker::onSslErrors);
  connect(network_, &QNetworkAccessManager::finished, this, &TelemetryWorker::onFinished);
}

TelemetryWorker::~TelemetryWorker() = default;

int TelemetryWorker::pendingCount() const {
  QMutexLocker locker(&lock_);
  return pendingIds_.size();
}

void TelemetryWorker::markPending(int msgId) {
  QMutexLocker locker(&lock_);
  pendingIds_.insert(msgId);
}

void TelemetryWorker::send(int msgId, QByteArray data) {
  if (!network_) return;  // shut down
  const uint64_t digest = XXH64(data.constData(), static_cast<size_t>(data.size()), kContentHashSeed);
  QNetworkRequest request(endpoint_);
  request.setSslConfiguration(ssl_);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
  request.setRawHeader("X-Content-Hash", QByteArray::number(static_cast<qulonglong>(digest)));
  {
    QMutexLocker locker(&lock_);
    pendingIds_.insert(msgId);
  }
  QNetworkReply* reply = network_->post(request, data);
  pendingReplies_.insert(reply, qMakePair(msgId, data));
}

void TelemetryWorker::onFinished(QNetworkReply* reply) {
  // The connection opened ahead, closed at shutdown, carried no message to lose.
  const bool closedAhead = home_ && reply->error() == QNetworkReply::OperationCanceledError &&
                           !pendingReplies_.contains(reply);
  if (reply->error() != QNetworkReply::NoError && !closedAhead) {
    // An aborted reply has no body to read.
    const QByteArray body = reply->isReadable() ? reply->readAll() : QByteArray();
    logMessage("[Telemetry Error] %s %s", reply->errorString().toLatin1().constData(), body.constData());
  }
  auto entry = pendingReplies_.find(reply);
  if (entry != pendingReplies_.end()) {
    {
      QMutexLocker locker(&lock_);
      pendingIds_.remove(entry->first);
    }
    pendingReplies_.erase(entry);
    // Not from inside the reply's own signal: dropping the connections stops the
    // network thread that is delivering it.
    if (pendingReplies_.isEmpty()) {
      if (home_)
        QMetaObject::invokeMethod(this, &TelemetryWorker::finishShutDown, Qt::QueuedConnection);
      else if (closeWhenIdle_)
        QMetaObject::invokeMethod(this, &TelemetryWorker::closeIfIdle, Qt::QueuedConnection);
    }
  }
  reply->deleteLater();
}

void TelemetryWorker::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors) {
  // The errors are not ignored, so the request fails and its body is dropped.
  for (const QSslError& error : errors)
    logMessage("[Telemetry Error][SSL] %s", error.errorString().toLatin1().constData());
  onFinished(reply);
}

void TelemetryWorker::openConnection() {
  if (!network_) return;
  closeWhenIdle_ = false;
  network_->connectToHostEncrypted(endpoint_.host(), static_cast<quint16>(endpoint_.port(443)), ssl_);
}

void TelemetryWorker::closeConnections() {
  // Messages sent while telemetry was on still go out.
  closeWhenIdle_ = true;
  closeIfIdle();
}

void TelemetryWorker::closeIfIdle() {
  if (network_ && closeWhenIdle_ && pendingReplies_.isEmpty()) network_->clearConnectionCache();
}

void TelemetryWorker::shutDown(QThread* home, int graceMs) {
  // Every send emitted before the shutdown was queued ahead of it, so the posts in
  // flight are all the messages there will be. The connection opened ahead is a
  // reply of its own that no message waits for: it goes with the rest at the end.
  home_ = home;
  if (pendingReplies_.isEmpty()) {
    finishShutDown();
    return;
  }
  QTimer::singleShot(graceMs, this, &TelemetryWorker::finishShutDown);
}

void TelemetryWorker::finishShutDown() {
  // Runs once: the grace period's end and the last reply may both ask for it.
  if (!home_ || !network_ || thread() != QThread::currentThread()) return;
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>())
    if (reply->isRunning()) reply->abort();
  // The manager goes here, in its own thread, with its replies: what the network
  // thread still posts to them is dropped, instead of reaching objects that a move
  // to another thread would hand to a thread that no longer expects them (Qt 5 then
  // reports an aborted reply's error twice and writes to freed memory).
  network_->clearConnectionCache();
  delete network_;
  network_ = nullptr;
  QThread* home = home_;
  home_ = nullptr;
  moveToThread(home);
  QThread::currentThread()->quit();
}

}  // namespace detail
