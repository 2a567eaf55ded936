/*
 * Binds the controls of the preferences form to AppProps in both directions. A user's edit runs
 * from the control's signal to a setter, and the preference's change signal runs back to the
 * control. The constructor builds and fills the form first and only then connects it, page by
 * page; the stored values arrive with the next announcement. Check boxes write on clicked, which
 * setChecked does not emit, while the spin boxes, slider and combo box that store a preference
 * signal on any change of value and so ask isNotifying first.
 */
#include "ui/tesmor_prefs_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include "settings/app_props.h"
#include "ui/form_building.h"
#include "ui/main_window_interface.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_tooltip_slider.h"

namespace {

// The write of a control whose change may be the echo of an announced value: a box that
// clamps or rounds what the preference's signal (or the re-announce pass after a
// settings load) gave it must not store its own reading. The control shows the clamped
// or rounded value; the stored one stays.
template <typename Value, typename Stored>
auto guardedWrite(AppProps* props, const char* key, void (AppProps::*setter)(Stored)) {
  // For example, a stored transition time of 25 reaches a box that ends at 10: the box takes 10
  // and emits valueChanged(10) while the preference is still notifying, so the write returns and
  // 25 stays stored. The key is captured as a bare pointer, so it must outlive the connection; the
  // callers pass string literals.
  return [props, key, setter](Value value) {
    if (props->isNotifying(key)) return;
    (props->*setter)(static_cast<Stored>(value));
  };
}

}  // namespace

TesmorPrefsDialog::TesmorPrefsDialog(AppProps* props, QWidget* parent)
    : QWidget(parent, Qt::Dialog), props_(props), ui(std::make_unique<PrefsDialogForm>()) {
  ui->setupUi(this);
  fitFormToFonts(this, ui->tabWidget);
  ui->tabWidget->setCurrentIndex(0);
  ui->sliderSelOpacity->setRange(0.0, 100.0);
  // Adding the first item moves the empty combo box from index -1 to 0 and emits
  // currentIndexChanged. The items must therefore go in before connectInteractionPage, or building
  // the window could store preset 0. The item's index is what gets stored and shown, so the order
  // of these three lines fixes the meaning of the numbers 0 to 2.
  ui->comboNavigationPreset->addItem(tr("3ds Max"), 0);
  ui->comboNavigationPreset->addItem(tr("Maya"), 1);
  ui->comboNavigationPreset->addItem(tr("SketchUp"), 2);

  // Nothing is copied from the preferences here: the application re-announces every
  // preference once its connections are made, and these bring the controls along.
  connectFilesPage();
  connectInteractionPage();
  connectUiPage();
  // Only the row's visibility is turned off; its box stays bound to iconSize in connectUiPage.
  ui->labelIconSize->setVisible(false);
  ui->spinIconSize->setVisible(false);
  connectOfflineRenderPage();
  connectFeedbackPage();
}

TesmorPrefsDialog::~TesmorPrefsDialog() = default;

void TesmorPrefsDialog::connectFilesPage() {
  PrefsDialogForm& f = *ui;
  connect(f.checkSaveCam, &QCheckBox::clicked, props_, &AppProps::setSaveCamInConfig);
  connect(f.checkCompactBLASes, &QCheckBox::clicked, props_, &AppProps::setCompactBLASes);
  // The four buttons share one slot, which tells them apart by the sender, because clicked(bool)
  // does not say which behaviour was chosen.
  for (QRadioButton* radio : {f.radioDropAsk, f.radioDropOpen, f.radioDropMerge, f.radioDropPlace}) {
    connect(radio, &QRadioButton::clicked, this, &TesmorPrefsDialog::onDropChoice_internal);
  }
  connect(f.checkMergeGeoms, &QCheckBox::clicked, props_, &AppProps::setImportGeometry);
  connect(f.checkMergeLights, &QCheckBox::clicked, props_, &AppProps::setImportLights);
  connect(f.checkMergeMtls, &QCheckBox::clicked, props_, &AppProps::setImportMaterials);
  connect(f.checkStartupScene, &QCheckBox::clicked, props_, &AppProps::setLoadStartupScene);
  connect(f.checkPauseLostFocus, &QCheckBox::clicked, props_, &AppProps::setPauseOnLostFocus);
  connect(f.checkSafeAllocations, &QCheckBox::clicked, props_, &AppProps::setSafeAllocations);
  connect(props_, &AppProps::saveCamInConfigChanged, f.checkSaveCam, &QCheckBox::setChecked);
  connect(props_, &AppProps::compactBLASesChanged, f.checkCompactBLASes, &QCheckBox::setChecked);
  connect(props_, &AppProps::dropBehaviorChanged, this, &TesmorPrefsDialog::setDropChoice);
  connect(props_, &AppProps::importGeometryChanged, f.checkMergeGeoms, &QCheckBox::setChecked);
  connect(props_, &AppProps::importLightsChanged, f.checkMergeLights, &QCheckBox::setChecked);
  connect(props_, &AppProps::importMaterialsChanged, f.checkMergeMtls, &QCheckBox::setChecked);
  connect(props_, &AppProps::loadStartupSceneChanged, f.checkStartupScene, &QCheckBox::setChecked);
  connect(props_, &AppProps::pauseOnLostFocusChanged, f.checkPauseLostFocus, &QCheckBox::setChecked);
  connect(props_, &AppProps::safeAllocationsChanged, f.checkSafeAllocations, &QCheckBox::setChecked);
}

