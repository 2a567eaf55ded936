// What the window's file, recording and render parts need of its menu bar, tool bar and
// status line while those are not built: the Recent Files submenu, the two record
// actions, the status message and the render-state bits. The bars' own code replaces
// this file.
#include <QAction>
#include <QMenu>
#include <QStatusBar>

#include "ui/main_window_bars.h"
#include "ui/tesmor_main_window.h"

void TesmorQMainWindow::buildFileMenuSeam() {
  MainWindowBars& b = *bars;
  if (!b.recentFilesMenu) {
    b.recentFilesMenu = new QMenu(QStringLiteral("R&ecent Files"), this);
    b.recentFilesMenu->setToolTipsVisible(true);
    connect(b.recentFilesMenu, &QMenu::aboutToShow, this, [this] { fillRecentMenu(); });
  }
  if (!b.recordCameraAction) {
    b.recordCameraAction = new QAction(tr("&Record Camera Movement"), this);
    b.recordCameraAction->setCheckable(true);
    connect(b.recordCameraAction, &QAction::triggered, this, &TesmorQMainWindow::onRecord_internal);
  }
  if (!b.quickRecordAction) {
    b.quickRecordAction = new QAction(tr("Quick Record Viewport"), this);
    b.quickRecordAction->setCheckable(true);
    connect(b.quickRecordAction, &QAction::triggered, this, &TesmorQMainWindow::onQuickRecordVideo);
  }
}

void TesmorQMainWindow::showStatusMessage(const QString& text, int timeout) {
  bars->statusBar->showMessage(text, timeout);
}

void TesmorQMainWindow::updateRenderStatus(int bit, bool on) {
  if (on)
    renderStatusBits |= bit;
  else
    renderStatusBits &= ~bit;
}
