// The in-viewport overlay.
#include "app/tesmor_app.h"

void TesmorApp::setOverlayDisplaySize(int, int) {}
bool TesmorApp::overlayTakesWheel(const OverlayWheelRecord&) { return false; }
void TesmorApp::requestOverlayRedraw(int) {}
