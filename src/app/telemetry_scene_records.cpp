/*
 * Fills the telemetry messages for saving and closing a scene and, for those two, sends them
 * through the telemetry service. Snapshots, walkthroughs and live-link time are collected in a
 * scene-end message while the scene is open, and closing the scene adds the ids, duration and
 * frame statistics before sending. A walkthrough is recorded in two steps, an append at its start
 * and a finish at its end, which must come in that order. The send functions test that telemetry
 * is on; the fill, append and finish functions leave that to their callers.
 */
#include "app/telemetry_scene_records.h"

#include <QSize>

#include "app/telemetry_render_settings.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "telemetry/scene_render_stats.h"
#include "telemetry/tesmor_telemetry.h"

namespace tesmor = rirevezora::telemetrics::tesmor;

void fillSceneSaveRecord(tesmor::EventSceneSave* record, const std::string& sessionId,
                         const std::string& sceneId, bool noSave, const SceneChangeCounts& counts,
                         const SceneProps& scene) {
  record->set_session_id(sessionId);
  record->set_scene_id(sceneId);
  record->set_no_save(noSave);
  fillTelemetryRenderSettings(scene, record->mutable_settings());
  record->set_changed_positions(static_cast<uint32_t>(counts.transforms));
  record->set_changed_pivots(static_cast<uint32_t>(counts.pivots));
  record->set_changed_visibility(static_cast<uint32_t>(counts.visibility));
  record->set_changed_mtls(static_cast<uint32_t>(counts.materials));
  record->set_changed_lights(static_cast<uint32_t>(counts.lights));
  record->set_merged_scenes(static_cast<uint32_t>(counts.imports));
  record->set_deleted_objects(static_cast<uint32_t>(counts.deletedObjects));
  // The count includes "Original Camera", which is taken off: 4 saved cameras are reported as 3,
  // and 1 as 0. The test for 0 is needed because the count is unsigned and 0 - 1 would wrap to a
  // huge number.
  record->set_saved_cameras(counts.savedCameras > 0 ? static_cast<uint32_t>(counts.savedCameras - 1) : 0);
}

bool sendSceneSaveRecord(TesmorTelemetry& telemetry, const std::string& sessionId, const std::string& sceneId,
                         bool noSave, const SceneChangeCounts& counts, const SceneProps& scene) {
  if (!telemetry.enabled()) return false;
  fillSceneSaveRecord(&telemetry.sceneSave(), sessionId, sceneId, noSave, counts, scene);
  // A negative result from the service is a failed send and becomes false, the same answer as for
  // telemetry being off.
  return telemetry.sendSceneSave() >= 0;
}

// Does not clear the record first: snapshots, walkthroughs and live-link time are put into an
// EventSceneEnd before the scene closes, and a Clear here would drop them.
void fillSceneEndRecord(tesmor::EventSceneEnd* record, const std::string& sessionId,
                        const std::string& sceneId, const SceneRenderStats& stats,
                        int64_t sceneMilliseconds) {
  record->set_session_id(sessionId);
  record->set_scene_id(sceneId);
  record->set_duration_sec(telemetryDurationSeconds(sceneMilliseconds));
  fillSceneEndStatistics(stats, record);
}

bool sendSceneEndRecords(TesmorTelemetry& telemetry, const SceneEndFacts& facts,
                         const std::function<void()>& saveWithoutWriting) {
  // These tests come before any side effect, so an early return leaves the start-up flag set and
  // the callback uncalled.
  if (!telemetry.enabled() || facts.loadedScenes == 0 || !facts.stats) return false;
  // The pointer may be null, and the flag it leads to belongs to the caller. Clearing it makes the
  // start-up time a one-time entry, so closing a later scene does not overwrite it.
  if (facts.startupScene && *facts.startupScene) {
    *facts.startupScene = false;
    // The time goes into the session-end record, which is only filled here, not sent. 12500 ms
    // becomes 12.5 s.
    telemetry.sessionEnd().mutable_features()->set_startup_scene_seconds(
        static_cast<float>(static_cast<double>(facts.startupSceneMilliseconds) * 0.001));
  }
  // Calling an empty std::function would throw, so the callback is optional. It runs before the
  // scene-end record is filled and sent, and its outcome does not affect the result returned here.
  if (saveWithoutWriting) saveWithoutWriting();
  fillSceneEndRecord(&telemetry.sceneEnd(), facts.sessionId, facts.sceneId, *facts.stats,
                     facts.sceneMilliseconds);
  return telemetry.sendSceneEnd() >= 0;
}

// Stores the scene's time, not a sum of connection times: a second client leaving the same scene
// replaces the first value with a larger one.
void recordLiveLinkTime(tesmor::EventSceneEnd* record, bool wasConnected, int64_t sceneMilliseconds) {
  if (wasConnected) record->set_livelink_duration_sec(telemetryDurationSeconds(sceneMilliseconds));
}

namespace {

// Shared by single snapshots and walkthroughs. Resolution, sample limit and camera type come from
// the application's properties, the render settings from the scene, and both are read at the time
// of the call.
void fillSnapshot(tesmor::Snapshot* snapshot, const AppProps& app, const SceneProps& scene,
                  uint32_t samplesReached, float renderSeconds) {
  const QSize size = app.snapshotRes();
  snapshot->set_width(static_cast<uint32_t>(size.width()));
  snapshot->set_height(static_cast<uint32_t>(size.height()));
  snapshot->set_samples_max(static_cast<uint32_t>(app.snapshotSamples()));
  snapshot->set_samples_reached(samplesReached);
  snapshot->set_render_time_sec(renderSeconds);
  // A number outside the enum is not cast, and the camera type then stays as it was in the
  // message.
  if (tesmor::Snapshot::CameraType_IsValid(app.snapshotCameraType()))
    snapshot->set_cam_type(static_cast<tesmor::Snapshot::CameraType>(app.snapshotCameraType()));
  fillTelemetryRenderSettings(scene, snapshot->mutable_settings());
}

}  // namespace

void appendSnapshotRecord(tesmor::EventSceneEnd* record, const AppProps& app, const SceneProps& scene,
                          uint32_t samplesReached, float renderSeconds) {
  fillSnapshot(record->add_snapshots(), app, scene, samplesReached, renderSeconds);
}

// Adds a new entry on each call, so finishWalkthroughRecord can find it as the last one. 300
// frames at 30 frames per second give 10 seconds.
void appendWalkthroughRecord(tesmor::EventSceneEnd* record, const AppProps& app, int frames) {
  tesmor::Walkthrough* walkthrough = record->add_walkthroughs();
  const float fps = app.sequenceFPS();
  walkthrough->set_fps(fps);
  // A length in seconds: frames over the rate.
  walkthrough->set_duration_sec(fps != 0 ? static_cast<float>(frames) / fps : 0.0f);
}

void finishWalkthroughRecord(tesmor::EventSceneEnd* record, const AppProps& app, const SceneProps& scene,
                             float renderSeconds) {
  // Without an earlier append there is no entry to complete, and index -1 would be out of range.
  if (record->walkthroughs_size() == 0) return;
  tesmor::Walkthrough* walkthrough = record->mutable_walkthroughs(record->walkthroughs_size() - 1);
  // The sample limit is passed as the number reached, so a limit of 256 is reported as 256 of 256.
  fillSnapshot(walkthrough->mutable_snapshot_settings(), app, scene,
               static_cast<uint32_t>(app.snapshotSamples()), renderSeconds);
}
