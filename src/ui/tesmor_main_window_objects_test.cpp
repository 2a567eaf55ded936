// The Objects page: filling the tree, selection and visibility both ways, the context
// menu and deletion, and the clearing at scene end.
#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>

#include <algorithm>
#include <map>
#include <memory>

#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_camera_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

// An application whose selection slot can answer back, as the real one does.
class TreeApp : public FakeApp {
 public:
  void onObjectsSelectionChanged(const MovableUidTable& selected, const MovableUidTable& deselected) override {
    // The call is recorded before the echo runs, so it stands ahead of anything the answer causes.
    FakeApp::onObjectsSelectionChanged(selected, deselected);
    if (echo) echo(selected, deselected);
  }
  // Runs inside the window's own call, while its guard is up. Left empty, the application does not
  // answer.
  std::function<void(const MovableUidTable&, const MovableUidTable&)> echo;
};

// A light editor as the tree sees it: its switch, and what was done to it.
struct FakeLightEditor : QObject {
  // What the fixture's isSwitchedOn link reports. The clickSwitch link flips it, and a test may
  // set it directly.
  bool on = true;
  int clicks = 0;
  // Set before deleteLater, so it can still be read until the deferred deletes are delivered.
  bool released = false;
};

ObjectListTable objectList(std::initializer_list<ObjectListEntry> entries) {
  ObjectListTable table;
  for (const ObjectListEntry& entry : entries) table.append(entry);
  return table;
}

MovableUidTable ids(std::initializer_list<zedx::MovableUID> values) {
  MovableUidTable table;
  for (zedx::MovableUID value : values) table.append(value);
  return table;
}

// The ids of an item's children, or of the top level.
QList<int> childIds(QTreeWidget* tree, QTreeWidgetItem* parent = nullptr) {
  QList<int> result;
  const int count = parent ? parent->childCount() : tree->topLevelItemCount();
  for (int i = 0; i < count; ++i)
    result << (parent ? parent->child(i) : tree->topLevelItem(i))->data(0, Qt::UserRole).toInt();
  return result;
}

// The numbers in a recorded call, sorted ("f([3, 1], false)" gives 1, 3).
QList<int> sortedNumbers(const QString& call) {
  QList<int> numbers;
  const QRegularExpression number(QStringLiteral("\\d+"));
  // Words such as false hold no digits and drop out. A minus sign is not matched, so -1 would
  // count as 1.
  for (auto it = number.globalMatch(call); it.hasNext();) numbers << it.next().captured().toInt();
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

class ObjectTreeTest : public ::testing::Test {
 protected:
  ObjectTreeTest() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    window->postInit();
    tree = window->panel->objects.objectTree;
    window->panel->rightStack->setCurrentIndex(2);
    // These three links replace the window's own, which look for a TesmorLightWidget and would not
    // recognise the fake. The plain casts hold because the tests store nothing but FakeLightEditor
    // objects under the editor role.
    window->lightLinks.isSwitchedOn = [](QObject* editor) { return static_cast<FakeLightEditor*>(editor)->on; };
    window->lightLinks.clickSwitch = [](QObject* editor) {
      auto* light = static_cast<FakeLightEditor*>(editor);
      light->on = !light->on;
      ++light->clicks;
    };
    window->lightLinks.release = [](QObject* editor) {
      static_cast<FakeLightEditor*>(editor)->released = true;
      editor->deleteLater();
    };
    // Runs the pending layout events now, so the calls they cause are recorded before the list is
    // cleared.
    QCoreApplication::processEvents();
    app.calls.clear();  // the viewport's resizes
  }

  ~ObjectTreeTest() override {
    // Editors already given to deleteLater go here, which turns their QPointers null. The loop
    // then deletes those that are left, and deleting null does nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<FakeLightEditor>& editor : editors) delete editor.data();
  }

  // Throws for an id that is not in the map, which fails the test. For a repeated id it gives the
  // later item.
  QTreeWidgetItem* item(zedx::MovableUID id) { return window->objectItems.at(id); }

  // Makes the object a light item led to a fresh editor.
  FakeLightEditor* makeLight(zedx::MovableUID id) {
    auto* editor = new FakeLightEditor;
    editors.emplace_back(editor);
    // Writes the role the page reads as the editor. In a connected tree this emits itemChanged;
    // the box is checked and a new editor is on, so the slot finds both equal and does not click.
    item(id)->setData(0, Qt::UserRole + 1, QVariant::fromValue<QObject*>(editor));
    return editor;
  }

  void select(std::initializer_list<zedx::MovableUID> objects) {
    // Each setSelected adds to the selection and is forwarded on its own, so a test that checks
    // calls clears the recorded ones afterwards.
    for (zedx::MovableUID id : objects) item(id)->setSelected(true);
  }

  // The window takes pointers to the application, the properties and the prompts. It is declared
  // after them and so is destroyed before them.
  TreeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;
  TesmorQTreeWidget* tree = nullptr;
  std::vector<QPointer<FakeLightEditor>> editors;
};

