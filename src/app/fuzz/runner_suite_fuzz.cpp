// Any bytes as a suite file dropped on the viewport, run to its end by the runner over a
// core that writes a small image. Whatever the names, base and results file say, every
// file the run creates, replaces or deletes lies inside the suite's folder: the files
// planted beside it (named as escaping names would name theirs) stay as they were, and
// every image the core is asked for is inside the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/test_runner.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "check on line %d failed\n", line);
  std::abort();
}
#define require(condition) check((condition), __LINE__)

// A scratch folder of this process, removed at its end.
struct Sandbox {
  Sandbox() {
    char pattern[] = "/tmp/runner_suite_fuzz_XXXXXX";
    require(mkdtemp(pattern) != nullptr);
    path = pattern;
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& sandbox() {
  static const Sandbox box;
  return box.path;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path normal = path.lexically_normal();
  const std::string text = normal.string(), prefix = folder.string() + "/";
  return text.compare(0, prefix.size(), prefix) == 0 && text.find("/../") == std::string::npos;
}

struct ConfinedCore : TestRunnerCore {
  fs::path folder;
  void resetSettings() override {}
  bool saveImage(const char* path) override {
    require(inside(path, folder));
    std::ofstream(path, std::ios::binary) << "png";
    return true;
  }
};

// What lies outside the suite's folder, by path and contents.
std::set<std::string> outsideFiles() {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sandbox())) {
    if (inside(entry.path(), sandbox() / "suite") || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.insert(entry.path().string() + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path suiteFolder = sandbox() / "suite";
  fs::remove_all(sandbox());
  fs::create_directories(suiteFolder / "sub");
  // Where names such as "../x", "/tmp/x" or "sub/../../x" would put their files.
  for (const char* planted : {"x.png", "x CHANGED.png", "__tmp.png", "results.txt", "x/keep.png"}) {
    fs::create_directories((sandbox() / planted).parent_path());
    std::ofstream(sandbox() / planted, std::ios::binary) << "planted";
  }
  const fs::path suite = suiteFolder / "suite.prosket";
  std::ofstream(suite, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  const std::set<std::string> before = outsideFiles();

  ConfinedCore core;
  core.folder = suiteFolder;
  TestRunner runner;
  readTestSuite(runner, suite.c_str());
  runner.startSuite(&core);
  if (runner.active) require(inside(runner.resultsFile.text(), suiteFolder));
  // Each step renders enough frames; a second pass meets the references of the first.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      readTestSuite(runner, suite.c_str());
      runner.startSuite(&core);
    }
    for (int steps = 0; steps < 64 && runner.active; ++steps) {
      ZUtils::RefString scene, settings;
      runner.step(scene, settings);
      runner.updateFigures(1 << 30, 0, 0.0f);
    }
  }
  require(outsideFiles() == before);
  return 0;
}
