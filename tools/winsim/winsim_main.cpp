// winsim dump ROOT: prints the simulated Windows state under ROOT in a stable,
// sorted text form.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "win/dump.h"
#include "winsim_run.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return winsimRun(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "reboot") == 0) return winsimReboot(argc, argv);
  if (argc != 3 || std::strcmp(argv[1], "dump") != 0) {
    std::fprintf(stderr, "usage: winsim dump ROOT\n");
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(argv[2], ec)) {
    std::fprintf(stderr, "winsim: %s is not a folder\n", argv[2]);
    return 1;
  }
  std::string text = win::dumpState(argv[2]);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
