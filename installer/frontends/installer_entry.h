// The installer program's flows between the command line and the front ends: the
// whole run after the words are split, the host worker that checks the rights and
// installs (from the appended payload or a named one) or uninstalls (through a copy
// of the program started as a child), and the console's cancel signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "frontends/command_line.h"
#include "system/zutils/dialect.h"
#include "system/zutils/error_code.h"
#include "system/zutils/param_list.h"

class Wini;
class GenericUI;
class PFileConsole;

namespace frontends {
class DialogManager;
}

struct HostContext {
  ParamList* params = nullptr;
  CommandLineArguments* arguments = nullptr;
  PFileConsole* log = nullptr;
  Wini* installer = nullptr;
  GenericUI* ui = nullptr;
  frontends::DialogManager* dialogManager = nullptr;
};

// The engine object with its shared count (1 at creation).
struct InstallerHandle {
  Wini* installer = nullptr;
  std::atomic<int32_t>* references = nullptr;
};
InstallerHandle createMainInstaller(const CommandLineArguments& arguments);
void releaseInstaller(InstallerHandle& handle);

// The window front end, when the program carries one: made for runs that select it.
using GraphicalFrontEndFactory = GenericUI* (*)(int uninstall, int ignoreErrors);
void setGraphicalFrontEnd(GraphicalFrontEndFactory factory);

// Which build the program is; fixed once at start-up, before commonMain.
void setProgramDialect(ZUtils::Dialect dialect);
ZUtils::Dialect programDialect();

int commonMain(ParamList& params);
// The whole program after main: the processor check, the cancel signals, the own
// path, the argument words and commonMain.
int installerProgramMain(int argc, char** argv, GraphicalFrontEndFactory factory);
int HostInstallation(void* context);
ZUtils::ErrorCode installationMain(HostContext& context);
ZUtils::ErrorCode uninstallationMain(HostContext& context);
// Newest first, joined by "\r\n"; prefixed: "[where] (code): " before each message.
ZUtils::RefString formatErrorChain(const ZUtils::ErrorCode& chain, bool prefixed);
// A line on standard error, and in the log when there is one (this build has no
// message boxes).
void showFatalMessage(const char* text, int flags, PConsole* log = nullptr);
void signalUninsallerEvent(const char* name);
void signalUninstallerEnd();

// The cancel requests of the console: SIGINT, SIGTERM and SIGHUP (SIGQUIT, the
// console's Ctrl+Break, is left alone) are taken by a thread of their own, which
// asks the current dialog flow to cancel.
class ConsoleSignalWatcher {
 public:
  // Blocks the signals in the calling thread: make it before any other thread.
  ConsoleSignalWatcher();
  ~ConsoleSignalWatcher();
  ConsoleSignalWatcher(const ConsoleSignalWatcher&) = delete;
  ConsoleSignalWatcher& operator=(const ConsoleSignalWatcher&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The flow the signal thread cancels; set after it is created, cleared before it
// is destroyed.
void setCurrentDialogManager(frontends::DialogManager* manager);
