/*
 * Loads a regression test suite from JSON into a TestSuiteState and scales frame counts by a
 * multiplier. Reading by path parses the file and passes the document to the overload that fills
 * the state; both start from a reset, so nothing of an earlier suite remains. The folders are read
 * before the cases because each case's paths are joined to them. The suite becomes active only
 * with a base path, an accepted results file and at least one accepted case.
 */
#include "settings/regression_suite.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "settings/json_file.h"
#include "settings/json_values.h"

namespace {

// One shared null value lets memberOf return a reference even for a missing member, so callers
// need just their IsObject or IsArray test.
const rapidjson::Value& nullValue() {
  static const rapidjson::Value value;
  return value;
}

const rapidjson::Value& memberOf(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* found = jsonMember(object, name);
  return found ? *found : nullValue();
}

// The results file named in the suite, resolved against the suite's folder, or empty
// when it would not name a file inside that folder (absolute, the folder itself, or
// climbing above it on the way): the runner creates and truncates it.
ZUtils::RefString resultsFileInside(const ZUtils::RefString& folder, const ZUtils::RefString& name) {
  const std::string_view text = name.text();
  if (text.empty() || ZUtils::isAbsolutePath(name.c_str())) return {};
  // Depth counts the folders below the start. "a/../b" goes 1, 0, 1 and is accepted, "a/../../b"
  // reaches -1 and is refused at once, and "a/.." ends at 0, the folder itself.
  int depth = 0;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find_first_of("/\\", start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return {};
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  if (depth == 0) return {};
  return ZUtils::joinPaths(folder.text(), name.text());
}

// The runner names a case's images after it inside the suite's folder.
bool isPlainFileName(const ZUtils::RefString& name) {
  const std::string_view text = name.text();
  return text != "." && text != ".." && text.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

void resetSuite(TestSuiteState& state) {
  state.active = false;
  state.mode = 0;
  state.rootFolder.reset();
  state.imageFolder.reset();
  state.resultsFile.reset();
  state.warmupFrames = 25;
  state.measuredFrames = 100;
  state.forceReload = false;
  state.testCases.clear();
}

ZUtils::ErrorCode readTestSuite(TestSuiteState& state, const char* path) {
  resetSuite(state);
  rapidjson::Document document;
  ZUtils::ErrorCode error = loadRapidJSONDocFromFile(document, path);
  // After a failed load the state stays as reset, so it is inactive.
  if (error.ok()) readTestSuite(state, path, document);
  return error;
}

void readTestSuite(TestSuiteState& state, const char* path, const rapidjson::Value& document) {
  resetSuite(state);
  const char* suitePath = path ? path : "";
  const rapidjson::Value& tests = memberOf(document, "tests");
  if (tests.IsObject()) {
    jsonGetRefString(tests, "base_path", state.rootFolder);
    state.imageFolder = ZUtils::getDirectoryPart(suitePath);

    ZUtils::RefString resultsName;
    jsonGetRefString(tests, "results_file", resultsName);
    state.resultsFile = resultsFileInside(state.imageFolder, resultsName);
    if (state.resultsFile.length() == 0)
      logMessage("Test suite %s: the results file \"%s\" does not lie inside the suite's folder", suitePath,
                 resultsName.text());

    int forceReload = 0;
    jsonGetInt(tests, "force_reload", forceReload);
    state.forceReload = forceReload != 0;

    const rapidjson::Value& cases = memberOf(tests, "test_cases");
    if (cases.IsArray()) {
      for (rapidjson::SizeType index = 0; index < cases.Size(); ++index) {
        const rapidjson::Value& entry = cases[index];
        if (!entry.IsObject()) continue;
        TestCase testCase;
        ZUtils::RefString scene, settings;
        jsonGetRefString(entry, "name", testCase.name);
        jsonGetRefString(entry, "zescene", scene);
        jsonGetRefString(entry, "zedx", settings);
        jsonGetFloat(entry, "samples_mult", testCase.frameMultiplier);
        if (!isPlainFileName(testCase.name)) {
          logMessage("Test suite %s: test case %u skipped, its name \"%s\" is not a file name", suitePath,
                     index, testCase.name.text());
          continue;
        }
        // Scenes are found under the suite's base_path, but settings documents beside the suite
        // file itself.
        testCase.scene = ZUtils::joinPaths(state.rootFolder.text(), scene.text());
        testCase.settingsDocument = ZUtils::joinPaths(state.imageFolder.text(), settings.text());
        state.testCases.append(testCase);
      }
    }
  }
  state.active =
      state.rootFolder.length() > 0 && state.resultsFile.length() > 0 && state.testCases.count() > 0;
  state.mode = 0;
}

int scaledFrames(int frames, float multiplier) {
  // In single precision, as the counts have always been scaled.
  const float scaled = static_cast<float>(frames) * multiplier;
  // Written as a negation so that NaN, which fails every ordered comparison, also gives 0 along
  // with zero and negative products.
  if (!(scaled > 0.0f)) return 0;
  // The limit is 2 to the power 31, which a float holds exactly, unlike INT_MAX. Converting such a
  // value to int would be undefined, so it is capped first.
  if (scaled >= 2147483648.0f) return INT_MAX;
  // The conversion drops the fraction: 25 frames at 0.5 make 12.5 and run as 12.
  return static_cast<int>(scaled);
}
