/*
 * Drives the progress dialog with a fake app and a fake main window that record the calls they
 * get. The reports go in through begin and updateProgress; the results are read from the dialog's
 * bars, labels and buttons, often as one Shown value so that an unexpected change in any part
 * fails the test. Button clicks are checked by the recorded calls and by the dialog's visibility
 * and result.
 */
#include "ui/tesmor_snapshot_progress_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>

#include <memory>

#include "ui/testing/fake_app.h"
#include "ui/testing/fake_window.h"
#include "ui/testing/qt_printers.h"

namespace {

// The main window is the dialog's parent: a widget that is also the window seam.
struct WindowWidget : QWidget, FakeWindow {};

struct ProgressFixture : ::testing::Test {
  FakeApp app;
  WindowWidget window;
  // Must stay the last member. Members are destroyed in reverse order, so the dialog goes first
  // and leaves its parent's child list; were the window destroyed first, it would delete the
  // dialog and the pointer would delete it again.
  std::unique_ptr<TesmorSnapshotProgressDialog> dialog;

  // The window is passed as a plain QWidget, and the dialog finds the window interface on it by a
  // dynamic cast.
  void SetUp() override { dialog = std::make_unique<TesmorSnapshotProgressDialog>(&app, &window); }

  // What a report may move: both bars, both texts and the headline.
  struct Shown {
    int frameBar;
    int jobBar;
    QString frameText;
    QString jobText;
    QString title;
    bool operator==(const Shown&) const = default;
  };
  Shown shown() const {
    return {dialog->frameBar->value(), dialog->jobBar->value(), dialog->frameLabel->text(),
            dialog->jobLabel->text(), dialog->titleLabel->text()};
  }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// fixture.
void PrintTo(const ProgressFixture::Shown& s, std::ostream* out) {
  *out << "{" << s.frameBar << ", " << s.jobBar << ", \"" << s.frameText.toStdString() << "\", \""
       << s.jobText.toStdString() << "\", \"" << s.title.toStdString() << "\"}";
}

TEST_F(ProgressFixture, OneFrameIsASnapshotWithStopAndSave) {
  dialog->begin(1);
  EXPECT_TRUE(dialog->isVisible());
  // QDialog::open makes the dialog window modal, and begin returns at once.
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->titleLabel->text(), "Rendering snapshot...");
  EXPECT_EQ(dialog->windowTitle(), "Rendering snapshot...");
  EXPECT_EQ(dialog->pageStack->currentWidget(), dialog->stopAndSaveButton);
  EXPECT_EQ(dialog->stopAndSaveButton->text(), "Stop and save");
  EXPECT_FALSE(dialog->jobBar->isVisible());
  dialog->updateProgress(1, 4567, 10000);
  EXPECT_EQ(dialog->frameBar->value(), 4567);
  EXPECT_EQ(dialog->frameLabel->text(), "Frame 45.67% done");
  EXPECT_EQ(dialog->titleLabel->text(), "Rendering snapshot...");

