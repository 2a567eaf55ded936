// One entry of the saved-camera list: the key hint and name, the thumbnail, and buttons
// to overwrite and delete the camera (a delete asks for a second click within two
// seconds). A click on the thumbnail moves the view to the camera, a double click does
// so at once; a double click on the name renames it; dragging the thumbnail onto
// another entry reorders the list, onto the animation editor adds the camera there.
// Position 0 is the Home camera: no buttons, no rename, no drag, no drop.
#pragma once

#include <QFrame>
#include <QPixmap>

class AppInterface;
class CameraConfig;
class MainWindowInterface;
class QDrag;
class QGridLayout;
class QLineEdit;
class QTimer;
class QToolButton;
class TesmorCameraThumbnail;
class TesmorClickableLabel;

class TesmorCameraWidget : public QFrame {
  Q_OBJECT

 public:
  TesmorCameraWidget(CameraConfig* camera, int index, MainWindowInterface* window, AppInterface* app,
                     QWidget* parent = nullptr);
  ~TesmorCameraWidget() override;

  // Stores the list position and refreshes the buttons, the label and its tool tip.
  void setIndex(int index);
  // The name bold in the highlight colour, or plain.
  void setCurrent(bool current);
  // The picture (a black one for none), the animated camera's red border and whether
  // the camera can be overwritten from the list.
  void setThumbnail(const QPixmap& pixmap);
  // 0 none, 1 a line above, 2 a line below.
  void setDropIndicator(int state);
  void startRename();
  void finishRename();
  // The drag of this entry's camera, not yet run; null for the Home entry.
  QDrag* makeDrag();
  // Runs makeDrag's drag (a nested event loop until the drop or the cancel).
  void startDrag();

  TesmorClickableLabel* nameLabel = nullptr;
  QLineEdit* renameEdit = nullptr;
  TesmorCameraThumbnail* thumbnail = nullptr;
  QToolButton* overwriteButton = nullptr;
  QToolButton* deleteButton = nullptr;
  QTimer* confirmTimer = nullptr;
  int dropIndicator = 0;
  MainWindowInterface* window = nullptr;
  AppInterface* app = nullptr;
  CameraConfig* camera = nullptr;
  int index = 0;

  // How long a delete waits for its confirming click.
  int confirmMilliseconds = 2000;

 signals:
  // A camera is dragged over the entry: the list keeps it in view.
  void requestScroll();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void onDeleteTriggered();
  void setConfirmationPending(bool pending);
  // The state and step of a drop at y: above the middle before, else after.
  bool dropsBefore(int y) const { return y < height() / 2; }

  QGridLayout* grid = nullptr;
};
