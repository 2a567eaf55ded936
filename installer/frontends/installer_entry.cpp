/*
 * Runs the program from its command line to its exit code. The entry point starts a signal thread,
 * parses the words and hands them to a common routine, which builds the engine, a front end and a
 * dialog manager and lets the front end call back into the host function. That function branches
 * into installing or uninstalling; an uninstall first copies the log and the program to the
 * temporary directory and starts the copy as a child that does the work. Negative codes are errors
 * to show, while 1 means an intended early stop. The signal thread reaches the running flow
 * through two lock-guarded pointers, withdrawn before teardown.
 */
#include "frontends/installer_entry.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "engine/payload_checksum.h"
#include "frontends/console_ui.h"
#include "frontends/dialog_manager.h"
#include "frontends/generic_ui.h"
#include "frontends/page_text.h"
#include "system/files/file_utils.h"
#include "system/wini.h"
#include "system/zutils/console.h"
#include "system/zutils/error_text.h"
#include "system/zutils/registry.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/temp_files.h"
#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/event.h"
#include "win/files.h"
#include "win/process.h"
#include "win/token.h"

using ZUtils::ErrorCode;

namespace {

constexpr const char* kRevision = "prosket";

// Guards the two pointers below, which the signal thread reads while the main thread sets and
// clears them.
std::mutex managerLock;
frontends::DialogManager* currentManager = nullptr;
// The second build cancels through its engine.
Installer* currentInstaller = nullptr;
// Has no lock, and commonMain consults it both when it hands over the dialog manager and when it
// disposes of it. It has to be set before commonMain and left alone while that runs.
ZUtils::Dialect dialect = ZUtils::Dialect::kMain;

bool second() { return ZUtils::isSecondDialect(dialect); }

PageTextConverters pageTextConverters;

int codeOf(const ErrorCode& chain) { return ErrorCode::codeAt(chain, 0); }

// Asks whether the caller's token belongs to the local Administrators group, whose identifier is
// built from the two sub-authorities given. A failing call counts as no.
bool isAdministrator() {
  win::PSID sid = nullptr;
  if (!win::AllocateAndInitializeSid(&win::SECURITY_NT_AUTHORITY, 2, win::SECURITY_BUILTIN_DOMAIN_RID,
                                     win::DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid))
    return false;
  win::BOOL member = 0;
  if (!win::CheckTokenMembership(nullptr, sid, &member)) member = 0;
  win::FreeSid(sid);
  return member != 0;
}

bool ownPath(char* buffer, int size) {
  win::WCHAR wide[1560];
  win::DWORD n = win::GetModuleFileNameW(nullptr, wide, 1560);
  // A result equal to the buffer size means the path was cut, so it is refused like a failure and
  // the buffer is left empty. The caller must pass room for at least one byte.
  if (n == 0 || n >= 1560) {
    buffer[0] = 0;
    return false;
  }
  ZUtils::wideToUtf8(reinterpret_cast<const ZUtils::WChar*>(wide), buffer, size);
  return buffer[0] != 0;
}

}  // namespace

void setPageTextConverters(const PageTextConverters& converters) { pageTextConverters = converters; }

// Null withdraws the manager. The signal thread holds the same lock while it cancels, so after
// this returns it no longer uses the old pointer and the manager may be deleted.
void setCurrentDialogManager(frontends::DialogManager* manager) {
  std::lock_guard<std::mutex> lock(managerLock);
  currentManager = manager;
}

void setCurrentInstaller(Installer* installer) {
  std::lock_guard<std::mutex> lock(managerLock);
  currentInstaller = installer;
}

void setProgramDialect(ZUtils::Dialect value) { dialect = value; }
ZUtils::Dialect programDialect() { return dialect; }

