/*
 * Drives the start dialog as a user would, with typed numbers, chosen items and clicks, and checks
 * what it shows, what it writes to the preferences and which signal it sends. A test opens the
 * dialog through prepare() and show(), edits some controls, then looks at them or presses Start or
 * Cancel. The fixture listens to the preferences' change signals and keeps their names in one
 * ordered list, so a test can compare both the set of writes and their sequence. Expected widths
 * follow from the height, the camera type and the two angles.
 */
#include "ui/tesmor_snapshot_start_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMetaProperty>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "settings/app_props.h"
#include "ui/tesmor_combo_box.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// The preferences are declared before the dialog, which is given a plain pointer to them: members
// are destroyed in reverse order, so the preferences outlive it. gtest builds a new fixture for
// each test, so the list of writes starts empty.
struct SnapshotStartFixture : ::testing::Test {
  AppProps props;
  std::unique_ptr<TesmorSnapshotStartDialog> dialog;
  // The name of each preference the dialog wrote, in order.
  QStringList writes;

  void SetUp() override {
    dialog = std::make_unique<TesmorSnapshotStartDialog>(&props, nullptr);
    // Connected once the dialog exists, so anything set during its construction would not be in
    // the list.
    recordWrites();
  }

  // A widget's isVisible() is true only while its window is shown, so the visibility checks need
  // show(); without it the checks for hidden controls would pass whatever prepare() did. A second
  // call on a shown dialog reloads it in the given mode.
  void open(bool sequence) {
    dialog->prepare(sequence);
    dialog->show();
  }

  // Takes an int even for the frame rate box, so the typed text has no decimal point: 30 is
  // entered as "30".
  void type(QAbstractSpinBox* box, int value) {
    uitest::typeNumber(box, QString::number(value), Qt::Key_Tab);
  }

  // Looks the item up by its data, not its text. A type with no item would give index -1 and clear
  // the selection, which the checks after it would then show.
  void chooseCamera(TesmorSnapshotStartDialog::CameraType type) {
    dialog->cameraTypeCombo->setCurrentIndex(dialog->cameraTypeCombo->findData(type));
  }
  // The text must match an item exactly, as in "PNG + MP4": a combo box that is not editable keeps
  // its old choice when no item matches.
  void chooseOutput(const char* text) { dialog->outputTypeCombo->setCurrentText(QLatin1String(text)); }

  // Clicks the real button instead of calling onStart(), so the button's connection is tested as
  // well.
  void start() { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }

  // The snapshot and sequence preferences, each recorded when its change signal fires.
  void recordWrites() {
// One token gives both the signal and the recorded text: RECORD(snapshotRes) connects
// snapshotResChanged and appends "snapshotRes". The order in the list is that of the signals, not
// of the connections below, and a preference without a line here would go unnoticed in the write
// checks.
#define RECORD(name) QObject::connect(&props, &AppProps::name##Changed, [this] { writes << #name; })
    RECORD(snapshotCameraType);
    RECORD(snapshotRes);
    RECORD(snapshotSamples);
    RECORD(snapshotDenoise);
    RECORD(snapshotMoblur);
    RECORD(snapshotFovX);
    RECORD(snapshotFovY);
    RECORD(snapshotEyeDistMM);
    RECORD(snapshotRotFocus);
    RECORD(snapshotCameraTypeDefault);
    RECORD(snapshotResDefault);
    RECORD(snapshotSamplesDefault);
    RECORD(snapshotDenoiseDefault);
    RECORD(snapshotMoblurDefault);
    RECORD(snapshotFovXDefault);
    RECORD(snapshotFovYDefault);
    RECORD(snapshotEyeDistMMDefault);
    RECORD(snapshotRotFocusDefault);
    RECORD(sequenceOutputTypesDefault);
    RECORD(sequenceFPS);
    RECORD(sequenceFPSDefault);
#undef RECORD
  }
};

