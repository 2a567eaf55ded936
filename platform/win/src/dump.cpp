/*
 * Renders the state kept under a root as one text, so that two states can be compared as strings.
 * dumpTree finds the entries of drives and shares, dumpFiles turns them into lines, and dumpState
 * sets that section and those of the other state files one after another. Files, drives and free
 * space are sorted, while broadcasts and pending moves keep the order of their files. The walk
 * looks at entries with lstat and reports a link by its target instead of entering it.
 */
#include "win/dump.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "dump_tree.h"
#include "state_file.h"
#include "state_text.h"
#include "win/broadcast.h"
#include "win/files.h"
#include "win/firewall.h"
#include "win/path_map.h"
#include "win/process_table.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/shell_execute.h"
#include "win/shortcut.h"

namespace win {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::string text;
  readStateFile(path, text);
  return text;
}

// Empty lines are dropped and the rest sorted by bytes, so the order in which records were written
// does not show in the dump.
std::vector<std::string> sortedLines(const std::string& path) {
  std::vector<std::string> lines;
  for (std::string& line : splitLines(readFile(path)))
    if (!line.empty()) lines.push_back(std::move(line));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A file's bytes, read without following a link at its place.
std::string readEntry(const std::string& path) {
  std::string text;
  readStateFile(path, text);
  return text;
}

void dumpFiles(const std::string& root, std::ostream& out) {
  std::map<std::string, std::string> attributes;
  for (const std::string& line : sortedLines(root + "/" + kAttributesFile)) {
    // The last tab separates path and value, so a tab within the path stays part of it. If a path
    // is recorded twice, the later line in sorted order wins.
    size_t tab = line.rfind('\t');
    if (tab != std::string::npos) attributes[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::error_code ec;
  for (const DumpEntry& entry : dumpTree(root)) {
    std::string host = root + "/" + entry.rel;
    struct stat st;
    // An entry that went away after the walk is left out.
    if (::lstat(host.c_str(), &st) != 0) continue;
    std::string line;
    if (S_ISLNK(st.st_mode)) {
      std::string target = fs::read_symlink(host, ec).string();
      line = "L " + entry.windowsName + " -> " + target;
    } else if (S_ISDIR(st.st_mode)) {
      line = "D " + entry.windowsName;
    } else {
      std::string data = readEntry(host);
      // The hash makes a change of content visible even when the size stays the same.
      line = "F " + entry.windowsName + " size=" + std::to_string(data.size()) + " hash=" + fnv1aHex(data);
    }
    auto a = attributes.find(entry.rel);
    if (a != attributes.end()) line += " attr=" + a->second;
    out << line << "\n";
  }
}

void dumpLines(const std::string& file, std::ostream& out) {
  for (const std::string& line : sortedLines(file)) out << line << "\n";
}

}  // namespace

std::vector<DumpEntry> dumpTree(const std::string& root) {
  std::vector<DumpEntry> entries;
  // Lists a folder's entries below it, never entering a link.
  auto walk = [&](auto& self, const std::string& rel, const std::string& name) -> void {
    std::string host = root + "/" + rel;
    DIR* d = ::opendir(host.c_str());
    if (!d) return;
    std::vector<std::string> names;
    // The names are gathered and the folder closed before any recursion, so a deep tree does not
    // hold one open descriptor per level.
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
      std::string childRel = rel + "/" + n;
      // A drive's name already ends in a backslash, so "C:\" gives "C:\Prog"; below that one is
      // added, as in "C:\Prog\b.txt".
      std::string childName = name + (name.empty() || name.back() == '\\' ? "" : "\\") + n;
      entries.push_back({childRel, childName});
      struct stat st;
      // lstat describes the link itself, so a link to a folder fails S_ISDIR and stays a leaf.
      if (::lstat((root + "/" + childRel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        self(self, childRel, childName);
    }
  };
  // A top folder is listed only when every folder on its way is a real one; the first
  // link on the way is listed in its place.
  auto top = [&](const std::string& rel, const std::string& name, bool listSelf) {
    std::string sofar;
    size_t i = 0;
    while (i < rel.size()) {
      size_t slash = rel.find('/', i);
      if (slash == std::string::npos) slash = rel.size();
      // For "disks/d" the loop checks "disks" and then "disks/d". If "disks" is a link, it is
      // listed under the drive's name and nothing below it is walked.
      sofar += (sofar.empty() ? "" : "/") + rel.substr(i, slash - i);
      struct stat st;
      if (::lstat((root + "/" + sofar).c_str(), &st) != 0) return;
      if (S_ISLNK(st.st_mode)) {
        entries.push_back({sofar, name});
        return;
      }
      if (!S_ISDIR(st.st_mode)) return;
      i = slash + 1;
    }
    if (listSelf) entries.push_back({rel, name});
    walk(walk, rel, name);
  };
  std::vector<DriveMapping> map = readDriveMap(root);
  auto mapped = [&](char letter) {
    for (const DriveMapping& m : map)
      if (m.letter == letter) return true;
    return false;
  };
  std::error_code ec;
  std::vector<std::string> tops;
  for (const auto& e : fs::directory_iterator(root, ec)) tops.push_back(e.path().filename().string());
  std::sort(tops.begin(), tops.end());
  for (const std::string& t : tops) {
    // Accepts "drive_c" but not "drive_cc" or "drive_C"; subtracting 32 makes the ASCII letter
    // upper case. A letter found in the drive map is left to the next loop, so its drive is not
    // listed from two folders.
    if (t.size() == 7 && t.rfind("drive_", 0) == 0 && t[6] >= 'a' && t[6] <= 'z' && !mapped(t[6]))
      top(t, std::string(1, char(t[6] - 32)) + ":\\", true);
  }
  // An empty folder has to be passed over: with an empty path the checks in top would not run and
  // the whole root would be walked as that drive.
  for (const DriveMapping& m : map)
    if (!m.folder.empty()) top(m.folder, std::string(1, char(m.letter - 32)) + ":\\", true);
  // Shares are named from their server down: "\\srv", "\\srv\share", ...
  top("unc", "\\\\", false);
  // The order follows host paths, not Windows names, so D: mapped to "disks/d" comes before C: in
  // "drive_c".
  std::sort(entries.begin(), entries.end(),
            [](const DumpEntry& a, const DumpEntry& b) { return a.rel < b.rel; });
  return entries;
}

std::string dumpState(const std::string& root) {
  std::ostringstream out;
  out << "[files]\n";
  dumpFiles(root, out);
  out << "[drives]\n";
  dumpLines(root + "/" + kDriveMapFile, out);
  out << "[freespace]\n";
  dumpLines(root + "/" + kFreeSpaceFile, out);
  out << "[registry]\n" << dumpRegistry(root);
  // Broadcasts in the order they were sent.
  out << "[broadcasts]\n" << readFile(root + "/" + kBroadcastJournalFile);
  out << "[processes]\n" << dumpProcesses(root);
  out << "[shell]\n" << dumpShellExecutes(root);
  out << "[shortcuts]\n" << dumpShortcuts(root);
  out << "[firewall]\n" << dumpFirewall(root);
  // Moves waiting for a reboot, in the order they were asked for.
  out << "[pendingmoves]\n" << readFile(root + "/" + kPendingMovesFile);
  return out.str();
}

}  // namespace win
