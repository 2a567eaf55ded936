// The file-choice menus of the scene panel (look-up table, environment and background
// images). The window's menu filler clears it, marks its current file and clears the
// flag before each fill.
#pragma once

#include <QMenu>
#include <QString>

class TesmorMenuWithHover : public QMenu {
  Q_OBJECT

 public:
  using QMenu::QMenu;

  QString currentFile;
  bool fillFlag = false;
};