ConsoleSignalWatcher::ConsoleSignalWatcher() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Blocked signals stay pending until sigtimedwait collects them. The mask is set before the
  // thread starts, and threads created later by this one inherit it; a thread already running
  // would keep its own mask and could still be hit.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this, set] {
    while (!stop_.load()) {
      // The wait ends after 100 ms so that stop_ gets checked; without the limit the destructor's
      // join could wait for a signal that doesn't come.
      timespec wait = {0, 100 * 1000 * 1000};
      int signal = sigtimedwait(&set, nullptr, &wait);
      if (signal <= 0) continue;
      // Held through the cancel call, so the object can't be withdrawn and destroyed halfway
      // through it. The same lock is not recursive: neither cancel may call back into the setters
      // above on this thread.
      std::lock_guard<std::mutex> lock(managerLock);
      if (currentInstaller)
        currentInstaller->requestCancel(nullptr);
      else if (currentManager)
        currentManager->cancel();
    }
  });
}

ConsoleSignalWatcher::~ConsoleSignalWatcher() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

InstallerHandle createMainInstaller(const CommandLineArguments& arguments) {
  InstallerHandle h;
  h.installer = new Wini(arguments.debugLevel, arguments.gui, arguments.ignoreErrors, true);
  h.installer->setDialect(dialect);
  // The count starts at 1 for the returned handle; a releaseInstaller call gives that share back.
  h.references = new std::atomic<int32_t>(1);
  return h;
}

void releaseInstaller(InstallerHandle& handle) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder and
  // the engine goes too.
  if (handle.references && handle.references->fetch_sub(1) == 1) {
    delete handle.installer;
    delete handle.references;
  }
  handle = InstallerHandle();
}

ZUtils::RefString formatErrorChain(const ErrorCode& chain, bool prefixed) {
  ZUtils::StringBuilder b;
  ZUtils::StringBuilder::init(b, 256, 0);
  // Walks from the outermost record to its causes, one line for each. With prefixes, a failed
  // child start-up begins "[uninstallationMain] (-1): Uninstallation initialization failed." and
  // the engine's own error follows on the next line.
  for (const ErrorCode::Record* r = chain.first(); r; r = r->cause) {
    if (r != chain.first()) ZUtils::StringBuilder::append(b, "\r\n");
    if (prefixed) ZUtils::StringBuilder::appendf(b, "[%s] (%d): ", r->where ? r->where : "<unknown>", r->code);
    ZUtils::StringBuilder::append(b, r->message);
  }
  ZUtils::RefString out;
  ZUtils::StringBuilder::toRefString(b, out);
  ZUtils::StringBuilder::release(b);
  return out;
}

void showFatalMessage(const char* text, int flags, PConsole* log) {
  std::fprintf(stderr, "%s\n", text ? text : "");
  std::fflush(stderr);
  if (log) log->printf("ERROR: %s", text ? text : "");
}

void signalUninsallerEvent(const char* name) {
  ZUtils::Utf8ToWideText wide(name);
  // Opens an existing event and doesn't create one. When nobody is waiting under that name, the
  // call ends quietly.
  win::HANDLE event = win::OpenEventW(win::EVENT_MODIFY_STATE, 0, reinterpret_cast<const win::WCHAR*>(wide.wide()));
  if (!event) return;
  win::SetEvent(event);
  win::CloseHandle(event);
}

void signalUninstallerEnd() { signalUninsallerEvent("ZethUninstallerEnd"); }

