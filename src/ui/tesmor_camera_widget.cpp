/*
 * Builds one entry of the camera list and turns mouse input on it into calls on app (load,
 * overwrite, delete, rename) and window (reorder). The entry doesn't change its camera itself: new
 * names and pictures come back through the camera's signals, which run setIndex and setThumbnail
 * again. Delete and rename each span two events; the state between them is the delete button's
 * property with confirmTimer, and renameEdit. In a drag, enter, move and drop each look the camera
 * up in the mime data anew, and dropIndicator holds the line shown.
 */
#include "ui/tesmor_camera_widget.h"

#include <QAction>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVariant>

#include "settings/camera_config.h"
#include "ui/app_interface.h"
#include "ui/main_window_interface.h"
#include "ui/tesmor_camera_thumbnail.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_mime_data.h"
#include "ui/ui_palette.h"

namespace {

const char* const pendingProperty = "confirmationPending";

// The owner is the parent of both action and button. Callers connect to the action's triggered
// signal, which a click on the button fires.
QToolButton* makeCameraButton(QWidget* owner, const QString& icon, const QString& text) {
  auto* action = new QAction(QIcon(icon), text, owner);
  auto* button = new QToolButton(owner);
  button->setDefaultAction(action);
  button->setFixedSize(32, 32);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setStyleSheet(QStringLiteral("padding: 0"));
  button->setIconSize(QSize(32, 32));
  return button;
}

// Two keyframes are the least that make a camera animated; one, none or a null camera count as
// still.
bool isAnimated(const CameraConfig* camera) {
  return camera && camera->keyframes().size() >= 2;
}

}  // namespace

TesmorCameraWidget::TesmorCameraWidget(CameraConfig* camera, int index, MainWindowInterface* window,
                                       AppInterface* app, QWidget* parent)
    : QFrame(parent), window(window), app(app), camera(camera), index(index) {
  grid = new QGridLayout(this);
  grid->setSpacing(2);
  grid->setContentsMargins(2, 2, 2, 2);
  setAcceptDrops(true);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

  nameLabel = new TesmorClickableLabel(this);
  nameLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  grid->addWidget(nameLabel, 0, 0, 1, 3);

  thumbnail = new TesmorCameraThumbnail(this);
  thumbnail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  thumbnail->setFixedSize(144, 81);
  thumbnail->setToolTip(tr("Double-click to switch to this camera"));
  grid->addWidget(thumbnail, 1, 0, 2, 2);

  overwriteButton =
      makeCameraButton(this, QStringLiteral(":/res/icons/overwrite_camera.svg"), tr("Save (overwrite)"));
  grid->addWidget(overwriteButton, 1, 2, Qt::AlignCenter);
  deleteButton = makeCameraButton(this, QStringLiteral(":/res/icons/clear.svg"), tr("Delete"));
  grid->addWidget(deleteButton, 2, 2, Qt::AlignCenter);

  confirmTimer = new QTimer(this);
  confirmTimer->setSingleShot(true);

  connect(nameLabel, &TesmorClickableLabel::doubleClicked, this, &TesmorCameraWidget::startRename);
  // A double click comes as a click first, so onCamLoad runs with false and then with true.
  connect(thumbnail, &TesmorClickableLabel::clicked, this,
          [this] { this->app->onCamLoad(this->camera, false); });
  connect(thumbnail, &TesmorClickableLabel::doubleClicked, this,
          [this] { this->app->onCamLoad(this->camera, true); });
  connect(thumbnail, &TesmorCameraThumbnail::dragStarted, this, &TesmorCameraWidget::startDrag);
  connect(overwriteButton->defaultAction(), &QAction::triggered, this,
          [this] { this->app->onCamOverwrite(this->camera); });
  connect(deleteButton->defaultAction(), &QAction::triggered, this, &TesmorCameraWidget::onDeleteTriggered);
  connect(confirmTimer, &QTimer::timeout, this, [this] { setConfirmationPending(false); });
  if (camera) {
    connect(camera, &QObject::objectNameChanged, this, [this] { setIndex(this->index); });
    // The first rename thus replaces the double-click hint with the camera's name.
    connect(camera, &QObject::objectNameChanged, thumbnail, &QWidget::setToolTip);
    connect(camera, &CameraConfig::thumbnailUpdated, this, &TesmorCameraWidget::setThumbnail);
  }

  // Last, because these setters touch the label, the thumbnail and both buttons, which must exist
  // by then.
  setThumbnail(camera ? camera->thumbnail() : QPixmap());
  setIndex(index);
  setCurrent(false);
}

