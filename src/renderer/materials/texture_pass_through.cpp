#include "renderer/materials/texture_pass_through.h"

#include "foundation/hash_map.h"

namespace {

ZUtils::HashMap<const char*, TexturePassThrough>& table() {
  static ZUtils::HashMap<const char*, TexturePassThrough> map(10, 0.8f, 0.25f);
  return map;
}
bool filled = false;

}  // namespace

void buildTexturePassThroughTable() {
  if (filled) return;
  filled = true;
  auto& map = table();
  // An insert keeps an entry already present.
  for (int i = 0; i < kTexturePassThroughEntryCount; ++i)
    map.insert(kTexturePassThroughEntries[i].typeName, kTexturePassThroughEntries[i].entry);
}

TexturePassThrough findTexturePassThrough(const char* typeName) {
  if (!typeName || !filled) return {};
  auto it = table().find(typeName);
  return it.atEnd() ? TexturePassThrough{} : it.value();
}
