/*
 * Turns telemetry records into messages and hands them to a worker on its own thread. A record is
 * wrapped, logged and serialised on the calling thread, then crosses over as bytes through a
 * queued signal, so the caller never waits for the network. The records are members that persist
 * between sends, and enabled_ decides whether anything is sent.
 */
#include "telemetry/tesmor_telemetry.h"

#include <QDir>

#include <string>

#include "foundation/log.h"
#include "telemetry/machine_identity.h"
#include "telemetry/telemetry_envelope.h"
#include "telemetry/telemetry_opt_in.h"
#include "telemetry/telemetry_settings.h"

namespace {

// How long the messages already handed over may take to arrive at destruction, and
// how long the destructor lets the sender take to stop in all.
constexpr int kReplyGraceMs = 1000;
// Longer than kReplyGraceMs: after the 1000 ms of grace the worker still has about another 1000 ms
// to abort its replies and quit before the delay is logged.
constexpr unsigned long kStopWaitMs = 2000;

}  // namespace

TesmorTelemetry::TesmorTelemetry(QObject* parent) : QObject(parent) {
  // Writes the value just read back to the registry, so a missing opt-in becomes an explicit "0".
  setEnabled(readTelemetryOptIn());
  workerThread_.setObjectName(QStringLiteral("Telemetry Thread"));
  worker_.moveToThread(&workerThread_);
  workerThread_.start(QThread::InheritPriority);
  connect(this, &TesmorTelemetry::message, &worker_, &detail::TelemetryWorker::send, Qt::QueuedConnection);
  if (enabled_)
    QMetaObject::invokeMethod(&worker_, &detail::TelemetryWorker::openConnection, Qt::QueuedConnection);
}

// The shutdown is queued behind the sends already emitted, so those are posted first. The worker
// moves itself back to this object's thread before its loop ends, and the wait keeps the members
// alive until then.
TesmorTelemetry::~TesmorTelemetry() {
  if (workerThread_.isRunning()) {
    detail::TelemetryWorker* worker = &worker_;
    QThread* home = thread();
    QMetaObject::invokeMethod(
        &worker_, [worker, home] { worker->shutDown(home, kReplyGraceMs); }, Qt::QueuedConnection);
    if (!workerThread_.wait(kStopWaitMs)) {
      // Terminating could leave the network stack's locks held; waiting is the only
      // safe way out.
      logMessage("[Telemetry Error] the sender did not stop in %lu ms", kStopWaitMs);
      workerThread_.wait();
    }
  }
}

void TesmorTelemetry::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (writeTelemetryOptIn(enabled)) announceEnvironmentChange();
  if (enabled) QDir().mkpath(telemetryFolder());
  // Before the thread starts, the constructor opens the connection itself.
  if (workerThread_.isRunning()) {
    if (enabled)
      QMetaObject::invokeMethod(&worker_, &detail::TelemetryWorker::openConnection, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(&worker_, &detail::TelemetryWorker::closeConnections, Qt::QueuedConnection);
  }
}

int TesmorTelemetry::emitMessage(const rirevezora::telemetrics::TelemetricsMessage& message) {
  // Opened once per run, truncating the previous run's log; a failed open is not
  // tried again.
  if (!messageLog_.isOpen() && messageLog_.error() == QFileDevice::NoError) {
    messageLog_.setFileName(telemetryFolder() + QStringLiteral("/prosket.message.log"));
    messageLog_.open(QIODevice::WriteOnly);
  }
  if (messageLog_.isOpen()) {
    const std::string text = message.DebugString();
    messageLog_.write(text.data(), static_cast<qint64>(text.size()));
  }
  // ByteSizeLong also caches the sizes that the next call relies on, so the message must not
  // change between the two.
  QByteArray body(static_cast<int>(message.ByteSizeLong()), Qt::Uninitialized);
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(body.data()));
  ++messageCounter_;
  // Must come before the emit: otherwise pendingCount could read 0 while the message is still
  // queued.
  worker_.markPending(messageCounter_);
  // The parameter hides the signal of the same name, hence this->.
  emit this->message(messageCounter_, body);
  return messageCounter_;
}

// Returns the message's id, or -1 when telemetry is off; in that case nothing is logged or
// counted.
int TesmorTelemetry::sendRecord(const google::protobuf::Message& record) {
  if (!enabled_) return -1;
  rirevezora::telemetrics::TelemetricsMessage message;
  wrapRecord(record, currentTimestamp(), &message);
  return emitMessage(message);
}

int TesmorTelemetry::sendSessionStart() {
  return sendRecord(sessionStart_);
}

int TesmorTelemetry::sendSessionEnd() {
  return sendRecord(sessionEnd_);
}

// Starts a new scene's bookkeeping. The record is already serialised when the clearing begins, and
// the clearing also happens when telemetry is off, so one scene's snapshots do not carry over into
// the next. Only the listed fields are reset; sceneStart_ keeps its values.
int TesmorTelemetry::sendSceneStart() {
  int id = sendRecord(sceneStart_);
  sceneEnd_.clear_snapshots();
  sceneEnd_.clear_walkthroughs();
  sceneEnd_.clear_failed_broken_flag();
  sceneEnd_.clear_livelink_duration_sec();
  sceneSave_.clear_settings();
  return id;
}

int TesmorTelemetry::sendSceneSave() {
  return sendRecord(sceneSave_);
}

int TesmorTelemetry::sendSceneEnd() {
  return sendRecord(sceneEnd_);
}

// While telemetry is off the record stays as it was and machineId() is not called, so after a
// later opt-in this must run again before sendSessionStart can carry these facts.
void TesmorTelemetry::fillSessionStartInfo(const TelemetryHostFacts& host, bool started, float seconds) {
  if (!enabled_) return;
  fillSessionStart(&sessionStart_, host, started, seconds, machineId());
}