TesmorCameraWidget::~TesmorCameraWidget() = default;

void TesmorCameraWidget::setIndex(int i) {
  index = i;
  overwriteButton->setVisible(i != 0);
  deleteButton->setVisible(i != 0);
  overwriteButton->setEnabled(!isAnimated(camera));
  QString prefix;
  // Position 7 of camera A reads "[F7] A"; from 13 on the name stands alone. The name is appended
  // after arg has run, so a %1 in it stays as it is.
  if (i == 0) {
    prefix = QStringLiteral("[Home] ");
  } else if (i >= 1 && i <= 12) {
    prefix = QStringLiteral("[F%1] ").arg(i);
  }
  nameLabel->setText(prefix + (camera ? camera->objectName() : QString()));
  nameLabel->setToolTip(i != 0 ? tr("Double-click to rename") : QString());
}

void TesmorCameraWidget::setCurrent(bool current) {
  const QColor color = uiPalette().color(current ? QPalette::Highlight : QPalette::Text);
  nameLabel->setStyleSheet(
      QStringLiteral("QLabel { color: %1; font-weight: %2 }")
          .arg(color.name(), current ? QStringLiteral("bold") : QStringLiteral("normal")));
}

// Runs for each thumbnailUpdated of the camera and reads the keyframes then, so they must be
// complete before the picture is set.
void TesmorCameraWidget::setThumbnail(const QPixmap& pixmap) {
  thumbnail->setPixmap(pixmap.isNull() ? CameraConfig::emptyThumbnail() : pixmap);
  const bool animated = isAnimated(camera);
  thumbnail->setStyleSheet(animated ? QStringLiteral("QLabel { border: 1px solid red; }")
                                    : QStringLiteral("QLabel { border: none; }"));
  // An overwrite (or a recording) changes the keyframes and then the picture: the
  // button follows at once instead of at the next rebuild of the list.
  overwriteButton->setEnabled(!animated);
}

void TesmorCameraWidget::setDropIndicator(int state) {
  // Move events repeat while the mouse travels; the style sheet is set only when the state
  // changes.
  if (state == dropIndicator) return;
  dropIndicator = state;
  const QString highlight = uiPalette().color(QPalette::Highlight).name();
  switch (state) {
    case 1:
      setStyleSheet(QStringLiteral("TesmorCameraWidget { border-top: 2px solid %1; border-radius: 0; }")
                        .arg(highlight));
      break;
    case 2:
      setStyleSheet(QStringLiteral("TesmorCameraWidget { border-bottom: 2px solid %1; border-radius: 0; }")
                        .arg(highlight));
      break;
    default:
      setStyleSheet(QStringLiteral("TesmorCameraWidget { border: none; }"));
      break;
  }
}

void TesmorCameraWidget::onDeleteTriggered() {
  if (deleteButton->property(pendingProperty).toBool()) {
    // Stopped before the call, so no timeout can reset the button during the delete.
    confirmTimer->stop();
    app->onCamDelete(camera);
    return;
  }
  setConfirmationPending(true);
  confirmTimer->start(confirmMilliseconds);
}

void TesmorCameraWidget::setConfirmationPending(bool pending) {
  deleteButton->setProperty(pendingProperty, pending);
  // Setting the sheet again makes the style read the property anew.
  deleteButton->setStyleSheet(deleteButton->styleSheet());
}

