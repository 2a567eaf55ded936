// The replay of an action log that uninstalls a product or reverts a failed run:
// backed-up files restored first, file modifications undone, then every other record
// in log order, registry keys and the uninstall wildcards, and the created
// directories last, deepest first. Also the start of an uninstallation from a log
// and the release of a locked executable.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/backup_file.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "engine/path_confinement.h"
#include "engine/registry_values.h"
#include "system/files/file_utils.h"
#include "system/zutils/error_text.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/stream.h"
#include "system/zutils/text_utils.h"
#include "win/sync.h"

namespace {

// The number of characters readLine keeps of a line. A line of 2603 characters passes whole; the
// 2604th sets tooLong, and the record passes of prepareUninstall then skip the line.
constexpr size_t kLineCapacity = 2603;

// One whole line without its line end and trailing white space; false at the end.
// A line longer than the record buffer is read to its end and reported as too long,
// so that its tail never passes for a record of its own.
bool readLine(FILE* file, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c;
  // Tells an empty line from the end of the log: a lone line end returns true with an empty text,
  // and a last line without a line end is still delivered.
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kLineCapacity)
      line.push_back(static_cast<char>(c));
    else
      tooLong = true;
  }
  if (!any) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' ||
                           line.back() == '\n' || line.back() == '\v' || line.back() == '\f'))
    line.pop_back();
  return true;
}

// The text after the kind word and its run of tabs; null when the line is not of
// that kind.
const char* restOf(const std::string& line, const char* kind) {
  // The kind has to be followed by a tab or by the line's end, so "DIRX" is no DIR record. The
  // returned pointer looks into the buffer of line and is good only until line changes, that is,
  // until the next readLine.
  size_t n = std::strlen(kind);
  if (line.compare(0, n, kind) != 0) return nullptr;
  if (line.size() > n && line[n] != '\t') return nullptr;
  const char* rest = line.c_str() + n;
  while (*rest == '\t') ++rest;
  return rest;
}

// Cuts at runs of tabs and never yields an empty field. "a\t\tb" gives two fields, so a record
// whose middle field is empty comes out one field shorter; callers that go by the number of fields
// have to allow for that, as the REGVAL branch does.
std::vector<std::string> splitTabs(const char* text) {
  std::vector<std::string> fields;
  std::string field;
  for (const char* p = text;; ++p) {
    if (*p == '\t' || !*p) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
      // Leaving here keeps the look-ahead below from reading past the terminating zero.
      if (!*p) break;
      while (p[1] == '\t') ++p;
    } else {
      field.push_back(*p);
    }
  }
  return fields;
}