void TesmorPrefsDialog::connectInteractionPage() {
  PrefsDialogForm& f = *ui;
  connect(f.pushHighlightColor, &TesmorColorButton::colorChanged, props_,
          &AppProps::setSelectionHighlightColor);
  connect(f.pushSelectionColor, &TesmorColorButton::colorChanged, props_, &AppProps::setSelectionColor);
  // Truncated toward zero: 37.9 stores 37.
  connect(f.sliderSelOpacity, &TesmorSlider::valueChanged, f.sliderSelOpacity,
          guardedWrite<double>(props_, "selectionOpacity", &AppProps::setSelectionOpacity),
          Qt::DirectConnection);
  connect(f.checkSelOutline, &QCheckBox::clicked, props_, &AppProps::setSelectionOutlining);
  connect(f.checkSelHighlight, &QCheckBox::clicked, props_, &AppProps::setSelectionHighlighting);
  connect(f.checkSelHighlightShadowing, &QCheckBox::clicked, props_, &AppProps::setSelectionShadowing);
  connect(f.checkSelOutlineInner, &QCheckBox::clicked, props_, &AppProps::setSelectionInnerContours);
  connect(f.checkSelHighlightMoves, &QCheckBox::clicked, props_, &AppProps::setSelectionHighlightMoves);
  // Picks the overload that carries the number, since the member's name alone may be ambiguous.
  const auto doubleChanged = qOverload<double>(&QDoubleSpinBox::valueChanged);
  connect(f.spinCamTransitionTime, doubleChanged, f.spinCamTransitionTime,
          guardedWrite<double>(props_, "camTransitionTime", &AppProps::setCamTransitionTime),
          Qt::DirectConnection);
  // The box rounds to three decimals: a loaded 0.1234 shows as 0.123, and the guard keeps 0.1234
  // stored.
  connect(f.spinMouseSens, doubleChanged, f.spinMouseSens,
          guardedWrite<double>(props_, "mouseSensitivity", &AppProps::setMouseSensitivity),
          Qt::DirectConnection);
  connect(f.checkAutoTrimCamera, &QCheckBox::clicked, props_, &AppProps::setAutoTrimCamera);
  // A stored preset without an item leaves the combo box on no item (index -1), which
  // must not be stored in its place.
  connect(f.comboNavigationPreset, qOverload<int>(&QComboBox::currentIndexChanged), f.comboNavigationPreset,
          guardedWrite<int>(props_, "navigationPreset", &AppProps::setNavigationPreset),
          Qt::DirectConnection);
  connect(f.spinRollSnapAngle, doubleChanged, f.spinRollSnapAngle,
          guardedWrite<double>(props_, "rollSnapAngleDeg", &AppProps::setRollSnapAngleDeg),
          Qt::DirectConnection);
  connect(props_, &AppProps::selectionHighlightColorChanged, f.pushHighlightColor,
          &TesmorColorButton::setColor);
  connect(props_, &AppProps::selectionColorChanged, f.pushSelectionColor, &TesmorColorButton::setColor);
  // This also settles the slider after a drag: 37.9 stores 37, the signal brings 37 back, the
  // slider moves to 37.0, and the write that this move triggers finds the preference still
  // notifying.
  connect(props_, &AppProps::selectionOpacityChanged, f.sliderSelOpacity, &TesmorSlider::setValue);
  connect(props_, &AppProps::selectionOutliningChanged, f.checkSelOutline, &QCheckBox::setChecked);
  connect(props_, &AppProps::selectionHighlightingChanged, f.checkSelHighlight, &QCheckBox::setChecked);
  connect(props_, &AppProps::selectionShadowingChanged, f.checkSelHighlightShadowing, &QCheckBox::setChecked);
  connect(props_, &AppProps::selectionInnerContoursChanged, f.checkSelOutlineInner, &QCheckBox::setChecked);
  connect(props_, &AppProps::selectionHighlightMovesChanged, f.checkSelHighlightMoves,
          &QCheckBox::setChecked);
  connect(props_, &AppProps::camTransitionTimeChanged, f.spinCamTransitionTime, &QDoubleSpinBox::setValue);
  connect(props_, &AppProps::mouseSensitivityChanged, f.spinMouseSens, &QDoubleSpinBox::setValue);
  connect(props_, &AppProps::autoTrimCameraChanged, f.checkAutoTrimCamera, &QCheckBox::setChecked);
  connect(props_, &AppProps::navigationPresetChanged, f.comboNavigationPreset, &QComboBox::setCurrentIndex);
  connect(props_, &AppProps::rollSnapAngleDegChanged, f.spinRollSnapAngle, &QDoubleSpinBox::setValue);
}

