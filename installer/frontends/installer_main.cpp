// The installer program: checks the processor, takes the console's cancel signals,
// records its own path and hands the split argument words to commonMain.
#include "frontends/installer_entry.h"
#include "frontends/wx/wx_gui.h"

int main(int argc, char** argv) { return installerProgramMain(argc, argv, wxfe::createWxGUI); }
