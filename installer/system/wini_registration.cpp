// Uninstall registration of the product and the search for registered applications.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/registry_search.h"
#include "system/wini.h"
#include "system/zutils/error_text.h"
#include "system/zutils/paths.h"
#include "system/zutils/wide_text.h"
#include "win/command_line.h"
#include "win/error.h"
#include "win/event.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/wait.h"

namespace {

// The same key in two forms: wide for the registry calls, narrow for enumerateRegistrySubKeys.
// Both must name the same path, or the search would miss what registerApplication writes.
constexpr const char16_t* kUninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Written as the Publisher value and used as the search text of countMakerApplications, so entries
// registered under another text would drop out of that count.
constexpr const char* kPublisher = "Zubra Software Ltd";

// The system's text of a registry result, "<Unknown>" when it has none.
std::string errorText(win::LSTATUS status) {
  // The text is copied into the returned string before this local goes out of scope.
  ZUtils::RefString text = ZUtils::getSystemErrorText(static_cast<uint32_t>(status));
  return text.empty() ? "<Unknown>" : text.text();
}

// The registry wants the size in bytes with the terminator included: "1.0" has 3 characters, so (3
// + 1) * 2 = 8 bytes are passed.
win::LSTATUS setString(win::HKEY key, const char* name, const char* value) {
  std::u16string wideName = win::utf8ToUtf16(name);
  std::u16string wideValue = win::utf8ToUtf16(value);
  return win::RegSetValueExW(key, wideName.c_str(), 0, win::REG_SZ,
                             reinterpret_cast<const win::BYTE*>(wideValue.c_str()),
                             static_cast<win::DWORD>((wideValue.size() + 1) * sizeof(char16_t)));
}

// Opens the Uninstall key and the named entry below it; both closed by the caller.
bool openEntry(win::HKEY root, const char* appName, win::REGSAM sam, win::HKEY& uninstall, win::HKEY& entry) {
  // Both handles are null whenever the function returns false, so the caller has nothing to close
  // and may call it again with another root, as getUninstallString does.
  uninstall = entry = nullptr;
  if (win::RegOpenKeyExW(root, kUninstallKey, 0, sam, &uninstall) != win::ERROR_SUCCESS) return false;
  std::u16string name = win::utf8ToUtf16(appName);
  if (win::RegOpenKeyExW(uninstall, name.c_str(), 0, sam, &entry) != win::ERROR_SUCCESS) {
    win::RegCloseKey(uninstall);
    uninstall = nullptr;
    return false;
  }
  return true;
}

// Closes the entry before the key above it and skips null handles.
void closeKeys(win::HKEY a, win::HKEY b) {
  if (b) win::RegCloseKey(b);
  if (a) win::RegCloseKey(a);
}

// Another product's uninstall string may name its program unquoted although the
// path holds blanks ("C:\Program Files\X\uninst.exe /S"); started as it is, the
// first word would be taken for the program. The program part up to ".exe" is quoted.
std::string quoteProgramPath(const std::string& commandLine) {
  size_t start = commandLine.find_first_not_of(" \t");
  if (start == std::string::npos || commandLine[start] == '"') return commandLine;
  // The search runs on a lower-case copy so that ".EXE" is found too. Lowering ASCII letters keeps
  // the length, so positions in the copy also hold in the original.
  std::string lower = win::asciiLower(commandLine);
  for (size_t at = lower.find(".exe", start); at != std::string::npos; at = lower.find(".exe", at + 1)) {
    size_t end = at + 4;
    // An ".exe" counts only at the end of the text or before a blank. In "C:\my.exe.d\run.exe /S"
    // the first match is followed by a dot and passed over; the second one ends the program.
    if (end < lower.size() && lower[end] != ' ' && lower[end] != '\t') continue;
    std::string program = commandLine.substr(start, end - start);
    // A path without blanks cannot be split in the wrong place and stays as it is.
    if (program.find_first_of(" \t") == std::string::npos) return commandLine;
    return commandLine.substr(0, start) + "\"" + program + "\"" + commandLine.substr(end);
  }
  // Without an ".exe" the end of the program is unknown, so the line is returned unchanged.
  return commandLine;
}

}  // namespace

