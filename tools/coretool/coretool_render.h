#pragma once
// coretool render --builtin NAME --frames N --width W --height H --png FILE
//   [--set PROPERTY=VALUE]... [--stats]
// renders a built-in scene through the renderer core and saves the shown image.

// True when the arguments ask for a render through the core (not the entry-1 split).
bool isCoreRender(int argc, char** argv);
int runCoreRender(int argc, char** argv);
