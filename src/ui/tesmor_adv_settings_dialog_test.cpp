/*
 * Checks the advanced settings window against a fake application whose scene values, two undo
 * stacks and call log can be read back. The AdvForm tests build a dialog by hand to look at its
 * layout, mode flags, translation and meta-object, while the AdvFixture tests start from one that
 * already has its modes, is filled and is shown. There a test stores a value in the scene, calls
 * open() to copy it into the controls, and then edits by simulated keys. The result is read from
 * the scene, from the stack sizes and from app.calls, which has to stay empty where no user edit
 * took place.
 */
#include "ui/tesmor_adv_settings_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>

#include "ui/testing/fake_app.h"
#include "ui/testing/form_rows.h"
#include "ui/testing/qt_printers.h"

namespace {

using uitest::FormRow;

// 0x02 with 0x08 gives 0x0A. Solid angle (0x04) is left out, so a test can store a mode that the
// combo box does not offer.
constexpr int kAppModes = TesmorAdvSettingsDialog::kRectSampling | TesmorAdvSettingsDialog::kRectReprojection;

// The form's tables as the window is built.
const FormRow kAdvRows[] = {
    {"checkGroupLightCache", "QGroupBox", "gridLayout_3", 0, 1, 3, 1, "Light cache", "on"},
    {"checkFilterPrimRays", "QCheckBox", "gridLayout_4", 2, 0, 1, 2, "Filter primary rays", "off"},
    {"label_14", "QLabel", "gridLayout_4", 4, 0, 1, 1, "Cell size (world)", ""},
    {"spinLCCellSize", "double spin", "gridLayout_4", 4, 1, 1, 1, "",
     "range 0.001 to 1, step 0.001, value 0.04"},
    {"label_15", "QLabel", "gridLayout_4", 6, 0, 1, 1, "Sample limit", ""},
    {"spinLCSampleLimit", "int spin", "gridLayout_4", 6, 1, 1, 1, "",
     "range 16 to 32768, step 16, value 256"},
    {"label_16", "QLabel", "gridLayout_4", 8, 0, 1, 1, "Retrace thresh.", ""},
    {"spinRetraceThresh", "double spin", "gridLayout_4", 8, 1, 1, 1, "", "range 0 to 20, step 0.01, value 1"},
    {"groupBox", "QGroupBox", "gridLayout_3", 0, 2, 3, 1, "Misc", ""},
    {"checkTranspShadows", "QCheckBox", "gridLayout_6", 0, 0, 1, 2, "Transparent shadows", "off"},
    {"checkAAFilter", "QCheckBox", "gridLayout_6", 1, 0, 1, 1, "AA filter", "off"},
    {"label_23", "QLabel", "gridLayout_6", 2, 0, 1, 1, "Total ray bounces", ""},
    {"spinTotalBounces", "int spin", "gridLayout_6", 2, 1, 1, 1, "", "range 1 to 15, step 1, value 1"},
    {"groupBox_3", "QGroupBox", "gridLayout_3", 3, 1, 1, 1, "Area lights", ""},
    {"labelAreaLightSamples", "QLabel", "gridLayout_27", 1, 0, 1, 1, "Num samples", "disabled"},
    {"spinAreaLightSamples", "int spin", "gridLayout_27", 1, 1, 1, 1, "",
     "range 1 to 32, step 1, value 1, disabled"},
    {"labelRectSampling", "QLabel", "gridLayout_27", 2, 0, 1, 1, "Rect. sampling", "disabled"},
    {"comboRectSampling", "QComboBox", "gridLayout_27", 2, 1, 1, 1, "", "disabled"},
    {"labelMISMode", "QLabel", "gridLayout_27", 3, 0, 1, 1, "MIS mode", "disabled"},
    {"comboMISMode", "QComboBox", "gridLayout_27", 3, 1, 1, 1, "", "disabled"},

    {"checkGroupDenoiseAndBloom", "QGroupBox", "gridLayout_2", 0, 0, 6, 2, "Denoising", ""},
    {"label_18", "QLabel", "gridLayout_22", 1, 0, 1, 1, "Spatial filter strength", ""},
    {"spinSpatialStrength", "double spin", "gridLayout_22", 1, 1, 1, 1, "",
     "range 0 to 1, step 0.002, value 0.5"},
    {"checkTemporalD", "QCheckBox", "gridLayout_22", 2, 0, 1, 2, "Temporal denoising", "on"},
    {"checkSpatialD", "QCheckBox", "gridLayout_22", 3, 0, 1, 2, "Spatial denoising", "on"},
    {"label_19", "QLabel", "gridLayout_22", 5, 0, 1, 1, "Spatial iterations", ""},
    {"spinSpatialIterations", "int spin", "gridLayout_22", 5, 1, 1, 1, "", "range 2 to 8, step 1, value 5"},
    {"checkTemporalAA", "QCheckBox", "gridLayout_22", 6, 0, 1, 2, "Temporal AA", "on"},
    {"label_6", "QLabel", "gridLayout_2", 0, 2, 1, 1, "H. overscan", ""},
    {"spinOverscanH", "int spin", "gridLayout_2", 0, 3, 1, 1, "", "range 0 to 1000, step 1, value 0"},
    {"label_7", "QLabel", "gridLayout_2", 1, 2, 1, 1, "V. overscan", ""},
    {"spinOverscanV", "int spin", "gridLayout_2", 1, 3, 1, 1, "", "range 0 to 1000, step 1, value 0"},
    {"checkAnimateNoise", "QCheckBox", "gridLayout_2", 2, 2, 1, 2, "Animated noise pattern", "on"},

    {"checkGroupMoblur", "QGroupBox", "gridLayout_5", 0, 1, 1, 1, "Motion blur", "on"},
    {"label_25", "QLabel", "gridLayout_25", 1, 0, 1, 1, "Exposure time (s)", ""},
    {"spinExposureTime", "double spin", "gridLayout_25", 1, 1, 1, 1, "",
     "range 0.001 to 0.1, step 0.001, value 0.02"},
    {"checkGroupCollisions", "QGroupBox", "gridLayout_5", 1, 1, 1, 1, "Collisions", ""},
    {"label_62", "QLabel", "gridLayout_21", 2, 0, 1, 1, "Step height ratio", ""},
    {"spinStepHeightRatio", "double spin", "gridLayout_21", 2, 1, 1, 1, "",
     "range 0.1 to 0.8, step 0.001, value 0.1"},
    {"label_63", "QLabel", "gridLayout_21", 4, 0, 1, 1, "Height tolerance", ""},
    {"spinHeightTolerance", "double spin", "gridLayout_21", 4, 1, 1, 1, "",
     "range 0 to 0.8, step 0.001, value 0"},
    {"label_64", "QLabel", "gridLayout_21", 5, 0, 1, 1, "Gravity", ""},
    {"spinGravity", "double spin", "gridLayout_21", 5, 1, 1, 1, " m/s^2",
     "range -10 to 30, step 0.01, value 9.8"},
};

// Members are destroyed in reverse order, so the dialog goes first, while the app and the scene it
// holds raw pointers to still exist. Keep dialog declared after app.
struct AdvFixture : ::testing::Test {
  FakeApp app;
  SceneProps& scene = app.scene;
  std::unique_ptr<TesmorAdvSettingsDialog> dialog;

