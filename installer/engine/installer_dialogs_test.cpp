/*
 * Checks the dialog tree that an Installer holds: index lookups with their fallback values, the
 * mask telling which parts of a dialog depend on a variable, and what a copied dialog shares or
 * duplicates. The fixture fills the tree by hand instead of parsing a description, and each test
 * gets a fresh one. Dialog 0 carries one sub-dialog and dialog 1 has none; a sub-dialog index of
 * -1 asks for the main dialog itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/installer.h"

namespace {

// Two dialogs; the first has sub-dialogs, a task and elements that name variables.
class InstallerDialogs : public ::testing::Test {
 protected:
  // The tree is built from the leaves up. The locals die when SetUp ends while the tests read the
  // tree afterwards, so append has to store copies, and a part must be complete before it is
  // appended.
  void SetUp() override {
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, nullptr).ok());
    InstallDialog main;
    std::strcpy(main.name, "Options");
    main.width = 800;
    main.height = 600;
    main.kindFlags = InstallDialog::kHasSubDialogs;
    main.backgroundColour = 0xFF112233;
    TaskDesc task;
    std::strcpy(task.enableCondition, "[TASKS_ON] == 1");
    main.tasks.append(task);
    InstallDialog sub;
    std::strcpy(sub.name, "Paths");
    sub.foregroundColour = 0xFF445566;
    FieldDesc field;
    std::strcpy(field.variable, "DERIVED");
    std::strcpy(field.validationVariable, "VALID_DIR");
    sub.fields.append(field);
    StaticElementDesc warning;
    std::strcpy(warning.condition, "[HINT] == 0");
    // Eight bytes hold the seven letters and the terminating zero. Unlike the names, this text is
    // a separate heap block, so a copied element needs a block of its own.
    warning.text = static_cast<char*>(ZUtils::heapAlloc(8));
    std::strcpy(warning.text, "warning");
    sub.staticElements.append(warning);
    ButtonDesc button;
    std::strcpy(button.enableCondition, "'[ACCEPT]' == 'yes'");
    sub.buttons.append(button);
    TriggerDesc trigger;
    std::strcpy(trigger.condition, "[MODE] == 2");
    // This value is added to the mask when the trigger's condition names the variable, so MODE
    // yields 8, the same bit that ACCEPT yields through the button.
    trigger.updateMask = 8;
    sub.triggers.append(trigger);
    TriggerDesc bound;
    bound.type = TriggerDesc::kFieldBound;
    std::strcpy(bound.variable, "INSTDIR");
    sub.triggers.append(bound);
    main.subDialogs.append(sub);
    installer.dialogs.append(main);
    InstallDialog second;
    std::strcpy(second.name, "Finish");
    installer.dialogs.append(second);
    installer.variables.storeVariable("DERIVED", nullptr, "$BASE\\sub", VariableRecord::kRecalculate,
                                      nullptr);
  }

  Installer installer;
};

TEST_F(InstallerDialogs, GettersStayInRange) {
  EXPECT_EQ(installer.getDialogCount(), 2);
  EXPECT_EQ(installer.getDialogWidth(0), 800);
  // The second dialog sets no height, so 520 is the default of InstallDialog.
  EXPECT_EQ(installer.getDialogHeight(1), 520);
  EXPECT_EQ(installer.getDialogWidth(2), -1);  // the count as index
  EXPECT_EQ(installer.getDialogHeight(-1), -1);
  EXPECT_EQ(installer.getSubDialogCount(0), 1);
  EXPECT_EQ(installer.getSubDialogCount(5), 0);
  EXPECT_STREQ(installer.getDialog(0, 0)->name, "Paths");
  EXPECT_EQ(installer.getDialog(0, 1), nullptr);
  EXPECT_EQ(installer.getDialog(2, -1), nullptr);
  EXPECT_EQ(installer.getFieldCount(0, 0), 1);
  // The main dialog has no field of its own, and those of its sub-dialog are not counted in.
  EXPECT_EQ(installer.getFieldCount(0, -1), 0);
  EXPECT_STREQ(installer.getField(0, 0, 0)->variable, "DERIVED");
  EXPECT_EQ(installer.getField(0, 1, 0), nullptr);
  EXPECT_STREQ(installer.getStaticElement(0, 0, 0)->text, "warning");
  EXPECT_EQ(installer.getStaticElementCount(1, -1), 0);
  EXPECT_NE(installer.getButton(0, 0, 0), nullptr);
  EXPECT_EQ(installer.getButtonCount(0, 3), 0);
  EXPECT_EQ(installer.getTaskCount(0), 1);
  // An unknown dialog gives -1 here, whereas getSubDialogCount gives 0 for one.
  EXPECT_EQ(installer.getTaskCount(2), -1);
  EXPECT_NE(installer.getTask(0, 0), nullptr);
  EXPECT_EQ(installer.getTask(0, 1), nullptr);
  DialogColours colours = installer.getDialogColours(0, -1);
  EXPECT_EQ(colours.background, 0xFF112233u);
  // No foreground was set on the main dialog, so the fallback 0xFFFFFF comes back. Dialog 9 below
  // gives the same value, so a caller cannot tell an unset colour from a wrong index.
  EXPECT_EQ(colours.foreground, 0xFFFFFFu);
  EXPECT_EQ(installer.getDialogColours(0, 0).foreground, 0xFF445566u);
  EXPECT_EQ(installer.getDialogColours(9, 0).background, 0xFFFFFFu);
  // 29 is the last valid theme index; 30 and -1 get the fallback instead of reading outside the
  // array.
  installer.themeColours.colours[29] = 0xFF000000;
  EXPECT_EQ(installer.getThemeColour(29), 0xFF000000u);
  EXPECT_EQ(installer.getThemeColour(30), 0xFFFFFFu);
  EXPECT_EQ(installer.getThemeColour(-1), 0xFFFFFFu);
  EXPECT_STREQ(ThemeColours::kKeys[13], "ProgressBarForeground");
  EXPECT_STREQ(ThemeColours::kKeys[29], "CheckBoxCheckMark");
  installer.hasExitConfirmation = 1;
  EXPECT_EQ(installer.getExitConfirmationDialog(), &installer.exitConfirmationDialog);
}

// The bits seen here are 1 for static elements, 2 for fields, 4 for tasks and 8 for buttons.
TEST_F(InstallerDialogs, UpdateMaskNamesThePartsThatReferToAVariable) {
  struct Case {
    const char* variable;
    int subDialog;
    int mask;
  } cases[] = {
      {"TASKS_ON", 0, 4},  // tasks of the main dialog also for a sub-dialog
      {"HINT", 0, 1},     {"ACCEPT", 0, 8},    {"MODE", 0, 8},  // a trigger's condition adds its update list
      {"INSTDIR", 0, 2},                                        // a field-bound trigger
      {"BASE", 0, 2},                                           // the field's variable is computed from $BASE
      {"OTHER", 0, 0},    {"TASKS_ON", -1, 4},                  // the main dialog itself
      {"ACCEPT", -1, 0},  {"ACCEPT", 5, 0},                     // out of range: the main dialog
  };
  for (const Case& c : cases)
    EXPECT_EQ(installer.getDialogUpdateMask(c.variable, 0, c.subDialog), c.mask)
        << c.variable << " " << c.subDialog;
  EXPECT_EQ(installer.getDialogUpdateMask(nullptr, 0, 0), 0);
  EXPECT_EQ(installer.getDialogUpdateMask("ACCEPT", 2, 0), 0);
  // A static element that names a field's validation variable is refreshed for any
  // variable: the validation may have changed.
  std::strcpy(installer.dialogs[0].subDialogs[0].fields[0].validationVariable, "HINT");
  // The warning's condition names HINT, now also the field's validation variable, so bit 1 is set
  // although nothing refers to OTHER.
  EXPECT_EQ(installer.getDialogUpdateMask("OTHER", 0, 0), 1);
  // Without the sub-dialog flag the main dialog is examined.
  installer.dialogs[0].kindFlags = 0;
  // The button naming ACCEPT sits in the sub-dialog; with the flag set the same call gave 8.
  EXPECT_EQ(installer.getDialogUpdateMask("ACCEPT", 0, 0), 0);
}

TEST_F(InstallerDialogs, CopiesShareConditionsAndCopyTexts) {
  // Counts its own destructions in the test's variable, which shows when the last reference is
  // gone.
  class Always : public DlgCondition {
   public:
    explicit Always(int* deleted) : deleted_(deleted) {}
    ~Always() override { ++*deleted_; }
    bool check(Installer*, InstallerUI*) override { return true; }
    int* deleted_;
  };
  int deleted = 0;
  {
    InstallDialog original = installer.dialogs[0];
    original.dialogCondition = DlgConditionRef(new Always(&deleted));
    InstallDialog copy(original);
    EXPECT_EQ(copy.dialogCondition.get(), original.dialogCondition.get());
    ASSERT_EQ(copy.subDialogs.count(), 1);
    EXPECT_NE(copy.subDialogs[0].staticElements[0].text, original.subDialogs[0].staticElements[0].text);
    EXPECT_STREQ(copy.subDialogs[0].staticElements[0].text, "warning");
    EXPECT_EQ(copy.width, 800);
    EXPECT_STREQ(copy.name, "Options");
    // The copy still holds the condition, so dropping the original's reference must not delete it.
    original.dialogCondition.reset();
    EXPECT_EQ(deleted, 0);
  }
  // Both dialogs are gone after the block; 2 here would mean a double delete.
  EXPECT_EQ(deleted, 1);
}

}  // namespace
