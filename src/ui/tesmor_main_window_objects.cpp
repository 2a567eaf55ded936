// The Objects page: the tree of the scene's objects with a check box each, kept in step
// with the scene's visibility and selection both ways, its light items leading to their
// editors, deletion through its context menu, and the clearing of the scene's panels.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_camera_widget.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"
#include "ui/ui_prompts.h"

namespace {

constexpr int kIdRole = Qt::UserRole;
// Holds a light's editor as a QObject pointer. An item without a value under this role gives null,
// and that is how the code here tells lights from other objects.
constexpr int kEditorRole = Qt::UserRole + 1;
// Above this many entries the status line says the list is being processed.
constexpr int kLargeObjectList = 100000;

zedx::MovableUID objectIdOf(const QTreeWidgetItem* item) {
  return item->data(0, kIdRole).toInt();
}

QObject* lightEditorOf(const QTreeWidgetItem* item) {
  return item->data(0, kEditorRole).value<QObject*>();
}

// Counts the valid parents above the index, so a top-level row has depth 0.
int depthOf(QModelIndex index) {
  int depth = 0;
  while ((index = index.parent()).isValid()) ++depth;
  return depth;
}

// Looks at the parents above the item and not at the item itself, so an item that is in the set
// does not match on its own account.
bool hasAncestorIn(const QTreeWidgetItem* item, const QSet<QTreeWidgetItem*>& items) {
  for (QTreeWidgetItem* up = item->parent(); up; up = up->parent()) {
    if (items.contains(up)) return true;
  }
  return false;
}

}  // namespace

namespace {

// An object's item keeps its UTF-8 name and its id as given and answers them until they
// are set: a scene of a million objects then makes no text or role storage per item.
class ObjectTreeItem final : public QTreeWidgetItem {
 public:
  explicit ObjectTreeItem(const ObjectListEntry& entry) : QTreeWidgetItem(UserType), id_(entry.id), name_(entry.name) {}

  QVariant data(int column, int role) const override {
    QVariant value = QTreeWidgetItem::data(column, role);
    // A value set through setData wins over the stored one. The stored name and id belong to
    // column 0, so other columns stay empty.
    if (value.isValid() || column != 0) return value;
    if (role == Qt::DisplayRole || role == Qt::EditRole) return QString::fromUtf8(name_);
    if (role == kIdRole) return id_;
    return value;
  }

 private:
  zedx::MovableUID id_;
  QByteArray name_;
};

}  // namespace

QTreeWidgetItem* newObjectTreeItem(const ObjectListEntry& entry) {
  auto* item = new ObjectTreeItem(entry);
  // With this flag a parent's box is worked out from its children's boxes and shows partly checked
  // when they differ.
  item->setFlags(item->flags() | Qt::ItemIsAutoTristate);
  // The item is in no tree yet, so this reaches no itemChanged slot.
  item->setCheckState(0, Qt::Checked);
  return item;
}

// Adds the entries below items already in the tree or earlier in the list. Neighbours with the
// same parent share one lookup and one insertion: for entries with the parents 1, 1, 1, 2 the
// first goes in at once, and the next two follow as one batch when parent 2 comes up.
void TesmorQMainWindow::processObjectList(const ObjectListTable& list) {
  const bool large = list.count() > kLargeObjectList;
  if (large) {
    showStatusMessage(tr("Processing object list..."), 10000);
    // Lets the message be painted before the loop below keeps the event loop waiting.
    QCoreApplication::processEvents();
  }
  TesmorQTreeWidget* tree = panel->objects.objectTree;
  QTreeWidgetItem* parent = nullptr;
  QList<QTreeWidgetItem*> batch;
  const auto addBatch = [&] {
    if (parent && !batch.isEmpty()) parent->addChildren(batch);
    batch.clear();
  };
  for (int i = 0; i < list.count(); ++i) {
    const ObjectListEntry& entry = list[i];
    // The first entry of a group is never batched. It triggers the lookup of the parent, and the
    // ones after it reuse the result.
    const bool continuesGroup = i > 0 && entry.parent == list[i - 1].parent;
    if (!continuesGroup) {
      // The batch goes in before the lookup: the new parent may be one of its items.
      addBatch();
      parent = nullptr;
      // A negative parent means the top level. A parent id that is not in the map leaves the
      // pointer null too, so such an entry also lands at the top.
      if (entry.parent >= 0) {
        const auto found = objectItems.find(entry.parent);
        if (found != objectItems.end()) parent = found->second;
      }
    }
    QTreeWidgetItem* item = newObjectTreeItem(entry);
    // Ids mostly come in ascending order: the end is the place to try first.
    objectItems.insert_or_assign(objectItems.end(), entry.id, item);
    if (continuesGroup && parent) {
      batch.append(item);
    } else if (parent) {
      parent->addChild(item);
    } else {
      tree->addTopLevelItem(item);
    }
  }
  // The last group has no entry after it that would put its batch in.
  addBatch();
  if (large) showStatusMessage(QString(), 10000);
}