  // Built, told the renderer's modes, then opened as the main window opens it.
  void SetUp() override {
    dialog = std::make_unique<TesmorAdvSettingsDialog>(&app, &scene, nullptr);
    // The modes come before the filling: fillValues can only select a combo item that has already
    // been appended.
    dialog->setSupportedModes(kAppModes);
    open();
  }
  // Tests call this again after changing the scene, because the window takes new values only when
  // filled. On a window already visible, show() changes nothing and only the filling counts.
  void open() {
    dialog->fillValues();
    dialog->show();
  }

  const AdvSettingsDialogForm& f() const { return dialog->form(); }
  // Both stacks are added up, so a result of 0 shows that neither the scene nor the camera stack
  // received a step.
  int steps() const { return app.sceneStack.size() + app.cameraStack.size(); }

  void press(QWidget* control, Qt::Key key) { uitest::pressOn(f().tabWidget, control, key); }
  void type(QAbstractSpinBox* box, const QString& text) { uitest::typeInto(f().tabWidget, box, text); }
  void loadScene(const std::function<void()>& store) { uitest::loadQuietly(scene, store); }
};

// Neither setSupportedModes nor fillValues is called here, so the rows describe the form's own
// initial state. That is why the area light controls are expected disabled and the combo boxes
// without text.
TEST(AdvForm, BuildsTheTablesControlsTextsAndFocusOrder) {
  FakeApp app;
  TesmorAdvSettingsDialog dialog(&app, &app.scene, nullptr);
  const AdvSettingsDialogForm& f = dialog.form();
  EXPECT_EQ(dialog.objectName(), "AdvancedSettingsDialog");
  EXPECT_EQ(dialog.windowTitle(), "Advanced Scene Settings");
  EXPECT_EQ(dialog.minimumSize(), QSize(400, 300));
  EXPECT_TRUE(dialog.windowFlags() & Qt::Dialog);
  EXPECT_EQ(f.tabWidget->currentIndex(), 0);
  const uitest::FormPage pages[] = {{"renderingTab", " Rendering ", "gridLayout_3"},
                                    {"postTab", " Post-processing ", "gridLayout_2"},
                                    {"cameraTab", " Camera ", "gridLayout_5"}};
  uitest::expectFormPages(f.tabWidget, pages);
  EXPECT_EQ(f.gridLayout->indexOf(f.tabWidget), 0);
  uitest::expectFormRows(&dialog, kAdvRows);
  // These two groups have no check box of their own in spite of their names, so they cannot be
  // toggled and have no row in the edit test below.
  EXPECT_FALSE(f.checkGroupDenoiseAndBloom->isCheckable());
  EXPECT_FALSE(f.checkGroupCollisions->isCheckable());
  EXPECT_EQ(f.spinOverscanH->minimumWidth(), 80);
  const QString overscanTip =
      "This could be helpful for dark denoiser artifacts near\nthe edges of the frame when moving the "
      "camera.";
  EXPECT_EQ(f.spinOverscanH->toolTip(), overscanTip);
  EXPECT_EQ(f.spinOverscanV->toolTip(), overscanTip);
  // QDoubleSpinBox rounds its value to its decimals, two by default. The step of 0.002 needs
  // three, or 0.502 would fall back to 0.50 and Up would do nothing.
  EXPECT_EQ(f.spinSpatialStrength->decimals(), 3);

  // The order is that of the focus chain, not of kAdvRows: the area light controls come before
  // those of the "Misc" group. Disabled controls are part of it as well.
  const QStringList focusOrder = {
      "tabWidget",           "checkGroupLightCache", "checkFilterPrimRays",  "spinLCCellSize",
      "spinLCSampleLimit",   "spinRetraceThresh",    "spinAreaLightSamples", "comboRectSampling",
      "comboMISMode",        "checkTranspShadows",   "checkAAFilter",        "spinTotalBounces",
      "spinSpatialStrength", "checkTemporalD",       "checkSpatialD",        "spinSpatialIterations",
      "checkTemporalAA",     "spinOverscanH",        "spinOverscanV",        "checkAnimateNoise",
      "checkGroupMoblur",    "spinExposureTime",     "spinStepHeightRatio",  "spinHeightTolerance",
      "spinGravity"};
  EXPECT_EQ(uitest::focusChainOf(&dialog, focusOrder), focusOrder);
  // Giving the controls their first ranges and values must not reach changeProperty, or merely
  // creating the window would edit the scene.
  EXPECT_TRUE(app.calls.isEmpty());
}

// Each case gets a fresh dialog, since the choices pile up from call to call. For example 0x11 is
// 0x10 with 0x01: the sample count and the MIS mode are enabled, and the rect sampling box stays
// empty and disabled.
TEST(AdvForm, SupportedModesEnableAndFillTheSamplingControls) {
  struct Case {
    int flags;
    // Expected item texts in order, joined by '|'; an empty string means that the combo box has no
    // items.
    const char* rectItems;
    const char* misItems;
    // Expected enabled state of each control, and of its label along with it.
    bool samples, rect, mis;
  };
  const Case cases[] = {
      {0x00, "", "", false, false, false},
      {kAppModes, "Area|Reprojection", "", false, true, false},
      {0x06, "Area|Solid angle", "", false, true, false},
      {0x0C, "", "", false, false, false},  // solid angle and reprojection need 0x02
      {0x11, "", "On|Direct only|Indirect only", true, false, true},
      {0x1F, "Area|Solid angle|Reprojection", "On|Direct only|Indirect only", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    FakeApp app;
    TesmorAdvSettingsDialog dialog(&app, &app.scene, nullptr);
    dialog.setSupportedModes(c.flags);
    const AdvSettingsDialogForm& f = dialog.form();
    const auto items = [](const QComboBox* combo) {
      QStringList texts;
      for (int i = 0; i < combo->count(); ++i) texts.append(combo->itemText(i));
      return texts.join('|');
    };
    EXPECT_EQ(items(f.comboRectSampling), c.rectItems);
    EXPECT_EQ(items(f.comboMISMode), c.misItems);
    // isEnabledTo looks at the control and its parents below the dialog, so the answer does not
    // depend on the state of the dialog itself, which is not shown here.
    EXPECT_EQ(f.spinAreaLightSamples->isEnabledTo(&dialog), c.samples);
    EXPECT_EQ(f.labelAreaLightSamples->isEnabledTo(&dialog), c.samples);
    EXPECT_EQ(f.comboRectSampling->isEnabledTo(&dialog), c.rect);
    EXPECT_EQ(f.labelRectSampling->isEnabledTo(&dialog), c.rect);
    EXPECT_EQ(f.comboMISMode->isEnabledTo(&dialog), c.mis);
    EXPECT_EQ(f.labelMISMode->isEnabledTo(&dialog), c.mis);
    // Appended to what is there; filling makes no edit.
    const int rectCount = f.comboRectSampling->count();
    const int misCount = f.comboMISMode->count();
    // A second call with the same flags doubles the lists: three rect sampling items become six,
    // and an empty list stays at 0. A caller that wants each choice once has to call it once per
    // dialog.
    dialog.setSupportedModes(c.flags);
    EXPECT_EQ(f.comboRectSampling->count(), 2 * rectCount);
    EXPECT_EQ(f.comboMISMode->count(), 2 * misCount);
    EXPECT_TRUE(app.calls.isEmpty());
  }
}

// Index and item data differ here: with 0x0A the second item has index 1 but carries mode 2. An
// edit that wrote the index would store 1, the solid angle mode, instead of reprojection.
TEST_F(AdvFixture, RectSamplingShowsOnlyAnOfferedModeAndEditsItemData) {
  loadScene([this] { scene.setRenderRectSamplingMode(1); });  // solid angle: not offered
  open();
  EXPECT_EQ(f().comboRectSampling->itemData(0), QVariant(0));
  EXPECT_EQ(f().comboRectSampling->itemData(1), QVariant(2));
  // No item carries the stored mode 1, so the box shows nothing. Selecting some other item would
  // display a mode that the scene does not have.
  EXPECT_EQ(f().comboRectSampling->currentIndex(), -1);
  EXPECT_EQ(steps(), 0);
  press(f().comboRectSampling, Qt::Key_R);  // the keyboard picks "Reprojection"
  EXPECT_EQ(f().comboRectSampling->currentText(), "Reprojection");
  EXPECT_EQ(scene.renderRectSamplingMode(), 2);
  // The whole log is compared, so this also proves that the two openings before the key press made
  // no call.
  EXPECT_EQ(app.calls, QStringList{"changeProperty(renderRectSamplingMode, 2, scene)"});
  EXPECT_EQ(app.sceneStack.size(), 1);

  // A plain setter leaves the combo box as it is; the new mode shows only after the next open().
  scene.setRenderRectSamplingMode(0);
  open();
  EXPECT_EQ(f().comboRectSampling->currentText(), "Area");
}

// Setting a control to the value it already shows emits no signal, so reopening alone would prove
// little. The second opening therefore follows a change of an int, a bool and a double property,
// the last of them on the camera side.
TEST_F(AdvFixture, OpeningMakesNoStep) {
  open();
  loadScene([this] {
    scene.setRenderLCSampleLimit(4096);
    scene.setPostSpatialDenoising(false);
    scene.setCamGravity(3.7);
  });
  open();
  EXPECT_EQ(f().spinLCSampleLimit->value(), 4096);
  EXPECT_EQ(f().spinGravity->value(), 3.7);
  EXPECT_EQ(steps(), 0);
  EXPECT_TRUE(app.calls.isEmpty());
}

TEST_F(AdvFixture, SpatialStrengthStepIsNamedAfterTheProperty) {
  EXPECT_EQ(f().spinSpatialStrength->value(), 0.5);
  press(f().spinSpatialStrength, Qt::Key_Up);
  // One step from 0.5 gives 0.502. The exact comparison holds because the spin box rounds to three
  // decimals, which yields the same double as the literal.
  EXPECT_EQ(scene.postSpatialStrength(), 0.502);
  ASSERT_EQ(app.sceneStack.size(), 1);
  EXPECT_EQ(app.cameraStack.size(), 0);
  // The undo text carries the property's readable name, not the key postSpatialStrength that is
  // passed to changeProperty.
  EXPECT_EQ(app.sceneStack.undoText(), "Change 'Denoiser Spatial Strength'");
  app.sceneStack.undo();
  EXPECT_EQ(scene.postSpatialStrength(), 0.5);
}

// Every edit row: what the user does, the property it edits and the stack it goes to.
TEST_F(AdvFixture, EachEditGoesToItsPropertyAndStack) {
  struct Edit {
    const char* control;
    Qt::Key key;  // Space clicks a check box or a checkable group, Up steps a field
    // The key serves twice: scene.property reads the value by it, and it is the name expected in
    // the call log.
    const char* property;
    const char* stack;
  };
  // The order of the rows matters, as edits add up in one dialog. checkSpatialD switches spatial
  // denoising off and so disables spinSpatialIterations, and an unchecked checkable group disables
  // its children; these three toggles therefore come after the fields that depend on them.
  const Edit edits[] = {
      {"checkAAFilter", Qt::Key_Space, "renderAAFilter", "scene"},
      {"checkTranspShadows", Qt::Key_Space, "renderTransparentShadows", "scene"},
      {"checkFilterPrimRays", Qt::Key_Space, "renderLCFilterPrimaryRays", "scene"},
      {"spinLCCellSize", Qt::Key_Up, "renderLCCellSize", "scene"},
      {"spinLCSampleLimit", Qt::Key_Up, "renderLCSampleLimit", "scene"},
      {"spinRetraceThresh", Qt::Key_Up, "renderLCRetraceThreshold", "scene"},
      {"spinTotalBounces", Qt::Key_Up, "renderBouncesTotal", "scene"},
      {"spinSpatialStrength", Qt::Key_Up, "postSpatialStrength", "scene"},
      {"spinSpatialIterations", Qt::Key_Down, "postSpatialIterations", "scene"},
      {"checkTemporalD", Qt::Key_Space, "postTemporalDenoising", "scene"},
      {"checkTemporalAA", Qt::Key_Space, "postTemporalAA", "scene"},
      {"checkAnimateNoise", Qt::Key_Space, "postAnimatedNoise", "scene"},
      {"spinOverscanH", Qt::Key_Up, "postOverscanH", "scene"},
      {"spinOverscanV", Qt::Key_Up, "postOverscanV", "scene"},
      {"spinExposureTime", Qt::Key_Up, "postMoblurExposureTime", "scene"},
      {"spinHeightTolerance", Qt::Key_Up, "camHeightTolerance", "camera"},
      {"spinGravity", Qt::Key_Up, "camGravity", "camera"},
      {"checkGroupMoblur", Qt::Key_Space, "postMotionBlur", "scene"},
      {"checkSpatialD", Qt::Key_Space, "postSpatialDenoising", "scene"},
      {"checkGroupLightCache", Qt::Key_Space, "renderLightCache", "scene"},
  };
  // Motion blur on first, so that its exposure field takes input.
  loadScene([this] { scene.setPostMotionBlur(true); });
  // Reopening brings the stored motion blur into the group's check box; until then the exposure
  // field could still be disabled and ignore the key.
  open();
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.control);
    auto* control = dialog->findChild<QWidget*>(edit.control);
    ASSERT_NE(control, nullptr);
    const int sceneSteps = app.sceneStack.size();
    const int cameraSteps = app.cameraStack.size();
    const QVariant before = scene.property(edit.property);
    press(control, edit.key);
    const QVariant after = scene.property(edit.property);
    EXPECT_NE(after, before);
    ASSERT_FALSE(app.calls.isEmpty());
    // The expected text is built from the value read back after the key press, so the logged value
    // and the stored one have to agree.
    EXPECT_EQ(app.calls.last(),
              QStringLiteral("changeProperty(%1, %2, %3)").arg(edit.property, after.toString(), edit.stack));
    const bool camera = QLatin1String(edit.stack) == QLatin1String("camera");
    EXPECT_EQ(app.sceneStack.size(), sceneSteps + (camera ? 0 : 1));
    EXPECT_EQ(app.cameraStack.size(), cameraSteps + (camera ? 1 : 0));
  }
  // Twenty rows must give exactly twenty calls: no key press may edit a second property or report
  // the same edit twice.
  EXPECT_EQ(app.calls.size(), int(std::size(edits)));
}

