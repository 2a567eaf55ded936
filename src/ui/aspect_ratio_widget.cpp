/*
 * Centres the content in a 3 by 3 grid, with empty spacers in the four cells beside it. Each
 * resize goes through updateStretch, which turns the spare width or height into two equal margins
 * by stretch factors alone, so the layout does the placing.
 */
#include "ui/aspect_ratio_widget.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QSpacerItem>

AspectRatioWidget::AspectRatioWidget(QWidget* content, float aspectWidth, float aspectHeight)
    : aspectWidth(aspectWidth), aspectHeight(aspectHeight) {
  grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(content, 1, 1);
  for (const auto& [row, column] : {std::pair{0, 1}, std::pair{2, 1}, std::pair{1, 0}, std::pair{1, 2}}) {
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), row, column);
  }
}

void AspectRatioWidget::updateStretch(QSize size) {
  // A zero or negative side has no aspect to keep (and would make the sizes infinite).
  if (!(aspectWidth > 0.0f) || !(aspectHeight > 0.0f)) return;
  const float ratio = aspectWidth / aspectHeight;
  // Too wide: margins go left and right. At 16:9, 1000 by 450 gives content 800 and margins 100.
  if (static_cast<float>(size.width()) / static_cast<float>(size.height()) > ratio) {
    const int content = static_cast<int>(static_cast<float>(height()) * ratio);
    const int margin = (width() - content) / 2;
    // Clears the factors the other branch may have left from an earlier shape.
    for (int row = 0; row < 3; ++row) grid->setRowStretch(row, 0);
    grid->setColumnStretch(0, margin);
    grid->setColumnStretch(1, content);
    grid->setColumnStretch(2, margin);
  } else {
    // Too tall or exact: 800 by 600 gives content 450 and margins 75.
    const int content = static_cast<int>(static_cast<float>(width()) * aspectHeight / aspectWidth);
    const int margin = (height() - content) / 2;
    for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 0);
    grid->setRowStretch(0, margin);
    grid->setRowStretch(1, content);
    grid->setRowStretch(2, margin);
  }
}

void AspectRatioWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateStretch(event->size());
}
