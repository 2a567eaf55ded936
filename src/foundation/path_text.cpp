#include "foundation/path_text.h"

#include <vector>

namespace ZUtils::pathtext {

std::string collapseDots(std::string_view path) {
  std::string_view prefix;
  std::size_t i = 0;
  if (path.starts_with("//")) {
    prefix = "//";
  } else if (path.starts_with("/")) {
    prefix = "/";
  } else if (path.starts_with("./")) {
    prefix = "./";
  }
  i = prefix.size();

  std::vector<std::string_view> kept;
  bool firstIsDrive = false;
  bool rooted = prefix == "/" || prefix == "//";
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      bool atDrive = firstIsDrive && kept.size() == 1;
      // A share's server and share name are its root: `..` stops there.
      bool atShare = prefix == "//" && kept.size() <= 2;
      if (atShare) continue;
      if (!kept.empty() && kept.back() != ".." && !atDrive) {
        kept.pop_back();
      } else if (!(kept.empty() && rooted) && !atDrive) {
        // A relative path that climbs above its start keeps its `..`.
        kept.push_back(part);
      }
      // Nothing lies above a root or a drive.
      continue;
    }
    if (kept.empty() && prefix.empty() && part.size() >= 2 && part[1] == ':') firstIsDrive = true;
    kept.push_back(part);
  }

  std::string out(prefix);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += kept[k];
  }
  // Every spelling of the current folder is "."; only an empty path stays empty.
  if (out.empty() && !path.empty()) out.assign(1, '.');
  if (prefix == "./" && kept.empty()) out.assign(1, '.');
  return out;
}

std::string normalize(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return collapseDots(slashed);
}

bool isAbsolute(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/') return true;
  if (path.size() < 2) return false;
  return path[1] == ':' || (path[0] == '\\' && path[1] == '\\');
}

std::string join(std::string_view folder, std::string_view path) {
  if (folder.empty()) return normalize(path);
  if (path.empty()) return normalize(folder);
  std::string tail = normalize(path);
  // Judged as given: a document's `\textures\a.png` is not absolute, though it
  // normalises to `/textures/a.png`; it lies under the folder.
  if (isAbsolute(path)) return tail;
  std::size_t start = tail.find_first_not_of('/');
  if (start == std::string::npos) return normalize(folder);
  std::string head = normalize(folder);
  if (head.back() != '/') head += '/';
  return collapseDots(head + tail.substr(start));
}

std::size_t lastSeparator(std::string_view normalized) {
  return normalized.rfind('/');
}

}  // namespace ZUtils::pathtext
