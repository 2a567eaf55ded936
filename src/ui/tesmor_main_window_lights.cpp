// The lights panel: one editor per listed light in the light list, the groups of
// identical lights, the panel-wide buttons and the records changed elsewhere.
#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QWidget>

#include "foundation/log.h"
#include "settings/app_props.h"
#include "ui/app_interface.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"

// A change of mode toggles two radio buttons, the one going off and the one coming on. Only the
// latter is acted on, so each change is handled once.
void TesmorQMainWindow::connectLightListSignals() {
  LightsPageWidgets& w = panel->lights;
  const auto modeButton = [this](QRadioButton* button, LightUIMode mode) {
    connect(button, &QRadioButton::toggled, this, [this, mode](bool on) {
      if (on) onLightsMode_internal(mode);
    });
  };
  modeButton(w.compactMode, LightUIMode::Compact);
  modeButton(w.basicMode, LightUIMode::Basic);
  modeButton(w.advancedMode, LightUIMode::Advanced);
  connect(w.ungroupButton, &QPushButton::clicked, this, &TesmorQMainWindow::onUngroupSelectedLights_internal);
  connect(w.enableAllButton, &QPushButton::clicked, this, [this] { onToggleAllLights_internal(true); });
  connect(w.disableAllButton, &QPushButton::clicked, this, [this] { onToggleAllLights_internal(false); });
  connect(w.expandAllButton, &QPushButton::clicked, this, [this] { onExpandAllLights_internal(true); });
  connect(w.foldAllButton, &QPushButton::clicked, this, [this] { onExpandAllLights_internal(false); });
}

// Position in lightWidgets stands for the light's index, so a tracked or deleted light still takes
// a slot, as null. Lights must therefore be added in index order, starting from an empty list, or
// lightWidgetAt() would return the wrong editor.
TesmorLightWidget* TesmorQMainWindow::addLightWidget(const zedx::LightEntry& entry, int lightIndex,
                                                     const ZUtils::RefString& name) {
  if (entry.tracked || entry.deleted) {
    lightWidgets.push_back(nullptr);
    return nullptr;
  }
  LightsPageWidgets& w = panel->lights;
  auto* editor = new TesmorLightWidget(w.lightList, app, entry, lightIndex, name, lightMode,
                                       &photometricChoice, &lightTextureChoice, prompts);
  connect(editor, &TesmorLightWidget::lightChanged, editor,
          [app = app](int index, const zedx::LightEntry& light) { app->onLightsChange(index, light); });
  connect(editor, &TesmorLightWidget::lightToggled, this, &TesmorQMainWindow::onLightsEnabledOne_internal);

  // The editor goes just above the stretching spacer that closes the list.
  QGridLayout* grid = w.lightListGrid;
  // With four rows the spacer is in row 3: it is taken out, the editor goes into row 3, and the
  // spacer returns in row 4 along with the stretch. Otherwise the editor itself would stretch.
  const int last = grid->rowCount() - 1;
  QLayoutItem* spacer = grid->itemAtPosition(last, 0);
  grid->setRowStretch(last, 0);
  if (spacer) grid->takeAt(grid->indexOf(spacer));
  grid->addWidget(editor, last, 0, 1, 2);
  if (spacer) grid->addItem(spacer, last + 1, 0, 1, 2);
  grid->setRowStretch(last + 1, 1);

  lightWidgets.push_back(editor);
  w.toolsContainer->show();

  // A light without a tree item only causes a warning; its editor is already in the list and stays
  // usable.
  const auto item = objectItems.find(entry.uid);
  if (item == objectItems.end() || !item->second) {
    logMessage("warning: failed to find object tree item for light #%d '%s' (uid=%d)\n", lightIndex, name.text(),
               int(entry.uid));
  } else {
    // Changing an item's data or colour makes the tree emit its change signal; blocking it keeps
    // these updates from being taken for edits by the user.
    const QSignalBlocker blocker(panel->objects.objectTree);
    item->second->setData(0, Qt::UserRole + 1, QVariant::fromValue(editor));
    item->second->setForeground(0, QColor(230, 200, 0));
  }
  return editor;
}

