// The window operations that controls and the application call. The main window
// implements it; controls get it at construction instead of the window class.
#pragma once

#include <QSize>

class CameraConfig;
class QAction;

class MainWindowInterface {
 public:
  virtual ~MainWindowInterface() = default;

  // Keeps the viewport at the render resolution's aspect, stretching it over the free
  // area or holding it at that size as the resolution editor's Fill switch says.
  virtual void applyRenderResolution(QSize resolution) = 0;

  // Sets the record-video action's check mark without starting or stopping a capture.
  virtual void setRecordVideoChecked(bool checked) = 0;
  // A capture has stopped: the window puts its video controls back.
  virtual void onStopVideo() = 0;

  // The saved-camera list: the position of the entry showing a camera (-1 for none), and
  // a dragged camera moved before or after another (never to or from position 0).
  virtual int cameraWidgetIndex(CameraConfig* camera) const = 0;
  virtual void moveCameraBefore(CameraConfig* dragged, CameraConfig* target) = 0;
  virtual void moveCameraAfter(CameraConfig* dragged, CameraConfig* target) = 0;
  // The checkable render action: checked while rendering runs, unchecked while paused.
  virtual QAction* renderAction() = 0;
  // Pauses or resumes the renderer and updates the action texts and the status line.
  virtual void onPause_internal(bool rendering) = 0;
  // The preferences window's icon size box: the side bars' and tool bars' icons take it.
  virtual void onChangeIconSize_internal(int size) = 0;
  // Side panels open on hover (non-zero) or on a click only.
  virtual void onToggleHoverTabs_internal(int on) = 0;
};
