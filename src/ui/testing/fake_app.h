// An application for interface tests: records each call as "name(arguments)" in order;
// what the controls read of it is plain fields a test sets. Property edits go through
// the settings layer's own actions onto a real SceneProps and two undo stacks, as the
// application's do, so step texts and merges are that layer's.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>

// The settings layer's light actions reach the renderer's hash map, which has a member
// named like Qt's `slots` keyword.
#pragma push_macro("slots")
#undef slots
#include "settings/edit_listener.h"
#include "settings/light_change_action.h"
#pragma pop_macro("slots")
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "settings/undo_stack.h"
#include "ui/app_interface.h"

// The viewport's view of the application: plain fields a test sets, and resets at once
// by assigning a fresh one.
struct FakeViewportState {
  bool presentation = true;
  bool overlayActive = false;
  bool captureStopsOnResize = false;
  bool paused = false;
  bool busy = false;
  bool snapshotRendering = false;
  bool dropHover = false;
  // Which dragged files the application takes (by default every one).
  std::function<bool(const QByteArray& path)> acceptsDrop;
  // The overlay's last wheel record.
  OverlayWheelRecord lastWheel;
};

class FakeApp : public AppInterface, public FakeViewportState {
 public:
  void onResolutionChange(int width, int height) override;
  void onFileAbortSnapshot() override;
  void onFileAbortSnapshotAndSave() override;

  void onViewportMouseEvent(QMouseEvent* event) override;
  bool hasPresentation() const override { return presentation; }
  bool resizePresentation(int width, int height) override;
  void setOverlayDisplaySize(int width, int height) override;
  bool overlayTakesWheel(const OverlayWheelRecord& record) override;
  void requestOverlayRedraw(int frames) override;
  void setGizmoViewport(int width, int height) override;
  void setGizmoHighlight(bool hover, bool drag) override;
  void navigateWheel(Qt::KeyboardModifiers modifiers, QWheelEvent* event) override;
  bool isRenderingPaused() const override { return paused; }
  bool isViewportBusy() const override { return busy; }
  bool isSnapshotRendering() const override { return snapshotRendering; }
  bool dropHoverHighlight() const override { return dropHover; }
  void setDropHoverHighlight(bool on) override;
  bool onDragEnter(const QByteArray& path) override;
  void onDrop(const QByteArray& path, Qt::KeyboardModifiers modifiers) override;
  void onCamLoad(CameraConfig* camera, bool instantly) override;
  void onCamOverwrite(CameraConfig* camera) override;
  void onCamDelete(CameraConfig* camera) override;
  void onCamRename(CameraConfig* camera, const QString& name) override;
  // Records "changeProperty(key, value, camera|scene)".
  bool changeProperty(const char* key, const QVariant& value, bool cameraStack) override;
  // The settings layer's item makers, with `prefs`' transition time.
  CameraAnimation* newCameraAnimation(CameraConfig* camera) override;
  CameraTransitionAnimation* newCameraTransition(CameraAnimation* before, CameraAnimation* after) override;
  NullAnimation* newPauseAnimation() override;
  AppProps& appProps() override { return prefs; }
  // Records "handleKey(press|release, key text)".
  void handleKey(QKeyEvent* event) override;
  const UndoStack& undoStack(bool camera) const override { return camera ? cameraStack : sceneStack; }
  void onMaterialSelectBy(int row) override;
  void onMaterialAssignToSelection(int row) override;
  // Record the ids as "[1, 2]".
  void onObjectsSelectionChanged(const MovableUidTable& selected, const MovableUidTable& deselected) override;
  void onObjectsToggleVisibility(MovableUidTable& objects, bool visible) override;
  void onObjectsDelete(zedx::MovableUID object, bool withChildren, bool isUserAction) override;
  // Records the move; `cameraOrder`, when set, is moved the same way.
  void onCamMovePosition(int from, int to) override;
  // The profile set in `profiles` (all zero for none).
  LightProfileInfo lightInfo(int lightIndex) override;
  // Records "onLightsChange(index)" and edits `lights` through the settings layer's
  // light actions and undo group onto the scene stack, as the application does.
  void onLightsChange(int lightIndex, const zedx::LightEntry& light) override;
  // Record "onBeginUndoGroup(title)" and "onEndUndoGroup()".
  void onBeginUndoGroup(const QString& title) override;
  void onEndUndoGroup() override;
  std::vector<zedx::MovableUID> selectedObjects() const override { return selection; }
  zedx::LightGroups currentLightGroups() const override { return lightGroups; }
  int hotKey(int keyId) const override { return hotKeys.value(keyId); }
  // Records "newCameraSlot(name)".
  void newCameraSlot(const QString& name) override;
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
  // Recorded only while hasNavigator is set.
  void setNavigatorPivotMode(int mode) override;
  void setNavigatorMouseFactor(float factor) override;
  AnimationGroupParallel* animationRoot() override { return &animation; }

