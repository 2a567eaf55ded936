// The user-interface half of the install description: dialog lists, the exit
// confirmation, colour themes, the UI configuration, control variable names and
// the splash screen, read once into the installer's records.
#include <cstdlib>
#include <cstring>

#include "engine/dialog_attributes.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/zutils/console.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

struct NamedValue {
  const char* name;
  int32_t value;
};

// An absent attribute (null text) and an unknown word both give the fallback, so callers pass a
// value that is not in their table: 0 for element and field kinds, -1 for dialog flags.
int32_t lookup(const NamedValue* table, size_t count, const char* text, int32_t fallback) {
  if (!text) return fallback;
  for (size_t i = 0; i < count; ++i)
    if (ZUtils::equalsNoCase(text, table[i].name)) return table[i].value;
  return fallback;
}

// The numbers are also written out elsewhere: readDialogs builds its standard separator with 12,
// so a change here has to be made there too.
constexpr NamedValue kStaticKinds[] = {
    {"Text", 10},      {"Image", 11},        {"HLine", 12},         {"RichEditText", 13},
    {"Progress", 14},  {"List", 15},         {"TaskLB", 16},        {"Border", 17},
    {"SlideShow", 18}, {"HtmlEditText", 19}, {"PlainEditText", 20},
};
// normalizeDirectoryFields picks out directory fields by the literal 30, so that number has to
// stay the same in both places.
constexpr NamedValue kFieldKinds[] = {
    {"Directory", 30}, {"CheckBox", 31}, {"RadioButtons", 32}, {"InstallParameter", 34},
    {"EditBox", 36},   {"Password", 37}, {"DiskSpace", 38},    {"TextWithLinks", 40},
};
// "1" is a second spelling of "BadFinish". The values are bits, and readDialogKind combines them
// when the attribute lists several words.
constexpr NamedValue kSpecialFlags[] = {
    {"BadFinish", InstallDialog::kBadFinish},
    {"1", InstallDialog::kBadFinish},
    {"HasSubDialogs", InstallDialog::kHasSubDialogs},
    {"AutoNext", InstallDialog::kAutoNext},
    {"Finish", InstallDialog::kFinish},
    {"WeakCondition", InstallDialog::kWeakCondition},
    {"Busy", InstallDialog::kBusy},
    {"Automated", InstallDialog::kAutomated},
    {"NoCaption", InstallDialog::kNoCaption},
};

// The codes are shared with verticalAlignment: 22 is the centre on either axis, while 20 and 23
// are horizontal and 21 and 24 vertical. 0 covers an absent or unknown word, and also "center"
// where centring is not allowed.
int32_t horizontalAlignment(const char* text, bool centred) {
  if (!text) return 0;
  if (ZUtils::equalsNoCase(text, "left")) return 20;
  if (ZUtils::equalsNoCase(text, "right")) return 23;
  if (centred && ZUtils::equalsNoCase(text, "center")) return 22;
  return 0;
}

int32_t verticalAlignment(const char* text, bool centred) {
  if (!text) return 0;
  if (ZUtils::equalsNoCase(text, "top")) return 21;
  if (ZUtils::equalsNoCase(text, "bottom")) return 24;
  if (centred && ZUtils::equalsNoCase(text, "center")) return 22;
  return 0;
}

