// DirectDraw Surface files: the top-level image of DXT1 to DXT5, masked layouts and
// three 64- and 128-bit RGBA layouts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/memory_checked_read.h"

namespace ZUtils {

namespace {

// The values index kCodes in toResult, so the two must change together.
enum DdsResult { kDdsOk = 0, kDdsReadError = 1, kDdsFormatError = 2, kDdsNotSupported = 3, kDdsInternal = 4 };

constexpr uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000;

// Assembles the value byte by byte, which gives the same result on hosts of either byte order.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Packs the first character into the lowest byte, so the result compares directly with a code read
// by le32. s must have at least four readable characters.
uint32_t fourCC(const char* s) {
  return le32(reinterpret_cast<const uint8_t*>(s));
}

// Reads strictly forward in pieces of up to 64 KiB. The header and the pixels must come through
// the same object, because bytes after the header are already in its buffer.
class DDSReadBuffer {
 public:
  // The file is borrowed; loadDds closes it.
  explicit DDSReadBuffer(FILE* file) : file_(file), data_(65536) {}
  // Copies n bytes; on a short file the result says whether it was an error or the end.
  int take(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (position_ == available_) {
        available_ = std::fread(data_.data(), 1, data_.size(), file_);
        position_ = 0;
        // Reaching the end counts as a format error, so a truncated file ends as code 3 and a
        // failing device as code 2. Bytes copied before that stay in out.
        if (available_ == 0) return std::ferror(file_) ? kDdsReadError : kDdsFormatError;
      }
      size_t step = std::min(n, available_ - position_);
      std::memcpy(dst, data_.data() + position_, step);
      position_ += step;
      dst += step;
      n -= step;
    }
    return kDdsOk;
  }

