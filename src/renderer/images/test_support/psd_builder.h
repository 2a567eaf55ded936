/*
 * Writes layered image documents into a byte vector in file order, high byte first. Lengths not
 * yet known are reserved as four zero bytes and patched once their block is complete, so inner
 * blocks are closed before outer ones. buildPsd emits the header, resources, layer records, layer
 * pixels and merged image in that order, while the small helpers supply its layer descriptions and
 * merged planes. psdHeader stops after the header, for tests that need chosen or odd header
 * values.
 */
#pragma once
// Small layered documents built byte by byte for the tests and the fuzz seeds: RGB,
// 8-bit, raw channel data, layers of one flat colour each.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZUtils::testing {

// Builds small RGB documents with raw channel data, for the layer paths.
struct PsdLayerSpec {
  std::string name;
  // Bottom and right are exclusive: top 1 and bottom 3 cover two rows.
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::string key = "norm";
  uint8_t opacity = 255;
  bool clipping = false, hidden = false;
  int section = 0;                       // 0 layer, 1 group folder, 3 end of group
  uint8_t r = 0, g = 0, b = 0, a = 255;  // a flat colour
};

// Append-only writer; patch32 is the one method that changes bytes already written.
struct PsdBuilder {
  std::vector<uint8_t> out;
  void u8(unsigned v) { out.push_back(uint8_t(v)); }
  void u16(unsigned v) { u8(v >> 8), u8(v); }
  void u32(uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
  void text(const char* s) { out.insert(out.end(), s, s + std::strlen(s)); }
  // Returns the position of the placeholder, which stays valid as the vector grows because it is
  // an index, not a pointer.
  size_t reserve32() {
    u32(0);
    return out.size() - 4;
  }
  void patch32(size_t at) {
    // The length excludes its own four bytes: a field at 30 in a buffer of 64 bytes gets 30.
    uint32_t v = uint32_t(out.size() - at - 4);
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
  }
};

inline std::vector<uint8_t> buildPsd(unsigned width, unsigned height, const std::vector<PsdLayerSpec>& layers,
                                     const std::vector<uint8_t>& merged, bool transparencyChannel,
                                     const std::vector<uint8_t>& transparency = {}) {
  PsdBuilder p;
  p.text("8BPS");
  p.u16(1);
  for (int i = 0; i < 6; ++i) p.u8(0);
  p.u16(transparencyChannel ? 4 : 3);
  p.u32(height), p.u32(width);
  p.u16(8), p.u16(3);
  p.u32(0);  // colour mode data
  size_t resources = p.reserve32();
  if (transparencyChannel) {
    p.text("8BIM");
    p.u16(1045);
    p.u16(0);  // empty name, padded
    size_t data = p.reserve32();
    const char* name = "Transparency";
    // The count includes the terminating zero: 12 letters give 13 units, so the block holds 4 + 26
    // = 30 bytes, already even.
    p.u32(uint32_t(std::strlen(name) + 1));
    for (const char* c = name; *c; ++c) p.u16(unsigned(*c));
    p.u16(0);
    p.patch32(data);
  }
  p.patch32(resources);
  size_t section = p.reserve32();
  size_t info = p.reserve32();
  p.u16(unsigned(layers.size()));
  for (const PsdLayerSpec& l : layers) {
    p.u32(uint32_t(l.top)), p.u32(uint32_t(l.left)), p.u32(uint32_t(l.bottom)), p.u32(uint32_t(l.right));
    // Group markers have no pixels, so their channels hold just the compression word.
    int64_t area = l.section == 0 ? int64_t(l.bottom - l.top) * (l.right - l.left) : 0;
    p.u16(4);
    // Each length includes the two-byte compression word: a 2 x 3 layer gives 8. The order of ids,
    // alpha first as 0xFFFF, must match the order in which the pixel loop writes the planes.
    for (int id : {-1, 0, 1, 2}) p.u16(unsigned(id) & 0xFFFF), p.u32(uint32_t(area + 2));
    p.text("8BIM");
    p.text(l.key.c_str());
    p.u8(l.opacity), p.u8(l.clipping ? 1 : 0), p.u8(l.hidden ? 2 : 0), p.u8(0);
    size_t extra = p.reserve32();
    p.u32(0);                    // no mask
    p.u32(0);                    // no blending ranges
    p.u8(0), p.u16(0), p.u8(0);  // empty Pascal name padded to 4
    p.text("8BIM");
    p.text("luni");
    // An odd name gets one padding unit: "abc" takes 4 + 6 + 2 = 12 bytes.
    p.u32(uint32_t(4 + 2 * l.name.size() + (l.name.size() % 2 ? 2 : 0)));
    p.u32(uint32_t(l.name.size()));
    for (char c : l.name) p.u16(unsigned(c));
    if (l.name.size() % 2) p.u16(0);
    if (l.section) {
      p.text("8BIM");
      p.text("lsct");
      p.u32(4);
      p.u32(uint32_t(l.section));
    }
    p.patch32(extra);
  }
  // Channel data follows after all the records, in the same layer order, because the records carry
  // lengths but no offsets.
  for (const PsdLayerSpec& l : layers) {
    int64_t area = l.section == 0 ? int64_t(l.bottom - l.top) * (l.right - l.left) : 0;
    for (uint8_t value : {l.a, l.r, l.g, l.b}) {
      p.u16(0);
      for (int64_t i = 0; i < area; ++i) p.u8(value);
    }
  }
  while ((p.out.size() - info - 4) % 4) p.u8(0);
  // Patched after the padding, so the length covers it.
  p.patch32(info);
  p.u32(0);  // global mask
  p.patch32(section);
  p.u16(0);  // raw merged image
  // The planes are appended as given; the caller supplies width x height bytes for each one.
  p.out.insert(p.out.end(), merged.begin(), merged.end());
  if (transparencyChannel) p.out.insert(p.out.end(), transparency.begin(), transparency.end());
  return p.out;
}

// Merged planes of a w x h document: red, green, blue all `value`.
inline std::vector<uint8_t> flatMerged(unsigned w, unsigned h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> m;
  // Planes follow one another whole, not interleaved.
  for (uint8_t v : {r, g, b}) m.insert(m.end(), size_t(w) * h, v);
  return m;
}

inline PsdLayerSpec layer(const char* name, int top, int left, int bottom, int right, uint8_t r, uint8_t g,
                          uint8_t b, uint8_t a = 255) {
  PsdLayerSpec l;
  l.name = name;
  l.top = top, l.left = left, l.bottom = bottom, l.right = right;
  l.r = r, l.g = g, l.b = b, l.a = a;
  return l;
}

inline PsdLayerSpec marker(const char* name, int section) {
  PsdLayerSpec l;
  l.name = name;
  // A nonzero section makes buildPsd write the group block and ignore the rectangle.
  l.section = section;
  return l;
}

inline std::vector<uint8_t> psdHeader(unsigned channels, uint32_t height, uint32_t width, unsigned depth,
                                      unsigned mode) {
  PsdBuilder p;
  p.text("8BPS");
  p.u16(1);
  for (int i = 0; i < 6; ++i) p.u8(0);
  // Height comes before width, as in buildPsd; the result is 26 bytes long.
  p.u16(channels), p.u32(height), p.u32(width), p.u16(depth), p.u16(mode);
  return p.out;
}

}  // namespace ZUtils::testing
