// The installation descriptions of other installed applications, parsed once per
// application and run: a map from application name to its document. The installer
// holds it through a reference-counted handle, so the second installer of an
// integrated uninstallation shares its host's cache. Not locked: one thread uses it
// at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "system/zutils/hash_map.h"
#include "system/zutils/xml.h"

class AppXmlDataCache {
 public:
  AppXmlDataCache() = default;
  ~AppXmlDataCache() { clear(); }
  AppXmlDataCache(const AppXmlDataCache&) = delete;
  AppXmlDataCache& operator=(const AppXmlDataCache&) = delete;

  // The document of an application, or null.
  PXML* find(const char* appName);
  // Takes the document, replacing (and deleting) one held under the name; false (the
  // document deleted) when memory is short.
  bool put(const char* appName, PXML* document);
  void clear();
  int32_t size() const { return documents_.size(); }

  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  ZUtils::HashMap<PXML*> documents_;
  std::atomic<int32_t> references_{0};
};

// A shared handle to a cache; empty until the first use creates one.
class AppXmlDataCacheRef {
 public:
  AppXmlDataCacheRef() = default;
  AppXmlDataCacheRef(const AppXmlDataCacheRef& other) : cache_(other.cache_) {
    if (cache_) cache_->retain();
  }
  AppXmlDataCacheRef& operator=(const AppXmlDataCacheRef& other) {
    if (other.cache_) other.cache_->retain();
    reset();
    cache_ = other.cache_;
    return *this;
  }
  ~AppXmlDataCacheRef() { reset(); }
  void reset() {
    if (cache_) cache_->release();
    cache_ = nullptr;
  }
  // The cache, created when there is none; null when memory is short.
  AppXmlDataCache* obtain();
  AppXmlDataCache* get() const { return cache_; }

 private:
  AppXmlDataCache* cache_ = nullptr;
};
