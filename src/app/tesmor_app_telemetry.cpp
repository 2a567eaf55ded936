// Telemetry: the service of an opted-in session, and the session and scene records at
// the moments the application reaches them.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QFileInfo>
#include <QUuid>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/requirements.h"
#include "app/telemetry_feature_flags.h"
#include "app/telemetry_scene_start.h"
#include "settings/app_props.h"
#include "ui/tesmor_main_window.h"

namespace {

// Yields the 36-character hyphenated form, without the braces QUuid adds by default.
std::string newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1().toStdString(); }

}  // namespace

// Only the first call does anything, so the signal connections below are never made twice. The
// settings objects must exist by then, since both are dereferenced.
void TesmorApp::startTelemetry() {
  if (telemetry) return;
  telemetry = std::make_unique<TesmorTelemetry>();
  telemetrySceneWatch.start();
  sceneStats.reset();
  // Stays null when there is no main window or its widget is of another class.
  auto* window = mainWindow ? qobject_cast<TesmorQMainWindow*>(mainWindow->widget()) : nullptr;
  connectTelemetryFeatureFlags(this, *telemetry, *appSettings, *sceneSettings, window);
  // The opt-in state at this moment decides for the whole run: enabling telemetry later does not
  // connect the live link, because a repeated call returns at the top.
  if (!telemetry->enabled()) return;
  connect(this, &TesmorApp::liveLinkToggled, this, [this](LiveLinkInfo info) {
    // Checked again at each signal, since telemetry can be switched off or the scene closed after
    // connecting.
    if (!telemetry->enabled() || !telemetrySceneOpen) return;
    recordLiveLinkTime(&telemetry->sceneEnd(), info.wasConnected,
                       telemetrySceneWatch.elapsed(ZUtils::kMilliseconds) - telemetrySceneStart);
  });
}

void TesmorApp::telemetrySetEnabled(bool on) {
  if (telemetry) telemetry->setEnabled(on);
}

void TesmorApp::telemetryUndoUsed() { telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_undo); }

// Takes the flag's setter as a member pointer, so one guard serves every feature. Flags are only
// ever raised here.
void TesmorApp::telemetryFeatureUsed(TelemetryFeature set) {
  if (telemetry && telemetry->enabled()) (telemetry->sessionEnd().mutable_features()->*set)(true);
}

void TesmorApp::telemetrySessionStarted(bool started, float seconds, const SystemFacts& facts) {
  if (!telemetry || !telemetry->enabled()) return;
  TelemetryHostFacts host;
  // Major 10, minor 0 and build "19045" give "10.0.19045"; without Windows facts the version stays
  // unset.
  if (facts.windows)
    host.windowsVersion = std::to_string(facts.windows->major) + "." + std::to_string(facts.windows->minor) + "." +
                          facts.windows->build;
  std::string ignored;
  host.nvidiaDriverVersion = cachedNvidiaDriverVersion(facts, ignored);
  // Without a renderer the adapter list stays empty and the record is still sent.
  if (renderer) {
    for (const DeviceInfo& d : renderer->deviceInfos())
      host.adapters.push_back({d.vendor, d.name, d.videoMemory, d.compatible, d.enabled});
  }
  telemetry->fillSessionStartInfo(host, started, seconds);
  telemetry->sendSessionStart();
}

void TesmorApp::telemetrySceneOpened(SceneStartFacts facts) {
  // A scene replaced without a close still ends, before its statistics go.
  telemetrySceneClosing();
  sceneStats.reset();
  // The watch runs on from startTelemetry, so a scene's time is a difference: opened at 5000 ms
  // and closed at 12000 ms, it lasted 7000 ms.
  telemetrySceneStart = telemetrySceneWatch.elapsed(ZUtils::kMilliseconds);
  if (!telemetry || !telemetry->enabled()) return;
  // Kept in a member so that the scene's later save and end records carry the same id as its
  // start.
  telemetrySceneId = newIdentifier();
  facts.sessionId = telemetry->sessionStart().session_id();
  facts.sceneId = telemetrySceneId;
  fillSceneStartRecord(&telemetry->sceneStart(), facts);
  telemetry->sendSceneStart();
  auto& session = telemetry->sessionEnd();
  session.set_loaded_scenes(session.loaded_scenes() + 1);
  // Reached only with telemetry enabled, so a scene opened while it was off gets no end record,
  // even if it is enabled before closing.
  telemetrySceneOpen = true;
}

