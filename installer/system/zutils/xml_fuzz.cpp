// Fuzzes the XML tree reader, then saves what it read and reads that back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/zutils/stream.h"
#include "system/zutils/xml.h"

// Parses the input twice, once without checks and once with all seven (127). When parsing
// succeeds, it runs look-ups and edits on the tree, writes the root tags to a memory stream and
// parses those bytes again unchecked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t flags : {0u, 127u}) {
    PXML xml;
    ZUtils::ErrorCode e =
        xml.parseText(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), -1, flags);
    if (e) continue;
    if (xml.count() > 0) {
      xml.getAttribute(0, "Condition");
      xml.setAttribute(xml.count() - 1, "x", "<&>");
      xml.findPath(xml.tag(0).name, -1, nullptr);
      xml.findRelativePath(-1, xml.tag(xml.count() - 1).name);
      xml.addTag(0, "a/b", "t", 1);
    }
    std::vector<char> out(size * 8 + 4096);
    PBufStream stream;
    stream.attach(out.data(), static_cast<int32_t>(out.size()));
    stream.Open();
    // A full stream makes writeTag return nonzero and ends the loop; the bytes written so far are
    // still parsed below.
    for (int32_t i = 0; i < xml.count(); ++i)
      if (xml.tag(i).parent == -1 && xml.writeTag(i, &stream, 0)) break;
    PXML again;
    again.parseText(out.data(), stream.Tell(), -1, 0);
  }
  return 0;
}
