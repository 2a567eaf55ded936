// The camera page's "Basic" group: its cells in both lens modes and three exposure modes,
// what each mode enables, the section popups, the presets, and the lens coupling.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include <cmath>

#include "settings/scene_props.h"
#include "ui/tesmor_adv_setting_button.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_tool_dialog.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

using CameraPanelTest = MainWindowFixture;

struct Cell {
  int row, column, rowSpan, columnSpan;
  bool operator==(const Cell&) const = default;
};

// A widget that is not in the owner's grid, or an owner without a grid, gives row and column -1. A
// misplaced widget then fails the comparison, and tests can also ask for -1 to prove that a
// control has left a grid.
Cell cellOf(QWidget* owner, QWidget* widget) {
  auto* grid = qobject_cast<QGridLayout*>(owner->layout());
  const int index = grid ? grid->indexOf(widget) : -1;
  if (index < 0) return {-1, -1, 0, 0};
  Cell cell{};
  grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
  return cell;
}

// The label text at a cell of the "Basic" grid.
QString basicText(CameraPageWidgets& c, int row, int column) {
  // An empty cell gives an empty string, and a widget that is neither label nor check box gives
  // its class name, so a wrong widget shows up in the failure text.
  auto* grid = qobject_cast<QGridLayout*>(c.basicGroup->layout());
  QLayoutItem* item = grid->itemAtPosition(row, column);
  if (!item || !item->widget()) return QString();
  if (auto* label = qobject_cast<QLabel*>(item->widget())) return label->text();
  if (auto* box = qobject_cast<QCheckBox*>(item->widget())) return box->text();
  return item->widget()->metaObject()->className();
}

TEST_F(CameraPanelTest, FirstBuildWithEmptyModeCombosShowsFocalLengthAndExposureValue) {
  // The window fills the mode combos after the first build: it placed them as neither mode.
  CameraPageWidgets& c = camera();
  const struct {
    QWidget* widget;
    Cell cell;
  } cells[] = {
      {c.presetLabel, {0, 0, 1, 1}},     {c.presetCombo, {0, 1, 1, 1}},       {c.resolutionButton, {0, 2, 1, 1}},
      {c.focalLengthLabel, {1, 0, 1, 1}}, {c.focalLength, {1, 1, 1, 1}},      {c.lensButton, {1, 2, 1, 1}},
      {c.exposureValueLabel, {2, 0, 1, 1}}, {c.exposureValue, {2, 1, 1, 1}},  {c.exposureButton, {2, 2, 1, 1}},
      {c.whiteBalanceLabel, {3, 0, 1, 1}}, {c.whiteBalance, {3, 1, 1, 1}},    {c.dof, {4, 0, 1, 1}},
      {c.dofButton, {4, 2, 1, 1}},        {c.tiltCorrection, {5, 0, 1, 2}},   {c.tiltShiftButton, {5, 2, 1, 1}},
  };
  // Compares spans as well as positions: only the tilt correction box covers two columns.
  for (const auto& expected : cells) {
    EXPECT_EQ(cellOf(c.basicGroup, expected.widget), expected.cell) << expected.widget->metaObject()->className();
  }
  // The controls that are not main stand in row 1 of their popup groups, below the mode row.
  EXPECT_EQ(cellOf(c.sensorLensGroup, c.fov), (Cell{1, 1, 1, 1}));
  EXPECT_EQ(cellOf(c.exposureGroup, c.iso), (Cell{1, 1, 1, 1}));
  EXPECT_EQ(c.lensModeCombo->count(), 2);
  EXPECT_EQ(c.exposureModeCombo->count(), 3);
  EXPECT_EQ(c.presetCombo->currentText(), "720p");
  // Popups are persistent and stay open when focus moves.
  for (TesmorToolDialog* popup : {c.resolutionPopup, c.lensPopup, c.exposurePopup, c.dofPopup, c.tiltShiftPopup}) {
    EXPECT_TRUE(popup->ignoreFocusLoss);
    EXPECT_FALSE(popup->testAttribute(Qt::WA_DeleteOnClose));
  }
  // Putting the group into the popup's layout made the popup its parent.
  EXPECT_EQ(c.sensorLensGroup->parentWidget(), c.lensPopup);
  EXPECT_EQ(c.tiltShiftGroup->title(), "Tilt && Shift");
}