  QTest::mouseClick(dialog->stopAndSaveButton, Qt::LeftButton);
  EXPECT_EQ(app.calls, QStringList{"onFileAbortSnapshotAndSave()"});
  EXPECT_FALSE(dialog->isVisible());
  // Saving also ends in Rejected, so the result does not tell a plain abort from a stop that keeps
  // the image; the call to the app does.
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(ProgressFixture, SequenceShowsFrameAndJob) {
  dialog->begin(10);
  EXPECT_EQ(dialog->titleLabel->text(), "Rendering sequence frame 1 of 10...");
  EXPECT_EQ(dialog->windowTitle(), "Rendering sequence...");
  EXPECT_EQ(dialog->pageStack->currentWidget(), dialog->jobBar);
  EXPECT_EQ(dialog->frameBar->maximum(), 10000);
  EXPECT_FALSE(dialog->frameBar->isTextVisible());

  dialog->updateProgress(3, 50, 100);
  // Half of frame 3 is 5000 on the frame bar, and (2 + 0.5) / 10 of the job is 2500 on the other.
  EXPECT_EQ(shown(), (Shown{5000, 2500, "Frame 50.00% done", "Job 25.00% done",
                            "Rendering sequence frame 3 of 10..."}));
  EXPECT_EQ(dialog->currentFrame, 3);

  // The next frame starts the frame bar again; the job keeps its share.
  dialog->updateProgress(3, 100, 100);
  // Frame 4 at 0 samples puts the frame bar at 0 and the job at 3/10, or 3000. The frame text
  // still says 100.00%, as it is rewritten only when the bar rises.
  dialog->updateProgress(4, 0, 100);
  EXPECT_EQ(shown(),
            (Shown{0, 3000, "Frame 100.00% done", "Job 30.00% done", "Rendering sequence frame 4 of 10..."}));

  // Late or repeated lower reports move nothing back, an earlier frame's neither.
  dialog->updateProgress(4, 40, 100);
  const Shown at40 = shown();
  EXPECT_EQ(at40, (Shown{4000, 3400, "Frame 40.00% done", "Job 34.00% done",
                         "Rendering sequence frame 4 of 10..."}));
  // Three reports that must change nothing: 20 is lower than 40, frame 3 at 30 stands for only
  // 2300 of the job against 3400, and the last equals what is shown.
  dialog->updateProgress(4, 20, 100);
  dialog->updateProgress(3, 30, 100);
  dialog->updateProgress(4, 40, 100);
  EXPECT_EQ(shown(), at40);
  EXPECT_EQ(dialog->currentFrame, 4);
}

TEST_F(ProgressFixture, ReportsWithoutASampleBudgetMoveNoBar) {
  for (int budget : {0, -1}) {
    SCOPED_TRACE(budget);
    // Each budget starts from a fresh job; otherwise currentFrame would still be 5 from the round
    // before and the headline would not change.
    dialog->begin(10);
    dialog->updateProgress(2, 30, 100);
    const Shown before = shown();
    dialog->updateProgress(2, 50, budget);
    dialog->updateProgress(2, 0, budget);
    EXPECT_EQ(shown(), before);
    // A new frame still moves the headline.
    dialog->updateProgress(5, 10, budget);
    // Only the title may differ: the headline is updated before the budget is looked at.
    Shown expected = before;
    expected.title = "Rendering sequence frame 5 of 10...";
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(dialog->currentFrame, 5);
  }
}

TEST_F(ProgressFixture, ReportsOutsideTheJobKeepTheBarsInRange) {
  dialog->begin(10);
  // The fraction is cut to 1, so frame 3 counts as finished: 10000 on the frame bar and 3/10 of
  // the job.
  dialog->updateProgress(3, 2000000000, 1);
  EXPECT_EQ(dialog->frameBar->value(), 10000);
  EXPECT_EQ(dialog->jobBar->value(), 3000);
  // Frame 40 of 10 gives a job fraction of 3.9, held to 1, while -5 samples are held to 0. The
  // frame bar falls to 0 because 40 counts as a new frame.
  dialog->updateProgress(40, -5, 100);
  EXPECT_EQ(dialog->frameBar->value(), 0);
  EXPECT_EQ(dialog->jobBar->value(), 10000);
  EXPECT_EQ(dialog->jobLabel->text(), "Job 100.00% done");
}

TEST_F(ProgressFixture, BeginResetsAndTakesAtLeastOneFrame) {
  dialog->begin(10);
  dialog->updateProgress(6, 70, 100);
  // Leaves the button on "Resume", so the check on its text below has something to reset.
  QTest::mouseClick(dialog->pauseButton, Qt::LeftButton);
  for (int frames : {0, -3}) {
    SCOPED_TRACE(frames);
    dialog->begin(frames);
    EXPECT_EQ(dialog->frameCount, 1);
    EXPECT_EQ(dialog->currentFrame, 1);
    EXPECT_EQ(shown(), (Shown{0, 0, "", "", "Rendering snapshot..."}));
    EXPECT_EQ(dialog->pauseButton->text(), "Pause");
    dialog->updateProgress(1, 25, 100);
    // With one frame the job's fraction equals the frame's, and the job bar is kept up to date
    // although its page is not shown.
    EXPECT_EQ(dialog->jobBar->value(), 2500);
  }
}

TEST_F(ProgressFixture, PauseTogglesTheWindowsRenderAction) {
  dialog->begin(10);
  QTest::mouseClick(dialog->pauseButton, Qt::LeftButton);
  EXPECT_EQ(dialog->pauseButton->text(), "Resume");
  EXPECT_FALSE(window.renderToggle.isChecked());
  QTest::mouseClick(dialog->pauseButton, Qt::LeftButton);
  EXPECT_EQ(dialog->pauseButton->text(), "Pause");
  EXPECT_TRUE(window.renderToggle.isChecked());
  // Each click reaches the window once, with the wanted render state as argument: false to pause,
  // true to go on.
  EXPECT_EQ(window.calls, (QStringList{"onPause_internal(false)", "onPause_internal(true)"}));

  // A window already paused elsewhere is not paused again.
  window.calls.clear();
  // The action is switched off behind the dialog's back while its button still reads "Pause".
  window.renderToggle.setChecked(false);
  QTest::mouseClick(dialog->pauseButton, Qt::LeftButton);
  EXPECT_EQ(dialog->pauseButton->text(), "Resume");
  EXPECT_TRUE(window.calls.isEmpty());
  // Pausing goes to the window alone; the app hears nothing.
  EXPECT_TRUE(app.calls.isEmpty());
}

TEST_F(ProgressFixture, AbortStopsOnceAndCloses) {
  dialog->begin(10);
  QTest::mouseClick(dialog->abortButton, Qt::LeftButton);
  // Comparing the whole list also proves that the request was sent only once.
  EXPECT_EQ(app.calls, QStringList{"onFileAbortSnapshot()"});
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // The next job opens the same dialog again.
  dialog->begin(1);
  EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
