// The window's widget-state slots: the render-state pulse, the environment and background widgets that fit their
// modes, the jump to the sun light's editor and the shortcut help tables.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTableWidget>

#include <initializer_list>
#include <vector>

#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/render_state_blink.h"
#include "ui/shortcut_commands.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"

namespace {

// Shown and enabled when the condition holds, hidden and disabled otherwise.
void showWhen(bool condition, std::initializer_list<QWidget*> widgets) {
  for (QWidget* widget : widgets) {
    widget->setEnabled(condition);
    widget->setVisible(condition);
  }
}

// A row with no command id behind it. Both members point to string literals, so nothing has to
// free them.
struct FixedRow {
  const char* name;  // translatable
  const char* keys;  // plain
};

// One help table: a row per id in this order, then the fixed rows. The camera table has 6 + 6 ids,
// so its fixed row lands at index 12.
struct ShortcutTable {
  std::vector<int> ids;
  std::vector<FixedRow> fixedRows;
};

// The listed ids come first, then the range with both ends included: five ids and 30..41 make 17.
std::vector<int> idRange(std::initializer_list<int> first, int from, int to) {
  std::vector<int> ids(first);
  for (int id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

// General, navigation, camera, tools, selection, timeline; id 19 is in none.
const std::vector<ShortcutTable>& shortcutTableContents() {
  // The order must match the window's shortcutTables, because fillShortcutTables pairs the two by
  // index. QT_TRANSLATE_NOOP only marks the texts; tr() translates them at fill time.
  static const std::vector<ShortcutTable> tables = {
      {{8, 9, 10, 12, 15}, {}},
      {idRange({3, 4, 5, 7, 16}, 30, 41), {}},
      {idRange({1, 2, 6, 18, 28, 29}, 42, 47),
       {{QT_TRANSLATE_NOOP("TesmorQMainWindow", "Load Camera (by list index)"), "F1..F12"}}},
      {idRange({}, 20, 27), {}},
      {{13, 14, 17},
       {{QT_TRANSLATE_NOOP("TesmorQMainWindow", "Save Selection"), "Ctrl+0..9"},
        {QT_TRANSLATE_NOOP("TesmorQMainWindow", "Restore Selection"), "0..9"}}},
      {{11},
       {{QT_TRANSLATE_NOOP("TesmorQMainWindow", "Scroll through the timeline"), "Mouse wheel"},
        {QT_TRANSLATE_NOOP("TesmorQMainWindow", "Zoom in/out of the timeline"), "Alt+Mouse wheel"}}},
  };
  return tables;
}

// A row's two items: a new row in fill mode, in place in update mode (when it exists).
void writeShortcutRow(QTableWidget* table, int row, const QString& name, const QString& keys, bool update,
                      bool keysOnly) {
  if (!update) {
    table->setRowCount(table->rowCount() + 1);
  } else if (row >= table->rowCount()) {
    return;
  }
  // setItem() deletes the item it replaces, so skipping column 0 keeps a command's name item alive
  // through an update.
  if (!update || !keysOnly) table->setItem(row, 0, new QTableWidgetItem(name));
  table->setItem(row, 1, new QTableWidgetItem(keys));
}

}  // namespace

// The mode comes from the scene's property, not from the combo box. A mode outside 0..2 hides all
// four sets.
void TesmorQMainWindow::onEnvironmentWidgetsUpdate() {
  LightsPageWidgets& w = panel->lights;
  const int m = sceneProps->envMode();
  showWhen(m == 0, {w.envColorLabel, w.envColor});
  showWhen(m == 1, {w.envFileLabel, w.loadEnvButton, w.envClamp, w.envRotationLabel, w.envRotation,
                    w.envImportanceSampling});
  showWhen(m == 2, {w.sunLabel, w.sunNameLabel});
  showWhen(m >= 0 && m <= 2, {w.envIntensityLabel, w.envIntensity});
}

// Both choices are read from the items' data rather than their indexes. The mapping matters only
// for mode 2: there 0 gives the rotation, 1 the fit, and another value neither.
void TesmorQMainWindow::onBackgroundWidgetsUpdate() {
  LightsPageWidgets& w = panel->lights;
  const int b = w.backgroundModeCombo->currentData().toInt();
  const int p = w.backgroundMappingCombo->currentData().toInt();
  w.backgroundDetails->setVisible(b != 0);
  showWhen(b != 0, {w.backgroundColorLabel, w.backgroundColor, w.backgroundIntensityLabel, w.backgroundIntensity});
  showWhen(b == 2, {w.backgroundFileLabel, w.loadBackgroundButton, w.backgroundMappingLabel, w.backgroundMappingCombo});
  showWhen(b == 2 && p == 0, {w.backgroundRotationLabel, w.backgroundRotation});
  showWhen(b == 2 && p == 1, {w.backgroundFitLabel, w.backgroundFitCombo});
}

// The phase is subtracted before the pulse is worked out, so a render state can start its cycle at
// full brightness. A clock set on the window replaces the system time.
void TesmorQMainWindow::blinkStatus(qint64 phase, const QString& format) {
  const qint64 now = clock ? clock() : QDateTime::currentMSecsSinceEpoch();
  blinkRenderState(bars->renderStatusLabel, now - phase, format);
}

void TesmorQMainWindow::showSunLightEditor() {
  // click() rather than setChecked(), so that the button's clicked signal is emitted as for a
  // user.
  panel->lights.basicMode->click();
  // Runs before the search, so the matching editor's onRollout(true) has the last word.
  onExpandAllLights_internal(false);
  for (TesmorLightWidget* editor : lightWidgets) {
    // The list may hold null entries. With no match the panel stays in basic mode and nothing
    // scrolls.
    if (!editor || editor->lightIndex() != sunLightIndex) continue;
    editor->onRollout(true);
    panel->lights.lightListScroll->ensureWidgetVisible(editor, 50, 50);
    return;
  }
}

// The row advances only for an id that has a name, so a nameless id leaves no gap, and filling and
// updating count rows alike.
void TesmorQMainWindow::addShortcutRow(int keyId, int& row, QTableWidget* table, bool update) {
  const QString name = commandName(keyId);
  if (name.isEmpty()) return;
  writeShortcutRow(table, row, name, hotKeyText(app->hotKey(keyId)), update, true);
  ++row;
}

// Updating relies on an earlier fill: it rewrites existing rows and adds none.
void TesmorQMainWindow::fillShortcutTables(bool update) {
  const std::vector<ShortcutTable>& contents = shortcutTableContents();
  for (size_t t = 0; t < contents.size(); ++t) {
    QTableWidget* table = shortcutTables[t].get();
    if (!update) table->setRowCount(0);
    int row = 0;
    for (int id : contents[t].ids) addShortcutRow(id, row, table, update);
    // The row count carries on from the ids. Fixed rows pass keysOnly as false, so an update
    // renews their translated names too.
    for (const FixedRow& fixed : contents[t].fixedRows) {
      writeShortcutRow(table, row++, tr(fixed.name), QString::fromLatin1(fixed.keys), update, false);
    }
    table->resizeRowsToContents();
  }
}
