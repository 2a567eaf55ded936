// The application controller: one per process, made by the program entry once the Qt
// application exists. The constructor builds what needs no GPU, opens the debug log and
// reads the telemetry opt-in; init creates the main window, the presentation object and
// the renderer core; a zero-interval timer then drives onIdleTick until the main window
// goes; the destructor tears everything down in a fixed order.
#pragma once

// Before Qt: the foundation's tables name members after Qt's keywords.
#include "app/hierarchy_mirror.h"
#include "settings/document_records.h"
#include "settings/edit_listener.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/app_camera_host.h"
#include "app/cursor_port.h"
#include "app/hot_keys.h"
#include "app/system_facts.h"
#include "app/telemetry_scene_records.h"
#include "app/telemetry_scene_start.h"
#include "app/tesmor_command_server.h"
#include "app/viewport_navigator.h"
#include "app/video_capture_control.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "settings/light_change_action.h"
#include "settings/undo_stack.h"
#include "telemetry/scene_render_stats.h"
#include "telemetry/tesmor_telemetry.h"
#include "telemetry/update_check_downloader.h"
#include "ui/app_interface.h"
#include "ui/live_link_info.h"

class AnimationGroupSequential;
class AppRenderer;
class AppWindow;
class CameraConfig;
class LiveLinkProbe;
class QTimer;
class SceneAnimation;
class SceneProps;
class TesmorTelemetry;
class TesmorGUI;
class TestRunner;
class TestRunnerCore;
class UiPrompts;

namespace zedx {
enum SelectionMode : int32_t;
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
  // An edit that already happened on screen (a navigation step, a held key's move):
  // absorbed by the stack's top entry when that merges it, else recorded by pushAction.
  RecordResult recordApplied(std::unique_ptr<Action> action, bool cameraStack);
  // The navigator's mouse sensitivity and roll-snap angle in degrees (kept by the
  // navigator once it exists).
  void setNavigatorSensitivity(float sensitivity);
  void setNavigatorRollSnap(float degrees);
  // The defaults document's settings into the properties, before they are announced
  // (the built-in document until the documents part loads the per-user one).
  void loadDefaultSettings();
  // The light editor's undo group: onLightsChange hands its edits to it while it is open.
  LightUndoGroup lightUndoGroup;
  // Connections connectSignals made from each settings object.
  int appPropsConnections = 0;
  int scenePropsConnections = 0;

 public slots:
  // The scene stack's forms of undo and redo.
  void onEditUndo();
  void onEditRedo();
  void onRedoLightGroups();
  // The navigation modifier: the mouse moves the view at a sixth of its speed.
  void onMouseSensModifierToggled(bool checked);
  void onNavigationPresetChanged(int value);
  void onNavigationPivotTypeChanged(int value);
  // A selection change by mode (a list click, a menu entry): applied and recorded.
  void onObjectsSelectionChanged(MovableUidTable& objects, zedx::SelectionMode mode);

 public:

  // Camera slots, the navigator, camera moves and playback (tesmor_app_camera.cpp).
  // Adds a camera slot to the list and the window; from a document, a slot of the same
  // name (other than the first) takes the new one's keyframes, lens and thumbnail instead.
  void onCamNew(CameraConfig* camera, bool fromConfig = false);
  // Applies a camera state (12 transform values, roll, focal length in millimetres).
  void setViewCamera(const float transform[12], float roll, double focalLengthMm);
  // Moves the view to a camera state: smoothly over camTransitionTime (at most a second
  // with capAtOneSecond) or at once; recorded on the camera stack unless its top entry
  // absorbs it. kind: SmoothCameraKind.
  void moveCameraTo(const ZUtils::Transform& transform, float roll, const CameraLensSettings& lens, bool animate,
                    bool capAtOneSecond, int kind);
  // The smooth move the frame step advances, and its step function.
  void setActiveCameraAction(SmoothChangeCameraAction* action, CameraStepFunction step);
  void releaseCameraAction(SmoothChangeCameraAction* action);
  void applyCameraTransitionStep(const CameraKeyframe& from, const CameraLensSettings& fromLens,
                                 const CameraKeyframe& to, const CameraLensSettings& toLens, double t);
  // The core's camera into the camera properties.
  void syncCamProps();
  // The blend of two lens blocks into the properties (rounded to float, through the setters).
  void interpolateCameraProps(double t, const CameraLensSettings& a, const CameraLensSettings& b);
  // A finished navigation drag becomes one camera entry (nothing when the view is unchanged).
  void recordCameraMove(const ZUtils::Transform& startTransform, float startRoll);
  void onFPSNavigation(bool enable);
  // Locks the transform tools while playing, in first person or in FPS navigation.
  void updateToolLock();
  // A new slot of the current view (null at the limit of 100, after the warning).
  CameraConfig* addCameraSlot(const QString& name);
  // While a slot bears the name, it becomes the name as given followed by " #2", " #3", ...
  void makeUniqueCameraName(QString& name) const;
  // Cuts the still head and tail of the walkthrough camera's keyframes.
  void trimWalkthroughKeyframes();
  // The navigator, made on first use once the core and the viewport exist (null before).
  ViewportNavigator* navigator();
  // The timeline's tracks ("Scene Animation", "Cameras Animation") and its connections;
  // once.
  void connectTimeline();
  void onSceneAnimationTime(const SceneAnimation& item, double time);
  // The frame step's smooth-move and walkthrough steps (tesmor_app_tick.cpp calls them).
  void stepCameraMove();
  void stepPlayback();
  void sampleWalkthrough();
  // The lens state's focal length (mm) when the field of view drives it, else its own.
  double focalLengthOf(const CameraLensSettings& lens) const;
  // The view camera as a keyframe at `time` (needs the core), and the lens block it has.
  CameraKeyframe currentCameraState(CameraLensSettings& lens, float time);