TEST_F(ObjectTreeTest, FillingAddsOneItemPerEntryWithOneInsertionPerBatch) {
  int insertions = 0;
  QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  QSignalSpy messages(window->bars->statusBar, &QStatusBar::messageChanged);

  // An empty list inserts nothing and stays below the limit for the status message.
  window->processObjectList(ObjectListTable{});
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  EXPECT_EQ(insertions, 0);
  EXPECT_EQ(messages.count(), 0);

  window->processObjectList(objectList({
      {1, -1, "Haus"},
      {2, 1, "Stuhl \xc3\xa4"},
      {3, 1, "Tisch"},
      {4, 1, "Lampe"},
      {5, -1, "Boden"},
      {6, 2, "Bein"},
      {7, 2, "Bein"},
      {8, 99, "orphan"},
      {5, -1, "Boden again"},
  }));
  // Haus, Stuhl, [Tisch Lampe], Boden, Bein, [Bein], orphan, Boden again.
  EXPECT_EQ(insertions, 8);
  EXPECT_EQ(messages.count(), 0);
  // Entry 8 names the parent 99, which has no item, and so stands at the top. The repeated id 5
  // appears twice.
  EXPECT_EQ(childIds(tree), (QList<int>{1, 5, 8, 5}));
  EXPECT_EQ(childIds(tree, item(1)), (QList<int>{2, 3, 4}));
  EXPECT_EQ(childIds(tree, item(2)), (QList<int>{6, 7}));
  EXPECT_EQ(item(2)->text(0), QString::fromUtf8("Stuhl \xc3\xa4"));
  // Two entries with one id: both items stay, the map leads to the later one.
  EXPECT_EQ(item(5), tree->topLevelItem(3));
  EXPECT_EQ(item(5)->text(0), "Boden again");
  // One item from each path: a top-level entry, one added below a parent, and one whose parent is
  // unknown.
  for (QTreeWidgetItem* each : {item(1), item(6), item(8)}) {
    EXPECT_EQ(each->checkState(0), Qt::Checked);
    EXPECT_TRUE(each->flags() & Qt::ItemIsAutoTristate);
    EXPECT_TRUE(each->flags() & Qt::ItemIsUserCheckable);
  }
}

TEST_F(ObjectTreeTest, ALargeListIsAnnouncedWhileItIsProcessed) {
  ObjectListTable list;
  // The limit is 100000 and the check is for more than that, so this is the smallest list to be
  // announced.
  list.reserve(100001);
  // Entry 0 is the parent of the rest. Entry 1 goes in alone, and the other 99999 follow as one
  // batch after the loop.
  for (int i = 0; i < 100001; ++i) list.append({i, i == 0 ? -1 : 0, "part"});
  QSignalSpy messages(window->bars->statusBar, &QStatusBar::messageChanged);
  window->processObjectList(list);
  // One message announces the work, and an empty one takes it away at the end.
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages[0][0].toString(), "Processing object list...");
  EXPECT_EQ(messages[1][0].toString(), "");
  EXPECT_EQ(item(0)->childCount(), 100000);
  EXPECT_EQ(window->objectItems.size(), 100001u);
}

class SelectionTest : public ObjectTreeTest {
 protected:
  SelectionTest() {
    // Top 1 > group 2 > parent 3 > rows 0..9 (ids 10..19); top 4 beside.
    ObjectListTable list = objectList({{1, -1, "top"}, {2, 1, "group"}, {3, 2, "parent"}});
    for (int i = 0; i < 10; ++i) list.append({10 + i, 3, "child"});
    list.append({4, -1, "other"});
    window->processObjectList(list);
  }
};

