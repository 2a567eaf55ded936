// The window's wiring: every bound side-panel control both ways, the conversions, the
// file labels and the importance-sampling rule, over FakeApp's real actions and stacks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>
#include <QMetaObject>

#include <cmath>
#include <cstring>

#include "settings/scene_props.h"
#include "ui/panel_bindings.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

using WindowWiringTest = MainWindowFixture;

// The bound properties, in connection order.
const char* const kBoundKeys[] = {
    "renderGI", "renderReflections", "renderRefractions", "renderBumpMapping", "renderShadingGraph",
    "renderNoiseThreshold", "renderActivePixelsOverlay", "renderClipOpacityMaps", "renderSGForGlossyAndGI",
    "renderClampSecondary", "renderMinReflGlossiness", "renderBumpMultiplier", "renderMaxSecondaryIntensity",
    "renderBouncesGI", "renderBouncesRefl", "renderBouncesRefr", "postHighlightBurn", "postLutAmount",
    "postLutColorSpace", "postBloomIntensity", "postBloomIterations", "postBloomThreshold", "lightsEnabled",
    "lightsTree", "lightsGlobalMult", "lightsTreeSamples", "camUseFov", "camFov", "camFilmGateMM",
    "camFocalLengthMM", "camZoomFactor", "camVertTiltCorrection", "camVertTilt", "camHorTilt", "camVertShift",
    "camHorShift", "camFNumber", "camISO", "camShutterSpeed", "camExposureMode", "camExposureValue",
    "camWhiteBalance", "camMoveSpeed", "camAvatarHeight", "camDof", "camApertureSizeOverride",
    "camApertureSizeMM", "camFocusDistance", "camDofCenterBias", "camDofAniso", "camDofPolygonal",
    "camDofNumSides", "camDofRotation", "envMode", "envColor", "envRotation", "envIntensity", "envClamp1",
    "envImportanceSampling", "envAmbient", "enableFog", "fogVisRangeInKm", "fogHeightInMeters",
    "fogStartDistInMeters", "fogMaxOpacity", "fogColor", "enableFog2", "fogVisRangeInKm2", "fogHeightInMeters2",
    "fogStartDistInMeters2", "fogMaxOpacity2", "fogColor2", "backgroundColor", "backgroundMode",
    "backgroundMapping", "backgroundRotation", "backgroundFit", "backgroundIntensity",
};

// The keys come from separate literals, so their text is compared; equal names need not share an
// address.
bool is(const char* key, const char* other) { return std::strcmp(key, other) == 0; }

// What the control shows for a stored value, by this test's own reading of each property.
double shownFor(const char* key, double stored) {
  // Rotations are stored as turns and shown in degrees: 0.25 shows as 90.
  if (is(key, "envRotation") || is(key, "backgroundRotation")) return stored * 360;
  // The box shows the eye height, 17/18 of the stored body height: 1.8 stored shows as 1.7.
  if (is(key, "camAvatarHeight")) return stored * 17 / 18;
  return stored;
}
// The inverse of shownFor: 270 shown gives 0.75 stored, and 1.7 shown gives 1.8. Both are written
// out here instead of using the bindings' own conversions, so a wrong factor there cannot hide
// itself.
double storedFor(const char* key, double shown) {
  if (is(key, "envRotation") || is(key, "backgroundRotation")) return shown / 360;
  if (is(key, "camAvatarHeight")) return shown * 18 / 17;
  return shown;
}
QString stackOf(const char* key) {
  // Exposure mode and white balance carry the "cam" prefix but are expected on the scene stack, so
  // the prefix alone does not decide.
  const bool camera = QByteArray(key).startsWith("cam") && !is(key, "camExposureMode") && !is(key, "camWhiteBalance");
  return camera ? "camera" : "scene";
}

