// Where a popup opens next to the control that opened it.
#pragma once

class QWidget;

// Moves an already shown popup beside its anchor: touching the anchor's lower-right
// corner, flipped to the left when the anchor's top-left corner lies right of the centre
// of the available area of the popup's screen, and upwards when it lies below it. The
// popup is not kept on the screen.
void placePopupBeside(QWidget* popup, QWidget* anchor);
