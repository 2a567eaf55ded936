// Programs an installation tag runs (RunProgram, RunProgramEx and its children),
// the GlobalSettings look-up, the Log targets of file sets, and the post-install
// step that runs the PostInstall tag and may write the answers file config.xml.
#include <cstring>
#include <string>

#include "engine/action_log.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "engine/path_confinement.h"
#include "system/zutils/paths.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/text_utils.h"

namespace {

// The text lives in a per-thread static so that the returned pointer outlives the call. The next
// call on the same thread overwrites it, so use the result before calling again and never twice in
// one log line.
const char* orUnknown(const ZUtils::ErrorCode& e) {
  static thread_local ZUtils::RefString text;
  text = ZUtils::ErrorCode::getText(e);
  return text.empty() ? "<unknown>" : text.c_str();
}

}  // namespace

// A missing or empty attribute gives 1, the uninstall log alone, while text with no known word
// gives 0. "Cleanup;Uninstall" gives 3, and empty words as in ";;Uninstall;" add nothing.
int parseLogTargets(const char* text) {
  if (!text || !*text) return 1;
  ZE::Table<ZUtils::RefString> words;
  ZUtils::splitString(text, ';', words, 0);
  int targets = 0;
  for (const ZUtils::RefString& word : words) {
    // "None" wins wherever it stands, dropping bits already gathered: "Uninstall;None;Cleanup"
    // gives 0.
    if (ZUtils::equalsNoCase(word.text(), "None")) return 0;
    if (ZUtils::equalsNoCase(word.text(), "Uninstall")) targets |= FileRecord::kLogUninstall;
    if (ZUtils::equalsNoCase(word.text(), "Cleanup")) targets |= FileRecord::kLogCleanup;
  }
  return targets;
}

// A failure here costs only this one entry: readRunProgramEx logs it as a warning and goes on to
// the next child.
ZUtils::ErrorCode Installer::readActionEnvironment(RunProgramEnvironmentEntry& entry, int32_t element) {
  static const char* const kWhere = "Environment";
  const char* name = description.getAttribute(element, "Name");
  ZUtils::RefString expandedName;
  // The name is expanded strictly (last argument true), so an undefined reference fails, and so
  // does a name that expands to nothing.
  if (!name || variables.expandToString(name, expandedName, true) <= 0)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Could not expand environment variable name: %s",
                                      name ? name : "<unknown>");
  entry.name = expandedName;
  // The mask is stored as the flags unchanged, so the order of the words in this list has to agree
  // with the flag bits of RunProgramEnvironmentEntry.
  entry.flags = static_cast<uint32_t>(ZUtils::listItemsPresentMask(description.getAttribute(element, "Flags"),
                                                                   "KeepCurrent;Append;Prepend", ';'));
  const char* text = description.tag(element).text;
  // Only KeepCurrent makes a tag without text meaningful; entry.value then stays as it was.
  if (!(entry.flags & RunProgramEnvironmentEntry::kKeepCurrent) && (!text || !*text))
    return ZUtils::ErrorCode::failure(kWhere, -1, "Environment variable tag is missing a value");
  // Values are expanded leniently, so an undefined reference stays in the text instead of failing
  // the entry.
  if (text && *text) variables.expandToString(text, entry.value, false);
  return {};
}

// Type is settled before Dest, and a "void" destination returns before any file name is asked for.
// A missing or empty Dest means "file", so the tag text must then name one.
ZUtils::ErrorCode Installer::readPipe(RunProgramPipeEntry& entry, int32_t element) {
  static const char* const kWhere = "Pipe";
  const char* type = description.getAttribute(element, "Type");
  if (!type || !*type) return ZUtils::ErrorCode::failure(kWhere, -1, "Pipes require \"Type\" attribute");
  if (ZUtils::equalsNoCase(type, "stdout"))
    entry.stream = RunProgramPipeEntry::kStandardOutput;
  else if (ZUtils::equalsNoCase(type, "stderr"))
    entry.stream = RunProgramPipeEntry::kStandardError;
  else if (ZUtils::equalsNoCase(type, "stdin"))
    entry.stream = RunProgramPipeEntry::kStandardInput;
  else
    return ZUtils::ErrorCode::failure(kWhere, -1, "Unknown pipe type %s", type);
  const char* destination = description.getAttribute(element, "Dest");
  if (destination && *destination) {
    if (ZUtils::equalsNoCase(destination, "void")) {
      entry.destination = RunProgramPipeEntry::kDestinationNone;
      return {};
    }
    if (!ZUtils::equalsNoCase(destination, "file"))
      return ZUtils::ErrorCode::failure(kWhere, -1, "Specified pipe destination is not supported: %s",
                                        destination);
  }
  entry.destination = RunProgramPipeEntry::kDestinationFile;
  ZUtils::RefString file;
  const char* text = description.tag(element).text;
  if (!text || variables.expandToString(text, file, false) <= 0 || file.empty())
    return ZUtils::ErrorCode::failure(kWhere, -1, "Invalid or no pipe destination file name provided");
  // The process layer writes this file: it must be a drive or network path.
  std::string path = file.text();
  // The resize appends four zero characters: the path is rewritten in place, and the callee is
  // told the whole buffer size, not the text length.
  path.resize(path.size() + 4);
  if (const char* problem = PathConfinement::normalizeAbsolute(path.data(), static_cast<int>(path.size())))
    return ZUtils::ErrorCode::failure(kWhere, -1, "Unsafe path \"%s\": %s", file.text(), problem);
  // Copying from c_str() stops at the first zero, which drops the spare characters and whatever a
  // shortened path left behind. "C:\logs\..\out.txt" ends up as "C:\out.txt".
  entry.file = ZUtils::RefString(path.c_str());
  return {};
}

