// The names the installer answers itself, before the variable table is asked.
#include <cstring>

#include "engine/installer.h"
#include "engine/system_dirs.h"
#include "system/files/file_utils.h"
#include "system/zutils/paths.h"
#include "system/zutils/registry.h"
#include "system/zutils/temp_files.h"
#include "system/zutils/text_utils.h"

namespace {

// A null buffer or zero capacity writes nothing, which lets a caller ask only whether a name is
// predefined. Null text is stored as an empty string.
void put(char* buffer, int capacity, const char* text) {
  if (buffer && capacity > 0) ZUtils::RefString::copyBounded(buffer, text ? text : "", capacity);
}

// Handles ASCII letters alone, so the result does not vary with the locale.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The prefix ignoring case, then '/' or '\\'.
bool hasPrefixAndSeparator(const char* name, const char* prefix, size_t length) {
  // The prefix must be given in upper case. A name shorter than it fails at its NUL, so
  // name[length] is read only when the characters before it exist.
  for (size_t i = 0; i < length; ++i)
    if (upper(name[i]) != prefix[i]) return false;
  return name[length] == '/' || name[length] == '\\';
}

void putFileName(char* buffer, int capacity, const char* path) {
  ZUtils::RefString fileName;
  ZUtils::getFileNamePart(fileName, path);
  put(buffer, capacity, fileName.text());
}

}  // namespace

// Compares the name with the predefined ones in turn and computes the value afresh on each call. A
// return of 2 sends the caller on to the variable table.
int Installer::getValue(const char* name, char* buffer, int capacity) {
  constexpr int kPredefined = 1, kNotPredefined = 2;
  if (!name) return kNotPredefined;
  // Most look-ups are of ordinary names: the first letter sends them on at once.
  switch (name[0]) {
    // A new predefined name needs its first letter here in both cases, or the default branch
    // rejects it before the comparisons.
    case 'G':
    case 'g':
    case 'I':
    case 'i':
    case 'T':
    case 't':
    case 'W':
    case 'w':
    case 'O':
    case 'o':
    case 'X':
    case 'x':
    case 'S':
    case 's':
      break;
    default:
      return kNotPredefined;
  }
  using ZUtils::equalsNoCase;
  if (equalsNoCase(name, "GUI_INSTALL")) {
    put(buffer, capacity, guiInstall ? "1" : "0");
    return kPredefined;
  }
  if (equalsNoCase(name, "INSTALLER_DIR")) {
    if (buffer && capacity > 0 && !ZUtils::getExecutableDir(buffer, capacity)) buffer[0] = 0;
    return kPredefined;
  }
  if (equalsNoCase(name, "INSTALLER_FILE_NAME")) {
    char path[1560];
    if (buffer && capacity > 0) {
      if (ZUtils::getExecutablePath(path, sizeof path))
        putFileName(buffer, capacity, path);
      else
        buffer[0] = 0;
    }
    return kPredefined;
  }
  if (equalsNoCase(name, "INSTALLER_BINARY_NAME")) {
    if (buffer && capacity > 0) putFileName(buffer, capacity, installerFile);
    return kPredefined;
  }
  if (equalsNoCase(name, "TEMP_DIR")) {
    // Without a buffer the answer is 1 and the system is not asked; the same name can still give 2
    // below when the path cannot be obtained.
    if (!buffer || capacity <= 0) return kPredefined;
    char path[1560];
    if (ZUtils::getTempPath(path, sizeof path) != 0) {
      buffer[0] = 0;
      log("WARNING: Failed to obtain temp directory for variable usage!");
      return kNotPredefined;
    }
    put(buffer, capacity, path);
    return kPredefined;
  }
  if (equalsNoCase(name, "WX_PORT") || equalsNoCase(name, "OPERATING_SYSTEM")) {
    put(buffer, capacity, "win");
    return kPredefined;
  }
  if (equalsNoCase(name, "OS_HTTP_PROXY") || equalsNoCase(name, "OS_HTTPS_PROXY")) {
    if (!buffer || capacity <= 0) return kPredefined;
    // Cleared first, so an error, a disabled proxy or an empty address leaves an empty value, and
    // the name still counts as predefined.
    buffer[0] = 0;
    ProxySettings settings;
    ZUtils::ErrorCode e = getProxySettings(settings, false);
    if (e) {
      ZUtils::RefString text = ZUtils::ErrorCode::getText(e);
      log("WARNING: Failed to obtain system proxy settings: ErrorCode(%d): %s", e.code(), text.text());
    } else if (settings.enabled) {
      // "OS_HTTP" fills indexes 0 to 6, so index 7 is 'S' in OS_HTTPS_PROXY and '_' in
      // OS_HTTP_PROXY.
      bool https = name[7] == 'S' || name[7] == 's';
      const ZUtils::RefString& proxy = https ? settings.httpsProxy : settings.httpProxy;
      if (!proxy.empty()) put(buffer, capacity, proxy.c_str());
    }
    return kPredefined;
  }
  if (hasPrefixAndSeparator(name, "XML", 3)) {
    // Skips "XML/" and looks the rest up from the root of the description. An element without text
    // gives an empty value, a missing one gives 2.
    int32_t index = description.findPath(name + 4, -1, nullptr);
    if (index < 0) return kNotPredefined;
    put(buffer, capacity, description.tag(index).text);
    return kPredefined;
  }
  if (hasPrefixAndSeparator(name, "SHELL", 5)) {
    ZUtils::RefString path;
    // Skips "SHELL/"; the rest is the directory's string identifier, whose case matters although
    // that of the prefix does not.
    ZUtils::ErrorCode e = SystemDirsCollection::instance().getDirectory(name + 6, path, 0);
    if (e || path.empty()) {
      log("WARNING: Could not obtain system directory %s : %s", name + 6,
          e && *e.message() ? e.message() : "<Unknown>");
      return kNotPredefined;
    }
    put(buffer, capacity, path.c_str());
    return kPredefined;
  }
  // Compared with its exact case, unlike the names above, so "installer_state" falls through and
  // can be an ordinary variable.
  if (std::strcmp(name, "INSTALLER_STATE") == 0) {
    char number[16];
    put(buffer, capacity, ZUtils::formatInt(installerState, number, 10, sizeof number));
    return kPredefined;
  }
  return kNotPredefined;
}
