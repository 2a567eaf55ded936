// The window side of camera recording, viewport capture and high-quality renders: the
// actions' states and texts, the status line, the render states, the output names and
// the end-of-render reports.
#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>

#include <cstdio>

#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/render_file_names.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_snapshot_progress_dialog.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_video_start_dialog.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui/ui_prompts.h"

namespace {

// Ties the window to the application for camera recording, viewport capture and high-quality
// renders. A start or stop switches a bit through updateRenderStatus, posts a status message and,
// where the window is the initiator, calls the application. The start dialogs only emit signals;
// the handlers bound in connectDialogStarts ask for a file name and pass it on. A render reports
// back through beginSnapshotSequence, updateSnapshotProgress and endSnapshot, and a sequence of
// two or more frames is closed by endSequence.
constexpr int kStatusTimeout = 10000;
// The states are separate bits, so a capture and a render can be on together and ending one leaves
// the other set. A new state needs a free power of two.
constexpr int kCameraRecordingState = 2;
constexpr int kHighQualityState = 4;
constexpr int kEncodingState = 8;
// Tests the output mask of a sequence: 1 is images, 2 MP4 and 4 Matroska, so 3 means images plus
// an MP4.
constexpr int kImagesBit = 1;

// General format, at most six significant digits: 12.3456 s reads "12.3456".
QString seconds(float secondsElapsed) {
  // Precision -1 selects the default of six digits, and 'g' drops trailing zeros: 2.5 reads "2.5".
  // From a million seconds on the text turns to exponent form.
  return QStringLiteral("%1").arg(static_cast<double>(secondsElapsed), 0, 'g', -1);
}

}  // namespace

void TesmorQMainWindow::toggleCameraRecording() {
  // setChecked() does not emit triggered(), so the handler is called explicitly with the new
  // state.
  QAction* action = bars->recordCameraAction;
  action->setChecked(!action->isChecked());
  onRecord_internal(action->isChecked());
}

void TesmorQMainWindow::onRecord_internal(bool checked) {
  updateRenderStatus(kCameraRecordingState, checked);
  app->onRecordWalkthrough(checked);
  if (checked)
    showStatusMessage(tr("Recording camera..."), 0);
  else
    showStatusMessage(tr("Stopped. Camera recording saved."), kStatusTimeout);
}

void TesmorQMainWindow::onQuickRecordVideo(bool checked) {
  // The action has already flipped when this runs, so checked is the state wanted. A quick start
  // passes an empty name and leaves naming to the application.
  if (checked)
    onRecordVideo(QString(), true);
  else
    onStopVideo();
}

void TesmorQMainWindow::onRecordVideo(QString fileName, bool generateName) {
  updateRenderStatus(kEncodingState, true);
  bars->quickRecordAction->setText(tr("Stop Recording Viewport"));
  // A start from the file dialog has not touched the action, so it is checked here; after a click
  // this changes nothing.
  bars->quickRecordAction->setChecked(true);
  showStatusMessage(tr("Started capturing viewport"), kStatusTimeout);
  // Called last, so that a stop arriving from inside this call resets the bit, the text and the
  // message after they were set, and is not overwritten by them.
  app->startEncoding(false, fileName, generateName);
}

// Does not uncheck the action. Callers must have done so, or the next click would uncheck it and
// stop again instead of starting.
void TesmorQMainWindow::onStopVideo() {
  updateRenderStatus(kEncodingState, false);
  bars->quickRecordAction->setText(tr("Quick Record Viewport"));
  showStatusMessage(tr("Stopped capturing viewport"), kStatusTimeout);
  app->endEncoding();
}

void TesmorQMainWindow::setVideoCapture(bool stopOnly) {
  // With stopOnly the result is false whatever the action shows; otherwise the current state is
  // inverted, so an unchecked action starts a capture.
  const bool capture = !stopOnly && !bars->quickRecordAction->isChecked();
  bars->quickRecordAction->setChecked(capture);
  if (capture)
    onRecordVideo(QString(), true);
  else
    onStopVideo();
}

QString TesmorQMainWindow::saveImageDialog() {
  const QString fileName =
      prompts->saveFileName(this, tr("Save Image"), dialogStartFolder(dialogLocations.saveImage), QStringLiteral("PNG (*.png)"));
  // A cancel returns an empty name and keeps the remembered folder. Accepting "/out/shot.png"
  // stores "/out".
  if (!fileName.isEmpty()) dialogLocations.saveImage = QFileInfo(fileName).absolutePath();
  return fileName;
}

QString TesmorQMainWindow::saveVideoDialog(int type) {
  QString filter = QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv)");
  // Only the exact values 2 and 4 narrow the filter; 6, both bits, keeps the two formats.
  if (type == 2) filter = QStringLiteral("MP4 (*.mp4)");
  if (type == 4) filter = QStringLiteral("Matroska (*.mkv)");
  const QString fileName =
      prompts->saveFileName(this, tr("Save Video"), dialogStartFolder(dialogLocations.saveVideo), filter);
  if (!fileName.isEmpty()) dialogLocations.saveVideo = QFileInfo(fileName).absolutePath();
  return fileName;
}

void TesmorQMainWindow::recordViewportToFile() {
  // Read at each opening, so the dialog names the shortcut in force at that time.
  const QString stopKey = bars->quickRecordAction->shortcut().toString(QKeySequence::NativeText);
  videoStartDialog->prepare(app->audioCaptureAvailable(), viewport->width(), viewport->height(), stopKey);
  // open() returns at once; the capture begins later, when the dialog emits startRecording.
  videoStartDialog->open();
}

