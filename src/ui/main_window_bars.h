// The main window's bars around the viewport and the actions in them: the menu bar and
// the main tool bar above it, the animation bar and the bottom strip (progress bar and
// status bar) below it. Pointers only; every widget and action is the window's child.
#pragma once

#include <QMap>

#include "ui/tesmor_spin_box.h"

class QAction;
class QGridLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QRadioButton;
class QStatusBar;
class QToolBar;
class QToolButton;
class QWidget;
class TesmorAnimationEditor;
class TesmorComboBox;
class TesmorSliderEdit;
class TesmorTimeline;
class ToolGroup;

struct MainWindowBars {
  QMenuBar* menuBar = nullptr;
  QMenu* fileMenu = nullptr;
  QMenu* recentFilesMenu = nullptr;
  QMenu* editMenu = nullptr;
  QMenu* selectMenu = nullptr;
  QMenu* viewMenu = nullptr;
  QMenu* toolsMenu = nullptr;
  QMenu* liveLinkMenu = nullptr;
  QMenu* helpMenu = nullptr;
  // The commands the application's hot keys name (ids 7 to 47), by hot-key id.
  QMap<int, QAction*> actionsByKeyId;

  QAction* quitAction = nullptr;
  QAction* snapshotAction = nullptr;
  QAction* sequenceAction = nullptr;
  QAction* recordCameraAction = nullptr;
  QAction* quickRecordAction = nullptr;
  QAction* recordToFileAction = nullptr;
  QAction* startLiveLinkAction = nullptr;
  QAction* stopLiveLinkAction = nullptr;
  QAction* changePortAction = nullptr;
  QAction* liveLinkOnStartAction = nullptr;
  QAction* liveLinkStatusAction = nullptr;

  QToolBar* toolBar = nullptr;
  // Checked while rendering runs.
  QAction* pauseAction = nullptr;
  QAction* opacityAction = nullptr;
  QAction* collisionAction = nullptr;
  QAction* freeLookAction = nullptr;
  TesmorComboBox* coordinateSpaceCombo = nullptr;
  QToolButton* selectButton = nullptr;
  QAction* selectAction = nullptr;
  QAction* selectGroupAction = nullptr;
  QAction* moveAction = nullptr;
  QAction* rotateAction = nullptr;
  QAction* scaleAction = nullptr;
  QAction* movePivotAction = nullptr;
  QToolButton* pivotButton = nullptr;
  QAction* pivotActions[3] = {};
  QAction* precisionAction = nullptr;
  QAction* pickFocusAction = nullptr;
  TesmorSliderEdit* exposureSlider = nullptr;
  TesmorSliderEdit* denoiserSlider = nullptr;
  QAction* lutAction = nullptr;
  QAction* bloomAction = nullptr;
  ToolGroup* toolGroup = nullptr;

  // A plain widget with a grid: the animation settings and editor in row 0, the
  // playback controls and the time ruler in row 1.
  QWidget* animationBar = nullptr;
  QGridLayout* animationGrid = nullptr;
  QWidget* animationSettings = nullptr;
  TesmorAnimationEditor* animationEditor = nullptr;
  QWidget* rightFiller = nullptr;
  QToolButton* editorToggleButton = nullptr;
  TesmorDoubleSpinBox* playbackSpeed = nullptr;
  QToolButton* playButton = nullptr;
  QAction* playOnceAction = nullptr;
  QAction* playLoopAction = nullptr;
  TesmorTimeline* timeline = nullptr;
  QAction* quickSnapshotAction = nullptr;
  QRadioButton* timeMode = nullptr;
  QRadioButton* framesMode = nullptr;
  TesmorDoubleSpinBox* timeSnap = nullptr;
  TesmorIntSpinBox* frameSnap = nullptr;
  TesmorDoubleSpinBox* duration = nullptr;
  TesmorIntSpinBox* durationFrames = nullptr;
  TesmorDoubleSpinBox* frameRate = nullptr;

  // The progress bar, then the status bar with its four permanent labels.
  QWidget* bottomStrip = nullptr;
  QProgressBar* progressBar = nullptr;
  QStatusBar* statusBar = nullptr;
  QLabel* renderStatusLabel = nullptr;
  QLabel* gpuLabel = nullptr;
  QLabel* fpsLabel = nullptr;
  QLabel* vramLabel = nullptr;
};