// Finds the payload, loads it into the engine, prepares the answers and starts the dialogs. A
// payload named on the command line comes before one appended to the program.
ErrorCode installationMain(HostContext& c) {
  CommandLineArguments& a = *c.arguments;
  Wini& engine = *c.installer;
  char file[1560] = {};
  int64_t offset = 0;
  bool payload = true;
  // The second build is never packaged: its payload always comes from "-bin".
  const bool embedded = !a.hasBin && !second() && hasEmbeddedPayload();
  if (a.hasBin) {
    ZUtils::RefString::copyBounded(file, a.binPath, sizeof file);
    offset = a.binaryOffset;
  } else if (!embedded) {
    payload = false;
  } else {
    if (!ownPath(file, sizeof file))
      return ErrorCode::failure("installationMain", -1, "Fatal installer error - obtaining installation file name.");
    offset = embeddedPayloadOffset();
  }
  if (!payload || !file[0]) {
    // Help has to work without a payload too. Code 1 with an empty message keeps HostInstallation
    // from showing an error, and the forced result is 0.
    if (a.help > 0) {
      printUsage(c.ui, a.help);
      c.ui->setForcedResult(0);
      return ErrorCode::failure("installationMain", 1, "%s", "");
    }
    return ErrorCode::failure(
        "installationMain", -2,
        "The installer is missing the installer binary and has none specified on the command line.");
  }
  // An appended payload is checked before anything of it is read.
  if (embedded) {
    // Applies to the payload appended to this program; a file named on the command line doesn't
    // pass through this check.
    if (!verifyPayloadChecksum(file))
      return ErrorCode::failure("installationMain", -3,
                                "The checksum of the installation does not match. This could indicate a broken "
                                "download.");
    engine.log("Checksum successfully verified.");
  }
  engine.log("Early initialization installation with file: %s and offset: %d", file, static_cast<int>(offset));
  ErrorCode e;
  engine.init(e, file, static_cast<uint64_t>(offset), a.backup != 0 ? Installer::kMakeBackups : 0);
  if (e) return e;
  // Comes after init and before the help text and the dialogs, so both see the engine with the
  // overrides applied.
  if ((e = engine.executeCommandLineOverrides(c.ui))) return e;
  if (a.help > 0) {
    printUsage(c.ui, a.help);
    c.ui->setForcedResult(0);
    return ErrorCode::failure("installationMain", 1, "%s", "");
  }
  engine.readSplashScreen(c.ui);
  if (a.gui == 0) {
    // A configuration file wins over automatic mode. Its path is itself the mode string, which
    // initInputProvider takes as the name of an answers file; the empty string means asking at the
    // console.
    const char* mode = a.hasConfigFile ? a.configFilePath : a.autoMode ? "autoInstall" : "";
    if (!*mode && a.quiet != 0)
      c.ui->showNotice("Using '-quiet' option, without '-auto' or '-configFile'. Installation may block for input.",
                       nullptr, 1, 0);
    if (int r = c.ui->initInputProvider(mode))
      return ErrorCode::failure("installationMain", r, "Initialization of input provider failed!");
  }
  c.dialogManager->start(e);
  return e;
}

