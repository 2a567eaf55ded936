#pragma once
// coretool lights --omni N [--coincident] [--set P=V]...: N omni lights (at random
// points, or all at one), the GPU light records built and uploaded to every software
// device with their log lines, then each record's type, flags and light-tree leaf.

bool isLightsCommand(const char* command);
int runLightsCommand(int argc, char** argv);
