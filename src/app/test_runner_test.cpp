// The runner over generated folder trees and suites, with a core that writes a chosen
// image and a clock the test moves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/test_runner.h"

namespace fs = std::filesystem;

namespace {

// Microseconds the test sets.
int64_t g_now = 0;
// The frequency of one million makes a tick of `g_now` one microsecond, so a test that sets
// 5000000 puts the clock at five seconds. Time stands still until a test changes it, which makes
// the printed durations exact.
const ZUtils::TickSource kClock{[](int64_t* f) {
                                  *f = 1000000;
                                  return true;
                                },
                                [](int64_t* t) {
                                  *t = g_now;
                                  return true;
                                }};

// Writes `image` as every saved picture; a path in `refused` is not written.
struct FakeCore : TestRunnerCore {
  // A test changes this between runs to make the new picture differ from a reference that an
  // earlier run saved.
  std::string image = "image-1";
  std::vector<std::string> saved;
  int resets = 0;
  // Applies to every path while it is set, not to chosen ones.
  bool refuse = false;
  void resetSettings() override { ++resets; }
  bool saveImage(const char* path) override {
    // Recorded before the refusal, so `saved` lists attempted paths as well as written ones.
    saved.push_back(path);
    if (refuse) return false;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // caller hears true and reads it back.
    std::ofstream(path, std::ios::binary) << image;
    return true;
  }
};

// A file that cannot be opened reads as an empty string, so a missing result shows up as a failed
// comparison in the test.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders as needed and replaces a file that already exists, which is how tests
// alter a reference.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own temporary tree, core and runner. Tests start the same runner several
// times over, so they also check that nothing of an earlier run is left in the next.
struct RunnerFixture : testing::Test {
  fs::path root;
  FakeCore core;
  TestRunner runner{kClock};

  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/runner_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    // The clock is shared by the whole program, so without this a test would begin at the time the
    // previous one left.
    g_now = 0;
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the runner to its end: every step renders `frames` samples; answers the scenes
  // loaded, in order.
  std::vector<std::string> runToEnd(int frames) {
    std::vector<std::string> loaded;
    // The limit of 1000 steps ends the loop even if the runner never becomes inactive; a test then
    // fails on its expectations instead of hanging.
    for (int guard = 0; guard < 1000 && runner.active; ++guard) {
      ZUtils::RefString scene, settings;
      runner.step(scene, settings);
      if (scene.length() > 0) loaded.push_back(scene.text());
      // One millisecond per step keeps a run of a few steps at "0.00 s" in the status text. The
      // clock moves before the figures are reported, so the next step sees the same time as this
      // report.
      g_now += 1000;
      runner.updateFigures(frames, 0, 0.0f);
    }
    return loaded;
  }
  std::string summary() {
    const std::string text = readText(root / "tests" / "test_results.txt");
    // Without a newline, find gives npos, which wraps to 0 when one is added, so the whole text is
    // returned.
    return text.substr(text.find('\n') + 1);  // after the dated first line
  }
};

// The folder list has parents before their children, while the scene list has a subfolder's scenes
// before the folder's own. A folder's count covers only the scenes directly in it: with
// a/b/hall.zescene, "tests" and "a" show 0 and "b" shows 1.
TEST_F(RunnerFixture, FolderScanTable) {
  const fs::path tests = root / "tests";
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;  // path - depth - count
    std::vector<std::string> cases;    // scene - settings
  } cases[] = {
      {"only a grandchild holds scenes",
       {"a/b/hall.zescene"},
       {"tests 0 0", "a 1 0", "b 2 1"},
       {"a/b/hall.zescene -"}},
      {"an image-only subfolder is dropped",
       {"hall.zescene", "pics/hall.png", "pics/other.png"},
       {"tests 0 1"},
       {"hall.zescene -"}},
      {"scenes by type and extension in any case; subfolder tests first",
       {"b.ZESCENE", "a.zescene", "notes.txt", "noext", "v1.2/x.zescene"},
       {"tests 0 2", "v1.2 1 1"},
       {"v1.2/x.zescene -", "a.zescene -", "b.ZESCENE -"}},
      {"a folder's own settings, inherited below",
       {"test_cfg.zedx", "a.zescene", "sub/b.zescene", "sub2/test_cfg.zedx", "sub2/c.zescene"},
       {"tests 0 1", "sub 1 1", "sub2 1 1"},
       {"sub/b.zescene test_cfg.zedx", "sub2/c.zescene sub2/test_cfg.zedx", "a.zescene test_cfg.zedx"}},
      {"a parent's settings apply to the dropped folder",
       {"../test_cfg.zedx", "a.zescene"},
       {"tests 0 1"},
       {"a.zescene ../test_cfg.zedx"}},
      {"an empty tree leaves nothing", {"sub/readme.txt"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole root goes, not only `tests`, because one case writes its settings file beside that
    // folder and it would apply to later cases.
    fs::remove_all(root);
    // Has to exist before the files are written, since a path such as tests/../test_cfg.zedx
    // resolves only through an existing folder.
    fs::create_directories(tests);
    for (const std::string& file : c.files) writeText(tests / file, "x");
    // The same runner is started for every case, so folders or scenes kept from the case before
    // would show in the lists.
    runner.start(&core, tests.c_str());
    std::vector<std::string> folders, scenes;
    for (int f = 0; f < runner.folders.count(); ++f) {
      const TestFolder& folder = runner.folders[f];
      folders.push_back(fs::path(folder.path.text()).filename().string() + " " +
                        std::to_string(folder.depth) + " " + std::to_string(folder.testCount));
    }
    for (int t = 0; t < runner.testCases.count(); ++t) {
      const TestCase& test = runner.testCases[t];
      const std::string settings =
          test.settingsDocument.length() == 0
              ? "-"
              : fs::path(test.settingsDocument.text()).lexically_relative(tests).string();
      // The relative path is worked out from the text alone: root/test_cfg.zedx seen from
      // root/tests becomes ../test_cfg.zedx.
      scenes.push_back(fs::path(test.scene.text()).lexically_relative(tests).string() + " " + settings);
    }
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(scenes, c.cases);
    EXPECT_EQ(runner.active, !c.cases.empty());
  }
}

TEST_F(RunnerFixture, LinksToFoldersAreNotFollowed) {
  const fs::path tests = root / "tests";
  writeText(tests / "a" / "hall.zescene", "x");
  // This link points back to an ancestor, so following it would descend without end.
  fs::create_directory_symlink(tests, tests / "a" / "loop");
  // This link would list the same scene a second time. With neither followed, the folders are
  // `tests` and `a`, and there is one scene.
  fs::create_directory_symlink(tests / "a", tests / "alias");
  runner.start(&core, tests.c_str());
  ASSERT_EQ(runner.testCases.count(), 1);
  EXPECT_EQ(runner.folders.count(), 2);
}

// Three runs over one tree, each building on the PNG files the run before left: references are
// generated, then one scene fails, then that scene passes again.
TEST_F(RunnerFixture, FolderRunGeneratesThenComparesAndSummarises) {
  const fs::path tests = root / "tests";
  writeText(tests / "x" / "y" / "hall.zescene", "x");
  writeText(tests / "x" / "lobby.zescene", "x");
  const fs::path failure = tests / "x" / "y" / "hall.zescene_FAILED.png";

  // First run: every reference generated.
  runner.start(&core, tests.c_str());
  // Equal to the samples runToEnd reports on each tick, so a scene is finished by the step after
  // the one that opened it.
  runner.framesPerFolderTest = 4;
  EXPECT_EQ(runToEnd(4).size(), 2u);
  EXPECT_FALSE(runner.active);
  EXPECT_TRUE(runner.finished);
  EXPECT_EQ(readText(tests / "x" / "y" / "hall.png"), "image-1");
  // Generated references count as passed. Each folder's totals include its subfolders, so x shows
  // 2 tests although only lobby lies directly in it.
  EXPECT_EQ(summary(),
            "[GEN ] /x/y/hall.zescene\n[GEN ] /x/lobby.zescene\n" + std::string(100, '-') + "\nSummary\n" +
                std::string(100, '-') + "\nTests ran for 0 minute(s) 0 second(s) !\n" +
                "tests - passed all 2 tests\n\tx - passed all 2 tests\n\t\ty - passed all 1 tests\n");
  EXPECT_EQ(std::string(runner.statusText().text()), "Failed 0 of 2 tests, ran for 0.00 s.");

  // A changed image: the failure image stays, the full path is listed.
  core.image = "image-2";
  // With its reference gone, lobby is generated again from the new image, so this run has one
  // failure and one generation.
  fs::remove(tests / "x" / "lobby.png");
  runner.start(&core, tests.c_str());
  runner.framesPerFolderTest = 4;
  runToEnd(4);
  EXPECT_EQ(readText(failure), "image-2");
  EXPECT_FALSE(fs::exists(tests / "x" / "y" / "__tmp.png"));
  // Cuts the text at the rule of dashes before the summary. This works because the listed paths
  // contain no dash themselves.
  EXPECT_EQ(summary().substr(0, summary().find('-')),
            "[FAIL] " + (tests / "x" / "y" / "hall.zescene").string() + "\n[GEN ] /x/lobby.zescene\n");
  EXPECT_NE(
      summary().find("tests - failed 1 / 2 tests\n\tx - failed 1 / 2 tests\n\t\ty - failed 1 / 1 tests\n"),
      std::string::npos);
  EXPECT_EQ(std::string(runner.statusText().text()), "Failed 1 of 2 tests, ran for 0.00 s.");

  // A later pass removes the failure image; a passing test is not listed.
  core.image = "image-1";
  // The second run stored image-2 as lobby's reference, so lobby now differs from image-1. The
  // checks below therefore look at hall alone.
  runner.start(&core, tests.c_str());
  runner.framesPerFolderTest = 4;
  runToEnd(4);
  EXPECT_FALSE(fs::exists(failure));
  EXPECT_EQ(summary().find("hall"), std::string::npos);
}

TEST_F(RunnerFixture, StatusWhileAFolderRuns) {
  const fs::path tests = root / "tests";
  writeText(tests / "a.zescene", "x");
  writeText(tests / "b.zescene", "x");
  runner.start(&core, tests.c_str());
  runner.framesPerFolderTest = 2;
  ZUtils::RefString scene, settings;
  runner.step(scene, settings);
  EXPECT_EQ(std::string(runner.statusText().text()), "Tests - failed / run / total : 0 / 0 / 2");
  runner.updateFigures(1, 0, 0);
  runner.step(scene, settings);  // not enough frames yet
  // The same string held the first scene after the earlier step, so an empty one shows that step
  // clears its outputs when there is nothing to load.
  EXPECT_EQ(scene.length(), 0);
  runner.updateFigures(2, 0, 0);
  runner.step(scene, settings);
  // The finished scene had no reference, so one was generated: it counts as run, not as failed.
  EXPECT_EQ(std::string(runner.statusText().text()), "Tests - failed / run / total : 0 / 1 / 2");
}

TEST_F(RunnerFixture, ReferenceThatCannotBeWrittenFails) {
  const fs::path tests = root / "tests";
  writeText(tests / "a.zescene", "x");
  // There is no reference yet, so the runner has to save one, and the refusal turns the generation
  // into a failure.
  core.refuse = true;
  runner.start(&core, tests.c_str());
  runner.framesPerFolderTest = 1;
  runToEnd(1);
  EXPECT_EQ(summary().substr(0, 6), "[FAIL]");
  EXPECT_EQ(runner.failed, 1);
}

// Adds suite files to the runner fixture. The results file, references and changed images are all
// looked for in the folder of the suite file.
struct SuiteFixture : RunnerFixture {
  fs::path suite;
  // A suite over `scenes` (name, scene, settings, multiplier) with results "results.txt".
  void writeSuite(const std::vector<std::tuple<std::string, std::string, std::string, float>>& tests,
                  bool forceReload = false, const std::string& results = "results.txt") {
    std::string cases;
    // The strings go into the JSON unescaped, so names and paths given here must hold no quotes or
    // backslashes.
    for (const auto& [name, scene, settings, multiplier] : tests)
      cases += std::string(cases.empty() ? "" : ",") + "{\"name\": \"" + name + "\", \"zescene\": \"" +
               scene + "\", \"zedx\": \"" + settings + "\", \"samples_mult\": " + std::to_string(multiplier) +
               "}";
    suite = root / "suite" / "suite.prosket";
    // The scenes folder under the base path is never created: the runner only hands out scene
    // paths, and the tests do not open them.
    writeText(suite, "{\"tests\": {\"base_path\": \"" + (root / "scenes").string() +
                         "\", \"results_file\": \"" + results + "\", \"force_reload\": " +
                         (forceReload ? "1" : "0") + ", \"test_cases\": [" + cases + "]}}");
  }
  // Reading comes first because it decides whether the runner is active; the answer is false when
  // the suite was rejected.
  bool start() {
    readTestSuite(runner, suite.c_str());
    runner.startSuite(&core);
    return runner.active;
  }
  std::string results() { return readText(root / "suite" / "results.txt"); }
};

TEST_F(SuiteFixture, MultiplierScalesWarmUpAndMeasuredFrames) {
  writeSuite({{"hall", "hall.zescene", "", 2.0f}});
  ASSERT_TRUE(start());
  ZUtils::RefString scene, settings;
  runner.step(scene, settings);
  // The suite names no frame counts, so the defaults of 25 and 100 are doubled by the multiplier.
  EXPECT_EQ(runner.scaledWarmupFrames, 50);
  EXPECT_EQ(runner.scaledMeasuredFrames, 200);
  // Samples jump over the warm-up's exact count: the timer starts at the first past it.
  g_now = 5000000;
  // At 49 samples the warm-up of 50 is not reached, so the second up to the next report must not
  // count as test time.
  runner.updateFigures(49, 0, 0);
  g_now = 6000000;
  runner.updateFigures(52, 0, 0);
  g_now = 7500000;
  runner.updateFigures(199, 0, 0);
  runner.step(scene, settings);
  EXPECT_TRUE(runner.active);  // 199 of 200
  // Memory of 3 x 2^30 bytes prints as "3.00 G", and 1.25 s, an exact tie in binary, prints as
  // "1.2". The whole run took 7.5 s, shown as 7 whole seconds.
  runner.updateFigures(200, uint64_t(3) << 30, 1.25f);
  runner.step(scene, settings);
  EXPECT_EQ(runner.exitCode, 0);
  EXPECT_FALSE(runner.active);
  // (200 - 50) frames in 1.5 s.
  EXPECT_EQ(results(),
            "Test, load (s.), Mem. (GBs), FPS\nhall, 1.2, 3.00 G, 100.00\nTests ran for 0 minute(s) 7 "
            "second(s) !\n");
}

TEST_F(SuiteFixture, ZeroTestTimeGivesZeroFramesPerSecond) {
  writeSuite({{"hall", "hall.zescene", "", 1.0f}});
  ASSERT_TRUE(start());
  ZUtils::RefString scene, settings;
  runner.step(scene, settings);
  // One report passes both the warm-up of 25 and the 100 measured frames while the clock stands
  // still, so the timer starts and is read at the same instant.
  runner.updateFigures(100, 0, 0);
  runner.step(scene, settings);
  EXPECT_NE(results().find("hall, 0.0, 0.00, 0.00\n"), std::string::npos);
}

TEST_F(SuiteFixture, ChangedImageAndExitCodes) {
  // Both cases share a scene but differ in settings, so the second needs only its settings
  // document.
  writeSuite({{"one", "a.zescene", "", 0.04f}, {"two", "a.zescene", "b.zedx", 0.04f}});
  // 0.04 x 100 = 4 measured frames, one warm-up.
  ASSERT_TRUE(start());
  const std::vector<std::string> loaded = runToEnd(4);
  EXPECT_EQ(loaded.size(), 1u);  // the same scene twice is loaded once
  EXPECT_EQ(runner.exitCode, 0);
  EXPECT_EQ(readText(root / "suite" / "one.png"), "image-1");

  // The references from the first run are now compared with an identical image, so the exit code
  // stays 0.
  ASSERT_TRUE(start());
  runToEnd(4);
  EXPECT_EQ(runner.exitCode, 0);

  writeText(root / "suite" / "two.png", "altered");
  ASSERT_TRUE(start());
  runToEnd(4);
  EXPECT_EQ(runner.exitCode, 1);
  const std::string text = results();
  EXPECT_NE(text.find("\ntwo, 0.0, 0.00, 0.00, CHANGE\n"), std::string::npos) << text;
  EXPECT_EQ(readText(root / "suite" / "two CHANGED.png"), "image-1");
  EXPECT_FALSE(fs::exists(root / "suite" / "__tmp.png"));

  // A reference that cannot be written fails the run.
  fs::remove(root / "suite" / "one.png");
  core.refuse = true;
  ASSERT_TRUE(start());
  runToEnd(4);
  EXPECT_EQ(runner.exitCode, 1);
}

TEST_F(SuiteFixture, ForceReloadLoadsEveryTime) {
  writeSuite({{"one", "a.zescene", "", 0.04f}, {"two", "a.zescene", "", 0.04f}}, true);
  ASSERT_TRUE(start());
  EXPECT_EQ(runToEnd(4).size(), 2u);
  // The defaults are restored once for the run, not once for each test.
  EXPECT_EQ(core.resets, 1);
}

TEST_F(SuiteFixture, NamesThatLeaveTheFolderWriteNothingOutside) {
  // From the suite folder, "../x" and the absolute name both lead here, so either would write
  // x.png next to the suite folder.
  const fs::path outside = root / "x";
  writeSuite({{"../x", "a.zescene", "", 0.04f},
              {(root / "x").string(), "a.zescene", "", 0.04f},
              {"ok", "a.zescene", "", 0.04f}},
             false, "../escaped.txt");
  EXPECT_FALSE(start());  // results outside the folder: no suite
  writeSuite({{"../x", "a.zescene", "", 0.04f},
              {(root / "x").string(), "a.zescene", "", 0.04f},
              {"ok", "a.zescene", "", 0.04f}});
  ASSERT_TRUE(start());
  // A case with such a name is dropped by itself and the rest of the suite still runs, whereas a
  // results path outside the folder rejects the whole suite.
  EXPECT_EQ(runner.testCases.count(), 1);
  runToEnd(4);
  for (const std::string& path : core.saved) EXPECT_EQ(fs::path(path).parent_path(), root / "suite") << path;
  EXPECT_FALSE(fs::exists(outside.string() + ".png"));
  EXPECT_FALSE(fs::exists(root / "escaped.txt"));
}

TEST(RunnerParts, MemoryTexts) {
  // The limits are not alike: exactly 1024 bytes stays in bytes and exactly 2^30 stays in M, while
  // exactly 2^20 already reads as 1.00 M.
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0.00"},
               {1024, "1024.00"},
               {1025, "1.00 K"},
               {uint64_t(1) << 20, "1.00 M"},
               {uint64_t(1) << 30, "1024.00 M"},
               {(uint64_t(3) << 30) / 2, "1.50 G"}};
  for (const auto& c : cases) EXPECT_EQ(std::string(formatMemory(c.bytes).text()), c.text) << c.bytes;
}

TEST_F(RunnerFixture, CompareFiles) {
  writeText(root / "a", std::string(3 << 20, 'x'));
  writeText(root / "b", std::string(3 << 20, 'x'));
  // Equal to the others over the first 3 MiB and one byte longer, so only the end of the file
  // tells them apart.
  writeText(root / "c", std::string(3 << 20, 'x') + "y");
  const std::string a = (root / "a").string(), b = (root / "b").string(), c = (root / "c").string();
  EXPECT_TRUE(TestRunner::compareFiles(a.c_str(), b.c_str()));
  EXPECT_FALSE(TestRunner::compareFiles(a.c_str(), c.c_str()));
  EXPECT_FALSE(TestRunner::compareFiles(a.c_str(), (root / "missing").c_str()));
  // The same path compares equal without reading, in any case.
  EXPECT_TRUE(TestRunner::compareFiles("/no/such/FILE", "/no/such/file"));
}

}  // namespace