// Runs in two processes. The first copies the log and the program, starts the copy with -child and
// returns 1; the child takes the branch below and does the removal. The installed program file is
// then not the one being executed, which Windows would refuse to delete.
ErrorCode uninstallationMain(HostContext& c) {
  CommandLineArguments& a = *c.arguments;
  Wini& engine = *c.installer;
  if (!a.hasLog || !a.hasUninstallApp)
    return ErrorCode::failure("uninstallationMain", -1,
                              "Action log and uninstall app name are required, but were not specified.");
  engine.log("Uninstalling. Uninstall file: %s", a.logPath);
  if (a.child) {
    // Announces the start before the engine loads the log; commonMain signals the end after the
    // child has finished.
    signalUninsallerEvent("ZethUninstallerStart");
    ErrorCode e;
    engine.init(e, a.logPath, 0, Installer::kUninstallMode);
    if (e) return ErrorCode::wrapped(e, "uninstallationMain", -1, "Uninstallation initialization failed.");
    if (a.gui != 0) {
      c.dialogManager->start(e);
      return e;
    }
    if (a.quiet != 0 && !a.autoMode)
      c.ui->showNotice("Using '-quiet' option, without '-auto'. Uninstallation may block for input.", nullptr, 1, 0);
    if (int r = c.ui->initInputProvider(a.autoMode ? "autoUninstall" : "uninstall"))
      return ErrorCode::failure("uninstallationMain", r, "Initialization of input provider failed.");
    c.dialogManager->start(e);
    return e;
  }

  const ZUtils::RefString prefix = ZUtils::RefString::concat(ZUtils::getTempDirectoryCached(), "zethuninst_");
  ZUtils::RefString logCopy;
  ZUtils::RefString programCopy;
  // Copies no child process took over go again on every way out.
  struct CopiesOnFailure {
    // References, because the names are filled in after this object is built. An empty name means
    // that the copy was never created and is skipped.
    ZUtils::RefString& log;
    ZUtils::RefString& program;
    bool handedOver = false;
    ~CopiesOnFailure() {
      if (handedOver) return;
      if (!log.empty()) ::removeFile(log.text());
      if (!program.empty()) ::removeFile(program.text());
    }
  } copies{logCopy, programCopy};
  ZUtils::createTempFile(logCopy, prefix.text(), ".log");
  if (logCopy.empty() || !engine.copyFileContents(a.logPath, logCopy.text())) {
    // Every failure from here on signals the end, since no child will do it and a process waiting
    // for the event would go on waiting.
    signalUninstallerEnd();
    return ErrorCode::failure("uninstallationMain", -2, "Unable to copy uninstaller log file (%s -> %s).", a.logPath,
                              logCopy.text());
  }
  char self[1560];
  if (!ownPath(self, sizeof self)) {
    signalUninstallerEnd();
    return ErrorCode::failure("uninstallationMain", -3, "Unable to obtain module file name!");
  }
  ZUtils::createTempFile(programCopy, prefix.text(), ".dll");
  if (programCopy.empty() || !engine.copyFileContents(self, programCopy.text())) {
    signalUninstallerEnd();
    return ErrorCode::failure("uninstallationMain", -4, "Unable to copy installer executable (%s -> %s).", self,
                              programCopy.text());
  }
  ZUtils::StringBuilder line;
  ZUtils::StringBuilder::init(line, 4096, 0);
  // The quotes keep paths and names with blanks together as one argument.
  ZUtils::StringBuilder::appendf(line, "\"%s\" -uninstall=\"%s\" -uninstallApp=\"%s\" -child", programCopy.text(),
                                 logCopy.text(), a.uninstallAppName);
  if (a.gui == 0) ZUtils::StringBuilder::append(line, " -gui=0");
  // A negative setting is passed on as 1; 0 is written out as well, so the child is told the value
  // in either case.
  ZUtils::StringBuilder::appendf(line, " -quiet=%d", a.quiet < 0 ? 1 : a.quiet);
  if (a.autoMode) ZUtils::StringBuilder::append(line, " -auto");
  if (a.debugLevel != 0) ZUtils::StringBuilder::appendf(line, " -debug=%d", a.debugLevel);
  engine.log("Calling uninstaller process. Command line: %s", ZUtils::StringBuilder::c_str(line));
  // Closed before the child starts. commonMain still calls printf and close on the same object
  // later.
  if (c.log) c.log->close();

  ZUtils::Utf8ToWideText wideLine(ZUtils::StringBuilder::c_str(line));
  ZUtils::Utf8ToWideText wideTemp(ZUtils::getTempDirectoryCached());
  // CreateProcessW may write into its command line, so it gets a buffer of its own that can be
  // changed.
  std::u16string commandLine(reinterpret_cast<const char16_t*>(wideLine.wide()));
  win::STARTUPINFOW startup;
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION process;
  // The child's working directory is the temporary one; a folder that is some process's current
  // directory can't be removed on Windows.
  win::BOOL started = win::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, 0, 0, nullptr,
                                          reinterpret_cast<const win::WCHAR*>(wideTemp.wide()), &startup, &process);
  ZUtils::StringBuilder::release(line);
  if (started) {
    // From here the copies belong to the child, which needs them after this process has ended.
    copies.handedOver = true;
    // Closing the handles doesn't end the child; it merely gives up this process's hold on it.
    win::CloseHandle(process.hProcess);
    win::CloseHandle(process.hThread);
    c.ui->setForcedResult(0);
    return ErrorCode::failure("uninstallationMain", 1, "All fine");
  }
  // Fetched before the end signal, whose own Windows calls may replace the last error.
  win::DWORD error = win::GetLastError();
  signalUninstallerEnd();
  ZUtils::RefString text = error ? ZUtils::getSystemErrorText(error) : ZUtils::RefString("<unknown>");
  return ErrorCode::failure("uninstallationMain", -5, "Unable to create uninstall process! (%s)", text.text());
}

