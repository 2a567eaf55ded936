#pragma once
// The viewport's interactive side from the command line:
//   coretool drag --builtin NAME --width W --height H --select X Y [--tool N] X0 Y0 X1 Y1
//     selects the object under (X, Y), shows tool N's gizmo (2 by default), then sends the
//     hover, press, moves and release from (X0, Y0) to (X1, Y1) through the gizmo's mouse
//     handler and prints the transform the release returns
//   coretool walk --builtin NAME [--keys forward|backward|left|right|up|down[+run]]...
//     [--seconds S] [--free]
//     holds the keys for S seconds of frames at 30 per second on a fixed clock and prints
//     the eye path and the closest wall in the walking direction
// and, for `render`, a click that selects and the tool whose gizmo shows.

#include <cstdint>

namespace zedx {
class TesmorCore;
}

bool isGizmoCommand(const char* command);
int runGizmoCommand(int argc, char** argv);

// A click at (x, y) in select mode: hover, press, release through the gizmo. Prints what
// it selected; false when the core has no gizmo.
bool clickToSelect(zedx::TesmorCore& core, int32_t x, int32_t y);
// Switches the tool (the application's number) and renders a frame so its gizmo is placed.
bool showTool(zedx::TesmorCore& core, int32_t tool);
