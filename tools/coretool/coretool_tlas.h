#pragma once
// coretool's top-level commands: `tlas` (the seven tool meshes as instances of a main
// structure) and `trace` (that structure traced from a fixed camera).

#include "renderer/gpu/software_devices.h"

// argv[0] is the command's first option; answers the exit code, 2 for bad options.
int runTlasCommand(zedx::SoftwareDevices& devices, int argc, char** argv);
int runTraceCommand(zedx::SoftwareDevices& devices, int argc, char** argv);
// Checks the options before any device is made.
bool tlasOptionsValid(int argc, char** argv);
bool traceOptionsValid(int argc, char** argv);
