/*
 * Tests the option record, the debug log and the override block. Options are written as words,
 * parsed by parseInto into a ParamList and applied with setParam, initDebug or initArguments.
 * Override blocks are assembled in memory by block, then read directly or patched into the
 * program's static region. Two fixtures guard state that outlives a test: one swaps the console's
 * time source and unsets the debug variable, the other saves and restores the region.
 */
#include "frontends/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "system/zutils/ref_string.h"
#include "win/root.h"

namespace {

using engine_test::RecordingConsole;


// ParamList cannot be copied: build into a caller's list.
void parseInto(ParamList& list, const std::vector<std::string>& words) {
  ZE::Table<ZUtils::RefString> table(16);
  for (const std::string& w : words) table.append(ZUtils::RefString(w.c_str()));
  ASSERT_EQ(list.parse(table), 0);
}

// check runs for refused options too, to pin down what they leave in the record.
struct OptionCase {
  std::vector<std::string> words;
  bool valid;
  std::function<bool(const CommandLineArguments&)> check;
};

// Each case starts from a new record, so the check sees the defaults with one option applied. A
// bad "-gui" leaves 1 because the field is set before the parse, while a bare "-backup" leaves its
// default. "-debug=7" has no effect here because initDebug handles that option.
TEST(CommandLineArguments, SetParamAppliesEachOptionAndRefusesBadIntegers) {
  const std::vector<OptionCase> cases = {
      {{"-GUI=0"}, true, [](auto& a) { return a.gui == 0; }},
      {{"--gui=0"}, true, [](auto& a) { return a.gui == 0; }},
      {{"-gui"}, true, [](auto& a) { return a.gui == 1; }},
      {{"-gui=yes"}, false, [](auto& a) { return a.gui == 1; }},
      {{"-backup"}, false, [](auto& a) { return a.backup == 1; }},
      {{"-backup=0"}, true, [](auto& a) { return a.backup == 0; }},
      {{"-auto=0"}, true, [](auto& a) { return a.autoMode == 1; }},
      {{"-bin="}, true, [](auto& a) { return a.hasBin && a.binPath[0] == 0; }},
      {{"-bin=C:\\x.bin"}, true, [](auto& a) { return std::strcmp(a.binPath, "C:\\x.bin") == 0; }},
      {{"-uninstall=C:\\l.log"}, true, [](auto& a) { return a.hasLog && !std::strcmp(a.logPath, "C:\\l.log"); }},
      {{"-h=2"}, true, [](auto& a) { return a.help == 2; }},
      {{"-binaryOffset=99999999999"}, false, [](auto& a) { return a.binaryOffset == 0; }},
      {{"-binaryOffset=+4096"}, true, [](auto& a) { return a.binaryOffset == 4096; }},
      {{"-quiet=1x"}, false, [](auto& a) { return a.quiet == 1; }},
      {{"-debug=7"}, true, [](auto& a) { return a.debugLevel == 0; }},
      {{"-unknownOption=1"}, true, [](auto& a) { return a.gui == -1 && a.quiet == -1; }},
  };
  for (const OptionCase& c : cases) {
    ParamList list;
    parseInto(list, c.words);
    CommandLineArguments a;
    EXPECT_EQ(a.setParam(*list.at(0)), c.valid) << c.words[0];
    EXPECT_TRUE(c.check(a)) << c.words[0];
  }
}

TEST(CommandLineArguments, LongValuesAreCutToTheBuffer) {
  ParamList list;
  parseInto(list, {"-configFile=" + std::string(3000, 'x')});
  CommandLineArguments a;
  ASSERT_TRUE(a.setParam(*list.at(0)));
  EXPECT_EQ(std::strlen(a.configFilePath), 1559u);
}

// The third option fails last, so its code 3 is outermost and code 1 of the first lies one step
// in. "-auto" between them is still applied.
TEST(CommandLineArguments, InvalidEntriesChainNewestFirst) {
  ParamList list;
  parseInto(list, {"-gui=yes", "-auto", "-quiet=q"});
  CommandLineArguments a;
  ZUtils::ErrorCode e;
  RecordingConsole log;
  a.initArguments(e, list, &log);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.code(), 3);
  EXPECT_STREQ(e.message(), "Invalid value set to parameter 3 (quiet)");
  EXPECT_EQ(ZUtils::ErrorCode::codeAt(e, 1), 1);
  EXPECT_EQ(a.autoMode, 1);
}

// The fields are given as struct tm counts them, so tm_mon 2 is March and appears as 03 in the
// file names.
bool frozenClock(struct tm& t) {
  t = {};
  t.tm_year = 2020 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 4;
  t.tm_min = 7;
  t.tm_sec = 9;
  return true;
}

