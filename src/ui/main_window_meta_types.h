// The types the main window's signals and slots carry, known to Qt's meta-type system
// so that queued connections and QVariant can hold them.
#pragma once

#include <QMetaType>

// The renderer's hash map has a member named like Qt's `slots` keyword.
#pragma push_macro("slots")
#undef slots
#include "foundation/table.h"
#pragma pop_macro("slots")
#include "foundation/light_state.h"
#include "ui/light_ui_mode.h"
#include "ui/live_link_info.h"

// The selection tables the application hands the window: object identifiers, and light
// indices (tables without a growth step).
using MovableUidTable = ZE::Table<zedx::MovableUID>;
using LightIndexTable = ZE::Table<int, -1>;

Q_DECLARE_METATYPE(LightUIMode)
Q_DECLARE_METATYPE(zedx::Light)
Q_DECLARE_METATYPE(zedx::LightEntry)
Q_DECLARE_METATYPE(const MovableUidTable*)
Q_DECLARE_METATYPE(const LightIndexTable*)

// Registers them, with the identifier's own name "zedx::MovableUID"; safe to repeat.
void registerMainWindowMetaTypes();