void TesmorCameraWidget::startRename() {
  if (index == 0 || renameEdit || !camera) return;
  nameLabel->hide();
  renameEdit = new QLineEdit(camera->objectName(), this);
  // The label stays a child of the entry, only hidden, until finishRename puts it back in this
  // cell.
  grid->removeWidget(nameLabel);
  grid->addWidget(renameEdit, 0, 0, 1, 3);
  connect(renameEdit, &QLineEdit::editingFinished, this, &TesmorCameraWidget::finishRename);
}

void TesmorCameraWidget::finishRename() {
  // Enter and the focus leaving both finish an edit; only the first counts.
  if (!renameEdit) return;
  const QString text = renameEdit->text();
  // Compared with the bare name, as the label's text carries the key hint; an empty or unchanged
  // name makes no call.
  if (camera && !text.isEmpty() && text != camera->objectName()) app->onCamRename(camera, text);
  grid->removeWidget(renameEdit);
  grid->addWidget(nameLabel, 0, 0, 1, 3);
  nameLabel->show();
  renameEdit->hide();
  // This runs inside a signal of the edit, so deleting it at once would destroy the sender while
  // it emits.
  renameEdit->deleteLater();
  renameEdit = nullptr;
}

// The drag is a child of the entry and owns its mime data, so deleting the drag frees both. The
// text lets targets outside the program take the name.
QDrag* TesmorCameraWidget::makeDrag() {
  if (index == 0 || !camera) return nullptr;
  auto* data = new TesmorMimeData;
  data->setText(camera->objectName());
  data->setCamera(camera);
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->setPixmap(camera->thumbnail());
  return drag;
}

void TesmorCameraWidget::startDrag() {
  if (QDrag* drag = makeDrag()) drag->exec(Qt::MoveAction);
}

void TesmorCameraWidget::focusOutEvent(QFocusEvent* event) {
  setDropIndicator(0);
  QFrame::focusOutEvent(event);
}

void TesmorCameraWidget::resizeEvent(QResizeEvent* event) {
  const QMargins margins = grid->contentsMargins();
  // The label has a fixed size that the layout won't stretch, so it follows the entry here: 200
  // wide less two margins of 2 gives 196.
  nameLabel->setFixedSize(width() - margins.left() - margins.right(), 16);
  QFrame::resizeEvent(event);
}

void TesmorCameraWidget::dragEnterEvent(QDragEnterEvent* event) {
  CameraConfig* dragged = draggedCamera(event->mimeData());
  if (dragged) emit requestScroll();
  // Only this process's own cameras, and never the Home camera, are taken.
  if (dragged && window->cameraWidgetIndex(dragged) != 0) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TesmorCameraWidget::dragMoveEvent(QDragMoveEvent* event) {
  CameraConfig* dragged = draggedCamera(event->mimeData());
  if (!dragged) {
    event->ignore();
    return;
  }
  emit requestScroll();
  if (index != 0 && dragged != camera) {
    const bool before = dropsBefore(event->pos().y());
    // A drop that would leave the list as it is shows no line.
    if (window->cameraWidgetIndex(dragged) != index + (before ? -1 : 1)) {
      setDropIndicator(before ? 1 : 2);
      event->setDropAction(Qt::MoveAction);
      event->accept();
      return;
    }
  }
  event->ignore();
}

void TesmorCameraWidget::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
  setDropIndicator(0);
}

void TesmorCameraWidget::dropEvent(QDropEvent* event) {
  // Looked up again, since the camera may be destroyed while the drag runs.
  CameraConfig* dragged = draggedCamera(event->mimeData());
  if (!dragged) return;
  // Home and the camera's own entry are not checked again, as dragMoveEvent refuses those. The
  // half is judged as in the move, so the drop lands where the line stood.
  if (dropsBefore(event->pos().y())) {
    window->moveCameraBefore(dragged, camera);
  } else {
    window->moveCameraAfter(dragged, camera);
  }
  setDropIndicator(0);
  event->setDropAction(Qt::MoveAction);
  event->accept();
}
