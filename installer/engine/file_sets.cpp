// File sets (the FileSet and FN elements, read into the installer's file tables)
// and the actions of an installation tag: documents, addresses and programs
// opened, files copied, created and removed, directories removed, registry work.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/file_sink.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "engine/path_confinement.h"
#include "system/files/file_utils.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

// The longest path in characters, one less than the 1560-byte path buffers, so that the
// terminating zero fits.
constexpr int kPathCapacity = 1559;
// The unpacked size from which createFileFromAlias no longer expands variables: a file of 1048576
// bytes is streamed as it is even when expansion was asked for, while one of 1048575 is held in
// memory and expanded.
constexpr int64_t kExpandLimit = 1048576;

// What a child element of an installation tag asks for. runFileAction looks the kind up by element
// name in kActionKinds, then uses it to decide whether the text may be empty, whether the path is
// corrected and which branch runs. A new kind needs an entry in that table, or its elements are
// skipped with a warning.
enum ActionKind {
  kUnknownAction,
  kOpenDocument,
  kOpenURL,
  kRunProgram,
  kRunProgramEx,
  kCopyFile,
  kRegistry,
  kRemoveFile,
  kRemoveDir,
  kCreateFile,
  kChangeOwner,
};

struct NamedKind {
  const char* name;
  ActionKind kind;
};

// Names are compared without regard to case. kUnknownAction has no entry, as it is the value left
// over when no name matches.
constexpr NamedKind kActionKinds[] = {
    {"OpenDocument", kOpenDocument}, {"OpenURL", kOpenURL},     {"RunProgram", kRunProgram},
    {"RunProgramEx", kRunProgramEx}, {"CopyFile", kCopyFile},   {"Registry", kRegistry},
    {"RemoveFile", kRemoveFile},     {"RemoveDir", kRemoveDir}, {"CreateFile", kCreateFile},
    {"ChangeOwner", kChangeOwner},
};

// Details words.
constexpr int kNoExpansion = 1;
constexpr int kNoPathCorrection = 2;
constexpr int kLowercase = 4;
constexpr int kUppercase = 8;
constexpr int kLessDebug = 16;
// Used by RemoveDir, where it picks collectFilesRecursive instead of shellDeleteFile.
constexpr int kRecursive = 32;

struct NamedFlag {
  const char* name;
  int bit;
};

// The words of a Details attribute, separated by semicolons. Each has a bit of its own so that
// they combine: "NoPathCorrection;Recursive" gives 2 | 32 = 34.
constexpr NamedFlag kDetailWords[] = {
    {"NoExpansion", kNoExpansion}, {"NoPathCorrection", kNoPathCorrection},
    {"Lowercase", kLowercase},     {"Uppercase", kUppercase},
    {"LessDebug", kLessDebug},     {"Recursive", kRecursive},
};

// Run flags of the program runners.
constexpr int kRunShell = 1;
constexpr int kRunWait = 2;
constexpr int kRunAsRoot = 4;
constexpr int kRunAsynchronous = 8;
constexpr int kRunProgress = 16;
constexpr int kRunNoErrorOutput = 32;

// The file name of an FN text: after its last separator, one in the last position
// not counting.
std::string fileNameOf(const char* text) {
  std::string s(text);
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == '/' || s[end - 1] == '\\')) --end;
  // For "dir/sub/" end is 7, the search goes back from position 6 and finds the slash at 3, so the
  // name is "sub". A text of separators alone leaves end at 0 and gives an empty name.
  size_t slash = s.find_last_of("/\\", end == 0 ? 0 : end - 1);
  size_t start = slash == std::string::npos || slash >= end ? 0 : slash + 1;
  return s.substr(start, end - start);
}

// Makes the alias of an FN element that has no Alias attribute by dropping separators and colons.
// Folder names stay in it, which keeps equal file names apart: "x\a.txt" becomes "xa.txt" and
// "y\a.txt" becomes "ya.txt".
std::string derivedAlias(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    if (*p != '/' && *p != '\\' && *p != ':') out += *p;
  return out;
}