// Every "\n" (a backslash and the letter n) of a static element's text is a line break.
char* staticText(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  // The two characters of an escape become the two characters CR LF, so the result is exactly as
  // long as the input and length + 1 bytes hold it with its terminator.
  auto* out = static_cast<char*>(ZUtils::heapAlloc(length + 1));
  if (!out) return nullptr;
  char* w = out;
  for (const char* r = text; *r; ++r) {
    // At the last character r[1] is the terminator, so a single backslash at the end of the text
    // is copied unchanged.
    if (r[0] == '\\' && r[1] == 'n') {
      *w++ = '\r';
      *w++ = '\n';
      ++r;
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
  return out;
}

// Position, size and alignment; buttons know no centred alignment.
void readPlacement(const ElementAttributes& a, ElementLayout& layout, int32_t fallback, int32_t width,
                   int32_t height, bool centred) {
  // One fallback serves both x and y. Fields pass -1 for all four numbers, static elements 0, and
  // buttons 0 with a size of 80 by 30.
  layout.x = a.integer("x", fallback);
  layout.y = a.integer("y", fallback);
  layout.w = a.integer("w", width);
  layout.h = a.integer("h", height);
  layout.hAlign = horizontalAlignment(a.text("HAlign"), centred);
  layout.vAlign = verticalAlignment(a.text("VAlign"), centred);
}

void readFont(const ElementAttributes& a, ElementLayout& layout) {
  layout.fontSize = a.strictInteger("FontSize", -1);
  layout.fontWeight = parseFontWeight(a.text("FontWeight"));
}

template <typename Each>
void forEachChild(const PXML& description, int32_t parent, Each each) {
  // The tags lie in one flat table in which each names its parent. The scan relies on children
  // coming after their parent, visits direct children only, in table order, and runs to the end of
  // the table on each call.
  for (int32_t i = parent + 1; i < description.count(); ++i)
    if (description.tag(i).parent == parent) each(i);
}

// The order is significant: entry role - 1 is the element for that role, and readControlVariables
// stores the name it finds under the same index in controlVariableNames.
constexpr const char* kControlElements[Installer::kControlRoles] = {
    "PreviousInstallation", "LegacyInstallation", "ShouldUninstall",
    "CustomizeSettings",    "ProgressDetails",    "InstallError",
    "UninstallError",       "DlgCondition",       "ExternalLegacyInstallation",
    "InstallationsCount",   "CleanupLogFile",
};

}  // namespace

uint32_t parseThemeColour(const ZUtils::HashMap<uint32_t>& groups, const char* text, const char* opacity) {
  if (!text) return kColourNotSet;
  static const char kGroup[] = "Group:";
  bool group = true;
  // Setting bit 0x20 on both sides folds the case of ASCII letters, and the colon already has that
  // bit. The text[i] test ends the comparison at the terminator of a short text: "Gr" stops at
  // index 2 and nothing behind it is read.
  for (size_t i = 0; i + 1 < sizeof kGroup && group; ++i)
    group = text[i] && (text[i] | 0x20) == (kGroup[i] | 0x20);
  if (group) {
    // The group's name starts after the six characters of the prefix. The opacity argument plays
    // no part here, because the group's stored colour was already made with the group's own
    // opacity.
    int32_t slot = groups.find(text + 6);
    return slot == groups.slotCount() ? kColourNotSet : groups.value(slot);
  }
  return parseColourValue(text, opacity);
}

int32_t parseFontWeight(const char* text) {
  if (!text) return 0;
  if (std::strcmp(text, "Normal") == 0) return 1;
  if (std::strcmp(text, "Light") == 0) return 2;
  if (std::strcmp(text, "Bold") == 0) return 3;
  return 0;
}

const char* ElementAttributes::text(const char* name) const {
  return description_.getAttribute(element_, name);
}

int32_t ElementAttributes::integer(const char* name, int32_t fallback) const {
  const char* value = text(name);
  // The fallback covers only an absent attribute. Text that is not a number reads as 0, so a
  // dialog with w="wide" gets width 0 and not 760.
  return value ? std::atoi(value) : fallback;
}

int32_t ElementAttributes::strictInteger(const char* name, int32_t fallback) const {
  const char* value = text(name);
  if (!value) return fallback;
  int32_t parsed = 0;
  if (ZUtils::parseInt(parsed, value)) return parsed;
  // Without a log only the warning is lost; the fallback is returned either way.
  if (log_) log_->printf("WARNING: Failed parsing value of %s (integer expected, got: %s)", name, value);
  return fallback;
}

void ElementAttributes::copy(const char* name, char* buffer, int size) const {
  ZUtils::RefString::copyBounded(buffer, text(name) ? text(name) : "", size);
}

// Reads only the attributes of the dialog's own element. The fields, static elements and buttons
// are added afterwards by their own readers, which find the children through the elementIndex set
// here. An index outside the description gives a default dialog.
InstallDialog Installer::readDialogKind(int32_t element) {
  InstallDialog dialog;
  if (element < 0 || element >= description.count()) return dialog;
  ElementAttributes a(description, element, logSink);
  dialog.elementIndex = element;
  if (const char* special = a.text("Special")) {
    ZE::Table<ZUtils::RefString> words;
    ZUtils::splitString(special, ';', words, 0);
    for (const ZUtils::RefString& word : words) {
      // "Finish;Busy" sets both bits. An unknown word is logged and skipped, and the words after
      // it still count.
      int32_t bit = lookup(kSpecialFlags, std::size(kSpecialFlags), word.text(), -1);
      if (bit < 0)
        log("WARNING: Unknown dialog special attribute encontered: %s", word.text());
      else
        dialog.kindFlags |= bit;
    }
  }
  // Needs readUIConfiguration to have run before the dialogs are read, since the flag is fixed in
  // the record at this point.
  if (uiConfiguration.frameless) dialog.kindFlags |= InstallDialog::kNoCaption;
  a.copy("Condition", dialog.condition, sizeof dialog.condition);
  if (const char* text = a.text("AutoCondition")) dialog.autoCondition = ZUtils::RefString(text);
  if (const char* text = a.text("InstallerAlias")) dialog.installerAlias = ZUtils::RefString(text);
  dialog.width = a.integer("w", 760);
  dialog.height = a.integer("h", 520);
  // Group names are resolved to colours now, so readColourTheme has to fill colourGroups first; a
  // group added later does not reach dialogs already read.
  dialog.backgroundColour = parseThemeColour(colourGroups, a.text("BkgColour"), nullptr);
  dialog.foregroundColour = parseThemeColour(colourGroups, a.text("FgColour"), nullptr);
  // The name is that of the tag, not of an attribute. readDialogs compares it with "Welcome",
  // "Finish" and "BadFinish" when it adds standard buttons.
  ZUtils::RefString::copyBounded(dialog.name, description.tag(element).name, sizeof dialog.name);
  return dialog;
}

int Installer::readField(InstallDialog& dialog) {
  forEachChild(description, dialog.elementIndex, [&](int32_t child) {
    if (!ZUtils::equalsNoCase(description.tag(child).name, "Field")) return;
    ElementAttributes a(description, child, logSink);
    FieldDesc field;
    a.copy("Label", field.label, sizeof field.label);
    // The variable a field edits is the text inside the element; what surrounds it comes from
    // attributes.
    const char* variable = description.tag(child).text;
    ZUtils::RefString::copyBounded(field.variable, variable ? variable : "", sizeof field.variable);
    // An unknown or absent type gives kind 0, and the field is still added, unlike a static
    // element of unknown kind, which is skipped.
    field.kind = lookup(kFieldKinds, std::size(kFieldKinds), a.text("Type"), 0);
    a.copy("Content", field.content, sizeof field.content);
    a.copy("Condition", field.condition, sizeof field.condition);
    a.copy("Description", field.description, sizeof field.description);
    a.copy("Enable", field.enable, sizeof field.enable);
    a.copy("ValidationVariable", field.validationVariable, sizeof field.validationVariable);
    if (const char* text = a.text("Tooltip")) field.tooltip = ZUtils::RefString(text);
    if (const char* text = a.text("Style")) field.style = ZUtils::RefString(text);
    ElementLayout& layout = field.layout;
    readPlacement(a, layout, -1, -1, -1, true);
    readFont(a, layout);
    static const char* const kColours[] = {"LabelColour",     "InputBkgColour", "InputFgColour",
                                           "ButtonBkgColour", "ButtonFgColour", "InvalidBkgColour",
                                           "InvalidFgColour"};
    // The seven colours go to slots 1 to 7, so LabelColour is colours[1] and slot 0 keeps its
    // initial value.
    for (int i = 0; i < 7; ++i)
      layout.colours[i + 1] = parseThemeColour(colourGroups, a.text(kColours[i]), nullptr);
    layout.alignPositionX = a.integer("AlignPositionX", 0);
    // A field whose variable the disk space tracking follows gets a trigger of its own. For a
    // variable DIR the trigger's value is "[DIR]", and it is evaluated at the start, on dynamic
    // changes and at the end. It joins the dialog's table here, before the callers run
    // readTriggers.
    if (field.variable[0] && diskSpace.isTracked(field.variable)) {
      TriggerDesc bound;
      bound.evaluateOn = TriggerDesc::kOnStart | TriggerDesc::kOnDynamic | TriggerDesc::kOnEnd;
      bound.type = TriggerDesc::kFieldBound;
      ZUtils::RefString::copyBounded(bound.variable, field.variable, sizeof bound.variable);
      ZUtils::formatString(bound.value, sizeof bound.value, "[%s]", field.variable);
      dialog.triggers.append(bound);
    }
    dialog.fields.append(field);
  });
  return 0;
}

int Installer::readStaticElements(InstallDialog& dialog) {
  forEachChild(description, dialog.elementIndex, [&](int32_t child) {
    // The tag name itself is the kind. Fields, buttons and other children of the dialog are not in
    // the table, give 0 and are left to their own readers.
    int32_t kind = lookup(kStaticKinds, std::size(kStaticKinds), description.tag(child).name, 0);
    if (kind == 0) return;
    ElementAttributes a(description, child, logSink);
    StaticElementDesc element;
    element.kind = kind;
    a.copy("Condition", element.condition, sizeof element.condition);
    a.copy("Name", element.name, sizeof element.name);
    a.copy("Details", element.details, sizeof element.details);
    ElementLayout& layout = element.layout;
    readPlacement(a, layout, 0, 0, 0, true);
    layout.colours[0] = parseThemeColour(colourGroups, a.text("BkgColour"), nullptr);
    layout.colours[1] = parseThemeColour(colourGroups, a.text("FgColour"), nullptr);
    readFont(a, layout);
    element.text = staticText(description.tag(child).text);
    dialog.staticElements.append(element);
  });
  return 0;
}

int Installer::readButtons(InstallDialog& dialog) {
  forEachChild(description, dialog.elementIndex, [&](int32_t child) {
    const PXMLTag& tag = description.tag(child);
    // A button without a caption is dropped silently, while one without x or y is dropped with a
    // warning. Neither counts in the returned total, which readDialogs uses to decide about
    // standard buttons.
    if (!ZUtils::equalsNoCase(tag.name, "Button") || !tag.text || !*tag.text) return;
    ElementAttributes a(description, child, logSink);
    if (!a.text("x") || !a.text("y")) {
      log("WARNING: Button tag with no specified coordinates");
      return;
    }
    ButtonDesc button;
    ZUtils::RefString::copyBounded(button.caption, tag.text, sizeof button.caption);
    ElementLayout& layout = button.layout;
    readPlacement(a, layout, 0, 80, 30, false);
    if (const char* action = a.text("Action")) {
      ZUtils::RefString::copyBounded(button.action, action, 512);
      button.buttonFlags |= ButtonDesc::kHasAction;
      if (ZUtils::equalsNoCase(action, "ExitConfirmed") || ZUtils::equalsNoCase(action, "ReturnFromExit"))
        button.buttonFlags |= ButtonDesc::kNavigates;
    }
    button.dialogShift = a.integer("DialogShift", 0);
    // A non-zero shift is enough to make the button navigate, whether or not it has an action.
    if (button.dialogShift) button.buttonFlags |= ButtonDesc::kNavigates;
    if (a.integer("Disableable", 0) == 1) button.buttonFlags |= ButtonDesc::kDisableable;
    if (a.integer("LinkStyle", 0) == 1) button.buttonFlags |= ButtonDesc::kLinkStyle;
    // Any non-zero number sets this flag, whereas Disableable and LinkStyle must be exactly 1.
    if (a.integer("Default", 0) != 0) button.buttonFlags |= ButtonDesc::kDefault;
    // The predefined names are applied after Action and DialogShift and override them: "Next" with
    // DialogShift="3" ends with a shift of 1, and "Cancel" replaces the action text. Flags are
    // only added, so those set above remain.
    if (const char* name = a.text("Name")) {
      auto is = [name](const char* word) { return ZUtils::equalsNoCase(name, word); };
      if (is("Next")) {
        button.buttonFlags |= ButtonDesc::kNavigates | ButtonDesc::kDefault;
        button.dialogShift = 1;
      } else if (is("Back")) {
        button.buttonFlags |= ButtonDesc::kNavigates;
        button.dialogShift = -1;
      } else if (is("Cancel") || is("Help")) {
        button.buttonFlags |= ButtonDesc::kHasAction;
        ZUtils::RefString::copyBounded(button.action, is("Cancel") ? "Cancel" : "Help", sizeof button.action);
      } else if (is("Customize") || is("Express")) {
        button.buttonFlags |= ButtonDesc::kNavigates | ButtonDesc::kHasAction;
        // These two are a pair: "Customize" goes one dialog forward and its action sets CUSTOMIZE
        // to 1, "Express" goes one back and sets it to 0.
        button.dialogShift = is("Customize") ? 1 : -1;
        ZUtils::RefString::copyBounded(button.action, is("Customize") ? "[CUSTOMIZE]='1'" : "[CUSTOMIZE]='0'",
                                       sizeof button.action);
      }
    }
    if (const char* style = a.text("Style")) {
      ZE::Table<ZUtils::RefString> items;
      ZUtils::splitString(style, ';', items, 0);
      int styles = 0;
      for (const ZUtils::RefString& item : items) {
        int32_t bit = item == "Exit" ? 2 : item == "Iconize" ? 4 : item == "Back" ? 8 : 0;
        // Counts distinct styles, so "Exit;Exit" counts as one and "Exit;Back" as two, which logs
        // the error below. An unknown word gives bit 0 and changes nothing.
        if (bit && !(layout.styleFlags & bit)) ++styles;
        layout.styleFlags |= bit;
      }
      if (styles > 1)
        log("ERROR: A button's style can be only one of the following \"Exit\", \"Iconize\" or \"Back\"");
    }
    static const char* const kColours[] = {"BkgColour", "FgColour", "ActiveBkgColour", "ActiveFgColour"};
    // Buttons fill their colours from slot 0, with the background first, as static elements do;
    // fields start at slot 1.
    for (int i = 0; i < 4; ++i)
      layout.colours[i] = parseThemeColour(colourGroups, a.text(kColours[i]), nullptr);
    layout.fontSize = a.strictInteger("FontSize", -1);
    layout.fontWeight = parseFontWeight(a.text("FontWeight"));
    a.copy("Condition", button.condition, sizeof button.condition);
    a.copy("EnableCondition", button.enableCondition, sizeof button.enableCondition);
    dialog.buttons.append(button);
  });
  return dialog.buttons.count();
}

int Installer::readTaskList(InstallDialog& dialog, bool& hasTaskList) {
  hasTaskList = false;
  // -1 is the result for a dialog without sub-dialogs as well as for a missing list, so callers
  // test the flag before they treat a negative result as an error.
  if (!(dialog.kindFlags & InstallDialog::kHasSubDialogs)) return -1;
  int32_t list = description.findChild(dialog.elementIndex, "TaskList", -1);
  hasTaskList = list >= 0;
  // Without a TaskList the tasks are made from the sub-dialog elements themselves, each task
  // taking its sub-dialog's tag name. hasTaskList tells readSubDialogs which of the two sources
  // was used.
  if (list < 0) list = description.findChild(dialog.elementIndex, "SubDialogs", -1);
  if (list < 0) {
    log("ERROR: Could NOT find <TaskList> nor <SubDialogs> tag! (parent: %s)", dialog.name);
    return -1;
  }
  forEachChild(description, list, [&](int32_t child) {
    ElementAttributes a(description, child, logSink);
    TaskDesc task;
    ZUtils::RefString::copyBounded(task.name, description.tag(child).name, sizeof task.name);
    a.copy("CurrentLabel", task.currentLabel, sizeof task.currentLabel);
    a.copy("FinishLabel", task.finishLabel, sizeof task.finishLabel);
    a.copy("UnreachedLabel", task.unreachedLabel, sizeof task.unreachedLabel);
    a.copy("ShowCondition", task.showCondition, sizeof task.showCondition);
    a.copy("EnableCondition", task.enableCondition, sizeof task.enableCondition);
    dialog.tasks.append(task);
  });
  return 0;
}

int Installer::readSubDialogs(InstallDialog& dialog) {
  if (!(dialog.kindFlags & InstallDialog::kHasSubDialogs)) return -1;
  bool hasTaskList = false;
  if (int error = readTaskList(dialog, hasTaskList)) return error;
  // Looked up again because the tasks may have come from a TaskList, which describes the steps but
  // not the dialogs. SubDialogs is required in either case.
  int32_t list = description.findChild(dialog.elementIndex, "SubDialogs", -1);
  if (list < 0) {
    log("ERROR: Could NOT find <SubDialogs> tag! (parent: %s)", dialog.name);
    return -1;
  }
  ZE::Table<int32_t> children;
  forEachChild(description, list, [&](int32_t child) { children.append(child); });
  // The second build pairs tasks and sub-dialogs by name only, and does not count them.
  const bool byName = hasTaskList || secondDialect();
  if (!secondDialect() && children.count() != dialog.tasks.count())
    log("ERROR: Tasks count is not the same as subdialogs count");
  int buttons = 0;
  // The loop runs over the tasks, so sub-dialogs are stored in task order: when pairing by name,
  // tasks B, A with elements A, B store B and then A. An element no task names is not read, and a
  // task without an element adds nothing.
  for (int32_t i = 0; i < dialog.tasks.count(); ++i) {
    int32_t element = -1;
    if (byName) {
      for (int32_t child : children)
        if (std::strcmp(description.tag(child).name, dialog.tasks[i].name) == 0) {
          element = child;
          break;
        }
    } else if (i < children.count()) {
      // The tasks were built from these same children, so the position gives each task its own
      // element even when two share a name; a search by name would return the first one for both.
      element = children[i];
    }
    if (element < 0) continue;
    // Sub-dialogs do not nest: their own sub-dialog flag is kept, nothing more read.
    InstallDialog sub = readDialogKind(element);
    ZUtils::splitString(description.getAttribute(element, "Retain"), ';', sub.retain, 0);
    readField(sub);
    readStaticElements(sub);
    buttons += readButtons(sub);
    readTriggers(sub);
    dialog.subDialogs.append(sub);
  }
  return buttons;
}

int Installer::readDialogs(bool uninstall) {
  int32_t list = description.findNextByName(uninstall ? "UninstallDialogs" : "Dialogs", -1);
  // A missing list ends the reading here, before the exit confirmation is looked for.
  if (list < 0) return -1;
  int buttons = 0;
  int error = 0;
  ZE::Table<int32_t> children;
  forEachChild(description, list, [&](int32_t child) { children.append(child); });
  for (int32_t child : children) {
    // An error comes from the sub-dialogs of the previous dialog. That dialog has still been
    // appended and the exit confirmation is still read, but the dialogs after it are not.
    if (error) break;
    InstallDialog dialog = readDialogKind(child);
    ZUtils::splitString(description.getAttribute(child, "Retain"), ';', dialog.retain, 0);
    readField(dialog);
    readStaticElements(dialog);
    buttons += readButtons(dialog);
    readTriggers(dialog);
    if (dialog.kindFlags & InstallDialog::kHasSubDialogs) {
      int result = readSubDialogs(dialog);
      if (result < 0)
        error = result;
      else
        buttons += result;
    }
    // Until the list names a button of its own, every dialog gets the standard ones.
    if (buttons == 0) {
      // The count is a running total that includes sub-dialogs. If only the second of three
      // dialogs has buttons, the first gets the standard ones and the third gets none. The size
      // given in the description is replaced along with them.
      dialog.width = 500;
      dialog.height = 390;
      StaticElementDesc line;
      // 12 is "HLine" in kStaticKinds; 20 and 24 below are the left and bottom alignment codes.
      line.kind = 12;
      line.layout.x = 1;
      line.layout.y = 70;
      line.layout.w = -1;
      line.layout.h = 1;
      line.layout.hAlign = 20;
      line.layout.vAlign = 24;
      dialog.staticElements.append(line);
      auto standard = [&](const char* caption, int32_t shift, int32_t flags, const char* action, int32_t x,
                          int32_t hAlign) {
        ButtonDesc button;
        ZUtils::RefString::copyBounded(button.caption, caption, sizeof button.caption);
        ZUtils::RefString::copyBounded(button.action, action, sizeof button.action);
        button.dialogShift = shift;
        button.buttonFlags = flags;
        button.layout.x = x;
        button.layout.y = 50;
        button.layout.w = 80;
        button.layout.h = 30;
        button.layout.hAlign = hAlign;
        button.layout.vAlign = 24;
        dialog.buttons.append(button);
      };
      // Next and Back are both aligned right (23) at x 100 and 190. With a width of 80 that leaves
      // 10 between them.
      standard("&Next", 1, ButtonDesc::kNavigates, "", 100, 23);
      standard("&Cancel", 0, ButtonDesc::kHasAction, "Cancel", 20, 20);
      // The first dialog has nothing to go back to, and the two closing ones must not lead back,
      // so only the dialogs between them get a Back button.
      bool first = ZUtils::equalsNoCase(dialog.name, "Welcome");
      bool last =
          ZUtils::equalsNoCase(dialog.name, "Finish") || ZUtils::equalsNoCase(dialog.name, "BadFinish");
      if (!first && !last) standard("&Back", -1, ButtonDesc::kNavigates, "", 190, 23);
    }
    dialogs.append(dialog);
  }
  int32_t exit = description.findNextByName("ExitConfirmation", -1);
  if (exit >= 0) {
    hasExitConfirmation = 1;
    // The index has to be set first, since both readers below walk the children of elementIndex.
    // No fields or triggers are read for this dialog.
    exitConfirmationDialog.elementIndex = exit;
    readStaticElements(exitConfirmationDialog);
    readButtons(exitConfirmationDialog);
  }
  return error;
}

int Installer::readColourTheme() {
  // Every theme whose condition holds is applied, in document order, so a later one overrides the
  // colours it shares with an earlier one.
  for (int32_t theme = description.findNextByName("ColourTheme", -1); theme >= 0;
       theme = description.findNextByName("ColourTheme", theme)) {
    if (variables.evaluateCondition(description.getAttribute(theme, "Condition")) <= 0) continue;
    themeApplied = 1;
    // Groups first, so that keys may name groups defined after them.
    ZE::Table<int32_t> ordered;
    // Groups keep their document order among themselves, so a group whose text refers to another
    // group finds it only if that one comes earlier or was set by an earlier theme.
    forEachChild(description, theme, [&](int32_t child) {
      if (ZUtils::equalsNoCase(description.tag(child).name, "CustomGroup")) ordered.append(child);
    });
    forEachChild(description, theme, [&](int32_t child) {
      if (!ZUtils::equalsNoCase(description.tag(child).name, "CustomGroup")) ordered.append(child);
    });
    for (int32_t child : ordered) {
      const PXMLTag& tag = description.tag(child);
      if (variables.evaluateCondition(description.getAttribute(child, "Condition")) <= 0) continue;
      if (!tag.text || !*tag.text) continue;
      uint32_t colour = parseThemeColour(colourGroups, tag.text, description.getAttribute(child, "Opacity"));
      if (ZUtils::equalsNoCase(tag.name, "CustomGroup")) {
        const char* name = description.getAttribute(child, "Name");
        if (!name || !*name) {
          log("WARNING: Theme custom group tag is missing 'Name' attribute!");
          continue;
        }
        // A repeated name replaces the earlier colour. Keys and groups already resolved keep the
        // old one, because they store the colour and not the name.
        colourGroups.findOrInsert(name) = colour;
        continue;
      }
      int slot = -1;
      for (int i = 0; i < ThemeColours::kCount && slot < 0; ++i)
        if (ZUtils::equalsNoCase(tag.name, ThemeColours::kKeys[i])) slot = i;
      if (slot < 0)
        log("WARNING: Colour theme tag is not supported by installer: \"%s\"", tag.name);
      else
        themeColours.colours[slot] = colour;
    }
  }
  return 0;
}

int Installer::readUIConfiguration() {
  int32_t configuration = description.findNextByName("UIConfiguration", -1);
  if (configuration < 0) return 0;
  int32_t style = description.findChild(configuration, "DialogsStyle", -1);
  if (style >= 0) {
    const char* text = description.tag(style).text;
    // The comparison is exact, so any other text, and an empty element, turns the frameless style
    // off.
    uiConfiguration.frameless = text && std::strcmp(text, "Frameless") == 0 ? 1 : 0;
  }
  struct Version {
    const char* name;
    // A pointer to a member lets one loop fill six different fields; a further version setting
    // needs only a row in the table.
    int32_t DialogStyleSettings::*field;
  } static const kVersions[] = {
      {"DialogButtonsVersion", &DialogStyleSettings::dialogButtonsVersion},
      {"LinkButtonsVersion", &DialogStyleSettings::linkButtonsVersion},
      {"CheckBoxVersion", &DialogStyleSettings::checkBoxVersion},
      {"ProgressBarVersion", &DialogStyleSettings::progressBarVersion},
      {"RadioButtonVersion", &DialogStyleSettings::radioButtonVersion},
      {"DirectoryFieldVersion", &DialogStyleSettings::directoryFieldVersion},
  };
  for (const Version& version : kVersions) {
    int32_t element = description.findChild(configuration, version.name, -1);
    if (element < 0) continue;
    const char* text = description.tag(element).text;
    int32_t value = 0;
    // An absent element leaves the field as it was. An empty one sets it to 0 without a warning,
    // and text that is not an integer sets it to 0 with one.
    if (text && *text && !ZUtils::parseInt(value, text)) {
      log("WARNING: Failed parsing value of %s (integer expected, got: %s)", version.name, text);
      value = 0;
    }
    uiConfiguration.*version.field = value;
  }
  return 0;
}

int Installer::readControlVariables() {
  int32_t list = description.findNextByName("InstallerControlVariables", -1);
  // Returns 1 with the variable names untouched, while a list that lacks some entries still
  // returns 0 and clears the names it lacks.
  if (list < 0) return 1;
  // Roles count from 1 and both tables from 0, hence the role - 1 in each lookup.
  for (int role = 1; role <= kControlRoles; ++role) {
    const char* element = kControlElements[role - 1];
    char* slot = controlVariableNames[role - 1];
    int32_t child = description.findChild(list, element, -1);
    if (child < 0) {
      slot[0] = 0;
      bool warn = true;
      // Some roles matter only when the description uses the feature behind them, so for these the
      // warning depends on the matching element being present. The slot is cleared in either case.
      if (role == kLegacyInstallation)
        warn =
            description.findPath("/RirevEzoraInstallation/ProductDesc/LegacyApplication", -1, nullptr) >= 0;
      else if (role == kExternalLegacyInstallation)
        warn = description.findPath("/RirevEzoraInstallation/ProductDesc/ExternalLegacyApplication", -1,
                                    nullptr) >= 0;
      else if (role == kInstallationsCount || role == kCleanupLogFile)
        warn = description.findNextByName("InstallationCleanup", -1) >= 0;
      if (warn)
        log("WARNING: Missing control variable specifier in the installation template. (tag %s)", element);
      continue;
    }
    const char* text = description.tag(child).text;
    if (!text || !*text) {
      slot[0] = 0;
      log("WARNING: Missing tag data for variable specifier in the installation template. (tag %s)", element);
      continue;
    }
    // The slot is a plain pointer here, so the size is taken from the array itself; sizeof slot
    // would be the size of a pointer.
    ZUtils::RefString::copyBounded(slot, text, sizeof controlVariableNames[0]);
  }
  return 0;
}

void Installer::readSplashScreen(InstallerUI* ui) {
  int32_t splash = description.findPath("RirevEzoraInstallation/Installation/SplashScreen", -1, nullptr);
  // Without a graphical front end the image is not even looked up, so no warning about it appears.
  if (splash < 0 || !ui || !ui->isGraphical()) return;
  const char* alias = description.tag(splash).text;
  AliasData image;
  ZUtils::ErrorCode error;
  GetAliasData(error, alias ? alias : "", image);
  if (error || !image.data || image.size <= 0) {
    log("WARNING: SplashScreen specified but splash image data was not found or is empty: alias=%s, "
        "size=%lld",
        alias ? alias : "", static_cast<long long>(image.size));
    return;
  }
  ElementAttributes a(description, splash, logSink);
  // An absent or non-numeric size reads as 0, and the check below turns it away together with
  // negative ones.
  int32_t width = a.integer("width", 0), height = a.integer("height", 0);
  if (width < 1 || height < 1) {
    log("WARNING: SplashScreen dimensions are invalid or not specified.");
    return;
  }
  ui->showSplashScreen(image, width, height);
}

// Works on the dialogs already stored, so it has to run after readDialogs. The exit confirmation
// is left out because it is read without fields.
void Installer::normalizeDirectoryFields() {
  auto normalizeIn = [&](InstallDialog& dialog) {
    for (const FieldDesc& field : dialog.fields) {
      if (field.kind != 30 || !field.variable[0]) continue;
      char value[1560];
      int status = variables.getVariable(field.variable, value, sizeof value);
      // Variables without a stored value are skipped, so the pass does not create any.
      if (!isStoredStatus(status)) continue;
      char normal[1560];
      std::memcpy(normal, value, sizeof normal);
      ZUtils::normalizePathInPlace(normal);
      // The variable is written only when normalizing changed the path, which keeps values that
      // are already normal from being set again.
      if (std::strcmp(normal, value) != 0) variables.setVariable(field.variable, normal);
    }
  };
  for (InstallDialog& dialog : dialogs) {
    normalizeIn(dialog);
    // One level is enough, since readSubDialogs does not fill sub-dialogs of sub-dialogs.
    for (InstallDialog& sub : dialog.subDialogs) normalizeIn(sub);
  }
}
