// The installer's command line: the option record the rest of the program reads, the
// debug log it may open, the usage text, and the static override block that the
// packaging step writes into the program to add options depending on those given.
#pragma once

#include <cstdint>

#include "system/zutils/console.h"
#include "system/zutils/error_code.h"
#include "system/zutils/param_list.h"
#include "system/zutils/table.h"

class InstallerUI;

struct CommandLineArguments {
  static constexpr int kTextSize = 1560;

  char binPath[kTextSize] = {};
  bool hasBin = false;
  char configFilePath[kTextSize] = {};
  bool hasConfigFile = false;
  char logPath[kTextSize] = {};
  bool hasLog = false;
  char uninstallAppName[kTextSize] = {};
  bool hasUninstallApp = false;
  int32_t debugLevel = 0;
  int32_t gui = -1;  // -1 until commonMain settles it
  int32_t autoMode = 0;
  int32_t quiet = -1;  // -1 until commonMain settles it
  int32_t child = 0;
  int32_t testRun = 0;
  int32_t help = 0;
  int32_t binaryOffset = 0;
  int32_t backup = 1;
  int32_t ignoreErrors = 0;

  // Sets debugLevel (and may open the debug log in the sink) from "debug" and
  // ZUBRA_INSTALLER_DEBUG.
  void initDebug(ZUtils::ErrorCode& result, const ParamList& params, PConsole* log);
  // Applies every entry, then the static overrides.
  void initArguments(ZUtils::ErrorCode& result, const ParamList& params, PConsole* log);
  // One option; false for an invalid value.
  bool setParam(const ParamEntry& entry);
  // The effective level 0 to 4; opens the log file in the sink when above 0.
  static int openDebugLog(PConsole* log, int requested);
};

// One override: when any condition holds on the real command line (or there is
// none), its implications are added as options.
struct CommandLineOverrideEntry {
  CommandLineOverrideEntry() = default;
  CommandLineOverrideEntry(const CommandLineOverrideEntry& other) { *this = other; }
  CommandLineOverrideEntry& operator=(const CommandLineOverrideEntry& other);
  ~CommandLineOverrideEntry() { clear(); }
  void clear();
  ZE::Table<ParamEntry*> conditions{-1};
  ZE::Table<ParamEntry*> implications{-1};
};

namespace CommandLineOverride {

inline constexpr int kRegionSize = 4096;

// The region as the program holds it (patched by the packaging step).
const uint8_t* staticRegion();
bool hasOverrides();
void readStaticOverrides(ZE::Table<CommandLineOverrideEntry>& table, ZUtils::ErrorCode& result);
void readOverrides(ZE::Table<CommandLineOverrideEntry>& table, ZUtils::ErrorCode& result, const uint8_t* bytes,
                   int length);
// Appends copies of the implications of every override that applies; the caller
// owns and deletes the appended entries.
void collectImplications(const ZE::Table<CommandLineOverrideEntry>& table, ZE::Table<ParamEntry*>& out,
                         const ParamList& params);

}  // namespace CommandLineOverride

// Reads count zero-terminated strings from text (length bytes available) into new
// entries appended to the table; consumed gets the bytes read.
void readParamList(ZUtils::ErrorCode& result, ZE::Table<ParamEntry*>& table, const char* text, int length,
                   int count, int& consumed);

void printUsage(InstallerUI* ui, int helpLevel);

// The payload offset field: "_BIN" as built, else the payload's offset.
bool hasEmbeddedPayload();
uint32_t embeddedPayloadOffset();
