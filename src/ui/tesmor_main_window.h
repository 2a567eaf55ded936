// The one top-level window of prosket: the viewport in its frame and aspect wrapper,
// the two side bars with the six scene-panel pages, the bars above and below the
// viewport, and the dialogs it owns. It hands every key press and release to the
// application, keeps menu shortcuts from stealing the application's hot keys, and asks
// before closing while the document has unsaved changes. The application creates it,
// calls postInit once the renderer runs and connects its signals; the window sees the
// application only through AppInterface.
#pragma once

#include <QHash>
#include <QItemSelection>
#include <QMainWindow>
#include <QHash>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVersionNumber>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ui/file_choice_menu.h"
#include "ui/light_file_choice.h"
#include "ui/main_window_interface.h"
#include "ui/main_window_meta_types.h"
#include "ui/object_list_entry.h"
#include "ui/object_tree_light_links.h"
#include "ui/recent_file_list.h"

class AppInterface;
class AppProps;
class AspectRatioWidget;
class CameraConfig;
class QFrame;
class QMenu;
class QPlainTextEdit;
class QGridLayout;
class QTableWidget;
class QTreeWidgetItem;
class SceneProps;
class TesmorAdvSettingsDialog;
class TesmorCameraWidget;
class TesmorLightWidget;
class TesmorMenuWithHover;
class TesmorPrefsDialog;
class TesmorSceneStatsDialog;
class TesmorSideBar;
class TesmorSnapshotProgressDialog;
class TesmorSnapshotStartDialog;
class TesmorSplashScreen;
class TesmorToolDialog;
class TesmorVideoStartDialog;
class TesmorViewportWidget;
class UiPrompts;
struct MainWindowBars;
struct SidePanelWidgets;
struct StatusFigures;

