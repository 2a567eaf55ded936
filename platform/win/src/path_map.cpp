#include "win/path_map.h"

#include "beneath_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "folder_index.h"
#include "state_file.h"
#include "state_watch.h"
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

std::mutex driveMapMutex;
std::string driveMapRoot;
uint64_t driveMapVersion = 0;
std::vector<DriveMapping> driveMap;

// The drive map as last read, parsed again only after the file changed.
std::vector<DriveMapping> cachedDriveMap(const std::string& root, uint64_t version) {
  std::lock_guard<std::mutex> lock(driveMapMutex);
  if (version == 0 || version != driveMapVersion || root != driveMapRoot) {
    driveMap = readDriveMap(root);
    driveMapRoot = root;
    driveMapVersion = version;
  }
  return driveMap;
}

// The version the drive map of the root was last read under, 0 when none.
uint64_t lastDriveMapVersion(const std::string& root) {
  std::lock_guard<std::mutex> lock(driveMapMutex);
  return root == driveMapRoot ? driveMapVersion : 0;
}

// The folder of a drive relative to the root: the drive map's entry, else drive_<letter>;
// empty when the map names a folder that would leave the root.
std::string driveFolderRelative(const std::string& root, uint64_t mapVersion, char letter) {
  char lower = asciiLower(letter);
  for (const DriveMapping& mapping : cachedDriveMap(root, mapVersion))
    if (mapping.letter == lower) return mapping.folder;
  return std::string("drive_") + lower;
}

