// The side panels' bindings against a table of what each bound control is, written out
// here on its own (not read from the binder): the property, the control's label, the
// signal that carries a user edit, the conversion both ways and the undo stack. Each row
// is worked by key and mouse events in the real window over FakeApp's real actions and
// stacks. Then the choice lists, and the panels' edge cases as one table.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <set>

#include "settings/scene_props.h"
#include "foundation/physical_lens.h"
#include "ui/lens_coupling.h"
#include "ui/main_window_bars.h"
#include "ui/panel_bindings.h"
#include "ui/place_popup_beside.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_spin_box.h"
#include "ui/tesmor_tool_dialog.h"
#include "ui/tesmor_adv_setting_button.h"
#include "ui/testing/form_rows.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// The control kinds by the signal that carries a user's edit.
enum class Edit { Clicked, GroupClicked, RealValue, WholeValue, ItemData, Colour };
// How a shown value becomes the stored one and back.
enum class Convert { None, Turns, EyeLevel, ModeFlag };

// One expected binding. A null label, suffix or toolTip skips that check, so a row without a
// suffix does not claim that the control has none. The edit kind also fixes the widget class that
// the helpers below cast to.
struct BindingRow {
  const char* key;
  const char* label;  // the control's text, or the text left of it in its row
  Edit edit;
  Convert convert = Convert::None;
  const char* suffix = nullptr;
  const char* toolTip = nullptr;
};

// Shared by the visibility range rows of both fogs; the tool tip is compared as a whole string, so
// the wording here has to match exactly.
constexpr const char* kFogTip = "The distance at which the fog is at 90% of its max opacity.";

// Render, Post and Lights pages, then the camera page.
const BindingRow kRows[] = {
    {"renderGI", "GI", Edit::Clicked},
    {"renderBouncesGI", "GI", Edit::WholeValue, Convert::None, " bounces"},
    {"renderReflections", "Reflections", Edit::Clicked},
    {"renderBouncesRefl", "Reflections", Edit::WholeValue, Convert::None, " bounces"},
    {"renderRefractions", "Refractions", Edit::Clicked},
    {"renderBouncesRefr", "Refractions", Edit::WholeValue, Convert::None, " bounces"},
    {"renderShadingGraph", "Shading graph", Edit::Clicked, Convert::None, nullptr,
     "When this is disabled materials and textures are simplified"},
    {"renderBumpMapping", "Bump mapping", Edit::Clicked},
    {"renderNoiseThreshold", "Noise threshold", Edit::RealValue},
    {"renderClipOpacityMaps", "Opacity maps (clip mode)", Edit::Clicked, Convert::None, nullptr,
     "Only bitmaps are supported for the opacity map ! Opacity maps in 'normal' and 'stochastic' mode are "
     "rendered in 'clip' mode !"},
    {"renderSGForGlossyAndGI", "Shading graph for glossy/GI", Edit::Clicked},
    {"renderClampSecondary", "Clamp secondary rays to", Edit::Clicked},
    {"renderMaxSecondaryIntensity", "Clamp secondary rays to", Edit::RealValue},
    {"renderMinReflGlossiness", "Min. reflection glossiness", Edit::RealValue},
    {"renderBumpMultiplier", "Bump multiplier", Edit::RealValue},
    {"renderActivePixelsOverlay", "Active Pixels Overlay", Edit::Clicked, Convert::None, nullptr,
     "Display an overlay that shows the pixels that are currently being shaded"},

    {"postHighlightBurn", "Highlight burn", Edit::RealValue},
    {"postLutAmount", "LUT amount", Edit::RealValue},
    {"postLutColorSpace", "LUT color space", Edit::ItemData},
    {"postBloomIntensity", "Intensity", Edit::RealValue},
    {"postBloomIterations", "Iterations (spread)", Edit::WholeValue},
    {"postBloomThreshold", "Threshold", Edit::RealValue},

    {"envMode", "Environment mode", Edit::ItemData},
    {"envColor", "Environment color", Edit::Colour},
    {"envClamp1", "Clamp to 1", Edit::Clicked},
    {"envRotation", "Rotation", Edit::RealValue, Convert::Turns, " deg"},
    {"envIntensity", "Intensity", Edit::RealValue},
    {"enableFog", "Enable fog", Edit::Clicked},
    {"fogVisRangeInKm", "Fog visibility range", Edit::RealValue, Convert::None, " km", kFogTip},
    {"fogHeightInMeters", "Fog height", Edit::RealValue, Convert::None, " m"},
    {"fogStartDistInMeters", "Fog start distance", Edit::RealValue, Convert::None, " m"},
    {"fogMaxOpacity", "Fog max opacity", Edit::RealValue},
    {"fogColor", "Fog color", Edit::Colour},
    {"enableFog2", "Enable fog 2", Edit::Clicked},
    {"fogVisRangeInKm2", "Fog visibility range (2)", Edit::RealValue, Convert::None, nullptr, kFogTip},
    {"fogHeightInMeters2", "Fog height (2)", Edit::RealValue},
    {"fogStartDistInMeters2", "Fog start distance (2)", Edit::RealValue},
    {"fogMaxOpacity2", "Fog max opacity (2)", Edit::RealValue},
    {"fogColor2", "Fog color (2)", Edit::Colour},
    {"lightsEnabled", "Enable lights", Edit::Clicked},
    // Named by its tool tip, beside the switch that enables it.
    {"lightsGlobalMult", "Enable lights", Edit::RealValue, Convert::None, nullptr, "Global light multiplier"},
    {"backgroundMode", nullptr, Edit::ItemData},
    {"backgroundColor", "Color", Edit::Colour},
    {"backgroundMapping", "Mapping", Edit::ItemData},
    {"backgroundRotation", "Rotation", Edit::RealValue, Convert::Turns, " deg"},
    {"backgroundFit", "Fit", Edit::ItemData},
    {"backgroundIntensity", "Intensity", Edit::RealValue},
    {"envAmbient", "Ambient light", Edit::RealValue},
    {"lightsTree", "Lights tree", Edit::Clicked},
    {"lightsTreeSamples", "Lights tree", Edit::WholeValue, Convert::None, " samples"},
    {"envImportanceSampling", "Environment importance sampling", Edit::Clicked},

    {"camUseFov", "Lens Mode", Edit::ItemData, Convert::ModeFlag},
    {"camFov", "Field of view", Edit::RealValue, Convert::None, " deg"},
    {"camFilmGateMM", "Film gate", Edit::RealValue},
    {"camZoomFactor", "Zoom factor", Edit::RealValue},
    {"camFocalLengthMM", "Focal length", Edit::RealValue},
    {"camISO", "Film speed(ISO)", Edit::RealValue},
    {"camFNumber", "F-Number", Edit::RealValue},
    {"camShutterSpeed", "Shutter speed", Edit::RealValue},
    {"camExposureMode", "Exposure", Edit::ItemData},
    {"camExposureValue", "Exposure value", Edit::RealValue},
    {"camWhiteBalance", "White balance", Edit::Colour},
    {"camDof", "Depth of field", Edit::Clicked},
    {"camFocusDistance", "Focus distance", Edit::RealValue, Convert::None, nullptr,
     "Ctrl+Alt+LB click to change in viewport."},
    {"camApertureSizeOverride", "Aperture size", Edit::Clicked},
    {"camApertureSizeMM", "Aperture size", Edit::RealValue},
    {"camDofCenterBias", "Center bias", Edit::RealValue},
    {"camDofAniso", "Anisotropy", Edit::RealValue},
    {"camDofPolygonal", "Polygonal", Edit::GroupClicked},
    {"camDofNumSides", "Num sides", Edit::WholeValue},
    {"camDofRotation", "Rotation", Edit::RealValue, Convert::None, " deg"},
    {"camVertTiltCorrection", "Automatic vertical tilt correction", Edit::Clicked},
    {"camVertTilt", "Tilt: Vertical:", Edit::RealValue},
    {"camHorTilt", "Tilt: Horizontal:", Edit::RealValue},
    {"camVertShift", "Shift: Vertical:", Edit::RealValue},
    {"camHorShift", "Shift: Horizontal:", Edit::RealValue},
    {"camMoveSpeed", "Move speed", Edit::RealValue, Convert::None, " m/s"},
    {"camAvatarHeight", "Eye height", Edit::RealValue, Convert::EyeLevel},
};