// The time source is a static pointer shared by the whole process, so it is put back after each
// test. The variable is unset before as well as after, so that a value set outside the test cannot
// raise the level.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    saved_ = PConsole::localTimeSource;
    PConsole::localTimeSource = frozenClock;
    ::unsetenv("ZUBRA_INSTALLER_DEBUG");
  }
  void TearDown() override {
    PConsole::localTimeSource = saved_;
    ::unsetenv("ZUBRA_INSTALLER_DEBUG");
  }
  std::string temp() const { return root_.path() + "/drive_c/Users/User/AppData/Local/Temp/"; }
  win::ScopedRoot root_;
  PConsole::LocalTimeSource saved_ = nullptr;
};

// The larger of the two sources gives the level: "3" in the environment beats "-debug=1". A 9
// comes back as 4, and its file name has the seconds, as from 3 on. The invalid "-debug=x" counts
// as level 1 and reports its position, 2.
TEST_F(DebugLog, LevelAndFileNameFollowOptionAndEnvironment) {
  struct Case {
    const char* env;
    std::vector<std::string> words;
    int level;
    const char* file;  // null: no log file
    int errorCode;
  };
  const Case cases[] = {
      {nullptr, {"-auto"}, 0, nullptr, 0},
      {nullptr, {"-debug"}, 1, "installer_debug.log", 0},
      {"TRUE", {"-auto"}, 1, "installer_debug.log", 0},
      {"9", {"-auto"}, 4, "installer_debug_2020_03_05_04_07_09.log", 0},
      {nullptr, {"-debug=2"}, 2, "installer_debug_2020_03_05_04_07.log", 0},
      {"3", {"-debug=1"}, 3, "installer_debug_2020_03_05_04_07_09.log", 0},
      {nullptr, {"-auto", "-debug=x"}, 1, "installer_debug.log", 2},
      {"-5", {"-auto"}, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    // A file left by the case before would show up in the listing below.
    std::filesystem::remove_all(temp());
    std::filesystem::create_directories(temp());
    if (c.env)
      ::setenv("ZUBRA_INSTALLER_DEBUG", c.env, 1);
    else
      ::unsetenv("ZUBRA_INSTALLER_DEBUG");
    ParamList list;
    parseInto(list, c.words);
    CommandLineArguments a;
    PFileConsole log;
    ZUtils::ErrorCode e;
    a.initDebug(e, list, &log);
    log.close();
    EXPECT_EQ(a.debugLevel, c.level) << c.words.back();
    EXPECT_EQ(e.code(), c.errorCode);
    if (c.errorCode) {
      EXPECT_STREQ(e.message(), "Invalid value set to argument -debug parameter");
    }
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(temp())) files.push_back(f.path().filename().string());
    if (c.file) {
      EXPECT_EQ(files, std::vector<std::string>{c.file});
    } else {
      EXPECT_TRUE(files.empty());
    }
  }
}

// In each override the first list holds the conditions and the second the implications. A count of
// 0 or more replaces the true number in the header, so block({}, 33) claims 33 overrides and holds
// none.
std::vector<uint8_t> block(std::initializer_list<std::vector<std::vector<std::string>>> overrides, int count = -1) {
  std::vector<uint8_t> b = {'I', 'C', 'O', '1'};
  auto put = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * i)));
  };
  put(count >= 0 ? count : static_cast<int32_t>(overrides.size()));
  for (const auto& o : overrides) {
    put(static_cast<int32_t>(o[0].size()));
    put(static_cast<int32_t>(o[1].size()));
    for (const auto& list : o)
      for (const std::string& s : list) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
      }
  }
  return b;
}

