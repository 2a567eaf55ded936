/*
 * Drives the dialog with clicks and typed numbers and compares its widgets with the preferences
 * behind it. Each test gets new preferences and a new dialog from the fixture, so what one test
 * stores never reaches the next. A test changes the preferences, opens the dialog to load them,
 * edits, then presses Start or Cancel and reads the preferences and the count of startRecording
 * signals.
 */
#include "ui/tesmor_video_start_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

#include "settings/app_props.h"
#include "ui/tesmor_combo_box.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

struct VideoStartFixture : ::testing::Test {
  // Declared before the dialog, which keeps a pointer to it, and so destroyed after it.
  AppProps props;
  std::unique_ptr<TesmorVideoStartDialog> dialog;

  void SetUp() override { dialog = std::make_unique<TesmorVideoStartDialog>(&props, nullptr); }

  void open(bool audioAvailable) {
    dialog->prepare(audioAvailable, 1920, 1080, QStringLiteral("Ctrl+Backspace"));
    dialog->show();
  }
  void start() { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }
};

TEST_F(VideoStartFixture, OpensOnTheStoredDefaultsWithResolutionAndStopKey) {
  open(true);
  EXPECT_EQ(dialog->windowTitle(), "Viewport Video Capture");
  EXPECT_EQ(dialog->qualityPresetCombo->currentText(), "Medium");
  EXPECT_EQ(dialog->frameRateBox->value(), 30);
  EXPECT_FALSE(dialog->microphoneCheck->isChecked());
  EXPECT_TRUE(dialog->microphoneCheck->isEnabled());
  EXPECT_EQ(dialog->resolutionLabel->text(), "Capture resolution is 1920x1080");
  EXPECT_EQ(dialog->hintLabel->text(),
            "<i>You can stop recording from the Tools menu or by pressing Ctrl+Backspace</i>");
  EXPECT_TRUE(Qt::mightBeRichText(dialog->hintLabel->text()));
  EXPECT_TRUE(dialog->hintLabel->wordWrap());
  EXPECT_TRUE(dialog->startButton->isDefault());

  // A key text is shown as itself inside the italic hint.
  dialog->prepare(true, 640, 360, QStringLiteral("Shift+<"));
  EXPECT_EQ(dialog->resolutionLabel->text(), "Capture resolution is 640x360");
  EXPECT_EQ(dialog->hintLabel->text(),
            "<i>You can stop recording from the Tools menu or by pressing Shift+&lt;</i>");
}

TEST_F(VideoStartFixture, WithoutAudioTheMicrophoneIsOffAndStoredOff) {
  props.setCaptureAudio(true);
  QSignalSpy recordings(dialog.get(), &TesmorVideoStartDialog::startRecording);
  // Attached after the setter above, so the single change counted below is Start storing false
  // over true.
  QSignalSpy audioChanges(&props, &AppProps::captureAudioChanged);
  open(false);
  EXPECT_FALSE(dialog->microphoneCheck->isEnabled());
  EXPECT_FALSE(dialog->microphoneCheck->isChecked());
  // A disabled check box ignores the click, so the box cannot be switched on without audio.
  QTest::mouseClick(dialog->microphoneCheck, Qt::LeftButton);
  EXPECT_FALSE(dialog->microphoneCheck->isChecked());
  start();
  EXPECT_FALSE(props.captureAudio());
  EXPECT_EQ(audioChanges.count(), 1);
  EXPECT_EQ(recordings.count(), 1);
  EXPECT_FALSE(dialog->isVisible());

  // With a capture device the stored choice comes back.
  props.setCaptureAudio(true);
  open(true);
  EXPECT_TRUE(dialog->microphoneCheck->isEnabled());
  EXPECT_TRUE(dialog->microphoneCheck->isChecked());
}

TEST_F(VideoStartFixture, StartStoresTheChoices) {
  QSignalSpy recordings(dialog.get(), &TesmorVideoStartDialog::startRecording);
  open(true);
  dialog->qualityPresetCombo->setCurrentIndex(2);
  uitest::typeNumber(dialog->frameRateBox, QStringLiteral("60"), Qt::Key_Tab);
  QTest::mouseClick(dialog->microphoneCheck, Qt::LeftButton);
  start();
  EXPECT_EQ(props.captureVideoPreset(), 2);
  EXPECT_EQ(props.captureVideoFramerate(), 60);
  EXPECT_TRUE(props.captureAudio());
  EXPECT_EQ(recordings.count(), 1);
}

TEST_F(VideoStartFixture, FrameRateStaysWithinOneTo120) {
  EXPECT_EQ(dialog->frameRateBox->minimum(), 1);
  EXPECT_EQ(dialog->frameRateBox->maximum(), 120);
  // Each pair is a stored rate and the rate shown for it. Opening clamps only the display; Start
  // writes the clamped value back, so a stored 1000 is 120 afterwards.
  for (const auto& [stored, shown] : {std::pair{1000, 120}, std::pair{0, 1}, std::pair{-5, 1}}) {
    props.setCaptureVideoFramerate(stored);
    open(true);
    EXPECT_EQ(dialog->frameRateBox->value(), shown) << stored;
    start();
    EXPECT_EQ(props.captureVideoFramerate(), shown) << stored;
  }
  open(true);
  uitest::typeNumber(dialog->frameRateBox, QStringLiteral("500"), Qt::Key_Tab);
  // Only the upper bound is checked, so the box may either refuse the third digit or correct the
  // number.
  EXPECT_LE(dialog->frameRateBox->value(), 120);
}

TEST_F(VideoStartFixture, CancelAndUnknownPresetsChangeNothing) {
  QSignalSpy recordings(dialog.get(), &TesmorVideoStartDialog::startRecording);
  open(true);
  // Stored after the first open, which selected Medium. The second open finds no item 7 and keeps
  // Medium, and Cancel leaves the stored 7 alone although the choice has moved to High.
  props.setCaptureVideoPreset(7);
  open(true);
  EXPECT_EQ(dialog->qualityPresetCombo->currentText(), "Medium");
  dialog->qualityPresetCombo->setCurrentIndex(0);
  QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(recordings.count(), 0);
  EXPECT_EQ(props.captureVideoPreset(), 7);
}

}  // namespace
