/*
 * Drives the bar with mouse, hover and focus events in a small window and checks the panel's
 * visibility, page, pin state, grid place and tab colours. A table lists step sequences with the
 * state expected at the end; separate tests cover the geometry on both sides and the timers. The
 * table's timer steps fire the timeouts by hand, so no case has to wait for a delay.
 */
#include "ui/tesmor_side_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLineEdit>
#include <QStackedWidget>

#include <string>
#include <vector>

#include "ui/tesmor_widget_auto_hider.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// The whole style sheets are compared as text, so a change to the format string or to the palette
// colours used in applyTabStyle has to be repeated in these three.
const QString kPinned =
    QStringLiteral("QTabBar::tab:selected { color: #7ab7d2; background-color: #303030; }");
const QString kFloating =
    QStringLiteral("QTabBar::tab:selected { color: #c2c5c9; background-color: #303030; }");
const QString kInactive =
    QStringLiteral("QTabBar::tab:selected { color: #888888; background-color: #242424; }");

// A window laid out as the main window is: the left bar at row 2, column 0, the viewport
// at column 2, the bottom strip at row 3. Tabs 0 to 2 open pages 0 to 2, tab 3 has none.
struct SideBarWindow {
  // Declared first, because later members are built with it as their parent; it also owns its
  // child widgets and deletes them when it goes.
  QWidget window;
  QGridLayout* grid = new QGridLayout(&window);
  QStackedWidget* panel = new QStackedWidget(&window);
  QLineEdit* pageField = new QLineEdit;
  QLineEdit* viewportField = new QLineEdit;
  QWidget* bottom = new QWidget;
  TesmorSideBar* bar = new TesmorSideBar(panel, false, &window);

  SideBarWindow() {
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* first = new QWidget;
    first->setMinimumWidth(180);
    pageField->setParent(first);
    panel->addWidget(first);
    panel->addWidget(new QWidget);
    panel->addWidget(new QWidget);
    // A child that was not hidden explicitly would appear together with the window, and the cases
    // start from a hidden panel.
    panel->hide();
    grid->addWidget(bar, 2, 0, Qt::AlignTop);
    grid->addWidget(viewportField, 2, 2);
    bottom->setFixedHeight(30);
    grid->addWidget(bottom, 3, 0, 1, 4);
    for (const char* name : {"Camera", "Post", "Render"}) {
      // count is read before the tab is added, so it equals the new tab's index: 0, 1 and 2.
      bar->addPanelTab(QIcon(), QString::fromLatin1(name), static_cast<int>(bar->count()));
    }
    bar->addPanelTab(QIcon(), QStringLiteral("Nothing"), -1);
    window.resize(800, 500);
    window.show();
    // The focus steps need an active window, since setFocus gives a widget the keyboard focus only
    // there.
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }

  QPoint tab(int index) const { return bar->tabRect(index).center(); }
  bool pinned() const { return bar->autoHider->pinned; }
};

// The digits are tab indexes. HoverOpens is no event: it switches the preference on, so it comes
// before the hover steps that need it.
enum class Step {
  Click0,
  Click1,
  Click3,
  ClickStrip,
  DoubleClick1,
  DoubleClick3,
  Hover0,
  Hover1,
  Hover3,
  HoverLeaveStrip,
  HoverTimeout,
  PanelEnter,
  PanelLeave,
  HideTimeout,
  FocusPage,
  FocusViewport,
  HoverOpens,
};

struct Expect {
  bool visible;
  int page;  // the panel's current page
  bool pinned;
  const QString* style;
};

struct SideBarCase {
  const char* name;
  std::vector<Step> steps;
  Expect after;
};

void run(SideBarWindow& w, Step step) {
  TesmorSideBar* bar = w.bar;
  switch (step) {
    case Step::Click0:
      uitest::click(bar, w.tab(0));
      break;
    case Step::Click1:
      uitest::click(bar, w.tab(1));
      break;
    case Step::Click3:
      uitest::click(bar, w.tab(3));
      break;
    case Step::ClickStrip:
      uitest::click(bar, QPoint(bar->width() / 2, bar->height() - 1));
      break;
    case Step::DoubleClick1:
      uitest::doubleClick(bar, w.tab(1));
      break;
    case Step::DoubleClick3:
      uitest::doubleClick(bar, w.tab(3));
      break;
    case Step::Hover0:
      uitest::hoverMove(bar, w.tab(0));
      break;
    case Step::Hover1:
      uitest::hoverMove(bar, w.tab(1));
      break;
    case Step::Hover3:
      uitest::hoverMove(bar, w.tab(3));
      break;
    case Step::HoverLeaveStrip:
      uitest::hoverLeave(bar);
      break;
    // The timers' own signal, as when they fire.
    case Step::HoverTimeout:
      // timeout is a private signal that outside code cannot emit, so it is invoked by name; the
      // timer itself is not stopped by this.
      QMetaObject::invokeMethod(&bar->hoverTimer, "timeout");
      break;
    case Step::HideTimeout:
      QMetaObject::invokeMethod(&bar->autoHider->hideTimer, "timeout");
      break;
    case Step::PanelEnter:
      uitest::hoverEnter(w.panel, QPoint(5, 5));
      break;
    case Step::PanelLeave:
      uitest::hoverLeave(w.panel);
      break;
    case Step::FocusPage:
      w.pageField->setFocus();
      break;
    case Step::FocusViewport:
      w.viewportField->setFocus();
      break;
    case Step::HoverOpens:
      bar->hoverOpens = true;
      break;
  }
}