bool lstatOk(const std::string& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of a folder whose name equals the name ignoring case, exact match first.
// `st` is the entry's lstat when `statted` comes back set; `dirStat`, when known, is
// the folder's own.
bool findEntry(const std::string& dir, const std::string& name, std::string& found, struct stat& st,
               bool& statted, const struct stat* dirStat, bool indexed = false,
               const IndexedWalk* answered = nullptr) {
  statted = false;
  // The index holds every name of a folder it walked: a name it lacks is not there.
  if (answered && answered->last == IndexAnswer::Absent) return false;
  if (lstatOk(dir + "/" + name, st)) {
    found = name;
    statted = true;
    return true;
  }
  IndexAnswer answer = IndexAnswer::Unknown;
  if (answered && answered->last != IndexAnswer::Unknown) {
    answer = answered->last;
    found = answered->lastFound;
  } else {
    answer = lookupFolderIndex(dir, name, found, dirStat, indexed);
  }
  switch (answer) {
    case IndexAnswer::Found:
      return true;
    case IndexAnswer::Absent:
      return false;
    case IndexAnswer::Unknown:
      break;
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

// The root's real path, resolved again only when the root folder was removed or moved.
std::string realRoot(const std::string& root, uint64_t rootVersion) {
  static std::mutex mutex;
  static std::string lastRoot, lastReal;
  static uint64_t lastVersion = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (rootVersion != 0 && rootVersion == lastVersion && root == lastRoot) return lastReal;
  char buf[PATH_MAX];
  std::string real = ::realpath(root.c_str(), buf) ? std::string(buf) : root;
  lastRoot = root;
  lastReal = real;
  lastVersion = rootVersion;
  return real;
}

// A walk from the root down to a path, one component at a time. The position is kept
// as the components below the root's real path, so every link on the way is
// replaced by where it leads, and a link that leads out of the root (or nowhere)
// stops the walk: the host path that comes out holds no link below the root.
class RootWalk {
 public:
  RootWalk(std::string root, std::string real) : root_(std::move(root)), real_(std::move(real)) {}

  std::string host() const { return join(root_); }
  // The current folder's stat when the walk knows it without asking again.
  const struct stat* folderStat() const { return haveStat_ ? &stat_ : nullptr; }
  // Whether the current folder is known to be one: by its stat, or through the index.
  bool folderKnown() const { return haveStat_ || indexed_; }
  bool indexed() const { return indexed_; }

  // Enters a folder (no link) the folder index vouches for.
  void enterIndexed(const std::string& name) {
    parts_.push_back(name);
    haveStat_ = false;
    indexed_ = true;
  }

  // Enters an existing entry of the current folder; a link is followed to where it
  // leads. ERROR_ACCESS_DENIED for a link that leaves the root or is dangling. `st`,
  // when given, is the entry's lstat.
  DWORD enter(const std::string& name, const struct stat* st = nullptr) {
    std::string target;
    if (DWORD e = follow(name, st, target)) return e;
    if (target.empty()) {
      parts_.push_back(name);
      haveStat_ = st && S_ISDIR(st->st_mode);
      if (haveStat_) stat_ = *st;
      indexed_ = false;
      return 0;
    }
    setFromReal(target);
    haveStat_ = false;
    indexed_ = false;
    return 0;
  }

  // Checks a link that ends the path without entering it, so that operations on
  // the entry itself still see the link; `resolved` is the host path it leads to.
  DWORD checkLast(const std::string& name, const struct stat* st, std::string& resolved, bool& isLink) {
    std::string target;
    if (DWORD e = follow(name, st, target)) return e;
    isLink = !target.empty();
    resolved = isLink ? root_ + relativeOf(target) : std::string();
    return 0;
  }

 private:
  // The real path a link at name leads to, or empty when name is no link.
  DWORD follow(const std::string& name, const struct stat* known, std::string& target) {
    std::string path = join(root_) + "/" + name;
    struct stat st;
    if (known) {
      st = *known;
    } else if (::lstat(path.c_str(), &st) != 0) {
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return ERROR_ACCESS_DENIED;  // dangling or a loop
    std::string resolved(buf);
    if (!(resolved == real_ ||
          (resolved.size() > real_.size() && resolved.compare(0, real_.size(), real_) == 0 &&
           resolved[real_.size()] == '/')))
      return ERROR_ACCESS_DENIED;  // a link never leads out of the simulated world
    target = resolved;
    return 0;
  }
  std::string relativeOf(const std::string& real) const {
    return real.size() > real_.size() ? real.substr(real_.size()) : std::string();
  }
  void setFromReal(const std::string& real) {
    parts_.clear();
    std::string rel = relativeOf(real);
    size_t i = 0;
    while (i < rel.size()) {
      while (i < rel.size() && rel[i] == '/') ++i;
      size_t start = i;
      while (i < rel.size() && rel[i] != '/') ++i;
      if (i > start) parts_.push_back(rel.substr(start, i - start));
    }
  }
  std::string join(const std::string& prefix) const {
    std::string out = prefix;
    for (const std::string& p : parts_) out += "/" + p;
    return out;
  }

  std::string root_, real_;
  std::vector<std::string> parts_;
  struct stat stat_ = {};
  bool haveStat_ = false;
  bool indexed_ = false;
};

}  // namespace

namespace {

// Whether a host path lies in a drive's folder ("drive_x", or where the drive map
// points) or in a share's ("unc/server/share").
bool inDriveOrShare(const std::string& root, const std::string& host) {
  if (host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 || host[root.size()] != '/')
    return false;
  const std::string_view relative = std::string_view(host).substr(root.size() + 1);
  auto under = [&](std::string_view folder) {
    return relative.size() >= folder.size() && relative.compare(0, folder.size(), folder) == 0 &&
           (relative.size() == folder.size() || relative[folder.size()] == '/');
  };
  if (relative.size() >= 7 && relative.compare(0, 6, "drive_") == 0 && isDriveLetter(relative[6]) &&
      under(relative.substr(0, 7)))
    return true;
  if (relative.compare(0, 4, "unc/") == 0) {
    const size_t server = relative.find('/', 4);
    if (server != std::string_view::npos && server + 1 < relative.size()) return true;
  }
  // A drive map's folder may lie behind links, which the mapped path has followed.
  char buffer[PATH_MAX];
  const std::string real = ::realpath(root.c_str(), buffer) ? std::string(buffer) : root;
  for (const DriveMapping& mapping : readDriveMap(root)) {
    if (mapping.folder.empty()) continue;
    if (under(mapping.folder)) return true;
    if (!::realpath((root + "/" + mapping.folder).c_str(), buffer)) continue;
    const std::string folder(buffer);
    if (folder.size() > real.size() + 1 && folder.compare(0, real.size(), real) == 0 &&
        folder[real.size()] == '/' && under(std::string_view(folder).substr(real.size() + 1)))
      return true;
  }
  return false;
}

}  // namespace

std::vector<DriveMapping> readDriveMap(const std::string& root) {
  std::vector<DriveMapping> out;
  std::string text;
  if (!readStateFile(root + "/" + kDriveMapFile, text)) return out;
  for (std::string line : splitLines(text)) {
    if (line.size() < 3 || !isDriveLetter(line[0]) || line[1] != '=') continue;
    char letter = asciiLower(line[0]);
    bool seen = false;
    for (const DriveMapping& m : out) seen = seen || m.letter == letter;
    if (seen) continue;  // the first line of a letter decides
    std::string rel = line.substr(2);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    out.push_back({letter, safeRelative(rel) ? rel : std::string()});
  }
  return out;
}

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
  const std::string root = rootPath();
  uint64_t rootVersion = 0;
  std::string folder;
  std::vector<std::string> names;
  std::vector<std::string> parts;
  IndexedWalk indexed;
  size_t resolved = 0;
  if (full[0] == '\\') {
    stateFileVersion(root + "/" + kDriveMapFile, &rootVersion);
  } else {
    // One look at the folder index: whether the drive map changed, and the drive's
    // folder and the folders of the path down to its last entry as far as it knows
    // them. The map read before is taken first; a changed one means a second look.
    appendComponents(std::string_view(full).substr(std::min<size_t>(3, full.size())), parts, true);
    uint64_t mapVersion = lastDriveMapVersion(root);
    for (int pass = 0; pass < 2; ++pass) {
      folder = driveFolderRelative(root, mapVersion, full[0]);
      names.clear();
      appendComponents(folder, names, false);
      std::vector<std::string> chain = names;
      for (size_t k = 0; k + 1 < parts.size(); ++k) chain.push_back(parts[k]);
      walkIndexedFolders(root, kDriveMapFile, chain, names.size(), parts.empty() ? nullptr : &parts.back(),
                         indexed);
      if (indexed.fileVersion != 0 && indexed.fileVersion == mapVersion) break;
      mapVersion = indexed.fileVersion;
      if (mapVersion == 0) {
        folder = driveFolderRelative(root, 0, full[0]);
        names.clear();
        appendComponents(folder, names, false);
        indexed = IndexedWalk();
        break;
      }
    }
    rootVersion = indexed.rootVersion;
    resolved = names.empty() || indexed.resolved < names.size() ? 0 : indexed.resolved;
  }
  const std::vector<std::string>& known = indexed.found;
  struct stat st;
  bool driveKnown = false;
  if (resolved == 0 && folder == "drive_c" && !(driveKnown = lstatOk(root + "/" + folder, st))) {
    // The system drive always exists, even in a root that was never set up.
    std::error_code ec;
    std::filesystem::create_directories(root + "/" + folder, ec);
  }
  RootWalk walk(root, realRoot(root, rootVersion));  // after that, so that the root's real path is known
  size_t restStart;
  std::string found;
  bool statted = false;
  size_t skipped = 0;  // leading parts the index walked already
  if (full[0] == '\\') {
    // \\server\share: both resolved ignoring case under <root>/unc.
    size_t s1 = full.find('\\', 2);
    size_t s2 = full.find('\\', s1 + 1);
    std::string server = full.substr(2, s1 - 2);
    std::string share = full.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    for (const std::string& name : {std::string("unc"), server, share}) {
      if (!findEntry(walk.host(), name, found, st, statted, walk.folderStat())) {
        m.error = ERROR_BAD_NETPATH;
        return m;
      }
      if (DWORD e = walk.enter(found, statted ? &st : nullptr)) {
        m.error = e;
        return m;
      }
    }
    restStart = s2 == std::string::npos ? full.size() : s2 + 1;
  } else {
    if (names.empty()) {
      m.error = ERROR_PATH_NOT_FOUND;
      return m;
    }
    for (size_t k = 0; k < resolved; ++k) walk.enterIndexed(known[k]);
    skipped = resolved > names.size() ? resolved - names.size() : 0;
    for (size_t k = resolved; k < names.size(); ++k) {
      // The system drive's single level was looked at above already.
      if (!(k == 0 && driveKnown) && !lstatOk(walk.host() + "/" + names[k], st)) {
        m.error = ERROR_PATH_NOT_FOUND;  // the drive does not exist
        return m;
      }
      if (DWORD e = walk.enter(names[k], &st)) {
        m.error = e;
        return m;
      }
    }
    restStart = 3;
  }
  if (!walk.folderKnown() && (::stat(walk.host().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    m.error = full[0] == '\\' ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND;
    return m;
  }
  if (full[0] == '\\')
    appendComponents(std::string_view(full).substr(std::min(restStart, full.size())), parts, true);
  bool existing = true;
  bool parentExisting = true;
  std::string missingTail;
  for (size_t k = skipped; k < parts.size(); ++k) {
    parentExisting = existing;
    // The index answered for the last name already when it walked every folder above.
    const bool answered =
        k + 1 == parts.size() && full[0] != '\\' && resolved == names.size() + parts.size() - 1;
    if (existing && findEntry(walk.host(), parts[k], found, st, statted, walk.folderStat(), walk.indexed(),
                              answered ? &indexed : nullptr)) {
      DWORD e = 0;
      if (k + 1 < parts.size()) {
        e = walk.enter(found, statted ? &st : nullptr);
      } else {
        bool isLink = false;
        e = walk.checkLast(found, statted ? &st : nullptr, m.resolved, isLink);
        m.host = walk.host() + "/" + found;
        if (!isLink) m.resolved = m.host;
        if (statted) {
          m.hostStatKnown = true;
          m.hostStat = st;
        }
      }
      if (e) {
        m.error = e;
        return m;
      }
      continue;
    }
    if (existing && k + 1 == parts.size() && walk.folderKnown()) m.parentIsFolder = true;
    existing = false;
    missingTail += "/" + parts[k];
  }
  if (parts.empty() || !existing) {
    m.host = walk.host() + missingTail;
    m.resolved = m.host;
  }
  m.isRoot = parts.empty();
  m.exists = existing;
  m.parentExists = parts.empty() ? true : parentExisting;
  // A link inside the root may still lead to the root's own state (its hives, the
  // drive map): only the folders of drives and shares hold what programs reach.
  if (!inDriveOrShare(root, m.host) || !inDriveOrShare(root, m.resolved)) m.error = ERROR_ACCESS_DENIED;
  return m;
}

int openMapped(const MappedPath& m, int flags, mode_t mode) {
  return openBeneathRoot(m.resolved, flags, mode);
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