TEST_F(CameraPanelTest, LensModeMovesTheMainControlAndEnablesIt) {
  wire();  // the re-announced camUseFov (true) switches to field of view
  CameraPageWidgets& c = camera();
  // Two rounds cover both modes: the first starts in field of view and switches to focal length,
  // the second checks that and switches back. That is why the scene uses the field of view again
  // at the end.
  for (int round = 0; round < 2; ++round) {
    const bool fovMode = c.lensModeCombo->currentIndex() == 1;
    SCOPED_TRACE(fovMode ? "field of view" : "focal length");
    QWidget* main = fovMode ? static_cast<QWidget*>(c.fov) : c.focalLength;
    QWidget* other = fovMode ? static_cast<QWidget*>(c.focalLength) : c.fov;
    EXPECT_EQ(basicText(c, 1, 0), fovMode ? "Field of view" : "Focal length");
    EXPECT_EQ(cellOf(c.basicGroup, main), (Cell{1, 1, 1, 1}));
    EXPECT_EQ(cellOf(c.sensorLensGroup, other), (Cell{1, 1, 1, 1}));
    // The control must have left the panel grid, not just been added to the popup's.
    EXPECT_EQ(cellOf(c.basicGroup, other).row, -1);
    EXPECT_TRUE(main->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    c.lensModeCombo->setCurrentIndex(fovMode ? 0 : 1);
  }
  EXPECT_TRUE(app.scene.camUseFov());
}

TEST_F(CameraPanelTest, ExposureModesPlaceAndEnableTheirControls) {
  wire();
  CameraPageWidgets& c = camera();
  const struct {
    int mode;
    const char* panelText;
    bool iso, exposureValue, whiteBalance;
  } modes[] = {
      {0, "Exposure value", false, false, false},
      {1, "Film speed(ISO)", true, false, true},
      {2, "Exposure value", false, true, true},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    c.exposureModeCombo->setCurrentIndex(m.mode);
    EXPECT_EQ(app.scene.camExposureMode(), m.mode);
    EXPECT_EQ(basicText(c, 2, 0), m.panelText);
    EXPECT_EQ(c.iso->isEnabled(), m.iso);
    EXPECT_EQ(c.isoLabel->isEnabled(), m.iso);
    EXPECT_EQ(c.exposureValue->isEnabled(), m.exposureValue);
    EXPECT_EQ(c.whiteBalance->isEnabled(), m.whiteBalance);
    EXPECT_EQ(c.whiteBalanceLabel->isEnabled(), m.whiteBalance);
    // The fixed rows of the popup do not depend on the mode.
    EXPECT_TRUE(c.fNumber->isEnabled());
    EXPECT_TRUE(c.shutterSpeed->isEnabled());
    // Only mode 1 puts the exposure value in the popup; in modes 0 and 2 the film speed is there.
    QWidget* inPopup = m.mode == 1 ? static_cast<QWidget*>(c.exposureValue) : c.iso;
    EXPECT_EQ(cellOf(c.exposureGroup, inPopup), (Cell{1, 1, 1, 1}));
  }
  // The mode is a scene edit (the two merged into one step within a second).
  EXPECT_EQ(app.calls, QStringList({"changeProperty(camExposureMode, 1, scene)", "changeProperty(camExposureMode, 2, scene)"}));
  EXPECT_EQ(app.sceneStack.size(), 1);
  EXPECT_EQ(app.cameraStack.size(), 0);
}

TEST_F(CameraPanelTest, AdvancedButtonsToggleTheirOwnPopups) {
  wire();
  window->show();
  app.calls.clear();  // the viewport's first size
  CameraPageWidgets& c = camera();
  c.lensButton->click();
  EXPECT_TRUE(c.lensPopup->isVisible());
  c.dofButton->click();
  EXPECT_TRUE(c.dofPopup->isVisible());
  EXPECT_TRUE(c.lensPopup->isVisible()) << "another section's popup stays open";
  c.lensButton->click();
  EXPECT_FALSE(c.lensPopup->isVisible());
  EXPECT_TRUE(c.dofPopup->isVisible());
  // Opening and closing popups must not edit the scene.
  EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join("; ").toStdString();
}

TEST_F(CameraPanelTest, PresetsApplyTheirSizeButCustomAppliesNothing) {
  wire();
  CameraPageWidgets& c = camera();
  // Entry 4 is 1080p, since Custom takes entry 0. The combo starts at entry 2, so this is a real
  // change and reaches the application once.
  c.presetCombo->setCurrentIndex(4);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(1920, 1080)"});
  app.calls.clear();
  c.presetCombo->setCurrentIndex(0);
  EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join("; ").toStdString();
}

TEST_F(CameraPanelTest, ApertureAndTiltCorrectionEnableTheirBoxes) {
  wire();
  CameraPageWidgets& c = camera();
  c.apertureOverride->setChecked(true);
  EXPECT_TRUE(c.apertureSize->isEnabled());
  c.apertureOverride->setChecked(false);
  EXPECT_FALSE(c.apertureSize->isEnabled());
  c.tiltCorrection->setChecked(true);
  // The correction takes over the vertical tilt only, so the horizontal box stays usable.
  EXPECT_FALSE(c.vertTilt->isEnabled());
  EXPECT_TRUE(c.horTilt->isEnabled());
  c.tiltCorrection->setChecked(false);
  EXPECT_TRUE(c.vertTilt->isEnabled());
}

class LensCouplingTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    // Set straight on the scene before wire(), so every test starts from the same focus distance
    // and these values are not edits made through the controls.
    app.scene.setRenderMetersScale(1.0);
    app.scene.setCamFocusDistance(10);
    wire();
  }
  void focalLengthMode() {
    camera().lensModeCombo->setCurrentIndex(0);
    ASSERT_FALSE(app.scene.camUseFov());
    // Forgets the call made by the mode switch, so that a test counts only its own edits.
    app.calls.clear();
  }
};

