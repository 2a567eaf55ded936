// Checkable tool actions of which at most one is checked. Unlike QActionGroup the
// checked one can be unchecked, leaving none, and the others are unchecked silently.
#pragma once

#include <QObject>

#include <vector>

class QAction;

class ToolGroup : public QObject {
  Q_OBJECT

 public:
  explicit ToolGroup(QObject* parent = nullptr);

  void addAction(QAction* action);

  // Not owned.
  std::vector<QAction*> actions;

 public slots:
  void onTrigger(bool checked);
};