void TesmorPrefsDialog::connectUiPage() {
  PrefsDialogForm& f = *ui;
  // A cross-cast from the widget to the interface its class may also implement. It gives null for
  // a missing parent as well as for another kind of widget, and the two blocks below are then
  // skipped.
  auto* window = dynamic_cast<MainWindowInterface*>(parentWidget());
  connect(f.checkHoverTabs, &QCheckBox::clicked, props_, &AppProps::setShowTabsOnHover);
  connect(f.checkShowAllLights, &QCheckBox::clicked, props_, &AppProps::setShowAllLights);
  if (window) {
    // There is no isNotifying check here, so the main window hears of a size announced by the
    // preference as well as one set in the box. The box itself does not write iconSize.
    connect(f.spinIconSize, qOverload<int>(&QSpinBox::valueChanged), f.spinIconSize,
            [window](int size) { window->onChangeIconSize_internal(size); });
  }
  connect(f.checkAlwaysOnTop, &QCheckBox::clicked, props_, &AppProps::setAlwaysOnTop);
  connect(f.checkEnlargeFont, &QCheckBox::clicked, props_, &AppProps::setEnlargeFont);
  connect(props_, &AppProps::showTabsOnHoverChanged, f.checkHoverTabs, &QCheckBox::setChecked);
  if (window) {
    // The parent is the context object because the lambda uses only the main window; the
    // connection ends when that window does.
    connect(props_, &AppProps::showTabsOnHoverChanged, parentWidget(),
            [window](bool on) { window->onToggleHoverTabs_internal(on ? 1 : 0); });
  }
  connect(props_, &AppProps::showAllLightsChanged, f.checkShowAllLights, &QCheckBox::setChecked);
  connect(props_, &AppProps::iconSizeChanged, f.spinIconSize, &QSpinBox::setValue);
  connect(props_, &AppProps::alwaysOnTopChanged, f.checkAlwaysOnTop, &QCheckBox::setChecked);
  connect(props_, &AppProps::enlargeFontChanged, f.checkEnlargeFont, &QCheckBox::setChecked);
}

