// The system actions of an installation run: environment variables, INI entries,
// file modifications, shortcuts and firewall exceptions, each recorded in the action
// log for its undo; and the undo of file modifications and firewall records.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/cleanup_list.h"
#include "engine/file_rewriter.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/path_confinement.h"
#include "system/files/file_utils.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/text_utils.h"

namespace {

constexpr int kLineLimit = 1023;

// Lines of a text file: CR before the LF dropped. Lines of any length come through
// whole.
bool readTextLine(FILE* file, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// A count line: white space (blank lines included) before a decimal number.
bool readCount(FILE* file, long& count) {
  std::string line;
  while (readTextLine(file, line)) {
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') ++p;
    if (!*p) continue;
    char* end = nullptr;
    count = std::strtol(p, &end, 10);
    return end != p;
  }
  return false;
}

// One step of a modification: the consecutive lines to look for and the lines that go directly
// after them. In the source file it is a count, that many anchor lines, a second count and that
// many insertion lines. For example "1", "[Main]", "2", "a=1", "b=2" puts two lines after
// "[Main]".
struct Block {
  std::vector<std::string> anchor, insertion;
};

// The modification source's blocks; false when it cannot be opened or is invalid.
bool parseSource(const char* path, std::vector<Block>& blocks) {
  FILE* file = ZUtils::fopenUtf8(path, "r");
  if (!file) return false;
  bool valid = true;
  for (;;) {
    long anchors = 0;
    // Failing to read a count here is the normal end of the list, so the blocks gathered so far
    // stand. Once an anchor count has been read, the rest of the block must follow in full.
    if (!readCount(file, anchors)) break;
    Block block;
    std::string line;
    long insertions = 0;
    if (anchors < 0) valid = false;
    // Lines are taken exactly as they stand, blank ones included, because the count alone says
    // where the anchor ends. If the file runs out, valid turns false and the half-read block is
    // dropped before it reaches the list.
    for (long i = 0; valid && i < anchors; ++i) {
      if (!readTextLine(file, line)) valid = false;
      block.anchor.push_back(line.substr(0, std::string::npos));
    }
    // Unlike the first count, this one is required: without it the anchor has nothing to go with
    // it, and the whole source is rejected. Zero is allowed and inserts nothing.
    if (valid && (!readCount(file, insertions) || insertions < 0)) valid = false;
    for (long i = 0; valid && i < insertions; ++i) {
      if (!readTextLine(file, line)) valid = false;
      block.insertion.push_back(line);
    }
    if (!valid) break;
    blocks.push_back(std::move(block));
  }
  std::fclose(file);
  // A source without a single block counts as invalid, so the callers report an error for an empty
  // file and do not rewrite the target to no effect.
  return valid && !blocks.empty();
}

// Applies or undoes the blocks over the rewriter's input into its output: 0 every
// block done, 2 some anchor missing.
int rewrite(FileRewriter& rewriter, const std::vector<Block>& blocks, bool undo) {
  std::vector<std::string> window;
  std::string line;
  // Each line is written with its own line end, so a last line that had none in the input gains
  // one.
  auto put = [&](const std::string& text) { std::fprintf(rewriter.output, "%s\n", text.c_str()); };
  int result = 0;
  bool stopped = false;
  for (const Block& block : blocks) {
    if (stopped) break;
    while (window.size() < block.anchor.size() && readTextLine(rewriter.input, line)) window.push_back(line);
    bool found = false;
    for (;;) {
      // An anchor of zero lines matches the empty window at once, so its insertion lands at the
      // current position, which for the first block is the start of the file.
      if (window.size() == block.anchor.size() && window == block.anchor) {
        found = true;
        break;
      }
      // An empty window with an anchor still to find means that the input has run out.
      if (window.empty() && !block.anchor.empty()) break;
      // The oldest line can no longer begin a match, so it is written out and the window moves on
      // by one. Moving a single line at a time also finds an anchor that starts inside a failed
      // partial match: for A, B in the input A, A, B, the second A is kept.
      if (!window.empty()) {
        put(window.front());
        window.erase(window.begin());
      }
      if (!readTextLine(rewriter.input, line)) break;
      window.push_back(line);
    }
    // The first anchor that is not found ends the block loop. Later blocks are not tried, but the
    // lines still held and the rest of the input are copied below, so the file keeps its remaining
    // content.
    if (!found) {
      result = 2;
      stopped = true;
      break;
    }
    for (const std::string& a : window) put(a);
    // The next block relies on starting with an empty window. Lines left here would be written
    // twice and could match a second time.
    window.clear();
    if (!undo) {
      for (const std::string& text : block.insertion) put(text);
    } else {
      // Undoing finds the same anchor, then reads as many lines as were inserted and compares them
      // position by position. Equal lines are dropped and differing ones are written back. With
      // insertion X, Y and file lines X, Z, only X disappears.
      std::vector<std::string> read;
      for (size_t i = 0; i < block.insertion.size() && readTextLine(rewriter.input, line); ++i) read.push_back(line);
      for (size_t i = 0; i < read.size(); ++i)
        if (read[i] != block.insertion[i]) put(read[i]);
      // The file ended before all the inserted lines could be read, so the block counts as not
      // fully undone.
      if (read.size() < block.insertion.size()) result = 2;
    }
  }
  // Lines remain here only after a failed search. They precede the unread input, so they have to
  // be written before it.
  for (const std::string& a : window) put(a);
  while (readTextLine(rewriter.input, line)) put(line);
  return result;
}

// Expands the variables in a text within a fixed capacity that includes the terminator. A null
// text is treated as empty, so optional attributes can be passed in unchecked. The buffer starts
// zeroed and so is a valid string from the beginning.
std::string expanded(VariableManager& variables, const char* text, int capacity, bool collapse) {
  std::vector<char> buffer(static_cast<size_t>(capacity));
  variables.expand(text ? text : "", buffer.data(), capacity, false);
  if (collapse) ZUtils::collapseDoubleSeparators(buffer.data());
  return buffer.data();
}

// Normalizing works in place on a character buffer, so the text is copied into one of at least
// 1560 bytes, or two more than its length if that is larger. The zero fill terminates the copied
// text.
std::string normalized(std::string text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.resize(std::max<size_t>(text.size() + 2, 1560), 0);
  ZUtils::normalizePathInPlace(buffer.data());
  return buffer.data();
}

}  // namespace

// Returns false only for a real failure. A missing anchor yields kSourceMissing, which counts as
// success: the file is committed with the blocks that did match, and a record is written so that
// those can be undone.
bool Installer::modifyFile(const char* file, const char* source, int command, char* record, int recordSize,
                           InstallerUI* ui) {
  enum { kDone, kSourceMissing, kFailed } outcome = kSourceMissing;
  if (command == 1) {
    std::vector<Block> blocks;
    if (!file || !source || !parseSource(source, blocks)) {
      outcome = kFailed;
    } else {
      FileRewriter rewriter(*this, file);
      if (!rewriter.isOpen()) {
        outcome = kFailed;
      } else {
        int applied = rewrite(rewriter, blocks, false);
        // The commit runs even when an anchor was missing, and its failure outweighs the result of
        // the rewrite.
        outcome = !rewriter.commit() ? kFailed : (applied == 0 ? kDone : kSourceMissing);
      }
    }
    // The record names the command, the file and the source, separated by tabs: "ADDAFTER", then
    // the target path, then the source path. It holds the path and not the inserted lines, so the
    // undo reads the source again and needs it to be there with the same blocks. After a failure
    // the record stays as the caller set it.
    if (outcome != kFailed && record && recordSize > 0)
      std::snprintf(record, static_cast<size_t>(recordSize), "%s%c%s%c%s", "ADDAFTER", '\t', file, '\t', source);
  }
  if (ui) {
    ui->refresh();
    std::string text = std::string(outcome == kDone ? "Modifying "
                                   : outcome == kSourceMissing ? "Missing modification source "
                                                               : "ERROR modifying ") +
                       (file ? file : "");
    ui->addDetailText(text.c_str(), 0);
    // The error list is filled only when there is a ui. Without one, a failure shows in the return
    // value alone.
    if (outcome == kFailed && errorList) errorList->add(text.c_str());
  }
  return outcome != kFailed;
}

bool Installer::undoFileModification(const char* record, InstallerUI* ui) {
  // An empty record is what readModifyFiles logs after a failed modification. Nothing was recorded
  // as changed, so there is nothing to undo and the result is success.
  if (!record || !*record) return true;
  ZUtils::StringPair commandAndRest = ZUtils::StringPair::splitAtChar(record, '\t');
  // Leading tabs are skipped after each split, so the result is the same whether or not the second
  // half still starts with the separator.
  const char* rest = commandAndRest.second.text();
  while (*rest == '\t') ++rest;
  ZUtils::StringPair fileAndSource = ZUtils::StringPair::splitAtChar(rest, '\t');
  std::string file = fileAndSource.first.text();
  const char* source = fileAndSource.second.text();
  while (*source == '\t') ++source;
  enum { kDone, kSourceMissing, kFailed } outcome = kSourceMissing;
  // A record with another command changes nothing and returns true, with the outcome still at
  // kSourceMissing.
  if (ZUtils::equalsNoCase(commandAndRest.first.text(), "ADDAFTER")) {
    std::vector<Block> blocks;
    if (!parseSource(source, blocks)) {
      outcome = kFailed;
    } else {
      FileRewriter rewriter(*this, file.c_str());
      if (!rewriter.isOpen()) {
        outcome = kFailed;
      } else {
        // The same blocks run over the file in the same order, this time removing lines. As when
        // applying, a missing anchor still commits what could be done and returns true.
        int undone = rewrite(rewriter, blocks, true);
        outcome = !rewriter.commit() ? kFailed : (undone == 0 ? kDone : kSourceMissing);
      }
    }
  }
  if (ui) {
    ui->refresh();
    std::string text = std::string(outcome == kDone ? "Undoing modifications to "
                                   : outcome == kSourceMissing ? "Missing modification source in "
                                                               : "ERROR undoing modifications to ") +
                       file;
    ui->addDetailText(text.c_str(), 0);
    if (outcome == kFailed && errorList) errorList->add(text.c_str());
  }
  return outcome != kFailed;
}

// Lets an operation write its undo record through the journal that JournalledChange has lent to
// the installer. With no journal set it reports success, so the operation goes ahead and the
// record is left to the caller.
bool Installer::journalChange(const char* kind, const char* record) {
  if (!changeJournal) return true;
  // Set before the write, so the flag means that a record was attempted, not that it arrived. That
  // is why callers also ask the sink whether a write has failed.
  changeJournaled = true;
  return ActionLog::writeRecord(*changeJournal, {kind, record});
}

namespace {

// Hands the installer's change journal to one operation and takes it back.
class JournalledChange {
 public:
  // Clearing the flag ties journalled() to this operation alone. A null sink turns journalling off
  // for it.
  JournalledChange(Installer& installer, PConsole* sink) : installer_(installer) {
    installer_.changeJournal = sink;
    installer_.changeJournaled = false;
  }
  // The journal is set to null and not back to an earlier value, so two of these objects must not
  // be nested on one installer.
  ~JournalledChange() { installer_.changeJournal = nullptr; }
  bool journalled() const { return installer_.changeJournaled; }

