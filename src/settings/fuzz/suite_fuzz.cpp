// Any bytes as a test suite file, read from three places (a folder, a Windows folder,
// the current folder) into a state that held another suite. Whatever the bytes, the
// other suite is gone; an active suite has a base folder, a results file inside the
// suite's folder, and cases whose names are plain file names; scaled counts stay in
// range.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/fuzz/fuzz_require.h"
#include "settings/json_file.h"
#include "settings/regression_suite.h"

namespace {

// A path below folder (empty: the current folder) that never climbs out of it.
bool staysInside(std::string_view path, std::string_view folder) {
  if (!folder.empty()) {
    const std::string prefix = std::string(folder) + (folder.back() == '/' ? "" : "/");
    if (!path.starts_with(prefix)) return false;
    path.remove_prefix(prefix.size());
  } else if (path.starts_with("/") || (path.size() > 1 && path[1] == ':')) {
    return false;
  }
  if (path.empty()) return false;
  int depth = 0;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..")
      --depth;
    else if (!part.empty() && part != ".")
      ++depth;
    if (depth < 0) return false;
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return depth > 0;
}

void fillWithAnotherSuite(TestSuiteState& state) {
  rapidjson::Document other;
  const char* text = R"({"tests": {"base_path": "/old", "results_file": "old.txt", "force_reload": 1,)"
                     R"( "test_cases": [{"name": "old", "zescene": "old.zescene"}]}})";
  require(settings::parseRapidJSONText(other, text, "/old/old.prosket").ok());
  readTestSuite(state, "/old/old.prosket", other);
  require(state.active && state.testCases.count() == 1);
  // Values the reader never gives, so that what is left of this suite shows.
  state.testCases[0].result = 2;
  state.testCases[0].folder = 3;
  state.warmupFrames = 1;
  state.measuredFrames = 1;
  state.mode = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rapidjson::Document document;
  const bool parsed = settings::parseRapidJSONText(document, bytes, "suite.prosket").ok();
  struct Place {
    const char* path;
    const char* folder;
  };
  for (const Place place : {Place{"/work/suites/s.prosket", "/work/suites"},
                            Place{"C:\\suites\\s.prosket", "C:/suites"}, Place{"s.prosket", ""}}) {
    TestSuiteState state;
    fillWithAnotherSuite(state);
    if (parsed) {
      readTestSuite(state, place.path, document);
    } else {
      resetSuite(state);
    }
    require(state.mode == 0 && state.warmupFrames == 25 && state.measuredFrames == 100);
    for (const TestCase& testCase : state.testCases) {
      const std::string_view name = testCase.name.text();
      require(name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos);
      require(testCase.result == 0 && testCase.folder == -1);
      const int warmup = scaledFrames(state.warmupFrames, testCase.frameMultiplier);
      const int measured = scaledFrames(state.measuredFrames, testCase.frameMultiplier);
      require(warmup >= 0 && measured >= warmup);
    }
    if (!state.active) continue;
    require(state.rootFolder.length() > 0);
    require(std::string_view(state.imageFolder.text()) == place.folder);
    require(staysInside(state.resultsFile.text(), place.folder));
    require(state.testCases.count() > 0);
  }
  return 0;
}
