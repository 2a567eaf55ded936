/*
 * Drives the main window's light editors against a fake application and checks what reaches the
 * application, its undo stack and the widgets. The fixture closes the loop: an edit goes from an
 * editor to the fake, and the applied light comes back through lightApplied to updateLight. Group
 * tests add their lights first and then call filterLightWidgets, where the first index of a group
 * names its leader. Slots and groups use light indices, while tree items and app.selection use
 * object ids, so light 2 has id 12. Tests clear app.calls to look at one step alone.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidgetItem>

#include <memory>

#include "settings/app_props.h"
#include "settings/undo_stack.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"
#include "ui/tesmor_rollout_button.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

using zedx::LightEntry;

// The tests rely on the defaults from initLightEntry: the light is enabled and its intensity is 1.
LightEntry pointLight(zedx::MovableUID uid) {
  LightEntry entry;
  zedx::initLightEntry(entry);
  entry.uid = uid;
  return entry;
}

class LightsPanelTest : public ::testing::Test {
 protected:
  LightsPanelTest() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    window->connectSignals();
    // Every applied change (undo and redo too) comes back to the panel, as the
    // application reports it.
    app.lightApplied = [this](int index, const LightEntry& light) { window->updateLight(index, light); };
  }

  // Lights 0..count-1 with object ids 10, 11, ...; the application keeps their copies.
  void addPointLights(int count) {
    for (int i = 0; i < count; ++i) {
      const LightEntry entry = pointLight(10 + i);
      app.lights[i] = entry;
      window->addLightWidget(entry, i, ZUtils::RefString(QStringLiteral("Lamp %1").arg(i).toUtf8().constData()));
    }
  }
  TesmorLightWidget* editor(int index) const { return window->lightWidgetAt(index); }
  // filter() matches substrings, so this counts the changes of all lights, whatever index stands
  // in the brackets.
  int lightChanges() const { return app.calls.filter(QStringLiteral("onLightsChange")).size(); }

  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  // Declared last and so destroyed first, while the fakes it holds pointers to still exist.
  std::unique_ptr<TesmorQMainWindow> window;
};

// A tracked or deleted light gets no editor, yet its slot is filled with null. That keeps slot
// numbers equal to light indices: id 12 stays in slot 2 although slot 1 is empty.
TEST_F(LightsPanelTest, LightsWithoutAnEditorKeepTheirSlot) {
  LightEntry tracked = pointLight(11);
  tracked.tracked = true;
  LightEntry deleted = pointLight(13);
  deleted.deleted = true;
  window->addLightWidget(pointLight(10), 0, ZUtils::RefString("a"));
  EXPECT_EQ(window->addLightWidget(tracked, 1, ZUtils::RefString("b")), nullptr);
  window->addLightWidget(pointLight(12), 2, ZUtils::RefString("c"));
  EXPECT_EQ(window->addLightWidget(deleted, 3, ZUtils::RefString("d")), nullptr);
  ASSERT_EQ(window->lightWidgets.size(), 4u);
  EXPECT_NE(window->lightWidgets[0], nullptr);
  EXPECT_EQ(window->lightWidgets[1], nullptr);
  EXPECT_NE(window->lightWidgets[2], nullptr);
  EXPECT_EQ(window->panel->lights.lightList->findChildren<TesmorLightWidget*>().size(), 2);
  // isHidden() reads the widget's own flag, so it works although the window is not shown;
  // isVisible() would be false here in any case.
  EXPECT_FALSE(window->panel->lights.toolsContainer->isHidden());

  // The editors stand above the closing spacer, in index order.
  QGridLayout* grid = window->panel->lights.lightListGrid;
  EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), window->lightWidgets[0]);
  // Empty slots take no grid row, so slot 2 stands in row 1.
  EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), window->lightWidgets[2]);
  EXPECT_NE(grid->itemAtPosition(2, 0)->spacerItem(), nullptr);
  // The stretch has to move down with the spacer; left behind on row 1, it would push the editors
  // apart.
  EXPECT_EQ(grid->rowStretch(2), 1);
  EXPECT_EQ(grid->rowStretch(1), 0);

  // Past the slots nothing happens.
  window->updateLight(4, pointLight(99));
  // Slot 1 exists but holds null, so this update must be skipped as well.
  window->updateLight(1, pointLight(99));
  EXPECT_EQ(window->lightWidgets[2]->uid(), 12);

  window->clearLightWidgets();
  EXPECT_TRUE(window->lightWidgets.empty());
  EXPECT_TRUE(window->panel->lights.toolsContainer->isHidden());
}

TEST_F(LightsPanelTest, AnEditorMarksItsObjectTreeItem) {
  QTreeWidgetItem item;
  window->objectItems[10] = &item;
  window->addLightWidget(pointLight(10), 0, ZUtils::RefString("a"));
  // The item carries a pointer to its editor under this role, which leads from the tree to the
  // editor.
  EXPECT_EQ(item.data(0, Qt::UserRole + 1).value<TesmorLightWidget*>(), editor(0));
  EXPECT_EQ(item.foreground(0).color(), QColor(230, 200, 0));
  // Without an item the editor still works.
  EXPECT_NE(window->addLightWidget(pointLight(77), 1, ZUtils::RefString("b")), nullptr);
}

TEST_F(LightsPanelTest, ALeaderEditIsOneUndoStepForTheWholeGroup) {
  addPointLights(3);
  window->filterLightWidgets({{0, 1, 2}});
  EXPECT_EQ(editor(0)->groupMembers().size(), 2);
  EXPECT_TRUE(editor(1)->isHidden());
  EXPECT_EQ(editor(0)->w.groupLabel->text(), "Grouped with 2 other lights");
  EXPECT_TRUE(editor(0)->w.rollout->text().startsWith("[G] "));

  app.calls.clear();
  editor(0)->w.intensity->setValue(5);
  // The count includes the leader: one leader and two members make 3 lights, while the group label
  // above speaks of 2 others. The begin and end calls around the changes make them one undo step.
  EXPECT_EQ(app.calls, (QStringList{"onBeginUndoGroup(Modify 3 lights)", "onLightsChange(0)", "onLightsChange(1)",
                                    "onLightsChange(2)", "onEndUndoGroup()"}));
  ASSERT_EQ(app.sceneStack.size(), 1);
  EXPECT_EQ(app.sceneStack.undoText(), "Modify 3 Lights");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(app.lights[i].light.intensity, 5.0f) << i;
    // Members take over the leader's values but must keep their own ids, or their later edits
    // would name the wrong object.
    EXPECT_EQ(app.lights[i].uid, 10 + i) << i;
  }
  EXPECT_EQ(editor(0)->groupMembers().size(), 2);

  // Undo reloads every light without publishing; the group stays.
  app.calls.clear();
  ASSERT_TRUE(app.sceneStack.undo());
  // A reload that published its values would turn the undo into a new edit.
  EXPECT_EQ(lightChanges(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(editor(i)->entry().light.intensity, 1.0f) << i;
    EXPECT_EQ(editor(i)->w.intensity->value(), 1.0) << i;
    EXPECT_EQ(editor(i)->uid(), 10 + i);
  }
  // Reloading a member does not count as an edit of its own, so it stays in the group, unlike a
  // member whose spin box is changed directly.
  EXPECT_EQ(editor(0)->groupMembers().size(), 2);
  EXPECT_EQ(editor(1)->groupLeader(), editor(0));
}

TEST_F(LightsPanelTest, ALightItemsBoxSwitchesItsLightThroughTheEditor) {
  TesmorQTreeWidget* tree = window->panel->objects.objectTree;
  auto* item = new QTreeWidgetItem(tree, QStringList{QStringLiteral("Lamp 0")});
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Checked);
  // Registered before the light is added, so that the new editor can find the item under its id.
  window->objectItems[10] = item;
  addPointLights(1);
  ASSERT_TRUE(editor(0)->w.enabled->isChecked());

  item->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(editor(0)->w.enabled->isChecked());
  EXPECT_FALSE(app.lights[0].enabled);
  // Checking it again switches it back on; a box already in step clicks nothing.
  item->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(app.lights[0].enabled);
  const int changes = lightChanges();
  // Partially checked counts as on. The light is on already, so neither of these two changes may
  // publish anything.
  item->setCheckState(0, Qt::PartiallyChecked);
  item->setCheckState(0, Qt::Checked);
  EXPECT_EQ(lightChanges(), changes);
}

TEST_F(LightsPanelTest, TheScenesLightSelectionHighlightsEditorsAndTheirGroup) {
  addPointLights(3);
  window->filterLightWidgets({{1, 2}});
  // These tables hold light indices, not object ids.
  LightIndexTable added;
  added.append(2);
  added.append(0);
  window->updateSelectedObjects(nullptr, nullptr, nullptr, &added);
  EXPECT_TRUE(editor(0)->selected);
  EXPECT_TRUE(editor(0)->isHighlighted());
  EXPECT_TRUE(editor(2)->selected);
  // The group's editor shows its selected member.
  EXPECT_TRUE(editor(1)->isHighlighted());
  // `selected` is the light's own state, while the highlight also covers a leader's members. Light
  // 2 therefore lights up editor 1 without selecting it.
  EXPECT_FALSE(editor(1)->selected);

  LightIndexTable removed;
  removed.append(2);
  removed.append(7);  // past the editors: ignored
  window->updateSelectedObjects(nullptr, nullptr, &removed, nullptr);
  EXPECT_FALSE(editor(2)->selected);
  EXPECT_FALSE(editor(2)->isHighlighted());
  // Light 2 was the group's only selected member, so the leader's highlight goes with it. Editor 0
  // is not in the removed table and stays lit.
  EXPECT_FALSE(editor(1)->isHighlighted());
  EXPECT_TRUE(editor(0)->isHighlighted());
}

TEST_F(LightsPanelTest, SwitchingTheLeaderOffSwitchesEveryMember) {
  addPointLights(3);
  window->filterLightWidgets({{0, 1, 2}});
  // The spies watch the members, not the clicked leader, to show that the switch was passed on.
  QSignalSpy first(editor(1), &TesmorLightWidget::lightToggled);
  QSignalSpy second(editor(2), &TesmorLightWidget::lightToggled);
  editor(0)->w.enabled->click();
  // Once as the member takes the leader's record, again as the applied edit comes back.
  for (QSignalSpy* spy : {&first, &second}) {
    ASSERT_GE(spy->count(), 1);
    // Every report must say off; an "on" among them would mean the member had briefly gone back to
    // its old state.
    for (const QList<QVariant>& toggle : *spy) EXPECT_FALSE(toggle[1].toBool());
  }
  // Argument 0 is the object id, 11 for light 1; argument 1, checked above, is the new state.
  EXPECT_EQ(first[0][0].value<zedx::MovableUID>(), 11);
  EXPECT_FALSE(app.lights[2].enabled);
  EXPECT_FALSE(editor(2)->w.enabled->isChecked());
}

TEST_F(LightsPanelTest, AMemberEditedOnItsOwnLeavesTheGroup) {
  addPointLights(3);
  window->filterLightWidgets({{0, 1, 2}});
  // Set directly in the member's own control, in contrast to a value received from the leader.
  editor(1)->w.intensity->setValue(3);
  EXPECT_EQ(editor(1)->groupLeader(), nullptr);
  EXPECT_FALSE(editor(1)->isHidden());
  EXPECT_EQ(editor(0)->groupMembers(), QList<TesmorLightWidget*>{editor(2)});
  EXPECT_EQ(editor(0)->w.groupLabel->text(), "Grouped with 1 other light");
  // Its later edits reach only its own light.
  app.calls.clear();
  editor(1)->w.intensity->setValue(4);
  // A light on its own is published without the begin and end calls of an undo group.
  EXPECT_EQ(app.calls, QStringList{"onLightsChange(1)"});
  // The leader still has its default, so neither 3 nor 4 reached it.
  EXPECT_EQ(app.lights[0].light.intensity, 1.0f);
}

TEST_F(LightsPanelTest, ADeletedLeaderReleasesItsMembers) {
  addPointLights(3);
  window->filterLightWidgets({{0, 1, 2}});
  // Deleted directly, without the window's help, so the links between leader and members must be
  // undone by the deletion itself. The slot is then cleared so that the window keeps no dangling
  // pointer.
  delete window->lightWidgets[0];
  window->lightWidgets[0] = nullptr;
  for (int i : {1, 2}) {
    EXPECT_EQ(editor(i)->groupLeader(), nullptr) << i;
    EXPECT_FALSE(editor(i)->isHidden()) << i;
  }
  app.calls.clear();
  editor(1)->w.intensity->setValue(2);
  EXPECT_EQ(app.calls, QStringList{"onLightsChange(1)"});

  // A deleted member leaves its leader's list.
  window->filterLightWidgets({{1, 2}});
  delete window->lightWidgets[2];
  window->lightWidgets[2] = nullptr;
  EXPECT_TRUE(editor(1)->groupMembers().isEmpty());
  // With its last member gone the editor leads no group, and the label has nothing to count.
  EXPECT_TRUE(editor(1)->w.groupLabel->isHidden());
}

TEST_F(LightsPanelTest, ShowAllLightsUngroupsAndRegroups) {
  addPointLights(4);
  // Light 2 is listed twice: alone, which links it to nobody, and behind 3, where it becomes a
  // member.
  app.lightGroups = {{0, 1}, {2}, {3, 9, 2}};
  // Set before the filter call, which must then leave every light ungrouped despite the groups it
  // is given.
  props.setShowAllLights(true);
  window->filterLightWidgets(app.lightGroups);
  EXPECT_TRUE(editor(0)->groupMembers().isEmpty());
  props.setShowAllLights(false);
  // The handler gets no group list, yet it has to bring back the groups that the setting
  // suppressed.
  window->onShowAllLightsChanged(false);
  EXPECT_EQ(editor(0)->groupMembers(), QList<TesmorLightWidget*>{editor(1)});
  EXPECT_EQ(editor(3)->groupMembers(), QList<TesmorLightWidget*>{editor(2)});  // 9 is no light
  props.setShowAllLights(true);
  window->onShowAllLightsChanged(true);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(editor(i)->groupLeader(), nullptr) << i;
    EXPECT_FALSE(editor(i)->isHidden()) << i;
  }
}

TEST_F(LightsPanelTest, DisableAllSwitchesLeadersAndUngroupedEditorsOnly) {
  addPointLights(3);
  window->filterLightWidgets({{0, 1}});
  app.calls.clear();
  window->panel->lights.disableAllButton->click();
  // The member follows its leader inside the leader's publishing; called directly, it
  // would have published on its own and left the group.
  EXPECT_EQ(lightChanges(), 3);
  EXPECT_EQ(editor(1)->groupLeader(), editor(0));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(app.lights[i].enabled) << i;
  window->panel->lights.enableAllButton->click();
  // Switching on works the same way because the group is still intact.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(app.lights[i].enabled) << i;
}

TEST_F(LightsPanelTest, UngroupSelectedReleasesTheSelectedMembers) {
  addPointLights(3);
  window->filterLightWidgets({{0, 1, 2}});
  // Object ids: 12 is light 2, and 55 belongs to no light and must be ignored.
  app.selection = {12, 55};
  // click() does nothing on a disabled button, so the test enables it first.
  window->panel->lights.ungroupButton->setEnabled(true);
  window->panel->lights.ungroupButton->click();
  EXPECT_EQ(editor(0)->groupMembers(), QList<TesmorLightWidget*>{editor(1)});
  EXPECT_EQ(editor(2)->groupLeader(), nullptr);
}

TEST_F(LightsPanelTest, ModeButtonsSwitchEveryEditorOnce) {
  addPointLights(2);
  QSignalSpy used(window.get(), &TesmorQMainWindow::lightModeUsed);
  LightsPageWidgets& w = window->panel->lights;
  w.compactMode->click();
  // The second click hits a button that is already checked and must not report the mode again.
  w.compactMode->click();
  ASSERT_EQ(used.count(), 1);
  EXPECT_EQ(used[0][0].value<LightUIMode>(), LightUIMode::Compact);
  EXPECT_FALSE(w.expandAllButton->isEnabled());
  EXPECT_FALSE(w.foldAllButton->isEnabled());
  EXPECT_EQ(editor(1)->mode(), LightUIMode::Compact);
  w.advancedMode->click();
  EXPECT_TRUE(w.expandAllButton->isEnabled());
  EXPECT_TRUE(editor(0)->advancedBuilt());
  // New editors open in the panel's mode.
  window->addLightWidget(pointLight(30), 2, ZUtils::RefString("late"));
  // Light 2 was added after the switch, so it can have the mode only from the panel.
  EXPECT_EQ(editor(2)->mode(), LightUIMode::Advanced);

  w.foldAllButton->click();
  EXPECT_FALSE(editor(0)->w.rollout->isChecked());
  // Folding hides the sections as well as unchecking the button. Expanding must bring back those
  // of the current mode, here including the advanced one, and must reach the late editor too.
  EXPECT_TRUE(editor(0)->w.headerSection->isHidden());
  w.expandAllButton->click();
  EXPECT_FALSE(editor(2)->w.advancedSection->isHidden());
}

TEST_F(LightsPanelTest, TheSunLabelOpensTheSunsEditor) {
  addPointLights(1);
  LightEntry sun = pointLight(20);
  sun.light.type = zedx::kLightSun;
  window->addLightWidget(sun, 1, ZUtils::RefString("Sun"));
  // Set by hand to the sun's slot, which the label's click has to look up.
  window->sunLightIndex = 1;
  LightsPageWidgets& w = window->panel->lights;
  // Leaves basic mode first, so that the return to it below is the label's doing.
  w.advancedMode->click();
  emit w.sunNameLabel->clicked();
  EXPECT_TRUE(w.basicMode->isChecked());
  EXPECT_EQ(editor(1)->mode(), LightUIMode::Basic);
  // Opening the sun's editor folds the others, so it alone stands open.
  EXPECT_FALSE(editor(0)->w.rollout->isChecked());
  EXPECT_TRUE(editor(1)->w.rollout->isChecked());
}

}  // namespace
