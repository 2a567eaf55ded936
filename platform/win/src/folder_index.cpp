#include "folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "win/text.h"

namespace win {

namespace {

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// A folder whose files are versioned sees every change of their content as well.
constexpr uint32_t kStateMask = kWatchMask | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
// Folders indexed at once; past that the index starts again (a watch each).
constexpr size_t kMaxFolders = 256;

std::atomic<bool> forked{false};

// The calling thread's open IndexLook scopes, and whether the index was read in them.
thread_local int lookDepth = 0;
thread_local bool lookDrained = false;

struct Folder {
  int wd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool stateful = false;                               // its files are versioned
  uint64_t self = 0;                                   // the version of the folder itself
  std::unordered_map<std::string, uint64_t> versions;  // file -> version
  std::set<std::string> paths;                                  // host paths it was reached by
  std::unordered_map<std::string, std::set<std::string>> names;  // folded name -> entries
  std::unordered_set<std::string> folders;                       // entries known to be folders, not links

  // The entry a name resolves to: the exact name when there, else the lowest of
  // those that differ only in case.
  const std::string* entry(const std::string& name, bool exact) const {
    auto it = names.find(asciiLower(name));
    if (it == names.end() || it->second.empty()) return nullptr;
    if (it->second.count(name)) return &*it->second.find(name);
    return exact ? nullptr : &*it->second.begin();
  }
};

class Index {
 public:
  Index() {
    ::pthread_atfork(nullptr, nullptr, [] { forked = true; });
  }

  IndexAnswer lookup(const std::string& path, const std::string& name, std::string& found, const struct stat* known,
                     bool trusted) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (forked.exchange(false) || !started_) restart();  // a forked child must not read its parent's queue
    if (fd_ < 0) return IndexAnswer::Unknown;
    drainOnce();
    if (trusted) {
      Folder* folder = held(path);
      if (!folder) return IndexAnswer::Unknown;
      const std::string* entry = folder->entry(name, false);
      if (!entry) return IndexAnswer::Absent;
      found = *entry;
      return IndexAnswer::Found;
    }
    struct stat st;
    if (known) {
      st = *known;
    } else if (::stat(path.c_str(), &st) != 0) {
      return IndexAnswer::Unknown;
    }
    if (!S_ISDIR(st.st_mode)) return IndexAnswer::Unknown;
    Folder* folder = nullptr;
    if (auto at = byPath_.find(path); at != byPath_.end()) {
      auto it = folders_.find(at->second);
      // The path may lead to another folder now (one above it was renamed).
      if (it != folders_.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino)
        folder = &it->second;
      else
        forgetTree(path);
    }
    if (!folder) folder = add(path, st);
    if (!folder) return IndexAnswer::Unknown;
    auto it = folder->names.find(asciiLower(name));
    if (it == folder->names.end() || it->second.empty()) return IndexAnswer::Absent;
    found = *it->second.begin();
    return IndexAnswer::Found;
  }

  // Walks down from `start` through entries the index knows to be folders; the
  // first `exact` names must match exactly. A folder reached that way is the one the
  // index holds for its path: every change above it, down from `start`, reached the
  // index as the change of an entry.
  size_t resolve(const std::string& start, const std::vector<std::string>& names, size_t exact,
                 std::vector<std::string>& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (forked.exchange(false) || !started_) restart();
    if (fd_ < 0) return 0;
    drainOnce();
    return resolveLocked(start, names, exact, found);
  }

  void walk(const std::string& root, const std::string& stateFile, const std::vector<std::string>& names,
            size_t exact, const std::string* last, IndexedWalk& out) {
    out = IndexedWalk();
    std::lock_guard<std::mutex> lock(mutex_);
    if (forked.exchange(false) || !started_) restart();
    if (fd_ < 0) return;
    drainOnce();
    out.fileVersion = versionLocked(root, stateFile, &out.rootVersion);
    out.resolved = resolveLocked(root, names, exact, out.found);
    if (!last || out.resolved != names.size()) return;
    std::string path = root;
    for (const std::string& name : out.found) path += "/" + name;
    Folder* folder = held(path);
    if (!folder) return;
    const std::string* entry = folder->entry(*last, false);
    out.last = entry ? IndexAnswer::Found : IndexAnswer::Absent;
    if (entry) out.lastFound = *entry;
  }

