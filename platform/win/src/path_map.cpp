#include "win/path_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "win/error.h"
#include "win/root.h"
#include "win/text.h"

namespace win {

namespace {

std::mutex cwdMutex;
std::string cwd;  // empty until first use

bool isSep(char c) {
  return c == '\\' || c == '/';
}
bool isDriveLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool validComponent(std::string_view name, bool allowWildcards) {
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|') return false;
    if (!allowWildcards && (c == '*' || c == '?')) return false;
  }
  return true;
}

// Splits the part after a drive or share into components, resolving "." and "..".
DWORD appendComponents(std::string_view rest, std::vector<std::string>& parts, bool allowWildcards) {
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !isSep(rest[i])) ++i;
    std::string part(rest.substr(start, i - start));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // Windows drops trailing dots and blanks of a name.
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    if (!validComponent(part, allowWildcards)) return ERROR_INVALID_NAME;
    parts.push_back(std::move(part));
  }
  return 0;
}

std::string joinWindows(const std::string& prefix, const std::vector<std::string>& parts) {
  std::string out = prefix;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 || out.empty() || out.back() != '\\') out += '\\';
    out += parts[k];
  }
  if (parts.empty() && prefix.size() == 2 && prefix[1] == ':') out += '\\';
  return out;
}

// A relative folder of the drive map: only plain names, so it stays inside the root.
bool safeRelative(const std::string& rel) {
  if (rel.empty() || rel[0] == '/') return false;
  size_t i = 0;
  while (i < rel.size()) {
    size_t start = i;
    while (i < rel.size() && rel[i] != '/') ++i;
    std::string_view part(rel.data() + start, i - start);
    if (part == ".." || part == "." || part.empty()) return false;
    ++i;
  }
  return true;
}

std::string driveFolder(char letter) {
  char lower = asciiLower(letter);
  std::ifstream in(rootFile(kDriveMapFile));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 3 && asciiLower(line[0]) == lower && line[1] == '=') {
      std::string rel = line.substr(2);
      while (!rel.empty() && rel.back() == '/') rel.pop_back();
      if (safeRelative(rel)) return rootFile(rel);
      return {};  // a map that would leave the root maps nothing
    }
  }
  return rootFile(std::string("drive_") + lower);
}

bool lstatOk(const std::string& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of a folder whose name equals the name ignoring case, exact match first.
bool findEntry(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (lstatOk(dir + "/" + name, st)) {
    found = name;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (equalsNoCase(entry, name)) matches.emplace_back(entry);
  }
  ::closedir(d);
  if (matches.empty()) return false;
  std::sort(matches.begin(), matches.end());
  found = matches.front();
  return true;
}

std::string realRoot() {
  std::string root = rootPath();
  char buf[PATH_MAX];
  if (::realpath(root.c_str(), buf)) return buf;
  return root;
}

bool insideRoot(const std::string& host, const std::string& real) {
  char buf[PATH_MAX];
  if (!::realpath(host.c_str(), buf)) return true;  // a dangling link leads nowhere
  std::string resolved(buf);
  return resolved == real || (resolved.size() > real.size() && resolved.compare(0, real.size(), real) == 0 &&
                              resolved[real.size()] == '/');
}

}  // namespace

