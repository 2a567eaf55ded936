/*
 * Collects the settings for a snapshot or a sequence render and hands them over through AppProps.
 * The owner calls prepare, which loads the stored defaults and shows the rows for the chosen mode;
 * the user's edits then pass through the slots that recompute the width and show or hide fields.
 * Start writes the settings first, hides the dialog and emits startSnapshot or startSequence, so
 * the receiver can read the new values from the props. The mode is not stored: onStart tells it
 * from whether prepare hid the frame rate box.
 */
#include "ui/tesmor_snapshot_start_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>

#include <initializer_list>

#include "settings/app_props.h"
#include "ui/dialog_fields.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_separators.h"

namespace {

TesmorIntSpinBox* makeIntBox(QWidget* parent, int minimum, int maximum, int step) {
  auto* box = new TesmorIntSpinBox(parent);
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setMinimumWidth(80);
  return box;
}

void setWidgetsVisible(std::initializer_list<QWidget*> widgets, bool visible) {
  for (QWidget* widget : widgets) widget->setVisible(visible);
}

}  // namespace

TesmorSnapshotStartDialog::TesmorSnapshotStartDialog(AppProps* props, QWidget* parent)
    : QDialog(parent), props(props) {
  cameraTypeCombo = new TesmorComboBox(this);
  cameraTypeCombo->setMinimumWidth(120);
  // Indexed by the camera type value, so the names must stand in the order of the enum. A new type
  // needs a name here and an end value in the loop below.
  const QString cameraTypes[] = {tr("Perspective"), tr("Cube 6x1"), tr("Stereo Cube 6x1"), tr("Spherical"),
                                 tr("Stereo spherical")};
  for (int type = Perspective; type <= StereoSpherical; ++type)
    cameraTypeCombo->addItem(cameraTypes[type], type);

  widthBox = makeIntBox(this, 128, 16384, 8);
  heightBox = makeIntBox(this, 128, 16384, 8);
  samplesBox = makeIntBox(this, 1, 100000, 1);
  frameRateBox = new TesmorDoubleSpinBox(this);
  frameRateBox->setRange(0.1, 1000.0);
  frameRateBox->setSingleStep(0.01);
  frameRateBox->setMinimumWidth(80);
  keepDenoiserCheck = new QCheckBox(tr("Keep Denoiser"), this);
  motionBlurCheck = new QCheckBox(tr("Motion Blur"), this);
  fovXBox = makeIntBox(this, 1, 360, 1);
  fovYBox = makeIntBox(this, 1, 180, 1);
  focusRotationCheck = new QCheckBox(tr("Focus rotation"), this);
  eyeDistBox = makeIntBox(this, 0, 200, 1);
  eyeDistBox->setSuffix(QStringLiteral(" mm"));
  eyeDistBox->setToolTip(tr("Eye Distance in mm"));

  // The output texts are file types, the same in every language.
  outputTypeCombo = new TesmorComboBox(this);
  // The item data is a set of flags, so one item can ask for images and a video together. Images
  // alone must stay the first item, as onCameraTypeChange falls back to index 0.
  outputTypeCombo->addItem(QStringLiteral("PNG"), ImageSequence);
  outputTypeCombo->addItem(QStringLiteral("PNG + MP4"), ImageSequence | Mp4Video);
  outputTypeCombo->addItem(QStringLiteral("PNG + MKV"), ImageSequence | MatroskaVideo);
  outputTypeCombo->addItem(QStringLiteral("MP4"), Mp4Video);
  outputTypeCombo->addItem(QStringLiteral("MKV"), MatroskaVideo);
  videoQualityCombo = new TesmorComboBox(this);
  videoQualityCombo->addItem(tr("High"), 0);
  videoQualityCombo->addItem(tr("Medium"), 1);
  videoQualityCombo->addItem(tr("Low"), 2);

  saveAsDefaultsCheck = new QCheckBox(tr("Save as defaults"), this);
  startButton = new QPushButton(tr("Start"), this);
  startButton->setDefault(true);
  cancelButton = new QPushButton(tr("Cancel"), this);

  auto* grid = new QGridLayout(this);
  // Keeps the dialog at its layout's size hint, so it shrinks and grows as rows are hidden and
  // shown.
  grid->setSizeConstraint(QLayout::SetFixedSize);
  // Each of the six columns is at least 40 wide.
  for (int column = 0; column < 6; ++column) {
    grid->addItem(new QSpacerItem(40, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), 0, column);
  }
  addLabelledField(grid, 1, 0, tr("Width"), widthBox);
  addLabelledField(grid, 1, 3, tr("Samples"), samplesBox);
  addLabelledField(grid, 2, 0, tr("Height"), heightBox);
  frameRateLabel = addLabelledField(grid, 2, 3, tr("FPS"), frameRateBox);
  grid->addWidget(keepDenoiserCheck, 3, 0, 1, 3);
  grid->addWidget(motionBlurCheck, 3, 3, 1, 3);
  grid->addWidget(new TesmorHSeparator(), 4, 0, 1, 6);
  grid->addWidget(new QLabel(tr("Camera type"), this), 5, 0, 1, 3);
  grid->addWidget(cameraTypeCombo, 5, 3, 1, 3);
  fovXLabel = addLabelledField(grid, 6, 0, tr("FOV X"), fovXBox);
  eyeDistLabel = addLabelledField(grid, 6, 3, tr("Eye dist"), eyeDistBox);
  fovYLabel = addLabelledField(grid, 7, 0, tr("FOV Y"), fovYBox);
  grid->addWidget(focusRotationCheck, 7, 3, 1, 3, Qt::AlignLeft);
  outputTypeLabel = new QLabel(tr("Output file type"), this);
  grid->addWidget(outputTypeLabel, 8, 0, 1, 3);
  grid->addWidget(outputTypeCombo, 8, 3, 1, 3);
  videoQualityLabel = new QLabel(tr("Video Quality"), this);
  grid->addWidget(videoQualityLabel, 9, 0, 1, 3);
  grid->addWidget(videoQualityCombo, 9, 3, 1, 3);
  grid->addWidget(new TesmorHSeparator(), 10, 0, 1, 6);
  grid->addWidget(saveAsDefaultsCheck, 11, 0, 1, 3);
  grid->addWidget(startButton, 12, 0, 1, 3);
  grid->addWidget(cancelButton, 12, 3, 1, 3);

  // Connected only after the combos are filled: adding the first item to an empty combo changes
  // its index, which would run the slots before the fields they touch are set up.
  connect(startButton, &QPushButton::clicked, this, &TesmorSnapshotStartDialog::onStart);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::hide);
  // These are the boxes the width is computed from. The width box is left out, so a width typed by
  // the user does not start a new computation.
  for (TesmorIntSpinBox* box : {heightBox, fovXBox, fovYBox}) {
    connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &TesmorSnapshotStartDialog::recalcWidth);
  }
  connect(cameraTypeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &TesmorSnapshotStartDialog::onCameraTypeChange);
  connect(outputTypeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &TesmorSnapshotStartDialog::onOutputTypeChange);
  // The first output is already selected and no signal will come for it, so the quality row is
  // brought in line by hand.
  onOutputTypeChange(0);
}

