#pragma once

// A test host: a default plug-in manager over the plugins folder beside the test
// program, and a progress callback that keeps every message.

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "import/plugin/plugin_manager_impl.h"
#include "zeth/progress_callback.h"

struct CollectedProgress : ZUtils::BasicProgressCallback {
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines;
  int ends = 0;
  void vmessage(int level, const char* format, va_list args) override {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    lines.push_back({level, text});
  }
  void endReport() override { ++ends; }
  bool has(const std::string& text) const { return levelOf(text) >= 0; }
  // The level the text was reported at, -1 when it was not.
  int levelOf(const std::string& text) const {
    for (const Line& l : lines)
      if (l.text == text) return l.level;
    return -1;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const Line& l : lines) n += l.text == text;
    return n;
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
