/*
 * Loads IES profiles once per resolved path and shares the result through counted indices.
 * loadIESFile looks the path up and, on a miss, takes an index, reads the file, summarises it and
 * uploads its baked texture. The RefCountedID it returns holds one reference: copies add one,
 * moves hand it over, and destruction or reset() gives it back. The last release empties the entry
 * and queues its index for reuse, while the Entry object itself stays allocated until the manager
 * is destroyed.
 */
#include "renderer/lights/photometric_file_manager.h"

#include <cmath>

#include "foundation/asset_search_paths.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/lights/ies_file.h"
#include "renderer/lights/ies_texture.h"
#include "renderer/lights/parallel_rows.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {

RefCountedID::RefCountedID(const RefCountedID& other) : manager_(other.manager_), index_(other.index_) {
  if (valid()) manager_->addReference(index_);
}

RefCountedID& RefCountedID::operator=(const RefCountedID& other) {
  if (this != &other) {
    // Counted before the old reference is dropped, so an entry both sides share goes from 2 to 3
    // and back to 2.
    if (other.valid()) other.manager_->addReference(other.index_);
    reset();
    manager_ = other.manager_;
    index_ = other.index_;
  }
  return *this;
}

RefCountedID& RefCountedID::operator=(RefCountedID&& other) noexcept {
  if (this != &other) {
    reset();
    // The reference changes hands uncounted; emptying the source keeps its destructor from
    // releasing it again.
    manager_ = std::exchange(other.manager_, nullptr);
    index_ = std::exchange(other.index_, -1);
  }
  return *this;
}

void RefCountedID::reset() {
  if (valid()) manager_->release(index_);
  manager_ = nullptr;
  index_ = -1;
}

// Not const on the profile, as the light power may still have to be integrated into it.
PhotometricSummary summarizeIESProfile(ZUtils::IESProfile& profile) {
  PhotometricSummary s;
  s.shape = profile.shapeCode();
  const float unit = profile.unitsAreFeet() ? 0.3048f : 1.0f;
  const float w = profile.width * unit, l = profile.length * unit, h = profile.height * unit;
  // In the order width, length, height, diameter. Shapes 2 to 4 use the file's width as the
  // diameter and shapes 5 and 6 its height; other shapes have none.
  float sizes[4];
  switch (s.shape) {
    case 2:
    case 3:
      sizes[0] = 0, sizes[1] = 0, sizes[2] = 0, sizes[3] = w;
      break;
    case 4:
      sizes[0] = 0, sizes[1] = 0, sizes[2] = h, sizes[3] = w;
      break;
    case 5:
      sizes[0] = 0, sizes[1] = l, sizes[2] = 0, sizes[3] = h;
      break;
    case 6:
      sizes[0] = w, sizes[1] = 0, sizes[2] = 0, sizes[3] = h;
      break;
    default:
      sizes[0] = w, sizes[1] = l, sizes[2] = h, sizes[3] = 0;
      break;
  }
  s.width = std::fabs(sizes[0]);
  s.length = std::fabs(sizes[1]);
  s.height = std::fabs(sizes[2]);
  s.diameter = std::fabs(sizes[3]);
  s.lumens = profile.lumens;
  // A value of -1 or less means not yet integrated. The call is made for the field it fills, which
  // is read next.
  if (profile.integratedLightPower <= -1.0f) profile.getIntegratedLightPower();
  s.integratedLightPower = profile.integratedLightPower;
  s.maxCandela = profile.maxCandela;
  return s;
}

PhotometricFileManager::PhotometricFileManager(ZUtils::ThreadManager* pool, TextureManager* textures)
    : pool_(pool), textures_(textures) {}

// Each RefCountedID keeps a plain pointer to the manager, so all valid ones must be gone or reset
// before this runs.
PhotometricFileManager::~PhotometricFileManager() {
  for (Entry* e : entries_) delete e;
  entries_.clear();
}

