#include "renderer/materials/texture_pass_through.h"

#include <atomic>
#include <mutex>

#include "foundation/hash_map.h"

namespace {

ZUtils::HashMap<const char*, TexturePassThrough>& table() {
  static ZUtils::HashMap<const char*, TexturePassThrough> map(10, 0.8f, 0.25f);
  return map;
}
std::once_flag once;
std::atomic<bool> filled{false};

}  // namespace

void buildTexturePassThroughTable() {
  // Every material manager asks for it: several may be made at once.
  std::call_once(once, [] {
    auto& map = table();
    // An insert keeps an entry already present.
    for (int i = 0; i < kTexturePassThroughEntryCount; ++i)
      map.insert(kTexturePassThroughEntries[i].typeName, kTexturePassThroughEntries[i].entry);
    filled.store(true, std::memory_order_release);
  });
}

TexturePassThrough findTexturePassThrough(const char* typeName) {
  if (!typeName || !filled.load(std::memory_order_acquire)) return {};
  auto it = table().find(typeName);
  return it.atEnd() ? TexturePassThrough{} : it.value();
}