// A case that opens nothing expects page 0, where the stacked panel starts; hiding keeps the page,
// so unpinning after a double click on tab 1 ends with page 1. In the hover case that moves
// between tabs, Hover0 starts the delay for tab 0, Hover1 puts 1 in hoveredIndex, and the timeout
// opens page 1. With hover opening off, Hover0 still stops the hide timer after PanelLeave, but
// the timeout emits nothing, so page 1 stays.
const SideBarCase kCases[] = {
    {"a click opens the page floating", {Step::Click1}, {true, 1, false, &kFloating}},
    {"a click on the shown tab changes nothing", {Step::Click1, Step::Click1}, {true, 1, false, &kFloating}},
    {"a click on another tab switches the page", {Step::Click0, Step::Click1}, {true, 1, false, &kFloating}},
    {"a tab without a page ignores clicks", {Step::Click3}, {false, 0, false, &kInactive}},
    {"a click on the empty strip does nothing", {Step::ClickStrip}, {false, 0, false, &kInactive}},
    {"a double click pins; its click is swallowed", {Step::DoubleClick1}, {true, 1, true, &kPinned}},
    {"a second double click unpins and hides",
     {Step::DoubleClick1, Step::DoubleClick1},
     {false, 1, false, &kInactive}},
    {"a click after pinning keeps the panel pinned",
     {Step::DoubleClick1, Step::Click0},
     {true, 0, true, &kPinned}},
    {"a tab without a page ignores double clicks", {Step::DoubleClick3}, {false, 0, false, &kInactive}},
    {"hover opening off: a hover never opens",
     {Step::Hover1, Step::HoverTimeout},
     {false, 0, false, &kInactive}},
    {"hover opening on: the hovered tab opens",
     {Step::HoverOpens, Step::Hover1, Step::HoverTimeout},
     {true, 1, false, &kFloating}},
    {"a hover moved to another tab opens that one",
     {Step::HoverOpens, Step::Hover0, Step::Hover1, Step::HoverTimeout},
     {true, 1, false, &kFloating}},
    {"a hover on a tab without a page opens nothing",
     {Step::HoverOpens, Step::Hover3, Step::HoverTimeout},
     {false, 0, false, &kInactive}},
    {"a hover does nothing while pinned",
     {Step::HoverOpens, Step::DoubleClick1, Step::Hover0, Step::HoverTimeout},
     {true, 1, true, &kPinned}},
    {"leaving the panel hides it when the timer fires",
     {Step::Click1, Step::PanelEnter, Step::PanelLeave, Step::HideTimeout},
     {false, 1, false, &kInactive}},
    {"back on the strip the panel stays",
     {Step::Click1, Step::PanelEnter, Step::PanelLeave, Step::Hover1},
     {true, 1, false, &kFloating}},
    {"hover opening off, the strip still keeps the panel",
     {Step::Click1, Step::PanelLeave, Step::Hover0, Step::HoverTimeout},
     {true, 1, false, &kFloating}},
    {"focus inside keeps a floating panel the pointer left",
     {Step::Click0, Step::PanelEnter, Step::FocusPage, Step::PanelLeave},
     {true, 0, false, &kFloating}},
    {"focus moving outside then hides it at once",
     {Step::Click0, Step::PanelEnter, Step::FocusPage, Step::PanelLeave, Step::FocusViewport},
     {false, 0, false, &kInactive}},
    {"focus moving outside while the pointer is inside keeps it",
     {Step::Click0, Step::PanelEnter, Step::FocusViewport},
     {true, 0, false, &kFloating}},
    {"focus does nothing while pinned",
     {Step::DoubleClick1, Step::FocusPage, Step::FocusViewport},
     {true, 1, true, &kPinned}},
};

TEST(TesmorSideBar, HoverClickDoubleClickAndFocusCases) {
  for (const SideBarCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new window for each case: pin state, current tab and timers would otherwise leak from one
    // into the next.
    SideBarWindow w;
    for (Step step : c.steps) run(w, step);
    EXPECT_EQ(w.panel->isVisible(), c.after.visible);
    EXPECT_EQ(w.panel->currentIndex(), c.after.page);
    EXPECT_EQ(w.pinned(), c.after.pinned);
    EXPECT_EQ(w.bar->styleSheet(), *c.after.style);
    // A flag left set would swallow the user's next click. The case that clicks tab 0 after
    // pinning depends on this too: it reaches page 0 only if the double click has used the flag
    // up.
    EXPECT_FALSE(w.bar->ignoreNextClick);
    // Pinned panels sit in the grid; floating ones are not in it.
    EXPECT_EQ(w.grid->itemAtPosition(2, 1) != nullptr && w.grid->itemAtPosition(2, 1)->widget() == w.panel,
              c.after.pinned);
  }
}

