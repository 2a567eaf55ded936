/*
 * Looks the mode up in a table whose row is the exact combination of Shift, Ctrl and Alt and whose
 * column is the navigation preset.
 */
#include "app/pointer_selection.h"

#include <Qt>

#include "renderer/scene/selection_set.h"

int32_t pointerSelectionMode(int modifiers, int navigationPreset) {
  using namespace zedx;
  constexpr int kShift = Qt::ShiftModifier, kCtrl = Qt::ControlModifier, kAlt = Qt::AltModifier;
  // Rows: none, Ctrl, Alt, Shift, Ctrl+Shift; columns: presets 0, 1 and 2.
  static constexpr int32_t kModes[5][3] = {
      {kSelectReplace, kSelectReplace, kSelectReplace},
      {kSelectAdd, kSelectRemove, kSelectAdd},
      {kSelectRemove, 0, 0},
      {kSelectToggle, kSelectToggle, kSelectToggle},
      {kSelectToggle, kSelectAdd, kSelectRemove},
  };
  int row;
  // Combinations without a row, such as Ctrl+Alt, select nothing whatever the preset is.
  switch (modifiers & (kShift | kCtrl | kAlt)) {
    case 0: row = 0; break;
    case kCtrl: row = 1; break;
    case kAlt: row = 2; break;
    case kShift: row = 3; break;
    case kCtrl | kShift: row = 4; break;
    default: return 0;
  }
  // An unknown preset replaces for each listed combination: Ctrl with preset 3 replaces too.
  if (navigationPreset < 0 || navigationPreset > 2) return kSelectReplace;
  return kModes[row][navigationPreset];
}
