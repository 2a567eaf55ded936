// Stepping through the dialogs as each build does it: every case runs once per
// dialect and holds the answer of each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dialog_records.h"
#include "engine/dlg_condition.h"
#include "engine/engine_test_support.h"
#include "frontends/dialog_manager.h"
#include "system/wini.h"
#include "system/zutils/dialect.h"
#include "win/process_table.h"
#include "win/root.h"

namespace {

using engine_test::RecordingConsole;
using ZUtils::Dialect;

constexpr Dialect kBoth[] = {Dialect::kMain, Dialect::kSecond};
const char* nameOf(Dialect d) { return d == Dialect::kMain ? "main" : "second"; }

class Engine : public Wini {
 public:
  Engine() : Wini(0, 0, 0, true) {}
  ZUtils::ErrorCode registerApplication() override { return {}; }
};

class Recorder : public InstallerUI {
 public:
  void setTaskState(const char* name, const char* label, int state) override {
    tasks.push_back(std::string(name) + " " + std::to_string(state));
  }
  void addDetailText(const char* text, int) override {
    if (text) details.push_back(text);
  }
  frontends::DialogManager* getDialogManager() override { return flow; }
  frontends::DialogManager* flow = nullptr;
  std::vector<std::string> tasks;
  std::vector<std::string> details;
};

// One engine in one dialect; in the second the engine owns the stepping.
struct Steps {
  explicit Steps(Dialect d) : flow(new frontends::DialogManager(&engine, &ui, &log)) {
    win::ensureRoot();
    engine.setDialect(d);
    EXPECT_FALSE(engine.variables.init("test", &engine, nullptr));
    ui.flow = flow;
    if (ZUtils::isSecondDialect(d)) engine.adoptDialogStepper(flow);
  }
  ~Steps() {
    if (engine.dialogStepper() != flow) delete flow;
  }
  InstallDialog& add(const char* name, const char* condition = "") {
    InstallDialog d;
    std::strcpy(d.name, name);
    std::strcpy(d.condition, condition);
    d.elementIndex = engine.description.findNextByName(name, lastElement(name));
    engine.dialogs.append(std::move(d));
    return engine.dialogs[engine.dialogs.count() - 1];
  }
  int lastElement(const char* name) {
    int last = -1;
    for (InstallDialog& d : engine.dialogs)
      if (std::strcmp(d.name, name) == 0) last = d.elementIndex;
    return last;
  }
  void sub(InstallDialog& parent, const char* name) {
    InstallDialog d;
    std::strcpy(d.name, name);
    parent.kindFlags |= InstallDialog::kHasSubDialogs;
    parent.subDialogs.append(std::move(d));
    TaskDesc task;
    std::snprintf(task.name, sizeof task.name, "%s", name);
    std::snprintf(task.currentLabel, sizeof task.currentLabel, "doing");
    parent.tasks.append(task);
  }
  std::string variable(const char* name) {
    char value[512] = "";
    engine.variables.getVariable(name, value, sizeof value);
    return value;
  }
  void describe(const char* xml) {
    ASSERT_FALSE(engine.description.parseText(xml, static_cast<int64_t>(std::strlen(xml)), -1, 127));
  }

