/*
 * Builds the window, brings it up in two stages, and handles its keys and closing. The constructor
 * shows a splash, then makes the dialogs, scene panel, bars and viewport and lays them out.
 * postInit relies on all of these: it shows the window, loads the stored settings and only then
 * connects the panel signals. Two flags carry state between the stages: iniSettingsLoaded_ lets
 * the destructor write the settings file, and sceneModified_, together with two undo stacks,
 * decides whether closeEvent asks first.
 */
#include "ui/tesmor_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QWidget>

#include "settings/app_props.h"
#include "settings/undo_stack.h"
#include "ui/app_interface.h"
#include "ui/aspect_ratio_widget.h"
#include "ui/main_window_bars.h"
#include "ui/scene_panel_pages.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui/tesmor_prefs_dialog.h"
#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_splash_screen.h"
#include "ui/tesmor_video_start_dialog.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui/ui_prompts.h"

namespace {

std::unique_ptr<QTableWidget> newShortcutTable() {
  auto table = std::make_unique<QTableWidget>();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The count comes before the header items, because the table takes no item for a column it does
  // not have.
  table->setColumnCount(2);
  table->setHorizontalHeaderItem(0, new QTableWidgetItem(TesmorQMainWindow::tr("Command")));
  table->setHorizontalHeaderItem(1, new QTableWidgetItem(TesmorQMainWindow::tr("Shortcut")));
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  return table;
}

// Saved when its position is not negative and the saved index is the entry just below
// it (a fresh stack, position 0 and saved index -1, counts as saved).
bool isSaved(const UndoStack& stack) {
  // With the save at index 2, position 3 compares 2 with 2 and is saved; one undo to position 2
  // compares 2 with 1 and is not.
  return stack.position() >= 0 && stack.savedIndex() == stack.position() - 1;
}

}  // namespace

