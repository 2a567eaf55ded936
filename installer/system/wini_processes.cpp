// Wini's programs and processes: starting a program in its five modes, the process
// creation with its environment block and redirected standard streams, the capture
// of a program's output, and the search of running processes by module name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/installer_ui.h"
#include "system/files/file_pipe.h"
#include "system/files/file_utils.h"
#include "system/files/token_privilege.h"
#include "system/run_program_thread.h"
#include "system/wini.h"
#include "system/zutils/error_text.h"
#include "system/zutils/paths.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/process.h"
#include "win/process_environment.h"
#include "win/process_table.h"
#include "win/shell_execute.h"
#include "win/token.h"
#include "win/wait.h"

namespace {

// Bits of runProgram's flags. Shell is tested first and leaves the others without effect; capture
// counts only when the caller gives an output, and then rules out the worker.
constexpr int kRunShell = 0x01;
constexpr int kRunWait = 0x02;
constexpr int kRunOnWorker = 0x08;
constexpr int kRunReportProgress = 0x10;
constexpr int kRunUnquoted = 0x40;
constexpr int kRunCapture = 0x80;

// Three times kModuleNameChars: a UTF-16 unit needs at most 3 bytes in UTF-8, so the longest
// module name read here (519 units, 1557 bytes) still fits with its NUL.
constexpr int kPathBuffer = 1560;
constexpr int kModuleNameChars = 520;

const char* orUnknown(const ZUtils::RefString& text) {
  return text.c_str() ? text.c_str() : "<unknown>";
}

// The installer's own value of a variable; empty when unset.
std::string getProcessEnvironmentVariable(const char* name) {
  ZUtils::Utf8ToWideText wideName(name);
  // With no buffer the call returns the size including the NUL, and 0 when the variable is unset.
  // For the value "abc" it gives 4, and the second call then returns 3.
  const win::DWORD size = win::GetEnvironmentVariableW(wideName.wide(), nullptr, 0);
  if (size == 0) return {};
  std::vector<win::WCHAR> value(size + 1, 0);
  const win::DWORD got = win::GetEnvironmentVariableW(wideName.wide(), value.data(), size + 1);
  // Between the two calls the variable may have gone or grown; both count as unset.
  if (got == 0 || got > size) return {};
  ZUtils::WideToUtf8Text text(value.data());
  return text.utf8() ? text.utf8() : "";
}

// "NAME=value" per entry, each ended by a NUL, then one more NUL. The flags are
// tested in the order KeepCurrent, Append, Prepend, with no separator between the
// two parts.
std::u16string buildEnvironmentBlock(const ZE::Table<RunProgramEnvironmentEntry>& entries) {
  std::u16string block;
  for (const RunProgramEnvironmentEntry& entry : entries) {
    std::string text = std::string(entry.name.text()) + "=";
    // Only the first matching flag takes effect. To append a directory to a PATH of C:\a, the
    // entry's value must be ";C:\b" with its own semicolon, giving PATH=C:\a;C:\b.
    if (entry.flags & RunProgramEnvironmentEntry::kKeepCurrent) {
      text += getProcessEnvironmentVariable(entry.name.text());
    } else if (entry.flags & RunProgramEnvironmentEntry::kAppend) {
      text += getProcessEnvironmentVariable(entry.name.text()) + entry.value.text();
    } else if (entry.flags & RunProgramEnvironmentEntry::kPrepend) {
      text += entry.value.text() + getProcessEnvironmentVariable(entry.name.text());
    } else {
      text += entry.value.text();
    }
    ZUtils::Utf8ToWideText wide(text.c_str());
    // Appended by length, so the NUL after each entry is added just once, by hand.
    block.append(wide.wide(), static_cast<size_t>(wide.length()));
    block += u'\0';
  }
  // The second NUL in a row marks the end of the block; a single entry A=1 gives A=1, NUL, NUL.
  block += u'\0';
  return block;
}

void appendJoinedArguments(ZUtils::StringBuilder& line, const ZE::Table<ZUtils::RefString>& arguments) {
  ZUtils::StringBuilder::appendChar(line, ' ');
  ZUtils::StringBuilder::appendJoined(line, arguments, " ");
}

// The file (quoted unless asked not to) and, when there are any, the arguments.
void appendFileAndArguments(ZUtils::StringBuilder& line, const char* file, const char* arguments, int flags) {
  // CreateProcessW gets no separate program name, so without quotes a path such as C:\My App\a.exe
  // could be cut at its space. Unquoted is for callers whose file text already has the form they
  // want.
  if (flags & kRunUnquoted) {
    ZUtils::StringBuilder::append(line, file);
  } else {
    ZUtils::StringBuilder::appendf(line, "\"%s\"", file);
  }
  if (arguments && *arguments) {
    ZUtils::StringBuilder::appendChar(line, ' ');
    ZUtils::StringBuilder::append(line, arguments);
  }
}

std::string utf8Of(const win::WCHAR* wide) {
  ZUtils::WideToUtf8Text text(wide);
  // A std::string must not be built from a null pointer, so a text that could not be converted
  // becomes an empty one.
  return text.utf8() ? text.utf8() : "";
}

}  // namespace

