// The Installer's getters of the dialog records, the colour theme and the update
// mask the front ends use to refresh a page when a variable changes.
#include <cstdio>
#include <cstring>

#include "engine/installer.h"

namespace {

// Looks up dialog records by index and works out which parts of a page depend on a variable. Table
// lookups go through itemAt, so an index out of range gives null instead of a read past the end.
// Getters that take m go through getDialog, and the pointers they return lead into the installer's
// own tables. getDialogUpdateMask scans the same records and combines its findings into one bit
// mask.
bool contains(const char* text, const char* name) {
  // A substring match, not a whole-name one: DIR is also found in a condition that names INSTDIR.
  return text && *text && std::strstr(text, name) != nullptr;
}

template <typename T>
T* itemAt(ZE::Table<T>& table, int i) {
  return i >= 0 && i < table.count() ? &table[i] : nullptr;
}

}  // namespace

InstallDialog* Installer::getExitConfirmationDialog() {
  return hasExitConfirmation ? &exitConfirmationDialog : nullptr;
}

InstallDialog* Installer::getDialog(int n, int m) {
  InstallDialog* dialog = itemAt(dialogs, n);
  // A negative m means the main dialog itself; from 0 up it picks a sub-dialog, or null past the
  // last.
  if (!dialog || m < 0) return dialog;
  return itemAt(dialog->subDialogs, m);
}

int Installer::getDialogWidth(int n) {
  InstallDialog* dialog = itemAt(dialogs, n);
  return dialog ? dialog->width : -1;
}

int Installer::getDialogHeight(int n) {
  InstallDialog* dialog = itemAt(dialogs, n);
  return dialog ? dialog->height : -1;
}

int Installer::getSubDialogCount(int n) {
  InstallDialog* dialog = itemAt(dialogs, n);
  return dialog ? dialog->subDialogs.count() : 0;
}

StaticElementDesc* Installer::getStaticElement(int n, int i, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  return dialog ? itemAt(dialog->staticElements, i) : nullptr;
}

int Installer::getStaticElementCount(int n, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  return dialog ? dialog->staticElements.count() : 0;
}

ButtonDesc* Installer::getButton(int n, int i, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  return dialog ? itemAt(dialog->buttons, i) : nullptr;
}

int Installer::getButtonCount(int n, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  return dialog ? dialog->buttons.count() : 0;
}

FieldDesc* Installer::getField(int n, int i, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  return dialog ? itemAt(dialog->fields, i) : nullptr;
}

int Installer::getFieldCount(int n, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  return dialog ? dialog->fields.count() : 0;
}

int Installer::getTaskCount(int n) {
  InstallDialog* dialog = itemAt(dialogs, n);
  // A missing dialog gives -1 here, where the other counts give 0, so it differs from a dialog
  // without tasks.
  return dialog ? dialog->tasks.count() : -1;
}

TaskDesc* Installer::getTask(int n, int i) {
  InstallDialog* dialog = itemAt(dialogs, n);
  return dialog ? itemAt(dialog->tasks, i) : nullptr;
}

uint32_t Installer::getThemeColour(int index) {
  return index >= 0 && index < ThemeColours::kCount ? themeColours.colours[index] : kColourNotSet;
}

DialogColours Installer::getDialogColours(int n, int m) {
  InstallDialog* dialog = Installer::getDialog(n, m);
  if (!dialog) return {};
  return {dialog->backgroundColour, dialog->foregroundColour};
}

// Bits: 1 static elements, 2 fields, 4 tasks, 8 buttons; triggers add their own. A null name or
// unknown n gives 0.
int Installer::getDialogUpdateMask(const char* variableName, int n, int m) {
  InstallDialog* main = itemAt(dialogs, n);
  if (!variableName || !main) return 0;
  InstallDialog* examined = main;
  // An m that matches no sub-dialog leaves the main dialog examined, whereas getDialog would
  // return null.
  if (m >= 0 && (main->kindFlags & InstallDialog::kHasSubDialogs) && m < main->subDialogs.count())
    examined = &main->subDialogs[m];

  int mask = 0;
  // The extra byte holds the '$'; snprintf cuts a longer name to fit.
  char dollarName[VariableRecord::kNameSize + 1];
  std::snprintf(dollarName, sizeof dollarName, "$%s", variableName);
  ZE::Table<const char*> validation(16);
  for (const FieldDesc& field : examined->fields) {
    if (mask & 2) break;
    if (contains(field.condition, variableName) || contains(field.enable, variableName)) mask |= 2;
    // Kept for the next loop, where a static element whose condition names one of these is marked
    // too.
    if (field.validationVariable[0]) validation.append(field.validationVariable);
    VariableRecord record;
    // A field also depends on variables inside its own variable's expression: for INSTDIR, the
    // expression $INSTDIR\bin matches. The record is read only after the lookup reports kStored.
    if (field.variable[0] &&
        variables.lookupVariable(field.variable, nullptr, 0, &record) == LookupStatus::kStored &&
        (record.flags & VariableRecord::kRecalculate) && std::strstr(record.expression, dollarName))
      mask |= 2;
  }
  for (const StaticElementDesc& element : examined->staticElements) {
    if (mask & 1) break;
    if (!element.condition[0]) continue;
    if (contains(element.condition, variableName)) mask |= 1;
    for (const char* other : validation)
      if (contains(element.condition, other)) mask |= 1;
  }
  for (const ButtonDesc& button : examined->buttons)
    if (contains(button.enableCondition, variableName)) mask |= 8;
  // Tasks come from the main dialog even when a sub-dialog is examined.
  for (const TaskDesc& task : main->tasks) {
    if (mask & 4) break;
    if (contains(task.enableCondition, variableName)) mask |= 4;
  }
  for (const TriggerDesc& trigger : examined->triggers) {
    if (contains(trigger.condition, variableName)) mask |= trigger.updateMask;
    // Compares the whole name, unlike the condition tests.
    if (trigger.type == TriggerDesc::kFieldBound && std::strcmp(trigger.variable, variableName) == 0)
      mask |= 2;
  }
  return mask;
}
