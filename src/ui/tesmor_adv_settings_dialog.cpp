/*
 * Connects the advanced settings form to the scene properties in both directions. A user's change
 * goes from the control's signal through edit() to the application's changeProperty, except for
 * the step height ratio, which is written straight to the properties. In the other direction
 * fillValues copies the properties into the controls with signals blocked, so that showing a value
 * is not taken for an edit. setSupportedModes has to run before fillValues, because the combo
 * boxes can only select a mode whose item has been added.
 */
#include "ui/tesmor_adv_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/form_building.h"

namespace {

// fillValues' steps: a control is set, with its signals blocked, only when it shows
// something else.
template <typename Checkable>
void showChecked(Checkable* box, bool on) {
  if (box->isChecked() == on) return;
  // Lasts until the function returns, so no slot hears of the change. The spin boxes depend on
  // this pattern most, as setValue emits the same valueChanged signal that a user's edit does.
  const QSignalBlocker blocker(box);
  box->setChecked(on);
}

void showValue(QSpinBox* box, int value) {
  if (box->value() == value) return;
  const QSignalBlocker blocker(box);
  box->setValue(value);
}

void showValue(QDoubleSpinBox* box, double value) {
  const double shown = box->value();
  // NaN on either side counts as different and goes on to setValue. The box rounds to its own
  // number of decimals, so a property with finer digits also compares unequal and is set again on
  // each fill, without a signal.
  if (shown == value && !std::isnan(shown) && !std::isnan(value)) return;
  const QSignalBlocker blocker(box);
  box->setValue(value);
}

// The item whose data is the mode, or no item when none has it.
void showMode(QComboBox* combo, int mode) {
  // A combo without a current item reads as mode 0, so an empty one is left alone for mode 0.
  if (combo->currentData().toInt() == mode) return;
  const QSignalBlocker blocker(combo);
  combo->setCurrentIndex(combo->findData(mode));
}

void addChoice(QComboBox* combo, const char* text, int mode) {
  // The first item added to an empty combo becomes current and would emit currentIndexChanged,
  // which would be passed on as an edit to mode 0.
  const QSignalBlocker blocker(combo);
  combo->addItem(QString::fromLatin1(text), mode);
}

}  // namespace

TesmorAdvSettingsDialog::TesmorAdvSettingsDialog(AppInterface* app, SceneProps* props, QWidget* parent)
    : QWidget(parent, Qt::Dialog), app_(app), props_(props), ui(std::make_unique<AdvSettingsDialogForm>()) {
  ui->setupUi(this);
  fitFormToFonts(this, ui->tabWidget);
  ui->tabWidget->setCurrentIndex(0);
  // Connected last, so that values set while the form is built do not reach these handlers as
  // edits.
  makeConnections();
}

// Defaulted here because the unique_ptr needs the complete AdvSettingsDialogForm to delete it.
TesmorAdvSettingsDialog::~TesmorAdvSettingsDialog() = default;

