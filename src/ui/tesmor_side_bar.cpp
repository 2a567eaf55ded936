/*
 * Turns clicks, double clicks and hovers on the tabs into showing, switching, placing and pinning
 * the panel. A click goes straight to onChange; a hover first runs through the delay timer,
 * onHoverTimeout and onHoverChange, and then takes the same path. The pinned flag and the hide
 * timer live in the auto-hider, so togglePinned and event change them there. The panel may be
 * destroyed before the bar, so code that uses it is reached through a null test.
 */
#include "ui/tesmor_side_bar.h"

#include <QEvent>
#include <QGridLayout>
#include <QHoverEvent>
#include <QIcon>
#include <QStackedWidget>

#include "ui/tesmor_widget_auto_hider.h"
#include "ui/ui_palette.h"

TesmorSideBar::TesmorSideBar(QStackedWidget* panel, bool rightSide, QWidget* parent)
    : QTabBar(parent), panel(panel), rightSide(rightSide) {
  setDrawBase(false);
  setAttribute(Qt::WA_Hover);  // the hover delay and the strip keeping a panel open need them
  setShape(rightSide ? QTabBar::RoundedEast : QTabBar::RoundedWest);
  autoHider = new TesmorWidgetAutoHider(panel, this);
  hoverTimer.setSingleShot(true);
  hoverTimer.setInterval(450);
  connect(&hoverTimer, &QTimer::timeout, this, &TesmorSideBar::onHoverTimeout);
  connect(autoHider, &TesmorWidgetAutoHider::timedOut, this, [this] { applyTabStyle(TabStyle::Inactive); });
  connect(this, &QTabBar::tabBarClicked, this, &TesmorSideBar::onChange);
  connect(this, &TesmorSideBar::hoveredTabChanged, this, &TesmorSideBar::onHoverChange);
  connect(this, &QTabBar::tabBarDoubleClicked, this, &TesmorSideBar::onPinUnpin);
  // However a floating panel goes (timer, focus, unpinning), its tab shows it hidden.
  panel->installEventFilter(this);
  connect(panel, &QObject::destroyed, this, [this] { this->panel = nullptr; });
  applyTabStyle(TabStyle::Inactive);
}

void TesmorSideBar::addPanelTab(const QIcon& icon, const QString& text, int pageIndex) {
  const int index = addTab(icon, text);
  setTabToolTip(index, QStringLiteral("Double click to pin/unpin"));
  setIconSize(QSize(24, 24));
  setTabData(index, pageIndex);
}

int TesmorSideBar::pageOf(int index) const {
  if (index < 0 || index >= count()) return -1;
  bool ok = false;
  // Missing tab data converts to 0, which is a real page, so ok tells the two apart.
  const int page = tabData(index).toInt(&ok);
  return ok ? page : -1;
}

void TesmorSideBar::applyTabStyle(TabStyle style) {
  const QPalette& palette = uiPalette();
  QColor text;
  QColor background;
  switch (style) {
    case TabStyle::Pinned:
      text = palette.color(QPalette::Highlight);
      background = palette.color(QPalette::Base);
      break;
    case TabStyle::Floating:
      text = palette.color(QPalette::WindowText);
      background = palette.color(QPalette::Base);
      break;
    case TabStyle::Inactive:
      text = palette.color(QPalette::PlaceholderText);
      background = palette.color(QPalette::Dark);
      break;
  }
  setStyleSheet(QStringLiteral("QTabBar::tab:selected { color: %1; background-color: %2; }")
                    .arg(text.name(), background.name()));
}