// With 0.5 stored and a tolerance of 0.1 the field shows 0.4. Typing 0.75 makes 0.85 gross, which
// is over the limit of 0.8.
TEST_F(AdvFixture, StepRatioIsShownNetAndStoredGrossWithoutAStep) {
  loadScene([this] {
    scene.setCamStepHeightRatio(0.5);
    scene.setCamHeightTolerance(0.1);
  });
  open();
  EXPECT_DOUBLE_EQ(f().spinStepHeightRatio->value(), 0.4);
  type(f().spinStepHeightRatio, QStringLiteral("0.75"));
  EXPECT_DOUBLE_EQ(scene.camStepHeightRatio(), 0.8);  // 0.85 held at 0.8
  // The upper limit of the tolerance follows the ratio as typed, 0.75, and not the stored 0.8. The
  // tolerance of 0.1 lies below it and stays, so no camera step arises.
  EXPECT_DOUBLE_EQ(f().spinHeightTolerance->maximum(), 0.75);
  EXPECT_DOUBLE_EQ(scene.camHeightTolerance(), 0.1);
  EXPECT_EQ(steps(), 0);
}

// A shown ratio below the tolerance caps the tolerance (one camera step) and stores the
// ratio over the tolerance kept, so the next opening shows what was typed.
TEST_F(AdvFixture, StepRatioBelowTheToleranceKeepsWhatWasTyped) {
  loadScene([this] {
    scene.setCamStepHeightRatio(0.6);
    scene.setCamHeightTolerance(0.3);
  });
  open();
  type(f().spinStepHeightRatio, QStringLiteral("0.2"));
  EXPECT_DOUBLE_EQ(scene.camHeightTolerance(), 0.2);
  // The sum uses the tolerance after capping, 0.2 + 0.2. With the old 0.3 it would be 0.5, and the
  // next opening would show 0.5 - 0.2 = 0.3 instead of the 0.2 typed.
  EXPECT_DOUBLE_EQ(scene.camStepHeightRatio(), 0.4);
  // The single step belongs to the tolerance; the ratio is written directly and adds none.
  EXPECT_EQ(app.cameraStack.size(), 1);
  EXPECT_EQ(app.sceneStack.size(), 0);
  open();
  EXPECT_DOUBLE_EQ(f().spinStepHeightRatio->value(), 0.2);
}

