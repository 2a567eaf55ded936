// Reading test suites: the format's cases, types the reader ignores, and the places the
// runner's own files may take.
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "settings/json_test_support.h"
#include "settings/regression_suite.h"

namespace {

// The state as one text: active, results file, then name|scene|settings|multiplier per case.
std::string summary(const TestSuiteState& state) {
  // The space after the first word is written even when the results file is empty. A reset state
  // therefore reads "inactive " and a refused results file followed by a case shows two spaces in
  // a row.
  std::string text = std::string(state.active ? "active" : "inactive") + " " + state.resultsFile.text();
  for (const TestCase& c : state.testCases) {
    // to_chars writes the shortest text that reads back as the same float and adds no terminator,
    // so one byte is held back for the zero. 2.0f gives "2" and 0.5f gives "0.5".
    char multiplier[32];
    *std::to_chars(multiplier, multiplier + sizeof multiplier - 1, c.frameMultiplier).ptr = 0;
    // The leading space belongs to the case, so one with an empty name still shows up, as "
    // |D:/scenes|C:/suites|1".
    text += std::string(" ") + c.name.text() + "|" + c.scene.text() + "|" + c.settingsDocument.text() + "|" +
            multiplier;
  }
  return text;
}

struct SuiteCase {
  const char* name;
  const char* suitePath;
  // Null in the rows as written; suiteCases fills it in once the texts have a lasting home.
  const char* json;
  const char* expected;  // summary()
};

// The backslashes matter: paths resolved against the suite's folder are expected with forward
// slashes, while log lines quote this path as it was given.
const char kWindowsSuite[] = "C:\\suites\\s.prosket";

// The tests object with a base path and a results file and the given cases.
std::string suiteWith(const std::string& cases, const std::string& results = R"("results_file": "out.txt")") {
  // The results text is pasted in as members, so it may carry several but must not be empty, or
  // two commas would meet. Inside the raw string, D:\\scenes is the JSON escape for D:\scenes.
  return R"({"tests": {"base_path": "D:\\scenes", )" + results + R"(, "test_cases": [)" + cases + "]}}";
}

// A suite is active only with a non-empty base path, an accepted results file and at least one
// case left. When one of these fails the others are still read, so a refused results file leaves
// the cases in the summary. "x/../out.txt" is accepted because it stays inside the folder;
// "x/../../suites/out.txt" is refused although it would end up back in C:/suites, because it
// climbs above the folder on the way.
const std::vector<SuiteCase>& suiteCases() {
  static const std::vector<SuiteCase> cases = [] {
    // This case is valid by itself, so in the rows that vary the results file only that file
    // decides between active and inactive.
    const std::string one = R"({"name": "a", "zescene": "a\\a.zescene"})";
    // Each text travels beside its row because suiteWith returns a temporary; a pointer taken from
    // it inside the row would dangle after this statement.
    std::vector<std::pair<std::string, SuiteCase>> rows = {
        {suiteWith(R"({"name": "a", "zescene": "a\\a.zescene", "zedx": "a.prosket", "samples_mult": 2})"),
         {"example", kWindowsSuite, nullptr,
          "active C:/suites/out.txt a|D:/scenes/a/a.zescene|C:/suites/a.prosket|2"}},
        {suiteWith(R"({"name": "a", "zescene": "a.zescene"})"),
         {"defaults_of_a_case", kWindowsSuite, nullptr,
          "active C:/suites/out.txt a|D:/scenes/a.zescene|C:/suites|1"}},
        {suiteWith(R"(5, "b", null, [1], {"name": "a"}, {})"),
         {"only_objects_are_cases", kWindowsSuite, nullptr,
          "active C:/suites/out.txt a|D:/scenes|C:/suites|1 |D:/scenes|C:/suites|1"}},
        {R"({"options": {"enable_gi": 1}, "version": 1})",
         {"settings_document", kWindowsSuite, nullptr, "inactive "}},
        {R"({"tests": [1]})", {"tests_not_an_object", kWindowsSuite, nullptr, "inactive "}},
        {R"({"tests": {"base_path": "", "results_file": "out.txt", "test_cases": [{"name": "a"}]}})",
         {"empty_base_path", kWindowsSuite, nullptr, "inactive C:/suites/out.txt a||C:/suites|1"}},
        {R"({"tests": {"base_path": 3, "results_file": "out.txt", "test_cases": [{"name": "a"}]}})",
         {"base_path_not_a_string", kWindowsSuite, nullptr, "inactive C:/suites/out.txt a||C:/suites|1"}},
        {suiteWith(""), {"no_cases", kWindowsSuite, nullptr, "inactive C:/suites/out.txt"}},
        {R"({"tests": {"base_path": "D:\\scenes", "results_file": "out.txt", "test_cases": {"name": "a"}}})",
         {"cases_not_an_array", kWindowsSuite, nullptr, "inactive C:/suites/out.txt"}},
        {suiteWith(R"({"name": 5, "zescene": ["x"], "zedx": true, "samples_mult": "2"})"),
         {"case_members_of_other_types", kWindowsSuite, nullptr,
          "active C:/suites/out.txt |D:/scenes|C:/suites|1"}},
        {suiteWith(
             R"({"name": "a", "zescene": "E:\\other\\a.zescene", "zedx": "/etc/x.prosket", "samples_mult": 0.5},
                     {"name": "b", "zescene": "..\\up.zescene", "zedx": "..\\up.prosket"})"),
         {"scene_and_settings_go_anywhere", kWindowsSuite, nullptr,
          "active C:/suites/out.txt a|E:/other/a.zescene|/etc/x.prosket|0.5 "
          "b|D:/up.zescene|C:/up.prosket|1"}},
        {suiteWith(one),
         {"posix_folder", "/work/suites/s.prosket", nullptr,
          "active /work/suites/out.txt a|D:/scenes/a/a.zescene|/work/suites|1"}},
        {suiteWith(one),
         {"current_folder", "s.prosket", nullptr, "active out.txt a|D:/scenes/a/a.zescene||1"}},
        // The results file stays inside the suite's folder.
        {suiteWith(one, R"("results_file": "results\\run 1.txt")"),
         {"results_in_a_subfolder", kWindowsSuite, nullptr,
          "active C:/suites/results/run 1.txt a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": "x/../out.txt")"),
         {"results_climbing_back", kWindowsSuite, nullptr,
          "active C:/suites/out.txt a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("force_reload": 1)"),
         {"results_absent", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": "")"),
         {"results_empty", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": ".")"),
         {"results_the_folder", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": "..\\out.txt")"),
         {"results_above", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": "x/../../suites/out.txt")"),
         {"results_above_and_back", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": "C:\\suites\\out.txt")"),
         {"results_absolute_drive", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        {suiteWith(one, R"("results_file": "/etc/passwd")"),
         {"results_absolute", "/work/suites/s.prosket", nullptr,
          "inactive  a|D:/scenes/a/a.zescene|/work/suites|1"}},
        {suiteWith(one, R"("results_file": "../out.txt")"),
         {"results_above_the_current_folder", "s.prosket", nullptr, "inactive  a|D:/scenes/a/a.zescene||1"}},
        {suiteWith(one, R"("results_file": ["out.txt"])"),
         {"results_not_a_string", kWindowsSuite, nullptr, "inactive  a|D:/scenes/a/a.zescene|C:/suites|1"}},
        // The runner names files after the cases inside the suite's folder.
        {suiteWith(R"({"name": "..\\..\\x"}, {"name": "a/b"}, {"name": "."}, {"name": ".."}, {"name": "c"})"),
         {"case_names_that_are_no_file_names", kWindowsSuite, nullptr,
          "active C:/suites/out.txt c|D:/scenes|C:/suites|1"}},
        {suiteWith(R"({"name": "a\\b"})"),
         {"no_case_left", kWindowsSuite, nullptr, "inactive C:/suites/out.txt"}},
        {suiteWith(R"({"name": "..name..", "zescene": "a"}, {"name": "v1.2"})"),
         {"dots_inside_names", kWindowsSuite, nullptr,
          "active C:/suites/out.txt ..name..|D:/scenes/a|C:/suites|1 v1.2|D:/scenes|C:/suites|1"}},
    };
    std::vector<SuiteCase> out;
    // Static, because the rows keep pointers into these strings after the lambda has returned.
    static std::vector<std::string> texts;
    // The reserve keeps the strings from moving. Short texts such as {"tests": [1]} are commonly
    // stored inside the string object itself, so a reallocation would leave the json pointers of
    // earlier rows dangling.
    texts.reserve(rows.size());
    // Bound by reference, so that json is set on the row that is then copied into the result.
    for (auto& [json, row] : rows) {
      texts.push_back(json);
      row.json = texts.back().c_str();
      out.push_back(row);
    }
    return out;
  }();
  return cases;
}

class SuiteTable : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteTable, Reads) {
  const SuiteCase& c = GetParam();
  TestSuiteState state;
  readTestSuite(state, c.suitePath, parsedJson(c.json));
  EXPECT_EQ(summary(state), c.expected);
  // Holds for inactive results too: reading a document never selects the folder scan.
  EXPECT_EQ(state.mode, 0);
  // These two fields belong to the runner and are not part of summary(), so they are checked
  // apart: a freshly read case must look as if it has not run.
  for (const TestCase& testCase : state.testCases) {
    EXPECT_EQ(testCase.result, 0);
    EXPECT_EQ(testCase.folder, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SuiteTable, ::testing::ValuesIn(suiteCases()),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) {
                           // gtest builds the test's name from this, so row names must be unique
                           // and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(Suite, TheExampleGivesItsFoldersAndCounts) {
  TestSuiteState state;
  // Relies on the example staying the first row: its single case and its multiplier of 2 give the
  // counts below.
  readTestSuite(state, kWindowsSuite, parsedJson(suiteCases()[0].json));
  ASSERT_TRUE(state.active);
  // The base path is kept as the document spells it; slashes are unified only in the paths
  // resolved against it and in the image folder.
  EXPECT_STREQ(state.rootFolder.text(), "D:\\scenes");
  EXPECT_STREQ(state.imageFolder.text(), "C:/suites");
  EXPECT_FALSE(state.forceReload);
  ASSERT_EQ(state.testCases.count(), 1);
  // The multiplier applies to both counts: 25 x 2 = 50 warm-up frames and 100 x 2 = 200 measured
  // ones.
  EXPECT_EQ(scaledFrames(state.warmupFrames, state.testCases[0].frameMultiplier), 50);
  EXPECT_EQ(scaledFrames(state.measuredFrames, state.testCases[0].frameMultiplier), 200);
}

TEST(Suite, ForceReloadIsANonZeroInteger) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"-3", true}, {"0", false}, {"true", false}, {"1.0", false}};
  // The JSON type counts as well as the value: true and 1.0 are not integers and leave the flag
  // off, while -3 turns it on.
  for (const auto& [value, expected] : cases) {
    TestSuiteState state;
    // The flag rides along in the results text, which suiteWith pastes in as two members.
    readTestSuite(state, kWindowsSuite,
                  parsedJson(suiteWith(R"({"name": "a"})",
                                       std::string(R"("results_file": "o", "force_reload": )") + value)));
    EXPECT_EQ(state.forceReload, expected) << value;
  }
}

TEST(Suite, ASecondSuiteReplacesTheFirst) {
  TestSuiteState state;
  readTestSuite(
      state, kWindowsSuite,
      parsedJson(suiteWith(R"({"name": "a"}, {"name": "b"})", R"("results_file": "o", "force_reload": 1)")));
  ASSERT_EQ(state.testCases.count(), 2);
  // A result and a frame count that no suite file sets; only a full reset before the second read
  // can bring them back to 0 and 25.
  state.testCases[0].result = 2;
  state.warmupFrames = 7;
  readTestSuite(state, "/other/t.prosket",
                parsedJson(R"({"tests": {"base_path": "/s", "results_file": "r.txt",
                                                                   "test_cases": [{"name": "c"}]}})"));
  EXPECT_EQ(summary(state), "active /other/r.txt c|/s|/other|1");
  EXPECT_FALSE(state.forceReload);
  EXPECT_EQ(state.warmupFrames, 25);
  EXPECT_EQ(state.testCases[0].result, 0);
  // A document without a suite must also clear the previous one, rather than leave it active.
  readTestSuite(state, "/other/t.prosket", parsedJson(R"({"version": 1})"));
  EXPECT_EQ(summary(state), "inactive ");
  // The root folder is not in summary(), so it needs its own check.
  EXPECT_STREQ(state.rootFolder.text(), "");
}

