// The camera page's "Basic" group: five sections (resolution, sensor and lens, exposure,
// depth of field, tilt and shift), each with its main control on the panel and its whole
// group in a popup. The lens and exposure modes decide which control is main; a mode
// change places the sections again without rebuilding them.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSize>
#include <QVBoxLayout>

#include "settings/scene_props.h"
#include "ui/panel_building.h"
#include "ui/place_popup_beside.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_adv_setting_button.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_resolution_widget.h"
#include "ui/tesmor_tool_dialog.h"

namespace {

// Upper limit for the boxes of film gate, zoom, film speed, F-number and shutter speed.
constexpr double kBigValue = 1000000;

// Every grid of the camera sections: spacing 4, margins 9, 8, 4, 4.
QGridLayout* newSectionGrid(QWidget* owner) {
  auto* grid = new QGridLayout(owner);
  grid->setSpacing(panel::kSpacing);
  grid->setContentsMargins(9, 8, 4, 4);
  return grid;
}

// Drops a group's grid (its widgets stay, unplaced) and gives it a fresh one.
QGridLayout* renewSectionGrid(QWidget* owner) {
  // A widget holds one layout at a time, so the old grid must go before the new one is made. On a
  // group without a grid this deletes null, which does nothing.
  delete owner->layout();
  return newSectionGrid(owner);
}

// A persistent popup that stays open when focus moves elsewhere, holding the group.
TesmorToolDialog* newSectionPopup(QWidget* window, QGroupBox* group) {
  auto* popup = new TesmorToolDialog(true, true, window);
  auto* box = new QVBoxLayout(popup);
  box->addWidget(group);
  return popup;
}

// Adding to a grid also makes the widget a child of the grid's owner. That is how a control moves
// between the panel and a popup's group without being created again.
void addRow(QGridLayout* grid, int row, QWidget* label, QWidget* control) {
  grid->addWidget(label, row, 0);
  grid->addWidget(control, row, 1);
}

// A section whose mode picks its main control: the group holds the mode row, the control
// that is not main and two fixed rows; the panel's next row holds the main control and the
// section's button.
struct ModeSection {
  QLabel* modeLabel;
  QWidget* modeCombo;
  QLabel* mainLabel;
  QWidget* main;
  QLabel* otherLabel;
  QWidget* other;
  QLabel* fixedLabels[2];
  QWidget* fixed[2];
  QWidget* button;
};

// Both grids must be free at the cells used here, so the callers renew them first. On entry, row
// is the last panel row in use; on return it is the row this section took. In field-of-view mode,
// for example, the group lists lens mode, focal length, film gate and zoom, while the panel row
// shows the field of view.
void placeModeSection(const ModeSection& s, QGridLayout* group, QGridLayout* panelGrid, int& row) {
  addRow(group, 0, s.modeLabel, s.modeCombo);
  addRow(group, 1, s.otherLabel, s.other);
  addRow(group, 2, s.fixedLabels[0], s.fixed[0]);
  addRow(group, 3, s.fixedLabels[1], s.fixed[1]);
  ++row;
  addRow(panelGrid, row, s.mainLabel, s.main);
  panelGrid->addWidget(s.button, row, 2);
}

struct Preset {
  const char* text;
  int width, height;
};
const Preset kPresets[] = {{"540p", 960, 540},    {"720p", 1280, 720},   {"900p", 1600, 900},
                           {"1080p", 1920, 1080}, {"1440p", 2560, 1440}, {"2160p", 3840, 2160}};

}  // namespace

// With rebuild false the sections create their widgets and place them; with true they only place
// them, so the first call must pass false. The order of the calls sets the rows: resolution takes
// 0 and each later section steps row on before placing, giving lens 1, exposure 2 and 3, depth of
// field 4, tilt and shift 5.
void TesmorQMainWindow::rebuildCameraPanel(bool rebuild) {
  QGroupBox* basic = panel->camera.basicGroup;
  QGridLayout* grid = renewSectionGrid(basic);
  int row = 0;
  buildResolutionSection(grid, row, rebuild);
  buildLensSection(grid, row, rebuild);
  buildExposureSection(grid, row, rebuild);
  buildDofSection(grid, row, rebuild);
  buildTiltShiftSection(grid, row, rebuild);
}