// A path as the set of created or backed-up files knows it: separators and case
// folded, as the file system resolves them.
std::string pathKey(const std::string& path) {
  std::string key = path;
  // tolower is defined only for unsigned char values and EOF, so bytes above 127 are cast first.
  // "C:/App/Read.TXT" becomes "c:\app\read.txt".
  for (char& c : key) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Rounded up: item 1 of 3 gives 34. Nothing to do gives 100 in place of a division by zero. The
// callers keep i between 0 and total, which holds the result between 0 and 100.
int percentOf(int64_t i, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int>(std::ceil(static_cast<double>(i) * 100.0 / static_cast<double>(total)));
}

// One DIR record: the folder and the number of separators removeCreatedDirectory may walk back
// from its end.
struct CreatedDirectory {
  std::string path;
  int32_t levels = 0;
};

// A console that keeps nothing: the replay's per-item lines are not wanted here.
class NullConsole : public PConsole {
 public:
  void write(const char*, int64_t) override {}
};

// The replay's per-item lines, of which only the errors go on to the installer's log.
class ErrorsToLog : public PConsole {
 public:
  explicit ErrorsToLog(Installer& installer) : installer_(installer) { flags = 0; }
  void write(const char* bytes, int64_t count) override {
    std::string line(bytes, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // rfind at position 0 tests the start of the line only. The line goes in as an argument of
    // "%s", so a percent sign in a path is not read as a format.
    if (line.rfind("ERROR: ", 0) == 0) installer_.log("%s", line.c_str());
  }

 private:
  Installer& installer_;
};

}  // namespace

// Removes one directory when it is empty. Its parents stay: a DIR record names how
// many levels the installation made, and the folders above them were there before.
int removeDirectoryWithReport(const char* directory, PConsole* sink, InstallerUI* ui, PathList* errors) {
  bool failed = false;
  int error = 0;
  // The outcome is settled by looking at the disk afterwards, not by the return of
  // removeDirectory. A folder that was already gone counts as ok and returns 0.
  if (ZUtils::directoryExists(directory)) {
    errno = 0;
    // errno is cleared before the call and read straight after it, ahead of directoryExists, which
    // could change it.
    if (removeDirectory(directory) != 0) error = errno;
    failed = ZUtils::directoryExists(directory) != 0;
  }
  if (sink) sink->printf("Dir: %s (%s)", directory, failed ? "failed" : "ok");
  if (failed && sink) {
    ZUtils::RefString reason = ZUtils::crtErrorText(error);
    sink->printf("ERROR: The folder %s could not be removed: %s", directory,
                 error == ENOTEMPTY || error == EEXIST ? "it still holds files or folders"
                 : reason.empty()                      ? "<unknown>"
                                                       : reason.text());
  }
  std::string text = std::string(failed ? "FAILED to remove " : "Removed directory ") + directory;
  // 1559 characters and a terminating zero fill the 1560-byte path buffers used in this code. The
  // error list and the UI get the cut text, while sink has had the whole folder name.
  if (text.size() > 1559) text.resize(1559);
  if (failed && errors) errors->add(text.c_str());
  if (ui) {
    ui->refresh();
    ui->addDetailText(text.c_str(), 0);
  }
  return failed ? 1 : 0;
}

// Walks back from the end of the path and cuts it at one separator per level. With "C:\App\Bin\"
// and 2 levels it tries "C:\App\Bin", then "C:\App", and goes no further. A folder that stays does
// not end the walk; it only makes the result 1.
int removeCreatedDirectory(const std::string& directory, int32_t levels, PConsole* sink, InstallerUI* ui,
                           PathList* errors) {
  // A count of zero, which is also what atoi makes of a text without digits, removes nothing.
  if (directory.empty() || levels <= 0) return 0;
  std::string path = directory;
  int result = 0;
  // Without a closing separator the folder itself is tried here and uses up no level, since levels
  // counts separators only.
  if (path.back() != '/' && path.back() != '\\') result |= removeDirectoryWithReport(path.c_str(), sink, ui, errors);
  // The test comes before the decrement, so i runs from the last character down to 1, and a
  // separator at the very start of the path is never cut at.
  for (size_t i = path.size(); i-- > 1 && levels > 0;) {
    if (path[i] != '/' && path[i] != '\\') continue;
    --levels;
    path.resize(i);
    result |= removeDirectoryWithReport(path.c_str(), sink, ui, errors);
  }
  return result;
}

// Ends the program started from path, waits for it to go and deletes the file; true means the file
// was deleted. prepareUninstall calls it only after a plain removal has failed and the file is
// still there.
bool Installer::releaseLockedFile(InstallerUI* ui, const char* path, int limitMs) {
  if (!path) return false;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  char moduleName[200];
  ZUtils::RefString::copyBounded(moduleName, name, sizeof moduleName);
  // A path without ".exe" in it gives false before anything is stopped or deleted.
  if (!std::strstr(path, ".exe")) return false;
  // Only a program started from this very file holds it: one of the same name
  // elsewhere is left alone.
  std::string folder(path, static_cast<size_t>(name - path));
  // The folder keeps its closing separator: "C:\App\run.exe" splits into "C:\App\" and "run.exe".
  // A bare file name leaves no folder, and null is passed on.
  const char* directory = folder.empty() ? nullptr : folder.c_str();
  // The second terminateApp runs only when the first returns false.
  if (isAppRunning(moduleName, directory) &&
      (terminateApp(moduleName, false, directory) || terminateApp(moduleName, true, directory))) {
    // A limit of 2000 polls every 50 ms, a limit of 100 every 5 ms. The floor of 1 matters for
    // limits under 20: with a step of 0, waited would not grow and the loop could run on without
    // end.
    const int step = limitMs < 1000 ? std::max(1, limitMs / 20) : 50;
    // waited adds up the sleeps asked for, not the clock, so the real wait can be longer. The loop
    // ends early once the program is gone.
    for (int waited = 0; waited <= limitMs && isAppRunning(moduleName, directory); waited += step) {
      win::Sleep(static_cast<win::DWORD>(step));
      if (ui) ui->processEvents();
    }
  }
  // The deletion is tried whether or not the program ended, and it alone decides the result.
  return removeFile(path) == 0;
}

// Settles where the backup file is and runs the PreUninstall step. The path comes from the caller
// or, without one, from the second line of the log. Reading it moves the log's position, which
// prepareUninstall sets anew before it reads records.
int Installer::prepareUninstallFromLog(InstallerUI* ui, const char* backupPath) {
  // Later calls do nothing until the flag is cleared, as revertInstallation does to go through
  // here for its own log.
  if (uninstallPrepared) return 0;
  uninstallPrepared = 1;
  if (backupPath) {
    ZUtils::RefString::copyBounded(uninstallBackupFile, backupPath, sizeof uninstallBackupFile);
  } else if (uninstallLog) {
    std::rewind(uninstallLog);
    std::string first, second;
    bool tooLong = false;
    readLine(uninstallLog, first, tooLong);
    // readLine sets tooLong anew on each call, so only the second line's length counts. When that
    // line is absent or too long, uninstallBackupFile keeps what it held.
    if (readLine(uninstallLog, second, tooLong) && !tooLong)
      ZUtils::RefString::copyBounded(uninstallBackupFile, second.c_str(), sizeof uninstallBackupFile);
  } else {
    log("WARNING: PrepareUninstall called without open action log and no specified backup file!");
  }
  // A flag apart from uninstallPrepared: revertInstallation clears that one but not this, so a
  // revert does not repeat a PreUninstall step that has already run.
  if (!preUninstallDone) {
    preUninstallDone = 1;
    runFiles(ui, "PreUninstall");
  }
  return 0;
}

// Keeps going after a failure: a noted error only sets failed, and the result is -1 at the end.
// Without an open log, only the backup and the uninstall wildcards are worked through.
int Installer::prepareUninstall(InstallerUI* ui, const char* backupPath) {
  prepareUninstallFromLog(ui, backupPath);
  NullConsole details;
  bool failed = false;

  // Becomes true only when the whole restore succeeded. Together with backedUp it decides below
  // whether an OVER file may be deleted.
  bool restored = false;
  // The files the backup holds: an unfinished one (a killed run's) still restored them.
  std::set<std::string> backedUp;
  BackupReader reader;
  // A backup path that is empty or cannot be opened does not count as a failure; the log is
  // replayed without it.
  if (uninstallBackupFile[0] && reader.open(uninstallBackupFile) == 0) {
    int writeFailures = 0;
    std::set<std::string> names;
    restored = restoreBackupFiles(reader, &details, ui, &writeFailures, &names) == 0;
    for (const std::string& name : names) backedUp.insert(pathKey(name));
    if (writeFailures > 0) failed = true;
  }
  reader.finish();
  if (ui) ui->setStatusText("Uninstalling");

  // The record pass only collects DIR and REGKEY records. A folder can go only once its files are
  // gone, and the keys wait until the REGVAL records have been handled.
  std::vector<CreatedDirectory> directories;
  std::vector<RegistryKeyEntry> keys;
  if (uninstallLog) {
    // The head: up to the variable block's last line.
    std::rewind(uninstallLog);
    std::string line;
    bool tooLong = false;
    long bodyStart = 0;
    bool headFound = false;
    // Finds the end of the variable block. After "NUMVARS\t3" the next three lines are read and
    // dropped, so a variable whose line looks like a record is not taken for one.
    while (readLine(uninstallLog, line, tooLong)) {
      const char* rest = restOf(line, "NUMVARS");
      if (!rest || tooLong) continue;
      char* end = nullptr;
      long n = std::strtol(rest, &end, 10);
      // When end equals rest, no digits were read. Such a line, like one with a negative count, is
      // passed over and the search goes on.
      if (end == rest || n < 0) continue;
      bool complete = true;
      for (long k = 0; k < n && complete; ++k) complete = readLine(uninstallLog, line, tooLong);
      // A log that ends inside the block counts as having no head, and the passes then start at
      // its beginning.
      headFound = complete;
      break;
    }
    if (headFound)
      bodyStart = std::ftell(uninstallLog);
    else
      bodyStart = 0;
    std::fseek(uninstallLog, bodyStart, SEEK_SET);

    // A file this log created goes with it: an INI or modification record on it has
    // nothing to undo (the undo would write the file anew).
    std::set<std::string> created;
    // The CREATE paths are gathered before any record is undone, because an INI or MODIFYFILE
    // record may stand ahead of the FILE record for the same file.
    while (readLine(uninstallLog, line, tooLong)) {
      if (tooLong) continue;
      if (const char* rest = restOf(line, "FILE")) {
        std::vector<std::string> fields = splitTabs(rest);
        if (fields.size() >= 2 && fields[0] == "CREATE") created.insert(pathKey(fields[1]));
      }
    }
    // INI and MODIFYFILE records name the file after their action word.
    auto onCreatedFile = [&](const char* record) {
      // The comparison goes through pathKey, so "C:/App/a.ini" and "c:\app\A.INI" are the same
      // file.
      std::vector<std::string> fields = splitTabs(record);
      return fields.size() >= 2 && created.count(pathKey(fields[1])) > 0;
    };
    // Besides going back to the first record, fseek clears the end-of-file state that the pass
    // before ran into.
    std::fseek(uninstallLog, bodyStart, SEEK_SET);
    // Counts each line read, overlong ones included, just as index does in the record pass, so
    // that the percentages there fit.
    int64_t total = 0;
    while (readLine(uninstallLog, line, tooLong)) {
      // MODIFYFILE records are dealt with in this pass alone; the record pass has no branch for
      // them.
      if (!tooLong)
        if (const char* rest = restOf(line, "MODIFYFILE"))
          if (!onCreatedFile(rest) && !undoFileModification(rest, ui)) failed = true;
      // Holds at 31, 63, 95 and so on, which makes one call for 32 lines.
      if (ui && total % 32 == 31) ui->addDetailText(nullptr, 1);
      ++total;
    }
    std::fseek(uninstallLog, bodyStart, SEEK_SET);
    if (ui) {
      ui->addDetailText(nullptr, 1);
      ui->beginProgress();
    }

    // Remembers that an ENV record was seen, so the broadcast goes out once after the replay and
    // not once for each record.
    bool environmentChanged = false;
    int64_t index = 0;
    for (; readLine(uninstallLog, line, tooLong); ++index) {
      if (tooLong) continue;
      const char* rest;
      if ((rest = restOf(line, "DIR"))) {
        std::vector<std::string> fields = splitTabs(rest);
        // "DIR\t2\tC:\App\Bin\" is kept as that path with 2 levels. A record with another number
        // of fields is dropped without a message.
        if (fields.size() == 2) directories.push_back({fields[1], std::atoi(fields[0].c_str())});
      } else if ((rest = restOf(line, "FILE"))) {
        std::vector<std::string> fields = splitTabs(rest);
        // A CREATE file goes in any case. An OVER file goes only if the restore was not complete
        // and the backup did not give this file back either; otherwise a restored file may stand
        // at the path and would be lost.
        if (fields.size() >= 2 &&
            (fields[0] == "CREATE" || (fields[0] == "OVER" && !restored && !backedUp.count(pathKey(fields[1]))))) {
          if (ui) ui->refresh();
          char path[1560];
          ZUtils::RefString::copyBounded(path, fields[1].c_str(), sizeof path);
          ZUtils::normalizePathInPlace(path);
          std::string detail;
          const char* state;
          if (removeFile(path) == 0) {
            detail = std::string("Delete ") + path;
            state = "ok";
          } else if (ZUtils::fileExists(path)) {
            // errno is copied before releaseLockedFile, whose own calls could change it; the
            // message below reports this earlier error.
            int error = errno;
            // A program that will not end can hold up the replay for about two seconds here; a
            // path without ".exe" is given up at once.
            if (releaseLockedFile(ui, path, 2000)) {
              detail = std::string("Delete ") + path;
              state = "ok";
            } else {
              ZUtils::RefString text = ZUtils::crtErrorText(error);
              detail = std::string("FAILED to delete ") + path + " (" + std::to_string(error) + " - " +
                       (text.empty() ? "<unknown>" : text.text()) + ")";
              if (errorList) errorList->add(detail.c_str());
              failed = true;
              state = "failed";
            }
          } else {
            // A file that is already gone is reported but is no failure, so replaying a log a
            // second time does not fail on it.
            detail = std::string("Missing ") + path;
            state = "missing";
          }
          details.printf("File: %s (%s)", path, state);
          if (ui) ui->addDetailText(detail.c_str(), index % 32 == 31);
        }
      } else if ((rest = restOf(line, "ENV"))) {
        undoEnvironmentChange(rest, ui);
        environmentChanged = true;
      } else if ((rest = restOf(line, "INI"))) {
        if (!onCreatedFile(rest)) undoIniChange(rest, ui);
      } else if ((rest = restOf(line, "SHORTCUT"))) {
        removeShortcut(rest, ui);
      } else if ((rest = restOf(line, "FIREWALL"))) {
        // Unlike the ENV, INI and SHORTCUT branches, this one takes a false return as a failure of
        // the run.
        if (!undoFirewallRecord(rest, ui)) {
          failed = true;
          log("ERROR: Uninstall: Failed to undo a FirwallAction (%s)!", rest);
        }
      } else if ((rest = restOf(line, "REGKEY"))) {
        std::vector<std::string> fields = splitTabs(rest);
        // The fields are levels, place and path, whereas a REGVAL record begins with the place.
        if (fields.size() == 3) {
          RegistryKeyEntry entry;
          ZUtils::RefString::copyBounded(entry.place, fields[1].c_str(), sizeof entry.place);
          ZUtils::RefString::copyBounded(entry.path, fields[2].c_str(), sizeof entry.path);
          int levels = std::atoi(fields[0].c_str());
          // The number is 16 bits wide: 70000 is held at 65535, where a plain cast would give
          // 4464. A negative count becomes 0, which the loop over the keys skips.
          entry.number = static_cast<uint16_t>(levels < 0 ? 0 : std::min(levels, 65535));
          keys.push_back(entry);
        } else {
          log("WARNING: (Dev) Wrong number of tokens in the install.log for %s", "REGKEY");
        }
      } else if ((rest = restOf(line, "REGVAL"))) {
        std::vector<std::string> fields = splitTabs(rest);
        // "PRIOR", type and data after the name: the value that stood there comes back.
        const size_t n = fields.size();
        if ((n == 5 || n == 6) && fields[n - 3] == "PRIOR")
          restoreRegistryValueRaw(fields[0].c_str(), fields[1].c_str(), n == 6 ? fields[2].c_str() : "",
                                  static_cast<unsigned>(std::strtoul(fields[n - 2].c_str(), nullptr, 10)),
                                  fields[n - 1].c_str());
        else if (fields.size() == 3)
          deleteRegistryValue(fields[0].c_str(), fields[1].c_str(), fields[2].c_str());
        else if (fields.size() == 2)
          deleteRegistryValue(fields[0].c_str(), fields[1].c_str(), "");
        else
          log("WARNING: (Dev) Wrong number of tokens in the install.log for %s", "REGVAL");
      }
      if (ui) ui->setProgress(percentOf(index, total));
    }
    if (ui) ui->addDetailText(nullptr, 1);
    // Goes from the last record to the first, so a subkey logged after its parent is tried before
    // it. Testing k before the decrement also copes with an empty list, as size_t cannot go below
    // zero.
    for (size_t k = keys.size(); k-- > 0;)
      if (keys[k].number > 0) deleteRegistryKeyPath(keys[k].place, keys[k].path, keys[k].number);

    if (environmentChanged) {
      if (ui) ui->setStatusText("Updating environment");
      broadcastEnvironmentChange();
    }
  }

  // The uninstall wildcards of the description.
  if (int32_t wildcards = description.findNextByName("UninstallWildcards", -1); wildcards >= 0) {
    ZE::Table<int32_t> children;
    description.listChildren(wildcards, children);
    int rule = 0;
    for (int32_t child : children) {
      const char* pattern = description.tag(child).text;
      // Rules without a pattern, or whose condition does not hold, are passed over and do not
      // count in rule.
      if (!pattern || !*pattern || !conditionHolds(child)) continue;
      const char* destAttribute = description.getAttribute(child, "Dest");
      ZUtils::RefString dest;
      variables.expandToString(destAttribute ? destAttribute : "", dest, false);
      // The 8 characters of "Delete: " are cut off again by + 8 and substr(8) where a problem is
      // reported, so the prefix and those numbers have to change together.
      std::string detail = std::string("Delete: ") + dest.text() + "/" + pattern;
      if (detail.size() > 1559) detail.resize(1559);
      char directory[1560];
      const char* problem = nullptr;
      // Two cases leave directory unfilled: a missing Dest, where problem stays null and the rule
      // does nothing, and a Dest of more than 1559 characters, which is reported. Neither of them
      // goes on to read directory.
      if (!destAttribute || std::strlen(dest.text()) > 1559) {
        problem = destAttribute ? "the path is too long" : nullptr;
      } else {
        ZUtils::RefString::copyBounded(directory, dest.text(), sizeof directory);
        // The first problem text ends the checks. normalizeAbsolute comes first because it is
        // given the buffer itself, and the link test and the deletion then work on the path as it
        // leaves it.
        problem = PathConfinement::normalizeAbsolute(directory, sizeof directory);
        if (!problem) problem = PathConfinement::plainNameProblem(pattern);
        if (!problem) problem = PathConfinement::isLink(directory);
      }
      if (problem) {
        // The rule is dropped and counted as a failure, and the loop goes on with the next one.
        logUnsafePath(detail.c_str() + 8, problem);
        if (errorList) errorList->add(("FAILED to delete " + detail.substr(8) + ": Unsafe path").c_str());
        failed = true;
      } else if (destAttribute) {
        const char* deleteDirs = description.getAttribute(child, "DeleteDirs");
        // A missing or empty DeleteDirs counts as no; otherwise its condition has to give more
        // than 0.
        const bool removeDirs = deleteDirs && *deleteDirs && variables.evaluateCondition(deleteDirs) > 0;
        collectFilesRecursive(directory, pattern, removeDirs);
        // The second build knows no DeleteParentDirs.
        const char* deleteParents = secondDialect() ? nullptr : description.getAttribute(child, "DeleteParentDirs");
        if (deleteParents && *deleteParents && variables.evaluateCondition(deleteParents) > 0) {
          ZUtils::RefString existing = nearestExistingPath(directory);
          if (!existing.empty()) shellDeleteFile(existing.text());
        }
      }
      if (ui) ui->addDetailText(detail.c_str(), rule % 32 == 31);
      ++rule;
    }
    if (ui) ui->addDetailText(nullptr, 1);
  }

  const int64_t lines = static_cast<int64_t>(directories.size());
  ErrorsToLog folderErrors(*this);
  // A folder logged after the one that contains it is tried earlier, which gives the outer folder
  // a chance to be empty when its turn comes.
  for (size_t k = directories.size(); k-- > 0;) {
    if (removeCreatedDirectory(directories[k].path, directories[k].levels, &folderErrors, ui, errorList) == 1)
      failed = true;
    // With 4 folders k runs 3, 2, 1, 0 and done 1, 2, 3, 4, which makes 25, 50, 75 and 100
    // percent.
    const int64_t done = lines - static_cast<int64_t>(k);
    if (ui) {
      ui->setProgress(percentOf(done, lines));
      if (done % 32 == 31) ui->addDetailText(nullptr, 1);
    }
  }
  if (ui) {
    ui->setProgress(100);
    ui->endProgress();
    ui->setStatusText(failed ? "There were errors during the uninstall." : "The uninstall was successful.");
  }
  // Written only on failure; a successful run leaves the variable as it was.
  if (failed) setRoleVariable(kUninstallError, "1");
  return failed ? -1 : 0;
}

int Installer::runUninstallation(InstallerUI* ui) {
  // No path is given, so the backup is taken from the second line of the log, unless the
  // preparation has already been done.
  return prepareUninstall(ui, nullptr);
}

// Rebuilds the installer's state from an open log: the installation file named in the first line
// is parsed, then come product, file sets, scope and variables. Without progress the steps are
// simply not reported. A failed step throws InstallerError, except that log variables which cannot
// be read give way to defaults.
void Installer::initUninstallFromLog(InstallerUI* ui, PConsole* progress) {
  auto say = [&](const char* text) {
    if (progress) progress->printf("%s", text);
  };
  if (!uninstallLog) throw InstallerError("ERROR: Uninstallation action file is NOT opened!");
  say("Uninstall: Reading installation file name from action log");
  std::rewind(uninstallLog);
  std::string first;
  bool tooLong = false;
  if (!readLine(uninstallLog, first, tooLong)) {
    say("Could not obtain installation file from action log");
    throw InstallerError("ERROR: Unable to obtain installation file from action log");
  }
  if (first.size() > 511) first.resize(511);
  say("Uninstall: Reading installation file");
  int64_t size = 0;
  char* buffer = nullptr;
  if (ZUtils::ErrorCode e = InstallerFileUtils::readFileBuf(first.c_str(), size, buffer))
    throw InstallerError("ERROR: Unable to read installation file %s (error: %s)!", first.c_str(),
                         ZUtils::ErrorCode::getText(e).text());
  // The limit is the largest signed 32-bit number. The buffer is released here because the throw
  // skips the heapFree after parsing.
  if (size > 2147483647) {
    ZUtils::heapFree(buffer);
    throw InstallerError("ERROR: Installation file too big to be processed (size: %lld)!",
                         static_cast<long long>(size));
  }
  say("Uninstall: Parsing installation file");
  ZUtils::ErrorCode parsed = description.parseText(buffer, size, -1, 127);
  // Released before the result is looked at, which spares the error path a release of its own.
  ZUtils::heapFree(buffer);
  if (parsed)
    throw InstallerError("ERROR: Error parsing installation file: %s", ZUtils::ErrorCode::getText(parsed).text());
  say("Uninstall: Getting product description");
  if (readProductDesc() != 0) throw InstallerError("ERROR: Unable to get product description");
  say("Uninstall: Getting file sets");
  if (readFileSets() != 0) throw InstallerError("ERROR: Unable to get file sets");
  // The scope the installation had, which the registration and environment undo need.
  std::rewind(uninstallLog);
  for (std::string line; readLine(uninstallLog, line, tooLong);) {
    // The whole log is searched for the scope line. Only a user scope changes machineWide; without
    // such a line it keeps its value.
    const char* rest = restOf(line, ActionLog::kScopeWord);
    if (rest && !tooLong && std::strcmp(rest, ActionLog::kUserScope) == 0) machineWide = 0;
  }
  say("Uninstall: Initializing values from previous log");
  try {
    std::rewind(uninstallLog);
    readLogVariables(uninstallLog);
  } catch (const GenericError& e) {
    say(e.getMessage());
    say("Uninstall: Initializing default values");
    // The log is open at this point, so initializeDefaultValues reads no answers file.
    if (initializeDefaultValues() != 0) throw InstallerError("ERROR: Unable to initialize default values");
  }
}

// Goes through all its steps even when one fails, and returns -1 if one did. The new installation
// is undone before revertUninstallation puts the previous one back, because a replay afterwards
// could delete files just restored.
int Installer::revertInstallation(InstallerUI* ui) {
  log("Reverting installation!");
  char backupPath[1560] = "", logPath[1560] = "";
  // A negative return empties the path, so whatever the buffer holds is not used. Without a log
  // path the replay is left out.
  if (getInstallBackupFile(backupPath, sizeof backupPath) < 0) backupPath[0] = 0;
  if (getInstallLogFile(logPath, sizeof logPath) < 0) logPath[0] = 0;
  int result = 0;
  // A run its journal's failure stopped was undone then; its log is gone with it.
  if (runReverted) {
    log("The installation was undone when it failed");
  } else if (!uninstallLog && logPath[0] && ZUtils::fileExists(logPath)) {
    char copy[1560];
    // The replay reads a temporary copy, so it does not hold the log itself open.
    if (getTempFileName(copy, sizeof copy) != 0 || !copyFileContents(logPath, copy)) {
      log("ERROR: Unable to copy the installation log file for temporary use (%s)!", logPath);
      result = -1;
    } else {
      uninstallLog = ZUtils::fopenUtf8(copy, "rb");
      if (uninstallLog) {
        log("Uninstalling current installation (Revert)");
        // Lets prepareUninstallFromLog do its work again, now for this log and backup.
        uninstallPrepared = 0;
        // An unknown backup path goes in as null, and the second line of the log then supplies it.
        if (prepareUninstall(ui, backupPath[0] ? backupPath : nullptr) != 0) result = -1;
        // Closed before the copy is removed, since Windows does not delete a file that fopen holds
        // open. The pointer is cleared as well because initializeDefaultValues takes an open log
        // for an uninstallation.
        std::fclose(uninstallLog);
        uninstallLog = nullptr;
      } else {
        result = -1;
      }
    }
    removeFile(copy);
  }
  // The shared cleanup log goes back to what it held before the run.
  if (!restoreCleanupLog()) result = -1;
  if (revertUninstallation(ui) != 0) result = -1;
  return result;
}

int Installer::revertUninstallation(InstallerUI* ui) {
  log("Reverting uninstallation");
  // Both are needed: some earlier installation and at least one backup record. Without backup
  // records the saved copies below are not put back either.
  if ((previousInstallationState == 0 && legacyInstallationCount == 0 && externalLegacyCount == 0 &&
       legacyLogCount == 0) ||
      previousInstallationBackups.count() == 0)
    return 0;
  log("Unpacking backup of previous installation and legacy applications");
  int result = 0;
  for (const PreviousInstallationBackup& record : previousInstallationBackups)
    if (!unpackBackup(ui, record)) result = -1;
  // Copied after the backups are unpacked, so where both hold the same path the saved copy is what
  // remains.
  for (const SavedFileCopy& saved : savedFileCopies)
    if (!copyFileContents(saved.copy.text(), saved.path.text())) result = -1;
  return result;
}
