// What the object tree does to the light editors its light items lead to (the item's
// Qt::UserRole + 1 holds the editor as a QObject pointer). The lights panel fills these
// in; unset, an editor is taken as switched on, clicks change nothing and a released
// editor is only deleted later.
#pragma once

#include <functional>

#include "ui/main_window_meta_types.h"

class QObject;

struct ObjectTreeLightLinks {
  // The editor's on/off switch is on.
  std::function<bool(QObject* editor)> isSwitchedOn;
  // Clicks the editor's on/off switch, as the user would.
  std::function<void(QObject* editor)> clickSwitch;
  // The editor's object left the scene: it leaves its group, its slot in the panel's
  // list is cleared and it is deleted later.
  std::function<void(QObject* editor)> release;
  // Every editor goes (the scene ended).
  std::function<void()> clearAll;
  // The scene's light selection changed: editors of the removed lights lose their
  // highlight, those of the added ones gain it and the first is scrolled into view.
  std::function<void(const LightIndexTable* removed, const LightIndexTable* added)> showSelection;
};
