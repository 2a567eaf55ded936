// A main window over the fake application, scripted prompts and real preferences, with
// its application-data folder (prosket.ini, defaults.prosket) in a temporary folder.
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