// Several failures share the code -1, so the message is compared as well.
TEST(CommandLineOverride, BlockErrors) {
  struct Case {
    std::vector<uint8_t> bytes;
    int code;
    const char* message;
  };
  // One override that claims 33 conditions, one above the limit, and 1 implication.
  std::vector<uint8_t> counts = {'I', 'C', 'O', '1', 1, 0, 0, 0, 33, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> emptyString = block({{{}, {"gui=0"}}});
  // The header takes 4 bytes and the three numbers 12, so the string starts at 16; a 0 there makes
  // it empty.
  emptyString[16] = 0;  // the implication's first byte
  std::vector<uint8_t> unterminated = block({{{}, {"gui=0"}}});
  // Drops the terminator of "gui=0", so the string runs into the end of the bytes.
  unterminated.pop_back();
  const Case cases[] = {
      {{}, -1, "Empty override buffer!"},
      {{'I', 'C'}, -1, "Expected 4 bytes, got 2"},
      {{'I', 'C', 'O', '2', 1, 0, 0, 0}, -2, "Binary header mismatch (expected: ICO1, read: ICO2)"},
      {block({}, 0), -3, "Invalid number of overrides read: 0"},
      {block({}, 33), -3, "Invalid number of overrides read: 33"},
      {counts, -4, "Invalid number of conditions or implications read: conds: 33, imp: 1"},
      {block({{{"auto"}, {}}}), -4, "Invalid number of conditions or implications read: conds: 1, imp: 0"},
      {emptyString, -1, "Empty param info read"},
      {unterminated, -1, "Param info not terminated within the override buffer"},
  };
  for (const Case& c : cases) {
    ZE::Table<CommandLineOverrideEntry> table(-1);
    ZUtils::ErrorCode e;
    CommandLineOverride::readOverrides(table, e, c.bytes.empty() ? nullptr : c.bytes.data(),
                                       static_cast<int>(c.bytes.size()));
    EXPECT_EQ(e.code(), c.code) << c.message;
    EXPECT_STREQ(e.message(), c.message);
  }
}

// The override without conditions applies in every case and adds always=1, yet the one that asks
// for "always" adds nothing, since implied options are not searched. "Auto" is enough although
// "nothere" is missing. A bare "-quiet" does not meet quiet=1, and of two the last decides.
TEST(CommandLineOverride, CollectImplicationsLooksOnlyAtTheRealCommandLine) {
  std::vector<uint8_t> bytes = block({
      {{}, {"always=1"}},
      {{"auto"}, {"gui=0", "quiet"}},
      {{"quiet=1"}, {"fromQuiet=a=b"}},
      {{"nothere", "Auto"}, {"second"}},
      {{"always"}, {"never"}},
  });
  ZE::Table<CommandLineOverrideEntry> table(-1);
  ZUtils::ErrorCode e;
  CommandLineOverride::readOverrides(table, e, bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_FALSE(e) << e.message();
  ASSERT_EQ(table.count(), 5);
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const Case cases[] = {
      {{"-x"}, "always=1;"},
      {{"-AUTO"}, "always=1;gui=0;quiet;second;"},
      {{"-quiet"}, "always=1;"},
      {{"-quiet=0", "-quiet=1"}, "always=1;fromQuiet=a=b;"},
      {{"-quiet=1", "-quiet=0"}, "always=1;"},
  };
  for (const Case& c : cases) {
    ParamList list;
    parseInto(list, c.words);
    ZE::Table<ParamEntry*> out(-1);
    CommandLineOverride::collectImplications(table, out, list);
    std::string got;
    for (ParamEntry* p : out) {
      got += std::string(p->name) + (p->value ? std::string("=") + p->value : "") + ";";
      delete p;
    }
    EXPECT_EQ(got, c.expected) << c.words[0];
  }
}

// The region is the program's writable data: a test patches it as the packaging step does.
class StaticRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    region_ = const_cast<uint8_t*>(CommandLineOverride::staticRegion());
    std::memcpy(saved_, region_, sizeof saved_);
  }
  void TearDown() override { std::memcpy(region_, saved_, sizeof saved_); }
  void patch(const std::vector<uint8_t>& bytes) {
    // Zeroes the rest too, so that nothing of an earlier patch or of the marker follows the block.
    std::memset(region_, 0, CommandLineOverride::kRegionSize);
    std::memcpy(region_, bytes.data(), bytes.size());
  }
  uint8_t* region_ = nullptr;
  uint8_t saved_[CommandLineOverride::kRegionSize];
};

// hasOverrides compares only the first four bytes, and the marker begins with _INS, not ICO1.
TEST_F(StaticRegion, AsBuiltItHoldsNoOverrides) {
  EXPECT_EQ(std::memcmp(region_, "_INSTALL_STATIC_CMD_OVERRIDE_", 29), 0);
  EXPECT_FALSE(CommandLineOverride::hasOverrides());
  EXPECT_FALSE(hasEmbeddedPayload());
}

// Implied options are applied after the real ones, so gui=0 and backup=0 replace the given 1s. The
// bad quiet=maybe gives -2 and does not undo them.
TEST_F(StaticRegion, ImplicationsWinOverRealOptionsButNotOverInvalidOnes) {
  patch(block({{{"auto"}, {"gui=0", "backup=0"}}, {{}, {"quiet=maybe"}}}));
  ASSERT_TRUE(CommandLineOverride::hasOverrides());
  {
    ParamList list;
    parseInto(list, {"-auto", "-gui=1", "-backup=1"});
    CommandLineArguments a;
    ZUtils::ErrorCode e;
    a.initArguments(e, list, nullptr);
    EXPECT_EQ(a.gui, 0);
    EXPECT_EQ(a.backup, 0);
    EXPECT_EQ(e.code(), -2);
    EXPECT_STREQ(e.message(), "Invalid value set to parameter quiet from override (value: maybe)");
  }
  {
    // A real invalid option: the overrides are not read.
    ParamList list;
    parseInto(list, {"-auto", "-gui=x"});
    CommandLineArguments a;
    ZUtils::ErrorCode e;
    a.initArguments(e, list, nullptr);
    // Code 2 is the position of "-gui=x"; backup keeps its default although the block implies 0
    // for "-auto".
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(a.backup, 1);
  }
  // The header is right but the count is 0, which fails as -3 in the reader and is wrapped by
  // initArguments in its own -1.
  patch({'I', 'C', 'O', '1', 0, 0, 0, 0});
  ParamList list;
  parseInto(list, {"-auto"});
  CommandLineArguments a;
  ZUtils::ErrorCode e;
  a.initArguments(e, list, nullptr);
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.message(), "Error reading command line overrides");
  EXPECT_EQ(ZUtils::ErrorCode::codeAt(e, 1), -3);
}

}  // namespace
