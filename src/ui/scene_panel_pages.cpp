// The Camera page's frame, the Materials and Objects pages, and the fixed choice lists
// of the panels' combo boxes.
#include "ui/scene_panel_pages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "ui/panel_building.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_qtree_widget.h"

using panel::tr;

namespace {

// Qt's list policy with the list's own height-for-width flag kept.
void applyListPolicy(QWidget* widget, const QSizePolicy& listPolicy) {
  QSizePolicy policy = listPolicy;
  // setSizePolicy replaces the whole policy, flag included, so the widget's own height-for-width
  // flag is copied in first. Working on a copy leaves the caller's policy unchanged for the next
  // widget.
  policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
  widget->setSizePolicy(policy);
}

QGroupBox* buildNavigationGroup(CameraPageWidgets& w) {
  auto* group = new QGroupBox(tr("Navigation"));
  auto* grid = new QGridLayout(group);
  grid->setSpacing(panel::kSpacing);
  grid->setContentsMargins(9, 8, 4, 4);
  w.moveSpeed = panel::doubleBox(0, 100, 0.025, 3, tr(" m/s"));
  grid->addWidget(new QLabel(tr("Move speed")), 0, 0);
  grid->addWidget(w.moveSpeed, 0, 1, 1, 2);
  w.eyeHeight = panel::doubleBox(0.1, 10, 0.01, 3, tr(" m"));
  grid->addWidget(new QLabel(tr("Eye height")), 1, 0);
  grid->addWidget(w.eyeHeight, 1, 1, 1, 2);
  return group;
}

// Each item's data is its position in the list, counted from 0, so moving or inserting a text
// renumbers those after it. A null combo is skipped, which lets the lists be filled when some
// pages do not exist.
void addChoices(TesmorComboBox* combo, std::initializer_list<const char*> texts) {
  if (!combo) return;
  int data = 0;
  for (const char* text : texts) combo->addItem(tr(text), data++);
}

}  // namespace

// The order of steps matters to the hooks: each one runs when the widgets it works on are already
// stored in the record. Rows 0 to 5 of the page grid are rollout button, options, separator,
// new-camera row, separator and camera list.
void buildCameraPage(CameraPageWidgets& w, QWidget* page, const QSizePolicy& rolloutPolicy,
                     const CameraPageHooks& hooks) {
  QGridLayout* grid = panel::newGrid(page, true);
  w.optionsRollout = panel::newRolloutButton(rolloutPolicy, tr("Current camera options"));
  w.optionsRollout->setChecked(true);
  grid->addWidget(w.optionsRollout, 0, 0, 1, 2);

  w.optionsContainer = new QWidget;
  QGridLayout* options = panel::newGrid(w.optionsContainer);
  w.navigationGroup = buildNavigationGroup(w);
  options->addWidget(w.navigationGroup, 0, 0, 1, 2);
  w.basicGroup = new QGroupBox(tr("Basic"));
  // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
  w.sensorLensGroup = new QGroupBox(tr("Sensor && Lens"));
  w.exposureGroup = new QGroupBox(tr("Exposure"));
  // Called with all three groups in the record but not yet in the grid. Afterwards this function
  // places just the Basic group, in row 1. The check is needed because calling an empty
  // std::function throws.
  if (hooks.buildCameraSections) hooks.buildCameraSections();
  options->addWidget(w.basicGroup, 1, 0, 1, 2);
  grid->addWidget(w.optionsContainer, 1, 0, 1, 2);

  panel::addSeparatorRow(grid, 2);
  grid->addWidget(new QLabel(tr("Create New Camera")), 3, 0);
  w.createCameraButton = new QPushButton;
  w.createCameraButton->setIcon(QIcon(QStringLiteral(":/res/icons/create_camera.svg")));
  grid->addWidget(w.createCameraButton, 3, 1);
  panel::addSeparatorRow(grid, 4);

  // The content widget must exist before the hook fills it, and it is handed to the scroll area
  // after that.
  w.cameraList = new QWidget;
  if (hooks.fillCameraList) hooks.fillCameraList();
  w.cameraListScroll = panel::newScrollArea(w.cameraList, true);
  grid->addWidget(w.cameraListScroll, 5, 0, 1, 2);
}

void buildMaterialsPage(MaterialsPageWidgets& w, QWidget* page, const QSizePolicy& listPolicy) {
  QGridLayout* grid = panel::newScrolledPage(page);
  w.materialsList = new QListWidget;
  applyListPolicy(w.materialsList, listPolicy);
  grid->addWidget(w.materialsList, 0, 0);
  w.selectByMaterialButton = new QPushButton(tr("Select by material"));
  grid->addWidget(w.selectByMaterialButton, 1, 0);
  w.assignToSelectionButton = new QPushButton(tr("Assign to selection"));
  grid->addWidget(w.assignToSelectionButton, 2, 0);
  // The spacer takes the row after the last button; a new button needs row 3 and moves the spacer
  // to 4.
  panel::addClosingSpacer(grid, 3);
}

void buildObjectsPage(ObjectsPageWidgets& w, QWidget* page, const QSizePolicy& listPolicy) {
  QGridLayout* grid = panel::newScrolledPage(page);
  w.objectTree = new TesmorQTreeWidget;
  applyListPolicy(w.objectTree, listPolicy);
  w.objectTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With this policy the tree emits customContextMenuRequested instead of showing a menu itself,
  // so a menu appears only if something is connected to that signal.
  w.objectTree->setContextMenuPolicy(Qt::CustomContextMenu);
  w.objectTree->setHeaderHidden(true);
  w.objectTree->setColumnCount(1);
  grid->addWidget(w.objectTree, 0, 0);
  panel::addClosingSpacer(grid, 1);
}

// The numbers belong to one combo each: "Solid color" is 0 for the environment mode but 1 for the
// background mode, where "Same as environment" comes first. Call this after the combos are built,
// since those still null are passed over without a message.
void fillPanelChoiceLists(SidePanelWidgets& panel) {
  addChoices(panel.camera.exposureModeCombo, {"None", "Physical ", "Value"});
  addChoices(panel.camera.lensModeCombo, {"Focal length", "Field of view"});
  addChoices(panel.post.lutColorSpaceCombo, {"Linear", "sRGB", "Zeth Log."});
  addChoices(panel.lights.envModeCombo, {"Solid color", "Texture"});
  addChoices(panel.lights.backgroundModeCombo, {"Same as environment", "Solid color", "Image"});
  addChoices(panel.lights.backgroundMappingCombo, {"Spherical", "Screen"});
  addChoices(panel.lights.backgroundFitCombo, {"Inside", "Outside", "Stretch"});
}
