// Scene opening and appending, the settings documents, the object hierarchy and closing.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QColor>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QUuid>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/defaults_document.h"
#include "app/document_names.h"
#include "app/load_scope.h"
#include "app/load_stats_text.h"
#include "app/scene_window.h"
#include "app/telemetry_scene_start.h"
#include "foundation/log.h"
#include "renderer/materials/material_manager.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "settings/config_load.h"
#include "settings/config_save.h"
#include "settings/lens_model.h"
#include "settings/object_actions.h"
#include "settings/scene_animation.h"
#include "settings/scene_changes_io.h"
#include "settings/scene_object_paths.h"
#include "settings/scene_props.h"
#include "settings/slot_timeline_factory.h"
#include "telemetry/tesmor_telemetry.h"
#include "ui/ui_prompts.h"

namespace {

// Object references of a document written without a scene name nothing.
class NoObjectPaths : public ObjectPathSource {
 public:
  // Yields an empty path whatever the index. saveConfig picks this source when there is no core,
  // and so no scene from which a path could be built.
  ZUtils::RefString objectPath(int32_t) const override { return {}; }
};

// The application's item factories for the document reader; where one is not there
// (null), the plain builders of the timeline stand in.
class AppTimelineFactory : public TimelineFactory {
 public:
  // The slot list is a copy taken here, so slots the application gains later are not in it. slots_
  // is declared before plain_ and therefore exists when plain_ is built from it. loadConfig
  // creates the factory after handing over the document's slots for this reason.
  AppTimelineFactory(TesmorApp& app)
      : app_(app), slots_(app.cameras.begin(), app.cameras.end()), plain_(&app, *app.appSettings, slots_) {}
  NullAnimation* newPauseAnimation() override {
    NullAnimation* item = app_.newPauseAnimation();
    return item ? item : plain_.newPauseAnimation();
  }
  CameraAnimation* newCameraAnimation(CameraConfig* slot) override {
    CameraAnimation* item = app_.newCameraAnimation(slot);
    return item ? item : plain_.newCameraAnimation(slot);
  }
  CameraTransitionAnimation* newCameraTransition(CameraAnimation* before) override {
    CameraTransitionAnimation* item = app_.newCameraTransition(before, nullptr);
    return item ? item : plain_.newCameraTransition(before);
  }
  const QVector<CameraConfig*>& cameraSlots() const override { return slots_; }
  // Goes to the plain builder whichever of the two sources made the item.
  void discardAnimation(Animation* item) override { plain_.discardAnimation(item); }

