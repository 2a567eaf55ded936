// The machine-wide cleanup log: read, merged, written, carried out and shown.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cleanup_list.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/files/file_utils.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

// Indexed by CleanupList::Kind. The word at 0 is neither read nor written: load starts at kind 1,
// and save writes unknown items without a word.
const char* const kKindWords[] = {"NONE", "FILE", "DIR", "ENV"};

// The part before the last separator, without it: "C:\a\b.log" gives "C:\a". A path with no
// separator, such as "C:", gives an empty text, which ends the climb in rememberCleanupLog.
std::string folderOf(const char* path) {
  std::string text(path);
  size_t at = text.find_last_of("\\/");
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

}  // namespace

// Takes out the first exact match. saved stays as it is, since a sorted list without repeats
// remains one when an entry leaves it.
void CleanupList::remove(Kind kind, const char* text) {
  if (!text) return;
  int32_t at = lists_[kind].indexOf(text);
  if (at >= 0) lists_[kind].removeAt(at);
}

void CleanupList::normalize() {
  if (saved) return;
  for (TextList& list : lists_) {
    list.sort();
    // Sorting has put equal texts side by side. Walking down from the end means a removal shifts
    // only entries already compared: for "a", "a", "b", index 2 differs, index 1 repeats index 0
    // and goes.
    for (int32_t i = list.count() - 1; i > 0; --i)
      if (std::strcmp(list.get(i), list.get(i - 1)) == 0) list.removeAt(i);
  }
  saved = 1;
}

int CleanupList::load() {
  ZUtils::RefString path = cleanupLogPath();
  if (path.empty()) return -1;
  FILE* file = ZUtils::fopenUtf8(path.text(), "rb");
  if (!file) return -1;
  char line[2604];
  while (std::fgets(line, sizeof line, file)) {
    ZUtils::trimInPlace(line);
    // Blank lines are no items, not even unknown ones.
    if (!line[0]) continue;
    bool known = false;
    for (int kind = 1; kind < kKinds && !known; ++kind) {
      size_t n = std::strlen(kKindWords[kind]);
      if (std::strncmp(line, kKindWords[kind], n) != 0) continue;
      known = true;
      const char* rest = line + n;
      while (*rest == '\t') ++rest;
      // For "FILE\tC:\a", n is 4 and rest ends up at "C:\a". A kind word with nothing after it
      // counts as known and is dropped.
      if (*rest) add(static_cast<Kind>(kind), rest);
    }
    // Lines of no known kind are kept whole, so that save can write them back and the user can be
    // told of them.
    if (!known) add(kUnknown, line);
  }
  std::fclose(file);
  // Cleared even if no line was added, so that normalize runs and leaves the flag at 1.
  saved = 0;
  normalize();
  return 0;
}

int CleanupList::save() {
  ZUtils::RefString path = cleanupLogPath();
  if (path.empty()) return -1;
  std::string folder = folderOf(path.text()) + "\\";
  // Opening a file for writing does not create its folder, so that has to exist first.
  if (!ZUtils::directoryExists(folder.c_str()) && createDirectoryPath(folder.c_str()) != 0) return -1;
  FILE* file = ZUtils::fopenUtf8(path.text(), "wb");
  if (!file) return -1;
  normalize();
  // One "WORD, tab, text" line for each item, the form load splits again; unknown lines follow as
  // they were read.
  for (int kind : {kFiles, kDirectories, kEnvironmentVariables})
    for (int32_t i = 0; i < lists_[kind].count(); ++i)
      std::fprintf(file, "%s%c%s\n", kKindWords[kind], '\t', lists_[kind].get(i));
  for (int32_t i = 0; i < lists_[kUnknown].count(); ++i) std::fprintf(file, "%s\n", lists_[kUnknown].get(i));
  std::fclose(file);
  return 0;
}