// The fields end at 15 and 1000, so 20 and 5000 cannot be shown. Were the clamped values sent back
// as edits, just opening the window would change the scene.
TEST_F(AdvFixture, OutOfRangeValuesShowClampedAndStayStored) {
  loadScene([this] {
    scene.setRenderBouncesTotal(20);
    scene.setPostOverscanH(5000);
  });
  open();
  EXPECT_EQ(f().spinTotalBounces->value(), 15);
  EXPECT_EQ(f().spinOverscanH->value(), 1000);
  EXPECT_EQ(scene.renderBouncesTotal(), 20);
  EXPECT_EQ(scene.postOverscanH(), 5000);
  EXPECT_EQ(steps(), 0);
}

TEST_F(AdvFixture, SpatialIterationsFollowSpatialDenoising) {
  EXPECT_TRUE(f().spinSpatialIterations->isEnabled());
  press(f().checkSpatialD, Qt::Key_Space);
  EXPECT_FALSE(scene.postSpatialDenoising());
  EXPECT_FALSE(f().spinSpatialIterations->isEnabled());

  // A new dialog starts with "Spatial denoising" checked and the iterations enabled. Since
  // fillValues blocks the signals of the controls, the disabled state has to come from the filling
  // itself and not from a toggle.
  dialog = std::make_unique<TesmorAdvSettingsDialog>(&app, &scene, nullptr);
  open();
  EXPECT_FALSE(f().checkSpatialD->isChecked());
  EXPECT_FALSE(f().spinSpatialIterations->isEnabled());
  scene.setPostSpatialDenoising(true);
  open();
  EXPECT_TRUE(f().spinSpatialIterations->isEnabled());
}

