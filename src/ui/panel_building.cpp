/*
 * Builds the widgets, spacers and grids from which the side-panel pages are put together. New
 * widgets come back without a parent and are adopted once the caller places them in a layout,
 * while newGrid installs its grid on the owner it is given. newScrolledPage joins newGrid and
 * newScrollArea, and the caller fills the grid it returns. Row numbers are the caller's business,
 * except in addColumnSpacerRow, which picks its own row.
 */
#include "ui/panel_building.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_rollout_button.h"
#include "ui/tesmor_separators.h"

namespace panel {

QString tr(const char* text) {
  return QCoreApplication::translate("TesmorQMainWindow", text);
}

void fixWidthPolicy(QWidget* widget) {
  QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred, QSizePolicy::DefaultType);
  // A freshly constructed policy has this flag off, so it is copied before the old policy is
  // replaced.
  policy.setRetainSizeWhenHidden(widget->sizePolicy().retainSizeWhenHidden());
  widget->setSizePolicy(policy);
}

TesmorClickableLabel* newClickableLabel() {
  auto* label = new TesmorClickableLabel;
  fixWidthPolicy(label);
  label->setMinimumSize(117, 0);
  return label;
}

int addColumnSpacerRow(QGridLayout* grid) {
  // An empty QGridLayout already reports one row, so on a new grid the spacers go to row 1 and the
  // function returns 2.
  const int row = grid->rowCount();
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 0);
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 1);
  return row + 1;
}

void addSeparatorRow(QGridLayout* grid, int row) {
  auto* line = new TesmorHSeparator;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, row, 0, 1, 2);
}

QToolButton* newRolloutButton(const QSizePolicy& policy, const QString& text) {
  auto* button = new TesmorRolloutButton;
  button->setText(text);
  button->setSizePolicy(policy);
  // 16777215 is Qt's QWIDGETSIZE_MAX, which leaves the width unlimited; only the height is capped.
  button->setMaximumSize(16777215, 16);
  button->setCheckable(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  return button;
}

void addClosingSpacer(QGridLayout* grid, int row) {
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
}

QGridLayout* newGrid(QWidget* owner, bool pageMargins) {
  auto* grid = new QGridLayout(owner);
  grid->setSpacing(kSpacing);
  const int margin = pageMargins ? kPageMargin : 0;
  grid->setContentsMargins(margin, margin, margin, margin);
  return grid;
}

QScrollArea* newScrollArea(QWidget* content, bool noHorizontalBar) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setFrameShadow(QFrame::Plain);
  area->setWidgetResizable(true);
  if (noHorizontalBar) area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
  return area;
}

QGridLayout* newScrolledPage(QWidget* page) {
  auto* box = new QVBoxLayout(page);
  box->setSpacing(kSpacing);
  box->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
  auto* content = new QWidget;
  // The grid must sit on content before QScrollArea::setWidget takes it over, since content given
  // its layout later would stay hidden. Rows may still be added afterwards.
  QGridLayout* grid = newGrid(content);
  box->addWidget(newScrollArea(content));
  return grid;
}

TesmorDoubleSpinBox* doubleBox(double minimum, double maximum, double step, int decimals, const QString& suffix) {
  auto* box = new TesmorDoubleSpinBox;
  // A QDoubleSpinBox rounds its bounds to the decimals in force: at the default of 2, a minimum of
  // 0.001 would become 0.
  box->setDecimals(decimals);
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setSuffix(suffix);
  return box;
}

TesmorIntSpinBox* intBox(int minimum, int maximum, const QString& suffix) {
  auto* box = new TesmorIntSpinBox;
  box->setRange(minimum, maximum);
  box->setSuffix(suffix);
  return box;
}

}  // namespace panel
