// The program's main window behind the application's AppWindow seam.
#pragma once

#include <QPointer>

#include "app/app_window.h"

class AppInterface;
class AppProps;
class SceneProps;
class TesmorQMainWindow;
class UiPrompts;

class QtAppWindow : public AppWindow {
 public:
  QtAppWindow(AppInterface* app, AppProps* appProps, SceneProps* sceneProps, UiPrompts* prompts);
  // Deletes the window unless it is already gone.
  ~QtAppWindow() override;

  MainWindowInterface& window() override;
  QWidget* widget() override;
  FrameMailbox& frames() override;
  QSize viewportSize() const override;
  void showStatusMessage(const QString& text, int timeout) override;
  void showProgress(int permille) override;
  void updateStatusInfo(const StatusFigures& figures) override;
  void setGpuNames(const QStringList& names) override;
  void updateActionShortcut(int entry, int key) override;
  void setViewportFrameVisible(bool visible) override;
  void setSupportedLightModes(int flags) override;
  void postInit() override;
  void activate() override;
  QImage grab() override;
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
  QPointer<TesmorQMainWindow> main_;
};
