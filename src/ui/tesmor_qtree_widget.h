// The scene panel's object tree.
#pragma once

#include <QTreeWidget>

class TesmorQTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  TesmorQTreeWidget() = default;

  // Column 0's model index of an item of this tree, and back.
  QModelIndex indexOfItem(const QTreeWidgetItem* item) const { return indexFromItem(item, 0); }
  QTreeWidgetItem* itemOfIndex(const QModelIndex& index) const { return itemFromIndex(index); }
};
