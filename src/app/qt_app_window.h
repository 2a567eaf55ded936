// The program's main window behind the application's AppWindow seam.
#pragma once

#include <QPointer>

#include "app/app_window.h"
#include "app/qt_scene_window.h"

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
  SceneWindow& sceneWindow() override { return sceneWindow_; }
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

 private:
  QPointer<TesmorQMainWindow> main_;
  QtSceneWindow sceneWindow_{main_};
};
