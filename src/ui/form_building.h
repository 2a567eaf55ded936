// What the settings windows' forms share while they build themselves: named widgets and
// grids, the standard spacers and spin box set-up in the order that keeps a value.
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QWidget>

#include <span>

namespace form {

template <typename Widget>
Widget* make(QWidget* parent, const char* name) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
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
