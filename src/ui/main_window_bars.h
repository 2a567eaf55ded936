// The main window's bars around the viewport: the menu bar and the main tool bar above
// it, the animation bar and the bottom strip (progress bar and status bar) below it.
// Pointers only; every widget is the window's child.
#pragma once

class QGridLayout;
class QAction;
class QHBoxLayout;
class QMenu;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QToolBar;
class QWidget;

struct MainWindowBars {
  QMenuBar* menuBar = nullptr;
  QMenu* recentFilesMenu = nullptr;
  QAction* recordCameraAction = nullptr;
  QAction* quickRecordAction = nullptr;
  QToolBar* toolBar = nullptr;
  // A plain widget with a grid: the animation settings and editor in row 0, the
  // playback controls and the time ruler in row 1.
  QWidget* animationBar = nullptr;
  QGridLayout* animationGrid = nullptr;
  // The progress bar, then the status bar.
  QWidget* bottomStrip = nullptr;
  QProgressBar* progressBar = nullptr;
  QStatusBar* statusBar = nullptr;
};
