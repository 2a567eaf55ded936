// The six side-panel pages against the test's own transcription of their rows, and the
// panels' fixed choice lists.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>

#include "settings/app_props.h"
#include "ui/scene_panel_pages.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"
#include "ui/tesmor_rollout_button.h"
#include "ui/tesmor_separators.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

// The quotes make an empty text or a trailing space visible in a failed comparison, as in '' or
// 'Physical '.
QString quoted(const QString& text) {
  return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Ten significant digits print 0.025 as "0.025" and 100000 as "100000", without binary rounding
// noise or an exponent.
QString number(double value) {
  return QString::number(value, 'g', 10);
}

// One grid item in words: its cell (and span when larger than one), its kind and what
// the tables say of it.
QString describeWidget(QWidget* w) {
  // qobject_cast also succeeds for a subclass, so the order of the branches counts: a special kind
  // such as the clickable label has to be asked about before the general QLabel, or it would be
  // described as the plain one.
  QString text;
  if (auto* spacer = qobject_cast<TesmorHSeparator*>(w)) {
    (void)spacer;
    text = QStringLiteral("separator");
  } else if (auto* box = qobject_cast<QDoubleSpinBox*>(w)) {
    // The first arg call fills %1 to %3 in one pass and the second fills %4. The move speed box
    // becomes "double 0 to 100 step 0.025 dec 3", followed by its suffix.
    text = QStringLiteral("double %1 to %2 step %3 dec %4")
               .arg(number(box->minimum()), number(box->maximum()), number(box->singleStep()))
               .arg(box->decimals());
    if (!box->suffix().isEmpty()) text += QStringLiteral(" suffix ") + quoted(box->suffix());
    if (box->wrapping()) text += QStringLiteral(" wrapping");
  } else if (auto* box = qobject_cast<QSpinBox*>(w)) {
    // The step of an integer box is not part of the text, so the tables do not check it.
    text = QStringLiteral("int %1 to %2").arg(box->minimum()).arg(box->maximum());
    if (!box->suffix().isEmpty()) text += QStringLiteral(" suffix ") + quoted(box->suffix());
  } else if (qobject_cast<TesmorColorButton*>(w)) {
    text = QStringLiteral("colour");
  } else if (auto* rollout = qobject_cast<TesmorRolloutButton*>(w)) {
    // The word "checked" appears only when the button is on, so a table entry without it also
    // asserts that the button is off.
    text = QStringLiteral("rollout ") + quoted(rollout->text()) + (rollout->isChecked() ? " checked" : "");
  } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
    // Unlike rollouts and radio buttons, a check box is described without its state; the tables
    // say nothing about which ones start ticked.
    text = QStringLiteral("check ") + quoted(check->text());
  } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    text = QStringLiteral("radio ") + quoted(radio->text()) + (radio->isChecked() ? " checked" : "");
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    text = QStringLiteral("push ") + quoted(button->text()) + (button->icon().isNull() ? "" : " icon");
  } else if (auto* label = qobject_cast<TesmorClickableLabel*>(w)) {
    text = QStringLiteral("file label ") + quoted(label->text()) +
           QStringLiteral(" max %1").arg(label->maximumWidth());
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    text = QStringLiteral("label ") + quoted(label->text());
  } else if (qobject_cast<TesmorComboBox*>(w)) {
    // The items are left out here; the choice-list tests at the end check them.
    text = QStringLiteral("combo");
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    text = QStringLiteral("group ") + quoted(group->title());
  } else if (qobject_cast<QScrollArea*>(w)) {
    text = QStringLiteral("scroll");
  } else if (qobject_cast<TesmorQTreeWidget*>(w)) {
    text = QStringLiteral("tree");
  } else if (qobject_cast<QListWidget*>(w)) {
    text = QStringLiteral("list");
  } else {
    // The fallback for any kind not named above, normally a bare QWidget that holds a nested grid.
    // The contents are not described, so the tests read a container's own grid separately.
    text = QStringLiteral("container");
  }
  // Added for every kind, so a tooltip that a table does not mention makes the comparison fail.
  if (!w->toolTip().isEmpty()) text += QStringLiteral(" tip ") + quoted(w->toolTip());
  // A dynamic property that was never set gives an invalid QVariant, which converts to false.
  if (w->property("tight").toBool()) text += QStringLiteral(" tight");
  return text;
}