// The ways to run are tried in a fixed order: the shell, a worker thread, a captured pipe, a
// direct process. An empty ErrorCode means success; what else success says depends on the way
// taken, since the exit code is looked at only in createProcess and only with kRunWait.
ZUtils::ErrorCode Wini::runProgram(const char* file, const char* arguments, int flags, const char* directory,
                                   InstallerUI* ui, int pollMs, ZUtils::RefString* output,
                                   const RunProgramExParams* params) {
  if (!file || !*file)
    return ZUtils::ErrorCode::failure("Wini::runProgram", -1, "No file to run was supplied!");

  if (flags & kRunShell) {
    ZUtils::Utf8ToWideText wideFile(file);
    // Opens the file through its association and returns without waiting. The arguments and the
    // directory are not handed on.
    win::HINSTANCE started =
        win::ShellExecuteW(nullptr, u"open", wideFile.wide(), nullptr, nullptr, win::SW_SHOWDEFAULT);
    // ShellExecuteW reports success with a value above 32. The error code is read at once, before
    // another call can replace it.
    if (win::shellExecuteResult(started) <= 32) {
      const win::DWORD code = win::GetLastError();
      ZUtils::RefString text = ZUtils::getSystemErrorText(code);
      return ZUtils::ErrorCode::failure("Wini::runProgram", static_cast<int32_t>(code),
                                        "Could not start ShellExecute: (%u) %s", code, orUnknown(text));
    }
    return {};
  }

  // Without an output to fill, the capture flag is ignored and the program runs as if it had not
  // been given.
  const bool capture = (flags & kRunCapture) && output;
  // The second build's steps run on the window's thread: a program it waits for runs
  // on a worker while the window is pumped about every 100 ms, so that it is drawn
  // and answers Cancel meanwhile.
  // The progress bar moves meanwhile, so the wait shows as one.
  const bool pumpWhileWaiting = ui && secondDialect() && (flags & kRunWait) && ui->isGraphical();
  if (pumpWhileWaiting) {
    // A positive interval from the caller is kept; 0 would make the loop below run without a
    // pause.
    if (pollMs <= 0) pollMs = 100;
    flags |= kRunReportProgress;
  }
  // A capture stays on this thread even when the worker is asked for.
  if (((flags & kRunOnWorker) || pumpWhileWaiting) && !capture) {
    // The thread is given the address of this local object. It stays valid because the function
    // does not leave the loop below before the thread has finished.
    AsynchronousRunProgram::RunProgramData data;
    data.file = file;
    data.arguments = arguments;
    data.directory = directory;
    data.flags = flags;
    data.params = params;
    if (!threadManager) threadManager = ZUtils::createThreadManager();
    auto* thread = new AsynchronousRunProgram::RunProgramThread(this);
    threadManager->startThread(thread, &data);
    int progress = 0;
    // The call returns only when the worker is done, also without kRunWait; the worker keeps the
    // window alive, it does not make the call asynchronous.
    while (!thread->isFinished()) {
      if (ui) ui->processEvents();
      if ((flags & kRunReportProgress) && ui) {
        ui->setProgress(progress);
        // The bar measures no real progress: it rises by 1 per round and stops at 100, so at 100
        // ms per round it is full after about 10 seconds.
        if (progress < 100) ++progress;
      }
      if (pollMs != 0) win::Sleep(static_cast<win::DWORD>(pollMs));
    }
    // The result is fetched from the thread object, so the object can be deleted only afterwards.
    ZUtils::ErrorCode result = thread->waitResult(100);
    delete thread;
    return result;
  }

  ZUtils::StringBuilder line;
  ZUtils::StringBuilder::init(line, 1024, 0);
  appendFileAndArguments(line, file, arguments, flags);
  ZUtils::ErrorCode result;
  if (capture) {
    // A pipe takes nothing but a command line, so of the extended parameters only the arguments
    // are used, and the log says so.
    if (params) {
      log("WARNING: Extended RunProgram params are not supported for piped programs");
      appendJoinedArguments(line, params->arguments);
    }
    result = pipeProcess(ZUtils::StringBuilder::c_str(line), *output, directory);
  } else {
    // The extended arguments are not appended here, because createProcess adds them itself and
    // they would appear twice.
    result = createProcess(ZUtils::StringBuilder::c_str(line), directory, flags, params);
  }
  ZUtils::StringBuilder::release(line);
  return result;
}