// Tags without text leave out untouched, and the result is success in either case, which is why
// the caller does not look at it.
ZUtils::ErrorCode Installer::readProgramArgument(ZUtils::RefString& out, int32_t element) {
  const char* text = description.tag(element).text;
  if (text && *text) variables.expandToString(text, out, false);
  return {};
}

// Children are handled in document order. Only a bad FileName ends the reading, and params then
// keeps what earlier children added; other bad children are logged and skipped. A repeated
// FileName replaces the earlier one, and without any FileName path is left as the caller passed
// it.
ZUtils::ErrorCode Installer::readRunProgramEx(RunProgramExParams& params, ZUtils::RefString& path,
                                              int32_t element) {
  static const char* const kWhere = "RunProgramEx";
  if (element < 0 || element >= description.count())
    return ZUtils::ErrorCode::failure(kWhere, -1, "Invalid input node index");
  ZE::Table<int32_t> children;
  if (description.listChildren(element, children) != 0)
    return ZUtils::ErrorCode::failure(kWhere, -2, "Unable to enumerate node children");
  for (int32_t child : children) {
    const char* condition = description.getAttribute(child, "Condition");
    // Only a result of exactly 0 skips the child; a child without the attribute is taken.
    if (condition && variables.evaluateCondition(condition) == 0) continue;
    const PXMLTag& tag = description.tag(child);
    auto is = [&](const char* name) { return ZUtils::equalsNoCase(tag.name, name); };
    if (is("FileName")) {
      ZUtils::RefString expanded;
      // Unlike arguments, the program path is expanded strictly: a path with an undefined
      // reference left in it could not be started.
      if (variables.expandToString(tag.text, expanded, true) < 1)
        return ZUtils::ErrorCode::failure(kWhere, -3,
                                          "Could not expand the FileName tag data (missing variables?)");
      std::string normal = expanded.text();
      ZUtils::normalizePathInPlace(normal.data());
      // Normalizing may shorten the text without changing the string's size, as when
      // "C:\Tools//setup.exe" becomes "C:\Tools\setup.exe", so the copy goes through c_str().
      path = ZUtils::RefString(normal.c_str());
    } else if (is("Environment")) {
      RunProgramEnvironmentEntry entry;
      // An ErrorCode tests true when it holds an error, so the entry is appended in the else
      // branch.
      if (ZUtils::ErrorCode e = readActionEnvironment(entry, child))
        log("WARNING: [%s] %s", kWhere, orUnknown(e));
      else
        params.environment.append(entry);
    } else if (is("Pipe")) {
      RunProgramPipeEntry entry;
      if (ZUtils::ErrorCode e = readPipe(entry, child))
        log("WARNING: [%s] %s", kWhere, orUnknown(e));
      else
        params.pipes.append(entry);
    } else if (is("Argument")) {
      ZUtils::RefString argument;
      readProgramArgument(argument, child);
      // An argument that was never set has a null c_str(). It is stored as an explicit empty
      // string, so an empty Argument tag keeps its position in the list.
      params.arguments.append(argument.c_str() ? argument : ZUtils::RefString(""));
    } else if (is("SystemErrorHandling")) {
      uint32_t mode = 0;
      if (!tag.text || !*tag.text)
        log("WARNING: SystemErrorHandling requires node data");
      else if (!ZUtils::parseUnsigned(mode, tag.text, 16))
        log("WARNING: SystemErrorHandling data must be a number");
      else {
        params.systemErrorMode = mode;
        params.systemErrorModeGiven = true;
      }
    } else {
      log("WARNING: Unrecognized child tag in %s encountered (%s)", kWhere, tag.name);
    }
  }
  return {};
}