TesmorQMainWindow::TesmorQMainWindow(AppInterface* app, AppProps* appProps, SceneProps* sceneProps,
                                     UiPrompts* prompts)
    : QMainWindow(nullptr), app(app), appProps(appProps), sceneProps(sceneProps), prompts(prompts) {
  registerMainWindowMetaTypes();
  lutMenu = new TesmorMenuWithHover(this);
  envMenu = new TesmorMenuWithHover(this);
  backgroundMenu = new TesmorMenuWithHover(this);
  photometricMenu = new TesmorMenuWithHover(this);
  lightTextureMenu = new TesmorMenuWithHover(this);
  appDataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  builtInLutFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/samples/LUT");

  // Set before the dialogs below are made, so that their title bars come without the help button.
  QApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
  setFocusPolicy(Qt::ClickFocus);

  const qreal pixelRatio = screen() ? screen()->devicePixelRatio() : 1.0;
  splash = new TesmorSplashScreen(makeSplashPixmap(font(), float(pixelRatio)));
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->startProgress();
  splash->show();
  // Lets the splash paint while construction goes on; clicks and keys stay queued, so none reaches
  // a half-built window.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralwidget"));
  auto* grid = new QGridLayout(central);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(central);
  setWindowTitle(tr("Zubra Prosket"));

  prefsDialog = new TesmorPrefsDialog(appProps, this);
  advSettingsDialog = new TesmorAdvSettingsDialog(app, sceneProps, this);
  sceneStatsDialog = new TesmorSceneStatsDialog(this);
  snapshotStartDialog = new TesmorSnapshotStartDialog(appProps, this);
  videoStartDialog = new TesmorVideoStartDialog(appProps, this);

  for (auto& table : shortcutTables) table = newShortcutTable();

  // The panel comes first: the light links and the choice lists filled below work on it, and
  // placeInCentralGrid needs the side bars and the menu and tool bars.
  buildScenePanel();
  linkLightEditorsToTree();
  buildMenus();

  viewport = new TesmorViewportWidget(this, app, this);
  viewport->setMouseTracking(true);
  viewport->setFocusPolicy(Qt::WheelFocus);
  viewportFrame = new QFrame(this);
  auto* frameBox = new QHBoxLayout(viewportFrame);
  frameBox->setContentsMargins(0, 0, 0, 0);
  // The layout moves the viewport from the window to viewportFrame, which owns it from here on.
  frameBox->addWidget(viewport);
  viewportFrame->setObjectName(QStringLiteral("vpFrame"));
  aspectWrapper = new AspectRatioWidget(viewportFrame, 16.0f, 9.0f);
  aspectWrapper->setObjectName(QStringLiteral("vpAspectWrapper"));
  updateRenderStatus(0, true);

  placeInCentralGrid();
  fillPanelChoiceLists(*panel);
  connectFileChoiceMenus();
  // Both choices hold the addresses of this window's lists and folders, so later changes show
  // through them; the menus must already exist, as their pointers are copied.
  photometricChoice = {&recentPhotometricFiles, photometricMenu, &photometricDefaultFolder};
  lightTextureChoice = {&recentLightTextures, lightTextureMenu, &lightTextureDefaultFolder};

  viewport->setMinimumSize(1, 1);
  adjustSize();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TesmorQMainWindow::~TesmorQMainWindow() {
  // A window whose settings were never read writes none: it would replace the user's
  // preferences with the defaults.
  if (iniSettingsLoaded_) saveIniSettings();
  // Null if the splash has already closed: it deletes itself on close and the QPointer clears.
  delete splash;
  // The two camera groups the camera sections did not place have no parent to go with.
  for (QGroupBox* group : {panel->camera.sensorLensGroup, panel->camera.exposureGroup}) {
    if (group && !group->parent()) delete group;
  }
}

void TesmorQMainWindow::placeInCentralGrid() {
  // The cast holds because the constructor gives the central widget a QGridLayout before calling
  // this.
  auto* grid = static_cast<QGridLayout*>(centralWidget()->layout());
  grid->addWidget(bars->menuBar, 0, 0, 1, 5);
  grid->addWidget(bars->toolBar, 1, 0, 1, 5);
  grid->addWidget(leftSideBar, 2, 0, 1, 1, Qt::AlignTop);
  grid->addWidget(aspectWrapper, 2, 2, 1, 1);
  grid->addWidget(rightSideBar, 2, 4, 1, 1, Qt::AlignTop);
  grid->addWidget(bars->animationBar, 3, 0, 1, 5);
  grid->addWidget(bars->bottomStrip, 4, 0, 1, 5);
  // Only column 2 and row 2 stretch, so spare room goes to the viewport's wrapper while the bars
  // keep their size.
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(2, 1);
}

void TesmorQMainWindow::postInit() {
  show();
  if (splash) splash->finish(this);
  // These are toggles, so they pin the bars only from the unpinned state; running postInit twice
  // would undo them.
  leftSideBar->togglePinned();
  rightSideBar->togglePinned();
  for (QWidget* folded : {panel->render.advancedContainer, panel->lights.backgroundContainer,
                          panel->lights.backgroundDetails, panel->lights.advancedContainer,
                          panel->lights.toolsContainer})
    folded->hide();
  const QSize hint = viewport->sizeHint();
  // A hint 1280 wide with side bars of 40 and 300 gives 1280 + 40 + 300 + 6 = 1626.
  resize(hint.width() + leftSideBar->width() + rightSideBar->width() + 6,
         hint.height() + bars->menuBar->height() + bars->toolBar->height() + bars->animationBar->height() +
             bars->statusBar->height() + 6);
  // Must precede loadIniSettings, which needs the type each stored preference has to convert to.
  fillPersistedPreferences();
  // Before the settings file, so that its stored values reach the widgets.
  connect(appProps, &AppProps::iconSizeChanged, this, &TesmorQMainWindow::onChangeIconSize_internal);
  connect(appProps, &AppProps::navigationPivotTypeChanged, this, &TesmorQMainWindow::onNavigationPivotTypeChanged);
  loadIniSettings();
  iniSettingsLoaded_ = true;
  // Comes after loading, so the values just read do not pass through these connections as user
  // edits.
  connectSignals();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TesmorQMainWindow::setActionShortcutHint(QAction* action, int key) {
  const QKeySequence sequence = key ? QKeySequence(key) : QKeySequence();
  action->setShortcut(sequence);
  static const QRegularExpression bracketedKey(QStringLiteral(" \\[.*\\]$"));
  QString tip = action->toolTip();
  // Removing the old key first keeps hints from piling up: "Save [F2]" becomes "Save", then "Save
  // [F3]" for a new key, or stays "Save" for key 0.
  tip.remove(bracketedKey);
  const QString keyText = sequence.toString(QKeySequence::NativeText);
  if (!keyText.isEmpty()) tip += QStringLiteral(" [") + keyText + QLatin1Char(']');
  action->setToolTip(tip);
}

bool TesmorQMainWindow::event(QEvent* event) {
  // Accepting the override sends the key on as a key press, to the focus widget and
  // the application's hot keys, instead of firing a menu shortcut.
  if (event->type() == QEvent::ShortcutOverride && shortcutOverride) event->accept();
  return QMainWindow::event(event);
}

void TesmorQMainWindow::keyPressEvent(QKeyEvent* event) {
  // The application sees the event before QMainWindow does, and the base class gets it whatever
  // the application did. Presses and releases share this call, so only the event's type tells them
  // apart.
  app->handleKey(event);
  QMainWindow::keyPressEvent(event);
}

void TesmorQMainWindow::keyReleaseEvent(QKeyEvent* event) {
  app->handleKey(event);
  QMainWindow::keyReleaseEvent(event);
}

bool TesmorQMainWindow::hasUnsavedChanges() const {
  // Undoing back to the saved entry makes a stack count as saved again, but sceneModified_ stays
  // set until something clears it.
  return sceneModified_ || !isSaved(app->undoStack(false)) || !isSaved(app->undoStack(true));
}

void TesmorQMainWindow::closeEvent(QCloseEvent* event) {
  const auto closeEverything = [this, event] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      // The result of close is not looked at: a window that refuses stays open, and this one is
      // accepted all the same.
      if (window != this && window->isVisible()) window->close();
    }
    event->accept();
  };
  if (!hasUnsavedChanges()) {
    closeEverything();
    return;
  }
  const QMessageBox::StandardButton answer =
      prompts->warning(this, tr("Zubra Prosket"),
                       tr("The scene has been modified.\nDo you want to save your changes to a .prosket file?"),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  if (answer == QMessageBox::Save) {
    if (saveScene()) {
      sceneModified_ = false;
      closeEverything();
    } else {
      // A failed or cancelled save keeps the window open, so the changes are not lost.
      event->ignore();
    }
  } else if (answer == QMessageBox::Cancel) {
    event->ignore();
  } else {
    // Any answer other than Save or Cancel closes without saving.
    closeEverything();
  }
}
