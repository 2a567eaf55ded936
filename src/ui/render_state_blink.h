// The pulse of the status line's render-state text: its colour's brightness runs from 1.0
// down to 0.5 and back every five seconds.
#pragma once

#include <QtGlobal>

class QLabel;
class QString;

// The HSV value at `elapsedMs` since the pulse began: 1.0 at the start of each 5000 ms
// period, 0.5 halfway.
double blinkBrightness(qint64 elapsedMs);

// Rewrites the label's text from its "blinky_text" and "blinky_color" properties: the
// format's %1 becomes the colour (hue and saturation kept, value at the pulse's
// brightness, opaque) as "#rrggbb", %2 the text.
void blinkRenderState(QLabel* label, qint64 elapsedMs, const QString& format);
