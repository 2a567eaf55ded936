// The install description's reactions to the command line: which argument names
// the product accepts, and messages for single arguments, each of which may end the
// run with an exit code.
#include <cstring>

#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/text_utils.h"

namespace {

constexpr const char* kOverridesPath = "RirevEzoraInstallation/CommandLineOverrides";
// These bits follow the order of the names in "untitled;required" in runArgumentOverride; the two
// have to change together.
constexpr uint64_t kUntitled = 1;
constexpr uint64_t kRequired = 2;

// Ends the run: code 1 with an empty message.
ZUtils::ErrorCode endOfRun(const char* where) {
  return ZUtils::ErrorCode::failure(where, 1, "%s", "");
}

const char* childText(const PXML& xml, int32_t parent, const char* name) {
  int32_t child = xml.findChild(parent, name, -1);
  return child >= 0 && xml.tag(child).text ? xml.tag(child).text : nullptr;
}

// One shared item is enough: "a;b" against "B;c" is a match.
bool listsItemNoCase(const char* list, const char* items) {
  ZE::Table<ZUtils::RefString> have, accepted;
  ZUtils::splitString(list, ';', have, 0);
  ZUtils::splitString(items, ';', accepted, 0);
  for (const ZUtils::RefString& item : have)
    for (const ZUtils::RefString& value : accepted)
      if (ZUtils::equalsNoCase(item.text(), value.text())) return true;
  return false;
}

}  // namespace

// An element without a Condition holds, and so does any result but 0, negative ones included.
bool Installer::conditionHolds(int32_t element) {
  const char* condition = description.getAttribute(element, "Condition");
  return !condition || variables.evaluateCondition(condition) != 0;
}

// Works in three passes: the filters that hold collect the accepted names, the Argument elements
// act and add their own names, and then what is left of the command line is checked. Without a
// filter that holds there is no such check, and unknown arguments pass without a message.
ZUtils::ErrorCode Installer::executeCommandLineOverrides(InstallerUI* ui) {
  static const char* const kWhere = "Installer::executeCommandLineOverrides";
  if (description.count() == 0 || !commandLine)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Incomplete initialization for command line overrides.");
  int32_t overrides = description.findPath(kOverridesPath, -1, nullptr);
  if (overrides < 0) return {};

  ZUtils::RefString title;
  ZUtils::RefString body("Unrecognized command line arguments: ");
  bool listing = true;
  ZUtils::HashMap<int> accepted;
  bool haveSet = false;
  for (int32_t filter = description.findChild(overrides, "Filter", -1); filter >= 0;
       filter = description.findChild(overrides, "Filter", filter)) {
    if (!conditionHolds(filter)) continue;
    haveSet = true;
    for (int32_t arg = description.findChild(filter, "Arg", -1); arg >= 0;
         arg = description.findChild(filter, "Arg", arg)) {
      const char* text = description.tag(arg).text;
      if (!text || !*text) {
        log("WARNING: Empty argument filter passed.");
        continue;
      }
      accepted.insertOrReplace(text, 1);
    }
    // A later filter replaces the title or body only if it brings a text of its own, whereas
    // listing is set anew by each filter that holds, to true when it has no List.
    if (const char* text = childText(description, filter, "Title"); text && *text)
      title = ZUtils::RefString(text);
    if (const char* text = childText(description, filter, "Body"); text && *text)
      body = ZUtils::RefString(text);
    const char* list = description.getAttribute(filter, "List");
    listing = !list || variables.evaluateCondition(list) != 0;
  }

  ZE::Table<int32_t> children(-1);
  description.listChildren(overrides, children);
  for (int32_t child : children) {
    const char* tag = description.tag(child).name;
    if (ZUtils::equalsNoCase(tag, "Argument")) {
      // The filters were read in a pass of their own, so haveSet is final here wherever they stand
      // among the children.
      ZUtils::ErrorCode e = runArgumentOverride(ui, child, haveSet ? &accepted : nullptr);
      // The first override to end the run stops the later ones and the check for unrecognised
      // arguments.
      if (e) return e;
    } else if (!ZUtils::equalsNoCase(tag, "Static") && !ZUtils::equalsNoCase(tag, "Filter")) {
      log("WARNING: Unrecognized tag in <CommandLineOverrides>: %s", tag);
    }
  }
  if (!haveSet) return {};

  // Holds pointers to names the command line owns, not copies.
  ZE::Table<const char*> unrecognised(16);
  for (int i = 0; i < commandLine->count(); ++i) {
    const char* argument = commandLine->at(i)->name;
    // "bin", in exactly this case, passes without being listed.
    if (argument && *argument && std::strcmp(argument, "bin") != 0 && !accepted.contains(argument))
      unrecognised.append(argument);
  }
  if (unrecognised.count() == 0) return {};
  ZUtils::RefString shownTitle, shownBody;
  // Expansion comes before the argument names are joined in, so variables are replaced in the
  // description's texts but not in what the user typed.
  variables.expandToString(title.c_str(), shownTitle, false);
  variables.expandToString(body.c_str(), shownBody, false);
  ZUtils::StringBuilder message;
  ZUtils::StringBuilder::init(message, 1024, 0);
  ZUtils::StringBuilder::appendRefString(message, shownBody);
  if (listing) {
    ZUtils::StringBuilder::append(message, "\n  ");
    ZUtils::StringBuilder::appendJoined(message, unrecognised, ", ");
  }
  if (ui) {
    ui->showNotice(ZUtils::StringBuilder::c_str(message), shownTitle.c_str(), 2, 0);
    ui->setForcedResult(-2);
  }
  ZUtils::StringBuilder::release(message);
  // Unrecognised arguments end the run even when there is no UI to show the notice.
  return endOfRun(kWhere);
}

