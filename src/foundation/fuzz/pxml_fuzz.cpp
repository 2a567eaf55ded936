// Feeds outside bytes to the XML reader: the first byte picks the strictness
// flags, the rest is the text. The text is copied into a buffer of exactly its
// size, so any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/pmem_stream.h"
#include "foundation/pxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t flags = data[0] & 0x7f;
  size_t length = size - 1;
  char* text = static_cast<char*>(std::malloc(length ? length : 1));
  if (!text) return 0;
  if (length) std::memcpy(text, data + 1, length);

  PXML xml;
  ZUtils::ErrorCode error = xml.parseText(text, length, -1, flags);
  ZUtils::ErrorCode::getText(error);

  // Every tag must hold sound links, and lookups over them must stay in bounds.
  for (int32_t i = 0; i < xml.tagCount(); ++i) {
    const PXMLTag& tag = xml.tag(i);
    if (tag.index != i || tag.parent < -1 || tag.parent >= i) std::abort();
    if (tag.text && static_cast<int32_t>(std::strlen(tag.text)) > tag.textLength && tag.textLength != 1) std::abort();
    xml.findChild(tag.parent, tag.name, -1);
    xml.findPath(tag.name, i, nullptr);
    if (tag.attributes)
      for (int32_t a = 0; a < tag.attributes->count(); ++a) tag.attributes->find((*tag.attributes)[a].name);
  }
  ZE::Table<int32_t, -1> path;
  std::vector<char> query(text, text + (length < 64 ? length : 64));
  query.push_back(0);
  xml.findPath(query.data(), -1, &path);

  // The same text inserted under the first tag through a stream.
  if (xml.tagCount() > 0) {
    PMemStream stream(61);
    int32_t count = 0;
    if (!stream.Open() && !stream.Write(text, static_cast<int32_t>(length), count)) {
      stream.Close();
      xml.ParseAndInsertStreamStrict(stream, 0, flags);
    }
  }

  // Decoding into a destination smaller than the source.
  size_t room = length / 2 + 1;
  char* decoded = static_cast<char*>(std::malloc(room));
  if (decoded) {
    size_t n = PXML::decodeEntities(decoded, room, text, length);
    if (n >= room || decoded[n] != 0) std::abort();
    std::free(decoded);
  }
  std::free(text);
  return 0;
}
