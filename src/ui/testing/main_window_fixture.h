// A main window over FakeApp (its real SceneProps and undo stacks), scripted prompts and
// real preferences, for the tests of the window's panels, wiring and files: `wire`
// connects its signals and re-announces the scene, as the program's start does. Its
// application-data folder (prosket.ini, defaults.prosket) is a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "settings/app_props.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"

class MainWindowFixture : public ::testing::Test {
 protected:
  MainWindowFixture() { window = newWindow(); }

  std::unique_ptr<TesmorQMainWindow> newWindow() {
    auto made = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    made->appDataFolder = dataDir.path();
    return made;
  }

  void wire() {
    window->connectSignals();
    app.scene.notifyAll();
    app.calls.clear();
  }

  CameraPageWidgets& camera() { return window->panel->camera; }
  LightsPageWidgets& lights() { return window->panel->lights; }

  // An existing (empty) file in the temporary folder.
  QString touch(const QString& relativePath) {
    const QString path = filesDir.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    return path;
  }

  // The status line's message, and the milliseconds it stays (0: until the next one).
  QString statusText() const { return window->bars->statusBar->currentMessage(); }
  int statusTimeout() const {
    const auto* timer = window->bars->statusBar->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    return timer && timer->isActive() ? timer->interval() : 0;
  }

  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  QTemporaryDir dataDir;
  QTemporaryDir filesDir;
  std::unique_ptr<TesmorQMainWindow> window;
};
