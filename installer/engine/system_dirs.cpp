/*
 * Turns a folder's name or number into its current path by asking the Windows shell. The
 * constructor loads one fixed table into two maps, name to number and number to shell folder, and
 * nothing changes them afterwards. A lookup by name finds the number and passes it to the numeric
 * lookup, which does the shell call. Paths are not kept, so each request asks the shell again. On
 * failure the caller gets an error code with a text, and the output string is left alone.
 */
#include "engine/system_dirs.h"

#include "system/zutils/error_text.h"
#include "system/zutils/wide_text.h"
#include "win/shell_folder.h"

namespace {

struct Folder {
  const char* identifier;
  int32_t number;
  int32_t csidl;
};

// Numbers must be unique and not 0, which marks an empty slot. The table must stay below 16
// entries, or the constructor's search for a free slot might never end.
constexpr Folder kFolders[] = {
    {"PROGRAM_FILES", 1, win::CSIDL_PROGRAM_FILES},
    {"PROGRAM_FILES_COMMON", 2, win::CSIDL_PROGRAM_FILES_COMMON},
    {"APPDATA", 3, win::CSIDL_APPDATA},
    {"LOCAL_APPDATA", 4, win::CSIDL_LOCAL_APPDATA},
    {"COMMON_APPDATA", 5, win::CSIDL_COMMON_APPDATA},
    {"DOCUMENTS", 6, win::CSIDL_PERSONAL},
    {"COMMON_DOCUMENTS", 7, win::CSIDL_COMMON_DOCUMENTS},
};

uint32_t slotOf(int32_t identifier, int slots) {
  uint32_t word = static_cast<uint32_t>(identifier);
  // The mask works as a remainder only if the slot count is a power of two: with 16 slots it keeps
  // the low four bits.
  return ZUtils::lookup3Hash(&word, sizeof word, 0) & static_cast<uint32_t>(slots - 1);
}

}  // namespace

SystemDirsCollection& SystemDirsCollection::instance() {
  // A function-local static is built once even when two threads arrive together.
  static SystemDirsCollection collection;
  return collection;
}

SystemDirsCollection::SystemDirsCollection() {
  for (const Folder& folder : kFolders) {
    identifiers_.insertOrReplace(folder.identifier, folder.number);
    // A taken slot sends the entry to the next one, wrapping from 15 to 0.
    uint32_t slot = slotOf(folder.number, kFolderSlots);
    while (folders_[slot].identifier != 0) slot = (slot + 1) & (kFolderSlots - 1);
    folders_[slot] = {folder.number, folder.csidl};
  }
}

const SystemDirsCollection::FolderSlot* SystemDirsCollection::findFolder(int32_t identifier) const {
  // Without this test, 0 would match an empty slot and look like a known folder.
  if (identifier == 0) return nullptr;
  for (uint32_t slot = slotOf(identifier, kFolderSlots), n = 0; n < kFolderSlots;
       slot = (slot + 1) & (kFolderSlots - 1), ++n) {
    if (folders_[slot].identifier == identifier) return &folders_[slot];
    // Entries are never removed, so an empty slot proves that the number is not further along.
    if (folders_[slot].identifier == 0) return nullptr;
  }
  return nullptr;
}

ZUtils::ErrorCode SystemDirsCollection::getDirectory(const char* identifier, ZUtils::RefString& out,
                                                     uint32_t flags) const {
  static const char* const kWhere = "SystemDirsCollection::getDirectory";
  if (!identifier || !*identifier)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Empty system directory string ID");
  int32_t slot = identifiers_.find(identifier);
  // The map reports a missing name by returning its slot count.
  if (slot == identifiers_.slotCount())
    return ZUtils::ErrorCode::failure(kWhere, -2, "Unknown system directory string ID: %s", identifier);
  return getDirectory(identifiers_.value(slot), out, flags);
}

ZUtils::ErrorCode SystemDirsCollection::getDirectory(int32_t identifier, ZUtils::RefString& out,
                                                     uint32_t flags) const {
  static const char* const kWhere = "SystemDirsCollection::getDirectory";
  const FolderSlot* folder = findFolder(identifier);
  if (!folder) return ZUtils::ErrorCode::failure(kWhere, -2, "Unknown system directory ID: %d", identifier);
  win::WCHAR path[win::MAX_PATH] = {};
  int csidl = folder->csidl | ((flags & kCreate) ? win::CSIDL_FLAG_CREATE : 0);
  win::HRESULT hr = win::SHGetFolderPathW(nullptr, csidl, nullptr, win::SHGFP_TYPE_CURRENT, path);
  // A negative HRESULT means failure; the output is written only past this point.
  if (hr < 0) {
    ZUtils::RefString text = ZUtils::getSystemErrorText(static_cast<uint32_t>(hr));
    return ZUtils::ErrorCode::failure(kWhere, hr, "Failed obtaining system directory: %s",
                                      text.empty() ? "<Unknown>" : text.c_str());
  }
  out = ZUtils::WideToUtf8Text(path).toRefString();
  return {};
}