bool TesmorSideBar::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (panel && (type == QEvent::HoverEnter || type == QEvent::HoverMove || type == QEvent::HoverLeave)) {
    // Off the tabs the index is -1; the delay may run for it, but onHoverChange ignores it.
    const int index = tabAt(static_cast<QHoverEvent*>(event)->pos());
    if (type != QEvent::HoverLeave && autoHider->hideTimer.isActive()) {
      // The pointer came back from the panel to the strip: the panel stays.
      autoHider->hideTimer.stop();
      panel->show();
    }
    if (index == currentIndex() && panel->isVisible()) {
      hoverTimer.stop();
      hoveredIndex = -1;
    } else if (!hoverTimer.isActive() || index != hoveredIndex) {
      // Moves within one tab let the running delay go on; a move to another tab starts the 450 ms
      // again.
      hoveredIndex = index;
      hoverTimer.start();
    }
  }
  return QTabBar::event(event);
}

bool TesmorSideBar::eventFilter(QObject* object, QEvent* event) {
  // togglePinned clears pinned before it hides the panel, so unpinning gets through here too.
  if (panel && object == panel && event->type() == QEvent::Hide && !autoHider->pinned)
    applyTabStyle(TabStyle::Inactive);
  return QTabBar::eventFilter(object, event);
}

void TesmorSideBar::onHoverTimeout() {
  if (hoverOpens) emit hoveredTabChanged(hoveredIndex);
  hoveredIndex = -1;
}

void TesmorSideBar::onHoverChange(int index) {
  if (autoHider->pinned || index < 0) return;
  // Selecting a tab from code sends no tabBarClicked, so onChange is called by hand.
  setCurrentIndex(index);
  onChange(index);
}

void TesmorSideBar::onChange(int index) {
  if (ignoreNextClick) {
    ignoreNextClick = false;
    return;
  }
  const int page = pageOf(index);
  if (page < 0 || !panel) return;
  // Read before the page switch and the show below. With page 0 floating, a click on the tab of
  // page 1 finds the panel visible but the page changed, and so still stops the hide timer and
  // raises the panel.
  const bool wasVisible = panel->isVisible();
  if (!wasVisible) applyTabStyle(TabStyle::Floating);
  const bool pageChanged = panel->currentIndex() != page;
  panel->setCurrentIndex(page);
  if (autoHider->pinned) return;
  placeFloatingPanel();
  if (!wasVisible || pageChanged) {
    autoHider->hideTimer.stop();
    panel->show();
    panel->raise();  // over the viewport it floats on
  }
}

void TesmorSideBar::placeFloatingPanel() {
  // Positions are in the coordinates of the bar's parent, which the panel is expected to share. A
  // bar at y 20 over a bottom row starting at 470 gives a height of 450.
  const int width = panel->sizeHint().width();
  const int x = rightSide ? this->x() - width : this->x() + this->width();
  const int y = this->y();
  int bottom = parentWidget() ? parentWidget()->height() : y + panel->height();
  if (auto* grid = parentWidget() ? qobject_cast<QGridLayout*>(parentWidget()->layout()) : nullptr) {
    if (QLayoutItem* item = grid->itemAtPosition(3, 0)) bottom = item->geometry().top();
  }
  panel->setGeometry(x, y, width, bottom - y);
}

void TesmorSideBar::onPinUnpin(int index) {
  // Set for tabs without a page as well, since their click follows too. Without it the click after
  // an unpinning would reach onChange and open the hidden panel again.
  ignoreNextClick = true;
  if (pageOf(index) >= 0) togglePinned();
}

void TesmorSideBar::togglePinned() {
  if (!panel) return;
  auto* grid = parentWidget() ? qobject_cast<QGridLayout*>(parentWidget()->layout()) : nullptr;
  if (autoHider->pinned) {
    autoHider->pinned = false;
    autoHider->hideTimer.setInterval(600);
    // Removing the widget from the layout neither hides nor moves it, so hide has to follow.
    if (grid) grid->removeWidget(panel);
    panel->hide();
    applyTabStyle(TabStyle::Inactive);
  } else {
    autoHider->pinned = true;
    autoHider->hideTimer.stop();
    panel->show();
    if (grid) grid->addWidget(panel, 2, rightSide ? 3 : 1);
    applyTabStyle(TabStyle::Pinned);
  }
}
