#include "ui/tesmor_viewport_widget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QUrl>
#include <QWheelEvent>

#include "ui/app_interface.h"
#include "ui/main_window_interface.h"
#include "ui/tesmor_resolution_widget.h"

namespace {

// The keys a drag reports: the desktop's drop gives Shift, Ctrl and Alt only.
Qt::KeyboardModifiers dragModifiers(const QDropEvent* event) {
  return event->keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

// The first URL's local file, in UTF-8; empty when there is none or it is not local.
QByteArray firstLocalFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QByteArray();
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return QByteArray();
  return urls.first().toLocalFile().toUtf8();
}

QImage::Format imageFormat(FramePixelFormat format) {
  return format == FramePixelFormat::Bgra8 ? QImage::Format_RGB32 : QImage::Format_RGBX8888;
}

}  // namespace

TesmorViewportWidget::TesmorViewportWidget(QWidget* parent, AppInterface* app, MainWindowInterface* window)
    : QWidget(parent), app(app), window(window) {
  setAttribute(Qt::WA_MouseTracking);
  // Every pixel is the frame's (or black): nothing beneath needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::WheelFocus);
  setAcceptDrops(true);
  // Runs on the presenting thread, under the mailbox's lock, which the destructor takes
  // to stop the requests: the widget is alive whenever one is posted, and Qt drops a
  // posted call whose receiver has gone.
  mailbox.setRepaintRequest([this] {
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
  });
}

TesmorViewportWidget::~TesmorViewportWidget() {
  // No hand-over still running may post to a widget that is gone.
  mailbox.setRepaintRequest(nullptr);
}

QSize TesmorViewportWidget::sizeHint() const {
  return QSize(1280, 720);
}

QSize TesmorViewportWidget::minimumSizeHint() const {
  return QSize(128, 128);
}

bool TesmorViewportWidget::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      if (app) app->onViewportMouseEvent(static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::Resize: {
      QWidget::event(event);
      routeResize(static_cast<QResizeEvent*>(event)->size());
      return true;
    }
    case QEvent::Wheel:
      routeWheel(static_cast<QWheelEvent*>(event));
      return true;
    default:
      return QWidget::event(event);
  }
}

void TesmorViewportWidget::routeResize(QSize size) {
  // A minimised viewport (or one without room) keeps its swap chain; only the editor
  // learns the size.
  if (app && !size.isEmpty() && app->hasPresentation()) {
    const bool captureStopped = app->resizePresentation(size.width(), size.height());
    if (captureStopped && window) {
      window->setRecordVideoChecked(false);
      window->onStopVideo();
    }
    app->setOverlayDisplaySize(size.width(), size.height());
    if (!app->isViewportBusy()) app->setGizmoViewport(size.width(), size.height());
  }
  if (resolutionEditor) resolutionEditor->setDisplaySize(size);
}

void TesmorViewportWidget::routeWheel(QWheelEvent* event) {
  if (!app) return;
  OverlayWheelRecord record;
  record.position = event->position();
  record.stepsX = static_cast<float>(event->angleDelta().x() / 120.0);
  record.stepsY = static_cast<float>(event->angleDelta().y() / 120.0);
  if (app->overlayTakesWheel(record)) {
    app->requestOverlayRedraw(2);
    return;
  }
  if (app->isRenderingPaused() || app->isViewportBusy() || app->isSnapshotRendering()) return;
  app->navigateWheel(event->modifiers(), event);
}

void TesmorViewportWidget::paintEvent(QPaintEvent* /*event*/) {
  mailbox.takeNewest(shown);
  QPainter painter(this);
  if (shown.serial == 0 || shown.bytes.empty()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // Wraps the bytes without a copy; `shown` stays until the next take.
  const QImage image(shown.bytes.data(), shown.width, shown.height, shown.width * 4,
                     imageFormat(shown.format));
  if (image.size() == size()) {
    painter.drawImage(0, 0, image);
  } else {
    // The swap chain stretches a frame of another size over the viewport.
    painter.drawImage(rect(), image);
  }
}

void TesmorViewportWidget::answerDrag(QDropEvent* event) const {
  if (accepted) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TesmorViewportWidget::dragEnterEvent(QDragEnterEvent* event) {
  lastDragPos = noDragPos;
  droppedPath = firstLocalFile(event->mimeData());
  accepted = app && !droppedPath.isEmpty() && app->onDragEnter(droppedPath);
  answerDrag(event);
}

void TesmorViewportWidget::dragMoveEvent(QDragMoveEvent* event) {
  // Each new position is a pointer move for the application, so it can show what lies
  // under the dragged file; a drag resting in place sends nothing.
  const QPoint pos = event->pos();
  if (pos != lastDragPos && app) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                     dragModifiers(event));
    app->onViewportMouseEvent(&move);
  }
  lastDragPos = pos;
  answerDrag(event);
}

void TesmorViewportWidget::dragLeaveEvent(QDragLeaveEvent* event) {
  if (app && app->dropHoverHighlight()) {
    app->setDropHoverHighlight(false);
    app->setGizmoHighlight(false, false);
  }
  event->accept();
}

void TesmorViewportWidget::dropEvent(QDropEvent* event) {
  if (accepted && app) app->onDrop(droppedPath, dragModifiers(event));
  answerDrag(event);
}
