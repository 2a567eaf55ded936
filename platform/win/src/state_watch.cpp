#include "state_watch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>

#include "state_file.h"

namespace win {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kMaxFolders = 64;

std::atomic<bool> forked{false};

struct Folder {
  std::string path;
  uint64_t self = 0;                                 // the folder's own version
  std::unordered_map<std::string, uint64_t> names;  // entry -> version
};

class Watch {
 public:
  Watch() { ::pthread_atfork(nullptr, nullptr, [] { forked = true; }); }

  uint64_t version(const std::string& folderPath, const std::string& name, uint64_t* self = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (forked.exchange(false) || !started_) restart();  // a forked child must not read its parent's queue
    if (fd_ < 0) return 0;
    drain();
    Folder* folder = find(folderPath);
    if (!folder) return 0;
    if (self) *self = folder->self;
    if (name.empty()) return folder->self;
    auto [it, fresh] = folder->names.try_emplace(name, 0);
    if (fresh) it->second = ++clock_;
    return it->second;
  }

  // The text kept for a path while its version holds.
  bool cached(const std::string& path, uint64_t version, std::string& text, bool& present) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = texts_.find(path);
    if (it == texts_.end() || it->second.version != version) return false;
    text = it->second.text;
    present = it->second.present;
    return true;
  }
  void keep(const std::string& path, uint64_t version, const std::string& text, bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.size() >= kMaxFolders * 4) texts_.clear();
    texts_[path] = {version, text, present};
  }

 private:
  struct Text {
    uint64_t version = 0;
    std::string text;
    bool present = false;
  };

  void restart() {
    // After a fork the descriptor is the parent's too: only this copy is closed.
    if (fd_ >= 0) ::close(fd_);
    folders_.clear();
    byPath_.clear();
    texts_.clear();
    started_ = true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  Folder* find(const std::string& path) {
    if (auto at = byPath_.find(path); at != byPath_.end()) return &folders_[at->second];
    if (folders_.size() >= kMaxFolders) {
      for (auto& [wd, folder] : folders_) ::inotify_rm_watch(fd_, wd);
      folders_.clear();
      byPath_.clear();
    }
    int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (wd < 0) return nullptr;
    // Another path to a folder already watched gets the same descriptor: start afresh.
    if (auto it = folders_.find(wd); it != folders_.end()) byPath_.erase(it->second.path);
    Folder& folder = folders_[wd];
    folder = Folder{path, ++clock_, {}};
    byPath_[path] = wd;
    return &folder;
  }

  void forget(int wd) {
    auto it = folders_.find(wd);
    if (it == folders_.end()) return;
    byPath_.erase(it->second.path);
    folders_.erase(it);
  }

  // Applies every change reported so far: each moves the version of what it names.
  void drain() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          // Changes were lost: every version moves.
          for (auto& [wd, folder] : folders_) {
            folder.self = ++clock_;
            for (auto& [name, version] : folder.names) version = ++clock_;
          }
          continue;
        }
        if (event->mask & IN_IGNORED) {
          forget(event->wd);
          continue;
        }
        auto it = folders_.find(event->wd);
        if (it == folders_.end()) continue;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          ::inotify_rm_watch(fd_, event->wd);
          forget(event->wd);
          continue;
        }
        if (event->len == 0) continue;
        auto name = it->second.names.find(event->name);
        if (name != it->second.names.end()) name->second = ++clock_;
      }
    }
  }

  std::mutex mutex_;
  bool started_ = false;
  int fd_ = -1;
  uint64_t clock_ = 0;
  std::map<int, Folder> folders_;
  std::unordered_map<std::string, int> byPath_;
  std::unordered_map<std::string, Text> texts_;
};

Watch& watch() {
  static Watch* instance = new Watch;  // used until the process ends, also by its last destructors
  return *instance;
}

void split(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

}  // namespace

uint64_t stateFileVersion(const std::string& path, uint64_t* folderVersion) {
  if (folderVersion) *folderVersion = 0;
  std::string folder, name;
  split(path, folder, name);
  if (name.empty()) return 0;
  return watch().version(folder, name, folderVersion);
}

uint64_t stateFolderVersion(const std::string& folder) {
  return watch().version(folder, std::string());
}

bool readStateFileCached(const std::string& path, std::string& text) {
  uint64_t version = stateFileVersion(path);
  bool present = false;
  if (version != 0 && watch().cached(path, version, text, present)) return present;
  present = readStateFile(path, text);
  if (version != 0) watch().keep(path, version, text, present);
  return present;
}

}  // namespace win