  uint64_t version(const std::string& folder, const std::string& name, uint64_t* self) {
    if (self) *self = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (forked.exchange(false) || !started_) restart();
    if (fd_ < 0) return 0;
    drainOnce();
    return versionLocked(folder, name, self);
  }

 private:
  uint64_t versionLocked(const std::string& path, const std::string& name, uint64_t* self) {
    Folder* folder = held(path);
    if (!folder) return 0;
    if (!folder->stateful) {
      if (::inotify_add_watch(fd_, path.c_str(), kStateMask) != folder->wd) return 0;
      folder->stateful = true;
    }
    if (self) *self = folder->self;
    if (name.empty()) return folder->self;
    auto [it, fresh] = folder->versions.try_emplace(name, 0);
    if (fresh) it->second = ++clock_;
    return it->second;
  }

  size_t resolveLocked(const std::string& start, const std::vector<std::string>& names, size_t exact,
                       std::vector<std::string>& found) {
    std::string path = start;
    size_t k = 0;
    for (; k < names.size(); ++k) {
      Folder* folder = held(path);
      if (!folder) break;
      const std::string* name = folder->entry(names[k], k < exact);
      if (!name || !folder->folders.count(*name)) break;
      found.push_back(*name);
      path += "/" + *name;
    }
    return k;
  }

  // The folder held for a path, indexed now when it is not yet.
  Folder* held(const std::string& path) {
    if (auto at = byPath_.find(path); at != byPath_.end()) {
      auto it = folders_.find(at->second);
      if (it != folders_.end()) return &it->second;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    forgetTree(path);
    return add(path, st);
  }

  // A path and every path below it lead nowhere known any more.
  void forgetTree(const std::string& path) {
    const std::string below = path + "/";
    for (auto it = byPath_.begin(); it != byPath_.end();) {
      if (it->first == path || it->first.compare(0, below.size(), below) == 0) {
        auto folder = folders_.find(it->second);
        if (folder != folders_.end()) folder->second.paths.erase(it->first);
        it = byPath_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void restart() {
    // After a fork the descriptor is the parent's too: only this copy is closed.
    if (fd_ >= 0) ::close(fd_);
    folders_.clear();
    byPath_.clear();
    lookDrained = false;
    started_ = true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  void dropAll() {
    for (auto& [wd, folder] : folders_) ::inotify_rm_watch(fd_, wd);
    folders_.clear();
    byPath_.clear();
  }

  void drop(int wd, bool removeWatch) {
    auto it = folders_.find(wd);
    if (it == folders_.end()) return;
    const std::set<std::string> paths = it->second.paths;
    for (const std::string& p : paths) forgetTree(p);
    folders_.erase(wd);
    if (removeWatch) ::inotify_rm_watch(fd_, wd);
  }

  // drain(), but once per IndexLook.
  void drainOnce() {
    if (lookDepth > 0 && lookDrained) return;
    drain();
    if (lookDepth > 0) lookDrained = true;
  }

  // Applies every change reported so far.
  void drain() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // A read takes every report there is that fits: room left for one more of the
      // largest means there was none.
      const bool all = static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer;
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          dropAll();  // changes were lost: nothing indexed (or versioned) can be trusted
          continue;
        }
        if (event->mask & IN_IGNORED) {
          drop(event->wd, false);
          continue;
        }
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          drop(event->wd, true);
          continue;
        }
        auto it = folders_.find(event->wd);
        if (it == folders_.end() || event->len == 0) continue;
        std::string entry(event->name);
        if (auto v = it->second.versions.find(entry); v != it->second.versions.end()) v->second = ++clock_;
        if (!(event->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) continue;
        std::string key = asciiLower(entry);
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          it->second.names[key].insert(entry);
          if (event->mask & IN_ISDIR)
            it->second.folders.insert(entry);
          else
            it->second.folders.erase(entry);
        } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
          auto names = it->second.names.find(key);
          if (names != it->second.names.end()) {
            names->second.erase(entry);
            if (names->second.empty()) it->second.names.erase(names);
          }
          it->second.folders.erase(entry);
          // Whatever was reached through the entry is reached through it no more.
          const std::set<std::string> paths = it->second.paths;
          for (const std::string& p : paths) forgetTree(p + "/" + entry);
        }
      }
      if (all) return;
    }
  }

