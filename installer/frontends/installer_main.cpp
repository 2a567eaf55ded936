// The installer program: checks the processor, takes the console's cancel signals,
// records its own path and hands the split argument words to commonMain.
#include <cstdio>

#include "frontends/installer_entry.h"
#include "frontends/page_text.h"
#include "frontends/wx/wx_gui.h"
#include "system/files/file_utils.h"
#include "system/zutils/param_list.h"
#include "system/zutils/registry.h"
#include "system/zutils/wide_text.h"
#include "win/process.h"

int main(int argc, char** argv) {
  char text[1024];
  if (int r = checkCpuFeatures(text, sizeof text)) {
    std::fprintf(stderr, "%s\n", text);
    return r;
  }
  ConsoleSignalWatcher signals;
  // The program's own path as the simulated Windows names it (argument 0 is a host path).
  win::WCHAR self[1560];
  win::DWORD n = win::GetModuleFileNameW(nullptr, self, 1560);
  char path[1560] = {};
  if (n > 0 && n < 1560) ZUtils::wideToUtf8(reinterpret_cast<const ZUtils::WChar*>(self), path, sizeof path);
  setInstallerExePath(path);
  ZE::Table<ZUtils::RefString> words(argc > 1 ? argc : 1);
  for (int i = 1; i < argc; ++i) words.append(ZUtils::RefString(argv[i]));
  installPageTextConverters();
  setGraphicalFrontEnd(wxfe::createWxGUI);
  ParamList params;
  if (params.parse(words) != 0) {
    std::fprintf(stderr, "ERROR: Command line couldn't be parsed. Exiting!\n");
    return -1;
  }
  return commonMain(params);
}
