// What the settings windows' forms share while they build themselves: named widgets and
// grids, the standard spacers and spin box set-up in the order that keeps a value.
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <span>

namespace form {

template <typename Widget>
Widget* make(QWidget* parent, const char* name) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A named widget in a cell of a grid, made a child of the grid's widget.
template <typename Widget>
Widget* place(QGridLayout* grid, const char* name, int row, int column, int rowSpan = 1, int columnSpan = 1,
              Qt::Alignment alignment = {}) {
  auto* widget = make<Widget>(grid->parentWidget(), name);
  grid->addWidget(widget, row, column, rowSpan, columnSpan, alignment);
  return widget;
}

inline QGridLayout* grid(QWidget* owner, const char* name) {
  auto* layout = new QGridLayout(owner);
  layout->setObjectName(QString::fromLatin1(name));
  return layout;
}

inline QSpacerItem* horizontalSpacer() {
  return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

inline QSpacerItem* verticalSpacer() {
  return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

inline QLabel* wrapping(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

// Range before value, so that the value is not clamped by the range before it.
template <typename SpinBox, typename Value>
void setRange(SpinBox* box, Value minimum, Value maximum, Value step, Value value) {
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setValue(value);
}

// The keyboard focus order, first to last.
inline void chainFocus(std::span<QWidget* const> order) {
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace form

// Opens a window at its form's size, or larger where the platform's fonts need more room
// than the form gives its pages (its minimum size stays the form's). Pages with wrapped
// labels count at about the width they get; the tab widget does not pass that need on.
inline void fitFormToFonts(QWidget* window, QTabWidget* tabs) {
  QSize size = window->size().expandedTo(window->minimumSizeHint());
  constexpr int kFrameWidth = 48;  // the window's margins and the tab widget's frame
  int extraHeight = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    const QLayout* layout = tabs->widget(i)->layout();
    if (!layout || !layout->hasHeightForWidth()) continue;
    const int needed = layout->totalHeightForWidth(size.width() - kFrameWidth);
    extraHeight = std::max(extraHeight, needed - tabs->widget(i)->minimumSizeHint().height());
  }
  size.setHeight(std::max(size.height(), window->minimumSizeHint().height() + extraHeight));
  window->resize(size);
}
