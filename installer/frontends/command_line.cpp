/*
 * Turns parsed options into the CommandLineArguments record, opens the debug log and shows the
 * usage text. initDebug has to run before initArguments, which logs according to the debugLevel it
 * leaves. initArguments sends each real option through setParam and, if none was refused, reads
 * the static override block. collectImplications then picks the options to add by looking at the
 * real command line, and these go through setParam last, so they win over the given ones.
 */
#include "frontends/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/installer_ui.h"
#include "system/zutils/paths.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/stream.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/temp_files.h"
#include "system/zutils/text_utils.h"

using ZUtils::ErrorCode;

namespace {

void copyText(char* out, const char* value) {
  ZUtils::RefString::copyBounded(out, value ? value : "", CommandLineArguments::kTextSize);
}

// An optional integer: absent or empty leaves 1, else the whole text must be one.
bool optionalInt(int32_t& field, const char* value) {
  // Set before the parse, so a refused value leaves 1 as well: "-gui=yes" returns false with gui
  // at 1.
  field = 1;
  if (!value || !*value) return true;
  int32_t v = 0;
  if (!ZUtils::parseInt(v, value)) return false;
  field = v;
  return true;
}

// The value must be present and parse. On failure the field keeps what it had, so a bare "-backup"
// returns false and leaves backup at 1.
bool requiredInt(int32_t& field, const char* value) {
  int32_t v = 0;
  if (!value || !ZUtils::parseInt(v, value)) return false;
  field = v;
  return true;
}

void logLine(PConsole* log, const char* format, const char* a, const char* b, const char* c) {
  if (log) log->printf(format, a, b, c);
}

}  // namespace

// A repeated option overwrites the earlier one. A name that matches nothing here is accepted and
// changes nothing, which is how "debug" and unknown options pass without an error; only a missing
// or bad integer gives false.
bool CommandLineArguments::setParam(const ParamEntry& entry) {
  const char* v = entry.value;
  if (entry.hasName("bin")) {
    copyText(binPath, v);
    hasBin = true;
  } else if (entry.hasName("configFile")) {
    copyText(configFilePath, v);
    hasConfigFile = true;
  } else if (entry.hasName("uninstallApp")) {
    copyText(uninstallAppName, v);
    hasUninstallApp = true;
  } else if (entry.hasName("log") || entry.hasName("uninstall")) {
    copyText(logPath, v);
    hasLog = true;
  } else if (entry.hasName("gui")) {
    return optionalInt(gui, v);
  } else if (entry.hasName("auto")) {
    // The value is not looked at, so "-auto=0" switches this on too; child and testRun work alike.
    autoMode = 1;
  } else if (entry.hasName("quiet")) {
    return optionalInt(quiet, v);
  } else if (entry.hasName("child")) {
    child = 1;
  } else if (entry.hasName("testRun")) {
    testRun = 1;
  } else if (entry.hasName("help") || entry.hasName("h")) {
    return optionalInt(help, v);
  } else if (entry.hasName("binaryOffset")) {
    return requiredInt(binaryOffset, v);
  } else if (entry.hasName("backup")) {
    return requiredInt(backup, v);
  } else if (entry.hasName("ignoreErrors")) {
    return optionalInt(ignoreErrors, v);
  }
  return true;
}