// Call once, after both dialogs exist. A second call would double the connections, and one start
// would then ask for a name twice.
void TesmorQMainWindow::connectDialogStarts() {
  connect(snapshotStartDialog, &TesmorSnapshotStartDialog::startSnapshot, this,
          &TesmorQMainWindow::startSnapshotFromDialog);
  connect(snapshotStartDialog, &TesmorSnapshotStartDialog::startSequence, this,
          &TesmorQMainWindow::startSequenceFromDialog);
  connect(videoStartDialog, &TesmorVideoStartDialog::startRecording, this,
          &TesmorQMainWindow::startRecordingFromDialog);
}

// A cancelled dialog starts nothing: an empty name would start a render with nowhere to
// write, or a capture that fails as "cannot write".
void TesmorQMainWindow::startSnapshotFromDialog() {
  const QString fileName = saveImageDialog();
  if (!fileName.isEmpty()) app->onFileRenderSnapshot(fileName);
}

void TesmorQMainWindow::startSequenceFromDialog(int outputTypes) {
  QString imageName;
  QString videoName;
  // With images among the outputs a single prompt serves both: the video takes its name from the
  // image, so mask 3 and "/out/shot.png" give "/out/shot.mp4".
  if (outputTypes & kImagesBit) {
    imageName = saveImageDialog();
    if (imageName.isEmpty()) return;
    if (outputTypes != kImagesBit) videoName = derivedVideoName(imageName, outputTypes);
  } else {
    // Here the image bit is clear, so the mask can serve directly as the filter type.
    videoName = saveVideoDialog(outputTypes);
    if (videoName.isEmpty()) return;
  }
  // An empty name marks an output that was not asked for; at least one name is set here.
  app->onFileRenderSequence(imageName, videoName);
}

void TesmorQMainWindow::startRecordingFromDialog() {
  const QString fileName = saveVideoDialog(6);
  if (!fileName.isEmpty()) onRecordVideo(fileName, false);
}

void TesmorQMainWindow::beginSnapshotSequence(int numFrames) {
  // Made on first use, owned by the window and reused for later renders.
  if (!snapshotProgressDialog) snapshotProgressDialog = new TesmorSnapshotProgressDialog(app, this);
  snapshotProgressDialog->begin(numFrames);
  updateRenderStatus(kHighQualityState, true);
}

void TesmorQMainWindow::updateSnapshotProgress(int frame, int samples, int maxSamples) {
  // Progress that comes before the first beginSnapshotSequence is dropped.
  if (snapshotProgressDialog) snapshotProgressDialog->updateProgress(frame, samples, maxSamples);
}

void TesmorQMainWindow::endSnapshot(float secondsElapsed, int frameNumber, int totalFrames, bool aborted) {
  QString message;
  // Below two frames the snapshot is the whole render, so this branch also clears the state and
  // closes the dialog. Frames of a longer sequence leave both to endSequence.
  if (totalFrames < 2) {
    if (aborted) {
      sceneStatsDialog->offlineStatsLabel->clear();
      message = tr("Snapshot render aborted");
    } else {
      char line[128];
      // The stats line has three fixed decimals while the message has up to six digits: 12.3456
      // gives "12.346" and "12.3456".
      std::snprintf(line, sizeof line, "Last snapshot rendered in %.3f seconds", static_cast<double>(secondsElapsed));
      sceneStatsDialog->offlineStatsLabel->setText(QString::fromLatin1(line));
      message = tr("Snapshot rendered in %1 seconds").arg(seconds(secondsElapsed));
    }
    updateRenderStatus(kHighQualityState, false);
    if (snapshotProgressDialog && snapshotProgressDialog->isVisible()) snapshotProgressDialog->accept();
  } else if (!aborted) {
    message = tr("Sequence frame %1 of %2 rendered in %3 seconds")
                  .arg(frameNumber)
                  .arg(totalFrames)
                  .arg(seconds(secondsElapsed));
  }
  // Only an aborted frame of a sequence leaves the message empty; endSequence reports that abort.
  if (message.isEmpty()) return;
  showStatusMessage(message, kStatusTimeout);
  app->log(message);
}

void TesmorQMainWindow::endSequence(float secondsElapsed, int frameNumber, int totalFrames, bool aborted) {
  QString message;
  // Stopping short of the last frame counts as an abort even when the flag is false.
  if (frameNumber != totalFrames || aborted) {
    sceneStatsDialog->offlineStatsLabel->clear();
    message = tr("Sequence aborted on frame %1 of %2").arg(frameNumber).arg(totalFrames);
  } else {
    char line[128];
    std::snprintf(line, sizeof line, "Last sequence rendered in %.2f minutes",
                  static_cast<double>(secondsElapsed) / 60.0);
    sceneStatsDialog->offlineStatsLabel->setText(QString::fromLatin1(line));
    // The fraction is cut, not rounded: 125.9 becomes 125, shown as 2m 5s, while the stats line
    // above gives 2.10 minutes.
    const int wholeSeconds = static_cast<int>(secondsElapsed);
    message = tr("Complete sequence of %1 frames rendered in %2m %3s")
                  .arg(totalFrames)
                  .arg(wholeSeconds / 60)
                  .arg(wholeSeconds % 60);
  }
  showStatusMessage(message, kStatusTimeout);
  app->log(message);
  updateRenderStatus(kHighQualityState, false);
  if (snapshotProgressDialog && snapshotProgressDialog->isVisible()) snapshotProgressDialog->accept();
}
