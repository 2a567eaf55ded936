/*
 * Checks the console and automatic answer providers, and the choice between them, against real
 * pipes and temporary files. Most User cases write the whole typed input into a pipe first, run
 * one question and then compare the result with the text captured in the output file. Closing the
 * write end makes running out of answers a testable case, while the abort test keeps it open so
 * that only the abort can end the read. Tests that need answers files create them in a scoped root
 * and pass their Windows paths.
 */
#include "frontends/generic_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "win/root.h"

namespace {

// A User whose console is a pipe (typed answers) and a temporary file (output).
class Typed {
 public:
  explicit Typed(const std::string& input, bool keepOpen = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    in_ = fds[0];
    writer_ = fds[1];
    // Everything is written before anyone reads, so the input has to fit in the pipe's buffer.
    EXPECT_EQ(::write(writer_, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Once the writer is closed, a question that asks again after the last line sees the end of
    // input instead of hanging.
    if (!keepOpen) closeInput();
    out_ = std::tmpfile();
    channel_ = std::make_unique<ConsoleChannel>(in_, out_);
    user = std::make_unique<User>(0, channel_.get());
  }
  ~Typed() {
    // The User borrows the channel and the channel uses in_ and out_, so they go in that order,
    // before the descriptor and the file are closed.
    user.reset();
    channel_.reset();
    closeInput();
    ::close(in_);
    std::fclose(out_);
  }
  void closeInput() {
    if (writer_ >= 0) ::close(writer_);
    // Reset so that the destructor doesn't close the same number a second time.
    writer_ = -1;
  }
  std::string output() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out_)) > 0;) text.append(chunk, n);
    return text;
  }
  std::unique_ptr<User> user;

 private:
  int in_ = -1;
  int writer_ = -1;
  FILE* out_ = nullptr;
  std::unique_ptr<ConsoleChannel> channel_;
};

struct ChoiceCase {
  std::string typed;
  int defaultChoice;
  int matchMode;
  int caseMode;
  int expected;
  // Counts the refused lines, also when the input then runs out and the result is -1.
  int retries;  // "Please, answer with" lines
};

TEST(User, AskChoiceMatchesByModeAndAsksAgain) {
  // All rows use match mode 1, where case counts. With case mode 1 a leading part is enough, so
  // "O" gives 0 but "ok" is asked again; with case mode 0 "O" is refused and "OK" taken. In
  // "x\n\n" the empty line after the refusal picks the default.
  const ChoiceCase okCancel[] = {
      {"O\n", 0, 1, 1, 0, 0},      {"OK\n", 0, 1, 1, 0, 0},  {"C\n", 0, 1, 1, 1, 0},
      {"Cancel\n", 0, 1, 1, 1, 0}, {"ok\nC\n", 0, 1, 1, 1, 1}, {"x\n\n", 0, 1, 1, 0, 1},
      {"\n", 0, 1, 1, 0, 0},       {"OK\n", 0, 1, 0, 0, 0},  {"O\nOK\n", 0, 1, 0, 0, 1},
  };
  for (const ChoiceCase& c : okCancel) {
    Typed t(c.typed);
    EXPECT_EQ(t.user->askChoice("Go on?", c.defaultChoice, "OK", "Cancel", c.matchMode, c.caseMode), c.expected)
        << c.typed;
    std::string out = t.output();
    // rfind with position 0 tests that the output starts with the prompt.
    EXPECT_EQ(out.rfind("Go on? ([OK] or Cancel): ", 0), 0u) << out;
    size_t retries = 0;
    for (size_t at = 0; (at = out.find("Please, answer with OK or Cancel: ", at)) != std::string::npos; ++at) ++retries;
    EXPECT_EQ(retries, static_cast<size_t>(c.retries)) << c.typed;
  }
  // Match mode 0 ignores case but wants the whole word, so "y" is refused. In the last row match
  // mode 2 accepts no text at all: "yes" is refused once and the end of input gives -1.
  const ChoiceCase yesNo[] = {
      {"YES\n", 0, 0, 0, 0, 0}, {"y\nno\n", 0, 0, 0, 1, 1}, {"\n", 0, 0, 0, 0, 0},
      {"\nyes\n", 2, 0, 0, 0, 1}, {"yes\n", 0, 2, 0, -1, 1},
  };
  for (const ChoiceCase& c : yesNo) {
    Typed t(c.typed);
    EXPECT_EQ(t.user->askChoice("Sure", c.defaultChoice, "yes", "no", c.matchMode, c.caseMode), c.expected)
        << c.typed;
  }
  // 7 is neither 0 nor 1, so no answer is bracketed and the empty line is refused.
  Typed none("\n");
  EXPECT_EQ(none.user->askChoice("Q", 7, "a", "b", 0, 0), -1);  // input ran out
  EXPECT_EQ(none.output(), "Q (a or b): Please, answer with a or b: ");
}