// Walks the cells row by row, so the lines come out in reading order whatever order the items were
// added in. Empty cells give no line, which is why a table can begin at row 1. The grid must not
// be null.
QStringList describeGrid(QGridLayout* grid) {
  QStringList rows;
  for (int row = 0; row < grid->rowCount(); ++row) {
    for (int column = 0; column < grid->columnCount(); ++column) {
      QLayoutItem* item = grid->itemAtPosition(row, column);
      if (!item) continue;
      const int index = grid->indexOf(item);
      int r, c, rowSpan, columnSpan;
      grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
      // itemAtPosition returns a spanning item for each cell it covers. A 1x2 item at 0,0 turns up
      // again at 0,1, where its stored column 0 differs from 1, and the repeat is dropped.
      if (r != row || c != column) continue;  // a spanning item, named at its first cell
      QString cell = QStringLiteral("%1,%2").arg(row).arg(column);
      if (rowSpan != 1 || columnSpan != 1) cell += QStringLiteral(" %1x%2").arg(rowSpan).arg(columnSpan);
      if (QSpacerItem* spacer = item->spacerItem()) {
        // Direction is read from the horizontal policy alone: Expanding means a column spacer, and
        // anything else counts as one that pushes rows up.
        const bool across = spacer->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
        rows << cell + (across ? QStringLiteral(" spacer across") : QStringLiteral(" spacer down"));
      } else if (item->widget()) {
        // An item that is a nested layout is neither spacer nor widget and adds no line.
        rows << cell + QLatin1Char(' ') + describeWidget(item->widget());
      }
    }
  }
  return rows;
}

// Gives null when the widget has no layout or one of another kind, so it suits widgets known to be
// laid out by a grid.
QGridLayout* gridOf(QWidget* widget) {
  return qobject_cast<QGridLayout*>(widget->layout());
}

// The grid of a page's scroll area content.
QGridLayout* scrolledGridOf(QWidget* page) {
  // Takes the first scroll area found below the page. It fits pages whose whole content scrolls;
  // the Camera and Lights pages have a grid directly on the page and are read with gridOf.
  auto* area = page->findChild<QScrollArea*>();
  return area ? gridOf(area->widget()) : nullptr;
}

// A complete main window around fake application parts. Members are built in this order and
// destroyed in reverse, so the objects the window points to outlive it, and the panel reference is
// bound once the window exists.
class ScenePanelTest : public ::testing::Test {
 protected:
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  TesmorQMainWindow window{&app, &props, &app.scene, &prompts};
  SidePanelWidgets& panel = *window.panel;
};

