/*
 * Writes, replaces and reads back the block of variables in an installer's action log: a count
 * line followed by one tab-separated line per variable. Both writing paths take their variables
 * from the same filter, so the count agrees with the lines after it. An update copies the log into
 * a temporary file beside it, swaps the block on the way and then puts the copy in the log's
 * place. Most failures are thrown as InstallerError; reading from the already open log turns a
 * GenericError into a return code instead.
 */
#include "engine/action_log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "engine/installer_error.h"
#include "system/files/file_utils.h"
#include "system/zutils/paths.h"

namespace {

bool holdsLineBreak(const char* text) {
  return text && std::strpbrk(text, "\r\n") != nullptr;
}

// Stricter than the line-break check, since a tab inside a name or value would shift the fields of
// its line.
bool holdsTabOrLineBreak(const char* text) {
  return text && std::strpbrk(text, "\t\r\n") != nullptr;
}

using VariableLines = std::vector<std::pair<std::string, std::string>>;

// The variables of the block, from a snapshot of the table, in table order.
VariableLines keptVariables(Installer& installer) {
  VariableTable snapshot;
  installer.variables.exportVariables(snapshot);
  VariableLines kept;
  for (int32_t slot = 0; slot < snapshot.slotCount(); ++slot) {
    const StoredVariable* record = snapshot.atSlot(slot);
    // A temporary variable may be defined after the exclusion list was built.
    if (!record || !installer.isVariableIncluded(record->name.text(), 1) ||
        (record->flags & VariableRecord::kTemporary))
      continue;
    if (holdsTabOrLineBreak(record->name.text()) || holdsTabOrLineBreak(record->value.text())) {
      installer.log(
          "WARNING: Variable %s is left out of the action log: its name or value holds a tab or a "
          "line break",
          record->name.text());
      continue;
    }
    kept.emplace_back(record->name.text(), record->value.text());
  }
  return kept;
}

// One whole line with its line end; false at the end of the file.
bool readWholeLine(FILE* file, std::string& line) {
  line.clear();
  char chunk[2048];
  while (std::fgets(chunk, sizeof chunk, file)) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

// The word must be followed by a tab: for "VAR", the line "VAR\tx" matches, while "VARS\t1" and a
// bare "VAR" do not.
bool startsWith(const std::string& line, const char* word) {
  size_t length = std::strlen(word);
  return line.compare(0, length, word) == 0 && line.size() > length && line[length] == '\t';
}

bool writeAll(FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

bool ActionLog::recordFieldsSafe(std::initializer_list<const char*> fields) {
  for (const char* field : fields)
    if (holdsLineBreak(field)) return false;
  return true;
}

bool ActionLog::writeRecord(PConsole& sink, std::initializer_list<const char*> fields) {
  // Checked before anything is written, so a rejected record leaves no partial line behind.
  if (!recordFieldsSafe(fields) || sink.writeFailed()) return false;
  std::string line;
  // A null field becomes an empty one and keeps its place: "A", null, "b" gives "A\t\tb".
  for (const char* field : fields) {
    if (!line.empty()) line += '\t';
    line += field ? field : "";
  }
  // Passed through "%s" because a path may hold percent signs.
  sink.printf("%s", line.c_str());
  return !sink.writeFailed();
}

int ActionLog::writeVariables(Installer& installer, PConsole& sink) {
  // Collected first, as the count has to stand ahead of the lines it counts.
  VariableLines kept = keptVariables(installer);
  sink.printf("%s%c%d", kCountWord, '\t', static_cast<int>(kept.size()));
  for (const auto& [name, value] : kept)
    sink.printf("%s%c%s%c%s", kVariableWord, '\t', name.c_str(), '\t', value.c_str());
  return 0;
}

void ActionLog::updateVariables(Installer& installer) {
  char logFile[1560];
  if (installer.getInstallLogFile(logFile, sizeof logFile) != 0)
    throw InstallerError("ERROR: Obtaining install actionlog filename");
  // Binary mode keeps line ends as they are and makes the ftell offsets exact byte positions.
  FILE* log = ZUtils::fopenUtf8(logFile, "rb");
  if (!log) throw InstallerError("ERROR: Opening action file (%s)", logFile);
  std::string tempName(logFile);
  // The temporary file shares the log's directory: "C:\App\install.log" gives
  // "C:\App\templog.log". A bare file name gives "templog.log" in the current directory.
  size_t slash = tempName.find_last_of("\\/");
  tempName = (slash == std::string::npos ? std::string() : tempName.substr(0, slash + 1)) + "templog.log";
  FILE* temp = ZUtils::fopenUtf8(tempName.c_str(), "wb");
  if (!temp) {
    std::fclose(log);
    throw InstallerError("ERROR: Creating temp file for new log (%s)", tempName.c_str());
  }
  // Usable while both files are open. It throws, so no step after it runs, and the old log is
  // still untouched at that point.
  auto fail = [&](const char* message) {
    std::fclose(log);
    std::fclose(temp);
    removeFile(tempName.c_str());
    throw InstallerError("%s", message);
  };

  // Kind words are matched at the start of a line, as every reader of the log does,
  // so that a record or path that merely contains "VAR" is never taken for one.
  std::string line;
  bool found = false;
  while (readWholeLine(log, line)) {
    if (startsWith(line, kCountWord)) {
      found = true;
      break;
    }
    if (!writeAll(temp, line)) fail("ERROR: Writing temp file for new log");
  }
  if (!found) fail("ERROR: No variables in action file");
  // The old count is not trusted for the block's length: rest moves past each variable line, and
  // the first other line ends the block.
  long rest = std::ftell(log);
  while (readWholeLine(log, line) && startsWith(line, kVariableWord)) rest = std::ftell(log);

  VariableLines kept = keptVariables(installer);
  bool written = std::fprintf(temp, "%s%c%i\r\n", kCountWord, '\t', static_cast<int>(kept.size())) > 0;
  for (const auto& [name, value] : kept)
    written = written && std::fprintf(temp, "%s%c%s%c%s\r\n", kVariableWord, '\t', name.c_str(), '\t',
                                      value.c_str()) > 0;
  // The loop above has already consumed the line after the block, so the log is wound back to it.
  // Seeking also clears the end-of-file state left when the block was the last thing in the log.
  if (!written || std::fseek(log, rest, SEEK_SET) != 0) fail("ERROR: Writing temp file for new log");
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, log)) > 0)
    if (std::fwrite(block, 1, n, temp) != n) fail("ERROR: Writing temp file for new log");
  std::fclose(log);
  // Buffered data may fail to reach the disk as late as here, so the result is checked before the
  // old log is removed.
  if (std::fclose(temp) != 0) {
    removeFile(tempName.c_str());
    throw InstallerError("ERROR: Writing temp file for new log");
  }
  if (removeFile(logFile) != 0) {
    removeFile(tempName.c_str());
    throw InstallerError("ERROR: Replacing action file (%s)", logFile);
  }
  // The old log is gone: the new one must reach its place one way or another.
  if (renameFile(tempName.c_str(), logFile) != 0) {
    bool copied = installer.copyFileContents(tempName.c_str(), logFile);
    removeFile(tempName.c_str());
    if (!copied) throw InstallerError("ERROR: Replacing action file (%s)", logFile);
  }
}

void Installer::readVariablesFromActionLog(const char* path) {
  // Declared outside the branch because path may point into it until the file is opened.
  char logPath[1024];
  if (!path) {
    char product[1024];
    if (getFullname(product, sizeof product) != 0) throw InstallerError("ERROR: Obtaining app name");
    if (!getUninstallLogFromCommand(product, logPath, sizeof logPath))
      throw InstallerError("ERROR: Obtaining actionlog filename (%s)", product);
    path = logPath;
  }
  FILE* file = ZUtils::fopenUtf8(path, "rb");
  if (!file) throw InstallerError("ERROR: Opening action file (%s)", path);
  try {
    readLogVariables(file);
  } catch (...) {
    // Closes the file on every exception and passes the original one on.
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

int Installer::readVariablesFromOpenLog() {
  // The log belongs to the installer and stays open on both outcomes.
  try {
    // Malformed lines (an empty value, say) are logged by the reader and do not fail.
    readLogVariables(uninstallLog);
  } catch (const GenericError& error) {
    log("%s", error.getMessage());
    return -1;
  }
  return 0;
}
