#pragma once
// The profiles of IES files, loaded once per resolved path and shared by counted handles.
// A file that fails to load keeps a failed entry until its last handle goes.

#include <cstdint>

#include "foundation/asset_search_paths.h"
#include "foundation/error_code.h"
#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/lights/ies_profile.h"

class IESProfileCache;

struct IESProfileEntry {
  ZUtils::RefString path;
  ZUtils::IESProfile profile;
  ZUtils::ErrorCode error;
  int32_t useCount = 0;
  bool loaded = false;
};

class IESProfileHandle {
 public:
  IESProfileHandle() = default;
  IESProfileHandle(const IESProfileHandle&) = delete;
  IESProfileHandle& operator=(const IESProfileHandle&) = delete;
  ~IESProfileHandle() { reset(); }

  // Takes the other handle's entry (one more use), then releases its own.
  void assign(const IESProfileHandle& other);
  void reset();
  bool valid() const { return cache_ && index_ >= 0; }
  int32_t index() const { return index_; }

 private:
  friend class IESProfileCache;
  IESProfileCache* cache_ = nullptr;
  int32_t index_ = -1;
};

class IESProfileCache {
 public:
  IESProfileCache() = default;
  IESProfileCache(const IESProfileCache&) = delete;
  IESProfileCache& operator=(const IESProfileCache&) = delete;

  // The handle of the file's profile, loaded on first use; a failure is logged and gives
  // a handle to a failed entry.
  void acquire(IESProfileHandle& out, const char* fileName, ZUtils::AssetSearchPaths* folders);
  void release(int32_t index);
  void addUse(int32_t index);

  int32_t entryCount() const { return entries_.count(); }
  const IESProfileEntry* entry(int32_t index) const {
    return index >= 0 && index < entries_.count() ? entries_[index] : nullptr;
  }

 private:
  ZE::Table<IESProfileEntry*, -1> entries_;
  ZE::Table<int32_t, -1> free_;
  ZUtils::HashMap<const char*, int32_t> byPath_{10, 0.8f, 0.25f};
};