 private:
  TesmorApp& app_;
  QVector<CameraConfig*> slots_;
  SlotTimelineFactory plain_;
};

// Three axes, then the translation.
ZUtils::Transform transformOf(const float values[12]) {
  ZUtils::Transform t;
  // The pointers follow the order of the array: values 0 to 2 are the first axis, 3 to 5 the
  // second, 6 to 8 the third and 9 to 11 the offset. An input of 1,0,0, 0,1,0, 0,0,1, 5,6,7 gives
  // identity axes and the offset (5, 6, 7).
  ZUtils::Vector* parts[4] = {&t.m.v[0], &t.m.v[1], &t.m.v[2], &t.offs};
  for (int i = 0; i < 4; ++i) *parts[i] = {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
  return t;
}

// Twelve zeros mean "leave it where the file puts it". Identity axes with a zero offset do count
// as a placement, because of the three ones on the diagonal.
bool isPlacement(const float transform[12]) {
  return std::any_of(transform, transform + 12, [](float v) { return v != 0.0f; });
}

QString utf8Text(const ZUtils::RefString& text) {
  // A null c_str() becomes an empty string here, so callers can test the result with isEmpty().
  return QString::fromUtf8(text.c_str() ? text.c_str() : "");
}

// A view that no document writes: the reader changed the view only when this is gone.
ZUtils::Transform noCamera() {
  ZUtils::Transform t;
  // NaN cannot be mistaken for a real camera position, as a finite marker could. It compares
  // unequal even to itself, so loadConfig tests for it with std::isnan and not with ==.
  t.offs.x = std::numeric_limits<float>::quiet_NaN();
  return t;
}

}  // namespace

bool TesmorApp::isSceneFile(const QString& name) {
  return hasSceneSuffix(name);
}
bool TesmorApp::isConfigFile(const QString& name) {
  return hasDocumentSuffix(name);
}

// Replaces the current scene. The old one is closed before the new one is tried, so a failed load
// leaves no scene and does not bring the old one back. Success is reported through lastLoadFailed,
// which loadConfig reads after calling this. The settings document is read twice, first for its
// settings and then, with the objects present, for cameras, tracks and changes.
void TesmorApp::openScene(const QString& scenePath, const QString& settingsPath, bool isTestScene,
                          bool fromLiveLink) {
  if (!core) {
    lastLoadFailed = true;
    return;
  }
  // Undo entries refer to objects of the scene that is about to close, and those ids mean nothing
  // in the next one.
  sceneUndo.clear();
  cameraUndo.clear();
  SceneWindow* window = mainWindow ? &mainWindow->sceneWindow() : nullptr;
  if (window) window->clearUndoTexts();
  if (!isTestScene && mainWindow) mainWindow->setViewportFrameVisible(false);

  // Must be read before closeScene, which empties the scene name.
  const bool hadScene = !sceneSettings->filenameScene().isEmpty();
  closeScene();
  frameCounter = 0;
  framesSinceOpen = 0;
  // A live link starts from the defaults in each case. Otherwise they are read when a scene was
  // open before and the new one is no test scene, so the first ordinary open keeps the settings
  // already in force.
  if (fromLiveLink || (hadScene && !isTestScene)) loadDefaultConfig();
  // Taken after closing and after the defaults, so the reported opening time covers the document,
  // the scene and the setup that follows.
  const int64_t loadStart = sessionWatch.elapsed(ZUtils::kMilliseconds);

  // A document passed in wins. Otherwise one is looked for beside the scene: for house.zescene
  // that is house.prosket, then house.zedx. Test scenes do not look for one.
  QString document = settingsPath;
  if (document.isEmpty() && !isTestScene && !scenePath.isEmpty()) {
    document = companionDocumentName(scenePath);
    if (!QFileInfo::exists(document)) document = companionDocumentName(scenePath, QStringLiteral("zedx"));
  }
  // isFile() also turns away a folder or a path that does not exist, so a wrong settingsPath opens
  // the scene as if it had no document.
  const bool hasDocument = !document.isEmpty() && QFileInfo(document).isFile();
  // The document's settings are in place before the scene loads.
  if (hasDocument) loadConfig(document, false, false);

  const QByteArray file = scenePath.toUtf8();
  ZUtils::Stopwatch loadWatch;
  // The mask 255 includes the bits 2, 4 and 8 that appendScene sets one by one. The root index and
  // the bounds are of no use for a whole scene, hence the two nulls.
  const bool loaded = core->loadScene(file.constData(), 255, nullptr, nullptr, fromLiveLink ? 1 : 0);
  // Microseconds to seconds: 2500000 becomes 2.5.
  lastLoadSeconds = float(double(loadWatch.elapsed(ZUtils::kMicroseconds)) * 1e-6);
  // By now the old scene is closed and a document's settings may already be applied; those stay.
  // The reload mark is dropped so that it does not end up in the record of some later open, and
  // the viewport hidden above is shown again.
  if (!loaded) {
    logMessage("ERROR: %s: %s", file.constData(), core->loadError().c_str());
    lastLoadFailed = true;
    reloadRequested = false;
    if (mainWindow) mainWindow->setViewportFrameVisible(true);
    return;
  }
  lastLoadFailed = false;
  ++loadedScenes;
  zedx::Scene& scene = core->scene();
  // The scene's units and camera are the core's own; everything else comes through the
  // properties below.
  core->adoptSceneSettings(zedx::TesmorCore::kSceneUnits | zedx::TesmorCore::kSceneCamera);

  // The scene's own animation as the scene track's one item.
  if (auto* track = qobject_cast<AnimationGroup*>(rootAnimation->animationAt(0))) {
    // Fetched before the track is reset, because the same item is inserted again right after.
    auto* animation = qobject_cast<SceneAnimation*>(track->animationAt(0));
    if (animation) {
      track->reset();
      track->insertAnimation(animation, -1);
      animation->reset();
      const double start = scene.settings.animationStart;
      // setSpan takes a length as its second argument, not an end: a scene running from 10 to 110
      // gives the span (10, 100).
      animation->setSpan(start, scene.settings.animationEnd - start);
      animation->setCurrentTime(start, true);
    }
  }
  if (window) window->updateAnimationControls(false);
  {
    // A blocked object emits no signals, so listeners do not react while the camera values are
    // being copied in. The braces end the block before notifyAll below, whose signals would
    // otherwise be lost.
    const QSignalBlocker blocker(sceneSettings);
    syncCamProps();
  }
  appSettings->notifyAll();
  sceneSettings->notifyAll();
  // Made before the document's slots are read, which puts it first in the list. The choice of
  // cameras.first() below relies on that.
  newCameraSlot(tr("Original Camera"));
  // The mirror has to hold the new objects before the document's changes are replayed onto them.
  fillHierarchyList(-1);

  bool documentLoaded = false;
  if (hasDocument) {
    // The second read. The settings are applied again, and this time the cameras, the tracks and
    // the changes to objects come with them.
    documentLoaded = loadConfig(document, false, true);
    reloadSceneImages();
  }
  // Comes after the replay, so the figures describe the scene with the document's changes in it.
  // It also sets the triangle counts used for the record below.
  reportLoadStats();
  if (!documentLoaded) {
    // Without a document the scene's own camera is the one to show.
    if (window && !cameras.isEmpty()) window->setCurrentCamera(cameras.first());
  } else {
    thumbnailPending.clear();  // the document brought its own slots
  }

  const zedx::EnvParams& env = scene.environment;
  if (window) {
    // The index refers to the light table, and lightEntries has the same order and length. With
    // three lights 0 to 2 are accepted; a negative or larger index clears the sun display.
    const int sun = env.sunLightIndex;
    if (sun >= 0 && sun < int(lightEntries.size()))
      window->setSunInfo(sun, utf8Text(lightEntries[size_t(sun)].name));
    else
      window->setSunInfo(-1, QString());
  }
  // These three values together are taken as a sign that the document sets no environment of its
  // own. In that case the scene's environment is used, as it is without a document.
  const bool environmentAtDefaults = sceneSettings->envMode() == 1 &&
                                     sceneSettings->filenameHDRI().isEmpty() &&
                                     sceneSettings->envIntensity() == 1.0;
  if (!documentLoaded || environmentAtDefaults) {
    if (env.mode == 0) {
      sceneSettings->setEnvColor(
          QColor::fromRgbF(double(env.color[0]), double(env.color[1]), double(env.color[2]), 1.0));
      // A null path goes to the core for the plain colour mode, so no image is asked for.
      core->loadEnvironmentImage(nullptr, false);
    } else if (env.mode == 1) {
      loadEnvironmentImage(utf8Text(env.imagePath), env.flipped);
      // The scene gives degrees and the setting holds turns: 90 becomes 0.25.
      sceneSettings->setEnvRotation(double(env.rotation) / 360.0);
    } else if (env.mode == 2) {
      sceneSettings->setEnvMode(2);
    }
    if (sceneSettings->envIntensity() != double(env.multiplier))
      sceneSettings->setEnvIntensity(double(env.multiplier));
  }
  sceneSettings->setIsTestScene(isTestScene);
  // Set after the load because closeScene has emptied both names.
  sceneSettings->setFilenameMainZEScene(scenePath);
  // saveConfig derives its default file name from this one. With a document passed in, that
  // document's name is kept; with one found beside the scene, the scene's name stays, so a scene
  // opened with nodes.zedx is saved to nodes.prosket.
  sceneSettings->setFilenameScene(settingsPath.isEmpty() ? scenePath : settingsPath);
  if (window) window->fillCameraPanelValues();
  const int64_t loadEnd = sessionWatch.elapsed(ZUtils::kMilliseconds);
  logMessage("Scene opened in %.2f seconds.", double(loadEnd - loadStart) * 0.001);
  {
    core->getStatistics(*lastStatistics);
    const zedx::SceneSettings& header = scene.settings;
    SceneStartFacts facts;
    facts.reloaded = reloadRequested;
    facts.withDocument = documentLoaded;
    facts.compactBLASes = appSettings->compactBLASes();
    facts.safeAllocations = appSettings->safeAllocations();
    facts.startupScene = startupScene;
    // Bytes to GiB: 3221225472 divided by 2^30 is 3.
    facts.videoMemoryGiB = float(double(lastStatistics->videoMemoryUsage) / double(1 << 30));
    facts.loadSeconds = float(double(loadEnd - loadStart) / 1000.0);
    facts.animated = header.animated;
    facts.fileSizeMiB = float(double(QFileInfo(scenePath).size()) / double(1 << 20));
    facts.lights = uint32_t(lightEntries.size());
    // Filled in by reportLoadStats above, which has to run first.
    facts.uniqueTriangles = uniqueTriangles;
    facts.instancedTriangles = instancedTriangles;
    facts.host = header.hostName;
    facts.hostVersion = header.hostVersion;
    std::copy(header.version, header.version + 3, facts.rendererVersion);
    std::copy(header.exporterVersion, header.exporterVersion + 3, facts.exporterVersion);
    facts.gpuEngine = header.gpuEngine;
    telemetrySceneOpened(std::move(facts));
  }
  // The scene-start record has taken the reload mark.
  reloadRequested = false;
  core->applySettings();
  core->onSceneChanged(true, true);
  // Comes last, so that none of the steps above leaves a freshly opened scene marked as modified.
  if (window) window->setSceneModified(false);
}

// Adds a file to the open scene and selects its root. transform is read and written: for a
// placement its last three values come back with the anchor point taken out, so a caller who
// reuses the array must expect them to have changed.
bool TesmorApp::appendScene(const QString& path, float transform[12], bool record) {
  uint32_t categories = 0;
  // One bit for each import switch: geometry and lights give 2 | 8 = 10. With the three switches
  // off the mask is 0, and the call fails below without asking the core.
  if (appSettings->importGeometry()) categories |= 2;
  if (appSettings->importMaterials()) categories |= 4;
  if (appSettings->importLights()) categories |= 8;
  const QByteArray file = path.toUtf8();
  int32_t root = -1;
  float bounds[6] = {0, 0, 0, 0, 0, 0};
  if (!core || !categories || !core->loadScene(file.constData(), categories, &root, bounds, 0)) {
    logMessage("Failed to append scene \"%s\" !", file.constData());
    return false;
  }
  fillHierarchyList(root);
  // Recorded before the offset is adjusted further down, so the document keeps the placement as
  // the caller gave it.
  if (record) {
    AppendedScene appended;
    appended.import.filename = ZUtils::RefString(file.constData());
    appended.import.transform = transformOf(transform);
    appended.rootIndex = root;
    appendedScenes.push_back(appended);
  }
  // Loaded, but without a root object. There is nothing to place or to select, and this still
  // counts as success.
  if (root < 0) return true;
  zedx::Scene& scene = core->scene();
  if (isPlacement(transform)) {
    // The up axis decides which side of the bounds is the bottom.
    const bool zUp = scene.settings.upAxis == zedx::SceneSettings::kUpAxisZ;
    const float centre[3] = {(bounds[0] + bounds[3]) * 0.5f, (bounds[1] + bounds[4]) * 0.5f,
                             (bounds[2] + bounds[5]) * 0.5f};
    // The bottom centre of the bounds, which hold the minimum in 0 to 2 and the maximum in 3 to 5.
    // Bounds from (0, 0, 0) to (2, 4, 6) give (1, 2, 0) with Z up and (1, 0, 3) otherwise.
    const float anchor[3] = {centre[0], zUp ? centre[1] : bounds[1], zUp ? bounds[2] : centre[2]};
    // Subtracts the anchor, turned and scaled by the axes, from the offset, so that the anchor
    // lands on the requested point. With identity axes, the anchor (1, 2, 0) and the offset (10,
    // 0, 0), the new offset is (9, -2, 0), and 9 + 1 gives back 10.
    for (int row = 0; row < 3; ++row)
      transform[9 + row] -=
          transform[row] * anchor[0] + transform[3 + row] * anchor[1] + transform[6 + row] * anchor[2];
    zedx::IdList moved;
    moved.append(root);
    scene.moveObjects(&moved, transformOf(transform), 0);
    core->onSceneChanged(true, false);
  }
  zedx::IdList selected;
  selected.append(root);
  auto select =
      std::make_unique<SelectObjectsAction>(core.get(), std::move(selected), zedx::kSelectReplace, this);
  // Applies the selection now; the finished action is then handed over for undo.
  select->redo();
  pushAction(std::move(select), false);
  return true;
}

// May be called again with no scene open: the lists are already empty then and are simply cleared
// once more.
void TesmorApp::closeScene() {
  // A recording of the scene ends with it, as a whole file.
  if (renderer && renderer->recordingActive()) endEncoding();
  // The scene end (with its unsaved changes) is reported before they are dropped.
  telemetrySceneClosing();
  sceneStats.reset();
  selectedIds.clear();
  appendedScenes.clear();
  hierarchy.clear();
  lightEntries.clear();
  deletedObjects.clear();
  // A drag in progress is dropped, not recorded: its undo stack goes with the scene.
  if (viewNavigator) viewNavigator->endMode();
  materialNames.clear();
  // Has to run while walkthroughCamera and the camera slots still exist; both are emptied further
  // down.
  if (appSettings->autoTrimCamera()) trimWalkthroughKeyframes();
  walkthroughCamera.clear();
  updateToolLock();
  // Track 1 holds the camera animations, which are built for camera slots. It is emptied before
  // those slots are released.
  if (auto* camerasTrack = qobject_cast<AnimationGroup*>(rootAnimation->animationAt(1)))
    camerasTrack->reset();
  releaseCameraAction(activeCameraAction);
  thumbnailPending.clear();
  // Deletion waits for the event loop, so a slot that is still on the call stack stays valid until
  // control returns there. The list itself is emptied at once.
  for (CameraConfig* camera : cameras) camera->deleteLater();
  cameras.clear();
  if (mainWindow) mainWindow->sceneWindow().clearSceneUi();
  // With this name empty, openScene sees that no scene was open, and a save without a path is
  // refused.
  sceneSettings->setFilenameScene(QString());
  sceneSettings->setFilenameMainZEScene(QString());
  sceneSettings->setFilenameLUT(QString());
  sceneSettings->setFilenameHDRI(QString());
  sceneSettings->setErrorLUT(QString());
  sceneSettings->setErrorHDRI(QString());
  // The sets themselves remain; their contents refer to objects of the closed scene.
  for (zedx::IdList& set : selectionSets) set.clear();
  // A failure in the next scene is reported again.
  previousFrameFailed = false;
}

void TesmorApp::reportLoadStats() {
  if (!core) return;
  // Not const, because std::atomic_ref needs an object it may modify even for a plain load.
  zedx::MeshLoadStats& stats = core->scene().stats;
  // The loader threads add to the counters.
  uniqueTriangles = int64_t(std::atomic_ref<uint64_t>(stats.uniqueFaces).load());
  instancedTriangles = int64_t(std::atomic_ref<uint64_t>(stats.instancedFaces).load());
  // The two counts above are stored even without a window, since the scene-start record uses them
  // too.
  if (!mainWindow) return;
  SceneWindow& window = mainWindow->sceneWindow();
  window.updateLoadInfo(loadTimesText(stats, lastLoadSeconds).c_str());
  window.updateGeomInfo(triangleCountsText(uniqueTriangles, instancedTriangles).c_str());
}

// Loads the image and mirrors the path and the outcome in the settings. The switch to mode 1
// depends on the status text: for /hdri/sky.exr the status sky.exr matches the end of the path,
// while an error message does not, and the mode stays as it was. Both strings are checked for
// content first, because every path ends with an empty string.
void TesmorApp::loadEnvironmentImage(const QString& path, bool flipHorizontally) {
  if (!core) return;
  core->loadEnvironmentImage(path.toUtf8().constData(), flipHorizontally);
  const QString status = QString::fromStdString(core->environmentStatus());
  sceneSettings->setFilenameHDRI(path);
  sceneSettings->setErrorHDRI(status);
  // The status is the loaded file's name.
  if (!path.isEmpty() && !status.isEmpty() && path.endsWith(status, Qt::CaseInsensitive))
    sceneSettings->setEnvMode(1);
}

// Works like the environment loader, but no mode is switched afterwards.
void TesmorApp::loadBackgroundImage(const QString& path) {
  if (!core) return;
  core->loadBackgroundImage(path.toUtf8().constData());
  sceneSettings->setFilenameBackground(path);
  sceneSettings->setErrorBackground(QString::fromStdString(core->backgroundStatus()));
}

// userOpen tells a person's choice of a table from a reload. A choice turns the table on, provided
// the status matches the end of the path as it does for the environment image.
void TesmorApp::loadLUT(const QString& path, bool userOpen) {
  if (!core) return;
  core->loadLUT(path.toUtf8().constData(), sceneSettings->postLutColorSpace());
  const QString status = QString::fromStdString(core->lutStatus());
  sceneSettings->setFilenameLUT(path);
  sceneSettings->setErrorLUT(status);
  // Reloads (a document's table, another colour space) keep the stored switch: a
  // document saved with the table off opens with it off.
  if (userOpen && !path.isEmpty() && !status.isEmpty() && path.endsWith(status, Qt::CaseInsensitive))
    sceneSettings->setPostUseLUT(true);
}

// Sends the three paths held in the settings back through the loaders, so that the core and the
// error texts agree with what a document has just set.
void TesmorApp::reloadSceneImages() {
  loadEnvironmentImage(sceneSettings->filenameHDRI(), false);
  loadBackgroundImage(sceneSettings->filenameBackground());
  loadLUT(sceneSettings->filenameLUT());
}

// A request that a load's progress pumps out of the queue runs once the load has ended.
void TesmorApp::onPostLUTOpen(const QString& fileName) {
  // The lambda takes fileName by value because it may run long after the caller's string is gone.
  // When it does run it enters here again, and an empty name is dropped before anything is queued.
  if (fileName.isEmpty() || deferWhileLoading([this, fileName] { onPostLUTOpen(fileName); })) return;
  loadLUT(fileName, true);
}
void TesmorApp::onEnvOpen(const QString& fileName) {
  if (fileName.isEmpty() || deferWhileLoading([this, fileName] { onEnvOpen(fileName); })) return;
  loadEnvironmentImage(fileName, false);
}
void TesmorApp::onBackgroundOpen(const QString& fileName) {
  if (fileName.isEmpty() || deferWhileLoading([this, fileName] { onBackgroundOpen(fileName); })) return;
  loadBackgroundImage(fileName);
}

bool TesmorApp::onFileOpenConfig(const QString& fileName, bool loadMainScene) {
  if (fileName.isEmpty()) return false;
  // Deferred: nothing is loaded yet.
  if (deferWhileLoading([this, fileName, loadMainScene] { onFileOpenConfig(fileName, loadMainScene); }))
    return false;
  // Lives until the function returns, so the image reloads and the figures below are still inside
  // the scope.
  const LoadScope scope(loadDepth);
  const bool loaded = loadConfig(fileName, loadMainScene, true);
  if (loaded) {
    reloadSceneImages();
    reportLoadStats();
  }
  return loaded;
}

// The window's defaults commands: the settings alone.
bool TesmorApp::saveConfig(const QString& path) {
  // Settings and camera without any scene data, and the file is really written.
  return saveConfig(path, true, false, true);
}
bool TesmorApp::loadConfig(const QString& path) {
  // No main scene is opened, and cameras, tracks and changes in the document are left unread.
  return loadConfig(path, false, false);
}

// The flags in the mirror say what was changed, and the tree supplies the current value. An entry
// that was both moved and given a new pivot yields one record of each kind.
void TesmorApp::gatherSceneChanges(SceneChanges& changes) const {
  const zedx::ObjectTree* tree = core ? &core->scene().objectTree : nullptr;
  hierarchy.forEach([&](const HierarchyEntry& entry) {
    const int32_t i = entry.objectIndex;
    // An index outside the tree still gets its record, but with the default value, and the tree is
    // not read out of range.
    const bool inTree = tree && i >= 0 && i < tree->nodeCount();
    if (entry.flags & HierarchyEntry::kMoved) {
      TransformChange& change = changes.transforms.append(TransformChange{});
      change.index = i;
      if (inTree) change.transform = tree->worldTransform(i);
    }
    if (entry.flags & HierarchyEntry::kPivotChanged) {
      PivotChange& change = changes.pivots.append(PivotChange{});
      change.index = i;
      if (inTree) change.pivot = tree->node(i).pivot;
    }
    if (entry.flags & HierarchyEntry::kVisibilityChanged) {
      VisibilityChange& change = changes.visibility.append(VisibilityChange{});
      change.index = i;
      // Visibility comes from the entry's own flag and not from the tree.
      change.visible = entry.flags & HierarchyEntry::kVisible;
    }
  });
  // Puts the transforms in index order, whatever order the mirror was walked in: 4, 0, 2 becomes
  // 0, 2, 4.
  std::sort(changes.transforms.begin(), changes.transforms.end(),
            [](const TransformChange& a, const TransformChange& b) { return a.index < b.index; });
}

// Writes a document, or with noSave just counts what it would hold. defaultsOnly leaves out the
// scene data and the telemetry record. The result is false when no file name can be found or the
// writing fails.
bool TesmorApp::saveConfig(const QString& path, bool defaultsOnly, bool noSave, bool saveCamera) {
  QString name = path;
  // An empty path means "beside the scene". Without a scene name the call ends here, before
  // anything is gathered or reported. With noSave no name is needed.
  if (!noSave && name.isEmpty()) {
    const QString scene = sceneSettings->filenameScene();
    if (scene.isEmpty()) return false;
    name = companionDocumentName(scene);
  }
  SceneChanges changes;
  if (!defaultsOnly) {
    gatherSceneChanges(changes);
    for (const SceneLightEntry& light : lightEntries) {
      const HierarchyEntry* entry = hierarchy.find(light.entry.uid);
      // A light without an entry in the mirror has no object index to save under, and an unchanged
      // light needs no record.
      if (!entry || !(entry->flags & HierarchyEntry::kLightChanged)) continue;
      LightChange& change = changes.lights.append(LightChange{});
      change.index = entry->objectIndex;
      change.enabled = light.entry.enabled;
      std::copy(light.entry.light.color, light.entry.light.color + 3, change.color);
      change.intensity = light.entry.light.intensity;
    }
    hierarchy.forEach([&](const HierarchyEntry& entry) {
      if (!(entry.flags & HierarchyEntry::kMaterialChanged)) return;
      MaterialChange& change = changes.materials.append(MaterialChange{});
      change.index = entry.objectIndex;
      change.materialIndex = entry.materialIndex;
    });
    // Just the file name and placement are saved; the root index belongs to this session's tree.
    for (const AppendedScene& appended : appendedScenes) changes.imports.append(appended.import);
    changes.deleted = deletedObjects;
  }
  const double time = rootAnimation->currentTime();
  const double speed = rootAnimation->speed();
  // The scene-save record counts what the document holds (or would hold), written or not.
  const auto reportSave = [&] {
    // Writing the defaults is not a save of the scene.
    if (defaultsOnly) return;
    SceneChangeCounts counts;
    counts.transforms = size_t(changes.transforms.count());
    counts.pivots = size_t(changes.pivots.count());
    counts.visibility = size_t(changes.visibility.count());
    counts.materials = size_t(changes.materials.count());
    counts.lights = size_t(changes.lights.count());
    counts.imports = size_t(changes.imports.count());
    counts.deletedObjects = size_t(changes.deleted.count());
    counts.savedCameras = size_t(cameras.size());
    telemetrySceneSaved(noSave, counts);
  };
  if (noSave) {
    reportSave();
    return true;
  }

  // Both path sources are declared before the writer and so outlive it.
  const NoObjectPaths noPaths;
  std::unique_ptr<SceneObjectPaths> scenePaths;
  if (core) scenePaths = std::make_unique<SceneObjectPaths>(core->scene());
  // The cast gives the two branches of the conditional a common type, so the writer receives a
  // reference to one of the two objects and no copy.
  ConfigSaveImpl writer(scenePaths ? static_cast<const ObjectPathSource&>(*scenePaths) : noPaths);
  // Defaults include a camera even if the caller did not ask for one.
  if (saveCamera || defaultsOnly) {
    ZUtils::Transform view{};
    float roll = 0;
    if (core) {
      view = zedx::viewTransformOf(core->scene().view.params);
      roll = core->scene().view.params.rollAngle;
    }
    writer.saveCamera(*sceneSettings, view, roll, defaultsOnly);
  }
  writer.saveOptions(*sceneSettings, *appSettings, time, speed, !defaultsOnly);
  if (!defaultsOnly) {
    const QString mainScene = sceneSettings->filenameMainZEScene();
    // This name is what lets loadConfig open the scene later when it is given the document alone.
    if (!mainScene.isEmpty()) writer.saveRootFilename(mainScene.toUtf8().constData());
    writer.saveCameras(QVector<CameraConfig*>(cameras.begin(), cameras.end()));
    saveSceneChanges(writer, changes);
    writer.saveAnimationTracks(*rootAnimation);
  }
  const ZUtils::ErrorCode error = writer.finish(name.toUtf8().constData());
  // Reported whether or not the file could be written.
  reportSave();
  if (error.failed()) {
    logMessage("ERROR: %s", error.text().c_str());
    return false;
  }
  return true;
}

// Reads a document in one of three ways. With loadMainScene and a scene named in it, openScene
// takes over and reads the file again. Otherwise the settings are applied, and loadSceneData adds
// cameras, tracks and changes. A file that cannot be read gives false, but still goes through the
// view update at the end, which resets the roll to 0.
bool TesmorApp::loadConfig(const QString& path, bool loadMainScene, bool loadSceneData) {
  const QByteArray file = path.toUtf8();
  const PhysicalLensModel lens;
  ZUtils::Transform view = noCamera();
  float roll = 0;
  bool read = false;
  QString mainScene;
  {
    ConfigLoadImpl reader(*sceneSettings, lens);
    const ZUtils::ErrorCode error = reader.load(file.constData());
    if (error.failed()) {
      logMessage("Error loading Prosket file %s: %s", file.constData(), error.text().c_str());
    } else {
      read = true;
      if (loadMainScene) {
        ZUtils::RefString root;
        reader.loadRootFilename(root);
        mainScene = utf8Text(root);
      }
      if (loadMainScene && !mainScene.isEmpty()) {
        // The scene open below reads the document itself, once the reader is gone.
      } else if (loadMainScene &&
                 (!environment.prompts ||
                  environment.prompts->question(
                      mainWindow ? mainWindow->widget() : nullptr, tr("Load config or abort"),
                      tr("The file is not associated with a zescene.\nLoad this as a "
                         "config file instead?"),
                      QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)) {
        // Leaves before any setting has been touched. Without a prompt interface nobody can be
        // asked, and the document is refused as if the answer were No.
        return false;
      } else {
        // Both start from the current values, so whatever loadOptions does not write stays as it
        // is.
        double time = rootAnimation->currentTime();
        double speed = rootAnimation->speed();
        reader.loadCamera(*sceneSettings, view, roll);
        reader.loadOptions(*sceneSettings, *appSettings, time, speed);
        if (loadSceneData) {
          QVector<CameraConfig*> loadedSlots;
          reader.loadCameras(loadedSlots, *sceneSettings);
          // The slots go to the application first, then the factory copies its camera list, then
          // the tracks are read and can refer to those slots. Another order would leave the
          // document's slots out of the factory's list.
          for (CameraConfig* slot : loadedSlots) onCamNew(slot, true);
          AppTimelineFactory factory(*this);
          reader.loadAnimationTracks(*rootAnimation, factory);
          // Applied once the tracks are in place, and just for scene data: reading the defaults
          // does not move the current time.
          rootAnimation->setCurrentTime(time, false);
          rootAnimation->setSpeed(speed);
          if (mainWindow) mainWindow->sceneWindow().updateAnimationControls(false);
          // Records from before this read must not be saved along with the document's own imports.
          appendedScenes.clear();
          SceneChanges changes;
          loadSceneChanges(reader, changes);
          replaySceneChanges(changes);
        }
      }
    }
  }
  if (!mainScene.isEmpty()) {
    // Checked by suffix. The warning appears if prompts are available; the document is refused
    // either way.
    if (!isSceneFile(mainScene)) {
      if (environment.prompts)
        environment.prompts->warning(
            mainWindow ? mainWindow->widget() : nullptr, tr("Error loading scene"),
            tr("Prosket file refers to a main scene file that is not a zescene.\nLoading "
               "aborted."));
      return false;
    }
    logMessage("Prosket file %s has associated zescene file", file.constData());
    // openScene reads this same document through loadConfig with loadMainScene off, so the two
    // functions do not call each other endlessly.
    openScene(mainScene, path, false, false);
    return !lastLoadFailed;
  }
  if (core) {
    zedx::Scene& scene = core->scene();
    // Still NaN means that no camera was read, and the current view position is kept.
    if (!std::isnan(view.offs.x)) {
      zedx::setViewTransform(scene.view.params, view);
      scene.view.params.changed = 1;
      core->onSceneChanged(true, false);
    }
    // The roll in every case: 0 after a read failure or without a camera.
    scene.view.params.rollAngle = roll;
    scene.view.params.changed = 1;
    core->onSceneChanged(true, false);
  }
  // A document that could not be read does not clear the modified mark.
  if (read && mainWindow) mainWindow->sceneWindow().setSceneModified(false);
  return read;
}

// loadDefaultsDocument chooses the file and calls back with its path. The callback applies
// settings and camera, and leaves camera slots, tracks and scene changes as they are.
void TesmorApp::loadDefaultConfig() {
  loadDefaultsDocument(environment.programFolder,
                       [this](const QString& path) { return loadConfig(path, false, false); });
}

// Brings the mirror and the window up to date after a load. The index -1 takes in the whole tree;
// any other index adds just that subtree, and the window receives a list of those objects. Lights
// and material names are rebuilt in full each time.
void TesmorApp::fillHierarchyList(int32_t rootIndex) {
  if (!core) return;
  zedx::Scene& scene = core->scene();
  ObjectListTable list;
  hierarchy.fill(
      scene.objectTree, rootIndex, [&scene](int32_t node) { return currentMaterialIndex(scene, node); },
      &list);
  SceneWindow* window = mainWindow ? &mainWindow->sceneWindow() : nullptr;
  if (window) window->processObjectList(list);
  // Needs the filled mirror, because the light names are looked up there.
  initLightsUI();
  materialNames.clear();
  if (scene.materials)
    for (const MaterialManager::ListEntry& material : scene.materials->materialList()) {
      // Names are kept to 127 bytes, as the panel's slots hold them.
      const char* text = material.name.c_str() ? material.name.c_str() : "";
      materialNames.append(QString::fromUtf8(text, int(strnlen(text, 127))));
    }
  if (window) window->setMaterialNames(materialNames);
}

// Rebuilds the light list and its widgets from the core's table. Position i in lightEntries is
// light i of the table, which the sun index and the widgets depend on, so a missing record keeps
// its place with default values and gets no widget.
void TesmorApp::initLightsUI() {
  if (!core) return;
  ZUtils::Stopwatch watch;
  const zedx::LightTable& lights = core->scene().lights;
  SceneWindow* window = mainWindow ? &mainWindow->sceneWindow() : nullptr;
  if (window) window->clearLightWidgets();
  // Emptied before resizing so that every element starts fresh. A light without a hierarchy entry
  // would otherwise keep the name of the light that was in its place before.
  lightEntries.clear();
  lightEntries.resize(size_t(lights.count()));
  for (int32_t i = 0; i < lights.count(); ++i) {
    SceneLightEntry& light = lightEntries[size_t(i)];
    zedx::initLightEntry(light.entry);
    const zedx::LightEx* record = lights[i];
    if (!record) continue;
    light.entry = record->entry;
    if (HierarchyEntry* entry = hierarchy.find(record->entry.uid)) {
      light.name = entry->name;
      entry->flags |= HierarchyEntry::kLight;
    }
    if (window) window->addLightWidget(light.entry, i, light.name);
  }
  // The filter works on the widgets, so they have to be added first.
  if (window) window->filterLightWidgets(lights.groups);
  logMessage("Initializing lights' UI took %.2f seconds.",
             double(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0);
}

// A null list means the current selection. Without a core there is none, and nothing is marked.
void TesmorApp::markHierarchyFlags(const zedx::IdList* ids, int32_t bits) {
  if (ids) {
    hierarchy.markFlags(*ids, bits);
  } else if (core) {
    zedx::IdList selected;
    core->scene().objectTree.selection.getIds(selected);
    hierarchy.markFlags(selected, bits);
  }
}

// Adds the parents to the selection, so the objects selected before stay selected, and makes it
// one undo step. Two siblings give their parent twice, which adds nothing further.
void TesmorApp::onSelectParents() {
  if (!core) return;
  zedx::IdList selected;
  core->scene().objectTree.selection.getIds(selected);
  zedx::IdList parents = hierarchy.parentsOf(selected);
  // Objects without a parent leave the undo stack untouched.
  if (!parents.count()) return;
  auto select = std::make_unique<SelectObjectsAction>(core.get(), std::move(parents), zedx::kSelectAdd, this);
  select->redo();
  pushAction(std::move(select), false);
}