int TesmorSnapshotStartDialog::currentCameraType() const {
  return cameraTypeCombo->currentData().toInt();
}

int TesmorSnapshotStartDialog::currentOutputTypes() const {
  return outputTypeCombo->currentData().toInt();
}

// Loads the defaults in a fixed order: first what the width depends on, then the camera type's
// effects, then the stored width, and the rows of the mode last. Needs to run before each opening,
// as it also clears the "save as defaults" mark and sets the mode.
void TesmorSnapshotStartDialog::prepare(bool sequence) {
  const int cameraIndex = cameraTypeCombo->findData(props->snapshotCameraTypeDefault());
  // A stored type that no item carries gives -1, and the camera chosen before stays.
  if (cameraIndex >= 0) setCurrentIndexQuietly(cameraTypeCombo, cameraIndex);
  const QSize resolution = props->snapshotResDefault();
  setValueQuietly(heightBox, resolution.height());
  setValueQuietly(samplesBox, props->snapshotSamplesDefault());
  setValueQuietly(frameRateBox, props->sequenceFPSDefault());
  setCheckedQuietly(keepDenoiserCheck, props->snapshotDenoiseDefault());
  setCheckedQuietly(motionBlurCheck, props->snapshotMoblurDefault());
  // The stored angles are floats and the boxes hold whole degrees; the cast drops the fraction, so
  // 92.7 is shown as 92.
  setValueQuietly(fovXBox, static_cast<int>(props->snapshotFovXDefault()));
  setValueQuietly(fovYBox, static_cast<int>(props->snapshotFovYDefault()));
  setValueQuietly(eyeDistBox, props->snapshotEyeDistMMDefault());
  setCheckedQuietly(focusRotationCheck, props->snapshotRotFocusDefault());
  // Runs after the height and both angles are in, since recalcWidth reads them. It is called even
  // when the type did not change, because the enabled state and the visible rows must fit it in
  // any case.
  onCameraTypeChange(cameraTypeCombo->currentIndex());
  // The stored width wins over the one the camera type computed.
  setValueQuietly(widthBox, resolution.width());
  // Zero or less counts as no stored choice, and the current item stays.
  const int outputTypes = props->sequenceOutputTypesDefault();
  if (outputTypes > 0 && outputTypes != currentOutputTypes()) {
    // A stored set that no item offers leaves the choice as it is, never empty.
    const int outputIndex = outputTypeCombo->findData(outputTypes);
    if (outputIndex >= 0) setCurrentIndexQuietly(outputTypeCombo, outputIndex);
  }
  setCheckedQuietly(saveAsDefaultsCheck, false);

  setWindowTitle(sequence ? tr("Render sequence...") : tr("Render snapshot..."));
  // Hiding the frame rate box does more than tidy the form: onStart reads that hidden state to
  // decide which signal to emit.
  setWidgetsVisible({frameRateLabel, frameRateBox, outputTypeLabel, outputTypeCombo}, sequence);
  // The quality row follows the output chosen; a snapshot has no video.
  if (sequence) {
    // A snapshot prepared earlier may have hidden the quality row, so it is worked out again even
    // if the output did not change.
    onOutputTypeChange(outputTypeCombo->currentIndex());
  } else {
    setWidgetsVisible({videoQualityLabel, videoQualityCombo}, false);
  }
}