// The text, or its first capacity characters; empty for null.
ZUtils::RefString bounded(const char* text, int capacity) {
  ZUtils::RefString out;
  if (text)
    ZUtils::RefString::assignN(out, text, static_cast<int>(std::min<size_t>(std::strlen(text), capacity)));
  return out;
}

// Tells a root by its form alone, without asking the file system, so it expects a normalised path
// with backslashes. "C:\" matches by its length of 3 and the colon; "\\server\share" matches
// because no backslash follows the share name, while "\\server\share\dir" does not.
bool isDriveOrShareRoot(const char* path) {
  size_t length = std::strlen(path);
  if (length == 3 && path[1] == ':') return true;
  if (path[0] == '\\' && path[1] == '\\') {
    const char* share = std::strchr(path + 2, '\\');
    return share && !std::strchr(share + 1, '\\');
  }
  return false;
}

}  // namespace

void Installer::logUnsafePath(const char* path, const char* reason) {
  log("ERROR: Unsafe path \"%s\": %s", path ? path : "", reason);
}

// Turns each named FileSet into a FileSetRecord and its FN children into FileRecords that point
// back to it by fileSetIndex, and reports both to diskSpace along the way. A FileSet without a
// Name is passed over together with its files and takes up no index. Trouble with a single file is
// logged and the loop goes on, so the result is 0 in any case.
int Installer::readFileSets() {
  const bool uninstall = isUninstallMode();
  // File records are large: the tables grow once, to the number of FN elements.
  int32_t fileElements = 0;
  // Counts FN elements wherever they stand, also those that get no record below, so the number is
  // an upper bound.
  for (int32_t i = 0; i < description.count(); ++i)
    if (std::strcmp(description.tag(i).name, "FN") == 0) ++fileElements;
  files.ensureCapacity(files.count() + fileElements);
  diskSpace.reserveFiles(fileElements);
  for (int32_t set = description.findNextByName("FileSet", -1); set >= 0;
       set = description.findNextByName("FileSet", set)) {
    const char* setName = description.getAttribute(set, "Name");
    if (!setName) continue;
    FileSetRecord record;
    ZUtils::RefString::copyBounded(record.name, setName, sizeof record.name);
    const char* desc = description.getAttribute(set, "Desc");
    ZUtils::RefString::copyBounded(record.description, desc ? desc : "", sizeof record.description);
    const char* condition = description.getAttribute(set, "Condition");
    ZUtils::RefString::copyBounded(record.condition, condition ? condition : "", sizeof record.condition);
    // Taken before the append, so it is the position the new record is about to get.
    const int32_t setIndex = fileSets.count();
    fileSets.append(record);
    diskSpace.addFileSet(fileSets[setIndex].condition);

    ZE::Table<int32_t> entries(-1);
    for (int32_t i = set + 1; i < description.count(); ++i) {
      const PXMLTag& tag = description.tag(i);
      // The scan runs on to the end of the description, so the parent check is what keeps the
      // files of other sets out. An FN without text names no file and is dropped.
      if (tag.parent == set && std::strcmp(tag.name, "FN") == 0 && tag.text && *tag.text) entries.append(i);
    }
    // Last to first, as the file table has always held a set's files.
    for (int32_t k = entries.count() - 1; k >= 0; --k) {
      // A set that lists a, b, c is therefore stored as c, b, a.
      const int32_t element = entries[k];
      const char* text = description.tag(element).text;
      FileRecord file;
      file.fileSetIndex = setIndex;
      const char* alias = description.getAttribute(element, "Alias");
      // An Alias attribute that is present wins even when it is empty; the alias is derived from
      // the text only when the attribute is missing.
      std::string aliasText = alias ? alias : derivedAlias(text);
      // The alias is the key of the payload lookup below, so it is not cut as the other texts are:
      // a shortened key could name another entry. 258 characters pass, 259 leave the file out.
      if (aliasText.size() > static_cast<size_t>(FileRecord::kAliasCapacity)) {
        log("ERROR: File alias too long (%d characters, at most %d), file left out: %s",
            static_cast<int>(aliasText.size()), FileRecord::kAliasCapacity, text);
        continue;
      }
      file.alias = ZUtils::RefString(aliasText.c_str());
      file.fileName = bounded(fileNameOf(text).c_str(), FileRecord::kFileNameCapacity);
      file.destination = bounded(description.getAttribute(element, "Dest"), FileRecord::kDestinationCapacity);
      file.condition =
          bounded(description.getAttribute(element, "Condition"), FileRecord::kConditionCapacity);
      // An uninstall does not ask the payload, so size keeps its 0 for unknown. A failed lookup
      // also leaves 0, and the record still goes into the table.
      if (!uninstall) {
        EntryRecord entry;
        if (ZUtils::ErrorCode e = payload.getFileInfo(file.alias.text(), entry)) {
          log("ERROR: Could not find info for file: %s", ZUtils::ErrorCode::getText(e).text());
        } else if (entry.header.unpackedSize >= 2147483647) {
          // size is a signed 32-bit field, so larger entries are capped: 3000000000 bytes are
          // recorded as 2147483647.
          log("WARNING: Unsupported file size encountered with alias %s", file.alias.text());
          file.size = 2147483647;
        } else {
          file.size = static_cast<int32_t>(entry.header.unpackedSize);
        }
      }
      // For these three attributes presence alone counts and the value is not read. The
      // ExpandVarsInFile of a CreateFile action differs: runFileAction evaluates it as a
      // condition.
      file.expandVarsInFile = description.getAttribute(element, "ExpandVarsInFile") ? 1 : 0;
      file.okIfMissing = description.getAttribute(element, "OkIfMissing") ? 1 : 0;
      file.backupExisting = description.getAttribute(element, "BackupExisting") ? 1 : 0;
      file.logFlags = static_cast<uint8_t>(parseLogTargets(description.getAttribute(element, "Log")));
      files.append(std::move(file));
      // file has been moved from by now, so its texts must be read from the record in the table.
      const FileRecord& kept = files[files.count() - 1];
      diskSpace.addFile({kept.destination.text(), kept.size, kept.condition.text()}, setIndex);
    }
  }
  return 0;
}

