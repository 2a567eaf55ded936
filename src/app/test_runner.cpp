/*
 * Runs scenes one after another, compares each rendered image with a stored PNG and writes the
 * outcome to a results file. start scans a folder tree for scenes (mode 1), while startSuite runs
 * the cases already in testCases (mode 0). The caller then alternates updateFigures, which reports
 * the progress of the current test, and step, which waits for enough frames, judges the test and
 * hands out the next scene and settings. A result of 1 means failed, 2 equal to the reference and
 * 3 a newly written reference.
 */
#include "app/test_runner.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/error_code.h"
#include "foundation/paths.h"

namespace {

constexpr const char* kFolderSettings = "test_cfg.zedx";
constexpr int kUpwardSearchLevels = 20;

// Formats in two passes: the first measures the length, the second writes into a string of that
// size, with the extra byte for the terminator. A formatting error gives an empty string. The
// arguments must match the pattern's types, as with printf.
std::string format(const char* pattern, auto... args) {
  const int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string text(size_t(std::max(n, 0)), '\0');
  if (n > 0) std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

// The error is dropped on purpose of the callers' needs: a file that is not there, such as an old
// failure image, does not affect a test's result.
void removeFile(const char* path) {
  ZUtils::ErrorCode error;
  ZUtils::deleteFileImpl(error, path, true);
}

// Moves `from` over `to`, replacing what is there.
bool replaceFile(const char* from, const char* to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return !error;
}

bool isFolder(const std::filesystem::path& path) {
  std::error_code error;
  // A link to a folder is not followed: a link loop cannot make the scan endless.
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory;
}

bool hasSceneExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, "zescene") == 0;
}

// The entries of a folder by name, in byte order, "." and ".." left out.
std::vector<std::string> sortedEntries(const char* folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The order of a directory iterator is unspecified, so sorting is what keeps the test order
  // stable. A folder that cannot be read ends the loop and comes back empty.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The path with the text after its last dot replaced by "png" ("png" appended without a dot).
std::string withPngExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/a.b/scene" has no extension and
  // becomes "/a.b/scenepng", while "/a.b/scene.zescene" becomes "/a.b/scene.png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "png";
  return path.substr(0, dot + 1) + "png";
}

std::string testTimeLine(int64_t seconds) {
  return format("Tests ran for %d minute(s) %d second(s) !\n", int(seconds / 60), int(seconds % 60));
}

}  // namespace

// Uses binary units with two decimals: 1536 gives "1.50 K". The limits differ at the edges:
// exactly 1 << 20 bytes print as "1.00 M", but exactly 1 << 30 still as "1024.00 M", and 1024
// bytes have no unit.
ZUtils::RefString formatMemory(uint64_t bytes) {
  std::string text;
  if (bytes > (uint64_t(1) << 30))
    text = format("%.2lf%s", double(bytes) / double(uint64_t(1) << 30), " G");
  else if (bytes >= (uint64_t(1) << 20))
    text = format("%.2lf%s", double(bytes) / double(uint64_t(1) << 20), " M");
  else if (bytes > 1024)
    text = format("%.2lf%s", double(bytes) / 1024.0, " K");
  else
    text = format("%.2lf%s", double(bytes), "");
  return ZUtils::RefString(text.c_str());
}

TestRunner::TestRunner(const ZUtils::TickSource& clock) : testTimer(clock), runTimer(clock) {
  reset();
}

void TestRunner::reset() {
  resetSuite(*this);
  folders.clear();
}

void TestRunner::beginRun(TestRunnerCore* runnerCore) {
  core = runnerCore;
  if (core) core->resetSettings();
  runTimer.restart(ZUtils::kMilliseconds);
  finished = false;
  exitCode = -1;
  anyFailure_ = false;
}

// An index of -1 marks a run whose first test has not been handed out, which makes the next step
// write the header of the results file. Clearing lastScene makes that step load the first scene.
void TestRunner::firstTest() {
  lastScene.assignCString("");
  currentTest = -1;
  framesRendered = 0;
}

void TestRunner::start(TestRunnerCore* runnerCore, const char* folder) {
  beginRun(runnerCore);
  reset();
  // Set after reset, together with everything else that describes the new run. If the scan finds
  // no scene, active stays false and step returns at once.
  mode = 1;
  rootFolder = ZUtils::normalizePath(folder);
  imageFolder = rootFolder;
  resultsFile = ZUtils::joinPaths(rootFolder.text(), "test_results.txt");
  // Parent -1 and depth 0 make this folder the root at record 0, from which the totals are read
  // later.
  scanFolder(rootFolder.text(), ZUtils::RefString(), -1, 0);
  active = testCases.count() > 0;
  firstTest();
}

