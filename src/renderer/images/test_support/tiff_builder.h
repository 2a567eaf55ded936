#pragma once
// Small little-endian TIFF files built tag by tag, for the layouts the Debian tools
// will not write (forged sizes, a sample count Photometric does not fit).
#include <cstdint>
#include <vector>

namespace ZUtils::testing {

struct TiffTag {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<uint32_t> values;
};

// The header, one IFD with the tags (sorted by the caller), then the pixel data; a
// tag of number 273 or 324 (strip or tile offsets) with the value 0 is set to the
// data's offset.
inline std::vector<uint8_t> buildTiff(std::vector<TiffTag> tags, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  uint32_t dataOffset = uint32_t(8 + 2 + 12 * tags.size() + 4);
  for (TiffTag& t : tags)
    if ((t.tag == 273 || t.tag == 324) && t.values.size() == 1 && t.values[0] == 0) t.values[0] = dataOffset;
  u16(unsigned(tags.size()));
  for (const TiffTag& t : tags) {
    u16(t.tag), u16(t.type), u32(uint32_t(t.values.size()));
    // One value fits the entry.
    if (t.type == 3) {
      u16(t.values[0]), u16(0);
    } else {
      u32(t.values[0]);
    }
  }
  u32(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace ZUtils::testing