ZUtils::ErrorCode Wini::createProcess(const char* commandLine, const char* directory, int flags,
                                      const RunProgramExParams* params) {
  if (!commandLine || !*commandLine)
    return ZUtils::ErrorCode::failure("Wini::createProcess", -1, "Empty command line!");

  ZUtils::StringBuilder line;
  ZUtils::StringBuilder::init(line, 1024, 0);
  // A copy, since the extended arguments may still be added to it.
  ZUtils::StringBuilder::append(line, commandLine);
  // Standard output, standard error, standard input.
  win::HANDLE slots[3] = {win::INVALID_HANDLE_VALUE, win::INVALID_HANDLE_VALUE, win::INVALID_HANDLE_VALUE};
  win::DWORD creationFlags = 0;
  std::u16string environment;
  bool redirected = false;
  bool errorModeSet = false;
  win::UINT previousErrorMode = 0;

  if (params) {
    // An empty list gives no block at all: the program inherits the installer's
    // environment instead of starting with none.
    if (params->environment.count() > 0) {
      // The block replaces the installer's environment as a whole. A variable that the program
      // should still see must be listed, for instance with KeepCurrent.
      environment = buildEnvironmentBlock(params->environment);
      creationFlags |= win::CREATE_UNICODE_ENVIRONMENT;
    }
    for (const RunProgramPipeEntry& pipe : params->pipes) {
      if (pipe.destination != RunProgramPipeEntry::kDestinationFile) continue;
      if (pipe.stream < 1 || pipe.stream > 3) continue;
      win::HANDLE& slot = slots[pipe.stream - 1];
      // The first file opened for a stream keeps it. Without this check a second entry would
      // overwrite the handle, and it would never be closed.
      if (slot != win::INVALID_HANDLE_VALUE) continue;
      // A file that cannot be opened leaves its stream as it is.
      ZUtils::ErrorCode opened =
          FilePipe::init(slot, pipe.file.c_str(), pipe.stream == RunProgramPipeEntry::kStandardInput);
      // An ErrorCode tests true on failure, so this is the case where the file was opened.
      if (!opened) redirected = true;
    }
    if (params->systemErrorModeGiven) {
      // The error mode belongs to the whole process and is inherited by programs it starts. It is
      // set just for the creation and put back below.
      previousErrorMode = win::SetErrorMode(params->systemErrorMode);
      errorModeSet = true;
    }
    if (params->arguments.count() > 0) appendJoinedArguments(line, params->arguments);
  }

  ZUtils::ErrorCode result;
  // The length with its NUL is passed to utf8ToWide as an int, so it has to fit one.
  if (ZUtils::StringBuilder::getLength(line) + 1 > 2147483647) {
    result = ZUtils::ErrorCode::failure("Wini::createProcess", -1, "Command line is too long");
  } else {
    ZUtils::Utf8ToWideText wideDirectory(directory);
    // CreateProcessW may write to its command line, so it needs a buffer of its own. The UTF-8
    // length is enough room, as text never has more UTF-16 units than UTF-8 bytes: an accented
    // letter of 2 bytes becomes 1 unit.
    std::vector<win::WCHAR> wideLine(static_cast<size_t>(ZUtils::StringBuilder::getLength(line)) + 1, 0);
    ZUtils::utf8ToWide(ZUtils::StringBuilder::c_str(line), wideLine.data(),
                       static_cast<int>(wideLine.size()));
    win::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (redirected) {
      startup.dwFlags |= win::STARTF_USESTDHANDLES;
      startup.hStdInput = slots[2];
      startup.hStdOutput = slots[0];
      startup.hStdError = slots[1];
    }
    win::PROCESS_INFORMATION info{};
    // Handles are inherited only when a stream is redirected; otherwise the program gets none of
    // the installer's inheritable handles. Without a directory it starts in the installer's
    // current one.
    if (!win::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, redirected ? 1 : 0, creationFlags,
                             environment.empty() ? nullptr : environment.data(),
                             directory ? wideDirectory.wide() : nullptr, &startup, &info)) {
      const win::DWORD code = win::GetLastError();
      ZUtils::RefString text = ZUtils::getSystemErrorText(code);
      result = ZUtils::ErrorCode::failure("Wini::createProcess", static_cast<int32_t>(code),
                                          "CreateProcess(..) failed: (%d) %s", static_cast<int>(code),
                                          orUnknown(text));
    } else {
      // Without the wait, a program that started counts as success, whatever it returns later.
      if (flags & kRunWait) {
        win::WaitForSingleObject(info.hProcess, win::INFINITE);
        // Starts as -1, so that an exit code that cannot be read is reported as a failure and not
        // as 0.
        win::DWORD exitCode = static_cast<win::DWORD>(-1);
        win::GetExitCodeProcess(info.hProcess, &exitCode);
        // Asked before the exit code, so that a killed program is reported under
        // kKilledProgramWhere and callers can tell it from one that ended by itself with an error.
        if (const int signal = win::processEndSignal(info.hProcess)) {
          result = ZUtils::ErrorCode::failure(kKilledProgramWhere, static_cast<int32_t>(exitCode),
                                              "Created process was killed (signal %d)", signal);
        } else if (exitCode != 0) {
          result = ZUtils::ErrorCode::failure("Wini::createProcess", static_cast<int32_t>(exitCode),
                                              "Created process exit code: %d", static_cast<int>(exitCode));
        }
      }
      // Closing the handles does not end the program; it only gives up the installer's hold on it.
      win::CloseHandle(info.hThread);
      win::CloseHandle(info.hProcess);
    }
  }

  // Reached on success and on every failure after the setup, so the error mode and the opened
  // files are never left behind.
  if (errorModeSet) win::SetErrorMode(previousErrorMode);
  for (win::HANDLE slot : slots)
    if (slot != win::INVALID_HANDLE_VALUE) win::CloseHandle(slot);
  ZUtils::StringBuilder::release(line);
  return result;
}