void TesmorApp::telemetrySceneSaved(bool noSave, const SceneChangeCounts& counts) {
  if (!telemetry) return;
  sendSceneSaveRecord(*telemetry, telemetry->sessionStart().session_id(), telemetrySceneId, noSave, counts,
                      *sceneSettings);
}

void TesmorApp::telemetrySceneClosing() {
  if (!telemetry || !telemetrySceneOpen) return;
  // Cleared before anything is sent, so a further call, even one made during the save below,
  // returns at once.
  telemetrySceneOpen = false;
  SceneEndFacts facts;
  facts.sessionId = telemetry->sessionStart().session_id();
  facts.sceneId = telemetrySceneId;
  facts.stats = &sceneStats;
  facts.sceneMilliseconds = telemetrySceneWatch.elapsed(ZUtils::kMilliseconds) - telemetrySceneStart;
  facts.loadedScenes = int(telemetry->sessionEnd().loaded_scenes());
  // Passed by address because sending the end records also clears the flag.
  facts.startupScene = &startupScene;
  facts.startupSceneMilliseconds = startupSceneWatch.elapsed(ZUtils::kMilliseconds);
  // The document's no-save mode gathers the changes and sends the scene-save record.
  sendSceneEndRecords(*telemetry, facts, [this] { saveConfig(QString(), false, true, false); });
}

void TesmorApp::telemetrySessionEnding() {
  if (!telemetry || telemetrySessionOver) return;
  telemetrySessionOver = true;
  // Must precede the session record: closing the scene still adds the start-up scene's seconds to
  // the session's features.
  telemetrySceneClosing();
  if (!telemetry->enabled()) return;
  auto& record = telemetry->sessionEnd();
  record.set_session_id(telemetry->sessionStart().session_id());
  record.set_duration_sec(telemetryDurationSeconds(sessionWatch.elapsed(ZUtils::kMilliseconds)));
  telemetry->sendSessionEnd();
}

void TesmorApp::telemetryFrame(bool ok, int64_t frameMicroseconds) {
  if (!telemetry || !telemetry->enabled()) return;
  // Noted before the capture check, so failed snapshot and sequence frames count too.
  if (!ok) telemetry->sceneEnd().set_failed_broken_flag(true);
  if (isSnapshotRendering() || isSequenceCapturing() || !lastStatistics) return;
  // Bytes to GiB, with negative readings taken as 0: 1610612736 bytes give 1.5.
  const float vram = float(double(std::max<int64_t>(0, lastStatistics->videoMemoryUsage)) / double(1 << 30));
  // Clamped before narrowing, so an overlong frame saturates instead of wrapping to a negative
  // time.
  const int32_t frameTime = int32_t(std::clamp<int64_t>(frameMicroseconds, 0, INT32_MAX));
  sceneStats.addFrame(frameTime, vram, renderWidth, renderHeight);
}

void TesmorApp::telemetrySnapshotFinished(uint32_t samplesReached, float renderSeconds) {
  if (!telemetry || !telemetry->enabled()) return;
  appendSnapshotRecord(&telemetry->sceneEnd(), *appSettings, *sceneSettings, samplesReached, renderSeconds);
}

// Appends the walkthrough entry at the start; telemetrySequenceFinished completes that same entry,
// so an aborted sequence still leaves exactly one.
void TesmorApp::telemetrySequenceStarted(int frames) {
  if (!telemetry || !telemetry->enabled()) return;
  appendWalkthroughRecord(&telemetry->sceneEnd(), *appSettings, frames);
}

void TesmorApp::telemetrySequenceFinished(float renderSeconds) {
  if (!telemetry || !telemetry->enabled()) return;
  finishWalkthroughRecord(&telemetry->sceneEnd(), *appSettings, *sceneSettings, renderSeconds);
}