TEST_F(SelectionTest, TheScenesSelectionIsAppliedAsMergedRangesAndNotForwarded) {
  QSignalSpy changes(tree->selectionModel(), &QItemSelectionModel::selectionChanged);
  // Out of order, and with an id that has no item. 999 is dropped, and the others sort to rows 2,
  // 3, 4 and 7, which give the two ranges checked below.
  const MovableUidTable added = ids({17, 12, 999, 14, 13});
  window->updateSelectedObjects(nullptr, &added, nullptr, nullptr);

  // Both ranges go into one select call, so the model reports a single change.
  ASSERT_EQ(changes.count(), 1);
  const auto selected = changes[0][0].value<QItemSelection>();
  ASSERT_EQ(selected.size(), 2);
  EXPECT_EQ(selected[0].top(), 2);
  EXPECT_EQ(selected[0].bottom(), 4);
  EXPECT_EQ(selected[1].top(), 7);
  EXPECT_EQ(selected[1].bottom(), 7);
  // The children were inside collapsed items; selecting them opens each level above.
  for (zedx::MovableUID ancestor : {1, 2, 3}) EXPECT_TRUE(item(ancestor)->isExpanded()) << ancestor;
  // The model did emit its change, but the guard was up and nothing was forwarded.
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_TRUE(window->panel->materials.assignToSelectionButton->isEnabled());
  EXPECT_TRUE(window->panel->lights.ungroupButton->isEnabled());

  // The same objects in another order; deselecting sorts them in the same way.
  const MovableUidTable removed = ids({12, 13, 14, 17});
  window->updateSelectedObjects(&removed, nullptr, nullptr, nullptr);
  EXPECT_FALSE(tree->selectionModel()->hasSelection());
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_FALSE(window->panel->materials.assignToSelectionButton->isEnabled());
  EXPECT_FALSE(window->panel->lights.ungroupButton->isEnabled());
}

TEST_F(SelectionTest, LightSelectionsReachTheEditorsEvenWhileTheTreeIsForwarding) {
  int shown = 0;
  window->lightLinks.showSelection = [&](const LightIndexTable* removed, const LightIndexTable* added) {
    EXPECT_EQ(removed, nullptr);
    ASSERT_TRUE(added);
    EXPECT_EQ((*added)[0], 3);
    ++shown;
  };
  LightIndexTable lights;
  lights.append(3);
  // Stands in for the moment when the tree is forwarding a change of its own.
  window->syncGuard = true;
  const MovableUidTable added = ids({12});
  window->updateSelectedObjects(nullptr, &added, nullptr, &lights);
  window->syncGuard = false;
  EXPECT_EQ(shown, 1);
  // The guard dropped the object part of the call, while the light part had already run.
  EXPECT_FALSE(item(12)->isSelected());
}

