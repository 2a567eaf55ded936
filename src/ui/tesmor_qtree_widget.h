// The scene panel's object tree.
#pragma once

#include <QTreeWidget>

class TesmorQTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  TesmorQTreeWidget() = default;
};
