#pragma once

// A test host: a default plug-in manager over the plugins folder beside the test
// program, and a progress callback that keeps every message.

#include <unistd.h>

#include <string>
#include <vector>

#include "import/plugin/plugin_manager_impl.h"
#include "zeth/progress.h"

struct CollectedProgress : ZUtils::ZethProgress {
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines;
  int ends = 0;
  void report(int level, const char* text) override { lines.push_back({level, text}); }
  void endReport() override { ++ends; }
  bool has(const std::string& text) const {
    for (const Line& l : lines)
      if (l.text == text) return true;
    return false;
  }
};

inline std::string programFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  return s.substr(0, s.find_last_of('/'));
}

struct TestHost {
  DefaultPluginManager* manager = newDefaultPluginManager();
  CollectedProgress progress;
  PluginLibDesc* lib = nullptr;
  TestHost() {
    std::string pattern = programFolder() + "/plugins/*.*";
    lib = manager->loadLibraries(pattern.c_str(), nullptr, &progress);
  }
  ~TestHost() {
    manager->deleteAllPlugins();
    manager->release();
  }
};