TEST_F(SelectionTest, AUserSelectionGoesToTheApplicationOnceAndItsEchoIsDropped) {
  int echoes = 0;
  app.echo = [&](const MovableUidTable& selected, const MovableUidTable& deselected) {
    ++echoes;
    // The application answers with the scene's new selection, and drops the old one.
    window->updateSelectedObjects(&deselected, &selected, nullptr, nullptr);
    // Would do harm if it were not dropped: in the second step below, the old selection is 1, and
    // this would select it again beside 4.
    window->updateSelectedObjects(nullptr, &deselected, nullptr, nullptr);
  };
  item(1)->setSelected(true);
  EXPECT_EQ(app.calls, (QStringList{"onObjectsSelectionChanged([1], [])"}));
  // One echo means that the answers did not set off another round of forwarding.
  EXPECT_EQ(echoes, 1);
  EXPECT_TRUE(window->panel->materials.assignToSelectionButton->isEnabled());

  app.calls.clear();
  // ClearAndSelect makes one change that carries both the new item and the one it replaces, so the
  // application gets a single call.
  tree->selectionModel()->select(tree->indexOfItem(item(4)), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(app.calls, (QStringList{"onObjectsSelectionChanged([4], [1])"}));
  EXPECT_EQ(tree->selectedItems(), (QList<QTreeWidgetItem*>{item(4)}));
  EXPECT_FALSE(window->syncGuard);
}

TEST_F(SelectionTest, TreeOrderIsAStrictWeakOrderOverMixedDepths) {
  // Row 0 of the parent (depth 3) against its ancestors and against items higher up.
  std::vector<TesmorQMainWindow::ObjectTreeEntry> entries;
  // Chosen from every depth and listed out of tree order. 19 lies three levels below 1, and 4
  // stands beside 1 at the top.
  for (zedx::MovableUID id : {19, 4, 3, 10, 1, 2, 15})
    entries.emplace_back(item(id), tree->indexOfItem(item(id)));
  std::sort(entries.begin(), entries.end(), &TesmorQMainWindow::treeItemLess);
  QList<int> order;
  for (const auto& entry : entries) order << entry.first->data(0, Qt::UserRole).toInt();
  // Ancestors come before their descendants. 19 comes before 4 because it is lifted to item 1 in
  // row 0, while 4 is in row 1.
  EXPECT_EQ(order, (QList<int>{1, 2, 3, 10, 15, 19, 4}));
  for (const auto& a : entries) {
    // No item is less than itself, and of two different items exactly one is less than the other.
    EXPECT_FALSE(TesmorQMainWindow::treeItemLess(a, a));
    for (const auto& b : entries) {
      if (a.first != b.first)
        EXPECT_NE(TesmorQMainWindow::treeItemLess(a, b), TesmorQMainWindow::treeItemLess(b, a));
    }
  }
}

class VisibilityTest : public ObjectTreeTest {
 protected:
  VisibilityTest() {
    window->processObjectList(objectList({{1, -1, "a"},
                                          {2, -1, "b"},
                                          {3, -1, "c"},
                                          {4, -1, "unselected"},
                                          {5, -1, "light"},
                                          {6, -1, "light 2"},
                                          {7, -1, "parent"},
                                          {8, 7, "child"},
                                          {9, 7, "child"}}));
    // The items have to exist first, since makeLight looks them up by id.
    light = makeLight(5);
    light2 = makeLight(6);
  }
  FakeLightEditor* light = nullptr;
  FakeLightEditor* light2 = nullptr;
};

TEST_F(VisibilityTest, UncheckingASelectedObjectHidesEverySelectedNonLight) {
  select({1, 2, 3, 5});
  // Drops the calls that the four selections made.
  app.calls.clear();
  // Emits itemChanged just as a click on the box does.
  item(2)->setCheckState(0, Qt::Unchecked);
  for (zedx::MovableUID id : {1, 2, 3}) EXPECT_EQ(item(id)->checkState(0), Qt::Unchecked) << id;
  EXPECT_EQ(item(4)->checkState(0), Qt::Checked);
  // Light 5 is selected too, but a change on a non-light leaves both its box and its editor alone.
  EXPECT_EQ(item(5)->checkState(0), Qt::Checked);
  EXPECT_EQ(light->clicks, 0);
  ASSERT_EQ(app.calls.size(), 1);
  EXPECT_TRUE(app.calls[0].startsWith("onObjectsToggleVisibility(")) << app.calls[0].toStdString();
  EXPECT_TRUE(app.calls[0].endsWith(", false)"));
  // Sorted because the ids follow the order of selectedItems, which the test does not rely on.
  EXPECT_EQ(sortedNumbers(app.calls[0]), (QList<int>{1, 2, 3}));
}

TEST_F(VisibilityTest, LightItemsSwitchThroughTheirEditorsOnly) {
  select({5, 6, 1});
  // Together with the unchecked box below, this makes a light that is already off.
  light2->on = false;
  {
    // Item 6 is selected, so without the blocker this change would switch off light 5 as well,
    // before the test's real step.
    const QSignalBlocker blocker(tree);
    item(6)->setCheckState(0, Qt::Unchecked);
  }
  app.calls.clear();
  // Asks for off on both selected lights: light 5 is on and gets a click, light 2 is off already
  // and gets none.
  item(5)->setCheckState(0, Qt::Unchecked);
  // The editor already off is left alone; the non-light keeps its box.
  EXPECT_EQ(light->clicks, 1);
  EXPECT_FALSE(light->on);
  EXPECT_EQ(light2->clicks, 0);
  EXPECT_EQ(item(1)->checkState(0), Qt::Checked);
  EXPECT_TRUE(app.calls.isEmpty());

  // Unselected: its own editor alone.
  tree->clearSelection();
  app.calls.clear();
  item(6)->setCheckState(0, Qt::Checked);
  // It was off and the box now asks for on, hence its first click. The count of the other light
  // stays at one from before.
  EXPECT_EQ(light2->clicks, 1);
  EXPECT_EQ(light->clicks, 1);
  EXPECT_TRUE(app.calls.isEmpty());
}

TEST_F(VisibilityTest, APartlyCheckedParentNeverCallsAndScenesChangesSetBoxesQuietly) {
  // The parent changes to partly checked along with it. Its own itemChanged is ignored, which
  // leaves the single call for 8.
  item(8)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(item(7)->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(app.calls, (QStringList{"onObjectsToggleVisibility([8], false)"}));

  app.calls.clear();
  window->updateObjectVisibility(8, true);
  // An id without an item is ignored.
  window->updateObjectVisibility(1234, false);
  EXPECT_EQ(item(8)->checkState(0), Qt::Checked);
  window->syncGuard = true;
  window->updateObjectVisibility(8, false);
  window->syncGuard = false;
  // With the guard up the scene's change is dropped, so the box keeps the state from the earlier
  // update.
  EXPECT_EQ(item(8)->checkState(0), Qt::Checked);
  // Sets the box of a light with the tree's signals blocked, so the editor sees no click.
  window->onLightsEnabledOne_internal(5, false);
  EXPECT_EQ(item(5)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(light->clicks, 0);
  EXPECT_TRUE(app.calls.isEmpty());
}

class DeletionTest : public ObjectTreeTest {
 protected:
  DeletionTest() {
    // 1 > {2 > {3, 4}, 5}; 6 > {7}; 8.
    window->processObjectList(objectList(
        {{1, -1, "top"}, {2, 1, "nested"}, {3, 2, "a"}, {4, 2, "b"}, {5, 1, "c"}, {6, -1, "top 2"}, {7, 6, "d"},
         {8, -1, "top 3"}}));
    app.calls.clear();
  }

  QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
      texts << action->text() + (action->isEnabled() ? "" : " (disabled)");
      EXPECT_EQ(action->toolTip(), "This action cannot be undone!");
    }
    return texts;
  }
};

TEST_F(DeletionTest, MenuOnEmptySpaceWithNothingSelectedHasTwoDisabledEntries) {
  const QPoint empty(5, tree->viewport()->height() - 5);
  // Makes sure that the point near the lower edge really lies below the last row.
  ASSERT_EQ(tree->itemAt(empty), nullptr);
  // The test owns the menu and must delete it while the tree, its parent, still exists; otherwise
  // it would be deleted twice.
  std::unique_ptr<QMenu> menu(window->buildObjectTreeMenu(empty));
  EXPECT_EQ(menu->parent(), tree);
  EXPECT_EQ(menuTexts(menu.get()),
            (QStringList{"Delete SELECTED objects (disabled)", "Delete SELECTED objects and their CHILDREN (disabled)"}));
}

TEST_F(DeletionTest, EachMenuEntryDeletesItsItemsWithItsFlags) {
  // The first two entries act on the clicked item 6, the last two on the selected items 8 and 2.
  // In the first case child 7 moves to the end of the top level, giving 1, 8, 7. In the third, the
  // children of 2 move up under 1 and do not show at the top.
  const struct {
    int entry;
    QStringList calls;
    QList<int> topLevel;
  } cases[] = {
      {0, {"onObjectsDelete(6, false, true)"}, {1, 8, 7}},
      {1, {"onObjectsDelete(6, true, true)"}, {1, 8}},
      {2, {"onObjectsDelete(8, false, true)", "onObjectsDelete(2, false, true)"}, {1, 6}},
      {3, {"onObjectsDelete(8, true, true)", "onObjectsDelete(2, true, true)"}, {1, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each case deletes items, so the tree is built afresh and the modified mark is cleared.
    window->clearSceneUi();
    window->processObjectList(objectList(
        {{1, -1, "top"}, {2, 1, "nested"}, {3, 2, "a"}, {4, 2, "b"}, {5, 1, "c"}, {6, -1, "top 2"}, {7, 6, "d"},
         {8, -1, "top 3"}}));
    item(1)->setExpanded(true);
    select({8, 2});
    app.calls.clear();
    // Item 6 is not part of the selection, which keeps the two kinds of entry apart.
    std::unique_ptr<QMenu> menu(window->buildObjectTreeMenu(tree->visualItemRect(item(6)).center()));
    EXPECT_EQ(menuTexts(menu.get()),
              (QStringList{"Delete THIS object only", "Delete THIS object and its CHILDREN",
                           "Delete SELECTED objects", "Delete SELECTED objects and their CHILDREN"}));
    prompts.answerButton(QMessageBox::Yes);
    menu->actions()[c.entry]->trigger();
    // Deleting selected items can also change the selection, and those calls are not the subject
    // here.
    QStringList deletions = app.calls.filter("onObjectsDelete");
    EXPECT_EQ(deletions, c.calls);
    EXPECT_EQ(childIds(tree), c.topLevel);
    EXPECT_TRUE(window->isSceneModified());
  }
}

TEST_F(DeletionTest, NoChangesNothing) {
  prompts.answerButton(QMessageBox::No);
  // The answer comes before anything is touched, so the tree, the map and the modified mark all
  // stay as they were.
  window->onObjectDelete_internal({item(1)}, true, true);
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].call, "question");
  EXPECT_EQ(prompts.asked[0].title, "Confirm delete");
  EXPECT_EQ(prompts.asked[0].text, "This action is irreversible (no undo). Continue?");
  EXPECT_EQ(prompts.asked[0].standardButtons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(prompts.asked[0].defaultButton, QMessageBox::NoButton);
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_EQ(window->objectItems.size(), 8u);
  EXPECT_EQ(childIds(tree), (QList<int>{1, 6, 8}));
  EXPECT_FALSE(window->isSceneModified());
}

TEST_F(DeletionTest, ChildrenOfADeletedItemTakeItsPlace) {
  // A nested item's children go to its row; a top-level item's to the end of the top.
  window->onObjectDelete_internal({item(2)}, false, false);
  // Item 2 was in row 0 under 1, so 3 and 4 take that place ahead of 5.
  EXPECT_EQ(childIds(tree, item(1)), (QList<int>{3, 4, 5}));
  window->onObjectDelete_internal({item(1)}, false, false);
  // Item 1 was the first at the top, yet its children come after 6 and 8, unlike those of a nested
  // item.
  EXPECT_EQ(childIds(tree), (QList<int>{6, 8, 3, 4, 5}));
  EXPECT_EQ(app.calls, (QStringList{"onObjectsDelete(2, false, false)", "onObjectsDelete(1, false, false)"}));
  EXPECT_EQ(window->objectItems.count(1), 0u);
  EXPECT_EQ(window->objectItems.count(2), 0u);
  EXPECT_EQ(window->objectItems.count(3), 1u);
  // A replayed deletion asks nothing and leaves the document unmodified.
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_FALSE(window->isSceneModified());
}

TEST_F(DeletionTest, AParentAndItsChildSelectedGoTogetherWithTheirLightEditors) {
  FakeLightEditor* nestedLight = makeLight(3);
  FakeLightEditor* ownLight = makeLight(1);
  FakeLightEditor* otherLight = makeLight(7);
  prompts.answerButton(QMessageBox::Yes);
  // Items 2 and 4 both lie below 1 and are dropped from the work list, so the application hears of
  // 1 alone.
  window->onObjectDelete_internal({item(2), item(1), item(4)}, true, true);
  EXPECT_EQ(app.calls.filter("onObjectsDelete"), (QStringList{"onObjectsDelete(1, true, true)"}));
  EXPECT_EQ(childIds(tree), (QList<int>{6, 8}));
  // What is left is item 6 with its child, and item 8. The comparison needs the map to give its
  // ids in ascending order.
  EXPECT_EQ((std::vector<int>{6, 7, 8}), [&] {
    std::vector<int> keys;
    for (const auto& [id, each] : window->objectItems) keys.push_back(id);
    return keys;
  }());
  // Light 3 was two levels down and was not listed; it is reached by the walk through the
  // descendants of 1.
  EXPECT_TRUE(nestedLight->released);
  EXPECT_TRUE(ownLight->released);
  EXPECT_FALSE(otherLight->released);
  // Delivers the deleteLater calls, after which the QPointers of the released editors are null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(editors[0], nullptr);
  EXPECT_EQ(editors[1], nullptr);
  EXPECT_NE(editors[2], nullptr);
  EXPECT_TRUE(window->isSceneModified());
}

TEST_F(DeletionTest, AnItemListedTwiceIsDeletedOnceAndTheMapKeepsALaterTwin) {
  window->processObjectList(objectList({{8, -1, "twin"}}));
  // The top level is now 1, 6, 8 and the twin, so index 2 is the earlier item with id 8, while the
  // map leads to the twin.
  QTreeWidgetItem* first = tree->topLevelItem(2);
  ASSERT_NE(first, item(8));
  // The second mention has to be dropped before the work starts, since by then the pointer would
  // lead to a deleted item.
  window->onObjectDelete_internal({first, first}, false, false);
  EXPECT_EQ(app.calls, (QStringList{"onObjectsDelete(8, false, false)"}));
  // The map entry does not point to the deleted item, so it was left in place.
  EXPECT_EQ(item(8)->text(0), "twin");
  EXPECT_EQ(childIds(tree), (QList<int>{1, 6, 8}));
}

TEST_F(DeletionTest, AMenuBuiltBeforeTheTreeChangedDoesNothing) {
  std::unique_ptr<QMenu> menu(window->buildObjectTreeMenu(tree->visualItemRect(item(6)).center()));
  // Deletes the very item the menu was opened on, and raises the generation the menu's entries
  // compare with.
  window->onObjectDelete_internal({item(6)}, true, false);
  app.calls.clear();
  // The entry still holds the pointer to item 6, but the comparison fails before it is used, so
  // there is not even a question.
  menu->actions()[0]->trigger();
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(DeletionTest, ClearingTheSceneEmptiesThePanelsInOrder) {
  window->panel->materials.materialsList->addItems({"Wood", "Glass"});
  window->advSettingsDialog->show();
  CameraConfig home;
  home.setObjectName("Home");
  window->addCameraWidget(&home);
  // Turns null when the widget is deleted, which the last check of the test looks for.
  QPointer<TesmorCameraWidget> entry = window->cameraWidgets.front();
  select({1, 6});
  window->setSceneModified(true);
  window->bars->recordCameraAction->setChecked(true);
  // Drops the calls from the selection and from the recording's start, so that what follows comes
  // from the clearing alone.
  app.calls.clear();
  QSignalSpy selectionChanges(tree->selectionModel(), &QItemSelectionModel::selectionChanged);
  bool editorsCleared = false;
  // The checks run in the middle of clearSceneUi and so pin down the order of its steps.
  window->lightLinks.clearAll = [&] {
    // After the tree and the materials, before the cameras.
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_TRUE(window->objectItems.empty());
    EXPECT_EQ(window->panel->materials.materialsList->count(), 0);
    EXPECT_EQ(window->cameraWidgets.size(), 1u);
    editorsCleared = true;
  };

  window->clearSceneUi();

  EXPECT_TRUE(editorsCleared);
  EXPECT_FALSE(window->advSettingsDialog->isVisible());
  // Items 1 and 6 were selected, but the selection model's signals are blocked while the tree is
  // cleared.
  EXPECT_EQ(selectionChanges.count(), 0);
  // Nothing but the recording's end reaches the application.
  EXPECT_EQ(app.calls, (QStringList{"onRecordWalkthrough(false)"}));
  EXPECT_TRUE(window->cameraWidgets.empty());
  EXPECT_EQ(window->currentCameraIndex, 0);
  // With those signals blocked, this state comes from the direct onSelectionAvailable call.
  EXPECT_FALSE(window->panel->materials.assignToSelectionButton->isEnabled());
  EXPECT_FALSE(window->panel->lights.ungroupButton->isEnabled());
  EXPECT_FALSE(window->isSceneModified());
  EXPECT_FALSE(window->bars->recordCameraAction->isChecked());
  // The camera entries are hidden and given to deleteLater, so they exist until these events are
  // delivered.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(entry, nullptr);
}

}  // namespace
