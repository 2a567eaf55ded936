// The application controller: one per process, made by the program entry once the Qt
// application exists. The constructor builds what needs no GPU, opens the debug log and
// reads the telemetry opt-in; init creates the main window, the presentation object and
// the renderer core; a zero-interval timer then drives onIdleTick until the main window
// goes; the destructor tears everything down in a fixed order.
#pragma once

#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "app/hierarchy_mirror.h"
#include "app/hot_keys.h"
#include "ui/live_link_info.h"
#include "app/system_facts.h"
#include "app/tesmor_command_server.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "settings/document_records.h"
#include "settings/edit_listener.h"
#include "settings/light_change_action.h"
#include "settings/undo_stack.h"
#include "telemetry/update_check_downloader.h"
#include "ui/app_interface.h"

class AppRenderer;
class AppWindow;
class CameraConfig;
class LiveLinkProbe;
class QTimer;
class SceneProps;
class UiPrompts;

namespace zedx {
class SceneImporter;
class TesmorCore;
struct CoreStatistics;
}  // namespace zedx

// What the application gets from the program (or a test) instead of reaching for it.
struct AppEnvironment {
  UiPrompts* prompts = nullptr;
  // Makes the main window; the program's makes QtAppWindow.
  std::function<std::unique_ptr<AppWindow>(class TesmorApp&)> makeWindow;
  // The machine the requirements are checked on.
  std::function<SystemFacts()> systemFacts = currentSystemFacts;
  // The program's folder: the start-up scene is under it, the descriptor libraries in
  // its "plugins" folder.
  QString programFolder;
};

class TesmorApp : public QObject, public AppInterface, public EditListener {
  Q_OBJECT

 public:
  explicit TesmorApp(AppEnvironment environment);
  ~TesmorApp() override;

  // Creates the window, the presentation object and the core, loads the start-up scene
  // and starts the idle timer; false when the program cannot run (shown already).
  bool init(const std::string& commandLine);
  // Creates the main window, its two connections and the hot-key table.
  bool createMainWindow();
  // Fills the navigation-preset entries (not in first-person or FPS navigation mode).
  void applyNavigationPreset();

  // Loads a scene into the core (later parts do the whole open).
  bool openScene(const QString& path);

  // The idle tick and its frame step.
  void onIdleTick();
  void renderFrame();

  // What the log holds so far.
  QByteArray logCopy() const;
  // The core's progress: the status line, the progress bar, and events pumped while a
  // tick or the start-up waits.
  void onCoreProgress(const char* message, uint64_t done, uint64_t total);
  bool isSceneNotReady() const;

  // AppInterface.
  void onResolutionChange(int width, int height) override;
  void onViewportMouseEvent(QMouseEvent* event) override;
  bool hasPresentation() const override;
  bool resizePresentation(int width, int height) override;
  void setOverlayDisplaySize(int width, int height) override;
  bool overlayTakesWheel(const OverlayWheelRecord& record) override;
  void requestOverlayRedraw(int frames) override;
  void setGizmoViewport(int width, int height) override;
  void setGizmoHighlight(bool hover, bool drag) override;
  void navigateWheel(Qt::KeyboardModifiers modifiers, QWheelEvent* event) override;
  bool isRenderingPaused() const override;
  bool isViewportBusy() const override;
  bool isSnapshotRendering() const override;
  bool dropHoverHighlight() const override;
  void setDropHoverHighlight(bool on) override;
  bool onDragEnter(const QByteArray& path) override;
  void onDrop(const QByteArray& path, Qt::KeyboardModifiers modifiers) override;
  void onCamLoad(CameraConfig* camera, bool instantly) override;
  void onCamOverwrite(CameraConfig* camera) override;
  void onCamDelete(CameraConfig* camera) override;
  void onCamRename(CameraConfig* camera, const QString& name) override;
  void onFileAbortSnapshot() override;
  void onFileAbortSnapshotAndSave() override;
  bool changeProperty(const char* key, const QVariant& value, bool cameraStack) override;
  CameraAnimation* newCameraAnimation(CameraConfig* camera) override;
  CameraTransitionAnimation* newCameraTransition(CameraAnimation* before, CameraAnimation* after) override;
  NullAnimation* newPauseAnimation() override;
  AppProps& appProps() override { return *appSettings; }
  void handleKey(QKeyEvent* event) override;
  const UndoStack& undoStack(bool cameraStack) const override {
    return cameraStack ? cameraUndo : sceneUndo;
  }
  void onMaterialSelectBy(int row) override;
  void onMaterialAssignToSelection(int row) override;
  void onObjectsSelectionChanged(const MovableUidTable& selected, const MovableUidTable& deselected) override;
  void onObjectsToggleVisibility(MovableUidTable& objects, bool visible) override;
  void onObjectsDelete(zedx::MovableUID object, bool withChildren, bool isUserAction) override;
  void onCamMovePosition(int from, int to) override;
  void onFileReloadScene() override;
  void onEditUndo(bool camera) override;
  void onEditRedo(bool camera) override;
  void onSelectParents() override;
  void onFlipUpAxis() override;
  void onFrameView() override;
  void onStartLiveLinkServer() override;
  void onStopLiveLinkServer() override;
  void onChangeLiveLinkPort() override;
  void onFirstPerson(bool enter) override;
  void onToggleAnimation(bool play) override;
  void setNavigatorPivotMode(int mode) override;
  void setNavigatorMouseFactor(float factor) override;
  AnimationGroupParallel* animationRoot() override { return rootAnimation; }
  int hotKey(int keyId) const override {
    return keyId > 0 && keyId < HotKeyTable::kEntries ? hotKeys[keyId] : 0;
  }
  void newCameraSlot(const QString& name) override;
  void onFileOpen(const QString& fileName) override;
  bool onFileOpenConfig(const QString& fileName, bool loadMainScene) override;
  bool onFileSaveConfig() override;
  bool onFileSaveConfigAs(const QString& fileName) override;
  bool onFileSaveImage(const QString& fileName) override;
  bool onFileSaveImageInDir() override;
  void onFileRenderSnapshot(const QString& fileName) override;
  void onFileRenderSequence(const QString& imageFileName, const QString& videoFileName) override;
  void onPostLUTOpen(const QString& fileName) override;
  void onEnvOpen(const QString& fileName) override;
  void onBackgroundOpen(const QString& fileName) override;
  bool saveConfig(const QString& path) override;
  bool loadConfig(const QString& path) override;
  void startEncoding(bool useEngineResolution, const QString& fileName, bool generateName) override;
  void endEncoding() override;
  void onRecordWalkthrough(bool record) override;
  bool audioCaptureAvailable() override;
  void log(const QString& line) override;
  LightProfileInfo lightInfo(int lightIndex) override;
  void onLightsChange(int lightIndex, const zedx::LightEntry& light) override;
  void onBeginUndoGroup(const QString& title) override;
  void onEndUndoGroup() override;
  std::vector<zedx::MovableUID> selectedObjects() const override;
  zedx::LightGroups currentLightGroups() const override;
  void onPauseRender(bool pause) override;
  void endWalkthroughRecording() override;
  QByteArray logTail(qint64 from, qint64* total) override;

