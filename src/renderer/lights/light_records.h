#pragma once

// The scene's record of a light (`zedx::LightEx`): the editable state and entry of
// foundation/light_state.h with what the renderer attaches to it. `LightTable` holds the scene's records with their free
// list, the map from shape instance to light and the groups of identical lights the
// lights panel shows.

#include <cstdint>
#include <vector>

#include "foundation/hash_map.h"
#include "foundation/light_state.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/textures/texture_handle.h"
#include "zeth/math_types.h"

namespace zedx {

constexpr uint32_t kNoLightMaterial = 0x7FFFFFFF;

struct LightEx {
  LightEntry entry;
  ZUtils::RefString name;
  int32_t shapeInstance = -1;
  ZUtils::Transform transform;
  int32_t gpuIndex = -1;
  RefCountedID iesProfile;
  TextureHandle lightTexture;
  uint32_t materialId = kNoLightMaterial;
  SunCachedData* sunCachedData = nullptr;
  bool dirty = true;

  LightEx() { initLightEntry(entry); }
  ~LightEx() { freeSunCachedData(); }
  LightEx(const LightEx&) = delete;
  LightEx& operator=(const LightEx&) = delete;

  void freeSunCachedData() {
    delete sunCachedData;
    sunCachedData = nullptr;
  }
  SunCachedData* ensureSunCachedData() {
    if (!sunCachedData) sunCachedData = new SunCachedData();
    return sunCachedData;
  }
};

bool lightRecordsEqual(const LightEntry& a, const LightEntry& b);

// The scene's light records: pointers that never move, reused last-freed-first.
class LightTable {
 public:
  LightTable() = default;
  ~LightTable() { clear(); }
  LightTable(const LightTable&) = delete;
  LightTable& operator=(const LightTable&) = delete;

  int32_t allocate();
  // Back to a fresh record, releasing what it holds; the shape instance is the caller's.
  static void reset(LightEx& record);
  // Resets a live record, frees its index and forgets its shape instance; false for an
  // index out of range or already deleted.
  bool remove(int32_t index);
  void clear();

  int32_t count() const { return records_.count(); }
  LightEx* operator[](int32_t index) const { return records_[index]; }
  LightEx* find(int32_t index) const {
    return index >= 0 && index < records_.count() ? records_[index] : nullptr;
  }
  int32_t liveCount() const { return liveCount_; }
  int32_t nextUnused() const { return nextUnused_; }
  int32_t highestIndex() const { return highest_; }
  const ZE::Table<int32_t>& freeList() const { return freeList_; }

  // Shape instance id to light index.
  ZUtils::HashMap<int32_t, int32_t> shapeToLight{10, 0.8f, 0.25f};
  LightGroups groups;

 private:
  ZE::Table<LightEx*> records_;
  ZE::Table<int32_t> freeList_;
  int32_t liveCount_ = 0;
  int32_t nextUnused_ = 0;
  int32_t highest_ = -1;
};

void buildLightGroups(LightGroups& groups, const LightTable& table);

void srgbToLinear(float color[3]);
// "%.2lf%s" of the value with a decimal or binary suffix; the formatter's result.
int formatQuantity(char* buffer, int size, int64_t value, bool decimal);
bool strEqual(const char* a, const char* b);

}  // namespace zedx
