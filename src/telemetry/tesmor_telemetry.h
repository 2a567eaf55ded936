// The telemetry service: the user's opt-in, the five session-long event records, the
// local message log and the sender on a thread of its own. Nothing is filled, sent or
// even connected while the opt-in is off. Runs on the GUI thread; only the serialised
// bodies cross to the sender.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QThread>

#include <cstdint>

#include "telemetrics_message.pb.h"
#include "telemetry/session_start_info.h"
#include "telemetry/telemetry_worker.h"
#include "tesmor.pb.h"

namespace google::protobuf {
class Message;
}

class TesmorTelemetry : public QObject {
  Q_OBJECT

 public:
  // Reads the opt-in, writes it back and announces it, and starts the sender.
  explicit TesmorTelemetry(QObject* parent = nullptr);
  // Gives the messages already handed over a second to arrive, then aborts what is
  // still in flight and stops the sender.
  ~TesmorTelemetry() override;

  bool enabled() const { return enabled_; }

  // Logs the message's text form, emits its body with the next id, returns the id.
  int emitMessage(const rirevezora::telemetrics::TelemetricsMessage& message);

  // Each sends its record's current content; -1 while telemetry is off.
  int sendSessionStart();
  int sendSessionEnd();
  // Also starts the per-scene data afresh: the scene end's snapshots, walkthroughs,
  // failure flag and live-link time and the scene save's settings belong to one scene.
  int sendSceneStart();
  int sendSceneSave();
  int sendSceneEnd();

  // Fills the session-start record (nothing while telemetry is off).
  void fillSessionStartInfo(const TelemetryHostFacts& host, bool started, float seconds);

  // The records, written by the application between sends.
  rirevezora::telemetrics::tesmor::EventSessionStart& sessionStart() { return sessionStart_; }
  rirevezora::telemetrics::tesmor::EventSessionEnd& sessionEnd() { return sessionEnd_; }
  rirevezora::telemetrics::tesmor::EventSceneStart& sceneStart() { return sceneStart_; }
  rirevezora::telemetrics::tesmor::EventSceneSave& sceneSave() { return sceneSave_; }
  rirevezora::telemetrics::tesmor::EventSceneEnd& sceneEnd() { return sceneEnd_; }

  // The messages emitted whose request has not finished.
  int pendingMessages() const { return worker_.pendingCount(); }

 public slots:
  // Stores and announces the opt-in; on creates the telemetry folder and connects to
  // the metrics host, off drops the connection.
  void setEnabled(bool enabled);

 signals:
  void message(int msgId, QByteArray data);

 private:
  int sendRecord(const google::protobuf::Message& record);

  detail::TelemetryWorker worker_;
  QThread workerThread_;
  int32_t messageCounter_ = -1;
  QFile messageLog_;
  bool enabled_ = false;
  rirevezora::telemetrics::tesmor::EventSessionStart sessionStart_;
  rirevezora::telemetrics::tesmor::EventSessionEnd sessionEnd_;
  rirevezora::telemetrics::tesmor::EventSceneStart sceneStart_;
  rirevezora::telemetrics::tesmor::EventSceneSave sceneSave_;
  rirevezora::telemetrics::tesmor::EventSceneEnd sceneEnd_;
};
