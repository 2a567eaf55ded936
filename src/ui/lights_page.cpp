// The Lights page: environment with its two fog layers, the global light switch, the
// background, the advanced lighting settings, the light tools and the light list.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>

#include "ui/panel_building.h"
#include "ui/scene_panel_pages.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"

using panel::doubleBox;
using panel::intBox;
using panel::tr;

namespace {

// Returns the label so that the caller can keep it and show, hide or retitle it together with its
// control. Once the grid is installed on a widget, that widget becomes the parent of both and
// deletes them.
QLabel* addLabelRow(QGridLayout* grid, int row, const QString& label, QWidget* control) {
  auto* labelWidget = new QLabel(label);
  grid->addWidget(labelWidget, row, 0);
  grid->addWidget(control, row, 1);
  return labelWidget;
}

TesmorClickableLabel* newFileLabel() {
  TesmorClickableLabel* label = panel::newClickableLabel();
  // The cap keeps a long file name from widening the label column.
  label->setMaximumWidth(panel::kFileLabelMaxWidth);
  return label;
}

QPushButton* newTightButton(const char* text) {
  auto* button = new QPushButton(tr(text));
  // A dynamic property has no effect of its own; it is there to be read, for instance by a style
  // sheet selector.
  button->setProperty("tight", true);
  return button;
}

// An image file's row: the label naming the file and the button that loads one.
void addFileRow(QGridLayout* grid, int row, TesmorClickableLabel*& label, QPushButton*& button,
                const char* buttonText) {
  // Both parameters are references to the caller's pointers, so the new widgets land directly in
  // its LightsPageWidgets fields.
  label = newFileLabel();
  button = newTightButton(buttonText);
  grid->addWidget(label, row, 0);
  grid->addWidget(button, row, 1);
}

// The texts of a fog layer's rows: its switch, then the five value rows.
struct FogTexts {
  // addFogRows reads these by fixed index, so the order has to stay: switch, visibility, height,
  // start, opacity, color.
  const char* rows[6];
};
// Plain literals, because they are set up before main() runs; addFogRows passes them through tr()
// when the rows are built and a translator can be installed.
const FogTexts kFogTexts[2] = {
    {{"Enable fog", "Fog visibility range", "Fog height", "Fog start distance", "Fog max opacity", "Fog color"}},
    {{"Enable fog 2", "Fog visibility range (2)", "Fog height (2)", "Fog start distance (2)",
      "Fog max opacity (2)", "Fog color (2)"}},
};

// A fog layer's rows from `row` on; its five value rows show only while it is on, from
// the start.
int addFogRows(QGridLayout* grid, int row, FogRowsWidgets& fog, const FogTexts& texts) {
  const auto text = [&texts](int index) { return tr(texts.rows[index]); };
  fog.enable = new QCheckBox(text(0));
  grid->addWidget(fog.enable, row++, 0);
  fog.visRange = doubleBox(0.001, 1000, 0.05, 3, QStringLiteral(" km"));
  fog.visRangeLabel = addLabelRow(grid, row++, text(1), fog.visRange);
  fog.visRangeLabel->setToolTip(tr("The distance at which the fog is at 90% of its max opacity."));
  fog.height = doubleBox(0, 100000, 10, 1, QStringLiteral(" m"));
  fog.heightLabel = addLabelRow(grid, row++, text(2), fog.height);
  fog.start = doubleBox(0, 100000, 10, 1, QStringLiteral(" m"));
  fog.startLabel = addLabelRow(grid, row++, text(3), fog.start);
  fog.opacity = doubleBox(0, 1, 0.01, 2);
  fog.opacityLabel = addLabelRow(grid, row++, text(4), fog.opacity);
  fog.color = new TesmorColorButton;
  fog.colorLabel = addLabelRow(grid, row++, text(5), fog.color);

  // Labels and controls both, since a grid row has no visibility of its own and each of its cells
  // must be hidden.
  QWidget* const shown[] = {fog.visRangeLabel, fog.visRange, fog.heightLabel, fog.height, fog.startLabel,
                            fog.start,         fog.opacityLabel, fog.opacity, fog.colorLabel, fog.color};
  for (QWidget* widget : shown) {
    // toggled fires only on a change, so the first state is set by hand. A new check box is
    // unchecked, and the rows start hidden.
    widget->setVisible(fog.enable->isChecked());
    // Unlike clicked, toggled also fires when code checks the box, unless its signals are blocked.
    // Each widget is the receiver of its own connection, which therefore ends with the widget.
    QObject::connect(fog.enable, &QCheckBox::toggled, widget, &QWidget::setVisible);
  }
  // The next free row: the switch and five values use six, so entering with 10 returns 16.
  return row;
}

void buildEnvironment(LightsPageWidgets& w) {
  w.envContainer = new QWidget;
  QGridLayout* grid = panel::newGrid(w.envContainer);
  int row = panel::addColumnSpacerRow(grid);
  w.envColor = new TesmorColorButton;
  w.envColorLabel = addLabelRow(grid, row++, tr("Environment color"), w.envColor);
  addFileRow(grid, row++, w.envFileLabel, w.loadEnvButton, "Load environment...");
  w.envClamp = new QCheckBox(tr("Clamp to 1"));
  grid->addWidget(w.envClamp, row++, 0);
  w.envRotation = doubleBox(0, 360, 0.25, 3, tr(" deg"));
  // A step up from 360 goes to 0 and a step down from 0 goes to 360, so the angle can be turned
  // past a full circle.
  w.envRotation->setWrapping(true);
  w.envRotationLabel = addLabelRow(grid, row++, tr("Rotation"), w.envRotation);
  w.sunNameLabel = newFileLabel();
  w.sunNameLabel->setText(QStringLiteral("N/A"));
  w.sunLabel = addLabelRow(grid, row++, tr("Sun light"), w.sunNameLabel);
  w.envIntensity = doubleBox(0, 1000, 0.01);
  w.envIntensityLabel = addLabelRow(grid, row++, tr("Intensity"), w.envIntensity);
  panel::addSeparatorRow(grid, row++);
  // Hidden rows keep their numbers, so the second layer's place does not depend on whether the
  // first one is on.
  row = addFogRows(grid, row, w.fog[0], kFogTexts[0]);
  addFogRows(grid, row, w.fog[1], kFogTexts[1]);
}

// The rows are fixed numbers here: 0 mode, 1 environment, 2 separator, 3 light switch and
// multiplier. Inserting one means renumbering those after it.
void buildMainOptions(LightsPageWidgets& w) {
  w.mainContainer = new QWidget;
  QGridLayout* grid = panel::newGrid(w.mainContainer);
  w.envModeCombo = new TesmorComboBox;
  w.envModeLabel = addLabelRow(grid, 0, tr("Environment mode"), w.envModeCombo);
  // Must come before the next line, because it creates the w.envContainer placed there.
  buildEnvironment(w);
  grid->addWidget(w.envContainer, 1, 0, 1, 2);
  panel::addSeparatorRow(grid, 2);
  w.lightsEnabled = new QCheckBox(tr("Enable lights"));
  w.lightsGlobalMult = doubleBox(0, 30, 0.01);
  w.lightsGlobalMult->setToolTip(tr("Global light multiplier"));
  grid->addWidget(w.lightsEnabled, 3, 0);
  grid->addWidget(w.lightsGlobalMult, 3, 1);
}

void buildBackground(LightsPageWidgets& w) {
  w.backgroundContainer = new QWidget;
  QGridLayout* grid = panel::newGrid(w.backgroundContainer);
  w.backgroundModeCombo = new TesmorComboBox;
  grid->addWidget(w.backgroundModeCombo, 0, 0, 1, 2);
  // A widget of its own below the mode combo, so the detail rows can be hidden together while the
  // combo stays.
  w.backgroundDetails = new QWidget;
  grid->addWidget(w.backgroundDetails, 1, 0, 1, 2);

  QGridLayout* details = panel::newGrid(w.backgroundDetails);
  int row = panel::addColumnSpacerRow(details);
  w.backgroundColor = new TesmorColorButton;
  w.backgroundColorLabel = addLabelRow(details, row++, tr("Color"), w.backgroundColor);
  addFileRow(details, row++, w.backgroundFileLabel, w.loadBackgroundButton, "Load background...");
  w.backgroundMappingCombo = new TesmorComboBox;
  w.backgroundMappingLabel = addLabelRow(details, row++, tr("Mapping"), w.backgroundMappingCombo);
  w.backgroundRotation = doubleBox(0, 360, 0.25, 3, tr(" deg"));
  w.backgroundRotation->setWrapping(true);
  w.backgroundRotationLabel = addLabelRow(details, row++, tr("Rotation"), w.backgroundRotation);
  w.backgroundFitCombo = new TesmorComboBox;
  w.backgroundFitLabel = addLabelRow(details, row++, tr("Fit"), w.backgroundFitCombo);
  w.backgroundIntensity = doubleBox(0, 10, 0.01);
  w.backgroundIntensityLabel = addLabelRow(details, row, tr("Intensity"), w.backgroundIntensity);
}

void buildAdvanced(LightsPageWidgets& w) {
  w.advancedContainer = new QWidget;
  QGridLayout* grid = panel::newGrid(w.advancedContainer);
  int row = panel::addColumnSpacerRow(grid);
  w.envAmbient = doubleBox(0, 1, 0.001);
  addLabelRow(grid, row++, tr("Ambient light"), w.envAmbient);
  w.lightsTree = new QCheckBox(tr("Lights tree"));
  w.lightsTreeSamples = intBox(1, 8, tr(" samples"));
  // The check box and its sample count share a row, so only the second addWidget advances `row`.
  grid->addWidget(w.lightsTree, row, 0);
  grid->addWidget(w.lightsTreeSamples, row++, 1);
  w.envImportanceSampling = new QCheckBox(tr("Environment importance sampling"));
  grid->addWidget(w.envImportanceSampling, row, 0, 1, 2);
}

void buildLightTools(LightsPageWidgets& w) {
  w.toolsContainer = new QWidget;
  QGridLayout* grid = panel::newGrid(w.toolsContainer);
  // Radio buttons exclude each other among siblings, so a parent of their own makes these three
  // one group, apart from radio buttons elsewhere on the page.
  auto* modes = new QWidget;
  auto* modesBox = new QHBoxLayout(modes);
  modesBox->setSpacing(6);
  modesBox->setContentsMargins(0, 0, 0, 0);
  w.compactMode = new QRadioButton(tr("Compact"));
  w.basicMode = new QRadioButton(tr("Basic"));
  w.advancedMode = new QRadioButton(tr("Advanced"));
  // One mode is checked from the start; a click on the checked button of an exclusive group does
  // not uncheck it.
  w.basicMode->setChecked(true);
  for (QRadioButton* mode : {w.compactMode, w.basicMode, w.advancedMode}) modesBox->addWidget(mode);
  // Spans four columns because the row of four buttons below sets the grid's width.
  grid->addWidget(modes, 0, 0, 1, 4);

  w.ungroupButton = newTightButton("Ungroup selected lights");
  grid->addWidget(w.ungroupButton, 1, 0, 1, 4);
  w.enableAllButton = newTightButton("Enable All");
  w.disableAllButton = newTightButton("Disable All");
  w.expandAllButton = newTightButton("Expand All");
  w.foldAllButton = newTightButton("Fold All");
  int column = 0;
  for (QPushButton* button : {w.enableAllButton, w.disableAllButton, w.expandAllButton, w.foldAllButton})
    grid->addWidget(button, 2, column++);
  // MinimumExpanding lets the buttons take up spare width but not shrink below their size hint;
  // Fixed keeps their height.
  for (QPushButton* button :
       {w.ungroupButton, w.enableAllButton, w.disableAllButton, w.expandAllButton, w.foldAllButton})
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}

}  // namespace

