// The file tables of an installation: one record per FileSet element and one per FN
// element of the install description. File records hold their texts at their
// length (within the stated bounds): a description may name thousands of files.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"

struct FileSetRecord {
  char name[199] = {};
  char description[1023] = {};
  char condition[511] = {};
};

struct FileRecord {
  // logFlags bits.
  static constexpr uint8_t kLogUninstall = 1;
  static constexpr uint8_t kLogCleanup = 2;
  // The most characters each text holds.
  static constexpr int kDestinationCapacity = 1558;
  static constexpr int kAliasCapacity = 258;
  static constexpr int kFileNameCapacity = 258;
  static constexpr int kConditionCapacity = 510;

  int32_t fileSetIndex = 0;
  ZUtils::RefString destination;  // empty without Dest
  ZUtils::RefString alias;
  ZUtils::RefString fileName;
  int32_t size = 0;  // unpacked bytes, at most 2147483647; 0 when unknown
  uint8_t expandVarsInFile = 0;
  uint8_t okIfMissing = 0;
  uint8_t backupExisting = 0;
  uint8_t logFlags = 0;
  ZUtils::RefString condition;
};