  // Declared before the undo stacks: their smooth moves release themselves through it.
  AppCameraHost cameraHost{*this};
  std::unique_ptr<CursorPort> cursorPort = std::make_unique<QtCursorPort>();
  std::unique_ptr<ViewportNavigator> viewNavigator;
  SmoothChangeCameraAction* activeCameraAction = nullptr;
  CameraStepFunction activeCameraStep = nullptr;
  QPointer<CameraConfig> currentCamera;
  QPointer<CameraConfig> walkthroughCamera;
  bool recordingWalkthrough = false;
  ZUtils::Stopwatch walkthroughWatch;
  ZUtils::Stopwatch animationWatch;
  // The tool put aside while the tools are locked; -1 for none.
  int savedTool = -1;
  bool playing = false;
  AnimationGroupSequential* sceneTrack = nullptr;
  AnimationGroupSequential* camerasTrack = nullptr;
  SceneAnimation* sceneAnimation = nullptr;
  // The scene animation's time last evaluated (NaN: none yet).
  float lastSceneAnimationTime = std::numeric_limits<float>::quiet_NaN();
  // How often the scene's animated transforms were evaluated (the tests read it).
  uint64_t sceneEvaluations = 0;

  // Scene opening, settings documents, the hierarchy, closing (tesmor_app_scene.cpp).
  // Replaces the scene with a file's, or with the scene the live link delivered
  // (fromLiveLink, no path). Its document is settingsPath, else the one beside the
  // scene (none for a test scene). The outcome is left in lastLoadFailed.
  void openScene(const QString& scenePath, const QString& settingsPath = QString(), bool isTestScene = false,
                 bool fromLiveLink = false);
  // Adds a file's objects to the scene as importGeometry, importMaterials and
  // importLights say. A transform (three axes, then the translation) other than all
  // zeros places what came: its bottom centre lands on the translation. With record the
  // append is kept for the document. False when nothing was appended.
  bool appendScene(const QString& path, float transform[12], bool record);
  static bool isSceneFile(const QString& name);
  static bool isConfigFile(const QString& name);
  void closeScene();
  void reportLoadStats();
  // The loaders record the core's status texts in SceneProps. Only a user's own table
  // that loaded (userOpen: the menu or a drop) turns postUseLUT on; reloads keep it.
  void loadEnvironmentImage(const QString& path, bool flipHorizontally);
  void loadBackgroundImage(const QString& path);
  void loadLUT(const QString& path, bool userOpen = false);
  // The images and table the scene properties name, loaded again.
  void reloadSceneImages();
  // A document: to path (empty: the one beside the scene); defaultsOnly the settings
  // alone; noSave only gathers (for the scene-save record). True when written.
  bool saveConfig(const QString& path, bool defaultsOnly, bool noSave, bool saveCamera);
  // Reads a document: its settings; with loadSceneData also its slots, tracks and
  // scene changes; with loadMainScene its scene is opened with it.
  bool loadConfig(const QString& path, bool loadMainScene, bool loadSceneData);
  void loadDefaultConfig();
  // The transforms (sorted by index), pivots and visibility of changed objects.
  void gatherSceneChanges(SceneChanges& changes) const;
  // The mirror, the object tree and the lights and materials panels for the whole scene
  // (-1) or an appended subtree.
  void fillHierarchyList(int32_t rootIndex);
  void initLightsUI();
  // ORs bits into the entries of the ids, or of the selection for null.
  void markHierarchyFlags(const zedx::IdList* ids, int32_t bits);
  void markMovedObjects(const zedx::IdList* ids) { markHierarchyFlags(ids, HierarchyEntry::kMoved); }
  void markMovedPivots(const zedx::IdList* ids) { markHierarchyFlags(ids, HierarchyEntry::kPivotChanged); }
  // EditListener.
  void selectionApplied(const zedx::IdList& deselected, const zedx::IdList& selected) override;
  void transformsApplied(const zedx::IdList* ids) override { markMovedObjects(ids); }
  void pivotsApplied(const zedx::IdList* ids) override { markMovedPivots(ids); }
  void visibilityApplied(const zedx::IdList* ids, bool visible) override;
  void materialsApplied(const zedx::IdList& ids, const zedx::IdList& materials) override;
  void lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) override;
  // A loaded document's scene changes onto the scene, imports first (tesmor_app_replay.cpp).
  void replaySceneChanges(const SceneChanges& changes);

  // An application copy of a scene light for the lights panel and the document.
  struct SceneLightEntry {
    zedx::LightEntry entry;
    ZUtils::RefString name;
  };
  // A scene appended to the open one, as the document keeps it.
  struct AppendedScene {
    SceneImport import;
    int32_t rootIndex = -1;
  };
  HierarchyMirror hierarchy;
  std::vector<SceneLightEntry> lightEntries;
  // The material manager's names, at most 127 characters each.
  QStringList materialNames;
  std::vector<AppendedScene> appendedScenes;
  ZE::Table<DeletedObject> deletedObjects;
  // Where the next pending append goes (all zeros: where the file puts it).
  float pendingAppendTransform[12] = {};
  // Set by the file menu's reload; the next open's telemetry reports it.
  bool reloadRequested = false;
  // Scenes loaded since start-up.
  int loadedScenes = 0;
  // The core's last load, in seconds, and the load statistics the Scene Stats show.
  float lastLoadSeconds = 0;
  int64_t uniqueTriangles = 0;
  int64_t instancedTriangles = 0;

  // Viewport input, object and light actions, scene-change replay (tesmor_app_input.cpp,
  // tesmor_app_objects.cpp, tesmor_app_replay.cpp).
  void clearSelection();
  void resetAmbientOcclusion();
  void onFocusIn();
  void onFocusOut();
  // What a focus loss does; a pause by the user runs it too but keeps first person and
  // FPS navigation on (leaveNavigationModes false).
  void focusLossSteps(bool leaveNavigationModes);
  // A pointer event at a render pixel for the gizmos and click selection.
  void handleScenePointer(int x, int y, Qt::KeyboardModifiers modifiers);
  // The selection's records get `bits` (moved, pivot moved).
  void markSelectedRecords(int32_t bits);
  // The hot keys 9 to 16 and 42 to 47 on a press; false for any other key.
  bool runCommandKey(int32_t combined);
  // The Edit menu's texts after a stack changed.
  void updateUndoTexts(bool cameraStack);
  // The mirror and the light list from the loaded scene.
  void mirrorScene();
  // The stored selections of the digit keys.
  zedx::IdList selectionSets[10];
  // The navigator's share of the viewport's mouse events (true while it drags), ending a
  // drag (recorded as one camera move), levelling the camera.
  bool navigateMouse(QMouseEvent* event, int buttons, int modifiers);
  bool navigatorDragging() const;
  void endNavigatorDrag();
  void levelCamera();
  bool isAnimationPlaying() const { return playing; }
  // The record key: starts a quick recording, or ends the one running.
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
  // A snapshot or sequence image: the snapshot settings in (the kept render state) and
  // out again.
  void enterSnapshotMode();
  void leaveSnapshotMode();
  // Starts the render of one image (a snapshot, or a sequence's first).
  void beginSnapshot();
  // Starts a sequence over the timeline's trimmed span, with a video of it when named.
  void renderSequence(const QString& videoFileName);
  // Ends the current image, saving it when asked; a sequence goes on with the next.
  void finishSnapshot(bool save);
  // Ends the snapshot or the whole sequence (the image so far saved when asked).
  void onFileAbortSnapshot(bool save);
  // Writes the current output as PNG: at once, or through a task of the core's task
  // manager (at once again while more than 1 GiB waits to be written).
  bool saveImageAsync(const std::string& path, bool async);
  // The frame step's share: moves a sequence's timeline at the start of an image, counts
  // the rendered sample and ends the image at its last one.
  void beforeSnapshotFrame();
  void afterSnapshotFrame(bool frameOk);
  // True (and the call queued again) while a scene or document load runs: a request
  // pumped out of the queue by a load's progress must wait until it has ended.
  bool deferWhileLoading(std::function<void()> request);
  // An image sequence is rendering, and the frame about to render takes its image's last
  // sample (the capture's frame count asks).
  bool isSequenceCapturing() const;
  bool isLastSequenceSample() const;

  // Bytes of PNG data handed to tasks and not written yet, process-wide.
  static inline std::atomic<int64_t> pendingImageBytes{0};
  // A sequence runs; the samples still to render for the current image (0: idle).
  bool sequenceRunning = false;
  int32_t remainingSamples = 0;
  ZUtils::Stopwatch snapshotWatch;
  ZUtils::Stopwatch sequenceWatch;
  // The snapshot's file, or the sequence's printf pattern with one integer conversion.
  std::string snapshotOutput;
  // The sequence's range on the timeline; sequenceFrame is the next one to render.
  int32_t sequenceFirstFrame = 0;
  int32_t sequenceFrame = 0;
  int32_t sequenceEndFrame = 0;
  float sequenceSeconds = 0.0f;
  // What a snapshot replaces, kept to restore it.
  struct KeptRenderState {
    bool kept = false;
    int32_t width = 0, height = 0;
    float denoiserAmount = 0.0f;
    bool motionBlur = false;
  } keptRenderState;
  // Depth of scene and document loads under way (a load pumps events through progress).
  int32_t loadDepth = 0;
  // The time an image saved beside the scene is named after.
  std::function<QDateTime()> imageClock = [] { return QDateTime::currentDateTime(); };

  // Viewport capture (tesmor_app_capture.cpp) and telemetry (tesmor_app_telemetry.cpp).
  // The record slots over the presentation object's capture, made on first use; null
  // without a presentation object.
  VideoCaptureControl* videoCaptureControl();
  // The frame step's count of video frames for this frame: 0 while nothing is captured;
  // in a sequence 1 exactly when its image's last sample renders; otherwise the frame
  // intervals passed since the last frame.
  int videoFramesToEncode();
  // After a frame that counted video frames: an encoder failure is shown and a running
  // snapshot or sequence aborted.
  void reportVideoEncoderError(int videoFrames);
  std::unique_ptr<VideoCaptureControl> videoControl;
  AppRenderer* videoControlRenderer = nullptr;

  // Telemetry: the service, made by init with the window; the feature flags and the
  // live-link time connected only when the opt-in is on then. Every record call does
  // nothing while telemetry is off or before the service exists.
  void startTelemetry();
  // The preferences' switch (connectSignals connects telemetryEnabledChanged here).
  void telemetrySetEnabled(bool on);
  // The undo feature flag, set on every undo while usage is recorded.
  void telemetryUndoUsed();
  // A feature flag of the session-end record that a slot sets (pause, flip axis, free
  // look, quick image save, select by material, play/stop), while telemetry is on.
  using TelemetryFeature = void (rirevezora::telemetrics::tesmor::FeaturesUsed::*)(bool);
  void telemetryFeatureUsed(TelemetryFeature set);
  // Once per run: at the end of a successful init (started) or when the requirements
  // are not met, with init's seconds so far.
  void telemetrySessionStarted(bool started, float seconds, const SystemFacts& facts);
  // After a successful scene load (openScene): the scene-start record with a new scene
  // identifier; the scene's statistics and stopwatch start afresh.
  void telemetrySceneOpened(SceneStartFacts facts);
  // A scene save (saveConfig for the scene's document; noSave from closeScene).
  void telemetrySceneSaved(bool noSave, const SceneChangeCounts& counts);
  // closeScene: the start-up scene's seconds, the unwritten save and the scene end, once
  // per opened scene.
  void telemetrySceneClosing();
  // The destructor, first: the open scene's end, then the session end.
  void telemetrySessionEnding();
  // renderFrame, after the statistics: a failed frame marks the scene; an interactive
  // frame (no snapshot, no sequence) adds its time, memory and render size.
  void telemetryFrame(bool ok, int64_t frameMicroseconds);
  // Snapshots and sequences (tesmor_app_file.cpp calls these).
  void telemetrySnapshotFinished(uint32_t samplesReached, float renderSeconds);
  void telemetrySequenceStarted(int frames);
  void telemetrySequenceFinished(float renderSeconds);
  std::unique_ptr<TesmorTelemetry> telemetry;
  SceneRenderStats sceneStats;
  std::string telemetrySceneId;
  // The scene stopwatch runs from construction; a scene's start is its stamp.
  ZUtils::Stopwatch telemetrySceneWatch;
  int64_t telemetrySceneStart = 0;
  bool telemetrySceneOpen = false;
  bool telemetrySessionOver = false;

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