ZUtils::ErrorCode Wini::pipeProcess(const char* commandLine, ZUtils::RefString& output,
                                    const char* directory) {
  if (!commandLine || !*commandLine)
    return ZUtils::ErrorCode::failure("Wini::pipeProcess", -1, "Empty command line!");

  std::vector<win::WCHAR> savedDirectory;
  bool changedDirectory = false;
  // openPipe takes no directory, so the installer's own current directory is changed for the time
  // of the run. That affects the whole process, which is why it is saved first and restored before
  // returning.
  if (directory) {
    const win::DWORD size = win::GetCurrentDirectoryW(0, nullptr);
    // Nothing has been changed yet, so this return needs no restoring.
    if (size == 0) {
      return ZUtils::ErrorCode::failure("Wini::pipeProcess", static_cast<int32_t>(win::GetLastError()),
                                        "Failed to determine current directory!");
    }
    savedDirectory.assign(size + 1, 0);
    win::GetCurrentDirectoryW(size + 1, savedDirectory.data());
    ZUtils::Utf8ToWideText wideDirectory(directory);
    win::SetCurrentDirectoryW(wideDirectory.wide());  // a failure to change is not reported
    changedDirectory = true;
  }

  ZUtils::ErrorCode result;
  FILE* pipe = openPipe(commandLine, "r");
  if (!pipe) {
    // openPipe is a stdio-style call, so the reason is taken from errno and not from GetLastError.
    result = ZUtils::ErrorCode::failure("Wini::pipeProcess", errno, "Failed to open process pipe");
  } else {
    ZUtils::StringBuilder text;
    ZUtils::StringBuilder::init(text, 2048, 1.5f);
    // Read in pieces of up to 2047 bytes until the end of the output, so the call blocks for as
    // long as the program keeps its output open.
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, pipe)) ZUtils::StringBuilder::append(text, buffer);
    // Success here means that the pipe was opened and read; the program's exit status does not
    // enter the result.
    closePipe(pipe);
    ZUtils::StringBuilder::toRefString(text, output);
    ZUtils::StringBuilder::release(text);
  }
  // Done on both paths, also when the pipe could not be opened.
  if (changedDirectory) win::SetCurrentDirectoryW(savedDirectory.data());
  return result;
}

