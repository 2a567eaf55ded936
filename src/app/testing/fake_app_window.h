// An AppWindow for the application core's tests: a FakeWindow for the window operations,
// a mailbox for the frames, and every other call recorded as "name(arguments)".
#pragma once

#include <QStringList>

#include "app/app_window.h"
#include "app/testing/fake_scene_window.h"
#include "ui/frame_mailbox.h"
#include "ui/testing/fake_window.h"

class FakeAppWindow : public AppWindow {
 public:
  MainWindowInterface& window() override { return fake; }
  SceneWindow& sceneWindow() override { return sceneUi; }
  QWidget* widget() override { return nullptr; }
  FrameMailbox& frames() override { return mailbox; }
  QSize viewportSize() const override { return size; }
  void showStatusMessage(const QString& text, int timeout) override {
    calls.append(QStringLiteral("showStatusMessage(%1, %2)").arg(text).arg(timeout));
  }
  void showProgress(int permille) override { calls.append(QStringLiteral("showProgress(%1)").arg(permille)); }
  void updateStatusInfo(const StatusFigures&) override { calls.append(QStringLiteral("updateStatusInfo()")); }
  void setGpuNames(const QStringList& names) override {
    calls.append(QStringLiteral("setGpuNames(%1)").arg(names.join(QStringLiteral(", "))));
  }
  void updateActionShortcut(int entry, int key) override {
    calls.append(QStringLiteral("updateActionShortcut(%1, 0x%2)").arg(entry).arg(uint(key), 0, 16));
  }
  void setViewportFrameVisible(bool visible) override {
    calls.append(QStringLiteral("setViewportFrameVisible(%1)").arg(visible ? "true" : "false"));
  }
  void setSupportedLightModes(int flags) override {
    calls.append(QStringLiteral("setSupportedLightModes(0x%1)").arg(flags, 0, 16));
  }
  void postInit() override { calls.append(QStringLiteral("postInit()")); }
  void activate() override { calls.append(QStringLiteral("activate()")); }
  QImage grab() override { return QImage(); }

  FakeWindow fake;
  FakeSceneWindow sceneUi;
  FrameMailbox mailbox;
  QSize size{320, 180};
  QStringList calls;
};
