// Persistent environment variables (in the registry) and INI entries, each change
// with the undo record that reverses it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/installer_ui.h"
#include "engine/path_list.h"
#include "system/files/file_utils.h"
#include "system/wini.h"
#include "system/zutils/ini_file.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/text_utils.h"
#include "win/broadcast.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

constexpr int kTypeReplace = 1;
constexpr int kTypeAppend = 2;
constexpr int kTypePrepend = 3;
constexpr int kTypeDelete = 4;
constexpr int kIsPath = 1;
constexpr int kExpandable = 2;
constexpr char kTab = '\t';
// The longest previous INI value an undo record brings back.
constexpr size_t kIniUndoValueLength = 511;

const char16_t* environmentKey(bool machineWide) {
  return machineWide ? u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : u"Environment";
}

win::HKEY environmentRoot(bool machineWide) {
  return machineWide ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER;
}

// The type a new value gets.
win::DWORD valueTypeFor(const char* text, bool expandable) {
  if (expandable || std::strchr(text, '%')) return win::REG_EXPAND_SZ;
  return text[0] ? win::REG_SZ : win::REG_NONE;
}

// A variable that exists as text, or as REG_NONE or an empty value (a replace must
// bring those back, not delete them); other types count as missing.
bool readEnvironmentValue(bool machineWide, const char* name, std::string& value, win::DWORD& type) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(environmentRoot(machineWide), environmentKey(machineWide), 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS)
    return false;
  std::u16string wideName = win::utf8ToUtf16(name);
  win::DWORD size = 0;
  bool ok =
      win::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
      (type == win::REG_SZ || type == win::REG_EXPAND_SZ || type == win::REG_NONE);
  if (ok) {
    std::u16string data(size / 2 + 1, u'\0');
    ok = win::RegQueryValueExW(key, wideName.c_str(), nullptr, &type,
                               reinterpret_cast<win::BYTE*>(data.data()), &size) == win::ERROR_SUCCESS;
    if (ok) {
      data.resize(std::char_traits<char16_t>::length(data.c_str()));
      value = win::utf16ToUtf8(data);
    }
  }
  win::RegCloseKey(key);
  return ok;
}

bool writeEnvironmentValue(bool machineWide, const char* name, const char* value, win::DWORD type) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(environmentRoot(machineWide), environmentKey(machineWide), 0, win::KEY_WRITE,
                         &key) != win::ERROR_SUCCESS)
    return false;
  std::u16string wideName = win::utf8ToUtf16(name);
  std::u16string data = win::utf8ToUtf16(value);
  bool ok = win::RegSetValueExW(
                key, wideName.c_str(), 0, type, reinterpret_cast<const win::BYTE*>(data.c_str()),
                static_cast<win::DWORD>((data.size() + 1) * sizeof(char16_t))) == win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  return ok;
}

bool deleteEnvironmentValue(bool machineWide, const char* name) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(environmentRoot(machineWide), environmentKey(machineWide), 0,
                         win::KEY_READ | win::KEY_SET_VALUE | win::KEY_CREATE_SUB_KEY,
                         &key) != win::ERROR_SUCCESS)
    return false;
  std::u16string wideName = win::utf8ToUtf16(name);
  win::LSTATUS status = win::RegDeleteValueW(key, wideName.c_str());
  win::RegCloseKey(key);
  return status == win::ERROR_SUCCESS || status == static_cast<win::LSTATUS>(win::ERROR_FILE_NOT_FOUND);
}

std::string cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

// Whether two directory paths name the same folder however they are written: a file
// made through one is looked for through the other.
bool isSameDirectory(const char* a, const char* b) {
  static const char kProbe[] = "/test$$$$.$$$file";
  std::string written = cut(b, 1559) + kProbe;
  std::string looked = cut(a, 1559) + kProbe;
  FILE* probe = openFile(written.c_str(), "wb");
  if (!probe) return false;
  std::fwrite("test", 1, 4, probe);
  std::fclose(probe);
  FILE* found = openFile(looked.c_str(), "rb");
  if (found) std::fclose(found);
  removeFile(written.c_str());
  return found != nullptr;
}

