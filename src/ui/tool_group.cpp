/*
 * Keeps actions exclusive on their triggered signal, which setChecked() does not emit: a check
 * made from code leaves the others checked.
 */
#include "ui/tool_group.h"

#include <QAction>
#include <QSignalBlocker>

ToolGroup::ToolGroup(QObject* parent) : QObject(parent) {}

void ToolGroup::addAction(QAction* action) {
  actions.push_back(action);
  connect(action, &QAction::triggered, this, &ToolGroup::onTrigger);
}

void ToolGroup::onTrigger(bool checked) {
  if (!checked) return;
  auto* chosen = qobject_cast<QAction*>(sender());
  if (!chosen) return;
  for (QAction* action : actions) {
    if (action == chosen || !action->isChecked()) continue;
    // Without the blocker, slots on toggled would run for the tool being dropped.
    const QSignalBlocker blocker(action);
    action->setChecked(false);
  }
}