TEST_F(SnapshotStartFixture, FirstPrepareShowsTheDefaults) {
  // Created before prepare(), so that a height change signalled while the defaults are loaded
  // would be counted.
  QSignalSpy heightEdits(dialog->heightBox, qOverload<int>(&QSpinBox::valueChanged));
  open(true);
  EXPECT_EQ(dialog->windowTitle(), "Render sequence...");
  EXPECT_EQ(dialog->cameraTypeCombo->currentText(), "Perspective");
  EXPECT_EQ(dialog->widthBox->value(), 3840);
  EXPECT_EQ(dialog->heightBox->value(), 2160);
  EXPECT_EQ(dialog->samplesBox->value(), 100);
  EXPECT_DOUBLE_EQ(dialog->frameRateBox->value(), 24.0);
  EXPECT_EQ(dialog->fovXBox->value(), 360);
  EXPECT_EQ(dialog->fovYBox->value(), 180);
  EXPECT_EQ(dialog->eyeDistBox->value(), 65);
  EXPECT_EQ(dialog->eyeDistBox->text(), "65 mm");
  for (QCheckBox* box : {dialog->keepDenoiserCheck, dialog->motionBlurCheck, dialog->focusRotationCheck,
                         dialog->saveAsDefaultsCheck}) {
    EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
  }
  EXPECT_EQ(dialog->outputTypeCombo->currentText(), "PNG");
  EXPECT_TRUE(dialog->widthBox->isEnabled());
  EXPECT_TRUE(dialog->outputTypeCombo->isEnabled());
  EXPECT_TRUE(dialog->frameRateBox->isVisible());
  EXPECT_TRUE(dialog->outputTypeCombo->isVisible());
  // A perspective camera has no angles or eyes; PNG no video quality.
  for (QWidget* widget : std::vector<QWidget*>{dialog->fovXBox, dialog->fovYLabel, dialog->eyeDistBox,
                                               dialog->focusRotationCheck, dialog->videoQualityCombo,
                                               dialog->videoQualityLabel}) {
    EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
  }
  EXPECT_EQ(heightEdits.count(), 0);
  // Opening must leave the preferences alone: loading a control may not write its value back.
  EXPECT_TRUE(writes.isEmpty());

  // A snapshot has neither a frame rate nor outputs.
  open(false);
  EXPECT_EQ(dialog->windowTitle(), "Render snapshot...");
  for (QWidget* widget :
       std::vector<QWidget*>{dialog->frameRateLabel, dialog->frameRateBox, dialog->outputTypeLabel,
                             dialog->outputTypeCombo, dialog->videoQualityCombo}) {
    EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
  }
}

TEST_F(SnapshotStartFixture, WidthFollowsTheCameraType) {
  using T = TesmorSnapshotStartDialog;
  struct Case {
    T::CameraType camera;
    int height;
    int expectedWidth;
    bool widthEditable;
  };
  // A cube image is six square faces in a row, 6 * 512 = 3072, and stereo doubles it to 6144. A
  // spherical one is height * horizontal angle / vertical angle, with the default angles 1080 *
  // 360 / 180 = 2160, and again twice that for stereo. In the last case 12 * 2160 = 25920 exceeds
  // the box's limit of 16384.
  const Case cases[] = {
      {T::Cube6x1, 512, 3072, false},         {T::StereoCube6x1, 512, 6144, false},
      {T::Spherical, 1080, 2160, true},       {T::StereoSpherical, 1080, 4320, true},
      {T::StereoCube6x1, 2160, 16384, false},  // clamped to the box's maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.camera << ", height " << c.height);
    // Reloads the defaults for each case, so the camera and height of the one before do not carry
    // over.
    open(true);
    chooseCamera(c.camera);
    type(dialog->heightBox, c.height);
    EXPECT_EQ(dialog->widthBox->value(), c.expectedWidth);
    EXPECT_EQ(dialog->widthBox->isEnabled(), c.widthEditable);
    const bool spherical = c.camera == T::Spherical || c.camera == T::StereoSpherical;
    const bool stereo = c.camera == T::StereoCube6x1 || c.camera == T::StereoSpherical;
    EXPECT_EQ(dialog->fovXBox->isVisible(), spherical);
    EXPECT_EQ(dialog->fovYLabel->isVisible(), spherical);
    EXPECT_EQ(dialog->eyeDistBox->isVisible(), stereo);
    EXPECT_EQ(dialog->focusRotationCheck->isVisible(), stereo);
  }

  // The spherical width follows both angles too.
  chooseCamera(T::Spherical);
  type(dialog->heightBox, 1000);
  // Halving the horizontal angle halves the width: 1000 * 180 / 180 = 1000. The vertical angle of
  // 90 below then doubles it again: 1000 * 180 / 90 = 2000.
  type(dialog->fovXBox, 180);
  EXPECT_EQ(dialog->widthBox->value(), 1000);
  type(dialog->fovYBox, 90);
  EXPECT_EQ(dialog->widthBox->value(), 2000);

  // The perspective width is the user's.
  chooseCamera(T::Perspective);
  type(dialog->widthBox, 1000);
  // The height is edited after the width on purpose, since a height edit is what recalculated the
  // width for the other cameras.
  type(dialog->heightBox, 720);
  EXPECT_EQ(dialog->widthBox->value(), 1000);
  EXPECT_TRUE(dialog->widthBox->isEnabled());
}

