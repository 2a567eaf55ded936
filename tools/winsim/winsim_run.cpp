// winsim run and winsim reboot: a program started as the simulated Windows starts
// programs, and what a restart of the simulated machine does.
#include "winsim_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "win/command_line.h"
#include "win/error.h"
#include "win/event.h"
#include "win/files.h"
#include "win/process.h"
#include "win/root.h"
#include "win/text.h"
#include "win/wait.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: winsim run ROOT [--wait-uninstaller] [--command-line TEXT | PROGRAM [ARGS...]]\n"
               "       winsim reboot ROOT\n");
  return 2;
}

void useRoot(const char* root) {
  // Absolute: the programs it starts run in folders of their own.
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(root, ec).string();
  ::setenv("PROSKET_WIN_ROOT", ec ? root : absolute.c_str(), 1);
  win::ensureRoot();
}

}  // namespace

int winsimRun(int argc, char** argv) {
  // argv: winsim run ROOT ...
  if (argc < 4) return usage();
  useRoot(argv[2]);
  int i = 3;
  bool waitUninstaller = false;
  if (std::strcmp(argv[i], "--wait-uninstaller") == 0) {
    waitUninstaller = true;
    ++i;
  }
  std::string line;
  if (i < argc && std::strcmp(argv[i], "--command-line") == 0) {
    if (i + 2 != argc) return usage();
    line = argv[i + 1];
  } else {
    if (i >= argc) return usage();
    line = win::quoteArgument(argv[i]);
    for (int k = i + 1; k < argc; ++k) line += " " + win::quoteArgument(argv[k]);
  }
  // As the installer's runner of an uninstaller does: the events exist before the
  // program starts, and the copy it starts ends by setting the second.
  win::HANDLE started = nullptr, ended = nullptr;
  if (waitUninstaller) {
    started = win::CreateEventW(nullptr, 0, 0, u"ZethUninstallerStart");
    ended = win::CreateEventW(nullptr, 0, 0, u"ZethUninstallerEnd");
  }
  std::u16string wide = win::utf8ToUtf16(line);
  win::STARTUPINFOW startup;
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION process;
  if (!win::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "winsim: cannot start %s (error %u)\n", line.c_str(), unsigned(win::GetLastError()));
    return 1;
  }
  win::WaitForSingleObject(process.hProcess, win::INFINITE);
  win::DWORD code = 0;
  win::GetExitCodeProcess(process.hProcess, &code);
  win::CloseHandle(process.hProcess);
  win::CloseHandle(process.hThread);
  int status = 0;
  if (waitUninstaller) {
    if (win::WaitForSingleObject(started, 60000) != win::WAIT_OBJECT_0 ||
        win::WaitForSingleObject(ended, 300000) != win::WAIT_OBJECT_0) {
      std::fprintf(stderr, "winsim: the uninstaller did not signal its start and end\n");
      status = 1;
    }
    win::CloseHandle(started);
    win::CloseHandle(ended);
  }
  // The host keeps eight bits of a status: they are the program's code as a signed byte.
  std::printf("exit code: %d\n", static_cast<int>(static_cast<int8_t>(code & 0xff)));
  return status;
}

int winsimReboot(int argc, char** argv) {
  if (argc != 3) return usage();
  useRoot(argv[2]);
  int failed = win::carryOutPendingMoves();
  if (failed) std::fprintf(stderr, "winsim: %d pending moves failed\n", failed);
  return failed ? 1 : 0;
}
