#include "telemetry/telemetry_worker.h"

#include <xxhash.h>

#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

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

void TelemetryWorker::send(int msgId, QByteArray data) {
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
  if (reply->error() != QNetworkReply::NoError) {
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
    if (closeWhenIdle_ && pendingReplies_.isEmpty())
      QMetaObject::invokeMethod(this, &TelemetryWorker::closeIfIdle, Qt::QueuedConnection);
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
  closeWhenIdle_ = false;
  network_->connectToHostEncrypted(endpoint_.host(), static_cast<quint16>(endpoint_.port(443)), ssl_);
}

void TelemetryWorker::closeConnections() {
  // Messages sent while telemetry was on still go out.
  closeWhenIdle_ = true;
  closeIfIdle();
}

void TelemetryWorker::closeIfIdle() {
  if (closeWhenIdle_ && pendingReplies_.isEmpty()) network_->clearConnectionCache();
}

void TelemetryWorker::shutDown(QThread* home) {
  // The connection opened ahead is a reply of its own; abort it with the posts.
  const QList<QNetworkReply*> replies = network_->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : replies)
    if (reply->isRunning()) reply->abort();
  network_->clearConnectionCache();
  moveToThread(home);
  QThread::currentThread()->quit();
}

}  // namespace detail
