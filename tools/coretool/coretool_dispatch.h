#pragma once
// coretool's ray-dispatch commands: `pipeline` (the state objects of the shader library),
// `sbt` (the shader tables of the tool scene), `ids` (entry 2's instance ids per pixel)
// and `render` (entry 1 split over the devices).

// True when argv[0] names one of them.
bool isDispatchCommand(const char* name);
// argv[0] is the command; answers the exit code, 2 for bad options.
int runDispatchCommand(int argc, char** argv);