 private:
  Installer& installer_;
};

}  // namespace

// Applies the variables of each Environment element whose condition holds. An undo record reaches
// the log in one of two ways: the operation journals it itself, or this method writes it
// afterwards and takes the change back if that fails. Returns 0, or 1 as soon as anything went
// wrong. A variable that cannot be set does not stop the ones after it, whereas a failed log write
// ends the element.
int Installer::readEnvironment(PConsole& sink, InstallerUI* ui) {
  static const char* const kNames[] = {"Replace", "Append", "Insert", "Remove"};
  int result = 0;
  bool changed = false;
  for (int32_t element = description.findNextByName("Environment", -1); element >= 0;
       element = description.findNextByName("Environment", element)) {
    if (!conditionHolds(element)) continue;
    ZE::Table<int32_t> children;
    description.listChildren(element, children);
    for (int32_t child : children) {
      if (sink.writeFailed()) {  // a broken journal takes no further change
        // The break leaves only this element's children. The next element's first child meets the
        // same test, so nothing further is changed there either.
        result = 1;
        break;
      }
      // The position in kNames plus one is the operation's number, so "Insert" gives 3. Zero means
      // an unknown tag, which is skipped without an error. The order of the names must therefore
      // stay as it is.
      int type = 0;
      for (int k = 0; k < 4; ++k)
        if (ZUtils::equalsNoCase(description.tag(child).name, kNames[k])) type = k + 1;
      const char* name = description.getAttribute(child, "VarName");
      const char* text = description.tag(child).text;
      if (!type || !name || !text || !conditionHolds(child)) continue;
      std::string value = expanded(variables, text, 1560, true);
      int flags = 0;
      // An attribute counts as true only if it is present, not empty and its condition evaluates
      // above zero. IsPath="" is therefore the same as no IsPath.
      auto holds = [&](const char* attribute) {
        const char* condition = description.getAttribute(child, attribute);
        return condition && *condition && variables.evaluateCondition(condition) > 0;
      };
      if (holds("IsPath")) flags |= 1;
      if (holds("Expandable")) flags |= 2;
      // The Log attribute becomes two bits: 1 sends the change to the action log, 2 puts the
      // variable's name on the cleanup list.
      const int logTargets = parseLogTargets(description.getAttribute(child, "Log"));
      ZUtils::StringBuilder record;
      ZUtils::StringBuilder::init(record, 64, 1.5f);
      // A Remove (type 4) is never written to the log, whatever its Log attribute says.
      const bool logged = (logTargets & 1) && type != 4;
      JournalledChange change(*this, logged ? &sink : nullptr);
      const bool set = setEnvironmentVariable(name, value.c_str(), type, &record, ui, flags);
      // The record text is copied out before the builder is released, because it is still needed
      // below for the log and the undo.
      std::string recordText = ZUtils::StringBuilder::c_str(record);
      ZUtils::StringBuilder::release(record);
      if (change.journalled() && sink.writeFailed()) {
        log("ERROR: The action log could not record ENV: %s", name);
        result = 1;
        break;
      }
      // This covers only a change that was made, is to be logged and has not been journalled
      // already. Dropping the journalled() test would log it twice.
      if (set && logged && !change.journalled() && !ActionLog::writeRecord(sink, {"ENV", recordText.c_str()})) {
        // The journal could not take the record: the change is taken back at once.
        undoEnvironmentChange(recordText.c_str(), ui);
        log("ERROR: The action log could not record ENV: %s", name);
        result = 1;
        break;
      }
      if (set) {
        if (logTargets & 2) cleanupList.addEnvironmentVariable(name);
        changed = true;
      } else {
        log("ERROR: Updating ENV: %s=\"%s\"", name, value.c_str());
        result = 1;
      }
    }
    if (ui) ui->addDetailText(nullptr, 1);
  }
  // One broadcast after all the elements covers every variable set. It is left out when nothing
  // changed or when an error occurred.
  if (result == 0 && changed && !broadcastEnvironmentChange()) result = 1;
  return result;
}

// Works like readEnvironment, but the journal is handed over for every entry, since INI changes
// have no Log attribute to switch it off. A failed entry ends its element unless it carries
// IgnoreErrors.
int Installer::readIniFiles(PConsole& sink, InstallerUI* ui) {
  int result = 0;
  for (int32_t element = description.findNextByName("IniFiles", -1); element >= 0;
       element = description.findNextByName("IniFiles", element)) {
    if (!conditionHolds(element)) continue;
    ZE::Table<int32_t> children;
    description.listChildren(element, children);
    for (int32_t child : children) {
      if (sink.writeFailed()) {  // a broken journal takes no further change
        result = 1;
        break;
      }
      if (!ZUtils::equalsNoCase(description.tag(child).name, "Add")) continue;
      const char* file = description.getAttribute(child, "FileName");
      const char* section = description.getAttribute(child, "Section");
      const char* key = description.getAttribute(child, "Key");
      const char* text = description.tag(child).text;
      if (!file || !section || !key || !text || !conditionHolds(child)) continue;
      std::string value = expanded(variables, text, 1560, true);
      std::string fileName = expanded(variables, file, 1560, true);
      std::string sectionName = expanded(variables, section, 512, false);
      std::string keyName = expanded(variables, key, 512, false);
      // BeforeKey is optional: a missing attribute arrives as null and becomes an empty string.
      std::string before = expanded(variables, description.getAttribute(child, "BeforeKey"), 512, false);
      // Only the presence of the attribute counts here, and likewise for IsPath below.
      // IgnoreErrors="0" therefore still ignores errors.
      const bool ignoreErrors = description.getAttribute(child, "IgnoreErrors") != nullptr;
      char record[4096] = "";
      JournalledChange change(*this, &sink);
      bool ok = modifyIniFile(fileName.c_str(), sectionName.c_str(), keyName.c_str(), value.c_str(), 1, record,
                              sizeof record, ui, description.getAttribute(child, "IsPath") != nullptr,
                              before.c_str());
      if (change.journalled()) {
        if (sink.writeFailed()) {
          log("ERROR: The action log could not record INI: \"%s\"", fileName.c_str());
          result = 1;
          break;
        }
        record[0] = 0;  // written already, before the change
      }
      if (!ok) {
        log("ERROR: Updating INI: \"%s\"", fileName.c_str());
        // With IgnoreErrors the failure is logged but leaves the result at 0, and the loop carries
        // on with the next entry.
        if (!ignoreErrors) {
          result = 1;
          break;
        }
      }
      if (record[0] && !ActionLog::writeRecord(sink, {"INI", record})) {
        // The undo runs only if the change succeeded; after an ignored failure there is no
        // completed change to take back.
        if (ok) undoIniChange(record, ui);  // the journal could not take it: taken back at once
        log("ERROR: The action log could not record INI: \"%s\"", fileName.c_str());
        result = 1;
        break;
      }
    }
    if (ui) ui->addDetailText(nullptr, 1);
  }
  return result;
}

int Installer::readModifyFiles(PConsole& sink, InstallerUI* ui) {
  int result = 0;
  for (int32_t element = description.findNextByName("ModifyFiles", -1); element >= 0;
       element = description.findNextByName("ModifyFiles", element)) {
    if (!conditionHolds(element)) continue;
    ZE::Table<int32_t> children;
    description.listChildren(element, children);
    for (int32_t child : children) {
      if (sink.writeFailed()) {  // a broken journal takes no further change
        result = 1;
        break;
      }
      if (!ZUtils::equalsNoCase(description.tag(child).name, "File")) continue;
      const char* path = description.getAttribute(child, "Path");
      const char* command = description.getAttribute(child, "Command");
      const char* text = description.tag(child).text;
      // AddAfter is the one command accepted, in any letter case, and is passed on as command 1.
      // Other commands and incomplete entries are skipped without an error.
      if (!path || !command || !text || !ZUtils::equalsNoCase(command, "AddAfter")) continue;
      std::string file = expanded(variables, path, 512, true);
      std::string source = expanded(variables, text, 512, true);
      char record[4096] = "";
      // A failed file sets the result but does not stop the loop, so the files after it are still
      // modified. Only a failed log write ends the element.
      if (!modifyFile(file.c_str(), source.c_str(), 1, record, sizeof record, ui)) {
        log("ERROR: Modifying files: \"%s\"", file.c_str());
        result = 1;
      }
      if (!ActionLog::writeRecord(sink, {"MODIFYFILE", record})) {
        undoFileModification(record, ui);  // the journal could not take it: taken back at once
        result = 1;
        break;
      }
    }
    if (ui) ui->addDetailText(nullptr, 1);
  }
  return result;
}

// Creates each shortcut in a fixed order: work out the link's path, create the folder, test for
// links on the way, create the shortcut, record it. A refused path skips one shortcut, while a
// folder that cannot be created or a record that cannot be written ends the element.
int Installer::readShortcuts(PConsole& sink, InstallerUI* ui) {
  int result = 0;
  for (int32_t element = description.findNextByName("Shortcuts", -1); element >= 0;
       element = description.findNextByName("Shortcuts", element)) {
    if (!conditionHolds(element)) continue;
    ZE::Table<int32_t> children;
    description.listChildren(element, children);
    for (int32_t child : children) {
      if (sink.writeFailed()) {  // a broken journal takes no further change
        result = 1;
        break;
      }
      if (!conditionHolds(child)) continue;
      const char* type = description.getAttribute(child, "Type");
      // The kinds are matched with exact case, unlike the tag name. Zero means no known type, and
      // such an entry is skipped.
      int kind = 0;
      if (type) {
        if (std::strcmp(type, "Symlink") == 0) kind = 1;
        if (std::strcmp(type, "File") == 0) kind = 2;
        if (std::strcmp(type, "URL") == 0) kind = 3;
        if (std::strcmp(type, "Uninstall") == 0) kind = 4;
      }
      const char* dest = description.getAttribute(child, "Dest");
      const char* text = description.tag(child).text;
      const char* target = description.getAttribute(child, "Target");
      // Uninstall (4) is the only kind that may come without a Target.
      if (!kind || !dest || !text || (!target && kind != 4) ||
          !ZUtils::equalsNoCase(description.tag(child).name, "Add"))
        continue;
      // The capacity of 1559 leaves room for the added backslash: at most 1558 characters plus
      // one, plus the terminator, make 1560, the size of the path buffers below.
      std::string folder = normalized(expanded(variables, dest, 1559, false) + "\\");
      ZUtils::RefString nameText;
      variables.expandToString(text, nameText, false);
      // The link goes into its folder under a plain name, never through a link there.
      char link[1560];
      char confinedFolder[1560];
      ZUtils::RefString::copyBounded(confinedFolder, folder.c_str(), sizeof confinedFolder);
      // Both calls return null when the path is acceptable and otherwise a reason for the log. The
      // join runs only on a folder that has passed, and it fills link, which is not read before
      // that.
      const char* problem = PathConfinement::normalizeAbsolute(confinedFolder, sizeof confinedFolder);
      if (!problem) problem = PathConfinement::joinName(confinedFolder, nameText.text(), link, sizeof link);
      if (problem) {
        std::string joined = folder + nameText.text();
        logUnsafePath(joined.c_str(), problem);
        if (errorList) errorList->add(("FAILED to create " + joined + ": Unsafe path").c_str());
        result = 1;
        continue;
      }
      int created = 0;
      if (createDirectoryPath(folder.c_str(), &created) != 0) {
        result = 1;
        break;
      }
      // A folder that was already there leaves no DIR record. The number goes into the record so
      // that it tells how much this step created.
      if (created > 0) {
        std::string number = std::to_string(created);
        ActionLog::writeRecord(sink, {"DIR", number.c_str(), folder.c_str()});
      }
      // This test comes after the folder has been created, when its whole path exists on disk and
      // can be examined.
      if (const char* linked = PathConfinement::linkBelow(confinedFolder, link)) {
        logUnsafePath(link, linked);
        if (errorList) errorList->add((std::string("FAILED to create ") + link + ": Unsafe path").c_str());
        result = 1;
        continue;
      }
      std::string targetPath = target ? expanded(variables, target, 1560, false) : "";
      // A URL target keeps its text, because path normalization is meant for file paths and could
      // alter its slashes.
      if (kind != 3 && target) targetPath = normalized(targetPath);
      const char* descriptionText = description.getAttribute(child, "Description");
      ZUtils::RefString shortcutDescription("Zubra Group installer shortcut");
      // An empty Description attribute counts as missing, and the default text stays.
      if (descriptionText && *descriptionText) variables.expandToString(descriptionText, shortcutDescription, false);
      std::string arguments = expanded(variables, description.getAttribute(child, "Arguments"), 1560, false);
      std::string start = normalized(expanded(variables, description.getAttribute(child, "StartPath"), 1560, false));
      const char* iconAttribute = description.getAttribute(child, "IconPath");
      // A missing IconPath is later passed as null and not as an empty string, so createShortcut
      // can tell the two apart.
      std::string icon = iconAttribute ? normalized(expanded(variables, iconAttribute, 1560, false)) : "";
      int flags = 0;
      // Details is a list separated by semicolons. The word ElevateUser, in any letter case, sets
      // bit 1 and other words are ignored.
      if (const char* details = description.getAttribute(child, "Details")) {
        ZE::Table<ZUtils::RefString> words;
        ZUtils::splitString(details, ';', words, 0);
        for (const ZUtils::RefString& word : words)
          if (ZUtils::equalsNoCase(word.text(), "ElevateUser")) flags |= 1;
      }
      char record[4096] = "";
      if (createShortcut(kind, link, targetPath.c_str(), shortcutDescription.text(), arguments.c_str(),
                         start.c_str(), iconAttribute ? icon.c_str() : nullptr, record, sizeof record, flags, ui)) {
        if (!ActionLog::writeRecord(sink, {"SHORTCUT", record})) {
          removeShortcut(record, ui);  // the journal could not take it: taken back at once
          result = 1;
          break;
        }
      } else {
        log("ERROR: Creating shortcut: \"%s\" to \"%s\" and args\"%s\"", link, targetPath.c_str(),
            arguments.c_str());
        result = 1;
      }
    }
    if (ui) ui->addDetailText(nullptr, 1);
  }
  return result;
}

// The FIREWALL records carry what stood in the firewall before, after the fields an
// older uninstaller reads: "PRIOR", then per entry whether it existed, whether it
// was enabled and its name. Without it an undo would remove another product's entry.
namespace {

// Adds three fields, each led by a tab. An entry that existed, was disabled and was called Web
// gives "1", "0", "Web". An empty name is written as "-", which parsePrior turns back into an
// empty one.
void appendPrior(std::string& record, const FirewallPriorEntry& prior) {
  record += std::string("\t") + (prior.existed ? "1" : "0") + "\t" + (prior.enabled ? "1" : "0") + "\t" +
            (prior.name[0] ? prior.name : "-");
}

// The index points at the first of the three fields. With too few fields left it returns false and
// does not touch the prior entry.
bool parsePrior(const std::vector<std::string>& fields, size_t at, FirewallPriorEntry& prior) {
  if (fields.size() < at + 3) return false;
  prior.existed = fields[at] == "1";
  prior.enabled = fields[at + 1] == "1";
  ZUtils::RefString::copyBounded(prior.name, fields[at + 2] == "-" ? "" : fields[at + 2].c_str(), sizeof prior.name);
  return true;
}

// Empty fields are kept, so that positions stay fixed: A, tab, tab, B gives "A", "" and "B". Even
// an empty text yields one empty field, so the result always has at least one element.
std::vector<std::string> splitFields(const char* text) {
  std::vector<std::string> out;
  std::string field;
  for (const char* p = text;; ++p) {
    // The terminator ends a field just as a tab does. The loop stops only after that last field
    // has been stored.
    if (!*p || *p == '\t') {
      out.push_back(field);
      field.clear();
      if (!*p) break;
    } else {
      field.push_back(*p);
    }
  }
  return out;
}

}  // namespace

// Reads the first Firewall element only. The add calls return 0 for added, 1 for a firewall
// service that is off and 2 for a failure. Only 2 makes this method return -1, where the other
// readers use 1; a service that is off is shown and put on the error list, but the run goes on.
int Installer::readFirewall(PConsole& sink, InstallerUI* ui) {
  int32_t element = description.findNextByName("Firewall", -1);
  if (element <= 0) return 0;
  bool error = false;
  ZE::Table<int32_t> children;
  description.listChildren(element, children);
  for (int32_t child : children) {
    if (sink.writeFailed()) {  // a broken journal takes no further change
      error = true;
      break;
    }
    const char* name = description.tag(child).name;
    const char* text = description.tag(child).text;
    if (!text || !conditionHolds(child)) continue;
    std::string detail;
    int result = -1;
    if (std::strcmp(name, "Application") == 0) {
      const char* target = description.getAttribute(child, "Target");
      if (!target) continue;
      std::string program = normalized(expanded(variables, target, 1560, false));
      FirewallPriorEntry prior;
      result = addFirewallApplication(program.c_str(), text, &prior);
      detail = result == 1 ? "Firewall: Service is NOT switched on and no exceptions can be added!"
                           : std::string("Firewall: ") + (result == 0 ? "Added" : "FAILED to add") +
                                 " exception for application: " + program;
      if (result == 0) {
        std::string record = "APP\t" + program;
        // PRIOR is written only if an entry stood there before. Its absence tells the undo that
        // there is no earlier state to hand on.
        if (prior.existed) {
          record += "\tPRIOR";
          appendPrior(record, prior);
        }
        ActionLog::writeRecord(sink, {"FIREWALL", record.c_str()});
      } else if (result == 2) {
        log("ERROR: Adding firewall app: %s (%s)", program.c_str(), text);
        error = true;
      }
    } else if (std::strcmp(name, "Port") == 0) {
      const char* portText = description.getAttribute(child, "Port");
      if (!portText) continue;
      FirewallPortRule rule;
      rule.port = static_cast<uint32_t>(std::strtol(portText, nullptr, 10));
      ZUtils::RefString::copyBounded(rule.name, text, sizeof rule.name);
      const char* protocol = description.getAttribute(child, "Protocol");
      if (protocol) {
        ZE::Table<ZUtils::RefString> tokens;
        ZUtils::splitString(protocol, ';', tokens, 0);
        // Tokens must match exactly, so "tcp" only draws a warning and adds no protocol. Without
        // the attribute both protocols are used.
        for (const ZUtils::RefString& token : tokens) {
          if (std::strcmp(token.text(), "TCP") == 0)
            rule.protocols |= FirewallPortRule::kTcp;
          else if (std::strcmp(token.text(), "UDP") == 0)
            rule.protocols |= FirewallPortRule::kUdp;
          else
            log("WARNING: (Firewall): Unrecognized attribute token for protocol specification");
        }
      } else {
        rule.protocols = FirewallPortRule::kTcp | FirewallPortRule::kUdp;
      }
      FirewallPriorPorts prior;
      result = addFirewallPorts(rule, &prior);
      detail = result == 1 ? "Firewall: Service is NOT switched on and no exceptions can be added!"
                           : std::string("Firewall: ") + (result == 0 ? "Added" : "FAILED to add") + " port " +
                                 std::to_string(static_cast<long>(rule.port));
      if (result == 0) {
        // The port record holds the port, the protocols and the name, for example 80, "TCP;UDP"
        // and "Web". The protocols are repeated as the description gave them, or as "TCP;UDP" when
        // it gave none.
        std::string record = "PORT\t" + std::to_string(static_cast<long>(rule.port)) + "\t" +
                             (protocol ? protocol : "TCP;UDP") + "\t" + text;
        // If either protocol had an entry, both are written, TCP first. The undo finds them by
        // fixed position, so one must not appear without the other.
        if (prior.tcp.existed || prior.udp.existed) {
          record += "\tPRIOR";
          appendPrior(record, prior.tcp);
          appendPrior(record, prior.udp);
        }
        ActionLog::writeRecord(sink, {"FIREWALL", record.c_str()});
      } else if (result == 2) {
        log("ERROR: Adding firewall port: %ld (%s)", static_cast<long>(rule.port), text);
        error = true;
      }
    } else {
      continue;
    }
    if (ui) ui->addDetailText(detail.c_str(), 0);
    if (result != 0 && errorList) errorList->add(detail.c_str());
  }
  if (ui) ui->addDetailText(nullptr, 1);
  return error ? -1 : 0;
}

// Splits the record into its type and the fields after it, then passes any earlier state to the
// matching remove call. An unknown type or a null record gives false with no message.
bool Installer::undoFirewallRecord(const char* record, InstallerUI* ui) {
  if (!record) return false;
  std::string text(record, std::min<size_t>(std::strlen(record), 2603));
  size_t tab = text.find('\t');
  std::string type = text.substr(0, tab);
  // The argument starts at the first character after the run of tabs that follows the type. It is
  // empty when there is no tab or nothing but tabs.
  std::string argument = tab == std::string::npos ? "" : text.substr(text.find_first_not_of('\t', tab) == std::string::npos ? text.size() : text.find_first_not_of('\t', tab));
  std::vector<std::string> fields = splitFields(argument.c_str());
  int result = 2;
  std::string detail;
  if (type == "APP") {
    FirewallPriorEntry prior;
    // An application record with earlier state has five fields: program, PRIOR, existed, enabled
    // and name, so the state starts at index 2. A shorter record passes null.
    const bool hasPrior = fields.size() >= 5 && fields[1] == "PRIOR" && parsePrior(fields, 2, prior);
    const std::string program = fields.empty() ? "" : fields[0];
    result = removeFirewallApplication(program.c_str(), hasPrior ? &prior : nullptr);
    detail = std::string(result == 0 ? "Removed" : "FAILED to remove") + " application from firewall: " + program;
  } else if (type == "PORT") {
    FirewallPriorPorts prior;
    // Port, protocols and name fill indexes 0 to 2 and PRIOR is at 3. The TCP state follows at 4
    // to 6 and the UDP state at 7 to 9, which makes the ten fields required.
    const bool hasPrior = fields.size() >= 10 && fields[3] == "PRIOR" && parsePrior(fields, 4, prior.tcp) &&
                          parsePrior(fields, 7, prior.udp);
    std::string entry = argument;
    // The earlier state is cut off, so the remove call and the message see just port, protocols
    // and name.
    if (size_t at = entry.find("\tPRIOR"); at != std::string::npos) entry.resize(at);
    result = removeFirewallPorts(entry.c_str(), hasPrior ? &prior : nullptr);
    detail = std::string(result == 0 ? "Removed" : "FAILED to remove") + " port from firewall: " + entry;
  } else {
    return false;
  }
  if (result == 1) detail = "Firewall: Service is NOT switched on and no exceptions can be removed!";
  if (ui) ui->addDetailText(detail.c_str(), 0);
  // A firewall service that is off counts as undone; only result 2 is a failure.
  return result != 2;
}
