// What the interface asks of the application. The application object implements it and
// hands it to the window, which passes it on to the controls it builds; src/ui never
// sees the application itself.
#pragma once

#include <QByteArray>
#include <QVariant>
#include <Qt>

#include "ui/main_window_meta_types.h"
#include <vector>

#include "foundation/light_state.h"
#include "ui/light_profile_info.h"
#include "ui/overlay_wheel_record.h"

class AnimationGroupParallel;
class AppProps;
class CameraAnimation;
class CameraConfig;
class CameraTransitionAnimation;
class NullAnimation;
class QKeyEvent;
class QMouseEvent;
class QString;
class QWheelEvent;
class UndoStack;

class AppInterface {
 public:
  virtual ~AppInterface() = default;

  // Resizes the renderer's outputs to a new render resolution (reports its own failure).
  virtual void onResolutionChange(int width, int height) = 0;

  // The viewport: its mouse presses, releases, double clicks and moves (also the moves a
  // drag over it makes).
  virtual void onViewportMouseEvent(QMouseEvent* event) = 0;
  // Both the presentation object and the overlay exist, so a resize can reach them.
  virtual bool hasPresentation() const = 0;
  // Resizes the swap chain; true when a running video capture stopped because of it.
  virtual bool resizePresentation(int width, int height) = 0;
  virtual void setOverlayDisplaySize(int width, int height) = 0;
  // Offers a wheel turn to the overlay; true when the overlay is active and took it.
  virtual bool overlayTakesWheel(const OverlayWheelRecord& record) = 0;
  // Asks the overlay to be drawn again for that many frames.
  virtual void requestOverlayRedraw(int frames) = 0;
  // The renderer core's gizmo layer: the viewport size and the hover and drag display.
  virtual void setGizmoViewport(int width, int height) = 0;
  virtual void setGizmoHighlight(bool hover, bool drag) = 0;
  // Hands a wheel turn to the camera navigator, when there is one.
  virtual void navigateWheel(Qt::KeyboardModifiers modifiers, QWheelEvent* event) = 0;
  virtual bool isRenderingPaused() const = 0;
  // The viewport must not drive navigation or the gizmos (a scene is loading).
  virtual bool isViewportBusy() const = 0;
  // A snapshot render has samples left to take.
  virtual bool isSnapshotRendering() const = 0;
  // The highlight shown while a scene file is dragged over the viewport.
  virtual bool dropHoverHighlight() const = 0;
  virtual void setDropHoverHighlight(bool on) = 0;
  // A file (UTF-8 path) dragged over the viewport: whether the application takes it.
  virtual bool onDragEnter(const QByteArray& path) = 0;
  // The file dropped, with the Shift, Ctrl and Alt keys held.
  virtual void onDrop(const QByteArray& path, Qt::KeyboardModifiers modifiers) = 0;

  // Saved cameras: moves the view to the camera (at once, or as a smooth transition) and
  // makes it the current one; overwrites it with the current view; deletes it; renames it.
  virtual void onCamLoad(CameraConfig* camera, bool instantly) = 0;
  virtual void onCamOverwrite(CameraConfig* camera) = 0;
  virtual void onCamDelete(CameraConfig* camera) = 0;
  virtual void onCamRename(CameraConfig* camera, const QString& name) = 0;
  // Stops the running snapshot or sequence render; nothing is saved.
  virtual void onFileAbortSnapshot() = 0;
  // Stops the running snapshot render and saves the image as rendered so far.
  virtual void onFileAbortSnapshotAndSave() = 0;
  // The one way a dialog or panel edits a scene property: sets it at once and records an
  // undo step, on the camera stack when cameraStack is set, else on the scene stack,
  // merged into the stack's top step for the same property within a second. True when
  // the property took the value (a refused value records nothing).
  virtual bool changeProperty(const char* key, const QVariant& value, bool cameraStack) = 0;

  // New items of the camera animation, spanning from 0: a camera item over a saved camera,
  // a transition between two camera items, a pause; the caller takes them.
  virtual CameraAnimation* newCameraAnimation(CameraConfig* camera) = 0;
  virtual CameraTransitionAnimation* newCameraTransition(CameraAnimation* before, CameraAnimation* after) = 0;
  virtual NullAnimation* newPauseAnimation() = 0;
  // The preferences (the transition time of new items).
  virtual AppProps& appProps() = 0;
  // The main window's key presses and releases, each once.
  virtual void handleKey(QKeyEvent* event) = 0;
  // The scene's (false) or the camera's (true) undo stack, for the close prompt.
  virtual const UndoStack& undoStack(bool cameraStack) const = 0;
  // The materials page: selects the objects using the material in a row of its list, or
  // gives that material to the selected objects.
  virtual void onMaterialSelectBy(int row) = 0;
  virtual void onMaterialAssignToSelection(int row) = 0;