// A control driven by the scene's own signals (another panel showing the same property)
// makes no step while the signal or the re-announce pass is out.
TEST_F(AdvFixture, SignalDrivenControlChangesMakeNoStep) {
  // These connections play the other panel: the control is moved from inside the scene's own
  // signal. The spin box is the receiver, so they end with the dialog.
  QObject::connect(&scene, &SceneProps::postSpatialStrengthChanged, f().spinSpatialStrength,
                   &QDoubleSpinBox::setValue);
  QObject::connect(&scene, &SceneProps::camGravityChanged, f().spinGravity, &QDoubleSpinBox::setValue);
  loadScene([this] {
    scene.setPostSpatialStrength(0.25);
    scene.setCamGravity(1.6);
  });
  EXPECT_EQ(f().spinSpatialStrength->value(), 0.25);
  EXPECT_EQ(f().spinGravity->value(), 1.6);
  // A setter outside loadScene covers the other route, the property's own change signal without a
  // load around it.
  scene.setPostSpatialStrength(0.75);
  EXPECT_EQ(f().spinSpatialStrength->value(), 0.75);
  EXPECT_EQ(steps(), 0);
  EXPECT_TRUE(app.calls.isEmpty());
}

// The translator puts the context in brackets before each text it handles, so a text without
// brackets was never passed through translation. The context is the form's name, not the class
// name of the dialog.
TEST(AdvForm, TextsAreTranslatedInTheFormsContextAndModesAreNot) {
  uitest::ContextMarkingTranslator translator;
  QCoreApplication::installTranslator(&translator);
  FakeApp app;
  TesmorAdvSettingsDialog dialog(&app, &app.scene, nullptr);
  // The modes are added while the translator is still installed; otherwise their plain texts would
  // prove nothing.
  dialog.setSupportedModes(0x1F);
  QCoreApplication::removeTranslator(&translator);
  EXPECT_EQ(dialog.windowTitle(), "[AdvancedSettingsDialog]Advanced Scene Settings");
  EXPECT_EQ(dialog.form().spinGravity->suffix(), "[AdvancedSettingsDialog] m/s^2");
  EXPECT_EQ(dialog.form().comboRectSampling->itemText(1), "Solid angle");
  EXPECT_EQ(dialog.form().comboMISMode->itemText(2), "Indirect only");
}

// Slot names and signatures are compared as text and in order of declaration, so renaming, adding
// or moving a slot in the header requires a change here too.
TEST(AdvForm, MetaObjectHasItsFiveSlotsAndNoSignals) {
  const QMetaObject& meta = TesmorAdvSettingsDialog::staticMetaObject;
  EXPECT_STREQ(meta.superClass()->className(), "QWidget");
  EXPECT_EQ(uitest::ownMethods(meta), (QStringList{"slot fillValues()", "slot onPostSpatial_internal()",
                                                   "slot onCamStepHeightRatio_internal(double)",
                                                   "slot onRenderRectSamplingMode_internal(int)",
                                                   "slot onRenderMISMode_internal(int)"}));
  FakeApp app;
  TesmorAdvSettingsDialog dialog(&app, &app.scene, nullptr);
  EXPECT_GE(dialog.width(), 400);
  EXPECT_GE(dialog.height(), 300);
}

}  // namespace
