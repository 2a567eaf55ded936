// The regression and benchmark runner: drives the viewer through a list of scenes one
// idle tick at a time, without a user. A suite file (read by readTestSuite into the
// runner's suite part) gives named cases with a warm-up and measured frames and a table
// of load times, memory and frames per second; a dropped folder is scanned for scenes,
// each rendered a fixed number of frames and compared byte for byte with the reference
// PNG beside it. The runner only answers what to load next; the application loads it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ref_string.h"
#include "foundation/stopwatch.h"
#include "foundation/table.h"
#include "settings/regression_suite.h"

// What the runner needs of the renderer core.
class TestRunnerCore {
 public:
  virtual ~TestRunnerCore() = default;
  // The core's default settings, without touching the editable copies.
  virtual void resetSettings() = 0;
  // Writes the current image as a PNG; false when nothing was written.
  virtual bool saveImage(const char* path) = 0;
};

struct TestFolder {
  ZUtils::RefString path;
  int failed = 0;
  int run = 0;
  int parent = -1;
  int depth = 0;
  int testCount = 0;
  std::vector<int> tests;
};

class TestRunner : public TestSuiteState {
 public:
  explicit TestRunner(const ZUtils::TickSource& clock = ZUtils::systemTickSource());

  // Folder mode over `folder` (scanned at once); active when it holds at least one scene.
  void start(TestRunnerCore* runnerCore, const char* folder);
  // Suite mode after readTestSuite left the runner active.
  void startSuite(TestRunnerCore* runnerCore);

  // The tick's figures: the core's accumulated samples and memory, the last load time.
  // Starts the test timer on the first tick that reaches the scaled warm-up.
  void updateFigures(int samples, uint64_t memoryBytes, float loadSeconds);
  // Finishes the current test when it has rendered enough and sets up the next: a scene
  // to open (with its settings document), or a settings document alone, or nothing.
  void step(ZUtils::RefString& sceneToLoad, ZUtils::RefString& settingsToLoad);

  bool scanFolder(const char* folder, const ZUtils::RefString& inheritedSettings, int parent, int depth);
  static bool compareFiles(const char* a, const char* b);
  // The overlay's line: progress of a folder run, its totals once finished, else empty.
  ZUtils::RefString statusText() const;

  // A suite run's exit code once its last test is done (1 when an image changed or could
  // not be saved, else 0), -1 before.
  int exitCode = -1;

  ZE::Table<TestFolder> folders;
  TestRunnerCore* core = nullptr;
  ZUtils::RefString lastScene;
  int currentTest = -1;
  ZUtils::Stopwatch testTimer;
  bool testTimerStarted = false;
  int framesPerFolderTest = 0;
  ZUtils::Stopwatch runTimer;
  bool finished = false;
  float totalSeconds = 0.0f;
  int failed = 0;
  int run = 0;
  int framesRendered = 0;
  uint64_t memory = 0;
  float loadTime = 0.0f;
  int scaledWarmupFrames = 0;
  int scaledMeasuredFrames = 0;

 private:
  void reset();
  // What both modes' starts share: the core with its defaults, the run timer, no result.
  void beginRun(TestRunnerCore* runnerCore);
  void firstTest();
  void finishSuiteTest();
  void finishFolderTest();
  // Compares a fresh image with the reference: 2 equal (tmp and the failure image
  // removed), 1 different (tmp kept as the failure image).
  int compareWithReference(const char* reference, const char* tmp, const char* failure);
  void finishRun();
  void appendToResults(const char* text);
  bool anyFailure_ = false;
};

// The memory figure as the results table gives it ("%.2lf%s": " G", " M", " K" or bytes).
ZUtils::RefString formatMemory(uint64_t bytes);