// The camera settings go to the camera stack, but for these two.
QString stackOf(const QByteArray& key) {
  // The returned word is compared with the last argument of the recorded changeProperty call:
  // camFov gives "camera", while camExposureMode, camWhiteBalance and keys without the "cam"
  // prefix give "scene".
  return key.startsWith("cam") && key != "camExposureMode" && key != "camWhiteBalance" ? "camera" : "scene";
}

// Turns divides degrees by 360, so 90 shown is 0.25 stored; EyeLevel scales by 18/17, so 1.7 shown
// is 1.8 stored. ModeFlag passes through unchanged because it belongs to choice lists, whose item
// data is turned into a flag where it is read.
double toStored(Convert convert, double shown) {
  if (convert == Convert::Turns) return shown / 360;
  if (convert == Convert::EyeLevel) return shown * 18 / 17;
  return shown;
}
double toShown(Convert convert, double stored) {
  if (convert == Convert::Turns) return stored * 360;
  if (convert == Convert::EyeLevel) return stored * 17 / 18;
  return stored;
}

// The text that names a control: its own, else the nearest text left of it in its grid
// row, with the heading above its column where the grid has one.
QString labelOf(QWidget* control) {
  // A colour button is left out here and named by the text beside it, as the number fields and
  // choice lists are.
  if (auto* button = qobject_cast<QAbstractButton*>(control); button && !qobject_cast<TesmorColorButton*>(control))
    return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
  QWidget* parent = control->parentWidget();
  auto* grid = parent ? qobject_cast<QGridLayout*>(parent->layout()) : nullptr;
  // Without a grid there is no row to search; the empty result then fails the comparison for a row
  // that expects a label.
  if (!grid) return QString();
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  const int at = grid->indexOf(control);
  // indexOf gives -1 for a control that is not itself an item of this grid, and then there is no
  // position to ask for.
  if (at < 0) return QString();
  grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
  // Gives the text of one grid cell, or an empty string for a negative position, an empty cell, a
  // spacer or a widget without text. Buttons count as labels too: the bounces field beside the
  // "GI" check box is named "GI".
  const auto textAt = [grid](int r, int c) -> QString {
    QLayoutItem* item = r >= 0 && c >= 0 ? grid->itemAtPosition(r, c) : nullptr;
    QWidget* widget = item ? item->widget() : nullptr;
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return QString();
  };
  QString text;
  // Walks left past empty cells and stops at the first text, so a gap between a label and its
  // field does no harm.
  for (int c = column - 1; c >= 0 && text.isEmpty(); --c) text = textAt(row, c);
  // Looks upwards for the nearest text in the control's own column. It counts as a column heading
  // only if the first cell of its row is empty; otherwise it belongs to an ordinary row and is
  // ignored. Either way the search ends there. With "Tilt:" on the left and "Vertical:" above, the
  // result is "Tilt: Vertical:".
  for (int r = row - 1; r >= 0; --r) {
    const QString heading = textAt(r, column);
    if (heading.isEmpty()) continue;
    if (textAt(r, 0).isEmpty()) text += QLatin1Char(' ') + heading;
    break;
  }
  return text;
}

