// Values left by earlier installations: the variable block of an action log, one
// variable of another product's log, and elements of the installation description
// another installed product keeps for its uninstallation.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/installer.h"
#include "engine/installer_error.h"
#include "system/zutils/paths.h"

namespace {

// These are arrays, so sizeof counts the ending zero: sizeof kCountWord is 8, which makes index 7
// the TAB after the word and index 8 the start of the number.
constexpr char kCountWord[] = "NUMVARS";
constexpr char kVariableWord[] = "VAR";
constexpr int kLogLineSize = 2048;
constexpr int kOtherLogLineSize = 2604;

// One line of at most size - 1 characters; the rest of a longer line is passed
// over, so that it never reads as a line of its own. False at the end of the file.
bool readLine(FILE* file, char* line, int size) {
  // fgets keeps the line break when it fits. A full buffer without one therefore has more of the
  // line, or just its break, still to be read.
  if (!std::fgets(line, size, file)) return false;
  size_t length = std::strlen(line);
  if (length + 1 == static_cast<size_t>(size) && line[length - 1] != '\n') {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
  }
  return true;
}

// Also removes a TAB at the end, so a variable line with an empty value loses its second TAB and
// is refused by readVariableLine.
void trimTrailingSpace(char* line) {
  size_t length = std::strlen(line);
  while (length > 0 && std::strchr(" \t\n\v\f\r", line[length - 1])) line[--length] = 0;
}

// "NUMVARS", TAB, an integer.
bool readCount(const char* line, int& count) {
  const char* at = std::strstr(line, kCountWord);
  if (!at || at[sizeof kCountWord - 1] != '\t') return false;
  const char* digits = at + sizeof kCountWord;
  char* end = nullptr;
  long value = std::strtol(digits, &end, 10);
  // Refuses a missing number and one outside the 32-bit range, leaving count untouched. Text after
  // the digits is ignored.
  if (end == digits || value < INT32_MIN || value > INT32_MAX) return false;
  count = static_cast<int>(value);
  return true;
}

// Copies a field that ends at a TAB or the end of the line, cut to the capacity.
const char* readField(const char* from, char* out, int capacity) {
  const char* end = std::strchr(from, '\t');
  if (!end) end = from + std::strlen(from);
  size_t length = static_cast<size_t>(end - from);
  // Leaves room for the ending zero: with a capacity of 4, "ABCDE" is stored as "ABC". The
  // returned position is still the end of the whole field, so the next one is found even after a
  // cut.
  size_t kept = length < static_cast<size_t>(capacity - 1) ? length : static_cast<size_t>(capacity - 1);
  std::memcpy(out, from, kept);
  out[kept] = 0;
  return end;
}

// "VAR", TAB, a name, TAB, a non-empty value; over-long fields are cut.
bool readVariableLine(const char* line, char* name, char* value) {
  if (std::strncmp(line, kVariableWord, sizeof kVariableWord - 1) != 0 ||
      line[sizeof kVariableWord - 1] != '\t')
    return false;
  const char* p = readField(line + sizeof kVariableWord, name, VariableRecord::kNameSize);
  if (!*name || *p != '\t') return false;
  readField(p + 1, value, VariableRecord::kValueSize);
  return *value != 0;
}

}  // namespace

int Installer::readLogVariables(FILE* file) {
  if (!file) throw InstallerError("ERROR: Invalid file handle for reading values from log!");
  // Rewinds, since the caller may have left the handle anywhere. The file is not closed here, even
  // when this method throws.
  if (std::fseek(file, 0, SEEK_SET) != 0)
    throw InstallerError("ERROR: The file handle for reading values from log could not be reset!");
  char line[kLogLineSize];
  do {
    if (!readLine(file, line, sizeof line))
      throw InstallerError("ERROR: No variable number found in the provided log file!");
  } while (!std::strstr(line, kCountWord));
  int count = 0;
  if (!readCount(line, count))
    throw InstallerError("ERROR: Error parsing the number of variables in log file!");

  bool malformed = false;
  char variableName[VariableRecord::kNameSize];
  char value[VariableRecord::kValueSize];
  // A count of zero or less reads nothing and succeeds. Variables set before a throw stay set.
  for (int i = 0; i < count; ++i) {
    if (!readLine(file, line, sizeof line))
      throw InstallerError("ERROR: Encountered EOF before expected number of variables (%d)!", count);
    trimTrailingSpace(line);
    if (readVariableLine(line, variableName, value)) {
      variables.setVariable(variableName, value);
    } else {
      log("ERROR: Format error in variable format in log file (Read buff: %s)", line);
      // A bad line does not stop the rest from being read; it turns the result into 1.
      malformed = true;
    }
  }
  return malformed ? 1 : 0;
}

