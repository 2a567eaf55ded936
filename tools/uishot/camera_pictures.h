// Pictures for the saved cameras of the shots.
#pragma once

#include <QPixmap>

// A small landscape of its own colour for camera k, with its number, of the thumbnail size.
QPixmap landscape(int k);