// The tool tip a pointer over the control or its row's label shows.
QString toolTipOf(QWidget* control) {
  // The control's own tip wins. Failing that, only the cell directly to the left is asked, whereas
  // labelOf keeps walking over empty cells.
  if (!control->toolTip().isEmpty()) return control->toolTip();
  QWidget* parent = control->parentWidget();
  auto* grid = parent ? qobject_cast<QGridLayout*>(parent->layout()) : nullptr;
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  if (!grid || grid->indexOf(control) < 0) return QString();
  grid->getItemPosition(grid->indexOf(control), &row, &column, &rowSpan, &columnSpan);
  QLayoutItem* left = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
  return left && left->widget() ? left->widget()->toolTip() : QString();
}

// Makes the control reachable as the user reaches it: its page shown, its section open,
// its popup up.
void reveal(QWidget* control) {
  // Climbs from the control to its outermost window, because a control can be nested in a closed
  // section of a page that is not current, or in a popup that is down. A child opened first
  // becomes visible once the ancestors above it are shown.
  for (QWidget* w = control; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget())) stack->setCurrentWidget(w);
    // isHidden tells whether the widget itself was hidden, not whether an ancestor is; isVisible
    // would be false for everything inside a closed window.
    if (w->isHidden() && !w->isWindow()) w->show();
    if (w->isWindow() && !w->isVisible()) w->show();
  }
}

// Gives each test a shown window over the fixture's application, with the environment clamp off at
// the start. The helpers outside the class take the control or the scene as an argument and keep
// no state of their own.
class PanelBindingTablesTest : public MainWindowFixture {
 protected:
  // The clamp is cleared before the window is initialised, so the controls start from that value.
  // The edge-case test repeats the same order of postInit, wire and show for the windows it makes.
  void SetUp() override {
    app.scene.setEnvClamp1(false);  // importance sampling couples the clamp (an edge case below)
    window->postInit();
    wire();
    window->show();
  }
  // Finds a binder row by its property name, comparing the text and not the pointers. The result
  // points into rows, so it is valid only until rows changes; an unknown key gives null.
  const PanelBinding* binderRow(const char* key) {
    for (const PanelBinding& b : rows)
      if (QByteArray(b.key) == key) return &b;
    return nullptr;
  }
  // The binder's own list, empty until a test fills it from the window's panel; binderRow finds
  // nothing before that.
  std::vector<PanelBinding> rows;
};

// The value the control holds now, as the table's conversion stores it.
QVariant storedFromControl(const BindingRow& row, QWidget* control) {
  switch (row.edit) {
    case Edit::Clicked:
      return static_cast<QAbstractButton*>(control)->isChecked();
    case Edit::GroupClicked:
      return static_cast<QGroupBox*>(control)->isChecked();
    case Edit::RealValue:
      // The one kind of edit that goes through toStored: a rotation box showing 45 gives 45 / 360
      // = 0.125.
      return toStored(row.convert, static_cast<QDoubleSpinBox*>(control)->value());
    case Edit::WholeValue:
      return static_cast<QSpinBox*>(control)->value();
    case Edit::ItemData: {
      const int data = static_cast<QComboBox*>(control)->currentData().toInt();
      // The lens mode list carries 0 or 1 as item data while the property is a flag, so 1 ("Field
      // of view") becomes true and 0 ("Focal length") false.
      return row.convert == Convert::ModeFlag ? QVariant(data == 1) : QVariant(data);
    }
    case Edit::Colour:
      return static_cast<TesmorColorButton*>(control)->color;
  }
  return {};
}

// Doubles pass with an error of 1e-9, scaled up for expected values above 1: for 1000 the limit is
// 1e-6, for 0.25 it stays 1e-9. Conversions such as 18/17 round, so an exact comparison could fail
// on the last digits. One double operand is enough to compare as numbers; flags, whole numbers and
// colours must be equal.
bool sameValue(const QVariant& a, const QVariant& b) {
  if (a.userType() == QMetaType::Double || b.userType() == QMetaType::Double)
    return std::abs(a.toDouble() - b.toDouble()) < 1e-9 * std::max(1.0, std::abs(b.toDouble()));
  if (a.userType() == QMetaType::QColor) return a.value<QColor>() == b.value<QColor>();
  return a == b;
}

// The user's edit by the input the control takes: a click, an arrow key on a field or a
// choice list, a colour from the picker.
void userEdit(const BindingRow& row, QWidget* control) {
  switch (row.edit) {
    case Edit::Clicked:
      // Clicks near the left edge at mid height, where a check box draws its box. A check box
      // stretched wider than its text does not react in the empty part, so a click in the middle
      // could miss.
      QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, QPoint(8, control->height() / 2));
      break;
    case Edit::GroupClicked:
      // Space toggles a checkable group box without having to know where its title's check box is
      // drawn.
      QTest::keyClick(control, Qt::Key_Space);
      break;
    case Edit::RealValue:
    case Edit::WholeValue: {
      auto* box = static_cast<QAbstractSpinBox*>(control);
      // At its maximum a box ignores the Up key and no edit would be recorded, so the step goes
      // down instead. The values are read as properties because QAbstractSpinBox, the common base
      // of both number boxes, has no value().
      const bool atTop = box->property("value") == box->property("maximum");
      QTest::keyClick(box, atTop ? Qt::Key_Down : Qt::Key_Up);
      break;
    }
    case Edit::ItemData: {
      auto* combo = static_cast<QComboBox*>(control);
      // The last item has nothing below it. In a list of three at index 2, 2 + 1 < 3 is false and
      // Up moves to index 1; at index 0 or 1 Down is used.
      QTest::keyClick(combo, combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
      break;
    }
    case Edit::Colour:
      static_cast<TesmorColorButton*>(control)->setColor(QColor(10, 20, 30));
      break;
  }
}