// Unlike readLogVariables, this answers false instead of throwing when the file or its count
// cannot be read, and sets no variable. The first matching line wins. With a null buffer it only
// tells whether the variable is there.
bool Installer::findLogVariable(const char* logPath, const char* wanted, char* buffer, int capacity) {
  if (!logPath || !wanted) return false;
  FILE* file = ZUtils::fopenUtf8(logPath, "r");
  if (!file) return false;
  char line[kOtherLogLineSize];
  bool found = false;
  bool counted = false;
  while (readLine(file, line, sizeof line))
    if (std::strstr(line, kCountWord)) {
      counted = true;
      break;
    }
  int count = 0;
  if (counted && !readCount(line, count)) count = 0;
  char variableName[VariableRecord::kNameSize];
  char value[VariableRecord::kValueSize];
  for (int i = 0; counted && i < count && readLine(file, line, sizeof line); ++i) {
    trimTrailingSpace(line);
    if (readVariableLine(line, variableName, value) && std::strcmp(variableName, wanted) == 0) {
      if (buffer && capacity > 0) ZUtils::RefString::copyBounded(buffer, value, capacity);
      found = true;
      break;
    }
  }
  std::fclose(file);
  return found;
}

// Looks up one element in the description that another product's log names on its first line. The
// parsed document is cached under the application name, so later requests for that name need not
// read the log again.
ZUtils::ErrorCode Installer::getAppXMLData(const char* appName, const char* dataPath,
                                           ZUtils::RefString& value) {
  static const char* const kWhere = "Installer::getAppXMLData";
  value.reset();
  if (!appName || !dataPath) return ZUtils::ErrorCode::failure(kWhere, -1, "No application or data path");
  AppXmlDataCache* cache = appXmlData.obtain();
  if (!cache) return ZUtils::ErrorCode::failure(kWhere, -5, "Out of memory");
  PXML* document = cache->find(appName);
  if (!document) {
    char logPath[1560] = {};
    // An application without a known log is no error: the result is success and the value stays
    // empty, so callers must look at both.
    if (!getUninstallLogFromCommand(appName, logPath, sizeof logPath) || !logPath[0]) return {};
    FILE* file = ZUtils::fopenUtf8(logPath, "rb");
    if (!file) {
      // Saved at once, before a later call can change errno.
      int error = errno;
      const char* text = std::strerror(error);
      return ZUtils::ErrorCode::failure(kWhere, error, "Failed opening %s for reading: %s", logPath,
                                        text && *text ? text : "<Unknown>");
    }
    char descriptionPath[1560];
    bool read = std::fgets(descriptionPath, sizeof descriptionPath, file) != nullptr;
    std::fclose(file);
    if (!read) return ZUtils::ErrorCode::failure(kWhere, -1, "Could not read the installation log file");
    // The log is opened in binary mode, so the CR and LF are still there and would become part of
    // the file name.
    trimTrailingSpace(descriptionPath);
    document = new PXML;
    if (!document) return ZUtils::ErrorCode::failure(kWhere, -5, "Out of memory");
    ZUtils::ErrorCode parsed = document->ParseFileStrict(descriptionPath, 127);
    if (parsed) {
      delete document;
      // Read before the move, because the order in which the arguments below are evaluated is not
      // fixed.
      int code = parsed.code();
      return ZUtils::ErrorCode::wrapped(std::move(parsed), kWhere, code,
                                        "Failed parsing installation XML file");
    }
    if (!cache->put(appName, document)) return ZUtils::ErrorCode::failure(kWhere, -5, "Out of memory");
  }
  int32_t index = document->findPath(dataPath, -1, nullptr);
  // The negative index from findPath is passed on as the error code.
  if (index < 0)
    return ZUtils::ErrorCode::failure(
        kWhere, index, "Could not find the requested data in the installation XML file (%s)", dataPath);
  value = ZUtils::RefString(document->tag(index).text);
  return {};
}