// Acts on the given popup only, so the popups of other sections stay as they are. Placement runs
// at each opening rather than once at creation, so it works from the button as it is at that
// moment.
void TesmorQMainWindow::toggleSectionPopup(TesmorToolDialog* popup, QWidget* button) {
  if (popup->isVisible()) {
    popup->hide();
    return;
  }
  popup->show();
  popup->activateWindow();
  placePopupBeside(popup, button);
}

// The first section uses row as it comes, without stepping it on. Its popup group has a fixed
// content, so a rebuild leaves that alone and only puts the three panel widgets into the new grid.
void TesmorQMainWindow::buildResolutionSection(QGridLayout* grid, int& row, bool rebuild) {
  CameraPageWidgets& w = panel->camera;
  if (!rebuild) {
    w.resolutionGroup = new QGroupBox(tr("Resolution"));
    QGridLayout* group = newSectionGrid(w.resolutionGroup);
    w.presetCombo = new TesmorComboBox;
    w.presetCombo->setMinimumWidth(60);
    w.presetCombo->setToolTip(tr("Resolution preset"));
    // An empty size stands for no preset: choosing this entry changes no resolution. It also
    // shifts the presets by one, so kPresets[0] is entry 1.
    w.presetCombo->addItem(tr("Custom", "resolution"), QSize(0, 0));
    for (const Preset& preset : kPresets)
      w.presetCombo->addItem(QString::fromLatin1(preset.text), QSize(preset.width, preset.height));
    // Entry 2 is 720p, because entry 0 is Custom. It is chosen before the editor below receives
    // the combo, so the editor starts with a preset already selected.
    w.presetCombo->setCurrentIndex(2);
    w.resolutionEditor = new TesmorResolutionWidget(w.presetCombo, app, this);
    group->addWidget(w.resolutionEditor, 0, 0);
    w.resolutionPopup = newSectionPopup(this, w.resolutionGroup);
    w.presetLabel = new QLabel(tr("Resolution Preset"));
    w.resolutionButton = new TesmorAdvSettingButton(tr("Resolution"));
  }
  grid->addWidget(w.presetLabel, row, 0);
  grid->addWidget(w.presetCombo, row, 1);
  grid->addWidget(w.resolutionButton, row, 2);
}

void TesmorQMainWindow::buildLensSection(QGridLayout* grid, int& row, bool rebuild) {
  CameraPageWidgets& w = panel->camera;
  // Renewed on the first build too, because the group exists before this call and is only filled
  // here. On a rebuild this frees the cells, so the two lens controls can swap places.
  QGridLayout* group = renewSectionGrid(w.sensorLensGroup);
  if (!rebuild) {
    w.lensModeLabel = new QLabel(tr("Lens Mode"));
    w.lensModeCombo = new TesmorComboBox;
    w.fovLabel = new QLabel(tr("Field of view"));
    w.fov = panel::doubleBox(0.001, 140, 0.1, 3, tr(" deg"));
    w.filmGateLabel = new QLabel(tr("Film gate"));
    w.filmGate = panel::doubleBox(0.001, kBigValue, 0.05, 3, tr(" mm"));
    w.zoomLabel = new QLabel(tr("Zoom factor"));
    w.zoom = panel::doubleBox(0.001, kBigValue, 0.01);
    w.lensPopup = newSectionPopup(this, w.sensorLensGroup);
    w.focalLengthLabel = new QLabel(tr("Focal length"));
    w.focalLength = panel::doubleBox(0.001, 999999, 0.1, 3, tr(" mm"));
    w.lensButton = new TesmorAdvSettingButton(tr("Sensor & Lens"));
  }
  // An empty combo has index -1, so a first build before the combo is filled counts as focal
  // length mode. Only index 1 makes the field of view the main control.
  const bool fovMode = w.lensModeCombo->currentIndex() == 1;
  QLabel* const fovLabel = w.fovLabel;
  QLabel* const focalLabel = w.focalLengthLabel;
  // The order follows ModeSection: mode row, main control, other control, the two fixed rows,
  // button. Exactly one of the two lens controls goes to the panel and the other to the popup.
  placeModeSection({w.lensModeLabel, w.lensModeCombo, fovMode ? fovLabel : focalLabel,
                    fovMode ? static_cast<QWidget*>(w.fov) : w.focalLength, fovMode ? focalLabel : fovLabel,
                    fovMode ? static_cast<QWidget*>(w.focalLength) : w.fov,
                    {w.filmGateLabel, w.zoomLabel},
                    {w.filmGate, w.zoom},
                    w.lensButton},
                   group, grid, row);
}