DWORD fullWindowsPath(std::string_view path, std::string& out, bool allowWildcards) {
  out.clear();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  bool longForm = false;
  if (path.size() >= 4 && isSep(path[0]) && isSep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      isSep(path[3])) {
    if (path[2] == '.') return ERROR_INVALID_NAME;  // devices are not simulated
    longForm = true;
    path.remove_prefix(4);
    if (path.size() >= 4 && equalsNoCase(path.substr(0, 3), "UNC") && isSep(path[3])) {
      path.remove_prefix(3);  // keeps one separator; a second is added below
    } else if (!(path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':')) {
      return ERROR_INVALID_NAME;
    }
  }
  std::vector<std::string> parts;
  std::string prefix;
  std::string_view rest;
  bool unc = (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) || (longForm && isSep(path[0]));
  if (unc) {
    size_t i = longForm && !(path.size() >= 2 && isSep(path[1])) ? 1 : 2;
    std::string names[2];
    for (auto& n : names) {
      size_t start = i;
      while (i < path.size() && !isSep(path[i])) ++i;
      n = std::string(path.substr(start, i - start));
      if (n.empty() || n == "." || n == ".." || !validComponent(n, false)) return ERROR_BAD_PATHNAME;
      while (i < path.size() && isSep(path[i])) ++i;
    }
    prefix = "\\\\" + names[0] + "\\" + names[1];
    rest = path.substr(i);
  } else if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') {
    prefix = std::string(1, static_cast<char>(path[0] >= 'a' ? path[0] - 32 : path[0])) + ":";
    rest = path.substr(2);
    if (rest.empty() || !isSep(rest[0])) {
      // "C:name" is relative to the drive's current directory.
      std::string current = currentDirectory();
      if (equalsNoCase(current.substr(0, 2), prefix)) {
        if (DWORD e = appendComponents(std::string_view(current).substr(2), parts, false)) return e;
      }
    }
  } else {
    std::string current = currentDirectory();
    if (isSep(path[0])) {
      prefix = current.substr(0, 2);
      rest = path;
    } else {
      std::string joined = current + "\\" + std::string(path);
      return fullWindowsPath(joined, out, allowWildcards);
    }
  }
  if (DWORD e = appendComponents(rest, parts, allowWildcards)) return e;
  out = joinWindows(prefix, parts);
  if (!longForm && utf8ToUtf16(out).size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

MappedPath mapPath(std::string_view windowsPath) {
  MappedPath m;
  if (DWORD e = fullWindowsPath(windowsPath, m.windowsPath)) {
    m.error = e;
    return m;
  }
  const std::string& full = m.windowsPath;
  std::string base;
  size_t restStart;
  if (full[0] == '\\') {
    // \\server\share: both resolved ignoring case under <root>/unc.
    size_t s1 = full.find('\\', 2);
    size_t s2 = full.find('\\', s1 + 1);
    std::string server = full.substr(2, s1 - 2);
    std::string share = full.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    std::string found;
    base = rootFile("unc");
    if (!findEntry(base, server, found)) {
      m.error = ERROR_BAD_NETPATH;
      return m;
    }
    base += "/" + found;
    if (!findEntry(base, share, found)) {
      m.error = ERROR_BAD_NETPATH;
      return m;
    }
    base += "/" + found;
    restStart = s2 == std::string::npos ? full.size() : s2 + 1;
  } else {
    base = driveFolder(full[0]);
    restStart = 3;
  }
  struct stat st;
  if (full[0] != '\\' && asciiLower(full[0]) == 'c' && !base.empty() && !lstatOk(base, st)) {
    // The system drive always exists, even in a root that was never set up.
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
  }
  if (base.empty() || !lstatOk(base, st) || !S_ISDIR(st.st_mode)) {
    m.error = ERROR_PATH_NOT_FOUND;  // the drive does not exist
    return m;
  }
  std::vector<std::string> parts;
  appendComponents(std::string_view(full).substr(std::min(restStart, full.size())), parts, true);
  std::string host = base;
  bool existing = true;
  bool parentExisting = true;
  std::string real;
  for (size_t k = 0; k < parts.size(); ++k) {
    parentExisting = existing;
    std::string name = parts[k];
    if (existing) {
      std::string found;
      if (findEntry(host, name, found)) {
        name = found;
        host += "/" + name;
        if (lstatOk(host, st) && S_ISLNK(st.st_mode)) {
          if (real.empty()) real = realRoot();
          if (!insideRoot(host, real)) {
            m.error = ERROR_ACCESS_DENIED;  // a link never leads out of the simulated world
            return m;
          }
        }
        continue;
      }
      existing = false;
    }
    host += "/" + name;
  }
  m.host = host;
  m.isRoot = parts.empty();
  m.exists = existing;
  m.parentExists = parts.empty() ? true : parentExisting;
  return m;
}

MappedPath mapPath(const WCHAR* windowsPath) {
  if (!windowsPath) {
    MappedPath m;
    m.error = ERROR_INVALID_PARAMETER;
    return m;
  }
  return mapPath(utf16ToUtf8(std::u16string_view(windowsPath, wideLength(windowsPath))));
}

std::string rootRelative(std::string_view hostPath) {
  std::string root = rootPath();
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/')
    return std::string(hostPath.substr(root.size() + 1));
  return {};
}

std::string windowsPathOfHost(std::string_view hostPath) {
  std::string rel = rootRelative(hostPath);
  auto tail = [](std::string_view s) {
    std::string out;
    for (char c : s) out += c == '/' ? '\\' : c;
    return out;
  };
  if (rel.size() >= 7 && rel.compare(0, 6, "drive_") == 0 && isDriveLetter(rel[6]) &&
      (rel.size() == 7 || rel[7] == '/')) {
    std::string out = std::string(1, static_cast<char>(asciiLower(rel[6]) - 32)) + ":\\";
    if (rel.size() > 8) out += tail(std::string_view(rel).substr(8));
    return out;
  }
  if (rel.size() > 4 && rel.compare(0, 4, "unc/") == 0) return "\\\\" + tail(std::string_view(rel).substr(4));
  return {};
}

std::string currentDirectory() {
  std::lock_guard<std::mutex> lock(cwdMutex);
  if (cwd.empty()) {
    const char* env = std::getenv("PROSKET_WIN_CWD");
    cwd = env && *env && isDriveLetter(env[0]) && env[1] == ':' ? env : "C:\\";
  }
  return cwd;
}

bool setCurrentDirectory(std::string_view windowsPath) {
  MappedPath m = mapPath(windowsPath);
  struct stat st;
  if (m.error || !m.exists || ::stat(m.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(m.error ? m.error : ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::lock_guard<std::mutex> lock(cwdMutex);
  cwd = m.windowsPath;
  return true;
}

}  // namespace win