void TesmorAdvSettingsDialog::makeConnections() {
  AdvSettingsDialogForm& f = *ui;
  // Each edit row: the sender holds the connection, which calls edit() directly.
  const auto bind = [this](auto* sender, auto signal, const char* key, bool cameraStack) {
    connect(
        sender, signal, sender,
        [this, key, cameraStack](auto value) { edit(key, QVariant(value), cameraStack); },
        Qt::DirectConnection);
  };
  // Unlike toggled, clicked is not emitted by setChecked, so check boxes and group boxes report
  // only clicks.
  const auto clicked = &QAbstractButton::clicked;
  const auto intChanged = qOverload<int>(&QSpinBox::valueChanged);
  const auto doubleChanged = qOverload<double>(&QDoubleSpinBox::valueChanged);
  const auto indexChanged = qOverload<int>(&QComboBox::currentIndexChanged);
  constexpr bool kScene = false;
  constexpr bool kCamera = true;

  bind(f.checkAAFilter, clicked, "renderAAFilter", kScene);
  bind(f.checkTranspShadows, clicked, "renderTransparentShadows", kScene);
  bind(f.checkGroupLightCache, &QGroupBox::clicked, "renderLightCache", kScene);
  bind(f.checkFilterPrimRays, clicked, "renderLCFilterPrimaryRays", kScene);
  bind(f.spinLCCellSize, doubleChanged, "renderLCCellSize", kScene);
  bind(f.spinLCSampleLimit, intChanged, "renderLCSampleLimit", kScene);
  bind(f.spinRetraceThresh, doubleChanged, "renderLCRetraceThreshold", kScene);
  bind(f.spinTotalBounces, intChanged, "renderBouncesTotal", kScene);
  bind(f.spinAreaLightSamples, intChanged, "renderSamplesAreaLights", kScene);
  // The combo boxes are not bound directly because their signal carries an item index, which must
  // first be turned into the mode stored with that item.
  connect(f.comboRectSampling, indexChanged, this,
          &TesmorAdvSettingsDialog::onRenderRectSamplingMode_internal);
  connect(f.comboMISMode, indexChanged, this, &TesmorAdvSettingsDialog::onRenderMISMode_internal);
  bind(f.spinSpatialStrength, doubleChanged, "postSpatialStrength", kScene);
  bind(f.spinSpatialIterations, intChanged, "postSpatialIterations", kScene);
  bind(f.checkSpatialD, clicked, "postSpatialDenoising", kScene);
  bind(f.checkTemporalD, clicked, "postTemporalDenoising", kScene);
  bind(f.checkTemporalAA, clicked, "postTemporalAA", kScene);
  bind(f.checkAnimateNoise, clicked, "postAnimatedNoise", kScene);
  bind(f.spinOverscanH, intChanged, "postOverscanH", kScene);
  bind(f.spinOverscanV, intChanged, "postOverscanV", kScene);
  // A second connection on this check box, besides the property edit above: it enables or disables
  // the iterations box at once.
  connect(f.checkSpatialD, &QCheckBox::clicked, this, &TesmorAdvSettingsDialog::onPostSpatial_internal);
  // Has its own handler because a new ratio can also change the tolerance.
  connect(f.spinStepHeightRatio, doubleChanged, this,
          &TesmorAdvSettingsDialog::onCamStepHeightRatio_internal);
  bind(f.spinHeightTolerance, doubleChanged, "camHeightTolerance", kCamera);
  bind(f.spinGravity, doubleChanged, "camGravity", kCamera);
  bind(f.checkGroupMoblur, &QGroupBox::clicked, "postMotionBlur", kScene);
  bind(f.spinExposureTime, doubleChanged, "postMoblurExposureTime", kScene);
}

void TesmorAdvSettingsDialog::edit(const char* key, const QVariant& value, bool cameraStack) {
  // While the property's own change signal is out, a control reacting to it must not send the
  // value back. Such an edit is dropped, not queued.
  if (props_->isNotifying(key)) return;
  app_->changeProperty(key, value, cameraStack);
}

void TesmorAdvSettingsDialog::editComboMode(const char* key, const QComboBox* combo, int index) {
  // No such item, or one without data, counts as mode 0.
  edit(key, combo->itemData(index).toInt(), false);
}

// Only enables rows and appends items; it does not clear or disable anything, so call it once per
// dialog or the items will appear twice. Rows without their flag keep the state the form gave
// them.
void TesmorAdvSettingsDialog::setSupportedModes(int flags) {
  AdvSettingsDialogForm& f = *ui;
  if (flags & kAreaLightSamples) {
    f.spinAreaLightSamples->setEnabled(true);
    f.labelAreaLightSamples->setEnabled(true);
  }
  if (flags & kRectSampling) {
    f.comboRectSampling->setEnabled(true);
    f.labelRectSampling->setEnabled(true);
    addChoice(f.comboRectSampling, "Area", 0);
    // The two optional sampling modes are looked at only when kRectSampling is set too. Their
    // numbers are fixed whichever items are present.
    if (flags & kRectSolidAngle) addChoice(f.comboRectSampling, "Solid angle", 1);
    if (flags & kRectReprojection) addChoice(f.comboRectSampling, "Reprojection", 2);
  }
  if (flags & kMisMode) {
    f.comboMISMode->setEnabled(true);
    f.labelMISMode->setEnabled(true);
    addChoice(f.comboMISMode, "On", 0);
    addChoice(f.comboMISMode, "Direct only", 1);
    addChoice(f.comboMISMode, "Indirect only", 2);
  }
}