// A shown value of the box other than its current one, on its step grid.
double otherValue(const QDoubleSpinBox* box, int turn) {
  // Wide ranges are cut to -50..50 to keep the values moderate. A box of 0 to 360 is treated as 0
  // to 50: turn 0 gives 35 and turn 1 gives 15.
  const double low = std::max(box->minimum(), -50.0), high = std::min(box->maximum(), 50.0);
  double value = std::round((low + (high - low) * (turn ? 0.3 : 0.7)) * 100) / 100;
  // When the box already holds the pick, a third point is used (27.5 in that range), since setting
  // an unchanged value would emit no valueChanged.
  if (value == box->value()) value = std::round((low + (high - low) * 0.55) * 100) / 100;
  return value;
}
int otherValue(const QSpinBox* box, int turn) {
  // Turn 0 tries the minimum plus 2 and turn 1 the minimum plus 1, with plus 3 as the way out when
  // that is the current value. The cap below keeps the result inside a short range.
  int value = box->minimum() + (turn ? 1 : 2);
  if (value == box->value()) value = box->minimum() + 3;
  return std::min(value, box->maximum());
}

// The user's edit of a control: a click, a typed value, a chosen item, a picked colour.
void userEdit(const PanelBinding& b) {
  switch (b.kind) {
    case PanelBinding::Kind::Check:
      // click() emits clicked as well as toggled, as a real press does; setChecked would emit
      // toggled alone.
      static_cast<QAbstractButton*>(b.control)->click();
      break;
    case PanelBinding::Kind::Group: {
      auto* group = static_cast<QGroupBox*>(b.control);
      group->setChecked(!group->isChecked());
      // QGroupBox has no click(), and setChecked emits only toggled, so the clicked signal is
      // raised by hand with the new state.
      QMetaObject::invokeMethod(group, "clicked", Q_ARG(bool, group->isChecked()));
      break;
    }
    case PanelBinding::Kind::Double: {
      auto* box = static_cast<QDoubleSpinBox*>(b.control);
      // Turn 0 is the edit's value; otherStored takes turn 1, so the property step that follows
      // moves the box again.
      box->setValue(otherValue(box, 0));
      break;
    }
    case PanelBinding::Kind::Int: {
      auto* box = static_cast<QSpinBox*>(b.control);
      box->setValue(otherValue(box, 0));
      break;
    }
    case PanelBinding::Kind::Combo: {
      auto* combo = static_cast<QComboBox*>(b.control);
      // Steps to the next item and wraps from the last to the first; with no current item (-1) it
      // lands on item 0.
      combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
      break;
    }
    case PanelBinding::Kind::Color:
      // Differs from the colour otherStored returns, so each of the two steps is a real change.
      static_cast<TesmorColorButton*>(b.control)->setColor(QColor(10, 20, 30));
      break;
  }
}

// The stored value and the control agree, by this test's own conversions.
void expectControlShows(const PanelBinding& b, const QVariant& stored) {
  switch (b.kind) {
    case PanelBinding::Kind::Check:
      EXPECT_EQ(static_cast<QAbstractButton*>(b.control)->isChecked(), stored.toBool());
      break;
    case PanelBinding::Kind::Group:
      EXPECT_EQ(static_cast<QGroupBox*>(b.control)->isChecked(), stored.toBool());
      break;
    case PanelBinding::Kind::Double:
      // The box rounds to its number of decimals, so the stored value is matched within a
      // tolerance.
      EXPECT_NEAR(static_cast<QDoubleSpinBox*>(b.control)->value(), shownFor(b.key, stored.toDouble()), 1e-3);
      break;
    case PanelBinding::Kind::Int:
      EXPECT_EQ(static_cast<QSpinBox*>(b.control)->value(), stored.toInt());
      break;
    case PanelBinding::Kind::Combo: {
      // Choices are compared by the item's data, not by its position in the list.
      const QVariant data = static_cast<QComboBox*>(b.control)->currentData();
      if (is(b.key, "camUseFov")) {
        // This property is a bool while its combo holds integers: data 1 stands for true and
        // anything else for false.
        EXPECT_EQ(data.toInt() == 1, stored.toBool());
      } else {
        EXPECT_EQ(data.toInt(), stored.toInt());
      }
      break;
    }
    case PanelBinding::Kind::Color:
      EXPECT_EQ(static_cast<TesmorColorButton*>(b.control)->color, stored.value<QColor>());
      break;
  }
}

