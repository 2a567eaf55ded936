// The regression runner's list of scenes from a suite file: a JSON object whose "tests"
// object holds "base_path" (the folder of the cases' scenes), "results_file" (beside
// the suite), "force_reload" and "test_cases" ({"name", "zescene", "zedx",
// "samples_mult"}). readTestSuite fills the suite part of the runner's state; the
// runner starts only when it comes back active. The runner writes "results_file" and
// files named after the cases, so the one must stay inside the suite's folder and the
// others must be plain names; scene and settings paths may point anywhere.
#pragma once

#include "foundation/error_code.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "settings/json_document.h"

struct TestCase {
  ZUtils::RefString name;
  ZUtils::RefString scene;             // full path
  ZUtils::RefString settingsDocument;  // may be empty or name a missing file
  int result = 0;                      // the runner's: 0 not run, 1 changed, 2 passed, 3 reference made
  int folder = -1;                     // the runner's folder record, -1 for none
  float frameMultiplier = 1.0f;        // scales the warm-up and measured frames
};

struct TestSuiteState {
  bool active = false;
  int mode = 0;                   // 0 a suite file, 1 the runner's folder scan
  ZUtils::RefString rootFolder;   // the cases' scenes are resolved against it
  ZUtils::RefString imageFolder;  // the suite file's folder, where reference images live
  ZUtils::RefString resultsFile;
  int warmupFrames = 25;
  int measuredFrames = 100;
  bool forceReload = false;
  ZE::Table<TestCase> testCases;
};

// The state before any suite: inactive, mode 0, no folders, 25 and 100 frames, no cases.
void resetSuite(TestSuiteState& state);

// Resets the state and reads the suite file at path into it. Returns the file's load
// error (null when it parsed, whether or not it held a suite).
ZUtils::ErrorCode readTestSuite(TestSuiteState& state, const char* path);
// The same over a parsed document, as read from path.
void readTestSuite(TestSuiteState& state, const char* path, const rapidjson::Value& document);

// A base frame count times a case's multiplier, truncated, within 0 and INT_MAX.
int scaledFrames(int frames, float multiplier);
