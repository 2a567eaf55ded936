// Camera recording, viewport capture and high-quality renders, from the window's side.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>

#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_snapshot_progress_dialog.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_video_start_dialog.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

// Drives the window through its slots, actions and dialog signals, and checks what the user sees
// against what reaches the application. The fixture's app keeps its calls as text in app.calls,
// and prompts replays a prepared file answer and notes each question. Most checks compare the
// whole call list, so an extra call fails them as surely as a lacking one. For that reason the
// list is cleared between steps where earlier calls would mix in.
class RecordingTest : public MainWindowFixture {
 protected:
  RecordingTest() { wire(); }
  QString lastRenderLine() const { return window->sceneStatsDialog->offlineStatsLabel->text(); }
};

TEST_F(RecordingTest, ASnapshotReportsItsTimeInTheStatsLineAndTheMessage) {
  window->beginSnapshotSequence(1);
  ASSERT_TRUE(window->snapshotProgressDialog);
  // endSnapshot accepts the dialog only if it is visible, so it is shown here to make the later
  // isVisible() check meaningful.
  window->snapshotProgressDialog->show();
  EXPECT_EQ(window->renderStatusBits, 4);

  // One value checks both formats: three decimals round 12.3456 up to 12.346, and the message
  // keeps all six digits.
  window->endSnapshot(12.3456f, 1, 1, false);
  EXPECT_EQ(lastRenderLine(), "Last snapshot rendered in 12.346 seconds");
  EXPECT_EQ(statusText(), "Snapshot rendered in 12.3456 seconds");
  EXPECT_EQ(statusTimeout(), 10000);
  EXPECT_EQ(app.calls, QStringList{"log(Snapshot rendered in 12.3456 seconds)"});
  EXPECT_EQ(window->renderStatusBits, 0);
  EXPECT_FALSE(window->snapshotProgressDialog->isVisible());

  TesmorSnapshotProgressDialog* first = window->snapshotProgressDialog;
  window->beginSnapshotSequence(1);
  EXPECT_EQ(window->snapshotProgressDialog, first);  // made once
  // The label still holds the 12.346 line from the first render; an abort must empty it rather
  // than leave an old time. The 3.0 seconds are not reported.
  window->endSnapshot(3.0f, 1, 1, true);
  EXPECT_EQ(lastRenderLine(), QString());
  EXPECT_EQ(statusText(), "Snapshot render aborted");
}

TEST_F(RecordingTest, SequenceFramesAndTheirEnd) {
  window->beginSnapshotSequence(48);
  // A total of 48 takes the per-frame branch, which reports the frame but leaves the render state
  // on.
  window->endSnapshot(2.5f, 3, 48, false);
  EXPECT_EQ(statusText(), "Sequence frame 3 of 48 rendered in 2.5 seconds");
  app.calls.clear();
  window->endSnapshot(2.5f, 4, 48, true);  // an aborted frame says nothing
  EXPECT_TRUE(app.calls.isEmpty());
  // The high-quality bit outlives an aborted frame, since only endSequence clears it for a
  // sequence.
  EXPECT_EQ(window->renderStatusBits, 4);

  // 125.9 / 60 is 2.098, printed as 2.10; the message cuts to 125 whole seconds, 2 * 60 + 5.
  window->endSequence(125.9f, 48, 48, false);
  EXPECT_EQ(lastRenderLine(), "Last sequence rendered in 2.10 minutes");
  EXPECT_EQ(statusText(), "Complete sequence of 48 frames rendered in 2m 5s");
  EXPECT_EQ(app.calls, QStringList{"log(Complete sequence of 48 frames rendered in 2m 5s)"});
  EXPECT_EQ(window->renderStatusBits, 0);

  // Ending short of the last frame is an abort, whatever the flag says.
  window->endSequence(30.0f, 7, 48, false);
  EXPECT_EQ(lastRenderLine(), QString());
  EXPECT_EQ(statusText(), "Sequence aborted on frame 7 of 48");
  EXPECT_EQ(statusTimeout(), 10000);
}

