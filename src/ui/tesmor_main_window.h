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

#include <QHash>

#include <array>
#include <memory>
#include <vector>

#include "ui/light_file_choice.h"
#include "ui/main_window_interface.h"
#include "ui/main_window_meta_types.h"

class AppInterface;
class AppProps;
class AspectRatioWidget;
class CameraConfig;
class QFrame;
class QTableWidget;
class QTreeWidgetItem;
class SceneProps;
class TesmorAdvSettingsDialog;
class TesmorLightWidget;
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

  // The lights panel: an editor per light index, null for a light listed without one
  // (live-link or deleted); the mode of all editors; the recent photometric files and
  // light textures the editors choose from; the object tree's item of each object id; the
  // scene's sun light (-1 for none).
  TesmorLightWidget* addLightWidget(const zedx::LightEntry& entry, int lightIndex, const ZUtils::RefString& name);
  void clearLightWidgets();
  // Each group of identical lights shows as its first editor, unless showAllLights is set.
  void filterLightWidgets(const zedx::LightGroups& groups);
  TesmorLightWidget* lightWidgetAt(int lightIndex) const;
  // The sun label's click: Basic mode, every editor folded but the sun's, scrolled to.
  void showSunLightEditor();
  // The light list's buttons and the sun label.
  void connectLightListSignals();
  std::vector<TesmorLightWidget*> lightWidgets;
  LightUIMode lightMode = LightUIMode::Basic;
  LightFileChoice recentPhotometricFiles;
  LightFileChoice recentLightTextures;
  QHash<zedx::MovableUID, QTreeWidgetItem*> objectItems;
  int sunLightIndex = -1;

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
  void updateLight(int lightIndex, const zedx::LightEntry& lightData);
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

  bool sceneModified_ = false;
};