void TestRunner::startSuite(TestRunnerCore* runnerCore) {
  // The cases and the active flag must be prepared beforehand. Only the folder records are cleared
  // here, since a full reset would also affect the prepared suite.
  if (!active) return;
  beginRun(runnerCore);
  folders.clear();
  firstTest();
}

// Collects the scenes below a folder and returns whether there were any. Settings come from the
// folder's own file, else from the parent's choice, else from the nearest folder above, at most 20
// levels up. Subfolders are scanned while the entries are read, so their tests come before the
// folder's own.
bool TestRunner::scanFolder(const char* folder, const ZUtils::RefString& inheritedSettings, int parent,
                            int depth) {
  ZUtils::RefString settings = ZUtils::joinPaths(folder, kFolderSettings);
  if (!ZUtils::fileExists(settings.c_str())) {
    settings = inheritedSettings;
    if (!ZUtils::fileExists(settings.c_str())) {
      ZUtils::RefString current = ZUtils::normalizePath(folder);
      for (int level = 0; level < kUpwardSearchLevels; ++level) {
        ZUtils::RefString up = ZUtils::joinPaths(current.text(), "..");
        // Stops where no parent exists or where going up leads back to the same folder.
        if (!ZUtils::fileExists(up.c_str()) || ZUtils::pathsEqual(up.c_str(), current.c_str())) break;
        ZUtils::RefString candidate = ZUtils::joinPaths(up.text(), kFolderSettings);
        if (ZUtils::fileExists(candidate.c_str())) {
          settings = candidate;
          break;
        }
        current = up;
      }
    }
  }

  const std::vector<std::string> entries = sortedEntries(folder);
  if (entries.empty()) return false;

  // The record is added before the recursion so that subfolders can name it as their parent and
  // parents come before children in the summary.
  const int record = folders.count();
  TestFolder& added = folders.append(TestFolder{});
  added.path = ZUtils::RefString(folder);
  added.parent = parent;
  added.depth = depth;

  bool subfolderTests = false;
  std::vector<ZUtils::RefString> scenes;
  for (const std::string& name : entries) {
    const ZUtils::RefString path = ZUtils::joinPaths(folder, name.c_str());
    if (isFolder(path.text())) {
      // The |= evaluates its right side each time, so finding tests in one subfolder does not skip
      // the next ones.
      subfolderTests |= scanFolder(path.text(), settings, record, depth + 1);
    } else if (hasSceneExtension(name)) {
      scenes.push_back(path);
    }
  }

  if (!subfolderTests && scenes.empty()) {
    folders.setCount(record);  // the record is the last one: its subfolders left none
    return false;
  }
  // Looked up again by index, because the records appended during the recursion may have moved the
  // storage behind the earlier reference.
  TestFolder& own = folders[record];
  own.testCount = int(scenes.size());
  for (const ZUtils::RefString& scene : scenes) {
    TestCase testCase;
    testCase.scene = scene;
    testCase.settingsDocument = settings;
    testCase.folder = record;
    // The count before the append is the index that the new case is about to get.
    own.tests.push_back(testCases.count());
    testCases.append(testCase);
  }
  return true;
}

void TestRunner::updateFigures(int samples, uint64_t memoryBytes, float loadSeconds) {
  framesRendered = samples;
  memory = memoryBytes;
  loadTime = loadSeconds;
  // At least, not exactly: a tick may pass the warm-up count without landing on it.
  if (currentTest >= 0 && !testTimerStarted && samples >= scaledWarmupFrames) {
    // Starts once for each test, as step clears the flag. Frames drawn before this point are left
    // out of the frame rate.
    testTimer.restart(ZUtils::kMicroseconds);
    testTimerStarted = true;
  }
}

void TestRunner::appendToResults(const char* text) {
  if (resultsFile.length() == 0) return;
  // Opened and closed for each text, so lines already written are on disk if a later test ends the
  // program.
  if (std::FILE* file = ZUtils::fopenUtf8(resultsFile.c_str(), "ab")) {
    std::fputs(text, file);
    std::fclose(file);
  }
}