namespace {

// A thread token with SeDebugPrivilege enabled for the search, as far as the system
// gives one; null when there is none.
win::HANDLE openDebugToken() {
  win::HANDLE token = nullptr;
  const win::DWORD access = win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY;
  if (!win::OpenThreadToken(win::GetCurrentThread(), access, 0, &token)) {
    token = nullptr;
    // A thread normally has no token of its own, which is what ERROR_NO_TOKEN says.
    // ImpersonateSelf gives it a copy of the process token, and the second try opens that. Any
    // other error leaves the search without a token.
    if (win::GetLastError() == win::ERROR_NO_TOKEN && win::ImpersonateSelf(win::SecurityImpersonation)) {
      if (!win::OpenThreadToken(win::GetCurrentThread(), access, 0, &token)) token = nullptr;
    }
  }
  // The outcome is not looked at: without the privilege the search still runs, but some processes
  // may not open.
  if (token) setTokenPrivilege(token, "SeDebugPrivilege", true);
  return token;
}

void closeDebugToken(win::HANDLE token) {
  if (!token) return;
  // The privilege is taken back before the handle is closed, because the thread's token lives on
  // without this handle.
  setTokenPrivilege(token, "SeDebugPrivilege", false);
  win::CloseHandle(token);
}

}  // namespace

namespace {

// The callers treat these differently: isAppRunning accepts only Counted, while terminateApp also
// acts on NoFullName. OtherDirectory is left alone by both.
enum class ProcessMatch { None, Counted, OtherDirectory, NoFullName };

struct ProcessModule {
  ProcessMatch match = ProcessMatch::None;
  std::string fullName;  // empty when it could not be obtained
};

// Whether the process's first module is the module sought, and in the directory.
ProcessModule inspectProcess(Installer& installer, win::HANDLE process, const char* moduleName,
                             const char* directory) {
  ProcessModule result;
  win::HMODULE modules[1024];
  win::DWORD needed = 0;
  // Only the first module is used, so a process with more than 1024 modules does no harm. The size
  // check makes sure that modules[0] was really filled.
  if (!win::EnumProcessModules(process, modules, sizeof modules, &needed) || needed < sizeof(win::HMODULE))
    return result;
  win::WCHAR baseName[kModuleNameChars] = {};
  if (!win::GetModuleBaseNameW(process, modules[0], baseName, kModuleNameChars)) return result;
  // The whole base name must match, ignoring case: "app.exe" finds APP.EXE but not myapp.exe.
  if (!ZUtils::equalsNoCase(utf8Of(baseName).c_str(), moduleName)) return result;

  win::WCHAR fullName[kModuleNameChars] = {};
  const bool haveFull = win::GetModuleFileNameExW(process, modules[0], fullName, kModuleNameChars) > 0;
  if (haveFull) result.fullName = utf8Of(fullName);
  // Without a directory the name alone decides, even if the full name could not be read; fullName
  // is then empty.
  if (!directory) {
    result.match = ProcessMatch::Counted;
    return result;
  }
  if (!haveFull) {
    installer.log(
        "ERROR: Wini::isAppRunning(..) could not obtain the full file name of the running module: \"%s\"",
        moduleName);
    result.match = ProcessMatch::NoFullName;
    return result;
  }
  char module[kPathBuffer];
  char searched[kPathBuffer];
  ZUtils::RefString::copyBounded(module, result.fullName.c_str(), kPathBuffer);
  ZUtils::RefString::copyBounded(searched, directory, kPathBuffer);
  // Both texts go through the same normalising and lower-casing, because strstr compares them byte
  // by byte.
  ZUtils::normalizePathInPlace(module);
  ZUtils::normalizePathInPlace(searched);
  ZUtils::toLowerInPlace(module);
  ZUtils::toLowerInPlace(searched);
  // The directory needs only to occur in the full name, so a program in a subdirectory counts too:
  // c:\app is found in c:\app\bin\x.exe.
  if (std::strstr(module, searched)) {
    result.match = ProcessMatch::Counted;
  } else {
    installer.log("App \"%s\" running in separate dir: \"%s\" - searched: \"%s\"", moduleName, module,
                  searched);
    result.match = ProcessMatch::OtherDirectory;
  }
  return result;
}

}  // namespace