// Logging never alters the outcome: the result of runProgram is returned as it came.
ZUtils::ErrorCode Installer::startProgram(const ProgramRecord& program, const RunProgramExParams* params,
                                          InstallerUI* ui, int pollMs, const char* label, bool lessDebug) {
  ZUtils::ErrorCode result = runProgram(program.file, program.arguments, program.flags,
                                        program.workingDirectory, ui, pollMs, nullptr, params);
  if (!logSink) return result;
  const bool failed = !result.ok();
  const int code = ZUtils::ErrorCode::codeAt(result, 0);
  // The short form leaves out the command line and the error text, keeping only the label and
  // code, as in "ERROR: RunProgram was NOT started: (2)".
  if (lessDebug) {
    log("%s%s was %sstarted: (%d)", failed ? "ERROR: " : "", label, failed ? "NOT " : "", code);
    return result;
  }
  std::string error = failed ? std::string(" | ") + ZUtils::ErrorCode::getText(result).text() : "";
  const char* arguments = program.arguments ? program.arguments : "";
  ZUtils::StringBuilder extra;
  ZUtils::StringBuilder::init(extra, 256, 0);
  if (params && params->arguments.count() > 0)
    ZUtils::StringBuilder::appendJoined(extra, params->arguments, " ");
  // Separating spaces appear only before parts that exist, so "/q" with extra arguments -a and -b
  // logs "C:\setup.exe /q -a -b", and a bare program logs its path alone.
  log("%s%s was %sstarted: (%d%s) \"%s%s%s%s%s\"", failed ? "ERROR: " : "", label, failed ? "NOT " : "", code,
      error.c_str(), program.file ? program.file : "", *arguments ? " " : "", arguments,
      params && params->arguments.count() > 0 ? " " : "", ZUtils::StringBuilder::c_str(extra));
  // The builder is released by hand, and only after the log call has read its buffer.
  ZUtils::StringBuilder::release(extra);
  return result;
}

// A missing name or element gives a RefString whose c_str() is null.
ZUtils::RefString Installer::readGlobalSettings(const char* settingName) {
  if (!settingName || !*settingName) return {};
  std::string path = std::string("RirevEzoraInstallation/Installation/GlobalSettings/") + settingName;
  int32_t element = description.findPath(path.c_str(), -1, nullptr);
  if (element < 0) return {};
  return ZUtils::RefString(description.tag(element).text);
}

int Installer::runPostInstall(InstallerUI* ui) {
  if (postInstallDone) return 0;
  // Set before the work starts, so a call made while PostInstall is running returns at once too.
  postInstallDone = 1;
  runFiles(ui, "PostInstall");
  try {
    // Failing to update the log's variables is only logged; the answers file is still considered.
    ActionLog::updateVariables(*this);
  } catch (const InstallerError& e) {
    log("%s", e.getMessage());
  }
  char configFile[1560] = "";
  getConfigFile(configFile, sizeof configFile);
  // Answers are written only for a run without the window front end that was not itself given a
  // configuration file.
  if (guiInstall || configFile[0]) return 0;
  ZUtils::RefString setting = readGlobalSettings("CreateConfigFile");
  // An absent setting means yes. A present one must evaluate above 0, so "[A] == 2" with A set to
  // 1 writes nothing.
  if (!setting.empty() && variables.evaluateCondition(setting.text()) <= 0) return 0;
  char path[1560];
  getInstallerDir(path, sizeof path);
  // The name is appended without a separator, so the installer directory has to end in a
  // backslash.
  ZUtils::appendCString(path, "config.xml", sizeof path);
  int result = writeConfigFile(path);
  // The outcome of the write reaches only the UI; the return value stays 0.
  if (ui) {
    if (result != 0) {
      ui->addDetailText("The installer could not create configuration file!", 1);
    } else {
      char line[1560];
      ZUtils::formatString(line, sizeof line, "Successfully created configuration file:\n\t\"%s\"", path);
      ui->addDetailText(line, 0);
      ui->addDetailText(
          "You can use the file to automatically install the same product on different machine with the same "
          "settings, by running the installer with the following arguments:",
          0);
      ZUtils::formatString(line, sizeof line, " -configFile=\"%s\" {-ignoreErrors=1}", path);
      ui->addDetailText(line, 1);
    }
  }
  return 0;
}