  // Records an edit that is already applied on the scene or the camera stack.
  RecordResult pushAction(std::unique_ptr<Action> action, bool cameraStack);

  // Property edits into the renderer, and undo (tesmor_app_props.cpp).
  // Connects the settings' change signals to the renderer and the window; announces
  // every value once at the end.
  void connectSignals();

  // Camera slots, the navigator, camera moves and playback (tesmor_app_camera.cpp).
  // Adds a camera slot to the list and the window (from a document: no thumbnail pass).
  void onCamNew(CameraConfig* camera, bool fromConfig = false);
  // Applies a camera state (12 transform values, roll, focal length in millimetres).
  void setViewCamera(const float transform[12], float roll, double focalLengthMm);

  // Scene opening, settings documents, the hierarchy, closing (tesmor_app_scene.cpp).
  static bool isSceneFile(const QString& name);
  static bool isConfigFile(const QString& name);
  void closeScene();
  void reportLoadStats();

  // Viewport input, object and light actions, scene-change replay (tesmor_app_input.cpp,
  // tesmor_app_objects.cpp, tesmor_app_replay.cpp).
  void clearSelection();
  void resetAmbientOcclusion();
  void onFocusIn();
  void onFocusOut();
  // A pointer event at a render pixel for the gizmos and click selection.
  void handleScenePointer(int x, int y, Qt::KeyboardModifiers modifiers);
  // The selection's records get `bits` (moved, pivot moved).
  void markSelectedRecords(int32_t bits);
  // The hot keys 9 to 16 and 42 to 47 on a press; false for any other key.
  bool runCommandKey(int32_t combined);
  // provided by the undo part: the Edit menu's texts after a stack changed.
  void updateUndoTexts(bool cameraStack);
  // provided by the scene part: the mirror and the light list from the loaded scene.
  void mirrorScene();
  // A document's object changes onto the scene just loaded, imports first.
  void replaySceneChanges(const SceneChanges& changes);
  // The actions' callbacks.
  void selectionApplied(const zedx::IdList& deselected, const zedx::IdList& selected) override;
  void transformsApplied(const zedx::IdList* ids) override;
  void pivotsApplied(const zedx::IdList* ids) override;
  void visibilityApplied(const zedx::IdList* ids, bool visible) override;
  void materialsApplied(const zedx::IdList& ids, const zedx::IdList& materials) override;
  void lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) override;
  // provided by the scene part: the mirror of the object tree, the lights panel's light
  // list, the stored selections of the digit keys and the deleted objects.
  HierarchyMirror hierarchy;
  std::vector<zedx::LightEntry> lightEntries;
  zedx::IdList selectionSets[10];
  ZE::Table<DeletedObject> deletedObjects;
  bool appendScene(const QString& path, const ZUtils::Transform& placement, bool record);
  // provided by the scene part: the loaders a drop calls.
  void loadEnvironmentImage(const QString& path, int flags);
  void loadLUT(const QString& path);
  // provided by the camera part: the navigator's share of the viewport's mouse events
  // (true while it drags), ending a drag, right-button navigation, levelling the camera.
  bool navigateMouse(QMouseEvent* event, int buttons, int modifiers);
  bool navigatorDragging() const;
  void endNavigatorDrag(bool recordMove);
  void onFPSNavigation(bool on);
  void levelCamera();
  bool isAnimationPlaying() const;
  // provided by the overlay part: the overlay sees input first while it shows.
  bool overlayTakesMouse(QMouseEvent* event);
  bool overlayTakesKey(QKeyEvent* event);
  // provided by the runner part: a suite file (false when it holds no tests) or a folder.
  bool startTestRun(const QString& path, bool folder);
  // provided by the capture part.
  void toggleVideoRecording();
  // The drop placement (3 x 4, the identity while no drag moved it) a scene is merged at.
  ZUtils::Transform dropPlacement{};
  bool sceneDrag = false;
  bool dropHover = false;
  bool shiftReleased = true;
  bool leftButtonHeld = false;
  bool movementKeyUsed = false;
  bool overlayInput = false;
  // Object ids as the scene's selection stands after the actions' callbacks.
  std::set<int32_t> selectedIds;
  // The lights panel's undo group: a grouped edit of several lights is one entry.
  LightUndoGroup lightGroup;

  // Files, images, snapshots, sequences, resolution, live link (tesmor_app_file.cpp).

  // Viewport capture (tesmor_app_capture.cpp) and telemetry (tesmor_app_telemetry.cpp).

  // The overlay and the test runner (tesmor_app_overlay.cpp, tesmor_app_runner.cpp).

  AppEnvironment environment;
  AppProps* appSettings = nullptr;
  SceneProps* sceneSettings = nullptr;
  std::unique_ptr<AppWindow> mainWindow;
  std::unique_ptr<zedx::SceneImporter> importer;
  std::unique_ptr<AppRenderer> renderer;
  std::unique_ptr<zedx::TesmorCore> core;
  std::unique_ptr<LiveLinkProbe> liveLink;
  QPointer<QTimer> idleTimer;
  UpdateCheckDownloader downloader;

  HotKeyTable hotKeys;
  UndoStack sceneUndo{50};
  UndoStack cameraUndo{100};
  QList<CameraConfig*> cameras;
  // The animation's parallel root (the scene and camera groups come with their part).
  AnimationGroupParallel* rootAnimation = nullptr;
  // The slot waiting for its thumbnail.
  QPointer<CameraConfig> thumbnailPending;

  bool paused = false;
  bool autoPaused = false;
  bool firstPersonMode = false;
  bool fpsNavigationMode = false;
  // Clear from construction to the end of the first tick, cleared at the start of every
  // tick, set during the GPU frame and at the end of every tick.
  bool pumpingEvents = false;
  bool lastLoadFailed = false;
  bool startupScene = false;
  bool previousFrameFailed = false;
  uint64_t frameCounter = 0;
  int32_t liveLinkState = 0;
  int32_t liveLinkPort = 0;
  int32_t renderWidth = 1280;
  int32_t renderHeight = 720;
  QString pendingScenePath;
  QString pendingAppendPath;
  // The telemetry opt-in as read at construction.
  bool telemetryOptIn = false;
  // The local endpoint that asks for files to be opened; started last in init.
  TesmorCommandServer commandServer;

  ZUtils::Stopwatch frameWatch;
  ZUtils::Stopwatch sessionWatch;
  ZUtils::Stopwatch startupSceneWatch;
  // The core's statistics as last read.
  std::unique_ptr<zedx::CoreStatistics> lastStatistics;
  int64_t lastStatisticsPush = -1000;
  // Frames rendered since construction (statistics for the status line).
  uint64_t renderedFrames = 0;
  // The window's screenshot: saved to this file after that many frames, then quit.
  QString screenshotPath;
  int screenshotFrames = 8;

 signals:
  void liveLinkToggled(LiveLinkInfo info);
  // A screenshot was written (or failed: empty path).
  void screenshotTaken(QString path);

 private:
  void openDebugLog();
  void readLiveLink();
  void pushStatistics();
  void takeThumbnail();
  void maybeTakeScreenshot();
  void writeLog(const char* text);
  static void logHandler(void* user, const char* text, int, int);

  LogHandler previousLogHandler{nullptr, nullptr};
  mutable QReadWriteLock logLock;
  QFile logFile;
  QByteArray logText;
  uint64_t framesSinceOpen = 0;
  uint64_t framesAtLastPush = 0;
};
