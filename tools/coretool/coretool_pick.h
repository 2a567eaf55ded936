#pragma once
// coretool pick --builtin NAME --width W --height H X Y: loads a built-in scene, picks the
// pixel (X, Y) of a W x H view from the scene's camera and prints the object found there.

bool isPickCommand(const char* command);
int runPickCommand(int argc, char** argv);
