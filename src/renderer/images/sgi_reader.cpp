// SGI image files, verbatim or run-length, one or two bytes per sample.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace ZUtils {

namespace {

// Header fields in file order, widened to unsigned; xsize and ysize are the pixel dimensions and
// zsize the channel count.
struct SgiHeader {
  unsigned magic, storage, bytesPerSample, dimension, xsize, ysize, zsize;
};

// Clears ok at end of file and never sets it, so a caller can make many reads and test the flag
// once. The value means nothing once ok is false.
uint32_t readBigEndian(FILE* file, int bytes, bool& ok) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    int c = std::fgetc(file);
    if (c == EOF) ok = false;
    value = value << 8 | uint32_t(c & 0xFF);
  }
  return value;
}

// Returns 0 for a null file or fewer than 512 bytes. The magic number is not judged here; callers
// compare it with 474.
int readSGIHeader(FILE* file, SgiHeader& h) {
  uint8_t b[512];
  if (!file || std::fread(b, 1, sizeof b, file) != sizeof b) return 0;
  auto be16 = [&](int i) { return unsigned(b[i]) << 8 | b[i + 1]; };
  h = {be16(0), b[2], b[3], be16(4), be16(6), be16(8), be16(10)};
  return 1;
}

void fillInfo(ImageInfo* info, const SgiHeader& h) {
  if (!info) return;
  info->clear();
  info->width = uint32_t(int32_t(int16_t(h.xsize)));
  info->height = uint32_t(int32_t(int16_t(h.ysize)));
  info->bitsPerPixel = h.bytesPerSample * h.zsize * 8;
  info->channels = h.zsize;
}

// One channel's share of a stored row; stops at the row's end whatever the packets say.
int decodeRow(FILE* file, const SgiHeader& h, std::vector<uint8_t>& row) {
  bool ok = true;
  int sampleBytes = h.bytesPerSample == 2 ? 2 : 1;
  // Reduces a sample to its high byte: 0x1234 becomes 0x12, while a one-byte sample is shifted by
  // 0.
  auto sample = [&]() { return uint8_t(readBigEndian(file, sampleBytes, ok) >> (8 * (sampleBytes - 1))); };
  size_t x = 0, width = row.size();
  while (x < width) {
    // Packet headers are as wide as the samples. The low seven bits are the count and bit 7 marks
    // literals: 0x82 is two literal samples, 0x05 one sample repeated five times.
    uint32_t header = readBigEndian(file, sampleBytes, ok);
    if (!ok) return 2;
    unsigned count = header & 0x7F;
    // A zero count ends the row early. The remaining pixels keep what this buffer held, which is
    // the same channel's previous stored row.
    if (count == 0) break;
    if (header & 0x80) {
      // Reads all the literals even past the row's end, so missing ones still return 2; only those
      // that fit are stored.
      for (unsigned i = 0; i < count; ++i) {
        uint8_t v = sample();
        if (!ok) return 2;
        if (x < width) row[x++] = v;
      }
    } else {
      uint8_t v = sample();
      if (!ok) return 2;
      for (unsigned i = 0; i < count && x < width; ++i) row[x++] = v;
    }
  }
  return 0;
}

// Returns 0, or 2 for short data, 3 for a bad header and 4 for a refused size. info is filled
// before the sink is asked, so it describes the image even when 4 or 2 comes back.
int decode(FILE* file, ImgBuffer* sink, ImageInfo* info) {
  SgiHeader h;
  if (!readSGIHeader(file, h) || h.magic != 474) return 3;
  fillInfo(info, h);
  sink->setSize(h.xsize, h.ysize);
  if (!sink->allocate()) return 4;
  const unsigned width = h.xsize, height = h.ysize, channels = h.zsize;
  std::vector<uint32_t> out(width, 0);
  // Only grey, RGB and RGBA have colours; every other channel count is delivered as 0
  // without reading (and sizing buffers from) its data.
  if (channels != 1 && channels != 3 && channels != 4) {
    for (unsigned y = 0; y < height; ++y) sink->setPixelRow(y, out.data(), width);
    return 0;
  }
  bool rle = h.storage == 1;
  bool ok = true;
  std::vector<uint32_t> starts;
  if (rle) {
    size_t entries = size_t(channels) * height;
    starts.resize(entries);
    for (uint32_t& start : starts) start = readBigEndian(file, 4, ok);
    // The row lengths are read only to make sure the table is there; decodeRow stops by row width
    // or a zero count.
    for (size_t i = 0; i < entries; ++i) readBigEndian(file, 4, ok);
    if (!ok) return 2;
  }
  int sampleBytes = h.bytesPerSample == 2 ? 2 : 1;
  std::vector<std::vector<uint8_t>> rows(channels, std::vector<uint8_t>(width, 0));
  std::vector<uint8_t> raw(size_t(width) * sampleBytes);
  for (unsigned r = 0; r < height; ++r) {
    for (unsigned c = 0; c < channels; ++c) {
      std::vector<uint8_t>& row = rows[c];
      if (rle) {
        if (std::fseek(file, long(starts[r + size_t(c) * height]), SEEK_SET) != 0) return 2;
        if (int code = decodeRow(file, h, row)) return code;
      } else {
        // Channels are stored as whole planes one after another. In a 23 x 11 image with one-byte
        // samples, channel 1 starts at 512 + 11 * 23 = 765.
        uint64_t offset = 512 + (uint64_t(r) + uint64_t(c) * height) * uint64_t(sampleBytes) * width;
        if (fseeko(file, off_t(offset), SEEK_SET) != 0) return 2;
        if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) return 2;
        // Samples are big-endian, so the first byte of each is the high one.
        for (unsigned x = 0; x < width; ++x) row[x] = raw[size_t(x) * sampleBytes];
      }
    }
    for (unsigned x = 0; x < width; ++x) {
      if (channels == 1) {
        // The multiplication copies grey into all three colours: 0x14 gives 0xFF141414.
        out[x] = 0xFF000000u | uint32_t(rows[0][x]) * 0x010101u;
      } else {
        uint32_t alpha = channels == 4 ? rows[3][x] : 0xFF;
        out[x] = alpha << 24 | uint32_t(rows[0][x]) << 16 | uint32_t(rows[1][x]) << 8 | rows[2][x];
      }
    }
    // The file stores the bottom row first, so rows reach the sink from the last y up to 0.
    sink->setPixelRow(height - 1 - r, out.data(), width);
  }
  return 0;
}

}  // namespace

ErrorCode LoadSGIHeader(const char* path, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadSGIHeader");
  SgiHeader h;
  bool ok = readSGIHeader(file, h) && h.magic == 474;
  if (ok) fillInfo(info, h);
  std::fclose(file);
  return makeImgError(ok ? 0 : 3);
}

// The file is opened and closed here so that every early return in decode still leads to the one
// fclose.
ErrorCode LoadSGIFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure("LoadSGIFile");
  int code = decode(file, sink, info);
  std::fclose(file);
  return makeImgError(code);
}

}  // namespace ZUtils
