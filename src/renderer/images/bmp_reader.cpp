// Uncompressed Windows bitmaps, decoded by the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace ZUtils {

namespace {

// Bytes of a bitmap: an open file or a block of memory.
class BmpSource {
 public:
  // Borrows the file: the caller opens and closes it.
  explicit BmpSource(FILE* file) : file_(file) {}
  BmpSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(void* out, size_t n) {
    if (file_) return std::fread(out, 1, n, file_) == n;
    // Compares by subtraction because position_ + n could overflow. A short block copies nothing
    // and leaves the position where it was.
    if (position_ > size_ || size_ - position_ < n) return false;
    std::memcpy(out, data_ + position_, n);
    position_ += n;
    return true;
  }
  bool seek(uint64_t position) {
    // off_t is signed, so larger positions are refused before the cast. Seeking a file past its
    // end can succeed, and the shortage then shows up in the next read; a memory block refuses at
    // once.
    if (file_) return position <= uint64_t(INT64_MAX) && fseeko(file_, off_t(position), SEEK_SET) == 0;
    if (position > size_) return false;
    position_ = size_t(position);
    return true;
  }

 private:
  FILE* file_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, position_ = 0;
};

uint32_t le32(const uint8_t* p) {
  // Assembles the value byte by byte, so the result does not depend on the host's byte order or on
  // alignment. The casts keep the top byte from being shifted into the sign of an int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
unsigned le16(const uint8_t* p) {
  return unsigned(p[0]) | unsigned(p[1]) << 8;
}

struct BmpHeader {
  uint32_t dataOffset = 0;
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  unsigned bitCount = 0;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
};

// Returns 0, 2 when the source ends early or 3 when the signature is wrong. It consumes 54 bytes
// whatever headerSize says, so callers have to check the size themselves and seek before reading
// further.
int readHeaders(BmpSource& source, BmpHeader& header) {
  uint8_t file[14], dib[40];
  if (!source.read(file, sizeof file)) return 2;
  if (file[0] != 'B' || file[1] != 'M') return 3;
  if (!source.read(dib, sizeof dib)) return 2;
  header.dataOffset = le32(file + 10);
  header.headerSize = le32(dib);
  header.width = int32_t(le32(dib + 4));
  header.height = int32_t(le32(dib + 8));
  header.bitCount = le16(dib + 14);
  header.compression = le32(dib + 16);
  header.coloursUsed = le32(dib + 32);
  return 0;
}

uint32_t absoluteHeight(int32_t height) {
  // Negates in unsigned arithmetic because the lowest int32_t has no positive counterpart:
  // -2147483648 gives 2147483648 without signed overflow.
  return height < 0 ? uint32_t(0) - uint32_t(height) : uint32_t(height);
}

void fillInfo(ImageInfo* info, const BmpHeader& header) {
  if (!info) return;
  info->width = uint32_t(int32_t(int16_t(header.width)));
  info->height = uint32_t(int32_t(int16_t(absoluteHeight(header.height))));
  info->bitsPerPixel = header.bitCount;
  info->channels = header.bitCount / 8;
}

int loadBMPInfo(BmpSource& source, ImageInfo* info) {
  BmpHeader header;
  if (int code = readHeaders(source, header)) return code;
  if (header.compression != 0 || (header.bitCount != 24 && header.bitCount != 32)) return 5;
  fillInfo(info, header);
  return 0;
}

// Returns 0 on success, 2 for a failed read or seek, 3 for a wrong signature or size, 4 when the
// sink cannot allocate and 5 for an unsupported format. Rows go out as they are decoded, so after
// a late 2 the sink holds part of the picture.
int loadBMPPixels(BmpSource& source, ImgBuffer* sink, ImageInfo* info) {
  BmpHeader header;
  if (int code = readHeaders(source, header)) return code;
  unsigned bits = header.bitCount;
  if (header.compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) return 5;
  // The 12-byte OS/2 header lays its fields out differently; it is not this format.
  if (header.headerSize < 40) return 5;
  // A negative height is valid and means that the rows are stored top down; a negative width has
  // no such meaning.
  if (header.width <= 0 || header.height == 0) return 3;
  // Palette entries are opaque: the fourth byte is reserved, not alpha. Indices past
  // the entries the file holds read as opaque black.
  uint32_t palette[256];
  for (uint32_t& entry : palette) entry = 0xFF000000u;
  if (bits <= 8) {
    // A count of 0 stands for the full table, for example 16 entries at 4 bits. The cap keeps a
    // larger count in the header from running past the palette array.
    uint64_t count = header.coloursUsed ? header.coloursUsed : (1u << bits);
    if (count > 256) count = 256;
    // The table follows the information header, whatever version of it the file has.
    if (!source.seek(14 + uint64_t(header.headerSize))) return 2;
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t e[4];
      if (!source.read(e, 4)) return 2;
      // Entries are stored blue, green, red and packed as 0xAARRGGBB.
      palette[i] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
  }
  bool topDown = header.height < 0;
  uint32_t width = uint32_t(header.width), height = absoluteHeight(header.height);
  fillInfo(info, header);
  sink->setSize(width, height);
  if (!sink->allocate()) return 4;
  // The pixels start where the header says, which need not be right after the palette.
  if (!source.seek(header.dataOffset)) return 2;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16. The
  // product is formed in 64 bits because a large width times 32 does not fit in 32.
  uint64_t stride = ((uint64_t(bits) * width + 31) / 32) * 4;
  std::vector<uint8_t> row(stride);
  std::vector<uint32_t> out(width);
  for (uint32_t i = 0; i < height; ++i) {
    if (!source.read(row.data(), stride)) return 2;
    // Bottom-up files store the last row first, so row 0 of the file lands at height - 1.
    uint32_t y = topDown ? i : height - 1 - i;
    const uint8_t* p = row.data();
    for (uint32_t x = 0; x < width; ++x) {
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
          out[x] = palette[(p[x >> 3] >> (7 - (x & 7))) & 1];
          break;
        case 4:
          // Even pixels are in the high half of the byte, odd ones in the low half.
          out[x] = palette[(p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
          break;
        case 8:
          out[x] = palette[p[x]];
          break;
        case 24: {
          const uint8_t* q = p + size_t(x) * 3;
          out[x] = 0xFF000000u | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
          break;
        }
        default: {
          const uint8_t* q = p + size_t(x) * 4;
          // Only this depth takes alpha from the file; the others are made opaque.
          out[x] = uint32_t(q[3]) << 24 | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
          break;
        }
      }
    }
    sink->setPixelRow(y, out.data(), width);
  }
  return 0;
}

}  // namespace

ErrorCode LoadBMPHeader(const char* path, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadBMPHeader");
  BmpSource source(file);
  int code = loadBMPInfo(source, info);
  // The helpers report through their return code, so this one close serves success and failure
  // codes alike.
  std::fclose(file);
  return makeImgError(code);
}

ErrorCode LoadBMPFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadBMPFile");
  BmpSource source(file);
  int code = loadBMPPixels(source, sink, info);
  std::fclose(file);
  return makeImgError(code);
}

}  // namespace ZUtils