// Orders items as they appear from top to bottom in a fully expanded tree. The deeper one is first
// lifted to the other's depth, then both climb until they are siblings. For example, a child of
// top-level row 2 against top-level row 1 is lifted to row 2, and 2 < 1 says it does not come
// first.
bool TesmorQMainWindow::treeItemLess(const ObjectTreeEntry& a, const ObjectTreeEntry& b) {
  QModelIndex x = a.second;
  QModelIndex y = b.second;
  if (x.parent() == y.parent()) return x.row() < y.row();
  // Items of different parents compare where their paths from the top part; an
  // ancestor comes before its descendants. Comparing only the top-level rows when the
  // depths differ would not be a strict weak order, which std::sort needs.
  int depthX = depthOf(x);
  int depthY = depthOf(y);
  for (; depthX > depthY; --depthX) x = x.parent();
  // Here b is an ancestor of a, or the same item, so a is not less.
  if (x == y) return false;
  for (; depthY > depthX; --depthY) y = y.parent();
  if (x == y) return true;
  // Both have the same depth here, so the climb ends at the top level at the latest, where both
  // parents are invalid and compare equal.
  while (x.parent() != y.parent()) {
    x = x.parent();
    y = y.parent();
  }
  return x.row() < y.row();
}

void TesmorQMainWindow::updateSelectedObjects(const MovableUidTable* removedSelection,
                                              const MovableUidTable* addedSelection,
                                              const LightIndexTable* removedLights,
                                              const LightIndexTable* addedLights) {
  // Comes before the guard check, so the light editors follow a selection change even when it
  // began in the tree.
  if (lightLinks.showSelection && (removedLights || addedLights)) lightLinks.showSelection(removedLights, addedLights);
  // The guard is up while the tree forwards the user's own change. The scene's answer to it is
  // dropped here, since the tree already shows it.
  if (syncGuard) return;
  // Silences the tree's own signals, such as expanded. The selection model is a separate object
  // and still emits, which is why selectObjectItems raises the guard.
  const QSignalBlocker blocker(panel->objects.objectTree);
  // Removal goes first, so an id in both tables ends up selected.
  selectObjectItems(removedSelection, false);
  selectObjectItems(addedSelection, true);
  updateSelectionButtons();
}