// Handles one Argument element. An error returned means the run ends; otherwise it goes on, also
// after a message without an exit code.
ZUtils::ErrorCode Installer::runArgumentOverride(InstallerUI* ui, int32_t element,
                                                 ZUtils::HashMap<int>* accepted) {
  const char* argumentName = description.getAttribute(element, "Name");
  const char* action = description.getAttribute(element, "Action");
  // An element skipped here does not get its name accepted either, so a filter may still report
  // that argument.
  if (!conditionHolds(element) || !argumentName || !*argumentName || !action || !*action) return {};
  const char* shortName = description.getAttribute(element, "ShortName");
  if (shortName && !*shortName) shortName = nullptr;
  if (accepted) {
    // Accepted whether or not the argument was given or its value turns out right.
    accepted->insertOrReplace(argumentName, 1);
    if (shortName) accepted->insertOrReplace(shortName, 1);
  }
  uint64_t details =
      ZUtils::listItemsPresentMask(description.getAttribute(element, "Details"), "untitled;required", ';');
  const char* exitCode = description.getAttribute(element, "ExitCode");

  int found = commandLine->findNoCase(argumentName, -1);
  // The short name is looked for only when the full one is absent; if both are given, the value of
  // the full one counts.
  if (found < 0 && shortName) found = commandLine->findNoCase(shortName, -1);

  const char* message = nullptr;
  const char* title = nullptr;
  // Two forms: with a Body child the message and title come from children; otherwise the element's
  // own text is the message and there is no title.
  if (description.findChild(element, "Body", -1) >= 0) {
    message = childText(description, element, "Body");
    title = childText(description, element, "Title");
  } else {
    message = description.tag(element).text;
  }
  if (found < 0) {
    // An absent argument matters only if it is required, and then the message is shown whatever
    // the action says.
    if (!(details & kRequired)) return {};
    return showOverrideMessage(ui, message, title, exitCode, details, true);
  }
  if (ZUtils::equalsNoCase(action, "print")) {
    if (!message || !*message) {
      log("WARNING: Empty message for command line override with name: %s", argumentName);
      return {};
    }
    return showOverrideMessage(ui, message, title, exitCode, details, false);
  }
  if (ZUtils::equalsNoCase(action, "verify")) {
    const char* values = description.getAttribute(element, "Values");
    if (!values || !*values) {
      log("WARNING: Argument verification is missing Values attribute!");
      return {};
    }
    const char* given = commandLine->at(found)->value;
    // Silent when the value matches one in Values without regard to case. An argument given
    // without a value falls through to the error, like one that is not listed.
    if (given && *given && listsItemNoCase(given, values)) return {};
    return showOverrideMessage(ui, message, title, exitCode, details, true);
  }
  log("WARNING: Unknown action was passed to a command line override: %s (arg: %s)", action, argumentName);
  return {};
}

// Shows the message and, if there is an exit code, ends the run. Without one the result is no
// error and the caller carries on, even after an error notice.
ZUtils::ErrorCode Installer::showOverrideMessage(InstallerUI* ui, const char* message, const char* title,
                                                 const char* exitCode, uint64_t details, bool error) {
  ZUtils::RefString shownMessage, shownTitle;
  variables.expandToString(message, shownMessage, false);
  variables.expandToString(title, shownTitle, false);
  if (ui)
    ui->showNotice(shownMessage.text(), shownTitle.c_str(), error ? 2 : 0, (details & kUntitled) ? 1 : 0);
  if (!exitCode || !*exitCode) return {};
  // The description's code travels through the UI: ExitCode "3" forces the result 3, while the
  // error returned below has code 1 for any exit code.
  if (ui) ui->setForcedResult(ZUtils::parseIntPrefix(exitCode));
  return endOfRun("Installer::showOverrideMessage");
}