// A stored value other than the current one that the control can show.
QVariant otherStored(const BindingRow& row, QWidget* control) {
  switch (row.edit) {
    case Edit::Clicked:
    case Edit::GroupClicked:
      return !storedFromControl(row, control).toBool();
    case Edit::RealValue: {
      auto* box = static_cast<QDoubleSpinBox*>(control);
      // Takes one step down, or one step up where a step down would pass the minimum. With a
      // minimum of 0, a step of 0.1 and 0.05 shown, -0.05 is out of range and 0.15 is chosen. The
      // shown number is then converted: a rotation of 91 with a step of 1 gives 90, stored as
      // 0.25.
      const double shown = box->value() - box->singleStep() >= box->minimum() ? box->value() - box->singleStep()
                                                                              : box->value() + box->singleStep();
      return toStored(row.convert, shown);
    }
    case Edit::WholeValue: {
      auto* box = static_cast<QSpinBox*>(control);
      // The same choice in whole numbers: one less, except at the minimum, where one more is
      // taken.
      return box->value() > box->minimum() ? box->value() - 1 : box->value() + 1;
    }
    case Edit::ItemData: {
      auto* combo = static_cast<QComboBox*>(control);
      // Takes the next item and wraps at the end: in a list of three, index 2 leads to (2 + 1) % 3
      // = 0. In the lens mode list of two items this is the other mode.
      const int data = combo->itemData((combo->currentIndex() + 1) % combo->count()).toInt();
      return row.convert == Convert::ModeFlag ? QVariant(data == 1) : QVariant(data);
    }
    case Edit::Colour:
      // Differs from the colour userEdit sets, so the property really changes after the edit.
      return QColor(200, 100, 50);
  }
  return {};
}

// What a control needs to take input: the switch or mode that enables it.
void enableFor(SceneProps& scene, const QByteArray& key) {
  if (key == "camFov") scene.setCamUseFov(true);
  if (key == "camFocalLengthMM") scene.setCamUseFov(false);
  // Film speed and white balance are edited in mode 1 ("Physical "), the exposure value in mode 2
  // ("Value").
  if (key == "camISO") scene.setCamExposureMode(1);
  if (key == "camExposureValue") scene.setCamExposureMode(2);
  if (key == "camWhiteBalance") scene.setCamExposureMode(1);
  if (key == "camApertureSizeMM") scene.setCamApertureSizeOverride(true);
  // The opposite sense of the other switches: the vertical tilt takes input while its automatic
  // correction is off.
  if (key == "camVertTilt") scene.setCamVertTiltCorrection(false);
  if (key == "renderMinReflGlossiness") scene.setRenderReflections(true);
  if (key == "renderBumpMultiplier") scene.setRenderBumpMapping(true);
  if (key == "renderSGForGlossyAndGI") scene.setRenderShadingGraph(true);
  if (key == "renderMaxSecondaryIntensity") scene.setRenderClampSecondary(true);
  if (key == "lightsGlobalMult") scene.setLightsEnabled(true);
  if (key == "lightsTreeSamples") scene.setLightsTree(true);
  // The trailing 2 tells the two fogs apart: fogColor2 turns on the second, fogColor the first.
  // The switches enableFog and enableFog2 start with "enable" and match neither line.
  if (key.startsWith("fog") && key.endsWith("2")) scene.setEnableFog2(true);
  if (key.startsWith("fog") && !key.endsWith("2")) scene.setEnableFog(true);
  // Mode 2 ("Image") is used for every background key but the mode itself. Rotation then also
  // needs the "Spherical" mapping (0) and fit the "Screen" mapping (1).
  if (key.startsWith("background") && key != "backgroundMode") scene.setBackgroundMode(2);
  if (key == "backgroundRotation") scene.setBackgroundMapping(0);
  if (key == "backgroundFit") scene.setBackgroundMapping(1);
  // With the clamp on, the click would record a second change, for envClamp1, and the test's
  // demand for exactly one call would fail.
  if (key == "envImportanceSampling") scene.setEnvClamp1(false);
  // The colour is edited in "Solid color" mode (0); the clamp, the rotation and importance
  // sampling in "Texture" mode (1), set further down.
  if (key == "envColor") scene.setEnvMode(0);
  if (key == "camDofNumSides" || key == "camDofRotation") scene.setCamDofPolygonal(true);
  if (key == "envClamp1" || key == "envRotation" || key == "envImportanceSampling") scene.setEnvMode(1);
}

