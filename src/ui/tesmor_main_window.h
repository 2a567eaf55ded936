// The one top-level window of prosket: the viewport in its frame and aspect wrapper,
// the two side bars with the six scene-panel pages, the bars above and below the
// viewport, and the dialogs it owns. It hands every key press and release to the
// application, keeps menu shortcuts from stealing the application's hot keys, and asks
// before closing while the document has unsaved changes. The application creates it,
// calls postInit once the renderer runs and connects its signals; the window sees the
// application only through AppInterface.
#pragma once

#include <QItemSelection>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QVersionNumber>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ui/main_window_interface.h"
#include "ui/main_window_meta_types.h"
#include "ui/object_list_entry.h"
#include "ui/object_tree_light_links.h"

class AppInterface;
class AppProps;
class AspectRatioWidget;
class CameraConfig;
class QFrame;
class QMenu;
class QTableWidget;
class QTreeWidgetItem;
class SceneProps;
class TesmorAdvSettingsDialog;
class TesmorCameraWidget;
class TesmorMenuWithHover;
class TesmorPrefsDialog;
class TesmorSceneStatsDialog;
class TesmorSideBar;
class TesmorSnapshotStartDialog;
class TesmorVideoStartDialog;
class TesmorViewportWidget;
class UiPrompts;
struct MainWindowBars;
struct SidePanelWidgets;

class TesmorQMainWindow : public QMainWindow, public MainWindowInterface {
  Q_OBJECT

 public:
  TesmorQMainWindow(AppInterface* app, AppProps* appProps, SceneProps* sceneProps, UiPrompts* prompts);
  ~TesmorQMainWindow() override;

  // Once the renderer core runs: shows the window, pins both side bars, folds the
  // collapsed sections and sizes the window for the viewport's preferred size.
  void postInit();

  // Sets the action's shortcut (none for key 0) and ends its tool tip with the key in
  // brackets, replacing an earlier bracketed key.
  static void setActionShortcutHint(QAction* action, int key);

  // Work no undo stack records (a deletion from the object tree, a new saved camera):
  // the close prompt asks while it is set. A successful save, clearing the scene's
  // interface and loading a scene or document clear it.
  void setSceneModified(bool modified) { sceneModified_ = modified; }
  bool isSceneModified() const { return sceneModified_; }

  // Saves the document; false when it was not saved (failed or cancelled).
  bool saveScene();

  // Builds the six pages, their stacks and both side bars into a fresh panel record.
  void buildScenePanel();

  // MainWindowInterface.
  void applyRenderResolution(QSize resolution) override;
  void setRecordVideoChecked(bool checked) override;
  QAction* renderAction() override;
  // The saved-camera list's order (-1 and no move until the list is built).
  int cameraWidgetIndex(CameraConfig* camera) const override;
  void moveCameraBefore(CameraConfig* dragged, CameraConfig* target) override;
  void moveCameraAfter(CameraConfig* dragged, CameraConfig* target) override;

  AppInterface* const app;
  AppProps* const appProps;
  SceneProps* const sceneProps;
  UiPrompts* const prompts;

  std::unique_ptr<SidePanelWidgets> panel;
  std::unique_ptr<MainWindowBars> bars;
  TesmorSideBar* leftSideBar = nullptr;
  TesmorSideBar* rightSideBar = nullptr;
  TesmorViewportWidget* viewport = nullptr;
  QFrame* viewportFrame = nullptr;
  AspectRatioWidget* aspectWrapper = nullptr;

  TesmorPrefsDialog* prefsDialog = nullptr;
  TesmorAdvSettingsDialog* advSettingsDialog = nullptr;
  TesmorSceneStatsDialog* sceneStatsDialog = nullptr;
  TesmorSnapshotStartDialog* snapshotStartDialog = nullptr;
  TesmorVideoStartDialog* videoStartDialog = nullptr;
  // The shortcuts window's tables ("Command", "Shortcut"), without a parent.
  std::array<std::unique_ptr<QTableWidget>, 6> shortcutTables;
  // The file choice menus of the colour table, the environment and the background.
  TesmorMenuWithHover* lutMenu = nullptr;
  TesmorMenuWithHover* envMenu = nullptr;
  TesmorMenuWithHover* backgroundMenu = nullptr;

  // The object tree (tesmor_main_window_objects.cpp). An item's Qt::UserRole holds its
  // object id, Qt::UserRole + 1 a light object's editor.
  // Adds one item per entry, the consecutive children of one parent in one insertion.
  void processObjectList(const ObjectListTable& list);
  // The scene ended: the tree, the materials, the light editors and the saved cameras go.
  void clearSceneUi();
  // The tree's context menu for a click at pos (tree coordinates), its entries bound to
  // their deletions; runObjectTreeMenu shows it at pos and deletes it.
  QMenu* buildObjectTreeMenu(QPoint pos);
  void runObjectTreeMenu(QMenu* menu, QPoint pos);
  // Tree order of two items with their column-0 indexes: a parent before its children,
  // siblings by row.
  using ObjectTreeEntry = std::pair<QTreeWidgetItem*, QModelIndex>;
  static bool treeItemLess(const ObjectTreeEntry& a, const ObjectTreeEntry& b);
  // The wiring's object tree, materials and camera-list groups.
  void connectObjectPanelSignals();