TEST(Suite, FilesThatDoNotLoadLeaveTheStateReset) {
  ScratchFolder scratch;
  scratch.put("empty.prosket", "");
  scratch.put("suite.prosket", suiteWith(R"({"name": "a"})"));
  TestSuiteState state;
  EXPECT_TRUE(readTestSuite(state, scratch.path("suite.prosket").c_str()).ok());
  EXPECT_TRUE(state.active);
  EXPECT_STREQ(state.resultsFile.text(), scratch.path("out.txt").c_str());

  // The state still holds the active suite read above, so the inactive summary shows that a failed
  // load resets it first.
  const ZUtils::ErrorCode empty = readTestSuite(state, scratch.path("empty.prosket").c_str());
  // The codes tell the failures apart: -2 for a file that was read but did not parse, -1 for one
  // that is missing.
  EXPECT_EQ(empty.code(), -2);
  EXPECT_EQ(std::string(empty.message()), "Failed to parse JSON file " + scratch.path("empty.prosket") +
                                              " (at 0 bytes): The document is empty.");
  EXPECT_EQ(summary(state), "inactive ");
  const ZUtils::ErrorCode missing = readTestSuite(state, scratch.path("missing.prosket").c_str());
  EXPECT_EQ(missing.code(), -1);
  EXPECT_FALSE(state.active);
}

