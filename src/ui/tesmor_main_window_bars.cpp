// The bars above and below the viewport.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>

#include "ui/main_window_bars.h"
#include "ui/tesmor_main_window.h"

// Allocates the holder behind `bars` and fills it with the window's menu, tool, animation and
// status bars. It has to run before code that goes through `bars`, such as showStatusMessage,
// which dereferences it without a check.
void TesmorQMainWindow::buildMenus() {
  bars = std::make_unique<MainWindowBars>();
  MainWindowBars& b = *bars;
  b.menuBar = new QMenuBar(this);
  b.toolBar = new QToolBar(this);

  b.animationBar = new QWidget(this);
  b.animationGrid = new QGridLayout(b.animationBar);
  b.animationGrid->setSpacing(2);
  b.animationGrid->setContentsMargins(2, 2, 2, 2);

  b.bottomStrip = new QWidget(this);
  auto* strip = new QHBoxLayout(b.bottomStrip);
  strip->setSpacing(8);
  strip->setContentsMargins(8, 0, 8, 0);
  // Created without a parent: adding it to the strip's layout below makes bottomStrip its owner,
  // as for the status bar.
  b.progressBar = new QProgressBar;
  b.progressBar->setTextVisible(true);
  b.progressBar->setRange(0, 1000);
  b.progressBar->setSizePolicy(QSizePolicy::Fixed, b.progressBar->sizePolicy().verticalPolicy());
  b.progressBar->hide();
  b.statusBar = new QStatusBar;
  b.statusBar->setSizeGripEnabled(false);
  strip->addWidget(b.progressBar);
  strip->addWidget(b.statusBar);
}