// The argument is the combo's index; the type comes from that item's data. Leaving the perspective
// camera moves the output back to the first item with an ordinary setCurrentIndex, so
// onOutputTypeChange runs and hides the quality row as well.
void TesmorSnapshotStartDialog::onCameraTypeChange(int newTypeId) {
  const int type = cameraTypeCombo->itemData(newTypeId).toInt();
  // The cube layouts' width follows from the height.
  widthBox->setEnabled(type != Cube6x1 && type != StereoCube6x1);
  // Called for the perspective camera too: it leaves that width alone but also decides which angle
  // and eye rows are shown.
  recalcWidth();
  // Video outputs exist for the perspective camera only.
  if (type != Perspective && outputTypeCombo->currentIndex() != 0) outputTypeCombo->setCurrentIndex(0);
  outputTypeCombo->setEnabled(type == Perspective);
}

void TesmorSnapshotStartDialog::onOutputTypeChange(int outputTypeIndex) {
  // Anything but images alone has a video in it, so "PNG + MP4" shows the quality row just as
  // "MP4" does.
  const bool video = outputTypeCombo->itemData(outputTypeIndex).toInt() != ImageSequence;
  setWidgetsVisible({videoQualityLabel, videoQualityCombo}, video);
}

// Shows the rows that fit the camera type, then derives the width from the height and the angles.
// The rows are set before the switch because the perspective camera returns from it early.
void TesmorSnapshotStartDialog::recalcWidth() {
  const int type = currentCameraType();
  setWidgetsVisible({fovXLabel, fovXBox, fovYLabel, fovYBox}, type == Spherical || type == StereoSpherical);
  setWidgetsVisible({eyeDistLabel, eyeDistBox, focusRotationCheck},
                    type == StereoCube6x1 || type == StereoSpherical);

  const auto height = static_cast<float>(heightBox->value());
  // The FOV Y box starts at 1, so the divisor is not zero. The casts keep the fraction: 90 by 60
  // gives 1.5 where whole numbers would give 1.
  const float aspect = static_cast<float>(fovXBox->value()) / static_cast<float>(fovYBox->value());
  float width = 0.0f;
  switch (type) {
    case Cube6x1:
      // Six square faces side by side: a height of 1024 gives a width of 6144.
      width = height * 6.0f;
      break;
    case StereoCube6x1:
      // Two sets of six faces, one per eye: a height of 1024 gives 12288.
      width = (height + height) * 6.0f;
      break;
    case Spherical:
      // Width to height as the angles: 360 by 180 at a height of 2048 gives 4096.
      width = height * aspect;
      break;
    case StereoSpherical:
      // Twice the width of the single view, so the same 2048 gives 8192.
      width = (height + height) * aspect;
      break;
    default:
      return;  // the perspective width is the user's
  }
  if (static_cast<float>(widthBox->value()) != width) {
    const QSignalBlocker blocker(widthBox);
    widthBox->setValue(static_cast<int>(width));  // the box clamps it to its range
  }
}

