/*
 * Keeps the Windows attributes a host file system cannot hold in one text file under the root,
 * keyed by root-relative path. Changes go through a write-mode LockedTable, which holds the
 * exclusive lock from loading the entries until its destructor has written them back. Queries
 * share a cached snapshot that is reloaded when the file's version changes. hostAttributes then
 * merges a stored value with what lstat says about the entry itself.
 */
#include "win/attributes.h"
#include "state_file.h"
#include "state_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "win/files.h"
#include "win/path_map.h"
#include "win/root.h"

namespace win {

namespace {

// hostAttributes works out the folder and link bits from the entry on each query, so a stored copy
// could contradict the disk.
constexpr DWORD kNotStored = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// The attribute file, locked for the time of one read or update, so that parent and
// child processes sharing the root see each other's changes.
class LockedTable {
 public:
  explicit LockedTable(bool write) : write_(write) {
    fd_ = openStateFile(rootFile(kAttributesFile), write ? O_RDWR | O_CREAT : O_RDONLY);
    // With no descriptor the table stays empty, which a query takes as nothing stored.
    if (fd_ < 0) return;
    ::flock(fd_, write ? LOCK_EX : LOCK_SH);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      // The value is hex and holds no tab, so splitting at the last tab keeps tabs that belong to
      // the path: "a\tb\t00000002" gives key "a\tb" and value 2.
      size_t tab = line.rfind('\t');
      if (tab != std::string_view::npos)
        entries[std::string(line.substr(0, tab))] =
            static_cast<DWORD>(std::strtoul(std::string(line.substr(tab + 1)).c_str(), nullptr, 16));
      pos = end + 1;
    }
  }
  ~LockedTable() {
    if (fd_ < 0) return;
    // Writers must set changed, or their edits to entries are dropped here. The rewrite happens
    // before the lock is released, so no other holder of the lock sees a half-written table.
    if (write_ && changed) {
      std::string text;
      char hex[16];
      for (const auto& [key, value] : entries) {
        std::snprintf(hex, sizeof hex, "%08X", value);
        text += key + "\t" + hex + "\n";
      }
      if (::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0) {
        size_t done = 0;
        while (done < text.size()) {
          ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
      }
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  std::map<std::string, DWORD> entries;
  bool changed = false;

 private:
  int fd_ = -1;
  bool write_;
};

// The table as last read, read again only after the file changed.
std::shared_ptr<const std::map<std::string, DWORD>> readTable() {
  static std::mutex mutex;
  static std::string lastFile;
  static uint64_t lastVersion = 0;
  static std::shared_ptr<const std::map<std::string, DWORD>> last;
  const std::string file = rootFile(kAttributesFile);
  // Taken before the file is read: if a writer gets in between, the new entries are filed under
  // the old version and the next call simply reads again. Version 0 never counts as a cache hit.
  uint64_t version = stateFileVersion(file);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (version != 0 && version == lastVersion && file == lastFile && last) return last;
  }
  // The temporary table gives up its file lock at the end of this statement, before the mutex is
  // taken. Callers hold the snapshot by shared pointer, so replacing it does not disturb them.
  auto fresh = std::make_shared<std::map<std::string, DWORD>>(LockedTable(false).entries);
  std::lock_guard<std::mutex> lock(mutex);
  lastFile = file;
  lastVersion = version;
  last = fresh;
  return fresh;
}

// The slash check keeps siblings apart: prefix "a/b" covers "a/b" and "a/b/c" but not "a/bc".
bool underPrefix(const std::string& key, const std::string& prefix) {
  return key == prefix || (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
                           key[prefix.size()] == '/');
}

}  // namespace

bool storedAttributes(const std::string& hostPath, DWORD& attributes) {
  std::string key = rootRelative(hostPath);
  if (key.empty()) return false;
  auto table = readTable();
  auto it = table->find(key);
  if (it == table->end()) return false;
  attributes = it->second;
  return true;
}

void storeAttributes(const std::string& hostPath, DWORD attributes) {
  std::string key = rootRelative(hostPath);
  if (key.empty()) return;
  LockedTable table(true);
  table.entries[key] = attributes & ~kNotStored;
  table.changed = true;
}

void moveAttributes(const std::string& fromHost, const std::string& toHost) {
  std::string from = rootRelative(fromHost), to = rootRelative(toHost);
  if (from.empty() || to.empty()) return;
  LockedTable table(true);
  // Renamed keys are gathered apart and inserted after the loop, so the scan cannot meet them
  // again. Moving "docs" to "old" turns "docs/a.txt" into "old/a.txt", replacing an entry already
  // stored under that key.
  std::map<std::string, DWORD> moved;
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (underPrefix(it->first, from)) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = table.entries.erase(it);
      table.changed = true;
    } else {
      ++it;
    }
  }
  for (auto& [key, value] : moved) table.entries[key] = value;
}

void dropAttributes(const std::string& hostPath) {
  std::string key = rootRelative(hostPath);
  if (key.empty()) return;
  LockedTable table(true);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (underPrefix(it->first, key)) {
      it = table.entries.erase(it);
      table.changed = true;
    } else {
      ++it;
    }
  }
}

std::map<std::string, DWORD> allAttributes() {
  return *readTable();
}

DWORD hostAttributes(const std::string& hostPath) {
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return hostAttributes(hostPath, st);
}

DWORD hostAttributes(const std::string& hostPath, const struct stat& st) {
  DWORD result = 0;
  bool dir = S_ISDIR(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    result |= FILE_ATTRIBUTE_REPARSE_POINT;
    // A link to a folder reports both the reparse and the directory bit; a dangling link reports
    // only the first.
    struct stat target;
    if (::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) dir = true;
  }
  if (dir) result |= FILE_ATTRIBUTE_DIRECTORY;
  DWORD stored = 0;
  // NORMAL is valid only on its own, so it is stripped here and put back below if no other bit is
  // left. An entry stored as 0 therefore reads as NORMAL, not ARCHIVE, because the default applies
  // only where nothing is stored.
  if (storedAttributes(hostPath, stored)) {
    result |= stored & ~FILE_ATTRIBUTE_NORMAL;
  } else if (!dir) {
    result |= FILE_ATTRIBUTE_ARCHIVE;  // new files carry the archive bit on Windows
  }
  if (result == 0) result = FILE_ATTRIBUTE_NORMAL;
  return result;
}

}  // namespace win