TEST(User, AnAnswerLongerThanItsBufferIsCutNotSplit) {
  // 200 characters are one answer, not two: the rest of the line is dropped.
  Typed t(std::string(200, 'q') + "\nyes\n");
  // askChoice has room for 127 characters; the cut line of q's fits neither answer, and the
  // following "yes" gives 0.
  EXPECT_EQ(t.user->askChoice("Sure", 1, "yes", "no", 0, 0), 0);
  // The kept part of the number, 15 digits, is still far above 2, so the range check refuses it
  // and the next line picks item 1, index 0.
  Typed list("2" + std::string(40, '7') + "\n1\n");
  ZE::Table<const char*> items(4);
  items.append("a");
  items.append("b");
  EXPECT_EQ(list.user->askListChoice("Pick", -1, items, nullptr), 0);
  EXPECT_NE(list.output().find("Please, answer with a number (1 to 2)"), std::string::npos);
}

TEST(User, AskListChoiceRangeDisabledAndDefault) {
  ZE::Table<const char*> items(4);
  items.append("one");
  items.append("two");
  items.append("three");
  const uint8_t enabled[] = {1, 0, 1};
  struct Case {
    std::string typed;
    int defaultIndex;
    int expected;
    std::vector<std::string> shown;
  };
  // In the first row 0 and 9 are out of range, "abc" is no number, "2x" is read as 2, which is
  // disabled, and 3 gives index 2. The last row has no input at all, so the list is printed and
  // the result is -1.
  const Case cases[] = {
      {"0\nabc\n9\n2x\n3\n", -1, 2,
       {"Please, answer with a number (1 to 3)\nEnter", "Choice 2 is disabled, choose something else!\n"}},
      {"\n", 0, 0, {"Enter your choice [1-3, default is 1]: "}},
      // A disabled default is no default: an empty line asks again.
      {"\n\n1\n", 1, 0, {"Enter your choice [1-3]: Enter your choice [1-3]: Enter your choice [1-3]: "}},
      {"", -1, -1, {"Pick\n  1) one\n  2) two\n  3) three\n"}},
  };
  for (const Case& c : cases) {
    Typed t(c.typed);
    EXPECT_EQ(t.user->askListChoice("Pick", c.defaultIndex, items, enabled), c.expected) << c.typed;
    std::string out = t.output();
    for (const std::string& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << out;
  }
}

TEST(User, AskTextDefaultsAndPasswordKeys) {
  {
    Typed t("\n");
    char buffer[32];
    EXPECT_TRUE(t.user->askText("Folder", buffer, sizeof buffer, "", "C:\\Fallback", true));
    EXPECT_STREQ(buffer, "C:\\Fallback");
    EXPECT_EQ(t.output(), "Folder [C:\\Fallback]:");
  }
  {
    Typed t("  typed  \n");
    char buffer[32];
    // Surrounding blanks belong to the answer: the text isn't trimmed, and neither default
    // replaces it.
    EXPECT_TRUE(t.user->askText("Name", buffer, sizeof buffer, "cur", "fb", true));
    EXPECT_STREQ(buffer, "  typed  ");
    EXPECT_EQ(t.output(), "Name [cur]:");
  }
  {
    // Backspace at the first position stays there; ESC ends like Enter.
    Typed t(std::string("\b\bab\bc\x1bzz"));
    char buffer[32];
    // Both leading backspaces find nothing to remove; "a" and "b" are typed, "b" is taken back,
    // "c" follows and Escape ends the entry with "ac". The "zz" behind it stays unread.
    EXPECT_TRUE(t.user->askText("Password", buffer, sizeof buffer, "", "", false));
    EXPECT_STREQ(buffer, "ac");
    EXPECT_EQ(t.output(), "Password:\n");
  }
  {
    Typed t(std::string("abcdefgh\r"));
    char buffer[4];
    // Capacity 4 leaves room for three keys, and the entry ends at the third without waiting for
    // the carriage return.
    EXPECT_TRUE(t.user->askText("Pin", buffer, sizeof buffer, "", "", false));
    EXPECT_STREQ(buffer, "abc");
  }
  {
    Typed t("");
    char buffer[8];
    EXPECT_FALSE(t.user->askText("Gone", buffer, sizeof buffer, "", "", true));
  }
}

TEST(User, AbortEndsAReadInProgressAndEveryLaterQuestion) {
  // The writer stays open, so an empty pipe means waiting, not the end of input.
  Typed t("", true);
  std::thread aborter([&] {
    // Gives the question time to reach its read, so that the abort normally meets one in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t.user->abort();
  });
  auto start = std::chrono::steady_clock::now();
  // The default is 0, yet an abort must give -1 and not count as an empty line.
  EXPECT_EQ(t.user->askChoice("Wait", 0, "yes", "no", 0, 0), -1);
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  char buffer[8];
  // The abort lasts, so this returns false without reading, but the buffer still receives the
  // default.
  EXPECT_FALSE(t.user->askText("Later", buffer, sizeof buffer, "d", "", true));
  EXPECT_STREQ(buffer, "d");
  ZE::Table<const char*> items(2);
  items.append("x");
  EXPECT_EQ(t.user->askListChoice("Later", 0, items, nullptr), -1);
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { win::ensureRoot(); }
  // Writes through the host path below drive_c and returns the matching C: path, the form in which
  // the code under test is given it.
  std::string write(const char* name, const std::string& text) {
    std::ofstream(root_.path() + "/drive_c/" + name) << text;
    return std::string("C:\\") + name;
  }
  win::ScopedRoot root_;
};

std::string captured(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char chunk[512];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  return text;
}

TEST_F(Files, AutomatedOpensOnlyAnAnswersFile) {
  struct Case {
    std::string path;
    bool ok;
    std::string shown;
  };
  // The rows follow the checks in open: no name, a missing file, text that doesn't parse, a
  // document without DefValues, and a good file. For the broken one just the start of the message
  // is compared, since the parser's own text comes after it.
  const Case cases[] = {
      {"", true, ""},
      {"C:\\missing.xml", false, "The file \"C:\\missing.xml\" does not exist! Please specify existing file!\n"},
      {write("bad.xml", "<DefValues><Value>"), false, "Error parsing C:\\bad.xml: "},
      {write("other.xml", "<Other/>"), false,
       "The file \"C:\\other.xml\" is not a propper XML installation config file. The installation can not "
       "continue!\n"},
      {write("good.xml", "<DefValues><Value Name=\"A\" DataType=\"value\">1</Value></DefValues>"), true, ""},
  };
  for (const Case& c : cases) {
    FILE* out = std::tmpfile();
    Automated a(c.path.c_str(), 0, out);
    EXPECT_EQ(a.open(), c.ok) << c.path;
    std::string text = captured(out);
    if (c.shown.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text.rfind(c.shown, 0), 0u) << text;
    }
    std::fclose(out);
  }
}

