// SystemDirsCollection: the standard Windows folders the install descriptions name
// as [SHELL/identifier]. Built once per process on first use, safe when two threads
// arrive at once, and destroyed at process exit.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"
#include "system/zutils/hash_map.h"
#include "system/zutils/ref_string.h"

class SystemDirsCollection {
 public:
  // Flags bit 0: the shell creates a missing folder.
  static constexpr uint32_t kCreate = 1;

  static SystemDirsCollection& instance();

  // Identifiers compare exactly, case included (PROGRAM_FILES, APPDATA, ...).
  ZUtils::ErrorCode getDirectory(const char* identifier, ZUtils::RefString& out, uint32_t flags) const;
  ZUtils::ErrorCode getDirectory(int32_t identifier, ZUtils::RefString& out, uint32_t flags) const;

 private:
  SystemDirsCollection();

  // Numeric identifier to shell folder, hashed with lookup3 of the 32-bit word.
  struct FolderSlot {
    int32_t identifier = 0;  // 0: empty
    int32_t csidl = 0;
  };
  static constexpr int kFolderSlots = 16;
  const FolderSlot* findFolder(int32_t identifier) const;

  ZUtils::HashMap<int32_t> identifiers_;
  FolderSlot folders_[kFolderSlots];
};
