// The scene panel's object tree. Its rows are all one line high: with uniform row heights
// the view places a row without summing the heights of every row above it, which
// selections of thousands of ranges in a tree of a million objects need.
#pragma once

#include <QTreeWidget>

class TesmorQTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  TesmorQTreeWidget() { setUniformRowHeights(true); }

  // Column 0's model index of an item of this tree, and back.
  QModelIndex indexOfItem(const QTreeWidgetItem* item) const { return indexFromItem(item, 0); }
  QTreeWidgetItem* itemOfIndex(const QModelIndex& index) const { return itemFromIndex(index); }
};
