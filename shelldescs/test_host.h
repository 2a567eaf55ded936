#pragma once

// A test host: a default plug-in manager over the plugins folder beside the test
// program, a progress callback that keeps every message, and folders of a test's own.

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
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
  char folder[4096];
  return ::programFolder(folder, sizeof folder);
}

// A folder of its own for one test, removed afterwards.
struct TestFolder {
  std::filesystem::path dir;
  explicit TestFolder(const char* kind)
      : dir(std::filesystem::temp_directory_path() /
            (std::string("prosket_") + kind + "_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TestFolder() { std::filesystem::remove_all(dir); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
};

struct TestHost {
  DefaultPluginManager* manager = newDefaultPluginManager();
  CollectedProgress progress;
  PluginLibDesc* lib = nullptr;
  TestHost() { lib = loadPluginsBesideProgram(manager, &progress); }
  ~TestHost() {
    manager->deleteAllPlugins();
    manager->release();
  }
};
