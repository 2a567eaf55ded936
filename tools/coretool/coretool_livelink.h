#pragma once
// coretool livelink --port P --frames N: the live-link server over a scene on the software
// devices, with the scene import's renderer objects. It stands in for the idle tick (a new
// client's scene is loaded whole) and the frame step, and prints one line per applied
// batch of changes; it stops after N batches or when its standard input closes.

bool isLiveLinkCommand(const char* command);
int runLiveLinkCommand(int argc, char** argv);