// Takes every row through both directions on one window: a user edit must reach the property and
// the right stack, then a property change must reach the control without coming back as an edit.
// Rows are not independent, since the scene keeps what earlier rows stored.
TEST_F(PanelBindingTablesTest, EveryRowByUserEditsAndItsProperty) {
  rows = panelBindings(*window->panel);
  std::set<QByteArray> binderKeys, tableKeys;
  for (const PanelBinding& b : rows) binderKeys.insert(b.key);
  for (const BindingRow& row : kRows) tableKeys.insert(row.key);
  // Comparing the sets shows which property is missing on either side. A set drops repeats, so the
  // comparison of sizes is what notices a property bound twice.
  EXPECT_EQ(binderKeys, tableKeys) << "the binder and the table name the same properties";
  EXPECT_EQ(rows.size(), std::size(kRows));

  for (const BindingRow& row : kRows) {
    SCOPED_TRACE(row.key);
    const PanelBinding* b = binderRow(row.key);
    // Ends the test here, since the next line reads through the pointer.
    ASSERT_NE(b, nullptr);
    QWidget* control = b->control;
    // The background mode has no label in the table, so this check is skipped for it.
    if (row.label) EXPECT_EQ(labelOf(control), row.label);
    if (row.suffix) EXPECT_EQ(static_cast<QAbstractSpinBox*>(control)->property("suffix").toString(), row.suffix);
    if (row.toolTip) EXPECT_EQ(toolTipOf(control), row.toolTip);
    switch (row.edit) {
      // The colour button is ruled out by name, so a colour control cannot pass for a plain
      // switch.
      case Edit::Clicked: EXPECT_TRUE(qobject_cast<QAbstractButton*>(control) && !qobject_cast<TesmorColorButton*>(control)); break;
      case Edit::GroupClicked: EXPECT_TRUE(qobject_cast<QGroupBox*>(control)); break;
      case Edit::RealValue: EXPECT_TRUE(qobject_cast<QDoubleSpinBox*>(control)); break;
      case Edit::WholeValue: EXPECT_TRUE(qobject_cast<QSpinBox*>(control)); break;
      case Edit::ItemData: EXPECT_TRUE(qobject_cast<QComboBox*>(control)); break;
      case Edit::Colour: EXPECT_TRUE(qobject_cast<TesmorColorButton*>(control)); break;
    }

    // Comes before the calls are cleared, so whatever these scene changes set off is not counted
    // as the user's edit.
    enableFor(app.scene, row.key);
    // The eye height is a walking setting: the collision switch enables it.
    if (QByteArray(row.key) == "camAvatarHeight" && !control->isEnabled()) window->bars->collisionAction->trigger();
    reveal(control);
    // A disabled control ignores keys and clicks; stopping here reports the cause instead of a
    // missing call.
    ASSERT_TRUE(control->isEnabled());
    app.calls.clear();
    userEdit(row, control);
    // value(0) gives an empty string when nothing was recorded, so the list can be read before its
    // size is checked.
    const QString call = app.calls.filter("changeProperty").value(0);
    // Exactly one call: a control that answered its own property's change with another edit would
    // show up as a second.
    ASSERT_EQ(app.calls.filter("changeProperty").size(), 1) << app.calls.join("; ").toStdString();
    // The comma after the name keeps a longer key from matching: a call for fogColor2 does not
    // start with "changeProperty(fogColor, ".
    EXPECT_TRUE(call.startsWith(QStringLiteral("changeProperty(%1, ").arg(row.key))) << call.toStdString();
    EXPECT_TRUE(call.endsWith(QStringLiteral(", %1)").arg(stackOf(row.key)))) << call.toStdString();
    // Read back after the edit, so the test needs no knowledge of each control's step or range: a
    // rotation box now showing 91 must have stored 91 / 360.
    const QVariant expected = storedFromControl(row, control);
    EXPECT_TRUE(sameValue(app.scene.property(row.key), expected))
        << app.scene.property(row.key).toString().toStdString() << " for " << expected.toString().toStdString();

    // From the property to the control: shown by the table's conversion, with no call.
    app.calls.clear();
    const QVariant other = otherStored(row, control);
    // setProperty returns false for a name the scene does not declare or a value it cannot
    // convert; the comparison below would then test nothing.
    ASSERT_TRUE(app.scene.setProperty(row.key, other));
    // Compares against the value read back from the property, with the control's number converted
    // the same way as after the edit.
    EXPECT_TRUE(sameValue(storedFromControl(row, control), app.scene.property(row.key)));
    EXPECT_TRUE(app.calls.filter("changeProperty").isEmpty()) << app.calls.join("; ").toStdString();
  }
  // The steps left by all rows are the baseline: announcing the properties again must add neither
  // a call nor a step to the two stacks together.
  const int steps = app.sceneStack.size() + app.cameraStack.size();
  app.calls.clear();
  app.scene.notifyAll();
  EXPECT_TRUE(app.calls.filter("changeProperty").isEmpty()) << app.calls.join("; ").toStdString();
  EXPECT_EQ(app.sceneStack.size() + app.cameraStack.size(), steps);
}

