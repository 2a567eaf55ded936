#pragma once

// winsim run ROOT [--wait-uninstaller] [--command-line TEXT | PROGRAM [ARGS...]]
int winsimRun(int argc, char** argv);
// winsim reboot ROOT
int winsimReboot(int argc, char** argv);
