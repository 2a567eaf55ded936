// The selection mode a click in the viewport selects with, from its modifier keys and the
// navigation preset (presets differ in which modifiers add and which remove).
#pragma once

#include <cstdint>

// 0 none, else a zedx::SelectionMode (1 replace, 2 toggle, 3 add, 4 remove). `modifiers`
// are Qt's modifier bits; only Shift, Ctrl and Alt count.
int32_t pointerSelectionMode(int modifiers, int navigationPreset);
