/*
 * Remembers parameter indices in a fixed table where a hash of both addresses picks one slot, and
 * a colliding lookup simply overwrites it. Scopes publish a cache through a thread-local pointer
 * and put the previous one back when they end.
 */
#include "plugin/param_index_cache.h"

#include <cstring>

namespace zedx {

namespace {
thread_local ParamIndexCache* activeCache = nullptr;
}  // namespace

ParamIndexCache::ParamIndexCache() : entries_(new Entry[kEntries]) {
  clear();
}

ParamIndexCache::~ParamIndexCache() = default;

void ParamIndexCache::clear() {
  for (int i = 0; i < kEntries; ++i) entries_[i] = Entry{nullptr, nullptr, -1, {}};
}

int ParamIndexCache::find(const ZUtils::ZethParameterListDesc* desc, const char* name) {
  if (!desc || !name) return desc ? desc->findParamIndex(name) : -1;
  auto d = reinterpret_cast<uintptr_t>(desc), n = reinterpret_cast<uintptr_t>(name);
  uint64_t h = (d * 0x9E3779B97F4A7C15ull) ^ (n * 0xC2B2AE3D27D4EB4Full);
  Entry& e = entries_[(h >> 40) & (kEntries - 1)];
  // A cleared entry has a null description, so it cannot match here.
  if (e.desc == desc && e.name == name && std::strcmp(e.text, name) == 0) return e.index;
  int index = desc->findParamIndex(name);
  size_t length = std::strlen(name);
  // Longer names do not fit with their terminator and go to the description each time.
  if (length < kTextSize) {
    e.desc = desc;
    e.name = name;
    e.index = index;
    std::memcpy(e.text, name, length + 1);
  }
  return index;
}

ParamIndexCache::Scope::Scope(ParamIndexCache* cache) : previous_(activeCache) {
  if (cache) activeCache = cache;
}

ParamIndexCache::Scope::~Scope() {
  activeCache = previous_;
}

ParamIndexCache* ParamIndexCache::active() {
  return activeCache;
}

}  // namespace zedx
