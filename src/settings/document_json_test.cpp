// Python's json module reads every kind of document the writer produces (the defaults
// document, a full document, the benchmark's document of 10,000 object edits) and
// checks its layout, number texts and member order (document_json_check.py).
#include <gtest/gtest.h>


#include "settings/builtin_defaults.h"
#include "settings/json_test_support.h"
#include "settings/testing/document_fixtures.h"
#include "settings/testing/offscreen_gui_test.h"

namespace {

using namespace document_fixtures;

// Turns document text into files for a separate Python process. Each test writes its documents
// through `write`, collects the returned paths and hands them to runChecker, whose printed text is
// the verdict. GoogleTest constructs a new fixture for each test, so no test sees another's files.
class DocumentJson : public OffscreenGuiTest<::testing::Test> {
 protected:
  std::string write(const char* name, const std::string& bytes) {
    folder_.put(name, bytes);
    return folder_.path(name);
  }

  ScratchFolder folder_;
};

// The property table is the first argument and the documents follow. With -I and -S Python ignores
// its environment variables and the site packages, so the result does not depend on the machine's
// setup.
std::string runChecker(const std::vector<std::string>& files) {
  std::string command = std::string(PROSKET_PYTHON) + " -I -S " + PROSKET_SETTINGS_SOURCE "/document_json_check.py " +
                        PROSKET_SETTINGS_SOURCE "/property_table.tsv";
  for (const std::string& f : files) command += " '" + f + "'";
  return commandOutput(command);
}

TEST_F(DocumentJson, EveryDocumentWrittenReadsBackInPythonInTheWritersLayout) {
  DocumentSession defaults;
  const QByteArray builtin = settings::builtinDefaultsDocument();
  // The built-in defaults are loaded and written out again, so the checker sees the writer's text
  // and not the built-in bytes.
  ASSERT_TRUE(defaults.load(std::string_view(builtin.constData(), size_t(builtin.size())), false).ok());
  DocumentSession full;
  makeFullState(full);
  DocumentSession bench;
  changeEverySavedProperty(bench);
  addSlotsAndTracks(bench);
  // The keyframe counts run through 1, 2, 3, 4 and start again, so slots with and without a
  // keyframes array are mixed.
  for (int k = 0; k < 18; ++k) addSlot(bench, QString("Slot %1").arg(k), 1 + k % 4, k, k % 2 == 0);
  // Integer division: the argument is 1666.
  addRecords(bench, 10000 / 6);
  const std::vector<std::string> files = {write("defaults.prosket", defaults.saveDefaults()),
                                          write("full.prosket", full.saveDocument()),
                                          write("bench.prosket", bench.saveDocument())};
  EXPECT_EQ(runChecker(files), "ok\n");
}

TEST_F(DocumentJson, TheCheckerFindsLayoutNumberAndOrderFaults) {
  // One fault per file: bare line feeds, a number that is not the text of a float, and "version"
  // ahead of "camera".
  const std::vector<std::string> files = {
      write("lf.prosket", "{\n    \"version\": 1\n}"),
      write("double.prosket", "{\r\n    \"options\": {\r\n        \"global_light_mult\": 0.1\r\n    }\r\n}"),
      write("order.prosket", "{\r\n    \"version\": 1,\r\n    \"camera\": {}\r\n}")};
  const std::string out = runChecker(files);
  // Searches for each message, since one run reports on all three files; the whole output is
  // printed if one is missing.
  EXPECT_NE(out.find("lf.prosket: is not in the writer's layout"), std::string::npos) << out;
  EXPECT_NE(out.find("0.1 is no single-precision value"), std::string::npos) << out;
  EXPECT_NE(out.find("order.prosket: members ['version', 'camera'] are not in the order"), std::string::npos) << out;
}

}  // namespace
