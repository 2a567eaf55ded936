// Truevision TGA, decoded by the program.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace ZUtils {

namespace {

// Fields in the order readHeader fills them; its brace list depends on this order.
struct TgaHeader {
  unsigned idLength, mapType, imageType, mapFirst, mapLength, mapEntryBits, width, height, depth, descriptor;
};

bool readHeader(FILE* file, TgaHeader& h) {
  // The header is read as bytes and assembled by hand, so struct padding and the machine's byte
  // order play no part. Bytes 0x15 0x00 at offset 12 give a width of 21.
  uint8_t b[18];
  if (std::fread(b, 1, 18, file) != 18) return false;
  auto le16 = [&](int i) { return unsigned(b[i]) | unsigned(b[i + 1]) << 8; };
  h = {b[0], b[1], b[2], le16(3), le16(5), b[7], le16(12), le16(14), b[16], b[17]};
  return true;
}

// Colour of 1 to 4 stored bytes; with a colour map the value is an index into it,
// and an index past the map's end is transparent black.
uint32_t convertTGAPixel(const uint8_t* bytes, unsigned count, const std::vector<uint32_t>* map) {
  if (map) {
    uint32_t index = 0;
    // Index bytes are stored low byte first.
    for (unsigned i = 0; i < count && i < 4; ++i) index |= uint32_t(bytes[i]) << (8 * i);
    return index < map->size() ? (*map)[index] : 0;
  }
  switch (count) {
    case 1:
      // Grey is copied into three channels by the multiplication: 0x40 gives 0xFF404040.
      return 0xFF000000u | uint32_t(bytes[0]) * 0x010101u;
    case 3:
      // Stored order is blue, green, red, and the missing alpha becomes opaque.
      return 0xFF000000u | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0];
    case 4:
      return uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0];
    default:
      return 0;
  }
}

// Returns 0 on success, 2 when data runs out, 3 for a bad header or type and 4 when the sink
// cannot allocate. Rows already delivered stay in the sink after a read error.
int decode(FILE* file, ImgBuffer* sink, ImageInfo* info) {
  TgaHeader h;
  if (!readHeader(file, h)) return 3;
  if (std::fseek(file, long(h.idLength), SEEK_CUR) != 0) return 2;
  unsigned t = h.imageType;
  if (t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11) return 3;
  sink->setSize(h.width, h.height);
  if (!sink->allocate()) return 4;
  std::vector<uint32_t> map;
  bool hasMap = h.mapType != 0;
  if (hasMap) {
    unsigned entryBytes = h.mapEntryBits / 8;
    if (std::fseek(file, long(uint64_t(h.mapFirst) * h.mapEntryBits / 8), SEEK_CUR) != 0) return 2;
    map.resize(h.mapLength);
    // Entry bits come from one byte, so an entry has at most 255 / 8 = 31 bytes and fits.
    uint8_t e[32];
    for (uint32_t& entry : map) {
      if (entryBytes && std::fread(e, 1, entryBytes, file) != entryBytes) return 2;
      switch (entryBytes) {
        case 1:
          entry = 0xFF000000u | uint32_t(e[0]) * 0x010101u;
          break;
        case 3:
          entry = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
          break;
        case 4:
          entry = uint32_t(e[3]) << 24 | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
          break;
        default:
          entry = 0;
          break;
      }
    }
  }
  if (info) {
    // With a colour map the entry size is reported, since that is the depth of the decoded
    // colours: 24 for 8-bit indices into 24-bit entries.
    unsigned bits = hasMap ? h.mapEntryBits : h.depth;
    info->width = h.width;
    info->height = h.height;
    info->bitsPerPixel = bits;
    info->channels = bits / 8;
    info->bytesPerPixel = bits / 8;
  }
  bool topFirst = (h.descriptor & 0x20) != 0;
  bool rightToLeft = (h.descriptor & 0x10) != 0;
  unsigned pixelBytes = h.depth / 8;
  const std::vector<uint32_t>* lookup = hasMap ? &map : nullptr;
  uint64_t total = uint64_t(h.width) * h.height;
  // An empty image is a success and leaves before a row of no columns could be indexed.
  if (total == 0) return 0;
  uint64_t placed = 0;
  std::vector<uint32_t> row(h.width);
  unsigned column = 0, stored = 0;
  // Takes pixels in stored order and hands over a row once it is full, so packets need not end at
  // row ends. In a 2 x 2 image stored bottom first and right to left, the first pixel lands at
  // column 1 of row 1.
  auto place = [&](uint32_t colour) {
    row[rightToLeft ? h.width - 1 - column : column] = colour;
    ++placed;
    if (++column == h.width) {
      unsigned y = topFirst ? stored : h.height - 1 - stored;
      sink->setPixelRow(y, row.data(), h.width);
      column = 0;
      ++stored;
    }
  };
  // The depth is one byte too, so a pixel needs at most 31 bytes.
  uint8_t value[32] = {};
  auto readValue = [&]() { return pixelBytes == 0 || std::fread(value, 1, pixelBytes, file) == pixelBytes; };
  if (t <= 3) {
    while (placed < total) {
      if (!readValue()) return 2;
      place(convertTGAPixel(value, pixelBytes, lookup));
    }
    return 0;
  }
  while (placed < total) {
    int header = std::fgetc(file);
    if (header == EOF) return 2;
    // The high bit marks a run of one repeated value; the low seven bits hold the count less one,
    // so 0xFF means 128 pixels.
    if (header & 0x80) {
      if (!readValue()) return 2;
      uint32_t colour = convertTGAPixel(value, pixelBytes, lookup);
      // The second condition cuts a run at the last pixel of the image.
      for (int n = (header & 0x7F) + 1; n > 0 && placed < total; --n) place(colour);
    } else {
      for (int n = header + 1; n > 0 && placed < total; --n) {
        if (!readValue()) return 2;
        place(convertTGAPixel(value, pixelBytes, lookup));
      }
    }
  }
  return 0;
}

}  // namespace

ErrorCode LoadTGAHeader(const char* path, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadTGAHeader");
  TgaHeader h;
  bool ok = readHeader(file, h);
  std::fclose(file);
  if (!ok) return makeImgError(3);
  if (info) {
    info->width = h.width;
    info->height = h.height;
    // Here the depth is that of the stored pixel, so a mapped file reports its index size, unlike
    // LoadTGAFile.
    info->bitsPerPixel = h.depth;
    info->channels = h.depth / 8;
    info->bytesPerPixel = h.depth / 8;
  }
  return {};
}

ErrorCode LoadTGAFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadTGAFile");
  int code = decode(file, sink, info);
  std::fclose(file);
  return makeImgError(code);
}

}  // namespace ZUtils
