// The program's dark colour scheme: its named interface colours and the application
// palette built from them. The program start installs uiPalette() as the application
// palette; every custom control takes its colours from it.
#pragma once

#include <QColor>
#include <QPalette>

enum class UiColor { Darkest, Panel, Button, Light, Text, Grey, Highlight, Accent };

// One of the named colours (darkest #242424 ... accent #53a4c6).
QColor uiColor(UiColor color);

// base with the scheme's roles set in all three colour groups; the roles the scheme does
// not name (Midlight, Shadow, ButtonText, Link, LinkVisited) keep base's colours.
QPalette makeUiPalette(const QPalette& base);

// The application palette, built from the application's palette of the moment on the
// first call and the same object, unchanged, on every later one.
const QPalette& uiPalette();
