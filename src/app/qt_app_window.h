// The program's main window behind the application's AppWindow seam.
#pragma once

#include <QPointer>

#include "app/app_window.h"
#include "app/qt_scene_window.h"

class AppInterface;
class AppProps;
class SceneProps;
// Only declared here, because the header needs no more than a pointer to it. The destructor
// deletes through that pointer and so must stay where the class is complete.
class TesmorQMainWindow;
class UiPrompts;

// Owns the main window and offers two faces on it: this interface, and a SceneWindow for scene
// work. Both look through the same QPointer, so they learn together that the window is gone.
class QtAppWindow : public AppWindow {
 public:
  QtAppWindow(AppInterface* app, AppProps* appProps, SceneProps* sceneProps, UiPrompts* prompts);
  // Deletes the window unless it is already gone.
  ~QtAppWindow() override;

  MainWindowInterface& window() override;
  // The returned object is a member, so the reference must not be kept longer than this object.
  SceneWindow& sceneWindow() override { return sceneWindow_; }
  QWidget* widget() override;
  // The mailbox belongs to the viewport widget, so the reference ends with the window.
  FrameMailbox& frames() override;
  QSize viewportSize() const override;
  void showStatusMessage(const QString& text, int timeout) override;
  // `permille` runs from 0 to 1000; the bar appears with the first call.
  void showProgress(int permille) override;
  void updateStatusInfo(const StatusFigures& figures) override;
  void setGpuNames(const QStringList& names) override;
  void updateActionShortcut(int entry, int key) override;
  void refreshShortcutTables() override;
  void setViewportFrameVisible(bool visible) override;
  void setSupportedLightModes(int flags) override;
  void postInit() override;
  void activate() override;
  QImage grab() override;
  void beginSnapshotSequence(int images) override;
  void updateSnapshotProgress(int frame, int sample, int maxSamples) override;
  void endSnapshot(float seconds, int frame, int frames, bool aborted) override;
  void endSequence(float seconds, int frame, int frames, bool aborted) override;
  void setViewportMinimumSize(QSize size) override;
  QWidget* viewportWidget() override;
  void addCameraWidget(CameraConfig* camera) override;
  // The widget is destroyed later, from the event loop, not within the call.
  void removeCameraWidget(CameraConfig* camera) override;
  void setCurrentCamera(CameraConfig* camera) override;
  // Has no effect unless a recording is running, unlike toggleWalkthroughRecording.
  void stopWalkthroughRecording() override;
  void setToolsEnabled(bool enabled) override;
  // The opposite sense of setPanelsVisible: true here equals false there.
  void setPanelsHidden(bool hidden) override;
  void updateAnimationControls(bool playing) override;
  void updateUndoRedoActions(int kind, bool camera, const QString& undoText, const QString& redoText) override;
  void setLiveLinkStatus(LiveLinkInfo info) override;
  void onShowAllLightsChanged(bool showAll) override;
  void onAlwaysOnTop(bool onTop) override;
  void filterLightWidgets(const zedx::LightGroups& groups) override;
  void onUpdateAvailable(QVersionNumber version, QString name, QString url) override;
  void onUpdateNotAvailable() override;
  // `context` bounds the life of the callbacks: once it is destroyed they are no longer called.
  void connectUpdateRequests(QObject* context, std::function<void()> checkRequested,
                             std::function<void()> linkClicked) override;
  void updateSelectedObjects(const ZE::Table<zedx::MovableUID>& removed, const ZE::Table<zedx::MovableUID>& added,
                             const ZE::Table<int, -1>& removedLights, const ZE::Table<int, -1>& addedLights) override;
  void updateObjectVisibility(zedx::MovableUID uid, bool visible) override;
  void reloadLightEditor(int lightIndex, const zedx::LightEntry& entry) override;
  void deleteObjectItem(zedx::MovableUID uid) override;
  void setSceneModified(bool modified) override;
  bool isSceneModified() const override;
  void toggleFullscreen() override;
  bool panelsVisible() const override;
  void setPanelsVisible(bool show) override;
  void setRenderingPaused(bool pause) override;
  void setCollisions(bool on) override;
  int currentCameraIndex() const override;
  void toggleWalkthroughRecording() override;

 private:
  // Qt clears this when the window is destroyed, whoever does it.
  QPointer<TesmorQMainWindow> main_;
  // Bound to main_ itself, not to its value, so main_ must stay declared first: it is then
  // constructed before this member and destroyed after it.
  QtSceneWindow sceneWindow_{main_};
};