TEST(Suite, SkippedCasesAndRefusedResultsFilesAreLogged) {
  std::string lines;
  const LogHandler saved = globalLogHandler();
  // The lambda captures nothing and reaches the string through its first argument, the pointer
  // stored beside it in the handler.
  globalLogHandler() = {
      [](void* out, const char* text, int, int) { *static_cast<std::string*>(out) += text; }, &lines};
  TestSuiteState state;
  readTestSuite(state, kWindowsSuite,
                parsedJson(suiteWith(R"({"name": "ok"}, {"name": "a/b"})", R"("results_file": "../r.txt")")));
  // Put back before the checks and before the string goes out of scope, as the handler is global
  // and would keep a pointer to it. An ASSERT placed above this line could return without
  // restoring it.
  globalLogHandler() = saved;
  // The results file is reported before the cases, and cases are numbered from 0, so the second
  // one, "a/b", is test case 1.
  EXPECT_EQ(lines,
            "Test suite C:\\suites\\s.prosket: the results file \"../r.txt\" does not lie inside the suite's "
            "folder\n"
            "Test suite C:\\suites\\s.prosket: test case 1 skipped, its name \"a/b\" is not a file name\n");
}

TEST(Suite, ScaledFramesStayInRange) {
  // The product is rounded to float before truncation: 100 x 0.29f is about 28.9999992, which a
  // double would cut to 28, but as a float it becomes 29. Likewise 100 x 21474836 is 2147483600,
  // which would fit an int, but the nearest float is 2147483648, so the result is held at INT_MAX.
  // Negative products give 0.
  const std::tuple<int, float, int> cases[] = {
      {25, 2.0f, 50},  {100, 1.5f, 150}, {100, 0.29f, 29},     {100, 0.5f, 50},
      {25, 0.0f, 0},   {25, -1.0f, 0},   {25, 1e30f, INT_MAX}, {100, 21474836.0f, INT_MAX},
      {100, 1e-30f, 0}};
  for (const auto& [frames, multiplier, expected] : cases)
    EXPECT_EQ(scaledFrames(frames, multiplier), expected) << frames << " x " << multiplier;
}

TEST(Suite, ResetGivesTheStateBeforeAnySuite) {
  TestSuiteState state;
  // Each field gets a value other than its default, so a field that resetSuite missed would show
  // below. A field added to the state needs a line here and a check after the reset.
  state.active = true;
  state.mode = 1;
  state.rootFolder = ZUtils::RefString("/r");
  state.imageFolder = ZUtils::RefString("/i");
  state.resultsFile = ZUtils::RefString("/r/x");
  state.warmupFrames = 1;
  state.measuredFrames = 2;
  state.forceReload = true;
  state.testCases.append(TestCase());
  resetSuite(state);
  EXPECT_FALSE(state.active);
  EXPECT_EQ(state.mode, 0);
  EXPECT_STREQ(state.rootFolder.text(), "");
  EXPECT_STREQ(state.imageFolder.text(), "");
  EXPECT_STREQ(state.resultsFile.text(), "");
  EXPECT_EQ(state.warmupFrames, 25);
  EXPECT_EQ(state.measuredFrames, 100);
  EXPECT_FALSE(state.forceReload);
  EXPECT_EQ(state.testCases.count(), 0);
}

}  // namespace