TEST_F(SnapshotStartFixture, VideoOutputsNeedThePerspectiveCamera) {
  open(true);
  chooseOutput("MP4");
  EXPECT_TRUE(dialog->videoQualityCombo->isVisible());
  EXPECT_TRUE(dialog->videoQualityLabel->isVisible());
  // Leaving the perspective camera while a video output is chosen has to do three things: fall
  // back to PNG, lock the output choice and hide the quality row that belonged to the video.
  chooseCamera(TesmorSnapshotStartDialog::Cube6x1);
  EXPECT_EQ(dialog->outputTypeCombo->currentText(), "PNG");
  EXPECT_FALSE(dialog->outputTypeCombo->isEnabled());
  EXPECT_FALSE(dialog->videoQualityCombo->isVisible());
  chooseCamera(TesmorSnapshotStartDialog::Perspective);
  EXPECT_TRUE(dialog->outputTypeCombo->isEnabled());
  for (const char* output : {"PNG + MP4", "PNG + MKV", "MKV"}) {
    chooseOutput(output);
    EXPECT_TRUE(dialog->videoQualityCombo->isVisible()) << output;
  }
  chooseOutput("PNG");
  EXPECT_FALSE(dialog->videoQualityCombo->isVisible());
  EXPECT_FALSE(dialog->videoQualityLabel->isVisible());
}

TEST_F(SnapshotStartFixture, SnapshotStartWritesNoFrameRate) {
  QSignalSpy snapshots(dialog.get(), &TesmorSnapshotStartDialog::startSnapshot);
  QSignalSpy sequences(dialog.get(), &TesmorSnapshotStartDialog::startSequence);
  open(false);
  // Set directly because the box is hidden in snapshot mode. The value differs from the stored 24,
  // so a write of it would show in the list and in the two checks at the end.
  dialog->frameRateBox->setValue(50.0);
  type(dialog->samplesBox, 256);
  dialog->saveAsDefaultsCheck->click();
  start();
  EXPECT_EQ(snapshots.count(), 1);
  EXPECT_EQ(sequences.count(), 0);
  EXPECT_FALSE(dialog->isVisible());
  // Just the edited sample count appears, in its working and default form; the untouched snapshot
  // preferences raise no signal. The output set is stored with the defaults even for a snapshot,
  // while the frame rate is not.
  EXPECT_EQ(writes, (QStringList{"snapshotSamples", "snapshotSamplesDefault", "sequenceOutputTypesDefault"}));
  EXPECT_FLOAT_EQ(props.sequenceFPS(), 24.0f);
  EXPECT_FLOAT_EQ(props.sequenceFPSDefault(), 24.0f);
  EXPECT_EQ(props.sequenceOutputTypesDefault(), 1);
}

TEST_F(SnapshotStartFixture, UntickedStartLeavesEveryDefault) {
  std::vector<std::unique_ptr<QSignalSpy>> defaultSpies;
  const QMetaObject* meta = props.metaObject();
  // Starts at propertyOffset() to skip the properties inherited from QObject, and finds the
  // defaults by their name's ending, so a default added later is watched too.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (QLatin1String(property.name()).endsWith(QLatin1String("Default"))) {
      defaultSpies.push_back(std::make_unique<QSignalSpy>(&props, property.notifySignal()));
    }
  }
  // Nine snapshot defaults plus those of the output set and the frame rate. The check also keeps
  // the loop from passing with nothing to watch, and has to be updated when a default is added.
  ASSERT_EQ(defaultSpies.size(), 11u);
  QSignalSpy sequences(dialog.get(), &TesmorSnapshotStartDialog::startSequence);
  open(true);
  chooseCamera(TesmorSnapshotStartDialog::StereoSpherical);
  type(dialog->heightBox, 1024);
  type(dialog->frameRateBox, 30);
  dialog->keepDenoiserCheck->click();
  start();
  ASSERT_EQ(sequences.count(), 1);
  EXPECT_EQ(sequences[0][0].toInt(), 1);
  for (const auto& spy : defaultSpies) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
  // Width and height are one preference, so the height edit shows up as snapshotRes. Its width is
  // 1024 * 360 / 180 * 2 = 4096.
  EXPECT_EQ(writes, (QStringList{"snapshotCameraType", "snapshotRes", "snapshotDenoise", "sequenceFPS"}));
  EXPECT_EQ(props.snapshotCameraType(), 4);
  EXPECT_EQ(props.snapshotRes(), QSize(4096, 1024));
  EXPECT_FLOAT_EQ(props.sequenceFPS(), 30.0f);
}