// The callback that runMain receives; data must point to the HostContext that commonMain keeps
// alive for the whole run. Its return value is the code of the outermost error, or that of a
// finished flow.
int HostInstallation(void* data) {
  HostContext& c = *static_cast<HostContext*>(data);
  CommandLineArguments& a = *c.arguments;
  // Checked ahead of everything else, so even a request for help ends here without administrator
  // rights.
  if (!isAdministrator()) {
    c.ui->showNotice(a.child ? "Could not start with administrator access.\n Please restart with elevated rights."
                             : "This program requires administrator access.\nPlease restart with elevated rights.",
                     nullptr, 2, 0);
    c.ui->setForcedResult(-1);
    return -1;
  }
  Wini& engine = *c.installer;
  // Logger, configuration file and command line are set on the engine before its variable manager
  // is initialized, which receives that same engine.
  engine.setLogger(c.log, a.debugLevel);
  if (a.hasConfigFile) engine.setConfigFile(a.configFilePath);
  engine.setCommandLine(c.params);
  if (ErrorCode e = engine.getVariableManager()->init("HostInstallation", &engine, c.log)) return codeOf(e);
  ErrorCode result;
  // A given log selects uninstalling; without one the run is an installation.
  if (a.hasLog) {
    if (a.help > 0) {
      printUsage(c.ui, a.help);
      c.ui->setForcedResult(0);
      return 1;
    }
    result = uninstallationMain(c);
  } else {
    result = installationMain(c);
  }
  // Only negative codes are reported. The value 1, returned after printing help or starting the
  // child, passes through silently.
  if (codeOf(result) < 0) {
    if (c.log) c.log->printf("ERROR: %s", ErrorCode::getText(result).text());
    c.ui->showNotice(formatErrorChain(result, a.debugLevel > 1).text(), nullptr, 2, 0);
  }
  return codeOf(result);
}

namespace {
GraphicalFrontEndFactory graphicalFrontEnd = nullptr;
}

void setGraphicalFrontEnd(GraphicalFrontEndFactory factory) { graphicalFrontEnd = factory; }

