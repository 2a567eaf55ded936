/*
 * Reduces the full dump of a simulated Windows to its lasting state and sets up a fresh root. The
 * dump is filtered line by line under the section header last seen, so two dumps can be compared
 * without differing in what merely happened. The setup points the environment at the root first,
 * because the folder and registry calls after it take no root of their own.
 */
#include "winsim_state.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "win/dump.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/shell_folder.h"

namespace winsim {

namespace {

// Journals record what happened, not what is: they are left out.
bool keptSection(const std::string& name) {
  // Lines before the first header have an empty section name and are therefore kept.
  return name != "[broadcasts]" && name != "[shell]";
}

}  // namespace

std::string stateDump(const std::string& root) {
  std::istringstream in(win::dumpState(root));
  std::ostringstream out;
  std::string line, section;
  bool hasPendingMoves = false;
  while (std::getline(in, line)) {
    // A header switches the section for the lines after it. It is written even when no line below
    // it survives, as with [processes] when nothing is running.
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      section = line;
      if (section == "[pendingmoves]") hasPendingMoves = true;
      if (keptSection(section)) out << line << "\n";
      continue;
    }
    if (!keptSection(section)) continue;
    // Of the processes only the running programs: starts are a journal.
    if (section == "[processes]" && line.rfind("RUNNING\t", 0) != 0) continue;
    out << line << "\n";
  }
  // A dump that lacks this section gets an empty one, so that no section and a section without
  // moves read alike.
  if (!hasPendingMoves) out << "[pendingmoves]\n";
  return out.str();
}

bool initRoot(const std::string& root) {
  ::setenv("PROSKET_WIN_ROOT", root.c_str(), 1);
  win::ensureRoot();
  static const int kFolders[] = {
      win::CSIDL_DESKTOP,          win::CSIDL_PROGRAMS,           win::CSIDL_PERSONAL,
      win::CSIDL_STARTUP,          win::CSIDL_STARTMENU,          win::CSIDL_COMMON_STARTMENU,
      win::CSIDL_COMMON_PROGRAMS,  win::CSIDL_COMMON_STARTUP,     win::CSIDL_COMMON_DESKTOPDIRECTORY,
      win::CSIDL_APPDATA,          win::CSIDL_LOCAL_APPDATA,      win::CSIDL_COMMON_APPDATA,
      win::CSIDL_WINDOWS,          win::CSIDL_SYSTEM,             win::CSIDL_PROGRAM_FILES,
      win::CSIDL_PROFILE,          win::CSIDL_SYSTEMX86,          win::CSIDL_PROGRAM_FILESX86,
      win::CSIDL_PROGRAM_FILES_COMMON, win::CSIDL_PROGRAM_FILES_COMMONX86, win::CSIDL_COMMON_DOCUMENTS};
  win::WCHAR path[win::MAX_PATH + 1];
  // The create flag makes each folder as its path is asked for; the path itself is not used. The
  // first failure ends the setup and leaves the folders made so far.
  for (int folder : kFolders)
    if (win::SHGetFolderPathW(nullptr, folder | win::CSIDL_FLAG_CREATE, nullptr, 0, path) != 0) return false;
  // The keys every Windows has: the environment's (the machine's with its search
  // path) and the machine's list of uninstall registrations.
  struct Key {
    win::HKEY root;
    const char16_t* path;
    bool searchPath;  // holds the machine's search path
  };
  const Key keys[] = {
      {win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", true},
      {win::HKEY_CURRENT_USER, u"Environment", false},
      {win::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false}};
  for (const Key& k : keys) {
    win::HKEY key = nullptr;
    if (win::RegCreateKeyExW(k.root, k.path, 0, nullptr, 0, win::KEY_WRITE, nullptr, &key, nullptr) != 0) return false;
    if (k.searchPath) {
      const std::u16string value = u"C:\\Windows\\System32;C:\\Windows";
      // The size is in bytes and includes the terminating zero: 30 characters give (30 + 1) * 2 =
      // 62.
      win::RegSetValueExW(key, u"Path", 0, win::REG_EXPAND_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                          static_cast<win::DWORD>((value.size() + 1) * sizeof(char16_t)));
    }
    win::RegCloseKey(key);
  }
  return true;
}

}  // namespace winsim