// Fills the two buffers separately: the program, quoted on request, and the switches that tell it
// which log and which application to uninstall. On false neither buffer has been written. The
// switch format is also what getUninstallLogFromCommand searches for, so change both together.
bool Wini::buildUninstallCommand(char* command, int commandSize, char* arguments, int argumentsSize,
                                 bool quote) {
  char cmd[4096], logFile[1560], appName[512];
  if (getUninstallCmd(cmd, sizeof cmd) != 0) {
    log("ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)");
    return false;
  }
  if (getInstallLogFile(logFile, sizeof logFile) != 0) {
    log("ERROR: Could not obtain insatll log file location! (check <InstallLogFile> tag)");
    return false;
  }
  if (getFullname(appName, sizeof appName) != 0) {
    log("ERROR: Could not obtain application name!");
    return false;
  }
  std::string c = quote ? "\"" + std::string(cmd) + "\"" : std::string(cmd);
  // The log name has up to 1559 characters and the application name up to 511; with 30 for the
  // switches and quotes that makes 2100, which fits the 4096 of registerApplication.
  std::string a = "-uninstall=\"" + std::string(logFile) + "\" -uninstallApp=\"" + appName + "\"";
  ZUtils::RefString::copyBounded(command, c.c_str(), commandSize);
  ZUtils::RefString::copyBounded(arguments, a.c_str(), argumentsSize);
  return true;
}

// Collects all texts before it touches the registry, so a missing command, name or version leaves
// no half-made entry. The entry is named after the full application name, the same name that
// isApplicationRegistered and runPreviousUninstaller use by default.
ZUtils::ErrorCode Wini::registerApplication() {
  static const char* const kWhere = "Wini::registerApplication";
  char command[4096], arguments[4096];
  if (!buildUninstallCommand(command, sizeof command, arguments, sizeof arguments, true))
    return ZUtils::ErrorCode::failure(kWhere, -1, "Could not obtain uninstall command line");
  // The command comes back quoted, so an empty one is a pair of quotes.
  if (!command[0] || std::strcmp(command, "\"\"") == 0)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Empty uninstall command line");
  char fullName[512], version[512], website[512];
  // The getters return 0 on success; another value is passed on as the error code.
  if (int code = getFullname(fullName, sizeof fullName))
    return ZUtils::ErrorCode::failure(kWhere, code,
                                      "Could not obtain the application name (missing information?)");
  if (int code = getVersion(version, sizeof version))
    return ZUtils::ErrorCode::failure(kWhere, code,
                                      "Could not obtain full application version (missing information?)");
  // The website is optional: when it is missing the text is emptied, and the loop below then
  // writes no HelpLink.
  if (getWebsite(website, sizeof website) != 0) website[0] = 0;

  // A machine-wide product registers for all users, another one for the current user only. The
  // other methods choose the root in the same way.
  win::HKEY root = isMachineWide() ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER;
  win::HKEY uninstall = nullptr;
  win::LSTATUS status = win::RegOpenKeyExW(root, kUninstallKey, 0, win::KEY_CREATE_SUB_KEY, &uninstall);
  // A user's hive need not hold the Uninstall key yet; a per-user product then makes it.
  if (status == static_cast<win::LSTATUS>(win::ERROR_FILE_NOT_FOUND))
    status = win::RegCreateKeyExW(root, kUninstallKey, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                  win::KEY_CREATE_SUB_KEY, nullptr, &uninstall, nullptr);
  if (status != win::ERROR_SUCCESS)
    return ZUtils::ErrorCode::failure(kWhere, status, "Failed to open registry key for uninstall: %s",
                                      errorText(status).c_str());
  std::u16string entryName = win::utf8ToUtf16(fullName);
  win::HKEY entry = nullptr;
  // RegCreateKeyExW opens the key if it is already there, so registering again updates the entry
  // instead of failing.
  status = win::RegCreateKeyExW(uninstall, entryName.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                win::KEY_WRITE, nullptr, &entry, nullptr);
  if (status != win::ERROR_SUCCESS) {
    win::RegCloseKey(uninstall);
    return ZUtils::ErrorCode::failure(kWhere, status, "Failed to create uninstall registry key (%s): %s",
                                      fullName, errorText(status).c_str());
  }
  // The command is already quoted, so the line can be started as it stands even when the path
  // holds blanks.
  std::string uninstallString = std::string(command) + " " + arguments;
  struct Value {
    const char* name;
    const char* text;
  } const values[] = {
      {"DisplayIcon", command}, {"DisplayName", fullName}, {"DisplayVersion", version},
      {"HelpLink", website},    {"Publisher", kPublisher}, {"UninstallString", uninstallString.c_str()},
  };
  // Starts out as success. A value that cannot be written is added to the chain and the loop goes
  // on, so one failure does not hold back the remaining values.
  ZUtils::ErrorCode chain;
  for (const Value& v : values) {
    if (!v.text[0]) continue;
    status = setString(entry, v.name, v.text);
    if (status != win::ERROR_SUCCESS)
      chain = ZUtils::ErrorCode::wrapped(chain, kWhere, status,
                                         "Failed to create uninstall registry value (%s): %s", v.name,
                                         errorText(status).c_str());
  }
  closeKeys(uninstall, entry);
  return chain;
}

