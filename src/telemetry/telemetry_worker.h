// The sender of the telemetry service: lives on the service's worker thread and posts
// each serialised message over HTTPS to the metrics host, with the XXH64 digest of
// the body in "X-Content-Hash". Nothing is retried or kept once a reply ends.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace detail {

class TelemetryWorker : public QObject {
  Q_OBJECT

 public:
  TelemetryWorker();
  ~TelemetryWorker() override;

  // The messages whose request has not finished (any thread).
  int pendingCount() const;

 public slots:
  void send(int msgId, QByteArray data);
  void onFinished(QNetworkReply* reply);
  void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

  // Opens the TLS connection to the metrics host ahead of the first message; only
  // ever asked for while telemetry is on.
  void openConnection();
  // Drops the connections once the requests in flight have ended, so that nothing
  // stays connected once telemetry is off.
  void closeConnections();
  // Aborts every request in flight, hands the worker back to home and ends the
  // current (worker) thread's event loop.
  void shutDown(QThread* home);

 private slots:
  void closeIfIdle();

 private:
  QNetworkAccessManager* network_;
  QMap<QNetworkReply*, QPair<int, QByteArray>> pendingReplies_;
  QSet<int> pendingIds_;
  mutable QMutex lock_;
  QUrl endpoint_;
  QSslConfiguration ssl_;
  bool closeWhenIdle_ = false;
};

}  // namespace detail
