// Fonts of the program's own drawing. The program was drawn in "Segoe UI"; where that
// family is missing DejaVu Sans stands in for it.
#pragma once

#include <QFont>

// "Segoe UI" at that many points, default weight, not italic.
QFont segoeUiFont(int pointSize);
