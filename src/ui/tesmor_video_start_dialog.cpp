/*
 * Builds a dialog that is filled afresh by prepare() and read back by onStart(). The constructor
 * leaves both labels without text, so prepare() has to run before each showing. Edits stay in the
 * widgets until Start, which stores them in the preferences, hides the dialog and emits
 * startRecording(); Cancel hides it and stores nothing.
 */
#include "ui/tesmor_video_start_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "settings/app_props.h"
#include "ui/dialog_fields.h"
#include "ui/tesmor_combo_box.h"

TesmorVideoStartDialog::TesmorVideoStartDialog(AppProps* props, QWidget* parent)
    : QDialog(parent), props(props) {
  setWindowTitle(tr("Viewport Video Capture"));
  resolutionLabel = new QLabel(this);
  qualityPresetCombo = new TesmorComboBox(this);
  qualityPresetCombo->setMinimumWidth(60);
  // An item's position is the preset number that prepare() reads and onStart() stores, so
  // reordering the items changes what a stored preset selects.
  qualityPresetCombo->addItem(tr("High"), 0);
  qualityPresetCombo->addItem(tr("Medium"), 1);
  qualityPresetCombo->addItem(tr("Low"), 2);
  frameRateBox = new TesmorIntSpinBox(this);
  frameRateBox->setMinimumWidth(60);
  frameRateBox->setRange(1, 120);
  frameRateBox->setSingleStep(1);
  microphoneCheck = new QCheckBox(tr("Capture Microphone"), this);
  hintLabel = new QLabel(this);
  hintLabel->setWordWrap(true);
  startButton = new QPushButton(tr("Start"), this);
  startButton->setDefault(true);
  cancelButton = new QPushButton(tr("Cancel"), this);

  auto* grid = new QGridLayout(this);
  for (int column = 0; column < 2; ++column) {
    // Empty expanding items make both columns take up spare width.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Ignored), 0, column);
  }
  grid->addWidget(resolutionLabel, 1, 0, 1, 2);
  addLabelledField(grid, 2, 0, tr("Quality Preset"), qualityPresetCombo);
  addLabelledField(grid, 3, 0, tr("Frame Rate"), frameRateBox);
  grid->addWidget(microphoneCheck, 4, 0, 1, 2);
  grid->addWidget(hintLabel, 5, 0, 1, 2);
  grid->addWidget(startButton, 6, 0);
  grid->addWidget(cancelButton, 6, 1);

  connect(startButton, &QPushButton::clicked, this, &TesmorVideoStartDialog::onStart);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::hide);
}

void TesmorVideoStartDialog::prepare(bool audioAvailable, int width, int height, const QString& stopKey) {
  resolutionLabel->setText(tr("Capture resolution is ") + QStringLiteral("%1x%2").arg(width).arg(height));
  // The key text goes into rich text: escaped, so a key such as "<" shows as itself.
  hintLabel->setText(QStringLiteral("<i>") +
                     tr("You can stop recording from the Tools menu or by pressing ") +
                     stopKey.toHtmlEscaped() + QStringLiteral("</i>"));
  // A stored preset that no item has leaves the choice as it is, never empty.
  const int preset = props->captureVideoPreset();
  if (preset >= 0 && preset < qualityPresetCombo->count()) setCurrentIndexQuietly(qualityPresetCombo, preset);
  // The box's range clamps the stored rate: 1000 shows as 120 and 0 as 1.
  setValueQuietly(frameRateBox, props->captureVideoFramerate());
  setCheckedQuietly(microphoneCheck, props->captureAudio());
  microphoneCheck->setEnabled(audioAvailable);
  // Has to follow the stored choice set above, or a disabled box could stay checked; Start then
  // stores false.
  if (!audioAvailable) setCheckedQuietly(microphoneCheck, false);
}

void TesmorVideoStartDialog::onStart() {
  props->setCaptureVideoPreset(qualityPresetCombo->currentIndex());
  props->setCaptureVideoFramerate(frameRateBox->value());
  props->setCaptureAudio(microphoneCheck->isChecked());
  hide();
  // Emitted last, so a directly connected slot already reads the new preferences.
  emit startRecording();
}