// Takes the larger of the requested level and the one from the environment. The level before the
// final clamp decides the file name: 1 gives installer_debug.log, 2 adds the date and time to the
// minute, 3 and above add the seconds. Failing to open the log is printed and does not lower the
// level.
int CommandLineArguments::openDebugLog(PConsole* log, int requested) {
  int level = 0;
  if (const char* env = std::getenv("ZUBRA_INSTALLER_DEBUG"))
    level = ZUtils::equalsNoCase(env, "true") ? 1 : ZUtils::parseIntPrefix(env);
  if (requested > level) level = requested;
  if (level > 0) {
    char path[kTextSize];
    if (ZUtils::getTempPath(path, sizeof path) != 0) {
      std::fputs("ERROR: Failed to obtain temp directory for Installer debug log", stdout);
    } else {
      char name[128] = "installer_debug";
      struct tm t = {};
      if (level >= 2 && PConsole::localTimeSource && PConsole::localTimeSource(t)) {
        size_t n = std::strlen(name);
        // tm_year counts from 1900 and tm_mon from 0, so 120 and 2 print as 2020_03.
        std::snprintf(name + n, sizeof name - n, "_%d_%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min);
        if (level >= 3) {
          n = std::strlen(name);
          std::snprintf(name + n, sizeof name - n, "_%02d", t.tm_sec);
        }
      }
      std::strcat(name, ".log");
      ZUtils::appendPath(path, name, sizeof path);
      ErrorCode opened = log ? log->open(path, 0) : ErrorCode::failure(nullptr, -1, "no log");
      if (opened)
        std::printf("ERROR: Failed to create installer debug log file:\n\t%s\n", path);
      else
        std::printf("Installer debug log file:\n\t%s\n", path);
    }
  }
  return level > 4 ? 4 : level < 0 ? 0 : level;
}

// A bare "-debug" asks for level 1. So does an invalid value, which also sets an error whose code
// is the option's position from 1: "-auto -debug=x" gives 2.
void CommandLineArguments::initDebug(ErrorCode& result, const ParamList& params, PConsole* log) {
  result = {};
  int requested = 0;
  int at = params.findNoCase("debug", -1);
  if (at >= 0) {
    requested = 1;
    const char* v = params.at(at)->value;
    int32_t parsed = 0;
    if (v && *v) {
      if (ZUtils::parseInt(parsed, v))
        requested = parsed;
      else
        result = ErrorCode::failure("CommandLineArguments::initDebug", at + 1,
                                    "Invalid value set to argument -debug parameter");
    }
  }
  debugLevel = openDebugLog(log, requested);
}

// A refused option does not stop the loop: the others are still applied, and each failure is
// pushed onto result, newest first, with its position from 1 as the code.
void CommandLineArguments::initArguments(ErrorCode& result, const ParamList& params, PConsole* log) {
  if (log) log->printf("Parsing command line arguments");
  result = {};
  for (int i = 0; i < params.count(); ++i) {
    const ParamEntry& e = *params.at(i);
    if (debugLevel >= 1) {
      if (i == 0 && log) log->printf("Installation command line arguments (%d):", params.count());
      const char* v = e.value ? e.value : "";
      if (log) log->printf("  [ARG %02d] -%s%s%s", i, e.name ? e.name : "", *v ? "=" : "", v);
    }
    if (!setParam(e))
      ErrorCode::push(result, "CommandLineArguments::initArguments", i + 1, "Invalid value set to parameter %d (%s)",
                      i + 1, e.name ? e.name : "");
  }
  // After a refused option the overrides are left unread, so result then speaks only of the real
  // command line.
  if (result || !CommandLineOverride::hasOverrides()) return;

  ZE::Table<CommandLineOverrideEntry> table(-1);
  ErrorCode read;
  CommandLineOverride::readStaticOverrides(table, read);
  if (read) {
    // The cause stays reachable under the outer code: a block with a count of 0 gives -1 outside
    // and -3 one step in.
    result = ErrorCode::wrapped(read, "CommandLineArguments::initArguments", -1, "Error reading command line overrides");
    return;
  }
  ZE::Table<ParamEntry*> implied(-1);
  CommandLineOverride::collectImplications(table, implied, params);
  if (debugLevel >= 1 && implied.count() > 0 && log)
    log->printf("Evaluating command line overrides (count: %d)", implied.count());
  // These copies belong to this method, so each is deleted once applied. Code -2 tells a bad
  // implied option from a real one.
  for (ParamEntry* e : implied) {
    const char* v = e->value ? e->value : "";
    if (debugLevel > 1) logLine(log, "  [Override]: -%s%s%s", e->name ? e->name : "", *v ? "=" : "", v);
    if (!setParam(*e))
      ErrorCode::push(result, "CommandLineArguments::initArguments", -2,
                      "Invalid value set to parameter %s from override (value: %s)", e->name ? e->name : "",
                      e->value ? e->value : "<null>");
    delete e;
  }
}

// Each override deletes its own options, so a copy needs new ParamEntry objects; shared pointers
// would be freed twice. The self test keeps clear from deleting what is about to be copied.
CommandLineOverrideEntry& CommandLineOverrideEntry::operator=(const CommandLineOverrideEntry& other) {
  if (this == &other) return *this;
  clear();
  auto copyAll = [](ZE::Table<ParamEntry*>& to, const ZE::Table<ParamEntry*>& from) {
    for (const ParamEntry* e : from) {
      auto* c = new ParamEntry();
      c->copy(*e);
      to.append(c);
    }
  };
  copyAll(conditions, other.conditions);
  copyAll(implications, other.implications);
  return *this;
}

void CommandLineOverrideEntry::clear() {
  for (ParamEntry* e : conditions) delete e;
  for (ParamEntry* e : implications) delete e;
  conditions.reserve(0);
  implications.reserve(0);
}

// "gui=0" gives the name gui, the value 0 and 6 bytes consumed, the terminator included. On an
// error the entries read so far stay in the table for its owner to delete.
void readParamList(ErrorCode& result, ZE::Table<ParamEntry*>& table, const char* text, int length, int count,
                   int& consumed) {
  result = {};
  consumed = 0;
  for (int i = 0; i < count; ++i) {
    const char* s = text + consumed;
    int left = length - consumed;
    const void* end = left > 0 ? std::memchr(s, 0, static_cast<size_t>(left)) : nullptr;
    // A string must end inside the bytes given: nothing past them is read.
    if (!end) {
      result = ErrorCode::failure("readParamList", -1, "Param info not terminated within the override buffer");
      return;
    }
    int n = static_cast<int>(static_cast<const char*>(end) - s);
    if (n == 0) {
      result = ErrorCode::failure("readParamList", -1, "Empty param info read");
      return;
    }
    auto* entry = new ParamEntry();
    // Only the first '=' splits, so "fromQuiet=a=b" has the value a=b. Without one no value is
    // set, and as a condition the entry then asks only that the option be present.
    const char* eq = static_cast<const char*>(std::memchr(s, '=', static_cast<size_t>(n)));
    entry->setName(s, static_cast<int>(eq ? eq - s : n));
    if (eq) entry->setValue(eq + 1, static_cast<int>(s + n - eq - 1));
    table.append(entry);
    consumed += n + 1;
  }
}

namespace CommandLineOverride {

namespace {

// Puts the bytes together lowest first, whatever the byte order of the machine: 33, 0, 0, 0 reads
// as 33.
int32_t readInt(PBufStream& stream) {
  uint8_t b[4] = {};
  int64_t got = 0;
  stream.Read(b, 4, got);  // missing bytes count as 0
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

}  // namespace

// The layout is the four bytes ICO1, the number of overrides, then for each a condition count, an
// implication count and the strings of both, conditions first. The code tells what failed: -2 the
// header, -3 the number of overrides, -4 the counts within one, -1 missing data or a bad string.
// Entries filled before an error stay in the table.
void readOverrides(ZE::Table<CommandLineOverrideEntry>& table, ErrorCode& result, const uint8_t* bytes, int length) {
  const char* where = "CommandLineOverride::readOverrides";
  result = {};
  if (!bytes || length <= 0) {
    result = ErrorCode::failure(where, -1, "Empty override buffer!");
    return;
  }
  auto* copy = new uint8_t[static_cast<size_t>(length)];
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  struct Owner {
    uint8_t* p;
    ~Owner() { delete[] p; }
  } owner{copy};
  PBufStream stream;
  stream.attach(copy, length);
  char magic[5] = {};
  if ((result = stream.ReadBuffer(magic, 4))) return;
  if (std::memcmp(magic, "ICO1", 4) != 0) {
    result = ErrorCode::failure(where, -2, "Binary header mismatch (expected: %s, read: %s)", "ICO1", magic);
    return;
  }
  int32_t n = readInt(stream);
  if (n < 1 || n > 32) {
    result = ErrorCode::failure(where, -3, "Invalid number of overrides read: %d", n);
    return;
  }
  // The loop fills the entries by index, so all n must exist before it starts.
  table.reserve(n, true);
  for (int32_t i = 0; i < n; ++i) {
    int32_t c = readInt(stream);
    int32_t m = readInt(stream);
    // An override may have no conditions and then applies to any command line, but it needs at
    // least one implication.
    if (c < 0 || c > 32 || m < 1 || m > 32) {
      result = ErrorCode::failure(where, -4, "Invalid number of conditions or implications read: conds: %d, imp: %d",
                                  c, m);
      return;
    }
    int64_t at = stream.Tell();
    if (at > length) at = length;
    const char* text = reinterpret_cast<const char*>(copy) + at;
    int left = length - static_cast<int>(at);
    int used = 0;
    readParamList(result, table[i].conditions, text, left, c, used);
    if (result) return;
    int usedImplications = 0;
    readParamList(result, table[i].implications, text + used, left - used, m, usedImplications);
    if (result) return;
    // The strings were read straight from the bytes, so the stream has to be moved past them. In a
    // block with the single implication "gui=0" they start at 16 and the stream moves on to 22.
    if ((result = stream.Seek(at + used + usedImplications))) return;
  }
}

// One condition that holds is enough. Only params is searched, not the options collected so far,
// so one override cannot set off another.
void collectImplications(const ZE::Table<CommandLineOverrideEntry>& table, ZE::Table<ParamEntry*>& out,
                         const ParamList& params) {
  for (const CommandLineOverrideEntry& o : table) {
    bool applies = o.conditions.count() == 0;
    for (const ParamEntry* c : o.conditions) {
      if (applies) break;
      int last = -1;
      // Of a repeated option the last one counts, as it does with setParam: "-quiet=1 -quiet=0"
      // does not meet quiet=1.
      for (int at = params.findNoCase(c->name, -1); at >= 0; at = params.findNoCase(c->name, at)) last = at;
      if (last < 0) continue;
      if (!c->value || !*c->value) {
        applies = true;
        continue;
      }
      // A bare option does not meet a condition with a value: "-quiet" fails quiet=1, although
      // setParam stores 1 for both.
      const char* v = params.at(last)->value;
      applies = v && *v && ZUtils::equalsNoCase(v, c->value);
    }
    if (!applies) continue;
    for (const ParamEntry* e : o.implications) {
      auto* copy = new ParamEntry();
      copy->copy(*e);
      out.append(copy);
    }
  }
}

bool hasOverrides() { return std::memcmp(staticRegion(), "ICO1", 4) == 0; }

// The whole region is passed, as the counts in the block tell where its strings end; bytes after
// that are not parsed.
void readStaticOverrides(ZE::Table<CommandLineOverrideEntry>& table, ErrorCode& result) {
  readOverrides(table, result, staticRegion(), kRegionSize);
}

}  // namespace CommandLineOverride

// The advanced options are added from level 2 on. Without a ui the text is built and released
// unseen.
void printUsage(InstallerUI* ui, int helpLevel) {
  static const char* const kBasic[] = {
      "    -help - prints this help and exit.",
      "    -configFile - specifies path to a installation configuration file.",
      "    -gui=0/1 - specifies if a Graphic User Interface will be used or a command\r\n         line one. (default "
      "is 1 - use GUI)",
      "    -debug=<level> - specifies level of debug logging by installer. (defaults\r\n         to 0, and assumes "
      "value of 1 if argument is provided with no value",
      "    -auto - specifies if the installation will be automatic and forces -quiet",
      "    -quiet=0/1 - specifies whether the automatic installation will be quiet.\r\n         (defaults to 1, when "
      "-auto is present, 0 otherwise)",
      "    -backup=0/1 - specifies whether the installer will perform backup on\r\n         previous installations "
      "(defaults to 1)",
  };
  static const char* const kAdvanced[] = {
      "    -bin=<filename> - binary image containing compressed installation data\r\n         to be used for the "
      "current installation run.",
      "    -binaryOffset=<offset> - offset in bytes of the binary image - to be\r\n         used with packed "
      "installation executables.",
      "    -log=<filename> or -uninstall=<filename> - filename of an install log\r\n         to be used for "
      "performing uninstallation - no uninstallApp required",
      "    -uninstallApp=<name_of_application> - name of an application to be\r\n         uninstalled by the "
      "installer",
      "    -ignoreErrors=0/1 - the installation process will ignore errors during\r\n         installation and "
      "behave as if the process completed successfully",
  };
  ZUtils::StringBuilder b;
  ZUtils::StringBuilder::init(b, 1024, 0);
  ZUtils::StringBuilder::append(b,
                                "Usage:\r\n    <installation_file> {<option>}\r\nwhere option (case-insensitive) is one "
                                "of the following:\r\n\r\n");
  for (const char* line : kBasic) {
    ZUtils::StringBuilder::append(b, line);
    ZUtils::StringBuilder::append(b, "\r\n\r\n");
  }
  if (helpLevel > 1)
    for (const char* line : kAdvanced) {
      ZUtils::StringBuilder::append(b, line);
      ZUtils::StringBuilder::append(b, "\r\n\r\n");
    }
  // The notice is given the builder's own text, so the release has to come after it.
  if (ui) ui->showNotice(ZUtils::StringBuilder::c_str(b), nullptr, 0, 0);
  ZUtils::StringBuilder::release(b);
}
