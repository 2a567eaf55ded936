// The per-scene telemetry records the application fills: the scene save (also sent,
// unwritten, when a scene closes), the scene end with its frame statistics, the
// snapshots and walkthroughs rendered in the scene and the time a live-link client was
// connected. The records are the telemetry service's own; nothing is filled or sent
// while telemetry is off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tesmor.pb.h"

class AppProps;
class SceneProps;
class TesmorTelemetry;
struct SceneRenderStats;

// What a scene save found changed, as the document's gathered lists hold it.
struct SceneChangeCounts {
  size_t transforms = 0;
  size_t pivots = 0;
  size_t visibility = 0;
  size_t materials = 0;
  size_t lights = 0;
  size_t imports = 0;
  size_t deletedObjects = 0;
  size_t savedCameras = 0;  // "Original Camera" among them
};

void fillSceneSaveRecord(rirevezora::telemetrics::tesmor::EventSceneSave* record,
                         const std::string& sessionId, const std::string& sceneId, bool noSave,
                         const SceneChangeCounts& counts, const SceneProps& scene);
// Fills the telemetry service's scene-save record and sends it; false while off.
bool sendSceneSaveRecord(TesmorTelemetry& telemetry, const std::string& sessionId, const std::string& sceneId,
                         bool noSave, const SceneChangeCounts& counts, const SceneProps& scene);

// sceneMilliseconds: the scene stopwatch's time since the scene's start stamp.
void fillSceneEndRecord(rirevezora::telemetrics::tesmor::EventSceneEnd* record, const std::string& sessionId,
                        const std::string& sceneId, const SceneRenderStats& stats, int64_t sceneMilliseconds);

// What closing a scene reports, from the application's state.
struct SceneEndFacts {
  std::string sessionId;
  std::string sceneId;
  const SceneRenderStats* stats = nullptr;
  int64_t sceneMilliseconds = 0;
  int loadedScenes = 0;
  // Set while the start-up scene is the open one; cleared once its time is recorded.
  bool* startupScene = nullptr;
  int64_t startupSceneMilliseconds = 0;
};

// The telemetry steps of closing a scene, with telemetry on and a scene loaded: the
// start-up scene's seconds, the unwritten save (saveWithoutWriting), the scene end.
// False when nothing was sent.
bool sendSceneEndRecords(TesmorTelemetry& telemetry, const SceneEndFacts& facts,
                         const std::function<void()>& saveWithoutWriting);

// A live-link client left (wasConnected): the scene's time so far, in the records'
// whole seconds plus one.
void recordLiveLinkTime(rirevezora::telemetrics::tesmor::EventSceneEnd* record, bool wasConnected,
                        int64_t sceneMilliseconds);

// A finished snapshot of the snapshot settings.
void appendSnapshotRecord(rirevezora::telemetrics::tesmor::EventSceneEnd* record, const AppProps& app,
                          const SceneProps& scene, uint32_t samplesReached, float renderSeconds);
// A sequence of frames started: its rate and its length in seconds (0 at rate 0).
void appendWalkthroughRecord(rirevezora::telemetrics::tesmor::EventSceneEnd* record, const AppProps& app,
                             int frames);
// The sequence ended: the last walkthrough's settings, all its samples reached.
void finishWalkthroughRecord(rirevezora::telemetrics::tesmor::EventSceneEnd* record, const AppProps& app,
                             const SceneProps& scene, float renderSeconds);
