// What the application core asks of its main window, apart from the window operations
// the controls share (MainWindowInterface). The program's QtAppWindow wraps
// TesmorQMainWindow; tests use a fake that records the calls.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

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
  // The frame around the viewport (hidden while a scene loads).
  virtual void setViewportFrameVisible(bool visible) = 0;
  // The light-sampling choices the advanced scene settings offer (capability flags).
  virtual void setSupportedLightModes(int flags) = 0;
  // Shows the window once the renderer runs.
  virtual void postInit() = 0;
  virtual void activate() = 0;
  // The window as it is drawn.
  virtual QImage grab() = 0;
};