TEST(TesmorSideBar, FloatingPanelSitsBesideTheBarDownToTheBottomRow) {
  SideBarWindow w;
  uitest::click(w.bar, w.tab(0));
  const QRect placed = w.panel->geometry();
  EXPECT_EQ(placed.x(), w.bar->x() + w.bar->width());
  EXPECT_EQ(placed.y(), w.bar->y());
  EXPECT_EQ(placed.width(), w.panel->sizeHint().width());
  // QRect::bottom is the last row inside the rectangle, top + height - 1, so one more gives the
  // first row below the panel.
  EXPECT_EQ(placed.bottom() + 1, w.bottom->geometry().top());
}

TEST(TesmorSideBar, RightBarFloatsToItsLeftAndPinsIntoColumnThree) {
  QWidget window;
  auto* grid = new QGridLayout(&window);
  auto* panel = new QStackedWidget(&window);
  panel->addWidget(new QWidget);
  panel->hide();
  auto* bar = new TesmorSideBar(panel, true, &window);
  bar->addPanelTab(QIcon(), QStringLiteral("Lights"), 0);
  // Row 3 stays empty in this window, so placeFloatingPanel finds no item there and uses the
  // parent's height.
  grid->addWidget(new QWidget, 2, 0);
  grid->addWidget(bar, 2, 4, Qt::AlignTop);
  window.resize(600, 400);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(bar->shape(), QTabBar::RoundedEast);
  uitest::click(bar, bar->tabRect(0).center());
  EXPECT_EQ(panel->geometry().x(), bar->x() - panel->sizeHint().width());
  EXPECT_EQ(panel->geometry().bottom() + 1, window.height());  // no bottom row: the window's bottom
  // The click above left the panel floating, so this call pins it; the bar itself takes column 4,
  // next to it.
  bar->togglePinned();
  EXPECT_EQ(grid->itemAtPosition(2, 3)->widget(), panel);
}

// The checks build on each other: a step starts from the timer and panel state the previous one
// left, so their order matters.
TEST(TesmorSideBar, TimersAndTabs) {
  SideBarWindow w;
  EXPECT_EQ(w.bar->shape(), QTabBar::RoundedWest);
  EXPECT_FALSE(w.bar->drawBase());
  EXPECT_EQ(w.bar->iconSize(), QSize(24, 24));
  EXPECT_EQ(w.bar->tabToolTip(0), "Double click to pin/unpin");
  EXPECT_EQ(w.bar->tabData(2).toInt(), 2);
  EXPECT_TRUE(w.bar->hoverTimer.isSingleShot());
  EXPECT_EQ(w.bar->hoverTimer.interval(), 450);
  EXPECT_TRUE(w.bar->autoHider->hideTimer.isSingleShot());
  EXPECT_EQ(w.bar->autoHider->hideTimer.interval(), 600);

  // A hover starts the delay for its tab, another tab restarts it for that one, the shown
  // tab stops it.
  uitest::hoverMove(w.bar, w.tab(0));
  // Tab 0 is already the current one, but the panel is hidden, so the delay starts all the same.
  EXPECT_TRUE(w.bar->hoverTimer.isActive());
  EXPECT_EQ(w.bar->hoveredIndex, 0);
  uitest::hoverMove(w.bar, w.tab(1));
  EXPECT_TRUE(w.bar->hoverTimer.isActive());
  EXPECT_EQ(w.bar->hoveredIndex, 1);
  // Called directly with hover opening off: no tab opens, yet the remembered index is cleared.
  w.bar->onHoverTimeout();
  EXPECT_EQ(w.bar->hoveredIndex, -1);
  // The click opens page 1 and makes tab 1 current; the hover that follows is then over the shown
  // tab and stops the delay.
  uitest::click(w.bar, w.tab(1));
  uitest::hoverMove(w.bar, w.tab(1));
  EXPECT_FALSE(w.bar->hoverTimer.isActive());
  EXPECT_EQ(w.bar->hoveredIndex, -1);

  // Leaving the panel starts the hide delay; coming back stops it.
  uitest::hoverEnter(w.panel, QPoint(3, 3));
  uitest::hoverLeave(w.panel);
  EXPECT_TRUE(w.bar->autoHider->hideTimer.isActive());
  uitest::hoverEnter(w.panel, QPoint(3, 3));
  EXPECT_FALSE(w.bar->autoHider->hideTimer.isActive());
  uitest::hoverLeave(w.panel);
  // Tab 2 is not the shown one, yet reaching the strip is enough to keep the panel.
  uitest::hoverMove(w.bar, w.tab(2));
  EXPECT_FALSE(w.bar->autoHider->hideTimer.isActive());
  // Pinning stops it too, and unpinning sets the interval back.
  uitest::hoverLeave(w.panel);
  w.bar->togglePinned();
  EXPECT_FALSE(w.bar->autoHider->hideTimer.isActive());
  w.bar->togglePinned();
  EXPECT_EQ(w.bar->autoHider->hideTimer.interval(), 600);
  EXPECT_FALSE(w.panel->isVisible());
}

}  // namespace
