/*
 * Owns one parsed document per application name: put takes the document even when it fails, and a
 * pointer from find is good only until its entry is replaced or cleared.
 */
#include "engine/app_xml_data_cache.h"

#include <new>

PXML* AppXmlDataCache::find(const char* appName) {
  PXML** found = documents_.get(appName);
  return found ? *found : nullptr;
}

bool AppXmlDataCache::put(const char* appName, PXML* document) {
  try {
    PXML*& slot = documents_.findOrInsert(appName);
    // Putting the document already held must not delete it, since the slot goes on pointing to it.
    if (slot != document) delete slot;
    slot = document;
  } catch (...) {
    delete document;
    return false;
  }
  return true;
}

void AppXmlDataCache::clear() {
  for (int32_t i = 0; i < documents_.slotCount(); ++i)
    if (documents_.occupied(i)) delete documents_.value(i);
  documents_.clear();
}

AppXmlDataCache* AppXmlDataCacheRef::obtain() {
  if (!cache_) {
    cache_ = new (std::nothrow) AppXmlDataCache;
    if (cache_) cache_->retain();
  }
  return cache_;
}
