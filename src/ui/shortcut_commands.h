// The names of the application's hot-key commands (ids 1 to 47), as the shortcuts window
// and the menus show them. "[M]" marks a command performed by moving the mouse.
#pragma once

#include <QString>

// The translated name of a hot-key id; empty for any other id.
QString commandName(int keyId);

// The text of a hot key's code: Qt's native key text, with the mouse buttons (codes 1, 2
// and 4 in place of a key) named "LMB", "RMB" and "MidMB".
QString hotKeyText(int keyCode);