  // The flow the engine may own refers to the log and the front end: they outlive it.
  win::ScopedRoot root;
  RecordingConsole log;
  Recorder ui;
  Engine engine;
  frontends::DialogManager* flow;
};

TriggerDesc assign(uint32_t on, const char* variable, const char* value) {
  TriggerDesc t;
  t.evaluateOn = on;
  t.type = TriggerDesc::kVarChange;
  std::strcpy(t.variable, variable);
  std::strcpy(t.value, value);
  return t;
}

// The main build runs a page's End triggers before it looks for the next page; the
// second chooses the next page first and runs them as it enters it.
TEST(DialogStepping, EndTriggersThatHideTheNextDialog) {
  const int entered[] = {2, 1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Steps r(kBoth[i]);
    r.add("Welcome").triggers.append(assign(TriggerDesc::kOnEnd, "SHOW", "0"));
    r.add("Hidden", "[SHOW] == 1");
    r.add("Last");
    r.flow->startDialogs();
    // Entering the first dialog ran its End triggers too, in both builds.
    EXPECT_EQ(r.variable("SHOW"), "0");
    r.engine.variables.setVariable("SHOW", "1");
    EXPECT_EQ(r.engine.getCurrentDialog(), i == 0 ? -1 : 0);  // the engine's position in the second only
    r.flow->shiftDialogNext(1);
    EXPECT_EQ(r.flow->position().dialog, entered[i]);
    EXPECT_EQ(r.variable("SHOW"), "0");
    if (kBoth[i] == Dialect::kSecond) {
      EXPECT_EQ(r.engine.getCurrentDialog(), 1);
      EXPECT_EQ(r.engine.getCurrentSubDialog(), -1);
      // The End triggers ran once, on entry of the dialog after it.
      r.engine.variables.setVariable("SHOW", "1");
      r.flow->shiftDialogNext(1);
      EXPECT_EQ(r.engine.getCurrentDialog(), 2);
      EXPECT_EQ(r.variable("SHOW"), "1");
    }
  }
}

TEST(DialogStepping, TwoRunningAppsDialogs) {
  const char* xml =
      "<Dialogs><RunningApps><TestApp>first.exe</TestApp></RunningApps><Middle/>"
      "<RunningApps><TestApp>second.exe</TestApp><TestApp>third.exe</TestApp></RunningApps></Dialogs>";
  const bool shared[] = {false, true};
  // The installer state a satisfied check leaves: reset in the main build, untouched in the second.
  const int stateAfter[] = {0, 7};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Steps r(kBoth[i]);
    r.describe(xml);
    for (const char* name : {"Start", "RunningApps", "Middle", "RunningApps", "After"}) r.add(name);
    ASSERT_NE(r.engine.dialogs[1].elementIndex, r.engine.dialogs[3].elementIndex);
    r.flow->startDialogs();
    win::DWORD first = win::addRunningProgram("C:\\Tools\\first.exe", false);
    r.flow->shiftDialogNext(1);
    EXPECT_EQ(r.flow->position().dialog, 1);
    EXPECT_EQ(r.engine.getInstallerState(), 3);
    EXPECT_TRUE(win::removeRunningProgram(first));
    win::DWORD third = win::addRunningProgram("C:\\Tools\\third.exe", false);
    r.flow->shiftDialogNext(1);
    EXPECT_EQ(r.flow->position().dialog, 2);
    r.flow->shiftDialogNext(1);
    EXPECT_EQ(r.flow->position().dialog, 3);  // held by third.exe

    DlgCondition* one = r.engine.dialogs[1].dialogCondition.get();
    DlgCondition* two = r.engine.dialogs[3].dialogCondition.get();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one == two, shared[i]);
    // The dialog entered last decides what the first dialog's condition lists.
    auto* listed = static_cast<RunningAppsCondition*>(one);
    ASSERT_EQ(listed->entries.count(), shared[i] ? 2 : 1);
    EXPECT_STREQ(listed->entries[0].moduleName.text(), shared[i] ? "second.exe" : "first.exe");
    EXPECT_EQ(one->check(&r.engine, &r.ui), !shared[i]);
    EXPECT_FALSE(two->check(&r.engine, &r.ui));

    EXPECT_TRUE(win::removeRunningProgram(third));
    r.engine.setInstallerState(7);
    r.flow->enterDialog(3);
    EXPECT_EQ(r.engine.getInstallerState(), stateAfter[i]);
  }
}

// A failed step's result stays through a successful registration in the second build,
// so the registration's task is marked failed too.
TEST(DialogStepping, ARegistrationAfterAFailedStep) {
  const int registrationState[] = {2, 3};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Steps r(kBoth[i]);
    InstallDialog& steps = r.add("Steps");
    r.sub(steps, "EmbeddedInstall");  // no InstallerAlias: fails
    r.sub(steps, "RegisterApplication");
    r.sub(steps, "Done");
    r.flow->startDialogs();
    EXPECT_NE(r.flow->lastResult(), 0);
    r.flow->shiftDialogNext(1);
    r.flow->shiftDialogNext(1);
    EXPECT_EQ(r.flow->position().sub, 2);
    const std::vector<std::string> marks = {"EmbeddedInstall 1", "EmbeddedInstall 3", "RegisterApplication 1",
                                            "RegisterApplication " + std::to_string(registrationState[i]),
                                            "Done 1"};
    EXPECT_EQ(r.ui.tasks, marks);
    EXPECT_EQ(r.log.count("*** ALERT! A \"EmbeddedInstall\" dialog without specified \"InstallerAlias\" attribute"), 1);
    if (kBoth[i] == Dialect::kSecond) {
      EXPECT_EQ(r.engine.hasDialogSequenceFailed(), 1);
    }
  }
}

}  // namespace
