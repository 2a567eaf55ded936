// The process entry of prosket: Qt's library paths, the single-instance guard, the Qt
// application with the program's look, and the application object run under the crash
// guard. Returns the process's exit status.
#pragma once

int runProgram(int argc, char** argv);