TEST_F(LensCouplingTest, FieldOfViewModeKeepsTheViewWhenTheFilmGateGrows) {
  ASSERT_TRUE(app.scene.camUseFov());
  camera().fov->setValue(54.27);
  const double fov = app.scene.camFov();
  const double focal = app.scene.camFocalLengthMM();
  // Focus matters here: a 35 mm lens focused at 10 m images at about 35.12 mm, and 2 * atan(18 /
  // 35.12) is 54.27 degrees. Ignoring the focus would give 35.12 mm, outside the tolerance.
  EXPECT_NEAR(focal, 35.0, 0.05) << "a 36 mm gate focused at 10 gives 54.27 degrees at 35 mm";
  // Read after the field of view edit, which may have recorded a step itself.
  const int steps = app.cameraStack.size();
  app.calls.clear();

  camera().filmGate->setValue(48);
  EXPECT_EQ(app.calls, QStringList{"changeProperty(camFilmGateMM, 48, camera)"});
  EXPECT_EQ(app.scene.camFov(), fov);
  // The gate grows by 48 / 36 = 1.33, and the focal length must grow by nearly as much to keep the
  // view.
  EXPECT_GT(app.scene.camFocalLengthMM(), focal * 1.3);
  // The box shows three decimals, so the scene's value is rounded the same way before comparing.
  EXPECT_EQ(camera().focalLength->value(), std::round(app.scene.camFocalLengthMM() * 1000) / 1000);
  EXPECT_EQ(app.cameraStack.size(), steps + 1) << "the focal length has no step of its own";

  ASSERT_TRUE(app.cameraStack.undo());
  EXPECT_EQ(app.scene.camFilmGateMM(), 36);
  // The focal length is not stored in the undo step but worked out again from the restored gate,
  // hence a tolerance instead of equality.
  EXPECT_NEAR(app.scene.camFocalLengthMM(), focal, 1e-4);
  EXPECT_EQ(app.scene.camFov(), fov);
}

TEST_F(LensCouplingTest, FocalLengthModeIgnoresZoomFocusTiltAndShift) {
  focalLengthMode();
  const double fov = app.scene.camFov();
  const double focal = app.scene.camFocalLengthMM();
  camera().zoom->setValue(2);
  camera().focusDistance->setValue(3);
  camera().horTilt->setValue(0.2);
  camera().vertShift->setValue(0.1);
  // One call for each edit: none of the four brings a second property change with it.
  EXPECT_EQ(app.calls.size(), 4);
  EXPECT_EQ(app.scene.camFov(), fov);
  EXPECT_EQ(app.scene.camFocalLengthMM(), focal);
  EXPECT_EQ(camera().fov->value(), std::round(fov * 1000) / 1000);
}

TEST_F(LensCouplingTest, FocalLengthModeCapsTheViewAt178Point2Degrees) {
  focalLengthMode();
  // Uncapped, 2 * atan(18 / 0.001) would be almost 180 degrees.
  camera().focalLength->setValue(0.001);
  EXPECT_NEAR(app.scene.camFov(), 178.2, 1e-4);
  camera().focalLength->setValue(50);
  app.scene.setCamFocusDistance(1e6);
  // Going to 36.5 and back makes a real change, since setting the value the box already has would
  // signal nothing. With focus far away the view is 2 * atan(18 / 50), or 39.6 degrees; the old
  // focus at 10 would give about 39.42 and fail.
  camera().filmGate->setValue(36.5);
  camera().filmGate->setValue(36);
  EXPECT_NEAR(app.scene.camFov(), 39.6, 0.05) << "the film gate's edit recomputes the view from the stored lens";
}

TEST_F(LensCouplingTest, AFocusDistanceOfZeroWritesNothing) {
  const double focal = app.scene.camFocalLengthMM();
  // Zero itself is stored, but the lens value that depends on it keeps its last result. The second
  // half checks the same in the other direction, where a new focal length leaves the field of view
  // alone.
  camera().focusDistance->setValue(0);
  EXPECT_EQ(app.scene.camFocusDistance(), 0);
  EXPECT_EQ(app.scene.camFocalLengthMM(), focal);
  focalLengthMode();
  const double fov = app.scene.camFov();
  camera().focalLength->setValue(20);
  EXPECT_EQ(app.scene.camFov(), fov);
  EXPECT_FALSE(std::isnan(app.scene.camFov()));
}

}  // namespace