bool Wini::isAppRunning(const char* moduleName, const char* directory) {
  if (!moduleName) return false;
  // 8192 bytes hold 2048 ids of 4 bytes each; returned is a size in bytes as well, hence the
  // division below.
  std::vector<win::DWORD> ids(8192 / sizeof(win::DWORD));
  win::DWORD returned = 0;
  if (!win::EnumProcesses(ids.data(), 8192, &returned)) return false;
  const win::DWORD count = returned / sizeof(win::DWORD);
  if (count == 0) return false;

  win::HANDLE token = openDebugToken();
  bool running = false;
  for (win::DWORD i = 0; i < count && !running; ++i) {
    win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, 0, ids[i]);
    // A process that may not be opened is passed over, so it cannot be reported as running.
    if (!process) continue;
    running = inspectProcess(*this, process, moduleName, directory).match == ProcessMatch::Counted;
    win::CloseHandle(process);
  }
  // There is no return between opening the token and this line; a new one would leave the
  // privilege enabled.
  closeDebugToken(token);
  return running;
}

bool Wini::terminateApp(const char* moduleName, bool askToStop, const char* directory) {
  if (!moduleName) return false;
  win::DWORD size = 8192;
  win::DWORD growth = 2048;
  std::vector<win::DWORD> ids(size / sizeof(win::DWORD));
  win::DWORD returned = 0;
  if (!win::EnumProcesses(ids.data(), size, &returned)) return false;
  // A completely filled buffer may mean that ids were cut off, so the list is read again with more
  // room: 8192, 10240, 14336, 20480 bytes and so on. The growth limit of 65536 ends this after 32
  // rounds at the latest.
  while (returned == size && growth <= 65536) {
    size += growth;
    growth += 2048;
    ids.resize(size / sizeof(win::DWORD));
    if (!win::EnumProcesses(ids.data(), size, &returned)) return false;
  }
  const win::DWORD count = returned / sizeof(win::DWORD);

  win::HANDLE token = openDebugToken();
  bool terminated = false;
  for (win::DWORD i = 0; i < count && !terminated; ++i) {
    // The right to terminate is asked for from the start, so a process that may be read but not
    // ended is skipped like one that cannot be opened.
    win::HANDLE process = win::OpenProcess(
        win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ | win::PROCESS_TERMINATE, 0, ids[i]);
    if (!process) continue;
    const ProcessModule module = inspectProcess(*this, process, moduleName, directory);
    // A process with the right module name whose directory could not be determined is ended too,
    // even when the caller named a directory.
    if (module.match == ProcessMatch::Counted || module.match == ProcessMatch::NoFullName) {
      if (askToStop) {
        // Starts the same program again with -stop and goes on whatever comes of it. If the full
        // name is empty, runProgram refuses it and only the termination below remains.
        ZUtils::ErrorCode ignored = runProgram(module.fullName.c_str(), "-stop", kRunOnWorker, nullptr,
                                               nullptr, 100, nullptr, nullptr);
      }
      // The first process ended stops the search, so one call ends at most one. If the termination
      // fails, the loop goes on to the next match.
      terminated = win::TerminateProcess(process, 0) != 0;
    }
    win::CloseHandle(process);
  }
  closeDebugToken(token);
  return terminated;
}