// Needs the name spelled out; null is refused and does not stand for the own product.
bool Wini::unregisterApplication(const char* appName) {
  if (!appName) return false;
  win::HKEY root = isMachineWide() ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER;
  win::HKEY uninstall = nullptr;
  if (win::RegOpenKeyExW(root, kUninstallKey, 0, win::KEY_WRITE, &uninstall) != win::ERROR_SUCCESS)
    return false;
  std::u16string name = win::utf8ToUtf16(appName);
  // RegDeleteKeyW does not remove a key that has subkeys. That case and an entry that does not
  // exist both give false.
  bool deleted = win::RegDeleteKeyW(uninstall, name.c_str()) == win::ERROR_SUCCESS;
  win::RegCloseKey(uninstall);
  return deleted;
}

// Checks only that the entry can be opened and reads none of its values. Bit 1 of flags selects
// the 32-bit registry view, and a null name means the product being installed.
bool Wini::isApplicationRegistered(const char* appName, int flags) {
  char fullName[512];
  if (!appName) {
    if (getFullname(fullName, sizeof fullName) != 0) return false;
    appName = fullName;
  }
  win::REGSAM sam = win::KEY_READ | ((flags & 1) ? win::KEY_WOW64_32KEY : 0);
  win::HKEY root = isMachineWide() ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER;
  win::HKEY uninstall, entry;
  if (!openEntry(root, appName, sam, uninstall, entry)) return false;
  closeKeys(uninstall, entry);
  return true;
}

bool Wini::getUninstallString(const char* appName, char* buffer, int size, int flags) {
  if (!appName || !buffer || size <= 0) return false;
  win::REGSAM sam = win::KEY_READ | ((flags & 1) ? win::KEY_WOW64_32KEY : 0);
  win::HKEY root = isMachineWide() ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER;
  win::HKEY uninstall, entry;
  if (!openEntry(root, appName, sam, uninstall, entry)) {
    // A machine-wide installer also looks in the current user's hive, where an earlier per-user
    // installation would be registered. A per-user installer does not look the other way.
    if (!isMachineWide() || !openEntry(win::HKEY_CURRENT_USER, appName, sam, uninstall, entry)) return false;
  }
  // At most size / 2 UTF-16 characters fit; a longer value counts as missing.
  std::u16string data(static_cast<size_t>(size) / 2 + 1, u'\0');
  win::DWORD type = 0;
  // Rounds an odd size down to whole characters. For 4096 the buffer has 2049 characters and the
  // query may fill 4096 bytes, so the last character stays zero and ends the text even if the
  // stored value has no terminator.
  win::DWORD bytes = static_cast<win::DWORD>(size / 2 * 2);
  win::LSTATUS status = win::RegQueryValueExW(entry, u"UninstallString", nullptr, &type,
                                              reinterpret_cast<win::BYTE*>(data.data()), &bytes);
  closeKeys(uninstall, entry);
  if (status != win::ERROR_SUCCESS || type != win::REG_SZ) return false;
  data.resize(bytes / 2);
  // The byte count normally includes the terminator: 8 bytes for "1.0" give 4 characters, and
  // cutting at the first zero leaves 3.
  data.resize(std::char_traits<char16_t>::length(data.c_str()));
  // Text outside ASCII can take more bytes in UTF-8 than in UTF-16, so the copy has to be bounded
  // although the value fitted before.
  ZUtils::RefString::copyBounded(buffer, win::utf16ToUtf8(data).c_str(), size);
  return true;
}

// Takes the log path back out of the uninstall string that registerApplication stored. From
// -uninstall="C:\A\log.txt" -uninstallApp="A" it returns C:\A\log.txt. An entry without the
// switch, such as another maker's, gives false.
bool Wini::getUninstallLogFromCommand(const char* appName, char* buffer, int size) {
  if (!appName || !buffer) return false;
  char uninstallString[4096];
  if (!getUninstallString(appName, uninstallString, sizeof uninstallString, 0)) return false;
  static const char kSwitch[] = "-uninstall=\"";
  const char* start = std::strstr(uninstallString, kSwitch);
  if (!start) return false;
  // Skips the 12 characters of the switch; sizeof also counts the terminator, hence the 1 taken
  // off.
  start += sizeof kSwitch - 1;
  const char* end = std::strchr(start, '"');
  // Without a closing quote the rest of the string is taken.
  size_t n = end ? static_cast<size_t>(end - start) : std::strlen(start);
  if (size <= 0) return false;
  // A path that is too long is cut to size - 1 characters, which leaves room for the terminator.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, start, n);
  buffer[n] = 0;
  return true;
}