// A stored value other than the current one, that the control can show.
QVariant otherStored(const PanelBinding& b, const QVariant& current) {
  switch (b.kind) {
    case PanelBinding::Kind::Check:
    case PanelBinding::Kind::Group:
      return !current.toBool();
    case PanelBinding::Kind::Double:
      // The value is picked in shown units, where the box's range applies, and then turned back
      // into stored units.
      return storedFor(b.key, otherValue(static_cast<QDoubleSpinBox*>(b.control), 1));
    case PanelBinding::Kind::Int:
      return otherValue(static_cast<QSpinBox*>(b.control), 1);
    case PanelBinding::Kind::Combo: {
      auto* combo = static_cast<QComboBox*>(b.control);
      // Only reads the next item's data; the combo itself must not move here, because the property
      // change is what should move it.
      const int data = combo->itemData((combo->currentIndex() + 1) % combo->count()).toInt();
      return is(b.key, "camUseFov") ? QVariant(data == 1) : QVariant(data);
    }
    case PanelBinding::Kind::Color:
      return QColor(200, 100, 50);
  }
  return {};
}

// Each row is driven both ways: an edit must record one step and reach the property, then a
// property change must reach the control and record nothing. Rows share one window and scene, so a
// row starts from what the earlier ones left. A check box or group is flipped by the edit and
// flipped back by the property, which returns it to its first state.
TEST_F(WindowWiringTest, EveryBindingRecordsUserEditsAndFollowsItsProperty) {
  wire();
  const std::vector<PanelBinding> rows = panelBindings(*window->panel);
  // The loop indexes kBoundKeys by row, so a differing size has to stop the test before it reads
  // past the array.
  ASSERT_EQ(rows.size(), std::size(kBoundKeys));
  for (size_t i = 0; i < rows.size(); ++i) {
    const PanelBinding& b = rows[i];
    SCOPED_TRACE(b.key);
    EXPECT_STREQ(b.key, kBoundKeys[i]);
    ASSERT_TRUE(b.control);

    app.calls.clear();
    userEdit(b);
    // Exactly one record: no rule that reacts to the edit may add a step of its own.
    ASSERT_EQ(app.calls.size(), 1) << app.calls.join("; ").toStdString();
    EXPECT_TRUE(app.calls[0].startsWith(QStringLiteral("changeProperty(%1, ").arg(b.key)));
    // The call's text ends with the stack's name. The value in the middle is not matched here; the
    // comparison of control and property below covers it.
    EXPECT_TRUE(app.calls[0].endsWith(QStringLiteral(", %1)").arg(stackOf(b.key)))) << app.calls[0].toStdString();
    expectControlShows(b, app.scene.property(b.key));

    app.calls.clear();
    const QVariant other = otherStored(b, app.scene.property(b.key));
    // QObject::setProperty returns false for a name that is not a declared property, so a misspelt
    // key fails here.
    ASSERT_TRUE(app.scene.setProperty(b.key, other));
    expectControlShows(b, app.scene.property(b.key));
    // The control has just changed through the property. Had its forwarder taken that for an edit,
    // an undo would record a new step.
    EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join("; ").toStdString();
  }
  app.calls.clear();
  // Announcing all values again must not look like edits either.
  app.scene.notifyAll();
  EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join("; ").toStdString();
}