// The other list is normalized too, which is why it is not const. Each text added clears saved, so
// the last normalize sorts and drops the repeats; if the other is empty, it has nothing to do.
void CleanupList::merge(CleanupList& other) {
  normalize();
  other.normalize();
  for (int kind = 0; kind < kKinds; ++kind)
    for (int32_t i = 0; i < other.lists_[kind].count(); ++i) add(static_cast<Kind>(kind), other.lists_[kind].get(i));
  normalize();
}

// The order matters: this installation's Add items, then the log already on disk, then the Remove
// items, so that a Remove also takes out what earlier installations logged. Failures are logged
// and the result is 0 in each case.
int Installer::updateCleanupLog() {
  ZUtils::RefString setting = readGlobalSettings("UpdateCleanupLog");
  // Without the setting the update runs. A result of 0 or below turns it off, while conditionHolds
  // takes a negative result as holding.
  if (!setting.empty() && variables.evaluateCondition(setting.text()) <= 0) return 0;
  ZUtils::RefString path = cleanupLogPath();
  // The log's own folder becomes an item, so that a later cleanup takes it away as well.
  if (!path.empty()) cleanupList.addDirectory(folderOf(path.text()).c_str());
  ZE::Table<int32_t> found, cleanups;
  if (int32_t installation = description.findPath("RirevEzoraInstallation/Installation", -1, nullptr);
      installation >= 0)
    description.listChildren(installation, found);
  for (int32_t element : found)
    if (std::strcmp(description.tag(element).name, "Cleanup") == 0 && conditionHolds(element))
      cleanups.append(element);
  // Walks the groups of one name in the chosen Cleanup elements and hands action each item's tag
  // name and expanded text. Conditions are checked on the group and on the item; the element's own
  // was checked above. The buffer is writable so that action can normalize a path in place.
  auto each = [&](const char* groupName, auto&& action) {
    for (int32_t cleanup : cleanups) {
      ZE::Table<int32_t> groups;
      description.listChildren(cleanup, groups);
      for (int32_t group : groups) {
        if (!ZUtils::equalsNoCase(description.tag(group).name, groupName) || !conditionHolds(group)) continue;
        ZE::Table<int32_t> items;
        description.listChildren(group, items);
        for (int32_t item : items) {
          const char* text = description.tag(item).text;
          if (!text || !conditionHolds(item)) continue;
          char value[1560];
          variables.expand(text, value, sizeof value, false);
          action(description.tag(item).name, value);
        }
      }
    }
  };
  each("Add", [&](const char* name, char* value) {
    if (ZUtils::equalsNoCase(name, "File")) {
      // Paths are normalized here and under Remove because the lists compare texts exactly; two
      // spellings of one path would not match.
      ZUtils::normalizePathInPlace(value);
      cleanupList.addFile(value);
    } else if (ZUtils::equalsNoCase(name, "Dir")) {
      ZUtils::normalizePathInPlace(value);
      cleanupList.addDirectory(value);
    } else if (ZUtils::equalsNoCase(name, "EnvironmentVar")) {
      cleanupList.addEnvironmentVariable(value);
    } else {
      log("WARNING: Unknown Cleanup add tag: %s", name);
    }
  });
  if (!path.empty() && ZUtils::fileExists(path.text())) {
    CleanupList existing;
    if (existing.load() != 0)
      log("ERROR: Could not read existing installation cleanup log (%s)", path.text());
    else
      cleanupList.merge(existing);
  }
  each("Remove", [&](const char* name, char* value) {
    if (ZUtils::equalsNoCase(name, "File")) {
      ZUtils::normalizePathInPlace(value);
      cleanupList.removeFile(value);
    } else if (ZUtils::equalsNoCase(name, "Dir")) {
      ZUtils::normalizePathInPlace(value);
      cleanupList.removeDirectory(value);
    } else if (ZUtils::equalsNoCase(name, "EnvironmentVar")) {
      cleanupList.removeEnvironmentVariable(value);
    } else {
      log("WARNING: Unknown Cleanup remove tag: %s", name);
    }
  });
  if (cleanupList.save() != 0) log("ERROR: Unable to write cleanup log (%s)", path.text());
  return 0;
}