// The choice lists of the panels by their item texts and data, and a value without an
// item selecting nothing.
TEST_F(PanelBindingTablesTest, ChoiceListsAndAValueWithoutAnItem) {
  // The item order counts as well as the content, since each entry is compared with the item at
  // the same index.
  const struct {
    const char* key;
    TesmorComboBox* combo;
    std::vector<std::pair<const char*, int>> items;
  } table[] = {
      {"postLutColorSpace", window->panel->post.lutColorSpaceCombo, {{"Linear", 0}, {"sRGB", 1}, {"Zeth Log.", 2}}},
      {"envMode", lights().envModeCombo, {{"Solid color", 0}, {"Texture", 1}}},
      {"backgroundMode", lights().backgroundModeCombo, {{"Same as environment", 0}, {"Solid color", 1}, {"Image", 2}}},
      {"backgroundMapping", lights().backgroundMappingCombo, {{"Spherical", 0}, {"Screen", 1}}},
      {"backgroundFit", lights().backgroundFitCombo, {{"Inside", 0}, {"Outside", 1}, {"Stretch", 2}}},
      {"camUseFov", camera().lensModeCombo, {{"Focal length", 0}, {"Field of view", 1}}},
      {"camExposureMode", camera().exposureModeCombo, {{"None", 0}, {"Physical ", 1}, {"Value", 2}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.key);
    // Stops on a different count, because the loop below indexes the expected items by the list's
    // own positions.
    ASSERT_EQ(row.combo->count(), int(row.items.size()));
    for (int i = 0; i < row.combo->count(); ++i) {
      // The text must match to the last character, including the space at the end of "Physical ".
      EXPECT_EQ(row.combo->itemText(i), row.items[size_t(i)].first);
      EXPECT_EQ(row.combo->itemData(i, Qt::UserRole), QVariant(row.items[size_t(i)].second));
    }
    if (QByteArray(row.key) == "camUseFov") continue;  // a flag: every value has its item
    app.calls.clear();
    // No list here has an item with data 7, the largest being 2. The list must drop its selection
    // (index -1), and that change of index must not be sent back as an edit.
    app.scene.setProperty(row.key, 7);
    EXPECT_EQ(row.combo->currentIndex(), -1);
    EXPECT_TRUE(app.calls.filter("changeProperty").isEmpty());
  }
}

// Both panels' edge cases, each on a fresh window: typed values are typed (each keystroke
// is an edit; the steps of one property within a second merge into one).
TEST_F(PanelBindingTablesTest, EdgeCasesOfThePanels) {
  // The first number counts scene steps and the second camera steps, so (1, 0) means a single step
  // on the scene stack.
  const auto stepCount = [this] { return std::make_pair(app.sceneStack.size(), app.cameraStack.size()); };
  // Typing "90" passes through 9, so 9 / 360 = 0.025 is stored before 0.25. The two edits merge
  // into one step, which is why the cases below expect one step for a typed number.
  const auto type = [this](QAbstractSpinBox* box, const char* text) {
    reveal(box);
    uitest::typeNumber(box, QString::fromLatin1(text));
  };
  // Works out the view from the lens values in the scene, without reading camFov, and turns it
  // from radians into degrees. That makes it an independent check of the coupling between the two.
  const auto fovOfFocalLength = [this] {
    return double(lensHorizontalFov(lensParamsFromScene(app.scene))) * 180 / 3.1415927;
  };
  // The bodies call lights() and camera() when they run, not when the table is built, because the
  // loop below replaces the window before each case. A control pointer fetched up here would
  // belong to the window from before.
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"typing 90 in the environment rotation stores a quarter turn; a loaded half turn shows 180",
       [&] {
         app.scene.setEnvMode(1);
         type(lights().envRotation, "90");
         EXPECT_DOUBLE_EQ(app.scene.envRotation(), 0.25);
         EXPECT_EQ(stepCount(), std::make_pair(1, 0));
         // The load changes the property without a user edit: 0.5 * 360 = 180 must be shown, and
         // the step count stays at the one step typed before.
         uitest::loadQuietly(app.scene, [&] { app.scene.setEnvRotation(0.5); });
         EXPECT_DOUBLE_EQ(lights().envRotation->value(), 180);
         EXPECT_EQ(stepCount(), std::make_pair(1, 0));
       }},
      {"a scene load that re-announces every property sets the controls and records nothing",
       [&] {
         uitest::loadQuietly(app.scene, [&] {
           // Flips or raises the current value instead of setting a fixed one, so the control has
           // to move whatever the scene held.
           app.scene.setRenderGI(!app.scene.renderGI());
           app.scene.setPostBloomIterations(app.scene.postBloomIterations() + 1);
           app.scene.setCamFov(33);
           app.scene.setFogColor(QColor(1, 2, 3));
         });
         EXPECT_EQ(window->panel->render.gi->isChecked(), app.scene.renderGI());
         EXPECT_EQ(window->panel->post.bloomIterations->value(), app.scene.postBloomIterations());
         EXPECT_DOUBLE_EQ(camera().fov->value(), 33);
         EXPECT_TRUE(app.calls.filter("changeProperty").isEmpty());
         EXPECT_EQ(stepCount(), std::make_pair(0, 0));
       }},
      {"importance sampling with the clamp on: two scene steps, the clamp's first",
       [&] {
         // Sets up the coupled state first and clears the calls afterwards, so the list below
         // holds only what the click caused.
         app.scene.setEnvMode(1);
         app.scene.setEnvImportanceSampling(false);
         app.scene.setEnvClamp1(true);
         app.calls.clear();
         reveal(lights().envImportanceSampling);
         QTest::mouseClick(lights().envImportanceSampling, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
         // The whole list is compared, so the order matters: the clamp goes off before sampling
         // comes on, and undo, which takes the last step first, reverses them the other way round.
         EXPECT_EQ(app.calls.filter("changeProperty"),
                   QStringList({"changeProperty(envClamp1, false, scene)",
                                "changeProperty(envImportanceSampling, true, scene)"}));
         // Merging joins steps of one property; these belong to two, so they stay apart even
         // though one click made both.
         EXPECT_EQ(stepCount(), std::make_pair(2, 0));
       }},
      {"a look-up-table colour space of 7 selects no item",
       [&] {
         app.scene.setPostLutColorSpace(7);
         EXPECT_EQ(window->panel->post.lutColorSpaceCombo->currentIndex(), -1);
       }},
      {"the error of a missing look-up table replaces its label until another one loads",
       [&] {
         TesmorClickableLabel* label = window->panel->post.lutFileLabel;
         app.scene.setFilenameLUT(QStringLiteral("/looks/gone.cube"));
         app.scene.setErrorLUT(QStringLiteral("LUT file not found"));
         EXPECT_EQ(label->text(), "LUT file not found");
         EXPECT_EQ(label->toolTip(), "LUT file not found");
         // The error is not reset here: the new file name alone replaces it, and the label shows
         // the name without its folder.
         app.scene.setFilenameLUT(QStringLiteral("/looks/warm.cube"));
         EXPECT_EQ(label->text(), "warm.cube");
       }},
      {"images with a video: shot.png gives shot.mp4, and shot.mkv for Matroska",
       [&] {
         // The number sent with the signal decides the container, 3 for .mp4 and 5 for .mkv; the
         // folder and base name come from the chosen image file.
         for (const auto& [bits, video] : {std::pair{3, "/out/shot.mp4"}, std::pair{5, "/out/shot.mkv"}}) {
           prompts.answerFile(QStringLiteral("/out/shot.png"));
           emit window->snapshotStartDialog->startSequence(bits);
           EXPECT_EQ(app.calls.last(), QStringLiteral("onFileRenderSequence(\"/out/shot.png\", \"%1\")").arg(video));
         }
       }},
      {"typing 60 degrees: one camera step, and a focal length that gives 60 degrees again",
       [&] {
         app.scene.setCamUseFov(true);
         type(camera().fov, "60");
         EXPECT_DOUBLE_EQ(app.scene.camFov(), 60);
         // The focal length is recalculated along with the view, yet the count stays at one: the
         // follow-up change leaves no step of its own.
         EXPECT_EQ(stepCount(), std::make_pair(0, 1));
         EXPECT_NEAR(fovOfFocalLength(), 60, 1e-3);
         // The box holds three decimals while the scene keeps the full number, so the expectation
         // is rounded the same way: 20.78461 becomes 20.785.
         EXPECT_DOUBLE_EQ(camera().focalLength->value(), std::round(app.scene.camFocalLengthMM() * 1000) / 1000);
       }},
      {"undoing it restores the view through the property, the focal length follows, no step",
       [&] {
         app.scene.setCamUseFov(true);
         // Has to be read before typing, as the edit overwrites the value that undo must bring
         // back.
         const double before = app.scene.camFov();
         type(camera().fov, "60");
         app.calls.clear();
         ASSERT_TRUE(app.cameraStack.undo());
         EXPECT_DOUBLE_EQ(app.scene.camFov(), before);
         EXPECT_DOUBLE_EQ(camera().fov->value(), std::round(before * 1000) / 1000);
         EXPECT_NEAR(fovOfFocalLength(), before, 1e-2);
         // The undo writes the property itself; neither the view box nor the focal length box may
         // answer with a new edit, which would add a step on top of the undone one.
         EXPECT_TRUE(app.calls.filter("changeProperty").isEmpty());
         EXPECT_EQ(app.cameraStack.size(), 1);  // the step stays, to redo
       }},
      {"a focal length too short for any view caps it at 178.2 degrees",
       [&] {
         app.scene.setCamUseFov(false);
         // By the plain pinhole formula, a 36 mm wide gate at 0.001 mm would see 2 * atan(18000),
         // about 179.99 degrees, so the expected 178.2 can come only from the cap.
         type(camera().focalLength, "0.001");
         EXPECT_NEAR(app.scene.camFov(), 178.2, 1e-4);
       }},
      {"typing an eye height of 1.7 stores 1.8; a stored 1.8 shows 1.7",
       [&] {
         // The eye height field is disabled until collision is switched on.
         window->bars->collisionAction->trigger();
         type(camera().eyeHeight, "1.7");
         EXPECT_NEAR(app.scene.camAvatarHeight(), 1.8, 1e-12);
         // The typing above already left about 1.8 in the scene. Going to 1.0 first makes the next
         // line a real change, so the box has to be set from the property and cannot simply still
         // show what was typed.
         app.scene.setCamAvatarHeight(1.0);
         app.scene.setCamAvatarHeight(1.8);
         EXPECT_DOUBLE_EQ(camera().eyeHeight->value(), 1.7);
       }},
      {"choosing no exposure disables its rows and is a scene step",
       [&] {
         // Starts from "Physical ", so that choosing "None" is a change and is recorded.
         app.scene.setCamExposureMode(1);
         TesmorComboBox* exposure = camera().exposureModeCombo;
         reveal(exposure);
         // Home selects the first item, which is "None" with data 0.
         QTest::keyClick(exposure, Qt::Key_Home);
         EXPECT_EQ(exposure->currentText(), "None");
         EXPECT_EQ(app.scene.camExposureMode(), 0);
         // The exposure mode is one of the two camera settings kept on the scene stack, hence (1,
         // 0) and not (0, 1).
         EXPECT_EQ(stepCount(), std::make_pair(1, 0));
         for (QWidget* row : std::initializer_list<QWidget*>{camera().exposureValue, camera().iso, camera().whiteBalance,
                                                            camera().isoLabel, camera().exposureValueLabel,
                                                            camera().whiteBalanceLabel})
           EXPECT_FALSE(row->isEnabled());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases work on the same app object, so its stacks are emptied for stepCount to begin at
    // (0, 0).
    app.sceneStack.clear();
    app.cameraStack.clear();
    window = newWindow();
    window->postInit();
    wire();
    window->show();
    c.run();
  }
}

// The switches that enable a neighbour, and the section titles that open their bodies,
// by the user's clicks.
TEST_F(PanelBindingTablesTest, SwitchesEnableTheirNeighboursAndTitlesOpenTheirSections) {
  RenderPageWidgets& r = window->panel->render;
  // The last field gives the sense of the switch: true where checking it enables the neighbour,
  // false for the tilt correction, which takes over the manual tilt while it is on.
  const struct {
    const char* name;
    QAbstractButton* check;
    QWidget* dependent;
    bool enabledWhileChecked;
  } switches[] = {
      {"Reflections", r.reflections, r.minReflGlossiness, true},
      {"Bump mapping", r.bumpMapping, r.bumpMultiplier, true},
      {"Shading graph", r.shadingGraph, r.sgForGlossyAndGI, true},
      {"Clamp secondary rays to", r.clampSecondary, r.maxSecondaryIntensity, true},
      {"Enable lights", lights().lightsEnabled, lights().lightsGlobalMult, true},
      {"Lights tree", lights().lightsTree, lights().lightsTreeSamples, true},
      {"Automatic vertical tilt correction", camera().tiltCorrection, camera().vertTilt, false},
      {"Aperture size", camera().apertureOverride, camera().apertureSize, true},
  };
  for (const auto& row : switches) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.check->text(), row.name);
    reveal(row.check);
    // Two clicks pass through both states whichever one the switch starts in, and leave it as it
    // was found.
    for (int click = 0; click < 2; ++click) {
      QTest::mouseClick(row.check, Qt::LeftButton, Qt::NoModifier, QPoint(8, row.check->height() / 2));
      // Comparing the two flags covers both senses: for the tilt correction, checked gives true ==
      // false, so the neighbour must be disabled; unchecked gives false == false, so it must be
      // enabled.
      EXPECT_EQ(row.dependent->isEnabled(), row.check->isChecked() == row.enabledWhileChecked);
    }
  }
  const struct {
    const char* name;
    QToolButton* title;
    QWidget* body;
  } sections[] = {
      {"Advanced", r.advancedRollout, r.advancedContainer},
      {"Main options", lights().mainRollout, lights().mainContainer},
      {"Background", lights().backgroundRollout, lights().backgroundContainer},
      {"Advanced", lights().advancedRollout, lights().advancedContainer},
      {"Current camera options", camera().optionsRollout, camera().optionsContainer},
  };
  for (const auto& row : sections) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.title->text(), row.name);
    EXPECT_TRUE(row.title->isCheckable());
    reveal(row.title);
    for (int click = 0; click < 2; ++click) {
      QTest::mouseClick(row.title, Qt::LeftButton);
      // Asks whether the body itself was hidden, which is what the title controls; isVisible would
      // also depend on everything around it.
      EXPECT_EQ(!row.body->isHidden(), row.title->isChecked());
    }
  }
  // Counts over the whole test: 8 switches clicked twice make 16 property changes. The clicks on
  // the section titles must therefore have recorded none.
  EXPECT_TRUE(app.calls.filter("changeProperty").size() == int(std::size(switches)) * 2);
}