// Selects or deselects the items of the given ids in one step. Ids without an item are skipped,
// and a null or empty table does nothing.
void TesmorQMainWindow::selectObjectItems(const MovableUidTable* ids, bool select) {
  if (!ids || ids->count() == 0) return;
  TesmorQTreeWidget* tree = panel->objects.objectTree;
  std::vector<ObjectTreeEntry> entries;
  entries.reserve(size_t(ids->count()));
  for (zedx::MovableUID id : *ids) {
    const auto found = objectItems.find(id);
    if (found != objectItems.end()) entries.emplace_back(found->second, tree->indexOfItem(found->second));
  }
  if (entries.empty()) return;
  std::sort(entries.begin(), entries.end(), &TesmorQMainWindow::treeItemLess);

  // Runs of consecutive rows of one parent become one range each.
  QItemSelection selection;
  std::vector<QTreeWidgetItem*> rangeStarts;
  size_t first = 0;
  // Runs one step past the last entry so that the final run is closed as well. Sorted rows 2, 3,
  // 4, 7 of one parent give the ranges 2 to 4 and 7 to 7.
  for (size_t i = 1; i <= entries.size(); ++i) {
    const QModelIndex& previous = entries[i - 1].second;
    if (i < entries.size()) {
      const QModelIndex& index = entries[i].second;
      if (index.parent() == previous.parent() && index.row() == previous.row() + 1) continue;
    }
    selection.append(QItemSelectionRange(entries[first].second, previous));
    // The items of a range share their parent, so expanding the ancestors of its first item
    // reveals the whole range.
    rangeStarts.push_back(entries[first].first);
    first = i;
  }
  if (select) {
    for (QTreeWidgetItem* start : rangeStarts) {
      for (QTreeWidgetItem* up = start->parent(); up; up = up->parent()) {
        if (!up->isExpanded()) up->setExpanded(true);
      }
    }
  }
  // Keeps onObjectSelectionChanged_internal from sending the scene's own change back to the
  // application. The single select call makes one selectionChanged for all the ranges.
  syncGuard = true;
  tree->selectionModel()->select(selection, select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
  syncGuard = false;
  // After the sort the front entry is the one highest in the tree.
  if (select) tree->scrollToItem(entries.front().first);
}

void TesmorQMainWindow::updateSelectionButtons() {
  onSelectionAvailable(panel->objects.objectTree->selectionModel()->hasSelection());
}

void TesmorQMainWindow::onObjectSelectionChanged_internal(QItemSelection selected, QItemSelection deselected) {
  if (!syncGuard) {
    const auto idsOf = [](const QItemSelection& selection) {
      const QModelIndexList indexes = selection.indexes();
      MovableUidTable ids;
      ids.reserve(indexes.size());
      for (const QModelIndex& index : indexes) ids.append(index.data(kIdRole).toInt());
      return ids;
    };
    const MovableUidTable selectedIds = idsOf(selected);
    const MovableUidTable deselectedIds = idsOf(deselected);
    // While the application handles the change, its calls to updateSelectedObjects leave the tree
    // alone.
    syncGuard = true;
    app->onObjectsSelectionChanged(selectedIds, deselectedIds);
    syncGuard = false;
  }
  // Runs with the guard up too, because the buttons must follow a selection made by the scene as
  // well.
  updateSelectionButtons();
}

// Carries a changed check box to the scene. A change on a selected item applies to the whole
// selection, one on an unselected item to that item alone. Lights go through their editors, other
// objects to the application in a single call.
void TesmorQMainWindow::onObjectItemChange_internal(QTreeWidgetItem* item, int column) {
  const Qt::CheckState state = item->checkState(column);
  // Partly checked is the mixed state of a parent, not a choice for its object. The children whose
  // boxes changed report themselves.
  if (state == Qt::PartiallyChecked) return;
  const bool visible = state == Qt::Checked;
  TesmorQTreeWidget* tree = panel->objects.objectTree;

  if (QObject* editor = lightEditorOf(item)) {
    // Lights switch through their editors, which tell the application.
    const auto switchTo = [this, visible](QObject* light) {
      const bool on = lightLinks.isSwitchedOn ? lightLinks.isSwitchedOn(light) : true;
      // A click toggles, so an editor already in the wanted state must not be clicked. Without the
      // isSwitchedOn link a light counts as on.
      if (on != visible && lightLinks.clickSwitch) lightLinks.clickSwitch(light);
    };
    if (item->isSelected()) {
      for (QTreeWidgetItem* selected : tree->selectedItems()) {
        if (QObject* light = lightEditorOf(selected)) switchTo(light);
      }
    } else {
      switchTo(editor);
    }
    return;
  }

  MovableUidTable ids;
  if (item->isSelected()) {
    // Setting the other boxes would otherwise emit itemChanged and enter this slot again for each
    // of them. With 1, 2 and 3 selected and 2 unchecked, the boxes of 1 and 3 follow and one call
    // carries all three ids.
    const QSignalBlocker blocker(tree);
    for (QTreeWidgetItem* selected : tree->selectedItems()) {
      if (lightEditorOf(selected)) continue;
      selected->setCheckState(column, state);
      ids.append(objectIdOf(selected));
    }
  } else {
    ids.append(objectIdOf(item));
  }
  // Stops updateObjectVisibility from writing the boxes again while the application reports the
  // same change.
  syncGuard = true;
  app->onObjectsToggleVisibility(ids, visible);
  syncGuard = false;
}

void TesmorQMainWindow::updateObjectVisibility(zedx::MovableUID uid, bool visible) {
  if (syncGuard) return;
  const auto found = objectItems.find(uid);
  if (found == objectItems.end()) return;
  // Without the blocker the new box state would come back through itemChanged as if the user had
  // clicked it.
  const QSignalBlocker blocker(panel->objects.objectTree);
  found->second->setCheckState(0, visible ? Qt::Checked : Qt::Unchecked);
}

// Sets a light's box to the state of its switch. Unlike updateObjectVisibility it does not look at
// the guard, and with the tree's signals blocked it does not click the editor again.
void TesmorQMainWindow::onLightsEnabledOne_internal(zedx::MovableUID uid, bool enabled) {
  const auto found = objectItems.find(uid);
  if (found == objectItems.end()) return;
  const Qt::CheckState wanted = enabled ? Qt::Checked : Qt::Unchecked;
  if (found->second->checkState(0) == wanted) return;
  const QSignalBlocker blocker(panel->objects.objectTree);
  found->second->setCheckState(0, wanted);
}

// Returns a menu the caller must delete when done with it; being a child of the tree is only its
// fallback owner.
QMenu* TesmorQMainWindow::buildObjectTreeMenu(QPoint pos) {
  TesmorQTreeWidget* tree = panel->objects.objectTree;
  auto* menu = new QMenu(tree);
  menu->setToolTipsVisible(true);
  // An entry chosen after the tree lost items (a scene opened meanwhile) does nothing:
  // the item it was built for may be gone.
  const int generation = objectTreeGeneration_;
  // The items come from a function and not a list, so the selection is read when the entry is
  // chosen and not when the menu is built.
  const auto addEntry = [&](const QString& text, std::function<QList<QTreeWidgetItem*>()> items, bool withChildren) {
    QAction* action = menu->addAction(text);
    action->setToolTip(tr("This action cannot be undone!"));
    connect(action, &QAction::triggered, this, [this, generation, items, withChildren] {
      if (generation == objectTreeGeneration_) onObjectDelete_internal(items(), withChildren, true);
    });
    return action;
  };
  // Null over empty space; the menu then offers the selection entries alone.
  if (QTreeWidgetItem* clicked = tree->itemAt(pos)) {
    const auto clickedOnly = [clicked] { return QList<QTreeWidgetItem*>{clicked}; };
    addEntry(tr("Delete THIS object only"), clickedOnly, false);
    addEntry(tr("Delete THIS object and its CHILDREN"), clickedOnly, true);
  }
  const auto selectedItems = [tree] { return tree->selectedItems(); };
  const bool hasSelection = tree->selectionModel()->hasSelection();
  addEntry(tr("Delete SELECTED objects"), selectedItems, false)->setEnabled(hasSelection);
  addEntry(tr("Delete SELECTED objects and their CHILDREN"), selectedItems, true)->setEnabled(hasSelection);
  return menu;
}

void TesmorQMainWindow::runObjectTreeMenu(QMenu* menu, QPoint pos) {
  // Blocks until the menu closes, so a chosen entry's deletion has run before the menu is deleted.
  // The position is in viewport coordinates, hence the mapping through the viewport.
  menu->exec(panel->objects.objectTree->viewport()->mapToGlobal(pos));
  delete menu;
}

void TesmorQMainWindow::onObjectTreeCustomMenu(QPoint pos) {
  runObjectTreeMenu(buildObjectTreeMenu(pos), pos);
}

// Deletes the listed items and tells the application of each. With ask false there is no question
// and the scene is not marked as modified.
void TesmorQMainWindow::onObjectDelete_internal(QList<QTreeWidgetItem*> items, bool withChildren, bool ask) {
  if (ask && prompts->question(this, tr("Confirm delete"), tr("This action is irreversible (no undo). Continue?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
    return;
  // Each item once; with children, an item below another listed one goes with it.
  QSet<QTreeWidgetItem*> listed;
  QList<QTreeWidgetItem*> work;
  for (QTreeWidgetItem* item : items) {
    if (item && !listed.contains(item)) {
      listed.insert(item);
      work.append(item);
    }
  }
  if (withChildren) {
    // Deleting an ancestor also frees the items below it, so keeping one of those in the list
    // would leave a dangling pointer.
    work.erase(std::remove_if(work.begin(), work.end(),
                              [&listed](const QTreeWidgetItem* item) { return hasAncestorIn(item, listed); }),
               work.end());
  }
  // Raised before the first deletion, so menus built earlier no longer act on these items.
  ++objectTreeGeneration_;
  // Without children, a listed parent and its listed child both work in any order: the child is
  // moved out before its parent is deleted.
  for (QTreeWidgetItem* item : work) deleteObjectItem(item, withChildren, ask);
  if (ask && !work.isEmpty()) setSceneModified(true);
}

void TesmorQMainWindow::deleteObjectItem(QTreeWidgetItem* item, bool withChildren, bool ask) {
  app->onObjectsDelete(objectIdOf(item), withChildren, ask);
  if (!withChildren && item->childCount() > 0) {
    // The destructor of a tree item deletes its children, so those that stay must be taken out
    // first.
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    if (QTreeWidgetItem* parent = item->parent()) {
      // They go in at the item's own row and push it down; once it is deleted they stand in its
      // place.
      parent->insertChildren(parent->indexOfChild(item), children);
    } else {
      panel->objects.objectTree->addTopLevelItems(children);
    }
  }
  // Must come before the delete, since it reads the id and the editor from the item.
  forgetObjectItems(item, withChildren);
  delete item;
}

// Drops the item, and on request all below it, from the map and releases their light editors. The
// items themselves stay for the caller to delete. A list of pending nodes replaces recursion, so
// deep trees do not use up the call stack.
void TesmorQMainWindow::forgetObjectItems(QTreeWidgetItem* item, bool withDescendants) {
  std::vector<QTreeWidgetItem*> pending{item};
  while (!pending.empty()) {
    QTreeWidgetItem* node = pending.back();
    pending.pop_back();
    const auto found = objectItems.find(objectIdOf(node));
    // When two items share an id the map leads to the later one, and deleting the earlier one must
    // not remove that entry.
    if (found != objectItems.end() && found->second == node) objectItems.erase(found);
    if (QObject* editor = lightEditorOf(node)) {
      if (lightLinks.release) {
        lightLinks.release(editor);
      } else {
        editor->deleteLater();
      }
    }
    if (withDescendants) {
      for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
  }
}

void TesmorQMainWindow::clearSceneUi() {
  advSettingsDialog->hide();
  TesmorQTreeWidget* tree = panel->objects.objectTree;
  {
    const QSignalBlocker treeBlocker(tree);
    // The selection model has its own signals, which the tree's blocker does not cover. Clearing
    // must not reach the application as a deselection.
    const QSignalBlocker selectionBlocker(tree->selectionModel());
    tree->clear();
  }
  // The map holds plain pointers to the items just deleted.
  objectItems.clear();
  ++objectTreeGeneration_;
  panel->materials.materialsList->clear();
  if (lightLinks.clearAll) lightLinks.clearAll();
  for (TesmorCameraWidget* entry : cameraWidgets) {
    entry->hide();
    entry->deleteLater();
  }
  cameraWidgets.clear();
  currentCameraIndex = 0;
  rebuildCameraList();
  // The selection signals were blocked above, so the buttons have to be switched off directly.
  onSelectionAvailable(false);
  if (QAction* record = bars->recordCameraAction; record && record->isChecked()) {
    // setChecked emits toggled but not triggered, so the end of the recording is passed on by the
    // call that follows.
    record->setChecked(false);
    onRecord_internal(false);
  }
  // Comes last, so a mark set by a step above does not survive the clearing.
  setSceneModified(false);
}

void TesmorQMainWindow::connectObjectTreeGroup() {
  TesmorQTreeWidget* tree = panel->objects.objectTree;
  connect(tree, &QTreeView::expanded, this, &TesmorQMainWindow::onObjectExpanded_internal);
  connect(tree, &QTreeView::collapsed, this, &TesmorQMainWindow::onObjectExpanded_internal);
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TesmorQMainWindow::onObjectSelectionChanged_internal);
  connect(tree, &QTreeWidget::itemChanged, this, &TesmorQMainWindow::onObjectItemChange_internal);
  connect(tree, &QWidget::customContextMenuRequested, this, &TesmorQMainWindow::onObjectTreeCustomMenu);
  connect(panel->materials.selectByMaterialButton, &QPushButton::clicked, this,
          &TesmorQMainWindow::onSelectByMtl_internal);
  connect(panel->materials.assignToSelectionButton, &QPushButton::clicked, this,
          &TesmorQMainWindow::onAssignMtlToSel_internal);
  // Must equal the number of connect calls above; expanded and collapsed count separately although
  // they share a slot.
  wiringCounts.windowSlots += 7;
}

void TesmorQMainWindow::connectCameraListGroup() {
  connect(panel->camera.cameraListScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          &TesmorQMainWindow::onCamListRangeChange_internal);
  ++wiringCounts.windowSlots;
}


// Fills in the links through which the tree code reaches the light editors without knowing their
// class.
void TesmorQMainWindow::linkLightEditorsToTree() {
  lightLinks.release = [this](QObject* object) {
    if (auto* editor = qobject_cast<TesmorLightWidget*>(object)) {
      if (TesmorLightWidget* leader = editor->groupLeader()) leader->removeFromGroup(editor);
      // The slot is set to null and not erased, so the other editors keep their positions in the
      // list.
      for (TesmorLightWidget*& slot : lightWidgets) {
        if (slot == editor) slot = nullptr;
      }
    }
    object->deleteLater();
  };
  lightLinks.clearAll = [this] { clearLightWidgets(); };
  lightLinks.isSwitchedOn = [](QObject* object) {
    auto* editor = qobject_cast<TesmorLightWidget*>(object);
    // An object that is not a light widget counts as on.
    return !editor || editor->w.enabled->isChecked();
  };
  lightLinks.clickSwitch = [](QObject* object) {
    // click() acts like the user's press and emits clicked, which setChecked would not.
    if (auto* editor = qobject_cast<TesmorLightWidget*>(object)) editor->w.enabled->click();
  };
  lightLinks.showSelection = [this](const LightIndexTable* removed, const LightIndexTable* added) {
    const auto mark = [this](const LightIndexTable* lights, bool selected) {
      if (!lights) return;
      for (int index : *lights) {
        TesmorLightWidget* editor = lightWidgetAt(index);
        if (!editor) continue;
        editor->selected = selected;
        editor->setHighlighted(selected);
        if (TesmorLightWidget* leader = editor->groupLeader()) leader->refreshGroupHighlight();
      }
    };
    // Removed lights are unmarked first, so a light in both tables ends up marked.
    mark(removed, false);
    mark(added, true);
    if (!added || added->count() == 0) return;
    if (TesmorLightWidget* first = lightWidgetAt((*added)[0])) {
      // A member is shown through its group's editor.
      QWidget* shown = first->groupLeader() ? first->groupLeader() : first;
      // Scrolls no further than needed, with margins of 50 pixels at the sides and 200 above and
      // below.
      panel->lights.lightListScroll->ensureWidgetVisible(shown, 50, 200);
    }
  };
}