  // Object id to its item (the later of two items with one id); never a deleted item.
  std::map<zedx::MovableUID, QTreeWidgetItem*> objectItems;
  // Set while the window forwards a tree change or applies the scene's selection, so the
  // change coming back is not forwarded again.
  bool syncGuard = false;
  ObjectTreeLightLinks lightLinks;

  // The saved-camera list (tesmor_main_window_cameras.cpp): entry i shows camera i of
  // the application's list; position 0 is the home camera.
  void addCameraWidget(CameraConfig* camera);
  void setCurrentCamera(CameraConfig* camera);
  void rebuildCameraList();
  std::vector<TesmorCameraWidget*> cameraWidgets;
  int currentCameraIndex = 0;
  // An entry was added: the list's next growth scrolls to it.
  bool scrollToNewCamera = false;
  // Milliseconds; entries' scroll requests within 150 ms of the last scroll or layout
  // are dropped.
  std::function<qint64()> cameraScrollClock;
  qint64 cameraScrollStart = 0;

  // While set, a key that is also a menu shortcut reaches the focus widget and the
  // application as a key press.
  bool shortcutOverride = true;
  // The user asked for the update check (the answer is then shown even without an update).
  bool updateCheckAsked = false;

 signals:
  void fullscreenToggled(bool fullscreen);
  void lightModeUsed(LightUIMode mode);
  void dialogAdvancedActivated();
  void dialogOptionsActivated();
  void viewportStrechingDisabled();
  void updateLinkClicked();
  void updateCheckRequested();
  void animationEdited();

 public slots:
  void updateLoadInfo(const char* loadInfoString);
  void updateGeomInfo(const char* geomInfoString);
  void updateLight(int lightIndex, zedx::Light lightData);
  void updateSelectedObjects(const ZE::Table<zedx::MovableUID>* removedSelection,
                             const ZE::Table<zedx::MovableUID>* addedSelection,
                             const ZE::Table<int, -1>* removedLights, const ZE::Table<int, -1>* addedLights);
  void updateObjectVisibility(zedx::MovableUID uid, bool visible);
  void beginSnapshotSequence(int numFrames);
  void updateSnapshotProgress(int frame, int samples, int maxSamples);
  void endSnapshot(float secondsElapsed, int frameNumber, int totalFrames, bool aborted);
  void endSequence(float secondsElapsed, int frameNumber, int totalFrames, bool aborted);
  void onToggleHoverTabs_internal(int enableHover) override;
  void onChangeIconSize_internal(int pxSize) override;
  void onNavigationPresetChanged();
  void onNavigationPivotTypeChanged(int navPivotType);
  void onShowAllLightsChanged(bool ahowAllLightsCheked);
  void onAlwaysOnTop(bool onTop);
  void onUpdateAvailable(QVersionNumber version, QString name, QString url);
  void onUpdateNotAvailable();
  void onPause_internal(bool rendering) override;
  void onRecord_internal(bool checked);
  void onQuickRecordVideo(bool checked);
  void onRecordVideo(QString fileName, bool generateName);
  void onStopVideo() override;
  void onLightsEnabledOne_internal(zedx::MovableUID uid, bool enabled);
  void onLightsMode_internal(LightUIMode mode);
  void onSceneFilename_internal(QString fileName);
  void onToolChoice_internal(int tool);
  void onObjectExpanded_internal(QModelIndex index);
  void onObjectSelectionChanged_internal(QItemSelection selected, QItemSelection deselected);
  void onObjectItemChange_internal(QTreeWidgetItem* item, int column);
  void onObjectTreeCustomMenu(QPoint pos);
  void onObjectDelete_internal(QList<QTreeWidgetItem*> items, bool withChildren, bool ask);
  void onSelectByMtl_internal();
  void onAssignMtlToSel_internal();
  void onCamListRangeChange_internal(int min, int max);
  void onToggleAnimation_internal(bool checked);
  void onAnimationPos_internal(double time);
  void onToggleAllLights_internal(bool lightsOn);
  void onExpandAllLights_internal(bool expand);
  void onUngroupSelectedLights_internal();
  void onSelectionAvailable(bool selectionAvailable);
  void onToggleAnimEditor(bool checked);
  void onLUTMenuAboutToShow();
  void onEnvMenuAboutToShow();
  void onBackgroundMenuAboutToShow();
  void onEnvironmentWidgetsUpdate();
  void onBackgroundWidgetsUpdate();
  void onExposureModeUpdate(int value);
  void onUseFoV(bool use);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The bars above and below the viewport.
  void buildMenus();
  void placeInCentralGrid();
  bool hasUnsavedChanges() const;
  void deleteObjectItem(QTreeWidgetItem* item, bool withChildren, bool ask);
  void forgetObjectItems(QTreeWidgetItem* item, bool withDescendants);
  void selectObjectItems(const MovableUidTable* ids, bool select);
  void updateSelectionButtons();
  void moveCamera(int from, int to);
  void showListStatus(const QString& text, int timeout);

  bool sceneModified_ = false;
  // Counts tree deletions and clears: a menu built before one does nothing.
  int objectTreeGeneration_ = 0;
};