void TesmorQMainWindow::buildExposureSection(QGridLayout* grid, int& row, bool rebuild) {
  CameraPageWidgets& w = panel->camera;
  QGridLayout* group = renewSectionGrid(w.exposureGroup);
  if (!rebuild) {
    w.exposureLabel = new QLabel(tr("Exposure"));
    w.exposureModeCombo = new TesmorComboBox;
    w.isoLabel = new QLabel(tr("Film speed(ISO)"));
    w.iso = panel::doubleBox(1, kBigValue, 1);
    w.fNumberLabel = new QLabel(tr("F-Number"));
    w.fNumber = panel::doubleBox(0.001, kBigValue, 0.025);
    w.shutterLabel = new QLabel(tr("Shutter speed"));
    w.shutterSpeed = panel::doubleBox(0.001, kBigValue, 1);
    w.exposurePopup = newSectionPopup(this, w.exposureGroup);
    w.exposureValueLabel = new QLabel(tr("Exposure value"));
    w.exposureValue = panel::doubleBox(-1000, 1000, 0.025);
    w.exposureButton = new TesmorAdvSettingButton(tr("Exposure"));
    w.whiteBalanceLabel = new QLabel(tr("White balance"));
    w.whiteBalance = new TesmorColorButton;
    // Comes last in this block because it enables or disables controls created on the lines above,
    // down to the white balance.
    onExposureModeUpdate(sceneProps->camExposureMode());
  }
  // Index 1 brings the film speed to the panel. Indexes 0 and 2, and the -1 of an empty combo,
  // keep the exposure value there; onExposureModeUpdate greys it out in mode 0.
  const bool physical = w.exposureModeCombo->currentIndex() == 1;
  QLabel* const isoLabel = w.isoLabel;
  QLabel* const valueLabel = w.exposureValueLabel;
  placeModeSection({w.exposureLabel, w.exposureModeCombo, physical ? isoLabel : valueLabel,
                    physical ? static_cast<QWidget*>(w.iso) : w.exposureValue, physical ? valueLabel : isoLabel,
                    physical ? static_cast<QWidget*>(w.exposureValue) : w.iso,
                    {w.fNumberLabel, w.shutterLabel},
                    {w.fNumber, w.shutterSpeed},
                    w.exposureButton},
                   group, grid, row);
  // White balance has a panel row of its own, so this section uses two rows and the next one must
  // start after both.
  ++row;
  addRow(grid, row, w.whiteBalanceLabel, w.whiteBalance);
}

// No mode moves anything here, so the popup group is filled once. A rebuild only puts the check
// box and the button back on the panel.
void TesmorQMainWindow::buildDofSection(QGridLayout* grid, int& row, bool rebuild) {
  CameraPageWidgets& w = panel->camera;
  if (!rebuild) {
    w.dofGroup = new QGroupBox(tr("Depth of Field"));
    QGridLayout* group = newSectionGrid(w.dofGroup);
    const QString focusTip = tr("Ctrl+Alt+LB click to change in viewport.");
    auto* focusLabel = new QLabel(tr("Focus distance"));
    focusLabel->setToolTip(focusTip);
    w.focusDistance = panel::doubleBox(0, 10000, 1);
    w.focusDistance->setToolTip(focusTip);
    addRow(group, 0, focusLabel, w.focusDistance);
    w.apertureOverride = new QCheckBox(tr("Aperture size"));
    w.apertureSize = panel::doubleBox(0, 200, 0.2, 3, tr(" mm"));
    // Starts in step with the scene's override flag, so the size can be edited only while the
    // override is on.
    w.apertureSize->setEnabled(sceneProps->camApertureSizeOverride());
    addRow(group, 1, w.apertureOverride, w.apertureSize);
    w.dofCenterBias = panel::doubleBox(-1, 1, 0.001);
    addRow(group, 2, new QLabel(tr("Center bias")), w.dofCenterBias);
    w.dofAniso = panel::doubleBox(-0.9, 0.9, 0.001);
    w.dofAniso->setValue(0);
    addRow(group, 3, new QLabel(tr("Anisotropy")), w.dofAniso);
    w.dofPolygonal = new QGroupBox(tr("Polygonal"));
    w.dofPolygonal->setCheckable(true);
    QGridLayout* polygonal = newSectionGrid(w.dofPolygonal);
    w.dofNumSides = panel::intBox(3, 12);
    addRow(polygonal, 0, new QLabel(tr("Num sides")), w.dofNumSides);
    w.dofRotation = panel::doubleBox(0, 360, 0.5, 3, tr(" deg"));
    addRow(polygonal, 1, new QLabel(tr("Rotation")), w.dofRotation);
    // The polygonal group has its own inner grid, so it spans both the label and the control
    // column.
    group->addWidget(w.dofPolygonal, 4, 0, 1, 2);
    w.dofPopup = newSectionPopup(this, w.dofGroup);
    w.dof = new QCheckBox(tr("Depth of field"));
    w.dofButton = new TesmorAdvSettingButton(tr("Depth of Field"));
  }
  ++row;
  // The check box carries its own text, which leaves column 1 empty and keeps the button in column
  // 2 like the other sections.
  grid->addWidget(w.dof, row, 0);
  grid->addWidget(w.dofButton, row, 2);
}

