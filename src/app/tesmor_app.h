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
#include <string>

#include "app/hot_keys.h"
#include "ui/live_link_info.h"
#include "app/system_facts.h"
#include "app/tesmor_command_server.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "settings/undo_stack.h"
#include "telemetry/update_check_downloader.h"
#include "ui/app_interface.h"

class AppRenderer;
class AppWindow;
class CameraConfig;
class LiveLinkProbe;
class QTimer;
class SceneProps;
class TesmorGUI;
class TestRunner;
class TestRunnerCore;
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

class TesmorApp : public QObject, public AppInterface {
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

  // Viewport input, object and light actions, scene-change replay (tesmor_app_input.cpp).
  void clearSelection();
  void resetAmbientOcclusion();
  void onFocusIn();
  void onFocusOut();

  // Files, images, snapshots, sequences, resolution, live link (tesmor_app_file.cpp).

  // Viewport capture (tesmor_app_capture.cpp) and telemetry (tesmor_app_telemetry.cpp).

  // The overlay and the test runner (tesmor_app_overlay.cpp, tesmor_app_runner.cpp).
  // Creates the overlay on the presentation device, active only with ZEDX_UNLOCK_IMGUI
  // non-zero; reads PROSKET_TEST_DROP.
  void createOverlay();
  // Whether the overlay is drawn this frame (active, outside first person and snapshots).
  bool overlayShown() const;
  // The overlay window's content, built each frame before rendering.
  void drawOverlayWindow();
  void drawOptionsOverlay();
  void overlayTabButton(const char* label, int tab, bool firstInRow);
  // The viewport's mouse and key events, offered to the overlay before anything else;
  // true when it took them (the input handler then leaves them alone).
  bool overlayTakesMouse(QMouseEvent* event);
  bool overlayTakesKey(QKeyEvent* event);
  // A dropped folder (folder mode) or suite file (suite mode); true when the runner
  // started. A file that is no suite leaves it inactive.
  bool startTestRun(const QString& path);
  // The runner's share of every tick: its figures, its next step and what it loads.
  void frameBookkeeping();
  // The path PROSKET_TEST_DROP names is dropped on the viewport once start-up is done.
  void dropTestPath();

  std::unique_ptr<TesmorGUI> overlay;
  std::unique_ptr<TestRunner> testRunner;
  std::unique_ptr<TestRunnerCore> testRunnerCore;
  int overlayTab = 0;
  // Set to 2 when the overlay consumed input; counts down once an overlay frame.
  int overlayInputMark = 0;
  float maxZDepth = 1.0f;
  float aoRadiusBound = 30.0f;
  // How long the last scene the runner opened took to load.
  float lastSceneLoadSeconds = 0.0f;
  QString testDropPath;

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
