#pragma once

// The scene's cache of IES profiles: each resolved path is read once, summarised and
// baked into a profile texture that every light naming the file shares. Entries are
// counted by `RefCountedID`s and dropped with their last reference; a path that failed
// stays failed (and is not read again) until then.

#include <cstdint>
#include <utility>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/textures/texture_handle.h"

namespace ZUtils {
class IESProfile;
class ThreadManager;
struct AssetSearchPaths;
}  // namespace ZUtils

namespace zedx {

class PhotometricFileManager;
class TextureManager;

// A counted reference to an entry of a manager; index -1 refers to nothing.
class RefCountedID {
 public:
  RefCountedID() = default;
  // Takes over one reference already counted for the index.
  RefCountedID(PhotometricFileManager* manager, int32_t index) : manager_(manager), index_(index) {}
  RefCountedID(const RefCountedID& other);
  RefCountedID(RefCountedID&& other) noexcept
      : manager_(std::exchange(other.manager_, nullptr)), index_(std::exchange(other.index_, -1)) {}
  RefCountedID& operator=(const RefCountedID& other);
  RefCountedID& operator=(RefCountedID&& other) noexcept;
  ~RefCountedID() { reset(); }

  void reset();
  PhotometricFileManager* manager() const { return manager_; }
  int32_t index() const { return index_; }
  bool valid() const { return manager_ && index_ >= 0; }

 private:
  PhotometricFileManager* manager_ = nullptr;
  int32_t index_ = -1;
};

// What the light code reads of a profile; sizes in metres.
struct PhotometricSummary {
  int32_t shape = 0;
  float width = 0, length = 0, height = 0, diameter = 0;
  float lumens = 0;
  float integratedLightPower = 0;
  float maxCandela = 0;
};

class PhotometricFileManager {
 public:
  struct Entry {
    ZUtils::RefString name;
    PhotometricSummary summary;
    bool symmetric = false;  // one-row texture
    TextureHandle texture;
    int32_t refCount = 0;
    bool failed = false;
  };

  // The pool runs the 256-row bakes; the texture manager may be null (no textures).
  PhotometricFileManager(ZUtils::ThreadManager* pool, TextureManager* textures);
  ~PhotometricFileManager();
  PhotometricFileManager(const PhotometricFileManager&) = delete;
  PhotometricFileManager& operator=(const PhotometricFileManager&) = delete;

  // The entry of the resolved path, read on first use; valid also when reading failed.
  RefCountedID loadIESFile(const char* path, ZUtils::AssetSearchPaths* resolver);
  void addReference(int32_t index);
  void release(int32_t index);
  bool isLoaded(const RefCountedID& id) const;
  // All zero for an index that is not an entry (and for a failed one).
  const PhotometricSummary& summary(const RefCountedID& id) const;

  const Entry* entry(int32_t index) const {
    return index >= 0 && index < entries_.count() ? entries_[index] : nullptr;
  }
  int32_t entryCount() const { return entries_.count(); }
  int32_t liveCount() const { return liveCount_; }
  int32_t highestIndex() const { return highest_; }
  // Files read so far, for tests and statistics.
  int32_t filesRead() const { return filesRead_; }
  TextureManager* textureManager() const { return textures_; }

 private:
  int32_t takeIndex();
  void fill(Entry& entry, const char* path);

  ZUtils::ThreadManager* pool_;
  TextureManager* textures_;
  ZE::Table<Entry*> entries_;
  ZE::Table<int32_t> freeList_;
  int32_t liveCount_ = 0;
  int32_t nextUnused_ = 0;
  int32_t highest_ = -1;
  int32_t filesRead_ = 0;
  ZUtils::HashMap<const char*, int32_t> names_{10, 0.8f, 0.25f};
};

// The summary of a read profile: the shape's sizes rearranged per shape code, feet
// turned into metres, the flux integrated when the file gave none.
PhotometricSummary summarizeIESProfile(ZUtils::IESProfile& profile);

}  // namespace zedx