// Carries out the log and keeps in remaining what could not be removed, which becomes the new log.
// A log that cannot be loaded means nothing to do, and the result is 0 then too.
int Installer::runCleanupLog(InstallerUI* ui) {
  // load appends, so items left from an earlier use have to go first.
  cleanupList.clear();
  if (cleanupList.load() != 0) return 0;
  ZUtils::RefString path = cleanupLogPath();
  CleanupList remaining;
  bool rewrite = false;
  const TextList& unknown = cleanupList.list(CleanupList::kUnknown);
  if (unknown.count() == 0) {
    // The log goes before the directories are handled, because its own folder is among the items
    // updateCleanupLog adds. If something fails later, the save at the end writes the log anew.
    if (removeFile(path.text()) != 0 && ui) {
      std::string text = std::string("FAILED to remove cleanup log ") + path.text();
      ui->addDetailText(text.c_str(), 1);
      if (errorList) errorList->add(text.c_str());
    }
  } else {
    // Nothing here can carry out an unknown item, so it stays in the log for the user to deal
    // with.
    rewrite = true;
    for (int32_t i = 0; i < unknown.count(); ++i) {
      remaining.addUnknown(unknown.get(i));
      if (ui) ui->addDetailText((std::string("Unknown action ") + unknown.get(i)).c_str(), i % 32 == 31);
    }
  }
  const TextList& files = cleanupList.list(CleanupList::kFiles);
  const TextList& directories = cleanupList.list(CleanupList::kDirectories);
  const TextList& environment = cleanupList.list(CleanupList::kEnvironmentVariables);
  const int total = files.count() + directories.count() + environment.count();
  int handled = 0;
  auto progress = [&]() {
    ++handled;
    // Rounded up, so three items give 34, 67 and 100.
    if (ui) ui->setProgress(static_cast<int>(std::ceil(100.0 * handled / std::max(total, 1))));
  };
  for (int32_t i = 0; i < files.count(); ++i) {
    if (ui) ui->refresh();
    const char* file = files.get(i);
    std::string text;
    if (removeFile(file) == 0) {
      text = std::string("Delete ") + file;
    } else if (ZUtils::fileExists(file)) {
      text = std::string("FAILED to delete ") + file;
      remaining.addFile(file);
      if (errorList) errorList->add(text.c_str());
      rewrite = true;
    } else {
      text = std::string("Missing ") + file;
    }
    progress();
    if (ui) ui->addDetailText(text.c_str(), i % 32 == 31);
  }
  if (ui) ui->addDetailText(nullptr, 1);
  // Backwards, because the sorted list has a folder before those inside it: "C:\a\b" must go
  // before "C:\a" can be empty.
  for (int32_t i = directories.count() - 1; i >= 0; --i) {
    if (ui) ui->refresh();
    const char* directory = directories.get(i);
    std::string text;
    if (removeDirectory(directory) == 0) {
      text = std::string("Removed directory ") + directory;
    } else if (ZUtils::directoryExists(directory)) {
      text = std::string("FAILED to remove ") + directory;
      remaining.addDirectory(directory);
      if (errorList) errorList->add(text.c_str());
      rewrite = true;
    } else {
      text = std::string("Missing directory ") + directory;
    }
    progress();
    if (ui) ui->addDetailText(text.c_str(), i % 32 == 31);
  }
  if (ui) ui->addDetailText(nullptr, 1);
  for (int32_t i = 0; i < environment.count(); ++i) {
    if (ui) ui->refresh();
    const char* name = environment.get(i);
    std::string text;
    // A null value asks for the variable to be removed; a false result keeps it for the next
    // cleanup.
    if (!setEnvironmentVariable(name, nullptr, 4, nullptr, nullptr, 0)) {
      text = std::string("FAILED to remove ") + name;
      if (errorList) errorList->add(text.c_str());
      remaining.addEnvironmentVariable(name);
      rewrite = true;
    }
    progress();
    if (ui) ui->addDetailText(text.c_str(), i % 32 == 31);
  }
  if (ui) ui->addDetailText(nullptr, 1);
  // Creates the folder again if it went above. With nothing left over, no new log is written.
  if (rewrite) remaining.save();
  return 0;
}