TEST_F(ScenePanelTest, CameraPageFrame) {
  const CameraPageWidgets& w = panel.camera;
  // The page itself is described first and the nested containers after it, since the outer table
  // shows them only as "container" or "group".
  EXPECT_EQ(describeGrid(gridOf(panel.leftStack->widget(0))),
            (QStringList{"0,0 1x2 rollout 'Current camera options' checked", "1,0 1x2 container", "2,0 1x2 separator",
                         "3,0 label 'Create New Camera'", "3,1 push '' icon", "4,0 1x2 separator",
                         "5,0 1x2 scroll"}));
  EXPECT_EQ(describeGrid(gridOf(w.optionsContainer)),
            (QStringList{"0,0 1x2 group 'Navigation'", "1,0 1x2 group 'Basic'"}));
  EXPECT_EQ(describeGrid(gridOf(w.navigationGroup)),
            (QStringList{"0,0 label 'Move speed'", "0,1 1x2 double 0 to 100 step 0.025 dec 3 suffix ' m/s'",
                         "1,0 label 'Eye height'", "1,1 1x2 double 0.1 to 10 step 0.01 dec 3 suffix ' m'"}));
  // Margins are not part of a grid's description, so they are compared separately.
  EXPECT_EQ(gridOf(w.navigationGroup)->contentsMargins(), QMargins(9, 8, 4, 4));
  // Built for the camera sections, not placed; "&&" shows as one ampersand.
  EXPECT_EQ(w.sensorLensGroup->title(), "Sensor && Lens");
  EXPECT_EQ(w.exposureGroup->title(), "Exposure");
  // The list widget created before the fill hook has to be the very one that scrolls.
  EXPECT_EQ(w.cameraListScroll->widget(), w.cameraList);
  EXPECT_EQ(w.cameraListScroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(ScenePanelTest, PostPage) {
  const PostPageWidgets& w = panel.post;
  EXPECT_EQ(describeGrid(scrolledGridOf(panel.leftStack->widget(1))),
            (QStringList{"0,0 label 'Highlight burn'", "0,1 double 0 to 1 step 0.001 dec 3",
                         "1,0 label 'LUT amount'", "1,1 double 0 to 1 step 0.001 dec 3", "2,0 file label '' max 126",
                         "2,1 push 'Load LUT file...'", "3,0 label 'LUT color space'", "3,1 combo",
                         "4,0 1x2 group 'Bloom'", "5,0 spacer down"}));
  // The group is found as the parent of one of its boxes. The assertion stops the test if that
  // parent is not a group box, because the next line uses it.
  QGroupBox* bloom = qobject_cast<QGroupBox*>(w.bloomIntensity->parentWidget());
  ASSERT_TRUE(bloom);
  EXPECT_EQ(describeGrid(gridOf(bloom)),
            (QStringList{"0,0 label 'Intensity'", "0,1 double 0 to 2 step 0.001 dec 3", "1,0 label 'Threshold'",
                         "1,1 double 0 to 100 step 0.001 dec 3", "2,0 label 'Iterations (spread)'", "2,1 int 2 to 8"}));
  // The description gives the label's maximum width, 126; the minimum and the fixed policy need
  // their own checks.
  EXPECT_EQ(w.lutFileLabel->minimumWidth(), 117);
  EXPECT_EQ(w.lutFileLabel->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST_F(ScenePanelTest, RenderPage) {
  const RenderPageWidgets& w = panel.render;
  // Both the advanced rollout and its container are listed here: describeGrid reads the layout and
  // does not look at visibility, so a folded section is still compared.
  EXPECT_EQ(describeGrid(scrolledGridOf(panel.leftStack->widget(2))),
            (QStringList{"0,0 check 'GI'", "0,1 int 1 to 4 suffix ' bounces'", "1,0 check 'Reflections'",
                         "1,1 int 1 to 15 suffix ' bounces'", "2,0 check 'Refractions'",
                         "2,1 int 1 to 15 suffix ' bounces'",
                         "3,0 check 'Shading graph' tip 'When this is disabled materials and textures are simplified'",
                         "3,1 check 'Bump mapping'", "4,0 label 'Noise threshold'",
                         "4,1 double 0 to 1 step 0.001 dec 3", "5,0 1x2 rollout 'Advanced'", "6,0 1x2 container",
                         "7,0 spacer down"}));
  // Neighbouring literals join into one string, so the long tooltip texts are single entries split
  // over several source lines.
  EXPECT_EQ(describeGrid(gridOf(w.advancedContainer)),
            (QStringList{"0,0 1x2 check 'Opacity maps (clip mode)' tip 'Only bitmaps are supported for the opacity "
                         "map ! Opacity maps in 'normal' and 'stochastic' mode are rendered in 'clip' mode !'",
                         "1,0 1x2 check 'Shading graph for glossy/GI'", "2,0 check 'Clamp secondary rays to'",
                         "2,1 double 1 to 100 step 0.1 dec 3", "3,0 label 'Min. reflection glossiness'",
                         "3,1 double 0 to 1 step 0.001 dec 3", "4,0 label 'Bump multiplier'",
                         "4,1 double 0 to 10 step 0.01 dec 3",
                         "5,0 1x2 check 'Active Pixels Overlay' tip 'Display an overlay that shows the pixels that are "
                         "currently being shaded'"}));
  // The height limit and size policy do not show up in a rollout's description.
  EXPECT_EQ(w.advancedRollout->maximumHeight(), 16);
  EXPECT_EQ(w.advancedRollout->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(w.advancedRollout->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

// Qt counts one row in an empty grid, so a column spacer row that opens a grid takes
// row 1 and the items follow from row 2.
TEST_F(ScenePanelTest, LightsPage) {
  const LightsPageWidgets& w = panel.lights;
  // Two spacers, one per column, open this grid, so its first widget is in row 2. The same start
  // recurs in the environment, background details and advanced containers.
  EXPECT_EQ(describeGrid(gridOf(panel.rightStack->widget(0))),
            (QStringList{"1,0 spacer across", "1,1 spacer across", "2,0 1x2 rollout 'Main options' checked",
                         "3,0 1x2 container", "4,0 1x2 rollout 'Background'", "5,0 1x2 container",
                         "6,0 1x2 rollout 'Advanced'", "7,0 1x2 container", "8,0 1x2 separator", "9,0 1x2 container",
                         "10,0 1x2 scroll"}));
  // This container opens with a label and a combo, not with spacers, so its rows start at 0.
  EXPECT_EQ(describeGrid(gridOf(w.mainContainer)),
            (QStringList{"0,0 label 'Environment mode'", "0,1 combo", "1,0 1x2 container", "2,0 1x2 separator",
                         "3,0 check 'Enable lights'", "3,1 double 0 to 30 step 0.01 dec 3 tip 'Global light multiplier'"}));
  // Shared by the two fog blocks. It is expected on the visibility labels and not on the boxes
  // beside them.
  const QString visTip = QStringLiteral(" tip 'The distance at which the fog is at 90% of its max opacity.'");
  // The fog settings are two blocks of six rows with the same ranges: rows 9 to 14, then 15 to 20
  // with "(2)" in the captions. A row added to the first block shifts all of the second.
  EXPECT_EQ(describeGrid(gridOf(w.envContainer)),
            (QStringList{"1,0 spacer across", "1,1 spacer across", "2,0 label 'Environment color'", "2,1 colour",
                         "3,0 file label '' max 126", "3,1 push 'Load environment...' tight", "4,0 check 'Clamp to 1'",
                         "5,0 label 'Rotation'", "5,1 double 0 to 360 step 0.25 dec 3 suffix ' deg' wrapping",
                         "6,0 label 'Sun light'", "6,1 file label 'N/A' max 126", "7,0 label 'Intensity'",
                         "7,1 double 0 to 1000 step 0.01 dec 3", "8,0 1x2 separator", "9,0 check 'Enable fog'",
                         "10,0 label 'Fog visibility range'" + visTip,
                         "10,1 double 0.001 to 1000 step 0.05 dec 3 suffix ' km'", "11,0 label 'Fog height'",
                         "11,1 double 0 to 100000 step 10 dec 1 suffix ' m'", "12,0 label 'Fog start distance'",
                         "12,1 double 0 to 100000 step 10 dec 1 suffix ' m'", "13,0 label 'Fog max opacity'",
                         "13,1 double 0 to 1 step 0.01 dec 2", "14,0 label 'Fog color'", "14,1 colour",
                         "15,0 check 'Enable fog 2'", "16,0 label 'Fog visibility range (2)'" + visTip,
                         "16,1 double 0.001 to 1000 step 0.05 dec 3 suffix ' km'", "17,0 label 'Fog height (2)'",
                         "17,1 double 0 to 100000 step 10 dec 1 suffix ' m'", "18,0 label 'Fog start distance (2)'",
                         "18,1 double 0 to 100000 step 10 dec 1 suffix ' m'", "19,0 label 'Fog max opacity (2)'",
                         "19,1 double 0 to 1 step 0.01 dec 2", "20,0 label 'Fog color (2)'", "20,1 colour"}));
  EXPECT_EQ(describeGrid(gridOf(w.backgroundContainer)), (QStringList{"0,0 1x2 combo", "1,0 1x2 container"}));
  EXPECT_EQ(describeGrid(gridOf(w.backgroundDetails)),
            (QStringList{"1,0 spacer across", "1,1 spacer across", "2,0 label 'Color'", "2,1 colour",
                         "3,0 file label '' max 126", "3,1 push 'Load background...' tight", "4,0 label 'Mapping'",
                         "4,1 combo", "5,0 label 'Rotation'", "5,1 double 0 to 360 step 0.25 dec 3 suffix ' deg' wrapping",
                         "6,0 label 'Fit'", "6,1 combo", "7,0 label 'Intensity'", "7,1 double 0 to 10 step 0.01 dec 3"}));
  EXPECT_EQ(describeGrid(gridOf(w.advancedContainer)),
            (QStringList{"1,0 spacer across", "1,1 spacer across", "2,0 label 'Ambient light'",
                         "2,1 double 0 to 1 step 0.001 dec 3", "3,0 check 'Lights tree'",
                         "3,1 int 1 to 8 suffix ' samples'", "4,0 1x2 check 'Environment importance sampling'"}));
  // Four columns here, so that the four small buttons share one row; the mode container and the
  // ungroup button span them all.
  EXPECT_EQ(describeGrid(gridOf(w.toolsContainer)),
            (QStringList{"0,0 1x4 container", "1,0 1x4 push 'Ungroup selected lights' tight",
                         "2,0 push 'Enable All' tight", "2,1 push 'Disable All' tight", "2,2 push 'Expand All' tight",
                         "2,3 push 'Fold All' tight"}));
  QStringList modes;
  // The mode buttons sit in a widget of their own, which the grid table can only call a container,
  // so they are described through the record. Basic is the mode that starts checked.
  for (QRadioButton* mode : {w.compactMode, w.basicMode, w.advancedMode}) modes << describeWidget(mode);
  EXPECT_EQ(modes, (QStringList{"radio 'Compact'", "radio 'Basic' checked", "radio 'Advanced'"}));
  EXPECT_EQ(w.compactMode->parentWidget()->layout()->spacing(), 6);
  // Three of the five buttons are sampled, one from the upper row and the two ends of the lower
  // one.
  for (QPushButton* button : {w.ungroupButton, w.enableAllButton, w.foldAllButton})
    EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding) << button->text().toStdString();
  // Before any light is listed, the grid holds just the spacer across its two columns.
  EXPECT_EQ(describeGrid(w.lightListGrid), (QStringList{"0,0 1x2 spacer down"}));
  EXPECT_EQ(w.lightListScroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(ScenePanelTest, MaterialsAndObjectsPages) {
  // Stack index 1 is the Materials page and index 2 the Objects page; index 0 is Lights, checked
  // above.
  EXPECT_EQ(describeGrid(scrolledGridOf(panel.rightStack->widget(1))),
            (QStringList{"0,0 list", "1,0 push 'Select by material'", "2,0 push 'Assign to selection'",
                         "3,0 spacer down"}));
  EXPECT_EQ(describeGrid(scrolledGridOf(panel.rightStack->widget(2))), (QStringList{"0,0 tree", "1,0 spacer down"}));
  const TesmorQTreeWidget* tree = panel.objects.objectTree;
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(tree->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_TRUE(tree->isHeaderHidden());
  EXPECT_EQ(tree->columnCount(), 1);
  // The stretch and the expanding policy reach these widgets through the list policy given to the
  // page builders, so these two lines notice if it is no longer applied.
  EXPECT_EQ(tree->sizePolicy().verticalStretch(), 1);
  EXPECT_EQ(panel.materials.materialsList->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

TEST_F(ScenePanelTest, FogRowsFollowTheirSwitches) {
  // Runs before the first check, so the hidden state below is the one expected after the window's
  // late initialisation.
  window.postInit();
  for (FogRowsWidgets& fog : panel.lights.fog) {
    // Five label and control pairs; hiding a control but not its caption fails the test too.
    QWidget* const rows[] = {fog.visRangeLabel, fog.visRange, fog.heightLabel, fog.height, fog.startLabel,
                             fog.start,         fog.opacityLabel, fog.opacity, fog.colorLabel, fog.color};
    // isHidden reports the row's own state, whereas isVisible would also be false whenever a
    // parent is not shown, and would prove nothing about the switch.
    for (QWidget* row : rows) EXPECT_TRUE(row->isHidden()) << fog.enable->text().toStdString();
    // click toggles the box and emits its signals as a user's click would, so the window's real
    // connections are exercised. The second click checks the way back.
    fog.enable->click();
    for (QWidget* row : rows) EXPECT_FALSE(row->isHidden()) << fog.enable->text().toStdString();
    fog.enable->click();
    for (QWidget* row : rows) EXPECT_TRUE(row->isHidden()) << fog.enable->text().toStdString();
  }
}

// Needs no window: a bare record gets seven combos from the stack, and fillPanelChoiceLists is
// called on it directly.
TEST(PanelChoiceLists, EveryComboGetsItsItemsWithData) {
  SidePanelWidgets panel;
  TesmorComboBox combos[7];
  // Each initialiser does two jobs: the assignment stores the combo in the record, and its value,
  // the same pointer, goes into the array. Row i of the expected texts below must describe entry i
  // here.
  TesmorComboBox* const inOrder[] = {
      panel.camera.exposureModeCombo = &combos[0],   panel.camera.lensModeCombo = &combos[1],
      panel.post.lutColorSpaceCombo = &combos[2],    panel.lights.envModeCombo = &combos[3],
      panel.lights.backgroundModeCombo = &combos[4], panel.lights.backgroundMappingCombo = &combos[5],
      panel.lights.backgroundFitCombo = &combos[6],
  };
  fillPanelChoiceLists(panel);
  // The trailing space in "Physical " is part of the text and has to match the source list
  // exactly.
  const QStringList expected[] = {
      {"None", "Physical ", "Value"},
      {"Focal length", "Field of view"},
      {"Linear", "sRGB", "Zeth Log."},
      {"Solid color", "Texture"},
      {"Same as environment", "Solid color", "Image"},
      {"Spherical", "Screen"},
      {"Inside", "Outside", "Stretch"},
  };
  for (int i = 0; i < 7; ++i) {
    QStringList items;
    for (int item = 0; item < inOrder[i]->count(); ++item) {
      // The data must equal the position, so for the colour space combo "Linear" carries 0, "sRGB"
      // 1 and "Zeth Log." 2.
      EXPECT_EQ(inOrder[i]->itemData(item), QVariant(item)) << i;
      items << inOrder[i]->itemText(item);
    }
    // Comparing the whole list also catches extra, missing or reordered items.
    EXPECT_EQ(items, expected[i]);
  }
}

// Guards the order inside the window: filling the lists before the pages are built would pass over
// the null combos silently and leave them empty. Filling twice would show as 6 items, not 3.
TEST_F(ScenePanelTest, TheWindowFillsTheCombosItBuilt) {
  EXPECT_EQ(panel.post.lutColorSpaceCombo->count(), 3);
  EXPECT_EQ(panel.lights.backgroundFitCombo->count(), 3);
  EXPECT_EQ(panel.lights.envModeCombo->itemData(1), QVariant(1));
}

}  // namespace