// Saves the current image to tmp and compares it byte by byte with the reference. A match removes
// tmp and any failure image of an earlier run; a difference turns tmp into the failure image.
// Without a core or a saved image the test fails.
int TestRunner::compareWithReference(const char* reference, const char* tmp, const char* failure) {
  const bool saved = core && core->saveImage(tmp);
  if (saved && compareFiles(reference, tmp)) {
    removeFile(tmp);
    removeFile(failure);
    return 2;
  }
  if (saved) replaceFile(tmp, failure);
  return 1;
}

void TestRunner::step(ZUtils::RefString& sceneToLoad, ZUtils::RefString& settingsToLoad) {
  sceneToLoad.reset();
  settingsToLoad.reset();
  if (!active) return;
  if (currentTest >= 0) {
    const int needed = mode == 0 ? scaledMeasuredFrames : framesPerFolderTest;
    // framesRendered is not cleared when a new test begins, so updateFigures has to report that
    // test's own count before the next step; a stale count could end the test at once.
    if (framesRendered < needed) return;
  }

  if (currentTest < 0) {
    // Opening with "wb" discards the results of the previous run; later lines are appended.
    if (std::FILE* file = ZUtils::fopenUtf8(resultsFile.c_str(), "wb")) {
      if (mode == 0) {
        std::fputs("Test, load (s.), Mem. (GBs), FPS\n", file);
      } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::fputs(format("Running tests on %d-%02d-%02d %02d:%02d:%02d\n", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec)
                       .c_str(),
                   file);
      }
      std::fclose(file);
    }
  } else if (mode == 0) {
    finishSuiteTest();
    // After the last suite test the runner has been reset, so there is no next case to choose.
    if (!active) return;
  } else {
    finishFolderTest();
  }

  ++currentTest;
  testTimerStarted = false;
  if (currentTest >= testCases.count()) {
    finishRun();
    return;
  }
  const TestCase& next = testCases[currentTest];
  if (mode == 0) {
    scaledWarmupFrames = scaledFrames(warmupFrames, next.frameMultiplier);
    scaledMeasuredFrames = scaledFrames(measuredFrames, next.frameMultiplier);
  }
  // Consecutive tests of the same scene leave sceneToLoad empty and change just the settings,
  // unless a reload is forced.
  if (!ZUtils::pathsEqual(next.scene.text(), lastScene.text()) || forceReload) {
    lastScene = next.scene;
    sceneToLoad = next.scene;
  }
  settingsToLoad = next.settingsDocument;
}

void TestRunner::finishSuiteTest() {
  TestCase& test = testCases[currentTest];
  const int frames = framesRendered;
  const int warmup = scaledWarmupFrames;
  // The time is read before the image is saved and compared, so that file work does not lower the
  // frame rate.
  const int64_t micros = testTimerStarted ? testTimer.elapsed(ZUtils::kMicroseconds) : 0;
  const ZUtils::RefString memoryText = formatMemory(memory);

  const std::string name = test.name.text();
  const ZUtils::RefString reference = ZUtils::joinPaths(imageFolder.text(), (name + ".png").c_str());
  if (ZUtils::fileExists(reference.c_str())) {
    const ZUtils::RefString tmp = ZUtils::joinPaths(imageFolder.text(), "__tmp.png");
    const ZUtils::RefString changed = ZUtils::joinPaths(imageFolder.text(), (name + " CHANGED.png").c_str());
    test.result = compareWithReference(reference.c_str(), tmp.c_str(), changed.c_str());
  } else {
    // A reference that could not be written is no reference: the test fails.
    test.result = core && core->saveImage(reference.c_str()) ? 3 : 1;
  }
  if (test.result == 1) anyFailure_ = true;

  const double seconds = double(micros) / 1000000.0;
  // With 120 frames, 20 of them warm-up, and 2 seconds measured this gives 50. A timer that was
  // not started gives 0 and avoids a division by zero.
  const double fps = seconds > 0.0 ? double(frames - warmup) / seconds : 0.0;
  appendToResults(format("%s, %.1f, %s, %.2f%s\n", name.c_str(), double(loadTime), memoryText.text(), fps,
                         test.result == 1 ? ", CHANGE" : "")
                      .c_str());

  if (currentTest + 1 >= testCases.count()) {
    appendToResults(testTimeLine(runTimer.elapsed(ZUtils::kMilliseconds) / 1000).c_str());
    // The exit code goes from -1 to 0 or 1 here, with 1 if at least one test of the run failed.
    exitCode = anyFailure_ ? 1 : 0;
    reset();
  }
}