void TesmorQMainWindow::buildTiltShiftSection(QGridLayout* grid, int& row, bool rebuild) {
  CameraPageWidgets& w = panel->camera;
  if (!rebuild) {
    // In a group box title a single ampersand marks a shortcut letter; the doubled one shows as
    // one ampersand.
    w.tiltShiftGroup = new QGroupBox(tr("Tilt && Shift"));
    QGridLayout* group = newSectionGrid(w.tiltShiftGroup);
    group->addWidget(new QLabel(tr("Vertical:")), 1, 1);
    group->addWidget(new QLabel(tr("Horizontal:")), 1, 2);
    // All four boxes share one range and step. Row 1 of the grid holds the column headings, column
    // 0 the row names.
    const auto tiltBox = [] { return panel::doubleBox(-1000, 1000, 0.01); };
    w.vertTilt = tiltBox();
    w.horTilt = tiltBox();
    w.vertShift = tiltBox();
    w.horShift = tiltBox();
    group->addWidget(new QLabel(tr("Tilt:")), 2, 0);
    group->addWidget(w.vertTilt, 2, 1);
    group->addWidget(w.horTilt, 2, 2);
    group->addWidget(new QLabel(tr("Shift:")), 3, 0);
    group->addWidget(w.vertShift, 3, 1);
    group->addWidget(w.horShift, 3, 2);
    w.tiltShiftPopup = newSectionPopup(this, w.tiltShiftGroup);
    w.tiltCorrection = new QCheckBox(tr("Automatic vertical tilt correction"));
    w.tiltShiftButton = new TesmorAdvSettingButton(tr("Tilt & Shift"));
  }
  ++row;
  // The long text takes the label and control columns together, so the button still lines up in
  // column 2.
  grid->addWidget(w.tiltCorrection, row, 0, 1, 2);
  grid->addWidget(w.tiltShiftButton, row, 2);
}

// Exactly one of the pair can be edited at a time; the label is greyed with its box. This changes
// only the enabled state, while buildLensSection decides where the controls stand, from the mode
// combo.
void TesmorQMainWindow::onUseFoV(bool use) {
  CameraPageWidgets& w = panel->camera;
  for (QWidget* widget : {static_cast<QWidget*>(w.fovLabel), static_cast<QWidget*>(w.fov)})
    widget->setEnabled(use);
  for (QWidget* widget : {static_cast<QWidget*>(w.focalLengthLabel), static_cast<QWidget*>(w.focalLength)})
    widget->setEnabled(!use);
}

// Mode 0 disables all three controls, mode 1 allows film speed and white balance, mode 2 exposure
// value and white balance. F-number and shutter speed are not touched, so they stay enabled in
// each mode.
void TesmorQMainWindow::onExposureModeUpdate(int mode) {
  CameraPageWidgets& w = panel->camera;
  w.exposureValueLabel->setEnabled(mode == 2);
  w.exposureValue->setEnabled(mode == 2);
  w.isoLabel->setEnabled(mode == 1);
  w.iso->setEnabled(mode == 1);
  w.whiteBalanceLabel->setEnabled(mode != 0);
  w.whiteBalance->setEnabled(mode != 0);
}