  // Files, renders and captures: each records its call; the bool ones answer
  // `results` under their name (true when not set). saveConfig also writes a line to the
  // path and fails when it cannot.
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
  bool audioCaptureAvailable() override { return audioAvailable; }
  // Records "log(line)".
  void log(const QString& line) override;
  // Record "onPauseRender(true|false)" and "endWalkthroughRecording()"; logTail reads
  // `logText` and counts its calls in logTailCalls.
  void onPauseRender(bool pause) override;
  void endWalkthroughRecording() override;
  QByteArray logTail(qint64 from, qint64* total) override;

  QHash<QString, bool> results;
  bool audioAvailable = true;

  QStringList calls;

  bool hasNavigator = true;
  // The camera animation the animation bar drives.
  AnimationGroupParallel animation;
  // The hot-key table by id (absent ids have no key).
  QMap<int, int> hotKeys;

  // The application's copy of each light (a fresh entry until set), the profiles it
  // reports, the selection and the scene's groups of identical lights. Every change an
  // undo step applies (redo and undo alike) is stored here, then handed to lightApplied.
  std::map<int, zedx::LightEntry> lights;
  std::map<int, LightProfileInfo> profiles;
  std::vector<zedx::MovableUID> selection;
  zedx::LightGroups lightGroups;
  std::function<void(int lightIndex, const zedx::LightEntry& light)> lightApplied;

  // Property edits: a scene and its two undo stacks.
  SceneProps scene;
  UndoStack sceneStack{UndoStack::kSceneLimit};
  UndoStack cameraStack{UndoStack::kCameraLimit};
  // The preferences.
  AppProps prefs;
  // The program's log, as logTail hands it out.
  QByteArray logText;
  int logTailCalls = 0;
  // The application's camera list, as the saved-camera list's moves leave it.
  QList<CameraConfig*> cameraOrder;

 private:
  struct LightListener : EditListener {
    explicit LightListener(FakeApp* owner) : app(owner) {}
    FakeApp* app;
    void selectionApplied(const zedx::IdList&, const zedx::IdList&) override {}
    void transformsApplied(const zedx::IdList*) override {}
    void pivotsApplied(const zedx::IdList*) override {}
    void visibilityApplied(const zedx::IdList*, bool) override {}
    void materialsApplied(const zedx::IdList&, const zedx::IdList&) override {}
    void lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) override;
  };
  zedx::LightEntry& lightCopy(int lightIndex);

  LightListener lightListener_{this};
  LightUndoGroup lightGroup_;
};

// "[1, 2]": a table of object ids in the call records.
QString idList(const MovableUidTable& ids);

// A camera in the call records: its object name, or "null".
QString cameraName(const QObject* camera);

// "Ctrl|Shift|Alt" style names of the modifiers, for the call records.
QString modifierNames(Qt::KeyboardModifiers modifiers);