// Runs the children of each element named tag whose condition holds. A failing action does not
// stop the ones after it, and what runFileAction returns is dropped: runFailed alone decides
// between 1 and 0. A tag that is not found gives a warning and 0, a null tag gives -1.
int Installer::runFiles(InstallerUI* ui, const char* tag) {
  if (!tag) return -1;
  log("Running Files for installation tag: <%s>", tag);
  bool found = false, runFailed = false;
  for (int32_t element = description.findNextByName(tag, -1); element >= 0;
       element = description.findNextByName(tag, element)) {
    // Set before the condition is tested, so a tag that is present but switched off does not cause
    // the warning below.
    found = true;
    if (!conditionHolds(element)) continue;
    ZE::Table<int32_t> children;
    description.listChildren(element, children);
    for (int32_t child : children) runFileAction(ui, tag, child, runFailed);
    if (ui) ui->addDetailText(nullptr, 1);
  }
  if (!found) log("WARNING: No <%s> tag found in installation.", tag);
  return runFailed ? 1 : 0;
}

// Carries out one child element: it settles the details, kind, run flags and path, then enters the
// branch for the kind and at the end stores the result in ResultVariable. The returned value
// speaks for this action alone. runFailed is set for failures that count for the whole tag and is
// not cleared here, so later successes cannot hide one. The early returns for a false condition,
// an unknown kind or a missing text leave ResultVariable as it was.
int Installer::runFileAction(InstallerUI* ui, const char* tag, int32_t child, bool& runFailed) {
  const PXMLTag& element = description.tag(child);
  if (!conditionHolds(child)) return 0;
  auto attribute = [&](const char* name) { return description.getAttribute(child, name); };
  // True only for an evaluation above 0; a missing attribute and a result of 0 or less both count
  // as false.
  auto holds = [&](const char* name) {
    const char* condition = attribute(name);
    return condition && variables.evaluateCondition(condition) > 0;
  };

  int details = 0;
  if (const char* words = attribute("Details")) {
    ZE::Table<ZUtils::RefString> list;
    ZUtils::splitString(words, ';', list, 0);
    for (const ZUtils::RefString& word : list) {
      int bit = 0;
      for (const NamedFlag& flag : kDetailWords)
        if (ZUtils::equalsNoCase(word.text(), flag.name)) bit = flag.bit;
      // A bit of 0 means that no word matched. Such a word adds nothing, and the other words of
      // the list still take effect.
      if (!bit) log("WARNING: Unrecognized details flag (%s) for tag %s", word.text(), element.name);
      details |= bit;
    }
  }
  if (ui) {
    // Shown before the kind is looked up, so the text appears even for an action that is then
    // skipped as unknown.
    const char* detail = attribute("Log");
    if (detail && *detail) {
      ZUtils::RefString text;
      variables.expandToString(detail, text, false);
      ui->addDetailText(text.text(), 1);
    }
  }
  ActionKind kind = kUnknownAction;
  for (const NamedKind& k : kActionKinds)
    if (ZUtils::equalsNoCase(element.name, k.name)) kind = k.kind;
  if (kind == kUnknownAction) {
    log("WARNING: Unknown action (skipped): %s", element.name);
    return 0;
  }
  int runFlags = 0;
  if (holds("Wait")) runFlags |= kRunWait;
  if (holds("AsRoot")) runFlags |= kRunAsRoot;
  if (holds("Asynchronous")) runFlags |= kRunAsynchronous;
  // The attribute's number is multiplied by 10, so "25" gives 250. A missing attribute, "0" or
  // text that does not start with a number gives 0, which leaves kRunProgress off.
  const int progressInterval =
      std::atoi(attribute("ProgressUpdate") ? attribute("ProgressUpdate") : "0") * 10;
  if (progressInterval) runFlags |= kRunProgress;
  // The flag is set only by an evaluation of exactly 0. A missing attribute or a result below 0
  // leaves the error output on.
  if (const char* errorOutput = attribute("ErrorOutput");
      errorOutput && variables.evaluateCondition(errorOutput) == 0)
    runFlags |= kRunNoErrorOutput;

  const char* text = element.text;
  // RunProgramEx gets its program from readRunProgramEx and Registry is handed the child element,
  // so both go on without a text. For the other kinds there is nothing to act on, which counts as
  // 0.
  if ((!text || !*text) && kind != kRunProgramEx && kind != kRegistry) return 0;

  // The path is measured before it is used: a cut path would name another file.
  ZUtils::RefString expanded;
  if (details & kNoExpansion)
    expanded = ZUtils::RefString(text ? text : "");
  else
    variables.expandToString(text ? text : "", expanded, false);
  int result = 0;
  if (std::strlen(expanded.text()) > static_cast<size_t>(kPathCapacity)) {
    log("ERROR: Expanded path is too long (%d characters, at most %d): %s",
        static_cast<int>(std::strlen(expanded.text())), kPathCapacity, expanded.text());
    // A result other than 0 skips the switch below, so the cut copy in path is not acted on, yet
    // ResultVariable still receives the 1. Of all kinds, CreateFile is the one for which this also
    // fails the tag's run.
    result = 1;
    if (kind == kCreateFile) runFailed = true;
  }
  char path[1560];
  ZUtils::RefString::copyBounded(path, expanded.text(), sizeof path);
  // An address is never corrected, nor a payload alias (which may be "installation/alias").
  if (!(details & kNoPathCorrection) && kind != kOpenURL && kind != kCreateFile)
    ZUtils::normalizePathInPlace(path);
  // The two words together cancel each other: after the warning the path keeps its case.
  if ((details & kLowercase) && (details & kUppercase)) {
    log("WARNING: Encountered Details attribute containing both Lowercase and Uppercase (tag: %s, child: "
        "%s)!",
        tag, element.name);
  } else if (details & (kLowercase | kUppercase)) {
    // ASCII letters differ between the cases in bit 0x20 alone: 'A' is 0x41 and 'a' is 0x61. The
    // range test leaves digits, separators and the bytes of multi-byte UTF-8 characters as they
    // are.
    for (char* p = path; *p; ++p)
      if (details & kLowercase ? (*p >= 'A' && *p <= 'Z') : (*p >= 'a' && *p <= 'z'))
        *p = static_cast<char>(*p ^ 0x20);
  }
  char workDir[1560] = "";
  if (const char* dir = attribute("WorkDir")) {
    variables.expand(dir, workDir, sizeof workDir, false);
    ZUtils::normalizePathInPlace(workDir);
  }
  char arguments[4096] = "";
  variables.expand(attribute("Arguments"), arguments, sizeof arguments, false);

  // A program killed while it was waited for did not finish its work, unlike one
  // that reported a failure through its exit code: it fails the tag's run.
  auto killed = [&](const ZUtils::ErrorCode& e) {
    // A kill is recognised by the where text of the first error record, not by a code. Without a
    // record the program was not killed.
    const ZUtils::ErrorCode::Record* record = e.first();
    if (!record || std::strcmp(record->where, kKilledProgramWhere) != 0) return false;
    log("ERROR: The program was killed: \"%s\"", path);
    return true;
  };
  // A removal's outcome: 0 when done or when there was nothing to remove.
  auto reportRemoval = [&](bool removed, const char* target, const char* done, const char* stillThere,
                           const char* missing) {
    if (removed) {
      log(done, target);
      return 0;
    }
    bool exists = ZUtils::fileExists(target);
    log(exists ? stillThere : missing, target);
    return exists ? 1 : 0;
  };
  // An absolute description path: a drive or network path, normalised.
  auto confined = [&](char* target, int size) {
    // normalizeAbsolute works on target in place and returns null when it accepts the path,
    // otherwise the reason. Callers must go on with the rewritten target.
    if (const char* problem = PathConfinement::normalizeAbsolute(target, size)) {
      logUnsafePath(target, problem);
      return false;
    }
    return true;
  };
  // Dest, expanded and measured; false when it is refused.
  auto destinationOf = [&](char* out, int size) {
    ZUtils::RefString dest;
    variables.expandToString(attribute("Dest"), dest, false);
    if (std::strlen(dest.text()) > static_cast<size_t>(kPathCapacity)) {
      log("ERROR: Expanded path is too long (%d characters, at most %d): %s",
          static_cast<int>(std::strlen(dest.text())), kPathCapacity, dest.text());
      return false;
    }
    ZUtils::RefString::copyBounded(out, dest.text(), size);
    ZUtils::collapseDoubleSeparators(out);
    return true;
  };

  if (result == 0) switch (kind) {
      case kOpenDocument:
      case kOpenURL: {
        ZUtils::ErrorCode e =
            runProgram(path, nullptr, runFlags | kRunShell, nullptr, nullptr, 100, nullptr, nullptr);
        result = ZUtils::ErrorCode::codeAt(e, 0);
        std::string error = e ? std::string(" | ") + ZUtils::ErrorCode::getText(e).text() : "";
        log("%s%s was %sopened: (%d%s) \"%s\"", e ? "ERROR: " : "", kind == kOpenURL ? "URL" : "Document",
            e ? "NOT " : "", result, error.c_str(), path);
        break;
      }
      case kRunProgram: {
        // A null working directory is passed when WorkDir is missing or expands to nothing.
        ProgramRecord program{path, arguments, workDir[0] ? workDir : nullptr, runFlags};
        ZUtils::ErrorCode e =
            startProgram(program, nullptr, ui, progressInterval, "RunProgram", (details & kLessDebug) != 0);
        result = ZUtils::ErrorCode::codeAt(e, 0);
        if (killed(e)) runFailed = true;
        break;
      }
      case kRunProgramEx: {
        RunProgramExParams params;
        ZUtils::RefString programPath;
        // Unreadable parameters become this action's result and nothing is started; the tag's run
        // is not failed by it.
        if (ZUtils::ErrorCode e = readRunProgramEx(params, programPath, child)) {
          log("ERROR: Failed to extract extended run program params: %s",
              ZUtils::ErrorCode::getText(e).text());
          result = e.code();
          break;
        }
        ProgramRecord program{programPath.text(), arguments, workDir[0] ? workDir : nullptr, runFlags};
        ZUtils::ErrorCode e =
            startProgram(program, &params, ui, progressInterval, "RunProgramEx", (details & kLessDebug) != 0);
        result = ZUtils::ErrorCode::codeAt(e, 0);
        if (killed(e)) runFailed = true;
        break;
      }
      case kCopyFile: {
        const char* dest = attribute("Dest");
        if (!dest || !*dest) {
          log("ERROR: Copy file without Dest attribute!");
          result = 1;
          break;
        }
        char destination[1560];
        bool copied = destinationOf(destination, sizeof destination) && confined(path, sizeof path) &&
                      confined(destination, sizeof destination);
        if (copied) {
          // Tested after confined has normalised the destination, so the check sees the same form
          // of the path that is then written to.
          if (const char* problem = PathConfinement::isLink(destination)) {
            logUnsafePath(destination, problem);
            copied = false;
          }
        }
        copied = copied && copyFileContents(path, destination);
        log("%sAdditional copy %s: \"%s\"", copied ? "" : "ERROR: ", copied ? "" : "FAILED ", destination);
        result = copied ? 0 : 1;
        break;
      }
      case kRegistry:
        readRegistryActions(ui, child);
        break;
      case kRemoveFile: {
        // The path must be absolute here even with NoPathCorrection, since that word skips the
        // earlier correction but not this check.
        if (!confined(path, sizeof path)) {
          result = 1;
          break;
        }
        result = reportRemoval(removeFile(path) == 0, path, "Additionally removed file : \"%s\"",
                               "ERROR: Remove file could not remove file \"%s\"!",
                               "WARNING: Tried to remove a file that doesn't exist \"%s\".");
        break;
      }
      case kRemoveDir: {
        if (!confined(path, sizeof path)) {
          result = 1;
          break;
        }
        // A link would lead the removal elsewhere, and a root would take the drive.
        const char* problem = PathConfinement::isLink(path);
        if (!problem && isDriveOrShareRoot(path)) problem = "a drive or share root";
        if (problem) {
          logUnsafePath(path, problem);
          result = 1;
          break;
        }
        // Both calls count as success from 1 upward. For anything less, reportRemoval looks
        // whether the directory is still there to tell a failure from a missing target.
        int removed = (details & kRecursive) ? collectFilesRecursive(path, "*", true) : shellDeleteFile(path);
        result = reportRemoval(removed >= 1, path, "Additionally removed dir : \"%s\"",
                               "ERROR: Remove dir could not remove directories \"%s\"!",
                               "WARNING: Tried to remove a directory that doesn't exist \"%s\".");
        break;
      }
      case kCreateFile: {
        if (!attribute("Dest")) {
          log("ERROR: Create file without Dest attribute (alias: \"%s\")!", path);
          break;
        }
        char destination[1560];
        if (!destinationOf(destination, sizeof destination)) {
          result = 1;
          runFailed = true;
          break;
        }
        bool strip = holds("StripExeExt");
        bool expand = holds("ExpandVarsInFile");
        uint32_t mode = 0444;
        if (const char* fileMod = attribute("FileMod")) {
          char* end = nullptr;
          errno = 0;
          // Base 0 lets the prefix choose the number system: "0755" is read as octal and logged as
          // 0755, while "755" is decimal and logged as 01363. An empty text, trailing characters
          // or an overflow keep the 0444 from above.
          unsigned long parsed = std::strtoul(fileMod, &end, 0);
          if (!*fileMod || *end || errno)
            log("WARNING: Failed to parse file modification - provided string: %s", fileMod);
          else
            mode = static_cast<uint32_t>(parsed);
        }
        // createFileFromAlias reports failure by throwing. The error is caught here, so a file
        // that cannot be created fails the tag's run but does not keep the remaining actions from
        // running.
        try {
          ZUtils::RefString created;
          createFileFromAlias(created, path, destination, expand, strip, mode);
          log("Created a file from alias(%s) : \"%s\" (0%o)", path, destination, mode);
        } catch (const InstallerError& e) {
          log("%s", e.getMessage());
          result = 1;
          runFailed = true;
        }
        break;
      }
      case kChangeOwner:
        log("WARNING: Change file owner is NOT implemented on Windows!");
        result = -1;
        break;
      case kUnknownAction:
        break;
    }

  // The sign is dropped, so the -1 of ChangeOwner arrives in the variable as "1".
  if (const char* variable = attribute("ResultVariable"); variable && *variable)
    variables.setVariable(variable, std::to_string(result < 0 ? -result : result).c_str());
  return result;
}