bool pathListContains(const char* path, const std::string& list) {
  std::string wanted = path;
  if (!wanted.empty() && wanted[0] == '"')
    wanted = wanted.size() >= 2 ? wanted.substr(1, wanted.size() - 2) : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string element;
    for (size_t i = start; i < end; ++i)
      if (list[i] != '"') element += list[i];
    // An element too long for a directory of ours counts as different.
    if (!element.empty() && element.size() <= 511 && isSameDirectory(wanted.c_str(), element.c_str()))
      return true;
    start = end + 1;
  }
  return false;
}

// Removes the text as whole list elements: an appended text from the end, a prepended
// one (recorded with its trailing ';') from the front, each with the separator that
// joined it. When the text is no whole element any more (the list was edited since),
// nothing is erased rather than a part of another element.
std::string eraseListText(const std::string& value, const std::string& recorded) {
  bool prepended = !recorded.empty() && recorded.back() == ';';
  std::string text = prepended ? recorded.substr(0, recorded.size() - 1) : recorded;
  if (text.empty()) return value;
  if (value == text) return "";
  auto boundedAt = [&](size_t at) {
    return (at == 0 || value[at - 1] == ';') &&
           (at + text.size() == value.size() || value[at + text.size()] == ';');
  };
  if (prepended) {
    for (size_t at = value.find(text); at != std::string::npos; at = value.find(text, at + 1))
      if (boundedAt(at)) {
        size_t end = at + text.size();
        if (end < value.size())
          ++end;  // the ';' after it
        else if (at > 0)
          --at;  // the last element: the ';' before it
        return value.substr(0, at) + value.substr(end);
      }
  } else {
    for (size_t at = value.rfind(text); at != std::string::npos;
         at = at ? value.rfind(text, at - 1) : std::string::npos)
      if (boundedAt(at)) {
        size_t end = at + text.size();
        if (at > 0)
          --at;  // the ';' before it
        else if (end < value.size())
          ++end;  // the first element: the ';' after it
        return value.substr(0, at) + value.substr(end);
      }
  }
  return value;
}

void setRecord(ZUtils::StringBuilder* record, const std::string& text) {
  if (!record) return;
  ZUtils::StringBuilder::clear(*record);
  ZUtils::StringBuilder::appendN(*record, text.c_str(), static_cast<int64_t>(text.size()));
}

// The text after the first field and the one TAB that ends it, so that a field that
// itself begins with a TAB keeps it.
const char* afterField(const char* record) {
  const char* tab = std::strchr(record, kTab);
  return tab ? tab + 1 : record + std::strlen(record);
}

// One TAB-separated field (cut to length characters) and the text after its TAB.
const char* takeField(const char* text, std::string& field, size_t length) {
  const char* tab = std::strchr(text, kTab);
  size_t n = tab ? static_cast<size_t>(tab - text) : std::strlen(text);
  field.assign(text, n > length ? length : n);
  return tab ? tab + 1 : text + n;
}

bool hasAction(const char* record, const char* action) {
  return std::strncmp(record, action, std::strlen(action)) == 0;
}

// Detail line of one change: sent when there is an interface, and listed as an
// error when the change failed and the operation lists its failures.
void reportDetail(InstallerUI* ui, PathList* errors, bool ok, const char* success, const char* failure,
                  const std::string& subject, size_t length, bool listFailure) {
  std::string line = cut(std::string(ok ? success : failure) + subject, length);
  if (!ok && listFailure && errors) errors->add(line.c_str());
  if (ui) ui->addDetailText(line.c_str(), 0);
}

}  // namespace

