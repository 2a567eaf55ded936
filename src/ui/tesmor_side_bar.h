// The vertical tab strip at a window edge. Each tab opens one page of a stacked panel,
// which either floats beside the strip (shown on a click, or on a hover when hover
// opening is on, hidden again by the auto-hider) or is pinned into the window's grid.
// A double click on a tab toggles between the two; the selected tab's colours show the
// panel's state. The parent's grid layout holds the pinned panel at row 2, column 1
// (left bar) or 3 (right bar); floating panels end at the top of its item at row 3,
// column 0 (the parent's bottom without one).
#pragma once

#include <QTabBar>
#include <QTimer>

class QIcon;
class QStackedWidget;
class TesmorWidgetAutoHider;

class TesmorSideBar : public QTabBar {
  Q_OBJECT

 public:
  TesmorSideBar(QStackedWidget* panel, bool rightSide, QWidget* parent);

  // A tab opening page pageIndex of the panel (negative: a tab without a page).
  void addPanelTab(const QIcon& icon, const QString& text, int pageIndex);
  // Pins a floating panel or unpins a pinned one.
  void togglePinned();

  // Null once the panel is gone; the bar then does nothing.
  QStackedWidget* panel = nullptr;
  TesmorWidgetAutoHider* autoHider = nullptr;
  QTimer hoverTimer;
  bool rightSide = false;
  // Hovering a tab opens it; the window sets it from the preferences.
  bool hoverOpens = false;
  // Swallows the click Qt delivers with a double click.
  bool ignoreNextClick = false;
  // The tab the hover timer opens.
  int hoveredIndex = -1;

 public slots:
  void onHoverTimeout();
  void onChange(int index);
  void onHoverChange(int index);
  void onPinUnpin(int index);

 signals:
  void hoveredTabChanged(int index);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  enum class TabStyle { Pinned, Floating, Inactive };
  void applyTabStyle(TabStyle style);
  // The page index a tab carries; -1 for a tab without one and for no tab.
  int pageOf(int index) const;
  void placeFloatingPanel();
};
