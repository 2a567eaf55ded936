/*
 * Picks the host directory that holds the simulated world, creates its basic folders, and lets a
 * test swap in a temporary one. The environment is read again on each rootPath call, which is why
 * ScopedRoot can redirect later lookups just by setting a variable.
 */
#include "win/root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "win/files.h"
#include "win/path_map.h"

namespace win {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset and the next choice is tried. Trailing slashes
// are dropped, but a lone "/" stays.
std::string rootPath() {
  std::string root;
  if (const char* env = std::getenv("PROSKET_WIN_ROOT"); env && *env) {
    root = env;
  } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    root = std::string(data) + "/prosket/winroot";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    root = std::string(home) + "/.local/share/prosket/winroot";
  } else {
    root = "/tmp/prosket-winroot";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string rootFile(std::string_view name) {
  return rootPath() + "/" + std::string(name);
}

void ensureRoot() {
  std::error_code ec;
  fs::create_directories(rootFile("drive_c"), ec);
  fs::create_directories(rootFile("unc"), ec);
  fs::create_directories(mapPath(kTempFolder).host, ec);
}

ScopedRoot::ScopedRoot() {
  if (const char* env = std::getenv("PROSKET_WIN_ROOT")) {
    hadPrevious_ = true;
    previous_ = env;
  }
  std::string tmpl = (fs::temp_directory_path() / "winroot-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
  // Must come before ensureRoot, which finds its folders through this variable.
  setenv("PROSKET_WIN_ROOT", path_.c_str(), 1);
  ensureRoot();
}

ScopedRoot::~ScopedRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (hadPrevious_)
    setenv("PROSKET_WIN_ROOT", previous_.c_str(), 1);
  else
    unsetenv("PROSKET_WIN_ROOT");
}

}  // namespace win