// Each container is built before it is placed: addSection takes the container by value, so the
// pointer must already be set, while the new rollout button comes back through a reference.
void buildLightsPage(LightsPageWidgets& w, QWidget* page, const QSizePolicy& rolloutPolicy) {
  QGridLayout* grid = panel::newGrid(page, true);
  int row = panel::addColumnSpacerRow(grid);
  // Captures `row` by reference and uses two rows a call, the button and then its container:
  // starting at 1, the first section takes 1 and 2, the next 3 and 4.
  const auto addSection = [&](QToolButton*& rollout, const char* title, QWidget* container) {
    rollout = panel::newRolloutButton(rolloutPolicy, tr(title));
    grid->addWidget(rollout, row++, 0, 1, 2);
    grid->addWidget(container, row++, 0, 1, 2);
  };
  buildMainOptions(w);
  addSection(w.mainRollout, "Main options", w.mainContainer);
  // Only the main section is checked here; the other two keep the state newRolloutButton gives
  // them.
  w.mainRollout->setChecked(true);
  buildBackground(w);
  addSection(w.backgroundRollout, "Background", w.backgroundContainer);
  buildAdvanced(w);
  addSection(w.advancedRollout, "Advanced", w.advancedContainer);
  panel::addSeparatorRow(grid, row++);
  buildLightTools(w);
  grid->addWidget(w.toolsContainer, row++, 0, 1, 2);

  w.lightList = new QWidget;
  w.lightListGrid = panel::newGrid(w.lightList);
  // Takes up the spare height so that the editors gather at the top. It begins in row 0 of the
  // empty list, and whoever inserts an editor has to keep it, with its stretch, below the last
  // one.
  w.lightListGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0, 1, 2);
  w.lightListScroll = panel::newScrollArea(w.lightList, true);
  // The scroll area goes into the page and the list stays inside it, so a long list scrolls
  // instead of stretching the page.
  grid->addWidget(w.lightListScroll, row, 0, 1, 2);
}
