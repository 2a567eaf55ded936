/*
 * Tests the console front end by running it in forked children attached to a pseudo-terminal or a
 * pipe. converse() plays a script of expected texts and typed replies and returns all the output,
 * which the parent then checks. The child prints its results as text, because its memory is
 * separate from the test's. Pager and notice tests need just a ConsoleUI, the field and cancel
 * tests build a Page with engine and flow, and the page test uses an installer that serves texts
 * from a table.
 */
#include "frontends/console_ui.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/dialog_records.h"
#include "engine/installer.h"
#include "frontends/dialog_manager.h"
#include "frontends/installer_entry.h"
#include "frontends/page_text.h"
#include "win/root.h"

namespace {

// One step of a conversation: wait until the output shows a text, then type.
struct Step {
  // Searched for from the end of the previous match, so the steps have to appear in order and a
  // repeated prompt needs a step of its own.
  std::string expect;
  // Left empty when the step only waits.
  std::string type;
};

struct Conversation {
  std::string output;  // carriage returns removed
  // The status as waitpid() fills it, not a plain exit code. It stays -1 if the pipe cannot be
  // created.
  int status = -1;
};

// A terminal turns each line feed into a carriage return and a line feed; dropping the former lets
// tests compare against plain "\n".
std::string withoutCR(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

// False stands for a timeout, an error or the end of the output alike, so a caller cannot take it
// as proof that the child has finished.
bool readSome(int fd, std::string& into, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  into.append(chunk, static_cast<size_t>(n));
  return true;
}

// Runs body in a child whose console is a pseudo-terminal of the given size (or,
// with rows 0, whose standard output is a pipe) and talks to it.
Conversation converse(const std::function<void()>& body, const std::vector<Step>& steps, int rows = 12, int columns = 80) {
  Conversation run;
  int master = -1;
  pid_t pid;
  if (rows > 0) {
    winsize ws = {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    pid = ::forkpty(&master, nullptr, nullptr, &ws);
  } else {
    // Here master is the read end of a pipe, so nothing can be typed to the child: steps for rows
    // 0 must leave their reply empty.
    int fds[2];
    if (::pipe(fds) != 0) return run;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
    } else {
      ::close(fds[1]);
      master = fds[0];
    }
  }
  if (pid == 0) {
    // A failed expectation inside body would be recorded in the child and lost, so bodies print
    // values and the parent checks them.
    body();
    // _exit() does not flush stdio buffers, and without this flush output to a pipe could be lost.
    std::fflush(stdout);
    ::_exit(0);
  }
  std::string raw;
  size_t seen = 0;
  // One limit of 20 seconds covers all the steps and the final read together.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (const Step& step : steps) {
    for (;;) {
      // The position in seen refers to the text without carriage returns. It stays valid when the
      // text is rebuilt, because output is only ever added at the end.
      std::string plain = withoutCR(raw);
      size_t at = plain.find(step.expect, seen);
      if (at != std::string::npos) {
        seen = at + step.expect.size();
        break;
      }
      // A failed read is taken as a pause until the deadline passes; only then is the missing text
      // reported and the child killed.
      if (std::chrono::steady_clock::now() > deadline || !readSome(master, raw, 200)) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "no \"" << step.expect << "\" in:\n" << withoutCR(raw);
          ::kill(pid, SIGKILL);
          break;
        }
      }
    }
    // The reply is sent only after its prompt has appeared, so an earlier question cannot swallow
    // it.
    if (!step.type.empty() && ::write(master, step.type.data(), step.type.size()) < 0) break;
  }
  // Read until the child closes its end: on a loaded machine a pause is not the end.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {master, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready < 0) break;
    if (ready == 0) continue;
    char chunk[4096];
    ssize_t n = ::read(master, chunk, sizeof chunk);
    // A closed pipe reads as 0, while a pseudo-terminal on Linux gives an error once the child's
    // side is closed; both mean the end.
    if (n <= 0) break;
    raw.append(chunk, static_cast<size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = status;
  run.output = withoutCR(raw);
  return run;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Every line ends in a line feed, so the pager counts exactly n lines.
std::string lines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

constexpr const char* kNextPage = "Press ENTER for the next page...";

TEST(ConsolePager, ATextOfTwoFullPagesWaitsTwice) {
  Conversation run = converse(
      [] {
        ConsoleUI ui(0, 0, 0);
        ui.initInputProvider("");
        ui.page(lines(20).c_str(), false);  // rows 12: pages of 10 lines
        std::printf("END\n");
      },
      {{kNextPage, "\n"}, {kNextPage, "\n"}, {"END", ""}});
  EXPECT_EQ(count(run.output, kNextPage), 2) << run.output;
  EXPECT_NE(run.output.find("line 10\n"), std::string::npos);
  EXPECT_LT(run.output.find("line 10\n"), run.output.find(kNextPage));
  // The second wait follows the last line: none comes after it.
  EXPECT_LT(run.output.find("line 20\n"), run.output.rfind(kNextPage));
  // Of the four line feeds after the last prompt, one belongs to the Enter key and three are
  // printed by page().
  EXPECT_EQ(run.output.substr(run.output.rfind(kNextPage)), std::string(kNextPage) + "\n\n\n\nEND\n");
}

TEST(ConsolePager, APartPageWaitsOnceMoreAtTheEnd) {
  Conversation run = converse(
      [] {
        ConsoleUI ui(0, 0, 0);
        ui.initInputProvider("");
        ui.page(lines(15).c_str(), false);
        std::printf("END\n");
      },
      {{kNextPage, "\n"}, {kNextPage, "\n"}, {"END", ""}});
  EXPECT_EQ(count(run.output, kNextPage), 2);
}

// A pipe has no console size, so the pager prints everything at once. The exact comparison also
// shows that no prompt was mixed in.
TEST(ConsolePager, RedirectedOutputIsPrintedWhole) {
  Conversation run = converse(
      [] {
        ConsoleUI ui(0, 0, 0);
        ui.initInputProvider("");
        ui.page(lines(40).c_str(), false);
      },
      {}, 0);
  EXPECT_EQ(run.output, lines(40));
}

// The same 20 lines are paged twice in quiet mode: with ignoreQuiet false they are collected and
// printed without a prompt, with true they stop after each full page.
TEST(ConsolePager, QuietPagesOnlyWhatIgnoresQuiet) {
  Conversation quiet = converse(
      [] {
        ConsoleUI ui(0, 0, 1);
        ui.initInputProvider("");
        ui.page(lines(20).c_str(), false);
        std::printf("END\n");
      },
      {{"END", ""}});
  EXPECT_EQ(count(quiet.output, kNextPage), 0);
  Conversation shown = converse(
      [] {
        ConsoleUI ui(0, 0, 1);
        ui.initInputProvider("");
        ui.page(lines(20).c_str(), true);
        std::printf("END\n");
      },
      {{kNextPage, "\n"}, {kNextPage, "\n"}, {"END", ""}});
  EXPECT_EQ(count(shown.output, kNextPage), 2);
}

// Each case needs a child of its own, since the colour choice is cached for the life of a process.
// Setting the variable there also leaves the test's own environment alone.
TEST(ConsoleNotice, ColourOutputSetToZeroStripsEscapes) {
  auto notice = [](const char* colour) {
    return [colour] {
      if (colour)
        ::setenv("ZUBRA_INSTALLER_COLOR_OUTPUT", colour, 1);
      else
        ::unsetenv("ZUBRA_INSTALLER_COLOR_OUTPUT");
      ConsoleUI ui(0, 0, 0);
      // Kind 1 without a title gets the default warning title. The next call sets bit 1 of flags,
      // which leaves the title out.
      ui.showNotice("Something happened", nullptr, 1, 0);
      ui.showNotice("No title", nullptr, 0, 1);
    };
  };
  Conversation plain = converse(notice("0"), {{"No title", ""}});
  EXPECT_EQ(plain.output, "[Zubra Group Installer Warning]\nSomething happened\nNo title\n");
  Conversation coloured = converse(notice(nullptr), {{"No title", ""}});
  EXPECT_NE(coloured.output.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.output.find("[Zubra Group Installer Warning]"), std::string::npos);
  // "on" does not parse as a number, so the default, colours on, stays in force.
  Conversation unreadable = converse(notice("on"), {{"No title", ""}});
  EXPECT_NE(unreadable.output.find('\x1b'), std::string::npos);
}

// An engine with one page of fields, its flow and the console front end.
struct Page {
  // Members are destroyed in reverse order, so the flow, which holds pointers to the installer and
  // the front end, goes before both of them.
  win::ScopedRoot root;
  Installer installer;
  ConsoleUI ui{0, 0, 0};
  frontends::DialogManager flow{&installer, &ui, nullptr};
  Page() {
    win::ensureRoot();
    installer.variables.init("test", &installer, nullptr);
    ui.setInstaller(&installer);
    ui.setDialogManager(&flow);
    ui.initInputProvider("");
    // field() adds to dialogs[0], so one empty dialog has to exist first.
    installer.dialogs.append(InstallDialog());
  }
  // The reference points into the table, and adding another field may move the records. Finish
  // filling in one field before calling this again. Label and variable must fit the record's
  // arrays.
  FieldDesc& field(int kind, const char* label, const char* variable) {
    FieldDesc f;
    f.kind = kind;
    std::strcpy(f.label, label);
    std::strcpy(f.variable, variable);
    installer.dialogs[0].fields.append(f);
    return installer.dialogs[0].fields[installer.dialogs[0].fields.count() - 1];
  }
  std::string value(const char* name) {
    char buffer[1560] = {};
    installer.variables.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }
};

// Each answer is checked by the value it leaves in its variable. The radio field stores an index
// from 0, so typing 3 gives R=2.
TEST(ConsoleFields, DirectoryCheckBoxAndRadioAnswers) {
  Conversation run = converse(
      [] {
        Page p;
        p.field(30, "Install to", "DIR");
        p.installer.variables.setDefaultValue("DIR", "C:\\Default");
        p.field(31, "Shortcut", "CB");
        // Outside -1 to 1, so the check box has no default: the empty answer is turned down and
        // the question is put again.
        p.installer.variables.setVariable("CB", "7");
        FieldDesc& radio = p.field(32, "Kind", "R");
        std::strcpy(radio.content, "full;lite;none");
        std::strcpy(radio.description, "everything;some");
        // Disables only the first choice; the other two have no entry and stay enabled. Typing 1
        // is therefore refused.
        std::strcpy(radio.enable, "0");
        // Index 1 is the second choice, which the prompt offers as default 2.
        p.installer.variables.setVariable("R", "1");
        // createField() has no class for kind 34, so the field is passed over and its label must
        // not be printed.
        p.field(34, "Not asked", "P");
        p.ui.showFields(0, -1);
        std::printf("\nDIR=%s CB=%s R=%s\n", p.value("DIR").c_str(), p.value("CB").c_str(), p.value("R").c_str());
      },
      {{"Install to [C:\\Default]:", "  d:/some//path/ \n"},
       {"Shortcut (no or yes): ", "\n"},
       {"Please, answer with no or yes: ", "YES\n"},
       {"  1) full: everything\n  2) lite: some\n  3) none\n", ""},
       {"Enter your choice [1-3, default is 2]: ", "1\n"},
       {"Choice 1 is disabled, choose something else!", "3\n"},
       {"R=", ""}});
  EXPECT_NE(run.output.find("DIR=d:\\some\\path\\ CB=1 R=2"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Not asked"), std::string::npos);
}

TEST(ConsoleFields, EmptyAnswerTakesTheCurrentValue) {
  Conversation run = converse(
      [] {
        Page p;
        p.field(36, "Name", "NAME");
        // The prompt shows the value with its spaces, but the accepted answer is trimmed before it
        // is stored, giving "current".
        p.installer.variables.setVariable("NAME", "  current  ");
        // Typed as a, b, DEL, c: the DEL takes back the b, and "ac" is stored.
        p.field(37, "Secret", "PW");
        p.ui.showFields(0, -1);
        std::printf("\nNAME=<%s> PW=<%s>\n", p.value("NAME").c_str(), p.value("PW").c_str());
      },
      {{"Name [  current  ]:", "\n"}, {"Secret:", "ab\x7f" "c\n"}, {"PW=", ""}});
  EXPECT_NE(run.output.find("NAME=<current> PW=<ac>"), std::string::npos) << run.output;
  // The password is not echoed.
  EXPECT_EQ(run.output.find("ab"), std::string::npos);
}

struct CancelCase {
  int state;
  const char* text;
  // True where the cancel is accepted, which ends the open question and requests the exit.
  bool aborts;
};

// States 1 and 5 refuse the interrupt and 0 and 3 accept it. A refusal must leave the question
// open, so "typed" is still read as its answer; an accepted cancel ends the question without a
// reply.
TEST(ConsoleCancel, InterruptTextsPerInstallerState) {
  const CancelCase cases[] = {
      {0, "[CTRL-C] Aborting installation...", true},
      {1, "[CTRL-C] The installation is running and can not be aborted!", false},
      {5, "[CTRL-C] The installer is busy and cannot be interrupted", false},
      {3, "[CTRL-C] Aborting installation...", true},
  };
  for (const CancelCase& c : cases) {
    Conversation run = converse(
        [state = c.state] {
          ConsoleSignalWatcher signals;
          Page p;
          setCurrentDialogManager(&p.flow);
          p.installer.setInstallerState(state);
          char answer[64] = {};
          bool ok = p.ui.inputProvider()->askText("Name", answer, sizeof answer, "", "", true);
          std::printf("\nok=%d answer=%s exit=%d\n", ok ? 1 : 0, answer, p.flow.exitRequested());
          // Withdrawn before the Page is destroyed, so that no pointer to a dead flow stays
          // registered.
          setCurrentDialogManager(nullptr);
        },
        c.aborts ? std::vector<Step>{{"Name:", "\x03"}, {c.text, ""}, {"exit=", ""}}
                 : std::vector<Step>{{"Name:", "\x03"}, {c.text, "typed\n"}, {"exit=", ""}});
    if (c.aborts) {
      EXPECT_NE(run.output.find("ok=0 answer= exit=1"), std::string::npos) << run.output;
    } else {
      EXPECT_NE(run.output.find("ok=1 answer=typed exit=0"), std::string::npos) << run.output;
    }
  }
}

// Page texts come from the payload; here from a table.
class PagedInstaller : public Installer {
 public:
  void GetAliasData(ZUtils::ErrorCode& error, const char* alias, AliasData& data) override {
    std::string text = std::strcmp(alias, "licence.rtf") == 0 ? "{\\rtf1 Licence \\b terms\\b0\\par end}"
                       : std::strcmp(alias, "notes.md") == 0  ? "# Notes\n\n- first\n- second\n"
                                                              : "";
    // An alias that is not in the table fails, which lets the front end show nothing for it.
    if (text.empty()) {
      error = ZUtils::ErrorCode::failure("test", -1, "no such alias");
      return;
    }
    error = {};
    // The bytes carry no terminating zero, so the converters have to go by data.size.
    data.data = static_cast<char*>(ZUtils::heapAlloc(text.size()));
    std::memcpy(data.data, text.data(), text.size());
    data.size = static_cast<int64_t>(text.size());
  }
};

// Elements are shown in the order of these calls. The extra byte holds the terminating zero,
// because this text is read as a C string.
void element(Installer& installer, int kind, const char* text, const char* details) {
  StaticElementDesc e;
  e.kind = kind;
  std::strcpy(e.details, details);
  e.text = static_cast<char*>(ZUtils::heapAlloc(std::strlen(text) + 1));
  std::strcpy(e.text, text);
  installer.dialogs[0].staticElements.append(e);
}

// Output goes to a pipe, so there is no console size and texts are not split into pages. No step
// types anything, so the waits for Enter must pass by themselves with this input setup.
std::string pageOutput(int quiet) {
  Conversation run = converse(
      [quiet] {
        win::ScopedRoot root;
        win::ensureRoot();
        PagedInstaller installer;
        installer.variables.init("test", &installer, nullptr);
        installer.variables.setVariable("NAME", "World");
        installer.dialogs.append(InstallDialog());
        // Covers two things at once: [NAME] is expanded to World, and the control character 1 is
        // dropped before printing.
        element(installer, 10, "Hello [NAME]\x01!", "");
        element(installer, 10, "Quiet text", "IgnoreQuiet");
        element(installer, 13, "licence.rtf", "IgnoreQuiet");
        element(installer, 19, "notes.md", "ZubraMarkdown");
        element(installer, 20, "notes.md", "");
        ConsoleUI ui(0, 0, quiet);
        ui.setInstaller(&installer);
        ui.setConverters(pageTextReaders());
        ui.initInputProvider("autoInstall");
        // Makes the page start at element 0 whatever the process has shown before.
        ConsoleUI::resetPageMemory();
        ui.showSubDialog(0, -1);
        std::printf("END\n");
      },
      {{"END", ""}}, 0);
  return run.output;
}

// Quiet mode hides "Quiet text" although its details say IgnoreQuiet, as plain texts do not look
// at that word. The licence has the same word and is shown, because rich texts do. The notes have
// only ZubraMarkdown and so appear in the normal run alone.
TEST(ConsolePage, TextsRichTextsAndMarkupByQuietMode) {
  std::string shown = pageOutput(0);
  EXPECT_NE(shown.find("Hello World!\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Quiet text\n"), std::string::npos);
  EXPECT_NE(shown.find("Licence terms"), std::string::npos) << shown;
  EXPECT_NE(shown.find("first"), std::string::npos) << shown;
  EXPECT_EQ(count(shown, "first"), 1) << shown;  // the plain view without markup shows nothing
  std::string quiet = pageOutput(1);
  EXPECT_EQ(quiet.find("Hello"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("Quiet text"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("Licence terms"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("first"), std::string::npos) << quiet;
}

}  // namespace