  // The object tree: the objects the user selected and deselected in it; objects shown or
  // hidden by their check boxes (the application may take the table's contents); an object
  // deleted, with its children or not, by the user or by a replayed document.
  virtual void onObjectsSelectionChanged(const MovableUidTable& selected, const MovableUidTable& deselected) = 0;
  virtual void onObjectsToggleVisibility(MovableUidTable& objects, bool visible) = 0;
  virtual void onObjectsDelete(zedx::MovableUID object, bool withChildren, bool isUserAction) = 0;
  // The saved-camera list moved the camera at `from` so that it now stands at `to`.
  virtual void onCamMovePosition(int from, int to) = 0;
  // The lights panel: the loaded photometric profile of a light (all zero without one);
  // a light editor's change, one undoable edit (or part of the open group); the group
  // that makes one undo step of a group's changes; the selected objects; the scene's
  // groups of identical lights.
  virtual LightProfileInfo lightInfo(int lightIndex) = 0;
  virtual void onLightsChange(int lightIndex, const zedx::LightEntry& light) = 0;
  virtual void onBeginUndoGroup(const QString& title) = 0;
  virtual void onEndUndoGroup() = 0;
  virtual std::vector<zedx::MovableUID> selectedObjects() const = 0;
  virtual zedx::LightGroups currentLightGroups() const = 0;
  // Files. An empty name does nothing (or returns false). onFileOpen opens a scene, or
  // applies a settings document and opens its scene; onFileOpenConfig loads a settings
  // document, the scene too with loadMainScene; the saves write the document beside the
  // scene or to fileName and mark both undo stacks saved.
  virtual void onFileOpen(const QString& fileName) = 0;
  virtual bool onFileOpenConfig(const QString& fileName, bool loadMainScene) = 0;
  virtual bool onFileSaveConfig() = 0;
  virtual bool onFileSaveConfigAs(const QString& fileName) = 0;
  // The current output as PNG: to fileName, or beside the scene under a time-stamped name.
  virtual bool onFileSaveImage(const QString& fileName) = 0;
  virtual bool onFileSaveImageInDir() = 0;
  // A high-quality snapshot to fileName; a sequence of images, a video or both.
  virtual void onFileRenderSnapshot(const QString& fileName) = 0;
  virtual void onFileRenderSequence(const QString& imageFileName, const QString& videoFileName) = 0;
  // Loads (or previews) a look-up table, an environment image, a background image.
  virtual void onPostLUTOpen(const QString& fileName) = 0;
  virtual void onEnvOpen(const QString& fileName) = 0;
  virtual void onBackgroundOpen(const QString& fileName) = 0;
  // The current scene settings as a settings document at path; a document's settings
  // applied to the open scene. True on success.
  virtual bool saveConfig(const QString& path) = 0;
  virtual bool loadConfig(const QString& path) = 0;
  // Viewport capture: starts encoding to fileName (the application names the file with
  // generateName); ends a running capture (nothing when none runs).
  virtual void startEncoding(bool useEngineResolution, const QString& fileName, bool generateName) = 0;
  virtual void endEncoding() = 0;
  // Starts or stops recording the camera walkthrough.
  virtual void onRecordWalkthrough(bool record) = 0;
  // Whether an audio capture device can be opened.
  virtual bool audioCaptureAvailable() = 0;
  // A line of the program's log.
  virtual void log(const QString& line) = 0;

  // The menus' and tool bar's commands.
  virtual void onFileReloadScene() = 0;
  // On the scene stack, or the camera stack with camera set.
  virtual void onEditUndo(bool camera) = 0;
  virtual void onEditRedo(bool camera) = 0;
  virtual void onSelectParents() = 0;
  virtual void onFlipUpAxis() = 0;
  virtual void onFrameView() = 0;
  virtual void onStartLiveLinkServer() = 0;
  virtual void onStopLiveLinkServer() = 0;
  virtual void onChangeLiveLinkPort() = 0;
  // Enters (true) the free-look navigation mode.
  virtual void onFirstPerson(bool enter) = 0;
  // Starts or stops playing the camera animation.
  virtual void onToggleAnimation(bool play) = 0;
  // The viewport navigator's pivot (0 ray hit, 1 target, 2 selection) and mouse speed
  // factor; nothing while there is no navigator.
  virtual void setNavigatorPivotMode(int mode) = 0;
  virtual void setNavigatorMouseFactor(float factor) = 0;
  // The camera animation the animation bar plays and edits.
  virtual AnimationGroupParallel* animationRoot() = 0;

  // The key code of a hot-key id 1 to 47 (Qt key and modifier bits; the mouse buttons as
  // 1 left, 2 right, 4 middle in place of a key), 0 for none.
  virtual int hotKey(int keyId) const = 0;
  // Saves the current view as a new camera in the saved-camera list (an empty name: the
  // next free default name).
  virtual void newCameraSlot(const QString& name) = 0;

  // The view-state slots' calls. Switches the application's pause state.
  virtual void onPauseRender(bool pause) = 0;
  // Ends a walkthrough recording the window stopped by pausing: clears the recording
  // flag, trims repeated keyframes when the preference says so, drops the recorded camera.
  virtual void endWalkthroughRecording() = 0;
  // The program's log after byte `from` (empty when it has not grown), and its whole
  // length in `total`; taken under the log's read lock, which the caller never holds.
  virtual QByteArray logTail(qint64 from, qint64* total) = 0;
};