bool Wini::setEnvironmentVariable(const char* name, const char* text, int type, ZUtils::StringBuilder* record,
                                  InstallerUI* ui, int flags) {
  // The undo record goes to the run's journal before the value is written.
  auto journalled = [&](ZUtils::StringBuilder* made) {
    return !made || journalChange("ENV", ZUtils::StringBuilder::c_str(*made));
  };
  if (!name) return false;
  if (!text) text = "";
  bool wide = isMachineWide();
  bool expandable = (flags & kExpandable) != 0;
  std::string current;
  win::DWORD currentType = 0;
  switch (type) {
    case kTypeReplace: {
      if (ui) ui->refresh();
      bool ok;
      if (readEnvironmentValue(wide, name, current, currentType)) {
        setRecord(record, std::string("REPLACE") + kTab + name + kTab + current);
        if (!journalled(record)) return false;
        ok = writeEnvironmentValue(wide, name, text, expandable ? win::REG_EXPAND_SZ : currentType);
        reportDetail(ui, errorList, ok, "Replace ", "FAILED to replace", name, 511, true);
      } else {
        setRecord(record, std::string("CREATE") + kTab + name);
        if (!journalled(record)) return false;
        ok = writeEnvironmentValue(wide, name, text, valueTypeFor(text, expandable));
        reportDetail(ui, errorList, ok, "Create ", "FAILED to create ", name, 511, true);
      }
      return ok;
    }
    case kTypeAppend:
    case kTypePrepend: {
      if (ui) ui->refresh();
      bool exists = readEnvironmentValue(wide, name, current, currentType);
      if (exists && (flags & kIsPath) && pathListContains(text, current)) {
        if (!expandable || currentType == win::REG_EXPAND_SZ) {
          setRecord(record, "NONE");
          return true;
        }
        // Already listed; only the type changes, which nothing needs to undo.
        setRecord(record, "NONE");
        return writeEnvironmentValue(wide, name, current.c_str(), win::REG_EXPAND_SZ);
      }
      bool ok;
      if (exists) {
        std::string value;
        std::string erased = text;
        if (type == kTypeAppend) {
          value = current + ";" + text;
          std::vector<char> collapsed(value.begin(), value.end());
          collapsed.push_back(0);
          ZUtils::collapseRepeatedChar(collapsed.data(), ';');
          value = collapsed.data();
        } else {
          value = std::string(text) + ";" + current;
          erased += ";";
        }
        setRecord(record, std::string("ADD") + kTab + name + kTab + erased);
        if (!journalled(record)) return false;
        ok = writeEnvironmentValue(wide, name, value.c_str(), expandable ? win::REG_EXPAND_SZ : currentType);
      } else {
        // The variable is the installation's own: its undo removes it, not just the text.
        setRecord(record, std::string("CREATE") + kTab + name);
        if (!journalled(record)) return false;
        ok = writeEnvironmentValue(wide, name, text, valueTypeFor(text, expandable));
      }
      reportDetail(ui, errorList, ok, "Add to ", "FAILED to add to", name, 511, true);
      return ok;
    }
    case kTypeDelete: {
      bool ok = deleteEnvironmentValue(wide, name);
      if (ui) reportDetail(ui, nullptr, ok, "Removed ", "FAILED to remove ", name, 511, false);
      return ok;
    }
    default:
      setRecord(record, "NONE");
      return true;
  }
}

bool Wini::undoEnvironmentChange(const char* record, InstallerUI* ui) {
  if (!record) return false;
  bool wide = isMachineWide();
  const char* rest = afterField(record);
  if (hasAction(record, "REPLACE")) {
    std::string name;
    const char* previous = takeField(rest, name, 1023);
    if (name.empty()) return true;
    std::string current;
    win::DWORD type = 0;
    if (!readEnvironmentValue(wide, name.c_str(), current, type)) type = valueTypeFor(previous, false);
    bool ok = writeEnvironmentValue(wide, name.c_str(), previous, type);
    if (ui) ui->refresh();
    reportDetail(ui, errorList, ok, "Restore ", "FAILED to restore ", name, 511, true);
    return ok;
  }
  if (hasAction(record, "CREATE")) {
    bool ok = deleteEnvironmentValue(wide, rest);
    if (ui) ui->refresh();
    reportDetail(ui, errorList, ok, "Remove ", "FAILED to remove ", rest, 511, true);
    return ok;
  }
  if (hasAction(record, "ADD")) {
    std::string name;
    const char* text = takeField(rest, name, 1023);
    std::string current;
    win::DWORD type = 0;
    bool ok = readEnvironmentValue(wide, name.c_str(), current, type) &&
              writeEnvironmentValue(wide, name.c_str(), eraseListText(current, text).c_str(), type);
    if (ui) ui->refresh();
    reportDetail(ui, errorList, ok, "Erase from ", "FAILED to erase from ", name, 511, true);
    return ok;
  }
  return false;
}