void Installer::showCleanupDetails(InstallerUI* ui) {
  if (!ui) return;
  // A list of its own, so that showing the details leaves cleanupList untouched.
  CleanupList list;
  if (list.load() != 0) {
    ui->addDetailText("ERROR: Could not read cleanup log", 1);
    return;
  }
  struct Group {
    const char* title;
    int kind;
  };
  const Group groups[] = {{"Files:", CleanupList::kFiles},
                          {"Directories:", CleanupList::kDirectories},
                          {"Environment variables:", CleanupList::kEnvironmentVariables},
                          {"Unknown items (manual cleanup required):", CleanupList::kUnknown}};
  for (const Group& group : groups) {
    const TextList& items = list.list(group.kind);
    bool shown = false;
    for (int32_t i = 0; i < items.count(); ++i) {
      const char* item = items.get(i);
      // Shows what a cleanup would still find. Unknown items cannot be checked and so count as
      // present.
      bool present = group.kind == CleanupList::kUnknown ||
                     (group.kind == CleanupList::kFiles && ZUtils::fileExists(item)) ||
                     (group.kind == CleanupList::kDirectories && ZUtils::directoryExists(item)) ||
                     (group.kind == CleanupList::kEnvironmentVariables && std::getenv(item));
      if (!present) continue;
      // The title waits for the first item present, so a group with none leaves no heading.
      if (!shown) ui->addDetailText(group.title, 1);
      shown = true;
      ui->addDetailText(item, i % 32 == 31);
    }
    if (shown) ui->addDetailText("", 1);
  }
}

// Takes the state restoreCleanupLog goes back to, so it has to run before updateCleanupLog writes
// the log or makes its folder. With no log path, taken stays false and the restore does nothing.
void Installer::rememberCleanupLog() {
  cleanupLogBefore_ = CleanupLogBefore();
  ZUtils::RefString path = cleanupLogPath();
  if (path.empty()) return;
  cleanupLogBefore_.taken = true;
  cleanupLogBefore_.path = path.text();
  if (FILE* file = ZUtils::fopenUtf8(path.text(), "rb")) {
    // Kept apart from bytes, so that an empty log is told from one that was not there.
    cleanupLogBefore_.existed = true;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) cleanupLogBefore_.bytes.append(block, n);
    std::fclose(file);
  }
  // Climbs from the log's folder to the first one that exists and notes the missing ones,
  // innermost first, which is the order they can be removed in.
  for (std::string folder = folderOf(path.text()); !folder.empty() && !ZUtils::directoryExists(folder.c_str());
       folder = folderOf(folder.c_str()))
    cleanupLogBefore_.madeFolders.push_back(folder);
}

bool Installer::restoreCleanupLog() {
  if (!cleanupLogBefore_.taken) return true;
  const CleanupLogBefore before = cleanupLogBefore_;
  // The state is used once: a second call finds taken false and returns true without touching the
  // disk.
  cleanupLogBefore_ = CleanupLogBefore();
  const char* path = before.path.c_str();
  bool ok = true;
  if (before.existed) {
    FILE* file = ZUtils::fopenUtf8(path, "wb");
    ok = file && std::fwrite(before.bytes.data(), 1, before.bytes.size(), file) == before.bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (file && std::fclose(file) != 0) ok = false;
  } else if (ZUtils::fileExists(path)) {
    // There was no log before, so the one written since goes.
    ok = removeFile(path) == 0;
  }
  // Folders the update made go again while nothing else was put in them.
  for (const std::string& folder : before.madeFolders) removeDirectory(folder.c_str());
  if (!ok) log("ERROR: Unable to restore the installation cleanup log (%s)", path);
  return ok;
}
