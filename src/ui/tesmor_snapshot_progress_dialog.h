// The progress of a snapshot or image-sequence render: the current frame's samples, the
// whole job for a sequence, and the frame headline; Pause/Resume, Abort, and for a
// snapshot "Stop and save", which ends the render early and keeps the image. The window
// makes it once and reuses it through begin.
#pragma once

#include <QDialog>

class AppInterface;
class MainWindowInterface;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

class TesmorSnapshotProgressDialog : public QDialog {
  Q_OBJECT

 public:
  // app receives the abort requests. Pause drives the render action of the parent when
  // the parent is the main window (a MainWindowInterface).
  TesmorSnapshotProgressDialog(AppInterface* app, QWidget* parent);

  // Resets the dialog for a job of frameCount frames (1: a snapshot) and opens it.
  void begin(int frameCount);
  // frame is 1-based; samples of maxSamples are done for it.
  void updateProgress(int frame, int samples, int maxSamples);

  int frameCount = 1;
  int currentFrame = 1;
  QLabel* titleLabel = nullptr;
  QLabel* frameLabel = nullptr;
  QLabel* jobLabel = nullptr;
  QProgressBar* frameBar = nullptr;
  QProgressBar* jobBar = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopAndSaveButton = nullptr;
  QPushButton* abortButton = nullptr;
  // Page 0 the job bar, page 1 "Stop and save".
  QStackedLayout* pageStack = nullptr;

 public slots:
  void onPause();

 private:
  AppInterface* app = nullptr;
  MainWindowInterface* window = nullptr;
};