void TesmorAdvSettingsDialog::fillValues() {
  AdvSettingsDialogForm& f = *ui;
  SceneProps& p = *props_;
  showChecked(f.checkAAFilter, p.renderAAFilter());
  showChecked(f.checkTranspShadows, p.renderTransparentShadows());
  showValue(f.spinTotalBounces, p.renderBouncesTotal());
  showChecked(f.checkGroupLightCache, p.renderLightCache());
  showChecked(f.checkFilterPrimRays, p.renderLCFilterPrimaryRays());
  showValue(f.spinLCCellSize, p.renderLCCellSize());
  showValue(f.spinLCSampleLimit, p.renderLCSampleLimit());
  showValue(f.spinRetraceThresh, p.renderLCRetraceThreshold());
  showValue(f.spinAreaLightSamples, p.renderSamplesAreaLights());
  showMode(f.comboRectSampling, p.renderRectSamplingMode());
  showMode(f.comboMISMode, p.renderMISMode());
  showValue(f.spinSpatialStrength, p.postSpatialStrength());
  showChecked(f.checkTemporalD, p.postTemporalDenoising());
  showChecked(f.checkSpatialD, p.postSpatialDenoising());
  showValue(f.spinSpatialIterations, p.postSpatialIterations());
  showChecked(f.checkTemporalAA, p.postTemporalAA());
  showValue(f.spinOverscanH, p.postOverscanH());
  showValue(f.spinOverscanV, p.postOverscanV());
  showChecked(f.checkAnimateNoise, p.postAnimatedNoise());
  // Filling the check box runs no slot, so the iterations box is brought in line by hand, after
  // checkSpatialD has its new state.
  onPostSpatial_internal();
  // The stored ratio includes the tolerance while the box shows it without: stored 0.5 with
  // tolerance 0.1 shows 0.4. Blocked signals matter here, since the ratio's handler would write
  // the property back.
  showValue(f.spinStepHeightRatio, p.camStepHeightRatio() - p.camHeightTolerance());
  showValue(f.spinHeightTolerance, p.camHeightTolerance());
  showValue(f.spinGravity, p.camGravity());
  showChecked(f.checkGroupMoblur, p.postMotionBlur());
  showValue(f.spinExposureTime, p.postMoblurExposureTime());
}

void TesmorAdvSettingsDialog::onPostSpatial_internal() {
  QWidget* iterations = ui->spinSpatialIterations;
  const bool on = ui->checkSpatialD->isChecked();
  // isEnabledTo with the direct parent reads the box's own flag. Plain isEnabled would also be
  // false when an outer container is disabled, and so would not tell whether this flag needs
  // changing.
  if (iterations->isEnabledTo(iterations->parentWidget()) != on) iterations->setEnabled(on);
}

void TesmorAdvSettingsDialog::onCamStepHeightRatio_internal(double val) {
  // The tolerance can never exceed the shown ratio. Capping it first (which clamps a
  // larger tolerance, an edit of its own) lets the stored ratio be the shown one plus
  // the tolerance that is kept, so the next opening shows what the user typed.
  ui->spinHeightTolerance->setMaximum(val);
  // With a tolerance of 0.5 and 0.3 typed, the new maximum has already cut the tolerance to 0.3,
  // so 0.6 is stored and 0.6 - 0.3 shows 0.3 again. The sum is limited to 0.8.
  const double ratio = std::min(ui->spinHeightTolerance->value() + val, 0.8);
  // A direct write by the setter rule (nothing while its signal is out or when unchanged),
  // not an undo step, whatever the refresh flag says.
  props_->setCamStepHeightRatio(ratio);
}

// val is the combo's index; editComboMode looks up the mode.
void TesmorAdvSettingsDialog::onRenderRectSamplingMode_internal(int val) {
  editComboMode("renderRectSamplingMode", ui->comboRectSampling, val);
}

// The three items are added together and in mode order, so index and mode agree here; the lookup
// still matters for index -1, which becomes mode 0.
void TesmorAdvSettingsDialog::onRenderMISMode_internal(int val) {
  editComboMode("renderMISMode", ui->comboMISMode, val);
}
