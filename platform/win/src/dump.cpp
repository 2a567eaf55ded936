#include "win/dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "state_text.h"
#include "win/broadcast.h"
#include "win/firewall.h"
#include "win/process_table.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/shell_execute.h"
#include "win/shortcut.h"

namespace win {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> sortedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void dumpFiles(const std::string& root, std::ostream& out) {
  std::map<std::string, std::string> attributes;
  for (const std::string& line : sortedLines(root + "/" + kAttributesFile)) {
    size_t tab = line.rfind('\t');
    if (tab != std::string::npos) attributes[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::vector<std::string> rels;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    if ((name.rfind("drive_", 0) != 0 && name != "unc") || !entry.is_directory()) continue;
    rels.push_back(name);
    for (auto it = fs::recursive_directory_iterator(entry.path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      rels.push_back(fs::relative(it->path(), root, ec).string());
    }
  }
  std::sort(rels.begin(), rels.end());
  for (const std::string& rel : rels) {
    if (rel == "unc") continue;
    std::string host = root + "/" + rel;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) continue;
    std::string line;
    if (S_ISLNK(st.st_mode)) {
      std::string target = fs::read_symlink(host, ec).string();
      line = "L " + windowsName(rel) + " -> " + target;
    } else if (S_ISDIR(st.st_mode)) {
      line = "D " + windowsName(rel);
    } else {
      std::string data = readFile(host);
      line = "F " + windowsName(rel) + " size=" + std::to_string(data.size()) + " hash=" + fnv1aHex(data);
    }
    auto a = attributes.find(rel);
    if (a != attributes.end()) line += " attr=" + a->second;
    out << line << "\n";
  }
}

void dumpLines(const std::string& file, std::ostream& out) {
  for (const std::string& line : sortedLines(file)) out << line << "\n";
}

}  // namespace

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
  return out.str();
}

}  // namespace win