void TesmorPrefsDialog::connectOfflineRenderPage() {
  PrefsDialogForm& f = *ui;
  const auto intChanged = qOverload<int>(&QSpinBox::valueChanged);
  // The box that changed passes its new value and the other one is read from the form: with 3840 x
  // 2160 shown, a height of 1080 stores 3840 x 1080.
  connect(
      f.spinDefaultSnapshotWidth, intChanged, f.spinDefaultSnapshotWidth,
      [this](int width) { storeSnapshotResDefault(QSize(width, ui->spinDefaultSnapshotHeight->value())); },
      Qt::DirectConnection);
  connect(
      f.spinDefaultSnapshotHeight, intChanged, f.spinDefaultSnapshotHeight,
      [this](int height) { storeSnapshotResDefault(QSize(ui->spinDefaultSnapshotWidth->value(), height)); },
      Qt::DirectConnection);
  connect(f.spinDefaultSnapshotSamples, intChanged, f.spinDefaultSnapshotSamples,
          guardedWrite<int>(props_, "snapshotSamplesDefault", &AppProps::setSnapshotSamplesDefault),
          Qt::DirectConnection);
  connect(f.spinDefaultSequenceFPS, qOverload<double>(&QDoubleSpinBox::valueChanged),
          f.spinDefaultSequenceFPS,
          guardedWrite<double>(props_, "sequenceFPSDefault", &AppProps::setSequenceFPSDefault),
          Qt::DirectConnection);
  connect(f.checkDefaultSnapshotDenoise, &QCheckBox::clicked, props_, &AppProps::setSnapshotDenoiseDefault);
  connect(f.checkDefaultSnapshotMoblur, &QCheckBox::clicked, props_, &AppProps::setSnapshotMoblurDefault);
  // The window, not the preferences (which outlive it), holds this connection, so that
  // it ends with the window.
  connect(
      props_, &AppProps::snapshotResDefaultChanged, this,
      [this](QSize size) {
        // This line already fires the width row above. Going from 3840 x 2160 to 1280 x 720, that
        // row builds 1280 x 2160 before the height has moved, and storeSnapshotResDefault drops it
        // because the signal is still out.
        ui->spinDefaultSnapshotWidth->setValue(size.width());
        ui->spinDefaultSnapshotHeight->setValue(size.height());
      },
      Qt::DirectConnection);
  connect(props_, &AppProps::snapshotSamplesDefaultChanged, f.spinDefaultSnapshotSamples,
          &QSpinBox::setValue);
  connect(props_, &AppProps::sequenceFPSDefaultChanged, f.spinDefaultSequenceFPS, &QDoubleSpinBox::setValue);
  connect(props_, &AppProps::snapshotDenoiseDefaultChanged, f.checkDefaultSnapshotDenoise,
          &QCheckBox::setChecked);
  connect(props_, &AppProps::snapshotMoblurDefaultChanged, f.checkDefaultSnapshotMoblur,
          &QCheckBox::setChecked);
}

void TesmorPrefsDialog::connectFeedbackPage() {
  PrefsDialogForm& f = *ui;
  // The value depends on which button was clicked, not on the signal's checked argument, so each
  // button stores its own fixed answer.
  connect(
      f.radioTurnOnTelemetry, &QRadioButton::clicked, f.radioTurnOnTelemetry,
      [this] { props_->setTelemetryEnabled(true); }, Qt::DirectConnection);
  connect(
      f.radioTurnOffTelemetry, &QRadioButton::clicked, f.radioTurnOffTelemetry,
      [this] { props_->setTelemetryEnabled(false); }, Qt::DirectConnection);
  // The click fires the row above, which finds the preference's signal still out (or the
  // value unchanged) and stores nothing.
  connect(
      props_, &AppProps::telemetryEnabledChanged, this,
      [this](bool on) {
        if (!ui) return;
        (on ? ui->radioTurnOnTelemetry : ui->radioTurnOffTelemetry)->click();
      },
      Qt::DirectConnection);
}

// Both boxes make one size; while the preference's signal is out the width has moved and
// the height not yet, so nothing is stored until the user changes a box.
void TesmorPrefsDialog::storeSnapshotResDefault(QSize size) {
  if (props_->isNotifying("snapshotResDefault")) return;
  props_->setSnapshotResDefault(size);
}

void TesmorPrefsDialog::onDropChoice_internal() {
  QObject* button = sender();
  // Stays -1 when the sender is none of the four buttons, which includes a plain call of the slot,
  // where sender() is null. The numbers must match the array order in setDropChoice.
  int value = -1;
  if (button == ui->radioDropAsk) value = 0;
  if (button == ui->radioDropOpen) value = 1;
  if (button == ui->radioDropMerge) value = 2;
  if (button == ui->radioDropPlace) value = 3;
  if (value < 0) return;
  // The setter stores nothing while dropBehaviorChanged is out or when unchanged.
  props_->setDropBehavior(value);
}

void TesmorPrefsDialog::setDropChoice(int value) {
  QRadioButton* const buttons[] = {ui->radioDropAsk, ui->radioDropOpen, ui->radioDropMerge,
                                   ui->radioDropPlace};
  // Must come before the array is indexed, since a settings load can bring a number that has no
  // button.
  if (value < 0 || value > 3) return;
  QRadioButton* button = buttons[value];
  if (button->isChecked()) return;
  // Silences only the button being checked; the one that loses its check still emits toggled. The
  // stored value does not depend on this, as the write hangs on clicked, which setChecked does not
  // emit.
  const QSignalBlocker blocker(button);
  button->setChecked(true);
}