bool Wini::broadcastEnvironmentChange() {
  win::DWORD_PTR result = 0;
  win::SendMessageTimeoutA(win::HWND_BROADCAST, win::WM_SETTINGCHANGE, 0,
                           reinterpret_cast<win::LPARAM>("Environment"), win::SMTO_ABORTIFHUNG, 1000,
                           &result);
  win::SendMessageTimeoutW(win::HWND_BROADCAST, win::WM_SETTINGCHANGE, 0,
                           reinterpret_cast<win::LPARAM>(u"Environment"), win::SMTO_ABORTIFHUNG, 1000,
                           &result);
  return true;
}

namespace {

bool iniSectionHasPath(const char* file, const char* section, const char* path) {
  char keys[2048] = {};
  readIniValue(file, section, nullptr, "", keys, sizeof keys);
  // Zero-separated key names, ended by an empty one.
  for (const char* key = keys; key < keys + sizeof keys && *key; key += std::strlen(key) + 1) {
    char value[512];
    readIniValue(file, section, key, "", value, sizeof value);
    if (value[0] && isSameDirectory(value, path)) return true;
  }
  return false;
}

std::string iniSubject(const char* file, const char* section, const char* key) {
  return std::string("[") + section + "]/" + key + " in " + file;
}

}  // namespace

bool Wini::modifyIniFile(const char* file, const char* section, const char* key, const char* value, int type,
                         char* record, int recordSize, InstallerUI* ui, bool isPath, const char* beforeKey) {
  if (type != 1) return true;
  if (!file || !section || !key) return false;
  if (!value) value = "";
  if (isPath && iniSectionHasPath(file, section, value)) {
    ZUtils::RefString::copyBounded(record, "NONE", recordSize);
    return true;
  }
  if (ui) ui->refresh();
  // The entry the writer will change, found as the writer finds it, so that the
  // record names exactly what the write replaces.
  std::string previousText;
  bool replacing = findIniEntry(file, section, key, previousText) && !previousText.empty();
  std::string subject = iniSubject(file, section, key);
  if (replacing && previousText.size() > kIniUndoValueLength) {
    // Its undo could not bring it back whole.
    ZUtils::RefString::copyBounded(record, "", recordSize);
    reportDetail(ui, errorList, false, "Replace ", "FAILED to replace ", subject, 1559, true);
    return false;
  }
  std::string undoRecord = std::string(replacing ? "REPLACE" : "CREATE") + kTab + file + kTab + section +
                           kTab + key + kTab + (replacing ? previousText : std::string(value));
  ZUtils::RefString::copyBounded(record, undoRecord.c_str(), recordSize);
  // The undo record goes to the run's journal before the file is written.
  if (!journalChange("INI", record)) return false;
  bool ok = writeIniValue(file, section, key, value, beforeKey) != 0;
  reportDetail(ui, errorList, ok, replacing ? "Replace " : "Create ",
               replacing ? "FAILED to replace " : "FAILED to create ", subject, 1559, true);
  return ok;
}

bool Wini::undoIniChange(const char* record, InstallerUI* ui) {
  if (!record) return false;
  bool replace = hasAction(record, "REPLACE");
  if (!replace && !hasAction(record, "CREATE")) return false;
  std::string file, section, key, previous;
  const char* rest = afterField(record);
  rest = takeField(rest, file, 1559);
  rest = takeField(rest, section, 511);
  rest = takeField(rest, key, 511);
  // The previous value is the whole rest: TABs in it are its own.
  previous.assign(rest, std::min(std::strlen(rest), kIniUndoValueLength));
  bool ok = replace
                ? writeIniValue(file.c_str(), section.c_str(), key.c_str(), previous.c_str(), nullptr) != 0
                : writeIniValue(file.c_str(), section.c_str(), key.c_str(), nullptr, nullptr) != 0;
  if (ui) ui->refresh();
  reportDetail(ui, errorList, ok, replace ? "Restore " : "Remove ",
               replace ? "FAILED to restore " : "FAILED to remove ",
               iniSubject(file.c_str(), section.c_str(), key.c_str()), 511, true);
  return ok;
}

bool Wini::writeIniEntry(const char* file, const char* section, const char* key, const char* value, int type,
                         const char* beforeKey) {
  switch (type) {
    case 1:
      return writeIniValue(file, section, key, value, nullptr) != 0;
    case 2:
      return writeIniValue(file, section, key, value, beforeKey) != 0;
    case 3:
      return writeIniValue(file, section, key, nullptr, nullptr) != 0;
    default:
      return false;
  }
}
