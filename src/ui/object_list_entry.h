// One object of the scene's hierarchy as the application hands it to the object tree:
// parents come before their children, and the children of one parent are consecutive.
#pragma once

#include <QByteArray>

#include "ui/main_window_meta_types.h"

struct ObjectListEntry {
  zedx::MovableUID id = -1;
  // Negative: the object has no parent.
  zedx::MovableUID parent = -1;
  // UTF-8.
  QByteArray name;
};

using ObjectListTable = ZE::Table<ObjectListEntry>;

class QTreeWidgetItem;

// The object tree's item of an entry, not yet in a tree: its name, its id under
// Qt::UserRole, checked, with a parent's check state following its children.
QTreeWidgetItem* newObjectTreeItem(const ObjectListEntry& entry);
