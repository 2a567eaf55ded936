#pragma once
// coretool load --builtin NAME: loads a built-in scene into a scene on the software
// devices and prints what the load logs (the memory table at its end).

bool isLoadCommand(const char* command);
int runLoadCommand(int argc, char** argv);