TEST_F(RecordingTest, TheStartDialogsAskForNamesAndACancelStartsNothing) {
  const struct {
    const char* name;
    // Positive values are the mask given to startSequence: 1 images, 2 MP4, 4 Matroska and their
    // sums.
    int outputTypes;  // -1 a snapshot, 0 a video capture
    // An empty answer stands for a cancelled file dialog.
    const char* answer;
    const char* filter;
    // Null where nothing may reach the application.
    const char* call;
  } cases[] = {
      {"snapshot", -1, "/out/shot.png", "PNG (*.png)", "onFileRenderSnapshot(\"/out/shot.png\")"},
      {"snapshot cancelled", -1, "", "PNG (*.png)", nullptr},
      {"images only", 1, "/out/shot.png", "PNG (*.png)", "onFileRenderSequence(\"/out/shot.png\", \"\")"},
      {"images and MP4", 3, "/out/shot.png", "PNG (*.png)",
       "onFileRenderSequence(\"/out/shot.png\", \"/out/shot.mp4\")"},
      {"images and Matroska, upper case", 5, "/out/SHOT.PNG", "PNG (*.png)",
       "onFileRenderSequence(\"/out/SHOT.PNG\", \"/out/SHOT.mkv\")"},
      {"a name without its extension", 3, "/out/shot", "PNG (*.png)",
       "onFileRenderSequence(\"/out/shot\", \"/out/shot.mp4\")"},
      {"images cancelled", 3, "", "PNG (*.png)", nullptr},
      {"MP4 only", 2, "/v/a.mp4", "MP4 (*.mp4)", "onFileRenderSequence(\"\", \"/v/a.mp4\")"},
      {"Matroska only", 4, "/v/a.mkv", "Matroska (*.mkv)", "onFileRenderSequence(\"\", \"/v/a.mkv\")"},
      {"both videos", 6, "/v/a.mkv", "MP4 (*.mp4);;Matroska (*.mkv)", "onFileRenderSequence(\"\", \"/v/a.mkv\")"},
      {"video only, cancelled", 2, "", "MP4 (*.mp4)", nullptr},
      {"capture", 0, "/v/cap.mp4", "MP4 (*.mp4);;Matroska (*.mkv)", "startEncoding(false, \"/v/cap.mp4\", false)"},
      {"capture cancelled", 0, "", "MP4 (*.mp4);;Matroska (*.mkv)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.calls.clear();
    prompts.asked.clear();
    // Set before the signal, because the slot runs inside the emit and asks for the name there.
    prompts.answerFile(QString::fromUtf8(c.answer));
    if (c.outputTypes < 0)
      emit window->snapshotStartDialog->startSnapshot();
    else if (c.outputTypes == 0)
      emit window->videoStartDialog->startRecording();
    else
      emit window->snapshotStartDialog->startSequence(c.outputTypes);
    // Exactly one question, even for images with a video, whose name is derived. This is an ASSERT
    // because the next line reads asked[0].
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].filter, c.filter);
    EXPECT_EQ(app.calls, c.call ? QStringList{QString::fromUtf8(c.call)} : QStringList());
  }
  // Cancelled cases ran after accepted ones for both kinds, so these also show that a cancel keeps
  // the last folder and that images and videos remember theirs separately.
  EXPECT_EQ(window->dialogLocations.saveImage, "/out");
  EXPECT_EQ(window->dialogLocations.saveVideo, "/v");
}

TEST_F(RecordingTest, QuickRecordingFollowsACaptureAndItsFailure) {
  QAction* quick = window->bars->quickRecordAction;
  // trigger() acts like a click: it flips the action first and then calls the handler with the new
  // state.
  quick->trigger();
  EXPECT_TRUE(quick->isChecked());
  EXPECT_EQ(quick->text(), "Stop Recording Viewport");
  EXPECT_EQ(statusText(), "Started capturing viewport");
  EXPECT_EQ(window->renderStatusBits, 8);
  EXPECT_EQ(app.calls, QStringList{"startEncoding(false, \"\", true)"});

  app.calls.clear();
  window->setVideoCapture(true);  // the file could not be written
  EXPECT_FALSE(quick->isChecked());
  EXPECT_EQ(quick->text(), "Quick Record Viewport");
  EXPECT_EQ(statusText(), "Stopped capturing viewport");
  EXPECT_EQ(window->renderStatusBits, 0);
  // A single endEncoding shows that unchecking the action in setVideoCapture does not itself run
  // the stop handler a second time.
  EXPECT_EQ(app.calls, QStringList{"endEncoding()"});

  // The action is unchecked at this point, so the toggle resolves to a start.
  window->setVideoCapture(false);  // the key toggles it on again
  EXPECT_TRUE(quick->isChecked());
  EXPECT_EQ(quick->text(), "Stop Recording Viewport");

  // The application stopped the capture (a resize): the action is unchecked quietly,
  // so that the next click starts a new capture instead of stopping none.
  app.calls.clear();
  window->setRecordVideoChecked(false);
  window->onStopVideo();
  EXPECT_FALSE(quick->isChecked());
  // onStopVideo leaves the check mark alone, so the action has to be unchecked separately; doing
  // that must add no second endEncoding.
  EXPECT_EQ(app.calls, QStringList{"endEncoding()"});
  app.calls.clear();
  quick->trigger();
  EXPECT_EQ(app.calls, QStringList{"startEncoding(false, \"\", true)"});
}

TEST_F(RecordingTest, CameraRecordingGoesOnAndOffWithItsAction) {
  window->toggleCameraRecording();
  EXPECT_TRUE(window->bars->recordCameraAction->isChecked());
  EXPECT_EQ(statusText(), "Recording camera...");
  // Zero is Qt's timeout for a message that does not expire, unlike the ten seconds given to the
  // stop message.
  EXPECT_EQ(statusTimeout(), 0);
  EXPECT_EQ(window->renderStatusBits, 2);
  window->toggleCameraRecording();
  EXPECT_EQ(statusText(), "Stopped. Camera recording saved.");
  EXPECT_EQ(statusTimeout(), 10000);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(app.calls, (QStringList{"onRecordWalkthrough(true)", "onRecordWalkthrough(false)"}));
}

TEST_F(RecordingTest, TheVideoDialogShowsTheViewportSizeAndWhetherAudioCanBeCaptured) {
  // Resized before the dialog opens, since the size is read at that moment.
  window->viewport->resize(640, 360);
  app.audioAvailable = false;
  window->recordViewportToFile();
  // open() does not block, so the dialog can be inspected here and then closed by reject().
  EXPECT_TRUE(window->videoStartDialog->isVisible());
  EXPECT_EQ(window->videoStartDialog->resolutionLabel->text(), "Capture resolution is 640x360");
  EXPECT_FALSE(window->videoStartDialog->microphoneCheck->isEnabled());
  window->videoStartDialog->reject();
}

}  // namespace