// The lens coupling by the box edited: in field-of-view mode every lens box but the focal
// length's leaves a focal length that gives the stored view again; in focal-length mode
// the focal length and the film gate set the view the lens gives, the others leave it.
TEST_F(PanelBindingTablesTest, LensCouplingByTheBoxEdited) {
  // The view in degrees that the stored lens values produce, worked out without camFov so that the
  // two can be compared.
  const auto viewOfTheLens = [this] {
    return double(lensHorizontalFov(lensParamsFromScene(app.scene))) * 180 / 3.1415927;
  };
  const struct {
    const char* key;
    QDoubleSpinBox* box;
  } boxes[] = {
      {"camFov", camera().fov},           {"camFilmGateMM", camera().filmGate}, {"camZoomFactor", camera().zoom},
      {"camFocusDistance", camera().focusDistance}, {"camVertTilt", camera().vertTilt},
      {"camHorTilt", camera().horTilt},   {"camVertShift", camera().vertShift}, {"camHorShift", camera().horShift},
      {"camFocalLengthMM", camera().focalLength},
  };
  // Fixes the scale and the focus distance, so the lens results below do not depend on the scene's
  // starting values.
  app.scene.setRenderMetersScale(1.0);
  app.scene.setCamFocusDistance(10);
  for (const bool fovMode : {true, false}) {
    app.scene.setCamUseFov(fovMode);
    for (const auto& b : boxes) {
      const QByteArray key(b.key);
      SCOPED_TRACE(key.toStdString() + (fovMode ? " in field-of-view mode" : " in focal-length mode"));
      // Skips the box that is disabled in the current mode. In field-of-view mode camFocalLengthMM
      // gives false != true and is one of the two named keys, so it is skipped, while camFov gives
      // true != true and runs. The film gate also passes the first test there, but it is neither
      // key and runs in both modes.
      if ((key == "camFov") != fovMode && (key == "camFov" || key == "camFocalLengthMM")) continue;  // disabled
      reveal(b.box);
      const double fovBefore = app.scene.camFov();
      app.calls.clear();
      QTest::keyClick(b.box, Qt::Key_Up);
      // One call per key press: the coupled value is updated too, but is not recorded as a user
      // edit.
      EXPECT_EQ(app.calls.filter("changeProperty").size(), 1) << app.calls.join("; ").toStdString();
      EXPECT_TRUE(app.calls.value(0).startsWith(QStringLiteral("changeProperty(%1, ").arg(b.key)));
      if (fovMode) {
        // The view is the master here. Whichever box was edited, the focal length has to be worked
        // out anew so that the lens gives the stored view, and its box must show the result to
        // three decimals.
        EXPECT_NEAR(viewOfTheLens(), app.scene.camFov(), 1e-2);
        EXPECT_DOUBLE_EQ(camera().focalLength->value(), std::round(app.scene.camFocalLengthMM() * 1000) / 1000);
      } else if (key == "camFocalLengthMM" || key == "camFilmGateMM") {
        // The roles are reversed: the stored view follows the lens.
        EXPECT_NEAR(app.scene.camFov(), viewOfTheLens(), 1e-4);
      } else {
        // Compared exactly, without a tolerance: the other boxes must not write the view at all,
        // not even a recalculated value that is nearly equal.
        EXPECT_EQ(app.scene.camFov(), fovBefore);
      }
    }
  }
}

