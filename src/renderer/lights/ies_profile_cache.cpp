/*
 * Shares parsed IES profiles among use-counted handles, one entry per path. Acquiring finds or
 * loads an entry, copying a handle adds a use, and the last release deletes the entry. Handles
 * keep slot indices, so slots are emptied and reused, never shifted.
 */
#include "renderer/lights/ies_profile_cache.h"

#include "foundation/log.h"
#include "renderer/lights/ies_file.h"

void IESProfileHandle::assign(const IESProfileHandle& other) {
  // Counted before reset(), so self-assignment goes from 1 to 2 to 1 instead of deleting the
  // entry; the locals survive reset() clearing other.
  if (other.cache_) other.cache_->addUse(other.index_);
  IESProfileCache* cache = other.cache_;
  const int32_t index = other.index_;
  reset();
  cache_ = cache;
  index_ = index;
}

void IESProfileHandle::reset() {
  if (cache_) cache_->release(index_);
  cache_ = nullptr;
  index_ = -1;
}

void IESProfileCache::addUse(int32_t index) {
  if (index >= 0 && index < entries_.count() && entries_[index]) ++entries_[index]->useCount;
}

void IESProfileCache::acquire(IESProfileHandle& out, const char* fileName, ZUtils::AssetSearchPaths* folders) {
  out.reset();
  if (!fileName || !*fileName) return;
  ZUtils::RefString path = folders ? ZUtils::AssetSearchPaths::resolvePath(*folders, fileName) : ZUtils::RefString();
  // An unresolved name becomes the key as given.
  if (path.isNull()) path = ZUtils::RefString(fileName);
  auto found = byPath_.find(path.c_str());
  int32_t index;
  if (!found.atEnd()) {
    index = found.value();
  } else {
    if (free_.count()) {
      index = free_[free_.count() - 1];
      free_.setCount(free_.count() - 1);
    } else {
      index = entries_.count();
      entries_.append(nullptr);
    }
    auto* entry = new IESProfileEntry();
    entries_[index] = entry;
    entry->path = path;
    logMessage("Loading IES file");
    entry->error = ZUtils::parseIESPath(entry->profile, path.c_str());
    entry->loaded = entry->error.ok();
    if (!entry->loaded)
      logMessage("Error loading IES file '%s' : %s", path.c_str(), ZUtils::ErrorCode::getText(entry->error).c_str());
    // Failed loads are stored too, so the file is not parsed again while a handle holds the entry.
    byPath_.insert(path.c_str(), index);
  }
  ++entries_[index]->useCount;
  out.cache_ = this;
  out.index_ = index;
}

void IESProfileCache::release(int32_t index) {
  if (index < 0 || index >= entries_.count() || !entries_[index]) return;
  IESProfileEntry* entry = entries_[index];
  if (--entry->useCount > 0) return;
  // Must precede the delete, because the key is read from the entry.
  byPath_.erase(entry->path.c_str());
  delete entry;
  entries_[index] = nullptr;
  free_.append(index);
}