// Prefers the index freed last: with 0 and 1 taken and 0 released, the next is 0 again. The table
// holds pointers, so growing it does not move existing entries.
int32_t PhotometricFileManager::takeIndex() {
  int32_t index;
  if (freeList_.count() > 0) {
    index = freeList_[freeList_.count() - 1];
    freeList_.setCount(freeList_.count() - 1);
  } else {
    index = nextUnused_++;
  }
  // Never lowered on release, so this is the highest index ever handed out.
  if (index > highest_) highest_ = index;
  ++liveCount_;
  if (index >= entries_.count()) {
    const int32_t old = entries_.count();
    entries_.setCount(index + 1);
    for (int32_t i = old; i <= index; ++i) entries_[i] = new Entry;
  }
  return index;
}

void PhotometricFileManager::fill(Entry& entry, const char* path) {
  ZUtils::IESProfile profile;
  profile.workerPool = pool_;
  ++filesRead_;
  const ZUtils::ErrorCode error = ZUtils::parseIESFile(profile, path);
  if (error) {
    logMessage("Error loading IES file '%s' : %s", path, ZUtils::ErrorCode::getText(error).text());
    entry.failed = true;
    return;
  }
  entry.failed = false;
  entry.summary = summarizeIESProfile(profile);
  entry.symmetric = isRotationallySymmetricIES(profile);
  // Without a texture manager the entry is still complete for summary() and isLoaded().
  if (!textures_) return;
  int width = 0, height = 0;
  iesTextureSize(profile, &width, &height);
  entry.texture.assign(textures_->createFromData(width, height, 1, false, nullptr, false));
  if (!entry.texture.valid()) return;
  IESProfileTexture baked;
  // A one-row texture is baked with a single thread, as there are no further rows to share out.
  if (bakeIESProfileTexture(profile, pool_, height == 1 ? 1 : defaultRowThreadCount(), baked)) return;
  // Rows of 1024 or 256 floats: 4096 and 1024 bytes, both multiples of 256.
  textures_->updateData(entry.texture, baked.texels.data(), baked.texels.size() * sizeof(float),
                        static_cast<uint32_t>(baked.width) * 4);
}

RefCountedID PhotometricFileManager::loadIESFile(const char* path, ZUtils::AssetSearchPaths* resolver) {
  ZUtils::RefString resolved =
      resolver ? ZUtils::AssetSearchPaths::resolvePath(*resolver, path) : ZUtils::RefString(path);
  const char* key = resolved.text();
  auto found = names_.find(key);
  int32_t index;
  // A failed path is found here too, so its error is logged only once while references remain.
  if (!found.atEnd()) {
    index = found.value();
  } else {
    ZUtils::ScopedTimer timer("Loading IES file");
    index = takeIndex();
    Entry& e = *entries_[index];
    names_.insert(key, index);
    e.name = resolved;
    e.refCount = 0;
    fill(e, key);
  }
  // This is the reference the returned RefCountedID takes over; its constructor counts none
  // itself.
  addReference(index);
  return RefCountedID(this, index);
}

void PhotometricFileManager::addReference(int32_t index) {
  if (index >= 0 && index < entries_.count()) ++entries_[index]->refCount;
}

void PhotometricFileManager::release(int32_t index) {
  if (index < 0 || index >= entries_.count()) return;
  Entry& e = *entries_[index];
  // A free entry stays in the table at count 0. Without this check a surplus release would queue
  // its index twice, and two paths could then share one entry.
  if (e.refCount <= 0) return;
  if (--e.refCount > 0) return;
  // Erased first, since the key is read from the name that is reset below.
  names_.erase(e.name.text());
  e.texture.reset();
  e.name.reset();
  e.summary = PhotometricSummary();
  e.symmetric = false;
  e.failed = false;
  freeList_.append(index);
  --liveCount_;
}

bool PhotometricFileManager::isLoaded(const RefCountedID& id) const {
  const Entry* e = entry(id.index());
  return e && e->refCount > 0 && !e->failed;
}

// Both possible results outlive the call, but an entry's summary is cleared in place by its last
// release, so the reference is good only while the id is held.
const PhotometricSummary& PhotometricFileManager::summary(const RefCountedID& id) const {
  static const PhotometricSummary kNone;
  const Entry* e = entry(id.index());
  return e && e->refCount > 0 && !e->failed ? e->summary : kNone;
}

}  // namespace zedx