// Unpacks the payload entry of an alias into a directory and hands back the full name of the new
// file in path, which is set on success only. destination names the directory; the file's own name
// comes from the entry's header. Failures throw InstallerError, and a file whose writing had begun
// is removed first.
void Installer::createFileFromAlias(ZUtils::RefString& path, const char* alias, const char* destination,
                                    bool expand, bool stripExtension, uint32_t mode) {
  if (!alias || !*alias || !destination || !*destination)
    throw InstallerError("ERROR: Alias and/or destingation are not specified!");
  char directory[1560];
  ZUtils::RefString::copyBounded(directory, destination, sizeof directory);
  if (const char* problem = PathConfinement::normalizeAbsolute(directory, sizeof directory))
    throw InstallerError("ERROR: Unsafe path \"%s\": %s", destination, problem);

  EntryRecord entry;
  ZUtils::ErrorCode error = aliasInfo(alias, entry);
  if (error)
    throw InstallerError("ERROR: Could not decompress alias: %s (%s)", alias,
                         ZUtils::ErrorCode::getText(error).text());
  // The directory is not created here, so it must exist before the action runs.
  if (!ZUtils::fileExists(directory))
    throw InstallerError("ERROR: Destination directory does NOT exist (%s)!", directory);
  char file[1560];
  // The entry's name comes from the payload, so joinName has to accept it before it becomes part
  // of a path. joined serves the message alone.
  if (const char* problem = PathConfinement::joinName(directory, entry.header.name, file, sizeof file)) {
    std::string joined = std::string(directory) + "\\" + entry.header.name;
    throw InstallerError("ERROR: Unsafe path \"%s\": %s", joined.c_str(), problem);
  }
  // Comes before the link check, which has to see the name that will really be written.
  if (stripExtension) ZUtils::removeExtension(file);
  if (const char* problem = PathConfinement::linkBelow(directory, file))
    throw InstallerError("ERROR: Unsafe path \"%s\": %s", file, problem);

  FileSink sink;
  // Expanded content is held whole; anything else streams from the payload.
  if (expand && entry.header.unpackedSize < kExpandLimit) {
    int64_t size = 0;
    char* data = nullptr;
    extractAlias(error, alias, size, data, nullptr);
    // extractAlias hands the data over to this method, so it is freed here on failure and again on
    // the normal way once content holds the expanded text.
    if (error) {
      ZUtils::heapFree(data);
      throw InstallerError("ERROR: Could not decompress alias: %s (%s)", alias,
                           ZUtils::ErrorCode::getText(error).text());
    }
    ZUtils::RefString content;
    variables.expandToString(data, content, false);
    ZUtils::heapFree(data);
    // Created only after extraction and expansion are done, so an extraction error in this branch
    // has no file to remove.
    if (!sink.create(file)) throw InstallerError("ERROR: Could not create file (%s)!", file);
    if (sink.write(content.text(), static_cast<int64_t>(std::strlen(content.text()))) || !sink.close()) {
      removeFile(file);
      throw InstallerError("ERROR: Could not create file (%s)!", file);
    }
  } else {
    if (!sink.create(file)) throw InstallerError("ERROR: Could not create file (%s)!", file);
    // Here the file exists before the extraction starts. An error is therefore not thrown at once
    // but left in error for the check below, which removes the partial file.
    extractAlias(error, alias, sink, nullptr);
  }
  // The close stands to the left so that it runs even when error is set, and before removeFile is
  // called.
  if (!sink.close() || error) {
    removeFile(file);
    if (error)
      throw InstallerError("ERROR: Could not decompress alias: %s (%s)", alias,
                           ZUtils::ErrorCode::getText(error).text());
    throw InstallerError("ERROR: Could not create file (%s)!", file);
  }
  (void)mode;  // reported by the caller only: Windows has no such mode
  path = ZUtils::RefString(file);
}