 private:
  FILE* file_;
  std::vector<uint8_t> data_;
  size_t position_ = 0, available_ = 0;
};

struct DdsHeader {
  uint32_t height, width, flags, code, bitCount, masks[4];
};

struct Colour {
  float r, g, b, a;
};

// Divides each field by its own mask, so no shift is needed: red 16 of 31 is 0x8000 / 63488, the
// same as 16 / 31.
Colour from565(unsigned c) {
  return {float(c & 0xF800) / 63488.0f, float(c & 0x07E0) / 2016.0f, float(c & 0x001F) / 31.0f, 1.0f};
}

// Weighted mean with d as the sum of the weights. Alpha is set to 1 whatever the inputs hold.
Colour mix(const Colour& a, const Colour& b, float wa, float wb, float d) {
  return {(wa * a.r + wb * b.r) / d, (wa * a.g + wb * b.g) / d, (wa * a.b + wb * b.b) / d, 1.0f};
}

// The sink needs its size before it allocates. False means that it refused, which callers turn
// into kDdsInternal before they read any pixels.
bool begin(ImgBuffer* sink, const DdsHeader& h) {
  sink->setSize(h.width, h.height);
  return sink->allocate();
}

// Drops the texels of edge blocks that lie outside the image. At width 13 the last block starts at
// x 12 and gives one column.
void deliver(ImgBuffer* sink, const DdsHeader& h, uint32_t x, uint32_t y, const Colour& c) {
  if (x >= h.width || y >= h.height) return;
  float rgba[4] = {c.r, c.g, c.b, c.a};
  sink->setPixelColor(x, y, rgba);
}

int decodeDXT1(ImgBuffer* sink, const DdsHeader& h, DDSReadBuffer& in) {
  if (!begin(sink, h)) return kDdsInternal;
  // 64-bit counters, because a 32-bit one would wrap to 0 near the largest height and the loop
  // would not end.
  for (uint64_t by = 0; by < h.height; by += 4) {
    for (uint64_t bx = 0; bx < h.width; bx += 4) {
      uint8_t block[8];
      if (int r = in.take(block, 8)) return r;
      unsigned c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
      Colour palette[4] = {from565(c0), from565(c1)};
      // The order of the raw endpoints selects the mode: c0 above c1 gives four opaque colours,
      // otherwise index 2 is the midpoint and index 3 transparent black.
      if (c1 < c0) {
        palette[2] = mix(palette[0], palette[1], 2, 1, 3);
        palette[3] = mix(palette[0], palette[1], 1, 2, 3);
      } else {
        palette[2] = mix(palette[0], palette[1], 1, 1, 2);
        palette[3] = {0, 0, 0, 0};
      }
      // Two bits a texel, the top left one in the lowest bits, going right and then down.
      uint32_t indices = le32(block + 4);
      for (int i = 0; i < 16; ++i)
        deliver(sink, h, uint32_t(bx + i % 4), uint32_t(by + i / 4), palette[(indices >> (2 * i)) & 3]);
    }
  }
  return kDdsOk;
}

// Decodes DXT2 to DXT5, with kind as the digit. Each 16-byte block holds 8 bytes of alpha followed
// by a colour block. Kinds 2 and 3 store alpha directly and 4 and 5 interpolate it; 2 and 4 hold
// colour already multiplied by alpha.
int decodeDDSBlocks(int kind, ImgBuffer* sink, const DdsHeader& h, DDSReadBuffer& in) {
  const bool premultiplied = kind == 2 || kind == 4;
  const bool explicitAlpha = kind == 2 || kind == 3;
  if (!begin(sink, h)) return kDdsInternal;
  for (uint64_t by = 0; by < h.height; by += 4) {
    for (uint64_t bx = 0; bx < h.width; bx += 4) {
      uint8_t block[16];
      if (int r = in.take(block, 16)) return r;
      float alpha[16];
      uint64_t alphaBits = uint64_t(le32(block)) | uint64_t(le32(block + 4)) << 32;
      if (explicitAlpha) {
        for (int i = 0; i < 16; ++i) alpha[i] = float((alphaBits >> (4 * i)) & 0xF) / 15.0f;
      } else {
        float a0 = block[0] / 255.0f, a1 = block[1] / 255.0f, values[8] = {a0, a1};
        // The first endpoint being larger gives six steps between the two; otherwise there are
        // four steps and the last two entries are exactly 0 and 1. Endpoints 255 and 0 make entry
        // 2 equal to 6/7.
        if (block[1] < block[0]) {
          for (int k = 1; k <= 6; ++k) values[1 + k] = (float(7 - k) * a0 + float(k) * a1) / 7.0f;
        } else {
          for (int k = 1; k <= 4; ++k) values[1 + k] = (float(5 - k) * a0 + float(k) * a1) / 5.0f;
          values[6] = 0.0f;
          values[7] = 1.0f;
        }
        // Drops the two endpoint bytes and leaves 48 bits, three for each texel.
        uint64_t bits = alphaBits >> 16;
        for (int i = 0; i < 16; ++i) alpha[i] = values[(bits >> (3 * i)) & 7];
      }
      unsigned c0 = block[8] | block[9] << 8, c1 = block[10] | block[11] << 8;
      Colour palette[4] = {from565(c0), from565(c1)};
      // Unlike in decodeDXT1, the endpoint order is not consulted: there are always four colours,
      // as alpha has its own data.
      palette[2] = mix(palette[0], palette[1], 2, 1, 3);
      palette[3] = mix(palette[0], palette[1], 1, 2, 3);
      uint32_t indices = le32(block + 12);
      for (int i = 0; i < 16; ++i) {
        Colour c = palette[(indices >> (2 * i)) & 3];
        c.a = alpha[i];
        // The threshold avoids dividing by zero, so a fully transparent texel keeps its stored
        // colour.
        if (premultiplied && c.a > 0.000001f) c.r /= c.a, c.g /= c.a, c.b /= c.a;
        deliver(sink, h, uint32_t(bx + i % 4), uint32_t(by + i / 4), c);
      }
    }
  }
  return kDdsOk;
}

// Works on the field in place: with mask 0xFF00 a field of 0x80 gives 0x8000 / 0xFF00, which
// equals 128 / 255. An absent channel has mask 0 and yields 0.
float fraction(uint32_t v, uint32_t mask) {
  return mask ? float(v & mask) / float(mask) : 0.0f;
}

int decodeDDSMasked(unsigned bytes, ImgBuffer* sink, const DdsHeader& h, DDSReadBuffer& in) {
  if (!begin(sink, h)) return kDdsInternal;
  // Allocated after begin, so a width that the sink refuses does not cost a row buffer.
  std::vector<uint8_t> row(size_t(h.width) * bytes);
  std::vector<float> out(size_t(h.width) * 4);
  uint32_t rMask = h.masks[0], gMask = h.masks[1], bMask = h.masks[2], aMask = h.masks[3];
  const bool colour = h.flags & (kRgb | kLuminance), luminance = h.flags & kLuminance;
  const bool alpha = h.flags & (kAlphaPixels | kAlphaOnly);
  for (uint32_t y = 0; y < h.height; ++y) {
    if (int r = in.take(row.data(), row.size())) return r;
    for (uint32_t x = 0; x < h.width; ++x) {
      uint32_t v = 0;
      // Builds the pixel lowest byte first from 1 to 4 bytes, so the masks apply as they stand in
      // the header.
      for (unsigned k = 0; k < bytes; ++k) v |= uint32_t(row[size_t(x) * bytes + k]) << (8 * k);
      float* o = &out[size_t(x) * 4];
      o[0] = o[1] = o[2] = 0.0f;
      o[3] = 1.0f;
      // Luminance is read through the red mask and copied to green and blue. Alpha-only files keep
      // the black set above.
      if (colour) {
        o[0] = fraction(v, rMask);
        o[1] = luminance ? o[0] : fraction(v, gMask);
        o[2] = luminance ? o[0] : fraction(v, bMask);
      }
      if (alpha) o[3] = fraction(v, aMask);
    }
    sink->setPixelColorRow(y, out.data(), h.width);
  }
  return kDdsOk;
}

// Moves the exponent bias from 15 to 127 by adding 112 and widens the mantissa by 13 bits: 0x3C00
// has exponent 15, becomes 127 and reads as 1.0. Denormals become zero with their sign kept;
// infinities and NaNs keep their kind.
float halfToFloat(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  uint32_t bits;
  if (exponent == 0)
    bits = sign;
  else if (exponent == 31)
    bits = sign | 0x7F800000u | mantissa << 13;
  else
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Format numbers 36 (16-bit unsigned), 113 (half) and 116 (float), four components each.
int decodeWide(uint32_t format, ImgBuffer* sink, const DdsHeader& h, DDSReadBuffer& in) {
  if (!begin(sink, h)) return kDdsInternal;
  size_t pixelBytes = format == 116 ? 16 : 8;
  std::vector<uint8_t> row(size_t(h.width) * pixelBytes);
  std::vector<float> out(size_t(h.width) * 4);
  for (uint32_t y = 0; y < h.height; ++y) {
    if (int r = in.take(row.data(), row.size())) return r;
    for (size_t i = 0; i < size_t(h.width) * 4; ++i) {
      // A quarter of the pixel is one component: 4 bytes for floats, otherwise 2.
      const uint8_t* p = row.data() + i * (pixelBytes / 4);
      if (format == 116) {
        std::memcpy(&out[i], p, 4);
      } else {
        uint16_t v = uint16_t(p[0] | p[1] << 8);
        out[i] = format == 36 ? float(v) / 65535.0f : halfToFloat(v);
      }
    }
    sink->setPixelColorRow(y, out.data(), h.width);
  }
  return kDdsOk;
}

// Checks the header, fills info, then picks a decoder. info is filled before the layout is judged,
// so it is set even when the result is kDdsNotSupported. A null sink stops after the header.
int readDDS(FILE* file, ImgBuffer* sink, ImageInfo* info) {
  DDSReadBuffer in(file);
  uint8_t b[128];
  if (int r = in.take(b, sizeof b)) return r;
  uint32_t size = le32(b + 4);
  // The size field may hold 124 or repeat the signature; the pixel format block at offset 76 must
  // give its own size as 32.
  if (le32(b) != fourCC("DDS ") || (size != 124 && size != fourCC("DDS ")) || le32(b + 76) != 32)
    return kDdsFormatError;
  // The file stores height before width, and the struct keeps that order.
  DdsHeader h{le32(b + 12), le32(b + 16), le32(b + 80),
              le32(b + 84), le32(b + 88), {le32(b + 92), le32(b + 96), le32(b + 100), le32(b + 104)}};
  if (info) {
    unsigned channels = ((h.flags & (kAlphaPixels | kAlphaOnly)) ? 1 : 0) + ((h.flags & kRgb) ? 3 : 0) +
                        ((h.flags & kLuminance) ? 1 : 0);
    // At least 1, because block formats often set none of these flags and the count is a divisor
    // below. Alpha, colour and luminance together would make 5, hence the upper limit.
    channels = channels < 1 ? 1 : channels > 4 ? 4 : channels;
    info->width = h.width;
    info->height = h.height;
    info->channels = channels;
    info->bitsPerPixel = h.bitCount;
    info->bytesPerPixel = h.bitCount / channels;
  }
  if (!sink) return kDdsOk;
  // Block codes are matched before the flags are looked at, so they win over any masks in the
  // header.
  if (h.code == fourCC("DXT1")) return decodeDXT1(sink, h, in);
  for (int kind = 2; kind <= 5; ++kind) {
    char name[5] = {'D', 'X', 'T', char('0' + kind), 0};
    if (h.code == fourCC(name)) return decodeDDSBlocks(kind, sink, h, in);
  }
  if (h.flags & (kAlphaPixels | kAlphaOnly | kRgb | kLuminance)) {
    if (h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32) return kDdsNotSupported;
    // For 10-bit colour with 2 bits of alpha on top, the header's red and blue masks are
    // exchanged: red given as 0x3FF00000 is read from 0x000003FF.
    if (h.bitCount == 32 && h.masks[3] == 0xC0000000u && h.masks[1] == 0x000FFC00u)
      std::swap(h.masks[0], h.masks[2]);
    return decodeDDSMasked(h.bitCount / 8, sink, h, in);
  }
  // Here the code field holds a plain number instead of four characters.
  if ((h.flags & kFourCC) && (h.code == 36 || h.code == 113 || h.code == 116))
    return decodeWide(h.code, sink, h, in);
  return kDdsNotSupported;
}

// Translates DdsResult to the shared numbers, for example kDdsNotSupported to 5. The argument must
// be one of the enum's values, as it is used as an index unchecked.
ErrorCode toResult(int internal) {
  static const int kCodes[] = {0, 2, 3, 5, 6};
  return makeImgError(kCodes[internal]);
}

ErrorCode loadDds(const char* path, const char* location, ImgBuffer* sink, ImageInfo* info) {
  FILE* file = openWithRetry(path, "rb");
  if (!file) return openFailure(location);
  // Closes the file on every way out, including an exception from the read.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  return memoryCheckedRead([&] { return toResult(readDDS(file, sink, info)); });
}

}  // namespace

ErrorCode LoadDDSFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  return loadDds(path, "LoadDDSFile", sink, info);
}

// Without a sink the layout is not judged, so a file that LoadDDSFile refuses as unsupported can
// still give its header.
ErrorCode LoadDDSHeader(const char* path, ImageInfo* info) {
  return loadDds(path, "LoadDDSHeader", nullptr, info);
}

}  // namespace ZUtils
