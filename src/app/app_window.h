// What the application core asks of its main window, apart from the window operations
// the controls share (MainWindowInterface). The program's QtAppWindow wraps
// TesmorQMainWindow; tests use a fake that records the calls.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <functional>

#include "foundation/light_state.h"
#include "ui/live_link_info.h"

class CameraConfig;
#include "foundation/light_state.h"
#include "foundation/table.h"

class FrameMailbox;
class MainWindowInterface;
class SceneWindow;
class QWidget;
struct StatusFigures;

class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual MainWindowInterface& window() = 0;
  // What opening and closing a scene asks of the window.
  virtual SceneWindow& sceneWindow() = 0;
  // The top-level widget (the parent of dialogs and of the idle timer); null for a fake.
  virtual QWidget* widget() = 0;
  // Where presented frames go, and the viewport's size.
  virtual FrameMailbox& frames() = 0;
  virtual QSize viewportSize() const = 0;

  // The status line: a message for timeout milliseconds (0: until the next one).
  virtual void showStatusMessage(const QString& text, int timeout) = 0;
  // The progress bar at permille (0 to 1000), shown if hidden.
  virtual void showProgress(int permille) = 0;
  virtual void updateStatusInfo(const StatusFigures& figures) = 0;
  virtual void setGpuNames(const QStringList& names) = 0;
  // Gives the menu action bound to a hot-key entry its key.
  virtual void updateActionShortcut(int entry, int key) = 0;
  // The shortcuts window's tables show the keys the hot-key table holds now.
  virtual void refreshShortcutTables() = 0;
  // The frame around the viewport (hidden while a scene loads).
  virtual void setViewportFrameVisible(bool visible) = 0;
  // The light-sampling choices the advanced scene settings offer (capability flags).
  virtual void setSupportedLightModes(int flags) = 0;
  // Shows the window once the renderer runs.
  virtual void postInit() = 0;
  virtual void activate() = 0;
  // The window as it is drawn.
  virtual QImage grab() = 0;

  // The snapshot and sequence progress: opened for that many images, updated per sample,
  // and told when an image or the whole sequence ends.
  virtual void beginSnapshotSequence(int images) = 0;
  virtual void updateSnapshotProgress(int frame, int sample, int maxSamples) = 0;
  virtual void endSnapshot(float seconds, int frame, int frames, bool aborted) = 0;
  virtual void endSequence(float seconds, int frame, int frames, bool aborted) = 0;
  // The viewport's smallest size: 0 x 0 lets a snapshot's aspect shrink it freely.
  virtual void setViewportMinimumSize(QSize size) = 0;
  // Cameras and navigation: the viewport widget the navigator maps the cursor into; the
  // saved-camera list's entries (added, removed with the list laid out again, the
  // current one highlighted); the walkthrough-record action switched off (which stops
  // the recording); the transform tools' actions; the interface panels hidden for first
  // person; the animation bar after playback changed.
  virtual QWidget* viewportWidget() = 0;
  virtual void addCameraWidget(CameraConfig* camera) = 0;
  virtual void removeCameraWidget(CameraConfig* camera) = 0;
  virtual void setCurrentCamera(CameraConfig* camera) = 0;
  virtual void stopWalkthroughRecording() = 0;
  virtual void setToolsEnabled(bool enabled) = 0;
  virtual void setPanelsHidden(bool hidden) = 0;
  virtual void updateAnimationControls(bool playing) = 0;
  // The Edit menu's undo and redo entries of one stack after a push (kind 0), an undo (1)
  // or a redo (2); an empty text disables its entry.
  virtual void updateUndoRedoActions(int kind, bool camera, const QString& undoText, const QString& redoText) = 0;
  // The live-link indicator and menu follow the server's state.
  virtual void setLiveLinkStatus(LiveLinkInfo info) = 0;
  // The preferences the window shows itself: every light's own editor, the window on top.
  virtual void onShowAllLightsChanged(bool showAll) = 0;
  virtual void onAlwaysOnTop(bool onTop) = 0;
  // Groups the lights panel's editors by the scene's groups of identical lights.
  virtual void filterLightWidgets(const zedx::LightGroups& groups) = 0;
  // The update check's answers, and the window's requests: a check asked for from the
  // menu, the update link clicked. The callbacks live as long as `context`.
  virtual void onUpdateAvailable(QVersionNumber version, QString name, QString url) = 0;
  virtual void onUpdateNotAvailable() = 0;
  virtual void connectUpdateRequests(QObject* context, std::function<void()> checkRequested,
                                     std::function<void()> linkClicked) = 0;
  // What viewport input and the object and light edits ask of the window (nothing by
  // default).
  // The object tree and the lights list follow a selection change (lights by index, -1
  // for a light without an entry).
  virtual void updateSelectedObjects(const ZE::Table<zedx::MovableUID>&, const ZE::Table<zedx::MovableUID>&,
                                     const ZE::Table<int, -1>&, const ZE::Table<int, -1>&) {}
  virtual void updateObjectVisibility(zedx::MovableUID, bool) {}
  // The light editor at that index, if there is one, shows the light.
  virtual void reloadLightEditor(int, const zedx::LightEntry&) {}
  // Deletes an object through the object tree, without asking (a replayed deletion).
  virtual void deleteObjectItem(zedx::MovableUID) {}
  // The close prompt asks while this is set.
  virtual void setSceneModified(bool) {}
  virtual bool isSceneModified() const { return false; }
  virtual void toggleFullscreen() {}
  // Whether the bars and panels show; showing or hiding all of them.
  virtual bool panelsVisible() const { return true; }
  virtual void setPanelsVisible(bool) {}
  // Pauses (true) or resumes rendering as the pause action does.
  virtual void setRenderingPaused(bool) {}
  // The camera collisions as the collision action sets them.
  virtual void setCollisions(bool) {}
  // The saved-camera list's current entry.
  virtual int currentCameraIndex() const { return 0; }
  // The record-camera action toggled.
  virtual void toggleWalkthroughRecording() {}
};
