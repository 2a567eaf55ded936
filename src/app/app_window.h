// What the application core asks of its main window, apart from the window operations
// the controls share (MainWindowInterface). The program's QtAppWindow wraps
// TesmorQMainWindow; tests use a fake that records the calls.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include "foundation/light_state.h"
#include "foundation/table.h"

class FrameMailbox;
class MainWindowInterface;
class QWidget;
struct StatusFigures;

class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual MainWindowInterface& window() = 0;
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
