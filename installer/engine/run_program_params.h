// RunProgramExParams: the extended parameters of a RunProgramEx action, filled by the
// engine from the install description and read by the process layer.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

struct RunProgramEnvironmentEntry {
  static constexpr uint32_t kKeepCurrent = 1;
  static constexpr uint32_t kAppend = 2;
  static constexpr uint32_t kPrepend = 4;
  uint32_t flags = 0;
  ZUtils::RefString name;
  ZUtils::RefString value;
};

struct RunProgramPipeEntry {
  static constexpr uint32_t kStandardOutput = 1;
  static constexpr uint32_t kStandardError = 2;
  static constexpr uint32_t kStandardInput = 3;
  static constexpr uint32_t kDestinationNone = 0;
  static constexpr uint32_t kDestinationFile = 1;
  uint32_t stream = 0;
  uint32_t destination = 0;
  ZUtils::RefString file;
};

// The place of the error the process layer returns for a program killed by a signal
// while the installer waited for it (its code is the exit code the program got).
inline constexpr const char kKilledProgramWhere[] = "Wini::createProcess (killed)";

struct RunProgramExParams {
  ZE::Table<RunProgramEnvironmentEntry> environment{16};
  ZE::Table<RunProgramPipeEntry> pipes{8};
  ZE::Table<ZUtils::RefString> arguments{100};
  uint32_t systemErrorMode = 0;
  bool systemErrorModeGiven = false;
};
