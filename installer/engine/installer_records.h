// Small records the installer object keeps about earlier installations and about
// what a run has set aside.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"

// An earlier installation found at start-up: its action log, or for a manual entry
// the installation tag that removes it.
struct PreviousInstallationRecord {
  ZUtils::RefString name;
  ZUtils::RefString data;
  int32_t manual = 0;
};

// What an earlier installation removed during this run left behind, for a revert.
struct PreviousInstallationBackup {
  ZUtils::RefString name;
  ZUtils::RefString filesBackup;
  ZUtils::RefString directoriesBackup;
};

// A file copied aside during this run, copied back by a revert.
struct SavedFileCopy {
  ZUtils::RefString path;
  ZUtils::RefString copy;
};

// A variable kept out of the action log (purpose 1) or the answers file.
struct ExcludedVariable {
  ZUtils::RefString name;
  uint32_t purposeMask = 0;
};
