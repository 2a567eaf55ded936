// Softimage PIC files with their chained channel packets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace ZUtils {

namespace {

// One link of the channel chain: channels is a bit mask, the low four bits of type choose the row
// coding, and size must be 8.
struct PicPacket {
  unsigned size, type, channels;
};

// Reads big-endian values, so bytes 01 2C give 300. ok stays false once the file has ended, and
// missing bytes read as 0xFF, so check ok before using a value.
struct Reader {
  FILE* file;
  bool ok = true;
  uint32_t big(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      int c = std::fgetc(file);
      if (c == EOF) ok = false;
      value = value << 8 | uint32_t(c & 0xFF);
    }
    return value;
  }
};

int readPICHeader(FILE* file, ImageInfo& info, std::vector<PicPacket>& packets) {
  Reader in{file};
  // A file too short for the number is a read failure (2); a complete but different number is a
  // foreign format (3).
  if (in.big(4) != 0x5380F634u) return in.ok ? 3 : 2;
  // Seeking past the end succeeds on a regular file, so a short file is noticed only by the read
  // that follows.
  if (std::fseek(file, 88, SEEK_SET) != 0) return 2;
  uint32_t id = in.big(4);
  if (!in.ok) return 2;
  if (id != 0x50494354u) return 3;
  unsigned width = in.big(2), height = in.big(2);
  for (int i = 0; i < 8; ++i) in.big(1);
  unsigned all = 0;
  for (;;) {
    unsigned chained = in.big(1), size = in.big(1), type = in.big(1), channels = in.big(1);
    if (!in.ok) return 2;
    if ((type & 0xF0) != 0 || size != 8) return 5;
    packets.push_back({size, type, channels});
    all |= channels;
    if (chained == 0) break;
  }
  // Only the four high bits name channels. This check also bounds shiftsOf to the four entries its
  // callers provide.
  if (all & ~0xF0u) return 5;
  unsigned n = 0;
  // Channels are counted over the union of all packets: masks 0xE0 and 0x10 together give 4
  // channels and 32 bits per pixel.
  for (unsigned bit = 0x10; bit <= 0x80; bit <<= 1) n += (all & bit) ? 1 : 0;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = 8 * n;
  info.channels = n;
  info.bytesPerPixel = n;
  return 0;
}

// Byte shifts of a packet's channels, in the order they are stored.
int shiftsOf(unsigned mask, int* shifts) {
  // The shifts place each byte in a 0xAARRGGBB word, so mask 0xE0 yields 16, 8, 0.
  int count = 0;
  if (mask & 0x80) shifts[count++] = 16;
  if (mask & 0x40) shifts[count++] = 8;
  if (mask & 0x20) shifts[count++] = 0;
  if (mask & 0x10) shifts[count++] = 24;
  return count;
}

int readValue(Reader& in, const int* shifts, int count, uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) value |= in.big(1) << shifts[i];
  return in.ok ? 0 : 2;
}

// A head byte below 128 starts h + 1 separate values, 128 is followed by a 16-bit repeat count,
// and a higher one repeats a value h - 127 times: 129 means 2, 255 means 128. A run that would
// cross the end of the row is refused with 2 before anything is written.
int decodePICMixedRun(std::vector<uint32_t>& row, Reader& in, const int* shifts, int count) {
  size_t x = 0, width = row.size();
  while (x < width) {
    unsigned h = in.big(1);
    if (!in.ok) return 2;
    uint32_t value;
    if (h < 128) {
      size_t n = h + 1;
      if (n > width - x) return 2;
      for (size_t i = 0; i < n; ++i) {
        if (readValue(in, shifts, count, value)) return 2;
        row[x++] |= value;
      }
      continue;
    }
    size_t n = h == 128 ? in.big(2) : h - 127;
    if (!in.ok || n > width - x) return 2;
    if (readValue(in, shifts, count, value)) return 2;
    for (size_t i = 0; i < n; ++i) row[x++] |= value;
  }
  return 0;
}

int decodePICPacket(const PicPacket& packet, std::vector<uint32_t>& row, Reader& in) {
  int shifts[4];
  int count = shiftsOf(packet.channels, shifts);
  size_t width = row.size();
  uint32_t value;
  switch (packet.type & 0x0F) {
    case 0:
      for (size_t x = 0; x < width; ++x) {
        if (readValue(in, shifts, count, value)) return 2;
        // Values are OR-ed in so that packets holding different channels build up the same pixel.
        row[x] |= value;
      }
      return 0;
    case 1:
      for (size_t x = 0; x < width;) {
        // A count of 0 writes nothing but still consumes bytes, so the loop ends at the end of the
        // file at the latest.
        size_t n = in.big(1);
        if (!in.ok || n > width - x) return 2;
        if (readValue(in, shifts, count, value)) return 2;
        for (size_t i = 0; i < n; ++i) row[x++] |= value;
      }
      return 0;
    case 2:
      return decodePICMixedRun(row, in, shifts, count);
    default:
      return 5;
  }
}

}  // namespace

ErrorCode LoadPICHeader(const char* path, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadPICHeader");
  ImageInfo local;
  local.clear();
  std::vector<PicPacket> packets;
  int code = readPICHeader(file, local, packets);
  std::fclose(file);
  // Filled on failure too; the header parser sets its fields only at the very end, so a failed
  // read hands back the cleared values.
  if (info) *info = local;
  return makeImgError(code);
}

ErrorCode LoadPICFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadPICFile");
  ImageInfo local;
  local.clear();
  std::vector<PicPacket> packets;
  int code = readPICHeader(file, local, packets);
  if (info) *info = local;
  if (code) {
    std::fclose(file);
    return makeImgError(code);
  }
  sink->setSize(local.width, local.height);
  if (!sink->allocate()) {
    std::fclose(file);
    return makeImgError(4);
  }
  std::vector<uint32_t> row(local.width);
  // Decoding goes on from where the header parser stopped, right after the last packet
  // description; nothing may move the file position in between.
  Reader in{file};
  for (unsigned y = 0; y < local.height && code == 0; ++y) {
    // The packets only set bits, so leftovers from the previous row would mix into this one.
    std::fill(row.begin(), row.end(), 0u);
    for (const PicPacket& packet : packets) {
      if ((code = decodePICPacket(packet, row, in)) != 0) break;
    }
    if (code == 0) sink->setPixelRow(y, row.data(), local.width);
  }
  // Rows before the damage have already been delivered; releasing the sink drops that partial
  // image.
  if (code) sink->release();
  std::fclose(file);
  return makeImgError(code);
}

}  // namespace ZUtils
