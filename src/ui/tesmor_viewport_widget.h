// The render viewport. It draws only the newest frame the presenter hands over (black
// before the first) and routes what reaches it: mouse presses, releases, double clicks
// and moves to the application's viewport handler, the wheel to the overlay and then
// the camera navigator, resizes to the presentation, the overlay, the gizmo layer and
// the resolution editor, and files dragged from the desktop to the application.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QWidget>

#include "ui/frame_mailbox.h"

class AppInterface;
class MainWindowInterface;
class TesmorResolutionWidget;

class TesmorViewportWidget : public QWidget {
  Q_OBJECT

 public:
  TesmorViewportWidget(QWidget* parent, AppInterface* app, MainWindowInterface* window = nullptr);
  ~TesmorViewportWidget() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Where the presenter puts each frame, from any thread.
  FrameMailbox& frames() { return mailbox; }
  // The frame painted last (on the GUI thread).
  const FramePixels& shownFrame() const { return shown; }

  AppInterface* app = nullptr;
  MainWindowInterface* window = nullptr;
  // Gets the viewport's size on every resize; the main window sets it.
  TesmorResolutionWidget* resolutionEditor = nullptr;

  // The drag in progress: the last position reported as a move, whether the
  // application takes the file, and the file's UTF-8 path.
  static constexpr QPoint noDragPos{-10000, -10000};
  QPoint lastDragPos = noDragPos;
  bool accepted = false;
  QByteArray droppedPath;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void routeResize(QSize size);
  void routeWheel(QWheelEvent* event);
  void answerDrag(QDropEvent* event) const;

  FrameMailbox mailbox;
  FramePixels shown;
};