TEST_F(WindowWiringTest, FamilyCountsOfTheConnectionsMadeHere) {
  wire();
  WiringCounts expected;
  // One per entry of kBoundKeys.
  expected.forwarders = 78;
  expected.direct = 60;
  // Together with the direct ones this makes 84: the 78 bound rows plus the six file label
  // connections, three for names and three for errors.
  expected.handlers = 24;
  // Five in the render page, five in the lights page, three in the camera page and the
  // importance-sampling rule.
  expected.controlToControl = 14;
  expected.windowSlots = 11;  // the background widgets, the file name, the tree, materials and camera list
  expected.buttons = 9;      // five popups, the new camera, three file dialogs; the light buttons join later
  // The lens mode and exposure mode combos, plus nine lens boxes coupled to each other.
  expected.cameraPanel = 11;
  expected.dialogs = 3;
  EXPECT_EQ(window->wiringCounts, expected);
  // The guard at the top of connectSignals returns before any counter moves.
  window->connectSignals();
  EXPECT_EQ(window->wiringCounts, expected) << "a second call connects nothing";
}

TEST_F(WindowWiringTest, ButtonsAndRolloutsReachTheirTargets) {
  wire();
  camera().createCameraButton->click();
  EXPECT_EQ(app.calls, QStringList{"newCameraSlot()"});
  RenderPageWidgets& r = window->panel->render;
  // Starts from a known hidden state; the two clicks then cover both positions of the rollout
  // button.
  r.advancedContainer->hide();
  r.advancedRollout->click();
  // isVisibleTo asks only about the path up to the parent, so the answer does not depend on the
  // window being on screen.
  EXPECT_EQ(r.advancedContainer->isVisibleTo(r.advancedContainer->parentWidget()), r.advancedRollout->isChecked());
  r.advancedRollout->click();
  EXPECT_EQ(r.advancedContainer->isVisibleTo(r.advancedContainer->parentWidget()), r.advancedRollout->isChecked());
  // setChecked emits toggled only on a change. Going to false and then to true guarantees that at
  // least the second step runs the rule.
  r.reflections->setChecked(false);
  EXPECT_FALSE(r.minReflGlossiness->isEnabled());
  r.reflections->setChecked(true);
  EXPECT_TRUE(r.minReflGlossiness->isEnabled());
}

TEST_F(WindowWiringTest, EyeHeightAndRotationsConvert) {
  wire();
  CameraPageWidgets& c = camera();
  // Shows as about 0.94, so typing 1.7 is sure to be a change.
  app.scene.setCamAvatarHeight(1.0);
  c.eyeHeight->setValue(1.7);
  ASSERT_EQ(app.calls.size(), 1);
  // Only the start of the value is matched, because 1.7 * 18 / 17 may carry rounding digits when
  // printed.
  EXPECT_TRUE(app.calls[0].startsWith("changeProperty(camAvatarHeight, 1.8")) << app.calls[0].toStdString();
  EXPECT_NEAR(app.scene.camAvatarHeight(), 1.8, 1e-12);
  EXPECT_DOUBLE_EQ(c.eyeHeight->value(), 1.7);

  app.calls.clear();
  app.scene.setEnvRotation(0.25);
  EXPECT_DOUBLE_EQ(lights().envRotation->value(), 90);
  EXPECT_TRUE(app.calls.isEmpty());
  lights().envRotation->setValue(270);
  // 270 / 360 is exactly 0.75 in binary, so the whole call can be compared as text.
  EXPECT_EQ(app.calls, QStringList{"changeProperty(envRotation, 0.75, scene)"});
  EXPECT_DOUBLE_EQ(app.scene.envRotation(), 0.75);
}

TEST_F(WindowWiringTest, AnUnknownChoiceClearsTheComboAndRecordsNothing) {
  wire();
  app.scene.setEnvMode(7);
  // An index of -1 is Qt's "no current item". The property keeps its unknown value, and the combo
  // must not answer by recording a choice of its own.
  EXPECT_EQ(lights().envModeCombo->currentIndex(), -1);
  app.scene.setCamExposureMode(5);
  EXPECT_EQ(camera().exposureModeCombo->currentIndex(), -1);
  EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join("; ").toStdString();
}

