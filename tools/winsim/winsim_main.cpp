// winsim dump ROOT: prints the simulated Windows state under ROOT in a stable,
// sorted text form; dump --state ROOT: the same without the journals.
// winsim init ROOT: a fresh Windows there (shell folders and temporary folder).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "win/dump.h"
#include "winsim_run.h"
#include "winsim_state.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: winsim dump [--state] ROOT | winsim init ROOT | winsim reboot ROOT\n"
               "       winsim run ROOT [--wait-uninstaller] [--command-line TEXT | PROGRAM [ARGS...]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return winsimRun(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "reboot") == 0) return winsimReboot(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "init") == 0) {
    std::error_code ec;
    if (!winsim::initRoot(std::filesystem::absolute(argv[2], ec).string())) {
      std::fprintf(stderr, "winsim: could not create a Windows under %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  const bool state = argc == 4 && std::strcmp(argv[2], "--state") == 0;
  if ((argc != 3 && !state) || std::strcmp(argv[1], "dump") != 0) return usage();
  const char* root = argv[argc - 1];
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    std::fprintf(stderr, "winsim: %s is not a folder\n", root);
    return 1;
  }
  std::string text = state ? winsim::stateDump(root) : win::dumpState(root);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