// The camera page's five section buttons: each shows its popup beside itself, active and
// deaf to focus loss, and hides it on the next click; "Create New Camera" asks the
// application for an unnamed camera.
TEST_F(PanelBindingTablesTest, SectionButtonsToggleTheirPopupsBesideThemselves) {
  CameraPageWidgets& c = camera();
  const struct {
    const char* name;
    QAbstractButton* button;
    TesmorToolDialog* popup;
  } sections[] = {
      {"resolution", c.resolutionButton, c.resolutionPopup}, {"lens", c.lensButton, c.lensPopup},
      {"exposure", c.exposureButton, c.exposurePopup},       {"depth of field", c.dofButton, c.dofPopup},
      {"tilt and shift", c.tiltShiftButton, c.tiltShiftPopup},
  };
  for (const auto& row : sections) {
    SCOPED_TRACE(row.name);
    reveal(row.button);
    QTest::mouseClick(row.button, Qt::LeftButton);
    // Stops if the popup did not open, since its position and focus behaviour mean nothing while
    // it is hidden.
    ASSERT_TRUE(row.popup->isVisible());
    EXPECT_TRUE(row.popup->ignoreFocusLoss);
    const QPoint placed = row.popup->pos();
    // Places the popup again with the shared function and expects it not to move. The check thus
    // follows that function's rule and holds no coordinates of its own.
    placePopupBeside(row.popup, row.button);
    EXPECT_EQ(row.popup->pos(), placed) << "placed beside its button";
    window->activateWindow();  // focus leaving the popup does not close it
    // Lets the pending activation and focus events arrive; without this the popup would be checked
    // before it had the chance to react to them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(row.popup->isVisible());
    QTest::mouseClick(row.button, Qt::LeftButton);
    EXPECT_FALSE(row.popup->isVisible());
  }
  app.calls.clear();
  reveal(c.createCameraButton);
  QTest::mouseClick(c.createCameraButton, Qt::LeftButton);
  // The whole call list is compared, so the click must cause this one request and nothing else;
  // the empty brackets show that no name is passed.
  EXPECT_EQ(app.calls, QStringList{"newCameraSlot()"});
}

}  // namespace