  // Watches the folder first and reads it after, so that no change falls between the
  // two; changes that the reading saw already apply again harmlessly.
  Folder* add(const std::string& path, const struct stat& st) {
    if (folders_.size() >= kMaxFolders) dropAll();
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return nullptr;
    int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
    struct stat opened, now;
    if (wd < 0 || ::fstat(dir, &opened) != 0 || ::stat(path.c_str(), &now) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      ::close(dir);
      return nullptr;  // the folder changed under the path meanwhile: read it directly
    }
    // The same folder by another path shares its entry (the kernel gives one watch).
    Folder& folder = folders_[wd];
    folder.wd = wd;
    folder.paths.insert(path);
    byPath_[path] = wd;
    if (folder.inode == st.st_ino && folder.device == st.st_dev) {
      ::close(dir);
      return drainAndFind(wd);
    }
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.self = ++clock_;
    folder.versions.clear();
    folder.names.clear();
    folder.folders.clear();
    DIR* d = ::fdopendir(dir);
    if (!d) {
      ::close(dir);
      drop(wd, true);
      return nullptr;
    }
    while (dirent* e = ::readdir(d)) {
      std::string entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      folder.names[asciiLower(entry)].insert(entry);
      if (e->d_type == DT_DIR) folder.folders.insert(entry);
    }
    ::closedir(d);
    return drainAndFind(wd);
  }

  // Draining may drop any folder, this one too (a lost change drops them all): the
  // folder is looked up again after it.
  Folder* drainAndFind(int wd) {
    drain();
    auto it = folders_.find(wd);
    return it == folders_.end() ? nullptr : &it->second;
  }

  std::mutex mutex_;
  bool started_ = false;
  uint64_t clock_ = 0;
  int fd_ = -1;
  std::map<int, Folder> folders_;
  std::unordered_map<std::string, int> byPath_;
};

Index& index() {
  static Index* instance = new Index;  // used until the process ends, also by its last destructors
  return *instance;
}

}  // namespace

IndexLook::IndexLook() {
  if (lookDepth++ == 0) lookDrained = false;
}

void IndexLook::end() {
  if (!active_) return;
  active_ = false;
  if (--lookDepth == 0) lookDrained = false;
}

IndexAnswer lookupFolderIndex(const std::string& folder, const std::string& name, std::string& found,
                              const struct stat* known, bool trusted) {
  return index().lookup(folder, name, found, known, trusted);
}

size_t resolveIndexedFolders(const std::string& start, const std::vector<std::string>& names, size_t exact,
                             std::vector<std::string>& found) {
  return index().resolve(start, names, exact, found);
}

void walkIndexedFolders(const std::string& root, const std::string& stateFile, const std::vector<std::string>& names,
                        size_t exact, const std::string* last, IndexedWalk& out) {
  index().walk(root, stateFile, names, exact, last, out);
}

uint64_t indexedFileVersion(const std::string& folder, const std::string& name, uint64_t* folderVersion) {
  return index().version(folder, name, folderVersion);
}

}  // namespace win
