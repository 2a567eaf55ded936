// The header of a collapsible section: a checkable flat button with a right arrow while
// the section is folded and a down arrow while it is open. The owner sets the title as
// its text and shows the section on toggled(bool).
#pragma once

#include <QToolButton>

class TesmorRolloutButton : public QToolButton {
  Q_OBJECT

 public:
  TesmorRolloutButton();
};