void TestRunner::finishFolderTest() {
  TestCase& test = testCases[currentTest];
  const std::string scene = test.scene.text();
  const std::string reference = withPngExtension(scene);
  if (ZUtils::fileExists(reference.c_str())) {
    const ZUtils::RefString folder = ZUtils::getDirectoryPart(scene.c_str());
    const ZUtils::RefString fileName = ZUtils::getFileNamePart(scene.c_str());
    const ZUtils::RefString tmp = ZUtils::joinPaths(folder.text(), "__tmp.png");
    const ZUtils::RefString failure =
        ZUtils::joinPaths(folder.text(), (std::string(fileName.text()) + "_FAILED.png").c_str());
    test.result = compareWithReference(reference.c_str(), tmp.c_str(), failure.c_str());
  } else {
    test.result = core && core->saveImage(reference.c_str()) ? 3 : 1;
  }

  // Counts the test in its folder and in each folder above it, so record 0 ends up with the totals
  // of the run.
  for (int f = test.folder; f >= 0 && f < folders.count(); f = folders[f].parent) {
    ++folders[f].run;
    if (test.result == 1) ++folders[f].failed;
  }
  if (test.result == 2) return;
  const char* label = test.result == 1 ? "FAIL" : test.result == 3 ? "GEN " : "    ";
  const size_t rootLength = size_t(rootFolder.length());
  // Failures show the full path, other scenes the part after the root folder.
  const std::string shown = test.result == 1 || scene.size() <= rootLength ? scene : scene.substr(rootLength);
  appendToResults(format("[%s] %s\n", label, shown.c_str()).c_str());
}

void TestRunner::finishRun() {
  if (mode == 1) {
    totalSeconds = float(double(runTimer.elapsed(ZUtils::kMilliseconds)) * 0.001);
    const std::string rule(100, '-');
    appendToResults((rule + "\nSummary\n" + rule + "\n").c_str());
    appendToResults(testTimeLine(int64_t(totalSeconds)).c_str());
    for (int f = 0; f < folders.count(); ++f) {
      const TestFolder& folder = folders[f];
      const ZUtils::RefString last = ZUtils::getFileNamePart(folder.path.text());
      // One tab for each level below the root. As parents come before their children, the lines
      // read as an indented tree.
      std::string line(size_t(folder.depth), '\t');
      line += format("%s - ", last.text());
      line += folder.failed > 0 ? format("failed %d / %d tests\n", folder.failed, folder.run)
                                : format("passed all %d tests\n", folder.run);
      appendToResults(line.c_str());
    }
  }
  finished = true;
  // The totals are copied out before reset clears the folder records; statusText reads them
  // afterwards.
  failed = folders.count() > 0 ? folders[0].failed : 0;
  run = folders.count() > 0 ? folders[0].run : 0;
  reset();
}

bool TestRunner::compareFiles(const char* a, const char* b) {
  if (a == b || (a && b && strcasecmp(a, b) == 0)) return true;
  std::FILE* first = ZUtils::fopenUtf8(a, "rb");
  std::FILE* second = ZUtils::fopenUtf8(b, "rb");
  // A file that cannot be opened counts as different, even when both are missing.
  bool equal = first && second;
  if (equal) {
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> bufferA(kChunk), bufferB(kChunk);
    for (;;) {
      const size_t readA = std::fread(bufferA.data(), 1, kChunk, first);
      const size_t readB = std::fread(bufferB.data(), 1, kChunk, second);
      // Files of different length show up here as unequal read counts, so their sizes need no
      // check beforehand.
      if (readA != readB || std::memcmp(bufferA.data(), bufferB.data(), readA) != 0) {
        equal = false;
        break;
      }
      if (readA == 0) break;
    }
  }
  if (first) std::fclose(first);
  if (second) std::fclose(second);
  return equal;
}

ZUtils::RefString TestRunner::statusText() const {
  char text[512] = "";
  if (finished) {
    std::snprintf(text, sizeof text, "Failed %d of %d tests, ran for %.2f s.", failed, run,
                  double(totalSeconds));
  } else if (mode == 1 && folders.count() > 0) {
    // The first two figures are the root's running counts; the total is the number of cases found
    // by the scan.
    std::snprintf(text, sizeof text, "Tests - failed / run / total : %d / %d / %d", folders[0].failed,
                  folders[0].run, testCases.count());
  }
  return ZUtils::RefString(text);
}