// deleteLater() puts off destruction until control returns to the event loop, so an editor still
// running a handler isn't destroyed under it. The list is emptied at once, so lookups give null
// from here on.
void TesmorQMainWindow::clearLightWidgets() {
  for (TesmorLightWidget* editor : lightWidgets)
    if (editor) editor->deleteLater();
  lightWidgets.clear();
  panel->lights.toolsContainer->hide();
}

// Null covers both an index out of range, such as -1, and a light that has no editor, so callers
// must check the result.
TesmorLightWidget* TesmorQMainWindow::lightWidgetAt(int lightIndex) const {
  return lightIndex >= 0 && lightIndex < int(lightWidgets.size()) ? lightWidgets[size_t(lightIndex)] : nullptr;
}

// Each group lists light indices, and the first one leads: {4, 7, 9} puts editors 7 and 9 under
// editor 4. Groups of one, and groups whose first light has no editor, are passed over.
void TesmorQMainWindow::filterLightWidgets(const zedx::LightGroups& groups) {
  if (lightWidgets.empty() || appProps->showAllLights()) return;
  for (const std::vector<int32_t>& group : groups) {
    if (group.size() < 2) continue;
    TesmorLightWidget* leader = lightWidgetAt(group[0]);
    if (!leader) continue;
    for (size_t k = 1; k < group.size(); ++k) leader->addToGroup(lightWidgetAt(group[k]));
  }
}

void TesmorQMainWindow::updateLight(int lightIndex, const zedx::LightEntry& lightData) {
  if (TesmorLightWidget* editor = lightWidgetAt(lightIndex)) editor->onLightChanged_internal(lightData);
}

void TesmorQMainWindow::onShowAllLightsChanged(bool showAllLights) {
  if (!showAllLights) {
    // filterLightWidgets() reads the setting itself, so the property must already be off when this
    // runs; otherwise nothing is grouped.
    filterLightWidgets(app->currentLightGroups());
    return;
  }
  for (TesmorLightWidget* editor : lightWidgets)
    if (editor && editor->groupLeader()) editor->groupLeader()->removeFromGroup(editor);
}

// Members follow their leader: only leaders and ungrouped editors are switched.
void TesmorQMainWindow::onToggleAllLights_internal(bool lightsOn) {
  for (TesmorLightWidget* editor : lightWidgets)
    if (editor && !editor->groupLeader()) editor->onEnabled(lightsOn);
}

void TesmorQMainWindow::onExpandAllLights_internal(bool expand) {
  for (TesmorLightWidget* editor : lightWidgets)
    if (editor) editor->onRollout(expand);
}

// Selected objects that aren't lights match no editor and are skipped, as are editors without a
// leader. The inner loop stops at the first editor with the uid.
void TesmorQMainWindow::onUngroupSelectedLights_internal() {
  for (const zedx::MovableUID uid : app->selectedObjects()) {
    for (TesmorLightWidget* editor : lightWidgets) {
      if (!editor || editor->uid() != uid) continue;
      if (editor->groupLeader()) editor->groupLeader()->removeFromGroup(editor);
      break;
    }
  }
}

void TesmorQMainWindow::onLightsMode_internal(LightUIMode mode) {
  if (mode == lightMode) return;
  // Stored as well as applied, because addLightWidget() passes it to editors made later. Choosing
  // the current mode returns above, without a signal.
  lightMode = mode;
  LightsPageWidgets& w = panel->lights;
  w.expandAllButton->setEnabled(mode != LightUIMode::Compact);
  w.foldAllButton->setEnabled(mode != LightUIMode::Compact);
  for (TesmorLightWidget* editor : lightWidgets)
    if (editor) editor->onMode(mode);
  emit lightModeUsed(mode);
}