TEST_F(SnapshotStartFixture, TickedStartWritesTheValuesThenTheDefaults) {
  QSignalSpy sequences(dialog.get(), &TesmorSnapshotStartDialog::startSequence);
  open(true);
  chooseCamera(TesmorSnapshotStartDialog::StereoSpherical);
  type(dialog->heightBox, 512);
  type(dialog->samplesBox, 64);
  type(dialog->frameRateBox, 25);
  // All values typed here differ from the defaults, so that each preference changes and signals;
  // one left as it was would be absent from the list.
  type(dialog->fovXBox, 200);
  type(dialog->fovYBox, 100);
  type(dialog->eyeDistBox, 70);
  for (QCheckBox* box : {dialog->keepDenoiserCheck, dialog->motionBlurCheck, dialog->focusRotationCheck,
                         dialog->saveAsDefaultsCheck}) {
    box->click();
  }
  start();
  const QStringList working{"snapshotCameraType", "snapshotRes",       "snapshotSamples",
                            "snapshotDenoise",    "snapshotMoblur",    "snapshotFovX",
                            "snapshotFovY",       "snapshotEyeDistMM", "snapshotRotFocus"};
  QStringList expected = working;
  // The whole working group comes first and the defaults follow in the same order, not in pairs.
  // The output set and the frame rate close the list, the latter with its working value ahead of
  // its default.
  for (const QString& name : working) expected << name + "Default";
  expected << "sequenceOutputTypesDefault"
           << "sequenceFPS"
           << "sequenceFPSDefault";
  EXPECT_EQ(writes, expected);
  ASSERT_EQ(sequences.count(), 1);
  EXPECT_EQ(sequences[0][0].toInt(), 1);
  // 512 * 200 / 100 * 2 = 2048: both angles and the doubling for stereo take part.
  EXPECT_EQ(props.snapshotResDefault(), QSize(2048, 512));
  EXPECT_FLOAT_EQ(props.snapshotFovYDefault(), 100.0f);
  EXPECT_FLOAT_EQ(props.sequenceFPSDefault(), 25.0f);

  // The next opening starts from them.
  dialog->cameraTypeCombo->setCurrentIndex(0);
  // The camera was just set back to the first item, so finding "Stereo spherical" again proves
  // that prepare() loads the stored defaults and does not merely keep the old controls.
  open(true);
  EXPECT_EQ(dialog->cameraTypeCombo->currentText(), "Stereo spherical");
  EXPECT_EQ(dialog->widthBox->value(), 2048);
  EXPECT_EQ(dialog->eyeDistBox->value(), 70);
  // The tick is not remembered: saving defaults has to be asked for at every start.
  EXPECT_FALSE(dialog->saveAsDefaultsCheck->isChecked());
}

TEST_F(SnapshotStartFixture, SequenceCarriesTheOutputItemData) {
  QSignalSpy sequences(dialog.get(), &TesmorSnapshotStartDialog::startSequence);
  open(true);
  chooseOutput("PNG + MP4");
  dialog->saveAsDefaultsCheck->click();
  start();
  ASSERT_EQ(sequences.count(), 1);
  // The signal carries the item's bits, ImageSequence 1 + Mp4Video 2 = 3, and not its position in
  // the list.
  EXPECT_EQ(sequences[0][0].toInt(), 3);
  EXPECT_EQ(props.sequenceOutputTypesDefault(), 3);

  // The stored output comes back with its quality row; a snapshot shows neither.
  chooseOutput("PNG");
  open(true);
  EXPECT_EQ(dialog->outputTypeCombo->currentText(), "PNG + MP4");
  EXPECT_TRUE(dialog->videoQualityCombo->isVisible());
  open(false);
  EXPECT_FALSE(dialog->videoQualityCombo->isVisible());
  // A stored set that no item offers keeps the choice.
  props.setSequenceOutputTypesDefault(6);
  // 6 is Mp4Video 2 + MatroskaVideo 4, videos without the images. The selection made by the
  // previous opening stays, instead of the combo box going blank.
  open(true);
  EXPECT_EQ(dialog->outputTypeCombo->currentText(), "PNG + MP4");
}

TEST_F(SnapshotStartFixture, CancelHidesAndWritesNothing) {
  QSignalSpy snapshots(dialog.get(), &TesmorSnapshotStartDialog::startSnapshot);
  open(false);
  type(dialog->samplesBox, 500);
  // With the box ticked a Start would write the sample count twice, to the working value and the
  // default, so the empty list below covers both.
  dialog->saveAsDefaultsCheck->click();
  QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(snapshots.count(), 0);
  EXPECT_TRUE(writes.isEmpty());
}

}  // namespace
