// The file tables of an installation: one record per FileSet element and one per FN
// element of the install description.
#pragma once

#include <cstdint>

struct FileSetRecord {
  char name[199] = {};
  char description[1023] = {};
  char condition[511] = {};
};

struct FileRecord {
  // logFlags bits.
  static constexpr uint8_t kLogUninstall = 1;
  static constexpr uint8_t kLogCleanup = 2;

  int32_t fileSetIndex = 0;
  char destination[1559] = {};  // empty without Dest
  char alias[259] = {};
  char fileName[259] = {};
  int32_t size = 0;  // unpacked bytes, at most 2147483647; 0 when unknown
  uint8_t expandVarsInFile = 0;
  uint8_t okIfMissing = 0;
  uint8_t backupExisting = 0;
  uint8_t logFlags = 0;
  char condition[511] = {};
};
