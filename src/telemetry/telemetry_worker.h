// The sender of the telemetry service: lives on the service's worker thread and posts
// each serialised message over HTTPS to the metrics host, with the XXH64 digest of
// the body in "X-Content-Hash". Nothing is retried or kept once a reply ends. At
// shutdown the posts already handed over get a grace period to finish.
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

  // The messages emitted to the sender whose request has not finished (any thread).
  int pendingCount() const;
  // Counts a message as pending from the moment it is emitted (any thread), so that
  // no count of 0 is read while its send is still queued to the worker.
  void markPending(int msgId);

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
  // Lets the posts in flight finish within graceMs, aborts what still runs then (and
  // the connection opened ahead at once), hands the worker back to home and ends the
  // current (worker) thread's event loop.
  void shutDown(QThread* home, int graceMs);

 private slots:
  void closeIfIdle();
  void finishShutDown();

 private:
  QNetworkAccessManager* network_;  // null once shut down
  QMap<QNetworkReply*, QPair<int, QByteArray>> pendingReplies_;
  QSet<int> pendingIds_;
  mutable QMutex lock_;
  QUrl endpoint_;
  QSslConfiguration ssl_;
  bool closeWhenIdle_ = false;
  QThread* home_ = nullptr;
};

}  // namespace detail