// Writes the current settings every time and the defaults only when asked. All writes come before
// the signal, since startSnapshot carries no arguments and startSequence carries only the output
// types.
void TesmorSnapshotStartDialog::onStart() {
  // Saves the index, while prepare looks the stored value up among the item data. The two agree
  // only as long as each item's index equals its type value.
  const int cameraType = cameraTypeCombo->currentIndex();
  const QSize resolution(widthBox->value(), heightBox->value());
  const int samples = samplesBox->value();
  const bool denoise = keepDenoiserCheck->isChecked();
  const bool moblur = motionBlurCheck->isChecked();
  const auto fovX = static_cast<float>(fovXBox->value());
  const auto fovY = static_cast<float>(fovYBox->value());
  const int eyeDist = eyeDistBox->value();
  const bool rotFocus = focusRotationCheck->isChecked();
  const bool saveDefaults = saveAsDefaultsCheck->isChecked();

  props->setSnapshotCameraType(cameraType);
  props->setSnapshotRes(resolution);
  props->setSnapshotSamples(samples);
  props->setSnapshotDenoise(denoise);
  props->setSnapshotMoblur(moblur);
  props->setSnapshotFovX(fovX);
  props->setSnapshotFovY(fovY);
  props->setSnapshotEyeDistMM(eyeDist);
  props->setSnapshotRotFocus(rotFocus);
  // These are the values the next prepare loads; without the mark the choices serve this render
  // only.
  if (saveDefaults) {
    props->setSnapshotCameraTypeDefault(cameraType);
    props->setSnapshotResDefault(resolution);
    props->setSnapshotSamplesDefault(samples);
    props->setSnapshotDenoiseDefault(denoise);
    props->setSnapshotMoblurDefault(moblur);
    props->setSnapshotFovXDefault(fovX);
    props->setSnapshotFovYDefault(fovY);
    props->setSnapshotEyeDistMMDefault(eyeDist);
    props->setSnapshotRotFocusDefault(rotFocus);
    props->setSequenceOutputTypesDefault(currentOutputTypes());
  }

  // isHidden tells whether the box itself was hidden, which is what prepare does for a snapshot.
  // isVisible would also be false whenever the dialog is not on screen. The snapshot path returns
  // before the frame rate settings are touched.
  if (frameRateBox->isHidden()) {
    hide();
    emit startSnapshot();
    return;
  }
  const auto fps = static_cast<float>(frameRateBox->value());
  props->setSequenceFPS(fps);
  if (saveDefaults) props->setSequenceFPSDefault(fps);
  const int outputTypes = currentOutputTypes();
  // The dialog is off the screen before the slots of startSequence run.
  hide();
  emit startSequence(outputTypes);
}