TEST_F(WindowWiringTest, FileLabelsShowTheFileNameOrTheError) {
  wire();
  const struct {
    const char* fileKey;
    const char* errorKey;
    TesmorClickableLabel* label;
    const char* none;
  } labels[] = {
      {"filenameLUT", "errorLUT", window->panel->post.lutFileLabel, "<no LUT file>"},
      {"filenameHDRI", "errorHDRI", lights().envFileLabel, "<no environment file>"},
      {"filenameBackground", "errorBackground", lights().backgroundFileLabel, "<no background file>"},
  };
  // The steps build on each other: a name, another name, an error over it, an empty error, and an
  // empty path that brings the placeholder back.
  for (const auto& l : labels) {
    SCOPED_TRACE(l.fileKey);
    app.scene.setProperty(l.fileKey, QStringLiteral("/data/looks/warm.cube"));
    EXPECT_EQ(l.label->text(), "warm.cube");
    EXPECT_EQ(l.label->toolTip(), "warm.cube");
    // The last separator of either kind counts: here the second backslash, at index 8, so the name
    // starts at index 9.
    app.scene.setProperty(l.fileKey, QStringLiteral("C:\\looks\\cold.exr"));
    EXPECT_EQ(l.label->text(), "cold.exr");
    app.scene.setProperty(l.errorKey, QStringLiteral("cannot read"));
    EXPECT_EQ(l.label->text(), "cannot read");
    EXPECT_EQ(l.label->toolTip(), "cannot read");
    app.scene.setProperty(l.errorKey, QString());
    // The error handler returns early on an empty text, so the old error stays until the file name
    // changes.
    EXPECT_EQ(l.label->text(), "cannot read") << "an empty error changes nothing";
    app.scene.setProperty(l.fileKey, QString());
    EXPECT_EQ(l.label->text(), l.none);
  }
  EXPECT_TRUE(app.calls.isEmpty());
}

// Starts with sampling off and the clamp on, the one state in which checking the box has a clamp
// to uncheck.
class ImportanceSamplingTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    app.scene.setEnvImportanceSampling(false);
    app.scene.setEnvClamp1(true);
    wire();
  }
  void expectBoxesAgree() {
    EXPECT_EQ(lights().envClamp->isChecked(), app.scene.envClamp1());
    EXPECT_EQ(lights().envImportanceSampling->isChecked(), app.scene.envImportanceSampling());
  }
};

TEST_F(ImportanceSamplingTest, CheckingItUnchecksTheClampFirst) {
  lights().envImportanceSampling->click();
  // The rule clicks the clamp before the box's own forwarder runs, so the clamp's step lies below
  // the sampling step on the stack.
  EXPECT_EQ(app.calls, QStringList({"changeProperty(envClamp1, false, scene)",
                                    "changeProperty(envImportanceSampling, true, scene)"}));
  EXPECT_EQ(app.sceneStack.size(), 2);
  EXPECT_FALSE(app.scene.envClamp1());
  expectBoxesAgree();
}

TEST_F(ImportanceSamplingTest, UndoRedoAndReannounceRecordNoClampStep) {
  lights().envImportanceSampling->click();
  app.calls.clear();
  // The first undo takes back the sampling step, the second the clamp's.
  ASSERT_TRUE(app.sceneStack.undo());
  ASSERT_TRUE(app.sceneStack.undo());
  expectBoxesAgree();
  EXPECT_TRUE(app.scene.envClamp1());
  ASSERT_TRUE(app.sceneStack.redo());
  // Redoing the clamp's step, then re-checking importance sampling with the clamp set.
  app.scene.setEnvClamp1(true);
  // The redo checks the sampling box while the clamp is on. A rule tied to toggled would fire here
  // and record a clamp step; one tied to clicked stays quiet.
  ASSERT_TRUE(app.sceneStack.redo());
  expectBoxesAgree();
  app.scene.notifyAll();
  expectBoxesAgree();
  EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join("; ").toStdString();
  EXPECT_EQ(app.sceneStack.size(), 2) << "the redo history is kept";
}

}  // namespace