// The connections connectSignals made, by family.
struct WiringCounts {
  int forwarders = 0;        // a control's user edit records its property
  int direct = 0;            // a property's change sets its control
  int handlers = 0;          // a property's change converts or looks up, then sets
  int controlToControl = 0;  // rollouts, enabling, the importance-sampling rule
  int windowSlots = 0;
  int buttons = 0;           // buttons to window or application operations
  int cameraPanel = 0;       // the lens and exposure modes' layout, the lens coupling
  int dialogs = 0;           // the snapshot, sequence and video starts
  bool operator==(const WiringCounts&) const = default;
};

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

  // The scene and settings file dialogs (tesmor_main_window_files.cpp): each asks through
  // the prompts, hands the file to the application and reports the outcome in the status
  // line; a cancelled dialog does nothing.
  void openSceneDialog();
  void openSettingsFileDialog();
  bool saveSceneAs();
  void saveImage();
  bool saveImageInSceneFolder();
  // "defaults.prosket" in the application-data folder: overwritten with the current
  // settings, or restored from the built-in copy (each after a Yes).
  void saveDefaultSettings();
  void resetDefaultSettings();
  QString defaultSettingsPath() const;

  // The window's settings file "prosket.ini" (window_ini_settings.cpp): read once at the
  // end of postInit, written after each scene name and when the window goes. A value
  // that is missing or of the wrong kind keeps what the window has.
  void loadIniSettings();
  void saveIniSettings();
  QString iniSettingsPath() const;
  // The 37 preferences and their types, into persistedPreferences.
  void fillPersistedPreferences();
  // The six lists in the file's order.
  std::array<RecentFileList*, 6> recentLists();
  // Rebuilds the Recent Files submenu from recentFiles.
  void fillRecentMenu();

  // The image and video names for a render or capture; empty when cancelled. type is a
  // sequence's output bits: 2 MP4 only, 4 Matroska only, else both.
  QString saveImageDialog();
  QString saveVideoDialog(int type);
  // The "Toggle Camera Recording" key.
  void toggleCameraRecording();
  // Starts (or, with stopOnly, stops) a capture as the quick-record action toggles.
  void setVideoCapture(bool stopOnly);
  // "Record Viewport to File...": the video start dialog, told whether audio can be
  // captured, the viewport's size and the key that stops the capture.
  void recordViewportToFile();
  // The start signals of the snapshot and video dialogs (connectSignals' dialogs group).
  void connectDialogStarts();
  void startSnapshotFromDialog();
  void startSequenceFromDialog(int outputTypes);
  void startRecordingFromDialog();

  // Builds the six pages, their stacks and both side bars into a fresh panel record.
  void buildScenePanel();

  // Places the camera sections into the "Basic" group: creates them first (rebuild false,
  // once), or only places them again after a lens or exposure mode change (true).
  void rebuildCameraPanel(bool rebuild);
  // Makes every connection between the side panels, the scene properties, the
  // application and the window's slots. postInit calls it once the settings file is
  // read; any later call does nothing. Then each user edit of a bound control is one
  // AppInterface::changeProperty, each property change sets its control, and a
  // re-announce (SceneProps::notifyAll) sets every control and records nothing.
  void connectSignals();
  WiringCounts wiringCounts;
  // Switches the lights panel to "Basic", folds every light editor and opens the sun's.
  void showSunLightEditor();
  // Fills the six shortcut tables from the application's hot keys; with update set only
  // the key column of the rows already there is rewritten.
  void fillShortcutTables(bool update);
  // One hot key's row: its command name and keys at row `row` (nothing for an id without
  // a name); the row counter advances.
  void addShortcutRow(int keyId, int& row, QTableWidget* table, bool update);

  // The status line: a message, red when it mentions an error, yellow for a warning,
  // for timeout milliseconds (0: until the next one).
  void showStatusMessage(const QString& text, int timeout);
  // The GPU, frame-rate and video-memory labels, from the frame step's figures.
  void updateStatusInfo(const StatusFigures& figures);
  // "2 x A, B" for devices named A, A and B.
  void setGpuNames(const QStringList& names);
  // The four undo and redo actions after a stack changed (lastOp 1: an undo was done,
  // 2: a redo), with the names of the entries now on either side (" " for a nameless
  // one, empty for none).
  void updateUndoRedoActions(int lastOp, bool camera, const QString& undoText, const QString& redoText);
  // Gives the action registered under a hot-key id its key and tool-tip hint.
  void updateActionShortcut(int keyId, int key);
  // The animation bar follows the camera animation: speed, play state, loop face,
  // range, trims and playhead; collisions stay off while it plays.
  void updateAnimationControls(bool playing);
  // Sets or clears a render state (1 paused, 2 camera recording, 4 high-quality render,
  // 8 video capture, 16 live-link client; 0 only redraws) and shows the first that is set
  // in the status line and as the viewport's frame.
  void updateRenderStatus(int bit, bool on);
  QSize toolBarIconSize() const;

  // View state (tesmor_main_window_view_state.cpp). The panels' right-click reset values,
  // from the settings now in force: at start-up, after a scene opened and after the
  // default settings were saved or reset.
  void fillCameraPanelValues();
  // Full screen and back, restoring a
  // maximized window at its earlier size.
  void toggleFullscreen();
  // The clean viewport: false hides every visible bar, panel and window and remembers
  // them; true shows what it hid. Other combinations do nothing.
  void setPanelsHidden(bool show);
  void setLiveLinkStatus(LiveLinkInfo info);
  // False, changing nothing, while the collision action is disabled.
  bool setCollisionsStatus(bool enabled, bool quiet);
  // The sun's light index (-1: none) and name (null: "N/A").
  void setSunInfo(int sunLightIndex, const QString& sunName);
  // Brings the pause action to !pause and runs the pause slot once per change.
  void setRenderingState(bool pause);
  // The information windows (tesmor_main_window_info_windows.cpp): made on first use,
  // kept, shown again.
  void showShortcutsWindow();
  void showDebugLogWindow();
  void showAboutBox();
  // Searches the view from its cursor (or the start of its selection); nothing for "".
  static void findInLog(QPlainTextEdit* view, const QString& text, bool fromSelectionStart, bool forward);
  // Appends what the log gained since the view's "len" property.
  void refreshDebugLog(QPlainTextEdit* view);
  // The About window's rich text: name, maker, version, build, hash and date.
  QString aboutText() const;
  // Opens the snapshot start dialog for one image or for a sequence.
  void openSnapshotDialog(bool sequence);
  void openLutDialog();
  void openEnvironmentDialog();
  void openBackgroundDialog();
  // A tick of the render-state blink (phase in milliseconds, the label's HTML template).
  void blinkStatus(qint64 phase, const QString& format);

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
  // The wiring's object tree and materials group, and its camera-list range.
  void connectObjectTreeGroup();
  void connectCameraListGroup();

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
  // The lights panel: an editor per light index, null for a light listed without one
  // (live-link or deleted); the mode of all editors; the photometric files and light
  // textures the editors choose from (over the recent lists and menus below).
  TesmorLightWidget* addLightWidget(const zedx::LightEntry& entry, int lightIndex, const ZUtils::RefString& name);
  void clearLightWidgets();
  // Each group of identical lights shows as its first editor, unless showAllLights is set.
  void filterLightWidgets(const zedx::LightGroups& groups);
  TesmorLightWidget* lightWidgetAt(int lightIndex) const;
  // The light list's mode buttons and panel-wide buttons (connectSignals' lights group).
  void connectLightListSignals();
  std::vector<TesmorLightWidget*> lightWidgets;
  LightUIMode lightMode = LightUIMode::Basic;
  LightFileChoice photometricChoice;
  LightFileChoice lightTextureChoice;
  // The recent files of each kind, most recent first.
  RecentFileList recentFiles{QStringLiteral("RecentFiles")};
  RecentFileList recentLUTs{QStringLiteral("RecentLUTs")};
  RecentFileList recentEnvs{QStringLiteral("RecentEnvs")};
  RecentFileList recentBackgrounds{QStringLiteral("RecentBackgrounds")};
  RecentFileList recentPhotometricFiles{QStringLiteral("RecentPhotometricFiles")};
  RecentFileList recentLightTextures{QStringLiteral("RecentLightTexture")};
  // The light editor's file choice menus and the folders its dialogs start in while
  // their list is empty (the folder of the scene opened last; not kept between runs).
  TesmorMenuWithHover* photometricMenu = nullptr;
  TesmorMenuWithHover* lightTextureMenu = nullptr;
  QString photometricDefaultFolder;
  QString lightTextureDefaultFolder;
  // The last folder of each file dialog (empty: none yet), kept in "DialogLocations".
  struct DialogLocations {
    QString openScene, openEnv, openBackground, openLUT, saveConfig, saveImage, saveVideo;
  } dialogLocations;
  // The preferences kept in "Preferences": AppProps property name to the type a stored
  // value must convert to; postInit fills it.
  QHash<QString, int> persistedPreferences;
  // Where prosket.ini and defaults.prosket live: Qt's application-data folder.
  QString appDataFolder;
  // Made on the first snapshot or sequence.
  TesmorSnapshotProgressDialog* snapshotProgressDialog = nullptr;
  // Where the built-in look-up tables are: "samples/LUT" beside the program.
  QString builtInLutFolder;
  // Shown from the constructor until postInit finishes it on the window.
  QPointer<TesmorSplashScreen> splash;
  // The sun light's index in the light list, as the application last gave it (-1: none).
  int sunLightIndex = -1;
  // What the clean viewport hid, in hiding order; empty while the panels show.
  QList<QPointer<QWidget>> hiddenPanels;
  // The window before it went full screen.
  Qt::WindowStates savedWindowStates;
  QSize savedWindowSize;
  // The information windows, null until first use; a detached log window is no longer
  // the window's.
  QWidget* shortcutsWindow = nullptr;
  QWidget* aboutWindow = nullptr;
  QWidget* debugLogWindow = nullptr;

  // While set, a key that is also a menu shortcut reaches the focus widget and the
  // application as a key press.
  bool shortcutOverride = true;
  // The user asked for the update check (the answer is then shown even without an update).
  bool updateCheckAsked = false;
  QString gpuNames;
  int renderStatusBits = 0;
  QTimer blinkTimer;
  // Milliseconds since the epoch, for the blink's phase.
  std::function<qint64()> clock;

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
  void buildMenuEntries();
  void buildToolBar();
  void buildAnimationBar();
  void buildStatusBar();
  void placeInCentralGrid();
  // Opens an address from outside (the update check) only when it is an http or https
  // address with a host.
  void openWebAddress(const QString& url);
  // The scene toggles and sliders write only what the user changed: not while a
  // document loads, the property announces itself or the scene re-announces.
  void editSceneProperty(const char* key, const QVariant& value);
  // Makes a play action the play button's face; the play key (hot-key id 11) goes with it.
  void setPlayFace(QAction* face);
  bool hasUnsavedChanges() const;
  // The tree's releasing and clearing of light editors through the lights panel.
  void linkLightEditorsToTree();
  void deleteObjectItem(QTreeWidgetItem* item, bool withChildren, bool ask);
  void forgetObjectItems(QTreeWidgetItem* item, bool withDescendants);
  void selectObjectItems(const MovableUidTable* ids, bool select);
  void updateSelectionButtons();
  void moveCamera(int from, int to);

  // Counts tree deletions and clears: a menu built before one does nothing.
  int objectTreeGeneration_ = 0;
  // Asks for an image name and saves the current output to it; false when cancelled.
  bool saveChosenImage();
  // What the clean viewport may hide, in order (null entries for windows not made yet).
  QList<QWidget*> cleanViewportCandidates() const;
  // The seven tool actions by tool number 1 to 7.
  QList<QAction*> toolActions() const;
  // The widgets the icon size applies to.
  QList<QWidget*> iconSizedWidgets() const;
  // The canonical folder of the scene file; empty when none is known or it is gone.
  QString sceneFolder() const;
  // A dialog's start folder: the remembered one, else the scene's.
  QString dialogStartFolder(const QString& remembered) const;
  void openImageFileDialog(const QString& title, const QString& filter, QString& folder, RecentFileList& recent,
                           void (AppInterface::*open)(const QString&));
  // The three scene-panel file menus: each fill, and the check when one closes.
  void connectFileChoiceMenus();
  FileChoiceCallback menuChoice(TesmorMenuWithHover* menu, RecentFileList* recent,
                                void (AppInterface::*open)(const QString&));

  // The camera sections: each takes the "Basic" grid and the row before its own, which
  // it advances to the row it fills.
  void buildResolutionSection(QGridLayout* grid, int& row, bool rebuild);
  void buildLensSection(QGridLayout* grid, int& row, bool rebuild);
  void buildExposureSection(QGridLayout* grid, int& row, bool rebuild);
  void buildDofSection(QGridLayout* grid, int& row, bool rebuild);
  void buildTiltShiftSection(QGridLayout* grid, int& row, bool rebuild);
  // Hides a section's shown popup, or shows it beside its button.
  void toggleSectionPopup(TesmorToolDialog* popup, QWidget* button);

  bool sceneModified_ = false;
  bool signalsConnected_ = false;
  // The settings file was read: until then the window has nothing of its own to write.
  bool iniSettingsLoaded_ = false;
};