// Returns the number of matches and appends their names to out, which may be null when only the
// count is wanted. A null publisher finds nothing.
int Wini::findRegisteredApplications(ZE::Table<ZUtils::RefString>* out, const char* nameFilter,
                                     const char* publisher, int flags) {
  if (!publisher) return 0;
  ZE::Table<ZUtils::RefString> paths(100);
  enumerateRegistrySubKeys(paths, isMachineWide() ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER",
                           kUninstallKeyPath, "Publisher", publisher, (flags & 1) != 0);
  int count = 0;
  for (const ZUtils::RefString& path : paths) {
    ZUtils::RefString name;
    // Each path ends in the name of an entry's key, which is the application's name, so no value
    // has to be read for it.
    ZUtils::getFileNamePart(name, path.text());
    // The filter matches any part of the name and is case-sensitive; null or empty lets every name
    // through.
    if (nameFilter && nameFilter[0] && !std::strstr(name.text(), nameFilter)) continue;
    if (out) out->append(name);
    ++count;
  }
  return count;
}

int Wini::countMakerApplications() {
  return findRegisteredApplications(nullptr, nullptr, kPublisher, 0);
}

// Bit 1 of flags goes on to getUninstallString as the 32-bit view. Bit 2 chooses how the
// uninstaller is run: with it through runProgram, where the result reflects how the program ended;
// without it by a direct start, where true means only that the process was created.
bool Wini::runPreviousUninstaller(const char* appName, int flags, InstallerUI* ui, const char* arguments) {
  char fullName[512];
  if (!appName) {
    if (getFullname(fullName, sizeof fullName) != 0) return false;
    appName = fullName;
  }
  char uninstallString[4096];
  if (!getUninstallString(appName, uninstallString, sizeof uninstallString, flags)) {
    log("ERROR: Could not obtain uninstall string for uninstalling application: \"%s\"", appName);
    return false;
  }
  std::string commandLine = quoteProgramPath(uninstallString);
  if (flags & 2) {
    // The entry holds a whole command line: its program goes to runProgram, which
    // quotes it, and its own arguments stay arguments, ahead of the given ones.
    std::vector<std::string> parts = win::splitCommandLine(commandLine);
    if (parts.empty()) return false;
    std::string rest;
    // Splitting removed the quotes, so each argument is quoted again where needed; otherwise one
    // that holds a blank would fall apart. The program itself, part 0, is left out.
    for (size_t i = 1; i < parts.size(); ++i)
      rest += (rest.empty() ? "" : " ") + win::quoteArgument(parts[i]);
    // The given arguments are command line text already and are added without further quoting.
    if (arguments && arguments[0]) rest += (rest.empty() ? "" : " ") + std::string(arguments);
    // The flags 10 are worker 8 plus wait 2, so the interface stays alive while the uninstaller
    // runs and its exit code decides the result.
    return runProgram(parts[0].c_str(), rest.empty() ? nullptr : rest.c_str(), 10, nullptr, ui, 100, nullptr,
                      nullptr)
        .ok();
  }
  if (!gui) commandLine += " -gui=0";
  // Both events are created before the process starts, so a signal cannot come too early and be
  // lost. They begin unsignalled and reset themselves after a wait.
  win::HANDLE started = win::CreateEventW(nullptr, 0, 0, u"ZethUninstallerStart");
  win::HANDLE ended = win::CreateEventW(nullptr, 0, 0, u"ZethUninstallerEnd");
  std::u16string wide = win::utf8ToUtf16(commandLine);
  // Leaves room for the terminator, 4096 characters in all.
  if (wide.size() > 4095) wide.resize(4095);
  // CreateProcessW may write to the command line, so it needs a buffer of its own and not a
  // constant string.
  std::vector<win::WCHAR> line(wide.begin(), wide.end());
  line.push_back(0);
  win::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION process{};
  bool running = win::CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup,
                                     &process) != 0;
  if (running) {
    // The uninstaller, another copy of this installer, signals its start and its end.
    if (started && win::WaitForSingleObject(started, 60000) == win::WAIT_OBJECT_0 && ended)
      win::WaitForSingleObject(ended, 300000);
    // Closing these handles does not end the process; an uninstaller that is still busy goes on.
    win::CloseHandle(process.hThread);
    win::CloseHandle(process.hProcess);
  }
  if (started) win::CloseHandle(started);
  if (ended) win::CloseHandle(ended);
  return running;
}