TEST(Automated, AnswersWithTheDefaultsAndReportsTheOutcome) {
  FILE* out = std::tmpfile();
  Automated install(nullptr, 0, out);
  Automated uninstall(nullptr, 1, out);
  char buffer[4];
  EXPECT_TRUE(install.askText("p", buffer, sizeof buffer, "default", "fallback", true));
  // Seven characters are cut to the three that fit beside the terminating zero.
  EXPECT_STREQ(buffer, "def");
  ZE::Table<const char*> items(2);
  EXPECT_EQ(install.askChoice("p", 1, "a", "b", 0, 0), 1);
  // The list is empty and 5 is still returned: an automatic answer hands the default back without
  // a range check.
  EXPECT_EQ(install.askListChoice("p", 5, items, nullptr), 5);
  // Both objects write to the same file, so the order of these calls is the order of the expected
  // lines.
  install.reportResult(false);
  uninstall.reportResult(false);
  install.reportResult(true);
  uninstall.reportResult(true);
  EXPECT_EQ(captured(out),
            "Automatic installation was successful!\nAutomatic uninstallation was successful!\n"
            "The automatic installer has encountered an ERROR!\nThe automatic uninstaller has encountered an "
            "ERROR!\n");
  std::fclose(out);
}

// Supplies the missing runMain so that GenericUI can be created; the host function is called
// directly, without a dialog loop.
class Front : public GenericUI {
 public:
  Front() : GenericUI(0, 1) {}
  int runMain(HostFunction function, void* data, DialogManager*) override { return function(data); }
};

TEST_F(Files, InitInputProviderChoosesByMode) {
  Front ui;
  EXPECT_TRUE(ui.ignoresErrors());
  // No channel is set, so each User made here creates its own. Every later call deletes the
  // provider before it, and the last one goes with ui.
  EXPECT_EQ(ui.initInputProvider(""), 0);
  EXPECT_NE(dynamic_cast<User*>(ui.inputProvider()), nullptr);
  EXPECT_EQ(ui.initInputProvider("autoInstall"), 0);
  EXPECT_NE(dynamic_cast<Automated*>(ui.inputProvider()), nullptr);
  EXPECT_EQ(ui.initInputProvider("uninstall"), 0);
  EXPECT_NE(dynamic_cast<User*>(ui.inputProvider()), nullptr);
  EXPECT_EQ(ui.initInputProvider(write("answers.xml", "<DefValues/>").c_str()), 0);
  EXPECT_NE(dynamic_cast<Automated*>(ui.inputProvider()), nullptr);
  // A missing answers file leaves the questions to the person.
  EXPECT_EQ(ui.initInputProvider("C:\\nothing.xml"), 0);
  EXPECT_NE(dynamic_cast<User*>(ui.inputProvider()), nullptr);
}

}  // namespace