int commonMain(ParamList& params) {
  // Answers before a log, an engine or a front end exists, so a test run leaves nothing behind
  // from this function.
  if (params.findNoCase("testRun", -1) >= 0) return 0;
  PFileConsole log;
  CommandLineArguments arguments;
  ErrorCode e;
  // The debug settings come first because they are read with the log at hand, and the remaining
  // arguments are then parsed with the same log.
  arguments.initDebug(e, params, &log);
  log.printf("Running commonMain()");
  if (e) {
    std::fprintf(stderr, "%s\n", formatErrorChain(e, false).text());
    return 0;
  }
  log.printf(second() ? "Installer build: %s from Mar 20 2020, 12:15:56" : "Installer build: %s from Mar 20 2020, 14:28:54",
             kRevision);
  arguments.initArguments(e, params, &log);
  if (e) {
    showFatalMessage(formatErrorChain(e, arguments.debugLevel > 1).text(), arguments.gui != 0 ? 1 : 0, &log);
    return codeOf(e);
  }
  // Here -1 is replaced by a default. With neither option, quiet becomes 0 and gui becomes 1. With
  // -auto or a configuration file, gui is forced to 0 whatever was asked, and quiet becomes 1
  // unless it was set.
  if (arguments.hasConfigFile || arguments.autoMode) {
    arguments.gui = 0;
    if (arguments.quiet == -1) arguments.quiet = 1;
  } else {
    if (arguments.quiet == -1) arguments.quiet = 0;
    if (arguments.gui == -1) arguments.gui = 1;
  }
  if (arguments.gui != 0 && !graphicalFrontEnd) {
    showFatalMessage("The graphical front end is not part of this build", 1, &log);
    return -1;
  }
  // Has to follow the choices above, since the engine is constructed with the final gui value.
  InstallerHandle handle = createMainInstaller(arguments);
  GenericUI* ui = nullptr;
  if (arguments.gui != 0) {
    ui = graphicalFrontEnd(arguments.hasUninstallApp ? 1 : 0, arguments.ignoreErrors);
  } else {
    auto* console = new ConsoleUI(arguments.hasUninstallApp ? 1 : 0, arguments.ignoreErrors, arguments.quiet);
    console->setConverters(pageTextConverters);
    ui = console;
  }
  ui->setInstaller(handle.installer);
  handle.installer->setGuiInstall(ui->isGraphical() ? 1 : 0);
  auto* manager = new frontends::DialogManager(handle.installer, ui, &log);
  // The teardown below branches on the same condition: a manager handed to the engine is taken
  // back through it, the other is deleted directly.
  if (second()) {
    // The engine owns the flow; the front end and the cancel signals reach it there.
    handle.installer->adoptDialogStepper(manager);
    setCurrentInstaller(handle.installer);
  } else {
    setCurrentDialogManager(manager);
    ui->setDialogManager(manager);
  }
  HostContext context{&params, &arguments, &log, handle.installer, ui, manager};
  int res = ui->runMain(HostInstallation, &context, manager);
  log.printf("(Un)Installation finished (res=%d)", res);
  handle.installer->closeLogs();
  if (arguments.hasUninstallApp && arguments.child) {
    // The child is done only once its copies are dealt with: then the waiting
    // installer may go on.
    if (arguments.debugLevel == 0) ::removeFile(arguments.logPath);
    char self[1560];
    if (ownPath(self, sizeof self)) {
      ZUtils::Utf8ToWideText wide(self);
      // Without a target name this flag marks the file for deletion at the next restart, because a
      // running program can't delete its own file.
      win::MoveFileExW(reinterpret_cast<const win::WCHAR*>(wide.wide()), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    signalUninstallerEnd();
  }
  // Both pointers are withdrawn first, so a signal arriving during teardown can't reach an object
  // being destroyed.
  setCurrentDialogManager(nullptr);
  setCurrentInstaller(nullptr);
  // The manager's workers go while the front end, the engine and the log it was built with still
  // exist; those follow in that order, the log last.
  manager->destroyWorkers();
  if (second())
    handle.installer->adoptDialogStepper(nullptr);
  else
    delete manager;
  delete ui;
  releaseInstaller(handle);
  log.close();
  return res;
}

int installerProgramMain(int argc, char** argv, GraphicalFrontEndFactory factory) {
  char text[1024];
  if (int r = checkCpuFeatures(text, sizeof text)) {
    std::fprintf(stderr, "%s\n", text);
    return r;
  }
  // Created before the command line is handled, so threads started further on inherit its blocked
  // signals. It lives until this function returns, after commonMain has withdrawn its pointers.
  ConsoleSignalWatcher signals;
  // The program's own path as the simulated Windows names it (argument 0 is a host path).
  win::WCHAR self[1560];
  win::DWORD n = win::GetModuleFileNameW(nullptr, self, 1560);
  char path[1560] = {};
  // If the path is missing or was cut, an empty one is set.
  if (n > 0 && n < 1560) ZUtils::wideToUtf8(reinterpret_cast<const ZUtils::WChar*>(self), path, sizeof path);
  setInstallerExePath(path);
  ZE::Table<ZUtils::RefString> words(argc > 1 ? argc : 1);
  for (int i = 1; i < argc; ++i) words.append(ZUtils::RefString(argv[i]));
  installPageTextConverters();
  // A null factory leaves the console front end alone; commonMain then refuses a graphical run
  // with a message.
  setGraphicalFrontEnd(factory);
  ParamList params;
  if (params.parse(words) != 0) {
    std::fprintf(stderr, "ERROR: Command line couldn't be parsed. Exiting!\n");
    return -1;
  }
  return commonMain(params);
}
