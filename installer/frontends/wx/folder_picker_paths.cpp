/*
 * Converts a Windows path to the host folder a picker can open, and a chosen host folder back,
 * answering an empty string when there is no counterpart.
 */
#include "frontends/wx/folder_picker_paths.h"

#include <filesystem>

#include "win/path_map.h"

namespace wxfe {

std::string pickerStartFolder(const std::string& windowsValue) {
  if (windowsValue.empty()) return {};
  win::MappedPath m = win::mapPath(windowsValue);
  if (m.error || m.host.empty()) return {};
  // A folder the installation has yet to make: its nearest existing parent.
  std::filesystem::path folder = m.host;
  std::error_code ec;
  while (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    // A root is its own parent; without this test the climb would never end.
    if (folder == folder.parent_path()) return {};
    folder = folder.parent_path();
  }
  // The climb may have left the simulated drives, so the folder must map back.
  return win::windowsPathOfHost(folder.string()).empty() ? std::string() : folder.string();
}

std::string windowsFolderOfChoice(const std::string& hostFolder) {
  if (hostFolder.empty()) return {};
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::weakly_canonical(hostFolder, ec);
  return win::windowsPathOfHost(ec ? hostFolder : absolute.string());
}

}  // namespace wxfe
