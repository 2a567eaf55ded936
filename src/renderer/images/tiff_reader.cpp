// TIFF through libtiff: the common layouts are converted by the program, the rest by
// libtiff's RGBA reader.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/checked_allocator.h"
#include "foundation/exception_msg.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/image_lock.h"
#include "renderer/images/memory_checked_read.h"

namespace ZUtils {

namespace {

// Guards the one-time setup of libtiff's handlers; tiffReady lets later calls skip the lock. The
// palette has a lock of its own.
ImageLibraryLock tiffLibraryLock;
std::atomic<bool> tiffReady{false};
ImageLibraryLock tiffPaletteLock;

// Sets up libtiff once for the whole process. The first check costs no lock, and the second
// catches a thread that waited while another did the work. Each entry point that opens a TIFF
// calls this first.
void initTIFFLibrary() {
  if (tiffReady.load(std::memory_order_acquire)) return;
  CriticalSectionLock guard(tiffLibraryLock.section());
  // Relaxed order is enough here because the lock already orders this read after the other
  // thread's store.
  if (tiffReady.load(std::memory_order_relaxed)) return;
  // The handlers are global to libtiff. With none set it prints nothing, and failures show only in
  // return values.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandlerExt(nullptr);
  TIFFSetWarningHandlerExt(nullptr);
  // Stored last with release order, so a thread that sees true also sees the handlers replaced.
  tiffReady.store(true, std::memory_order_release);
}

// The retries wait for a file another process holds, so they belong to opening the
// file, not to libtiff's reading of it: a damaged file fails at once.
TIFF* tiffOpenWithRetry(const char* path, const char* mode) {
  if (!canOpenWithRetry(path)) return nullptr;
  return TIFFOpen(path, mode);
}

// Why a TIFF did not open: a regular file that opens but that libtiff cannot parse is
// one that cannot be read (code 2), anything else one that cannot be opened (code 1).
ErrorCode tiffOpenFailure(const char* path, const char* location) {
  struct stat st;
  // The regular-file test keeps a directory, which stat also finds, out of code 2.
  if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && canOpenWithRetry(path)) return makeImgError(2);
  return openFailure(location);
}

uint64_t fileSizeOf(const char* path) {
  struct stat st;
  // A failed stat gives 0, which makes decodableBytes count nothing as stored.
  return ::stat(path, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The most bytes one stored byte can decode to, by compression: a run or a match
// of the longest length in the fewest bits. Other codecs get a bound no real one
// passes (a Zstandard run block: 4 bytes for 128 KiB).
uint64_t decodedBytesPerStoredByte(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 128;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      // A Deflate match yields up to 258 bytes from as little as 2 bits, which is 258 x 4 = 1032
      // per byte.
      return 1032;
    case COMPRESSION_LZW:
      return 4096;
    default:
      return 65536;
  }
}

// What the strips or tiles present can decode to: the largest one and all of
// them, each stored size held to the file's.
struct DecodableBytes {
  uint64_t largest = UINT64_MAX;
  uint64_t total = UINT64_MAX;
};

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  // Division tests for overflow before the multiplication, since an unsigned product would wrap to
  // a small number and pass later size checks.
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Sums the stored strip or tile sizes and scales them by the compression's ratio. It reads sizes
// only and decodes nothing, so it can run before memory is claimed.
DecodableBytes decodableBytes(TIFF* tif, uint16_t compression, uint64_t fileSize) {
  DecodableBytes result;
  const uint64_t ratio = decodedBytesPerStoredByte(compression);
  const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t largest = 0, total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A byte count in the file can claim more than the file has, so each one is held to the file
    // size.
    const uint64_t stored = std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize);
    largest = std::max(largest, stored);
    // The cap at half the range keeps the next addition from wrapping, as a file size also stays
    // within that half.
    total = std::min<uint64_t>(total + stored, UINT64_MAX / 2);
  }
  result.largest = saturatingProduct(largest, ratio);
  result.total = saturatingProduct(total, ratio);
  return result;
}

// Every pixel holds at least one sample (chroma may be subsampled, luma is not),
// so data that cannot decode to that much cannot be the image the header claims:
// refused before the image or a decode buffer is allocated.
bool dataCanHoldImage(const DecodableBytes& decodable, const ImageInfo& info, unsigned bitsPerSample) {
  // For 100 x 100 pixels of 16 bits this asks for 200 x 100 = 20000 bytes. An uncompressed 5000
  // are refused, while 20 Deflate bytes could give 20640 and pass. Rounding down leans towards
  // accepting.
  const uint64_t rowBytes = uint64_t(info.width) * bitsPerSample / 8;
  return decodable.total >= saturatingProduct(rowBytes, info.height);
}

// Closes the file on every way out of the calling function, and accepts a null handle from a
// failed open.
struct TiffCloser {
  TIFF* handle;
  ~TiffCloser() {
    if (handle) TIFFClose(handle);
  }
};

// Fills the info from the tags: a missing width or height is code 3, and other missing tags get
// the defaults set here. Sample format 4, undefined data, is treated as unsigned.
int readTIFFInfo(TIFF* tif, ImageInfo& info) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return 3;
  uint16_t bits = 8, samples = 4, format = 1;
  if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits)) bits = 8;
  if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples)) samples = 4;
  if (!TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format) || format == 4) format = 1;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = uint32_t(bits) * samples;
  info.channels = samples;
  info.bytesPerPixel = info.bitsPerPixel / 8;
  // Maps TIFF's 1 unsigned, 2 signed and 3 float to 0, 1 and 2.
  info.sampleType = format == 2 ? 1 : format == 3 ? 2 : 0;
  return 0;
}

// Reads samples from one decoded buffer; never reads past its last byte.
class TIFFBitReader {
 public:
  // The buffer is borrowed and must outlive the reads. An empty one reads as zeros.
  void point(const uint8_t* buffer, size_t length) {
    start_ = position_ = buffer;
    length_ = length;
    bitsLeft_ = 8;
    current_ = length ? *buffer : 0;
  }
  uint64_t readBits(unsigned n) {
    // Whole-byte samples are assembled low byte first, 0x34 0x12 giving 0x1234. This takes the
    // current byte whole, so the position must be on a byte boundary.
    if (n % 8 == 0) {
      uint64_t value = 0;
      for (unsigned i = 0; i < n / 8; ++i) {
        value |= uint64_t(current_) << (8 * i);
        advance();
      }
      return value;
    }
    uint64_t value = 0;
    while (n > 0) {
      // Other widths take the high bits first and may span bytes. Twelve bits from 0xAB 0xCD take
      // all of 0xAB, then the upper half of 0xCD, and give 0xABC; four bits remain for the next
      // sample.
      unsigned take = std::min(n, bitsLeft_);
      unsigned shift = bitsLeft_ - take;
      value = value << take | ((current_ >> shift) & ((1u << take) - 1));
      bitsLeft_ -= take;
      n -= take;
      if (bitsLeft_ == 0) advance();
    }
    return value;
  }
  // Accepts 16, 32 and 64 bits. Another width clears ok and consumes nothing; ok is never set to
  // true here, so the caller initialises it.
  float readFloat(unsigned n, bool& ok) {
    if (n == 16) return halfToFloat(uint16_t(readBits(16)));
    if (n == 32) {
      uint32_t raw = uint32_t(readBits(32));
      float value;
      std::memcpy(&value, &raw, 4);
      return value;
    }
    if (n == 64) {
      uint64_t raw = readBits(64);
      double value;
      std::memcpy(&value, &raw, 8);
      return float(value);
    }
    ok = false;
    return 0.0f;
  }
  void seekTo(size_t offset) {
    if (!length_) return;
    // An offset past the end lands on the last byte, keeping the position inside the buffer.
    position_ = start_ + std::min(offset, length_ - 1);
    current_ = *position_;
    bitsLeft_ = 8;
  }
  // Rows start on a byte boundary.
  void alignToByte() {
    // Skips the unused bits at the end of a row: 21 one-bit pixels fill 2 bytes and 5 bits, and
    // the 3 left over are dropped.
    if (bitsLeft_ != 8) advance();
  }

 private:
  static float halfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
      if (mantissa == 0) {
        bits = sign;
      } else {
        // Subnormal halves have no hidden bit, so the value is the mantissa times 2 to the power
        // -24, which a float holds exactly.
        float v = std::ldexp(float(mantissa), -24);
        return sign ? -v : v;
      }
    } else if (exponent == 31) {
      // Infinity and NaN keep their mantissa bits, so a NaN stays one.
      bits = sign | 0x7F800000u | mantissa << 13;
    } else {
      // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which
      // becomes 127 and gives 1.0.
      bits = sign | (exponent + 112) << 23 | mantissa << 13;
    }
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  void advance() {
    bitsLeft_ = 8;
    // At the last byte the position stays put, so reading on repeats that byte instead of leaving
    // the buffer.
    if (length_ && size_t(position_ - start_) + 1 < length_) ++position_;
    current_ = length_ ? *position_ : 0;
  }
  const uint8_t* start_ = nullptr;
  const uint8_t* position_ = nullptr;
  uint8_t current_ = 0;
  unsigned bitsLeft_ = 8;
  size_t length_ = 0;
};

// Says where decoded pixels go. Strips use row, which readByLayout advances; tiles use the tile
// size and the position of the tile's corner.
struct TIFFPixelTarget {
  ImgBuffer* sink;
  uint32_t row = 0;
  uint32_t width, height;
  unsigned orientation;
  bool tiled = false;
  uint32_t tileWidth = 0, tileHeight = 0, tileX = 0, tileY = 0;

  void put(uint32_t x, uint32_t y, const float* colour) const {
    // Tiles at the right and bottom edges carry padding beyond the image, which is dropped here.
    // The check must precede the mirroring, where width - 1 - x would wrap.
    if (x >= width || y >= height) return;
    // Mirrors the position for the orientation tag: with 3 in a 21 x 10 image, (0, 0) goes to (20,
    // 9). No case exchanges x and y, so the sink keeps the stored width and height.
    switch (orientation) {
      case 2:
      case 6:
        x = width - 1 - x;
        break;
      case 3:
      case 7:
        x = width - 1 - x, y = height - 1 - y;
        break;
      case 4:
      case 8:
        y = height - 1 - y;
        break;
      default:
        break;
    }
    sink->setPixelColor(x, y, colour);
  }
};

struct TiffLayout {
  unsigned channels, bits;
  uint16_t sampleFormat, planar, photometric;
};

// Turns one stored sample into a float: unsigned ones into 0 to 1, signed ones into -1 to 1, while
// float samples pass through unscaled.
class SampleReader {
 public:
  SampleReader(const TiffLayout& layout) : layout_(layout) {
    unsigned bits = layout.bits;
    if (layout.sampleFormat == 1) {
      // The largest code maps to 1: 8 bits divide by 255, and 2 bits by 3.
      scale_ = bits == 2 ? 1.0 / 3.0 : 1.0 / (std::ldexp(1.0, int(bits)) - 1.0);
    } else if (layout.sampleFormat == 2) {
      scale_ = 1.0 / (std::ldexp(1.0, int(bits) - 1) - 1.0);
    }
  }
  float read(TIFFBitReader& reader, bool& ok) const {
    unsigned bits = layout_.bits;
    if (layout_.sampleFormat == 3) return reader.readFloat(bits, ok);
    uint64_t raw = reader.readBits(bits);
    if (layout_.sampleFormat == 1) return float(double(raw) * scale_);
    // Shifting up and back down copies the sign bit: 12 bits of 0xFFF become -1. Full 64-bit
    // samples need no shift.
    int64_t value = bits >= 64 ? int64_t(raw) : int64_t(raw << (64 - bits)) >> (64 - bits);
    int64_t lowest = bits >= 64 ? INT64_MIN : -(int64_t(1) << (bits - 1));
    // The signed range has one more negative value than positive ones. For 8 bits the scale is
    // 1/127, so -128 is raised to -127 and both give -1.
    if (value == lowest) value += 1;
    return float(double(value) * scale_);
  }

 private:
  TiffLayout layout_;
  double scale_ = 1.0;
};

// Applies a fixed matrix and sets opaque alpha. Each row of factors sums to about 1 (2.5656 -
// 1.1670 - 0.3985 = 1.0001), so equal X, Y and Z give a nearly neutral grey. Results are not
// clamped.
void xyzToColour(float X, float Y, float Z, float* c) {
  c[0] = 2.5656195f * X - 1.1669891f * Y - 0.39851087f * Z;
  c[1] = -1.0220947f * X + 1.9782606f * Y + 0.04382098f * Z;
  c[2] = 0.07469799f * X - 0.2518506f * Y + 1.1767995f * Z;
  c[3] = 1.0f;
}

// Converts one row (strips) or one tile of decoded samples.
bool loadTIFFPixels(TIFFBitReader* readers, const TiffLayout& layout, const CheckedVector<float>& palette,
                    const TIFFPixelTarget& target, uint32_t count, const uint8_t* fastBytes) {
  // Cleared by a float width the reader does not know, which ends the conversion with false;
  // pixels already put stay in the sink.
  bool ok = true;
  SampleReader sample(layout);
  // With separate planes each channel has its own reader. A single channel is the same either way
  // and uses reader 0.
  bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.channels > 1;
  auto locate = [&](uint32_t i, uint32_t& x, uint32_t& y) {
    if (target.tiled) {
      // Pixels of a tile run row by row across its full width: in a tile 16 wide, pixel 35 is
      // column 3 of row 2.
      x = target.tileX + i % target.tileWidth;
      y = target.tileY + i / target.tileWidth;
    } else {
      x = i;
      y = target.row;
    }
  };
  float c[4];
  for (uint32_t i = 0; i < count; ++i) {
    switch (layout.photometric) {
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK: {
        float v = sample.read(readers[0], ok);
        if (!separate)
          for (unsigned k = 1; k < layout.channels; ++k) sample.read(readers[0], ok);
        // In this layout 0 is white, so the scale is turned over.
        if (layout.photometric == PHOTOMETRIC_MINISWHITE) v = 1.0f - v;
        c[0] = c[1] = c[2] = v;
        c[3] = 1.0f;
        break;
      }
      case PHOTOMETRIC_RGB:
        if (fastBytes) {
          // Eight-bit interleaved RGB is taken straight from the buffer; the bit readers do not
          // move on this path.
          const uint8_t* p = fastBytes + size_t(i) * layout.channels;
          for (unsigned k = 0; k < 3; ++k) c[k] = float(p[k]) / 255.0f;
          c[3] = layout.channels == 4 ? float(p[3]) / 255.0f : 1.0f;
          break;
        }
        for (unsigned k = 0; k < 3; ++k) c[k] = sample.read(readers[separate ? k : 0], ok);
        c[3] = layout.channels == 4 ? sample.read(readers[separate ? 3 : 0], ok) : 1.0f;
        break;
      case PHOTOMETRIC_PALETTE: {
        // The raw bits are the index, so they are read without SampleReader's scaling.
        uint64_t index = readers[0].readBits(layout.bits);
        if (!separate)
          for (unsigned k = 1; k < layout.channels; ++k) readers[0].readBits(layout.bits);
        // The table holds three floats per entry. An index past its end becomes opaque black.
        size_t entries = palette.size() / 3;
        if (index < entries) {
          c[0] = palette[3 * index], c[1] = palette[3 * index + 1], c[2] = palette[3 * index + 2];
        } else {
          c[0] = c[1] = c[2] = 0.0f;
        }
        c[3] = 1.0f;
        break;
      }
      case PHOTOMETRIC_LOGL: {
        bool fine = true;
        // loadTIFF asks libtiff for float data, so each pixel is one 32-bit luminance, used for X,
        // Y and Z alike to get grey.
        float v = readers[0].readFloat(32, fine);
        xyzToColour(v, v, v, c);
        break;
      }
      // Only LogLuv arrives here, because loadTIFF sends other photometric values to the RGBA
      // reader. A pixel is three floats, X, Y and Z.
      default: {
        bool fine = true;
        float X = readers[0].readFloat(32, fine), Y = readers[0].readFloat(32, fine),
              Z = readers[0].readFloat(32, fine);
        xyzToColour(X, Y, Z, c);
        break;
      }
    }
    if (!ok) return false;
    uint32_t x, y;
    locate(i, x, y);
    target.put(x, y, c);
  }
  return true;
}

// 0 failed, 1 table made (or not needed), 2 no table: more than 16 bits.
int buildTIFFPalette(TIFF* tif, uint16_t photometric, unsigned bits, CheckedVector<float>& table) {
  // This comes before the photometric test, so deep images without a palette also return 2; the
  // caller treats that as an error only for palette images.
  if (bits > 16) return 2;
  if (photometric != PHOTOMETRIC_PALETTE) return 1;
  CriticalSectionLock guard(tiffPaletteLock.section());
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // The three arrays belong to the TIFF handle, so their values are copied into the table.
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return 0;
  // Eight bits give 256 entries and 768 floats.
  size_t entries = size_t(1) << bits;
  table.resize(entries * 3);
  const float scale = 1.0f / 65535.0f;
  for (size_t i = 0; i < entries; ++i) {
    table[3 * i] = red[i] * scale;
    table[3 * i + 1] = green[i] * scale;
    table[3 * i + 2] = blue[i] * scale;
  }
  return 1;
}

// Lets libtiff convert the whole image to packed 8-bit RGBA, then passes it to the sink row by row
// as floats. It serves the layouts loadTIFF does not convert itself.
int readTIFFAsRGBA(TIFF* tif, ImgBuffer* sink, const ImageInfo& info) {
  uint32_t width = info.width, height = info.height;
  // The sink sees the size before the raster exists, so it can refuse a huge one.
  sink->setSize(width, height);
  if (!sink->allocate()) return 4;
  CheckedVector<uint32_t> raster;
  try {
    raster.resize(size_t(width) * height);
  } catch (const ExceptionMsg&) {
    return 4;
  }
  // The final 0 tells libtiff to go on past read errors where it can instead of stopping at the
  // first.
  if (!TIFFReadRGBAImage(tif, width, height, raster.data(), 0)) return 5;
  CheckedVector<float> row;
  try {
    row.resize(size_t(width) * 4);
  } catch (const ExceptionMsg&) {
    return 4;
  }
  // Grey with alpha keeps its alpha too. libtiff premultiplies an unassociated alpha of
  // colour images (not of grey ones); that is undone so colours read as the file holds them.
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  bool hasExtra =
      TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes;
  bool alpha = info.channels == 4 || (info.channels == 2 && hasExtra);
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  bool unassociated = hasExtra && extraTypes[0] == EXTRASAMPLE_UNASSALPHA && info.channels == 4 &&
                      photometric == PHOTOMETRIC_RGB;
  for (uint32_t j = 0; j < height; ++j) {
    const uint32_t* src = raster.data() + size_t(j) * width;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t p = src[x];
      float* o = &row[size_t(x) * 4];
      float a = alpha ? float(TIFFGetA(p)) / 255.0f : 1.0f;
      // Dividing by alpha undoes the premultiplication: red 200 with alpha 128 arrives as about
      // 100, and 100/255 x 255/128 gives 0.78, close to 200/255. Alpha 0 keeps scale 1 to avoid
      // dividing by zero.
      float scale = unassociated && alpha && TIFFGetA(p) > 0 ? 1.0f / a : 1.0f;
      // Rounding in the 8-bit values can push the quotient just above 1, hence the limit.
      o[0] = std::min(1.0f, float(TIFFGetR(p)) / 255.0f * scale);
      o[1] = std::min(1.0f, float(TIFFGetG(p)) / 255.0f * scale);
      o[2] = std::min(1.0f, float(TIFFGetB(p)) / 255.0f * scale);
      o[3] = a;
    }
    // libtiff's raster starts at the bottom row, so row 0 goes to height - 1.
    sink->setPixelColorRow(height - 1 - j, row.data(), width);
  }
  return 0;
}

// Decodes one strip or tile at a time into a buffer per plane, points the readers at it and has
// loadTIFFPixels convert it. Returns 0, 2 for data that is short or unreadable, 4 for memory or
// size limits and 5 for failed conversion. The sink must already be allocated; the caller releases
// it on failure.
int readByLayout(TIFF* tif, const TiffLayout& layout, const CheckedVector<float>& palette,
                 TIFFPixelTarget& target, uint32_t rowsPerStrip, uint16_t compression, uint64_t fileSize,
                 uint64_t largestDecodable) {
  TIFFBitReader readers[4];
  // Interleaved data counts as one plane, whatever its number of channels.
  const unsigned planes = layout.planar == PLANARCONFIG_SEPARATE && layout.channels > 1 ? layout.channels : 1;
  const bool fast =
      layout.photometric == PHOTOMETRIC_RGB && layout.sampleFormat == 1 && layout.bits == 8 && planes == 1;
  CheckedVector<uint8_t> buffers[4];
  try {
    if (target.tiled) {
      uint32_t tileWidth = 0, tileHeight = 0;
      if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
          !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0)
        return 2;
      // Only the rows of a tile that can lie inside the image are decoded: the buffer
      // holds TileWidth x min(TileLength, height) pixels of one plane, never more
      // than the largest image a sink takes, and, uncompressed, never more than the
      // file holds, so a forged tile size cannot claim memory the file does not back.
      const uint64_t rows = std::min<uint64_t>(tileHeight, target.height);
      const uint64_t samples = planes == 1 ? layout.channels : 1;
      // Rounded up to whole bytes: 16 pixels of three 8-bit samples take 48, and 21 pixels of one
      // bit take 3.
      const uint64_t rowBytes = (uint64_t(tileWidth) * layout.bits * samples + 7) / 8;
      const uint64_t bytes = rowBytes * rows;
      const uint64_t capBytes =
          uint64_t(kMaxImageDimension) * kMaxImageDimension * ((layout.bits * samples + 7) / 8);
      if (bytes == 0 || bytes > capBytes) return 4;
      if (compression == COMPRESSION_NONE && bytes > fileSize) return 2;
      // A tile no stored tile can decode to is short in every case.
      if (bytes > largestDecodable) return 2;
      for (unsigned i = 0; i < planes; ++i) buffers[i].resize(size_t(bytes));
      target.tileWidth = tileWidth;
      target.tileHeight = tileHeight;
      for (uint32_t ty = 0; ty < target.height; ty += tileHeight) {
        // Counts the tile's full width but only its rows inside the image: with height 10 and tile
        // height 16 that is 10 rows. Padding columns are counted because the samples must be
        // stepped over; put drops them.
        const uint64_t tilePixels = uint64_t(tileWidth) * std::min<uint64_t>(tileHeight, target.height - ty);
        for (uint32_t tx = 0; tx < target.width; tx += tileWidth) {
          for (unsigned i = 0; i < planes; ++i) {
            tmsize_t got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, uint16_t(i)),
                                               buffers[i].data(), tmsize_t(buffers[i].size()));
            if (got < 0) return 2;
            // Every tile starts its readers afresh at the first byte.
            readers[i].point(buffers[i].data(), buffers[i].size());
          }
          target.tileX = tx;
          target.tileY = ty;
          // The fast path indexes bytes directly, so the tile must hold them all.
          bool tileFast = fast && tilePixels * layout.channels <= buffers[0].size();
          if (!loadTIFFPixels(readers, layout, palette, target, uint32_t(tilePixels),
                              tileFast ? buffers[0].data() : nullptr))
            return 5;
          // Leaves before the addition could wrap: at 0x80000000 with tiles that wide, tx would
          // return to 0 and the loop would never end.
          if (tileWidth > UINT32_MAX - tx) break;
        }
        if (tileHeight > UINT32_MAX - ty) break;
      }
      return 0;
    }
    // The buffer holds what the largest strip present can decode to, not what the
    // header claims a strip holds: a short strip is then found by the row check.
    const tmsize_t claimed = TIFFStripSize(tif);
    if (claimed <= 0) return 2;
    // At least one byte is kept, so the buffer is never empty.
    const tmsize_t stripSize =
        tmsize_t(std::min<uint64_t>(uint64_t(claimed), std::max<uint64_t>(largestDecodable, 1)));
    for (unsigned i = 0; i < planes; ++i) buffers[i].resize(size_t(stripSize));
    // rowBytes counts one sample per pixel and serves as the least a strip must hold per row;
    // rowStride counts all channels. Interleaved 8-bit RGB 100 pixels wide gives 100 and 300.
    uint64_t rowBytes = (uint64_t(target.width) * layout.bits + 7) / 8;
    uint64_t rowOffset = 0, rowStride = (uint64_t(target.width) * layout.bits * layout.channels + 7) / 8;
    tmsize_t got0 = 0;
    for (uint32_t r = 0; r < target.height; ++r) {
      if (r % rowsPerStrip == 0) {
        for (unsigned j = 0; j < planes; ++j) {
          tmsize_t got =
              TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, uint16_t(j)), buffers[j].data(), stripSize);
          if (got < 0) return 2;
          if (j == 0) got0 = got;
          // All planes of a strip must decode to the same length, since they are read in step.
          if (got != got0) return 2;
          if (rowsPerStrip < 65536) {
            // The last strip may be shorter: with height 10 and 4 rows per strip, the one starting
            // at row 8 needs 2 rows.
            uint64_t need = uint64_t(std::min<uint64_t>(rowsPerStrip, target.height - r)) * rowBytes;
            if (uint64_t(got) < need) return 2;
          }
          readers[j].point(buffers[j].data(), size_t(stripSize));
        }
        rowOffset = 0;
      } else {
        // Within a strip the readers carry on from the previous row, past its padding bits.
        for (unsigned j = 0; j < planes; ++j) readers[j].alignToByte();
      }
      target.row = r;
      const uint8_t* bytes = nullptr;
      // The direct path is taken only when the whole row lies within the bytes libtiff reported as
      // decoded.
      if (fast && rowOffset + uint64_t(target.width) * layout.channels <= uint64_t(got0))
        bytes = buffers[0].data() + rowOffset;
      // The byte path reads by offset; a row it cannot take goes to the general reader there.
      else if (fast)
        readers[0].seekTo(size_t(std::min<uint64_t>(rowOffset, uint64_t(SIZE_MAX))));
      if (!loadTIFFPixels(readers, layout, palette, target, target.width, bytes)) return 5;
      rowOffset += rowStride;
    }
    return 0;
  } catch (const ExceptionMsg&) {
    return 4;
  } catch (const std::bad_alloc&) {
    return 4;
  }
}

}  // namespace

ErrorCode LoadTIFHeader(const char* path, ImageInfo* info) {
  initTIFFLibrary();
  TiffCloser tif{tiffOpenWithRetry(path, "r")};
  if (!tif.handle) return tiffOpenFailure(path, "LoadTIFHeader");
  ImageInfo local;
  local.clear();
  int code = readTIFFInfo(tif.handle, local);
  // The caller's info is written only on success.
  if (code == 0 && info) *info = local;
  return makeImgError(code);
}

namespace {

ErrorCode loadTIFF(const char* path, ImgBuffer* sink, ImageInfo* info) {
  initTIFFLibrary();
  TiffCloser tif{tiffOpenWithRetry(path, "r")};
  if (!tif.handle) return tiffOpenFailure(path, "LoadTIFFile");
  ImageInfo local;
  local.clear();
  if (int code = readTIFFInfo(tif.handle, local)) return makeImgError(code);
  // Filled before the remaining checks, so the caller has the header's values even when decoding
  // fails later.
  if (info) *info = local;
  // Also protects the division by the channel count below.
  if (local.channels == 0) return makeImgError(3);
  TiffLayout layout{};
  layout.channels = local.channels;
  layout.bits = local.bitsPerPixel / local.channels;
  uint16_t orientation = 1, format = 1, planar = PLANARCONFIG_CONTIG, compression = 1, photometric = 0;
  if (!TIFFGetField(tif.handle, TIFFTAG_ORIENTATION, &orientation)) orientation = 1;
  if (!TIFFGetField(tif.handle, TIFFTAG_SAMPLEFORMAT, &format) || format == 4) format = 1;
  TIFFGetFieldDefaulted(tif.handle, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif.handle, TIFFTAG_COMPRESSION, &compression)) compression = 1;
  bool hasPhotometric = TIFFGetField(tif.handle, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  bool tiled = TIFFIsTiled(tif.handle) != 0;
  layout.sampleFormat = format;
  layout.planar = planar;
  layout.photometric = photometric;
  bool log = photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV;
  unsigned c = layout.channels, bits = layout.bits;
  // Selects the layouts readByLayout can convert; the others go to readTIFFAsRGBA. Separate planes
  // are accepted for RGB or a single channel, and float samples only in the widths readFloat
  // knows.
  bool own = (c == 1 || c == 3 || c == 4) && hasPhotometric && (photometric <= 3 || log) &&
             (planar == PLANARCONFIG_CONTIG || photometric == PHOTOMETRIC_RGB || c == 1) &&
             (format == 1 || format == 2 || (format == 3 && (bits == 16 || bits == 32 || bits == 64))) &&
             (!log || compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) &&
             bits >= 1 && bits <= 64 && !(photometric == PHOTOMETRIC_LOGL && c != 1) &&
             // RGB needs its three samples (and alpha) in every pixel.
             !(photometric == PHOTOMETRIC_RGB && c != 3 && c != 4) &&
             !(photometric == PHOTOMETRIC_LOGLUV && c != 3);
  // A codec libtiff lacks decodes nothing: refused before anything is sized for it.
  if (!TIFFIsCODECConfigured(compression)) return makeImgError(5);
  const uint64_t fileSize = fileSizeOf(path);
  const DecodableBytes decodable = decodableBytes(tif.handle, compression, fileSize);
  // Comes before both decoding paths, so neither allocates an image that the stored data could not
  // fill.
  if (!dataCanHoldImage(decodable, local, std::max(1u, bits))) return makeImgError(3);
  if (!own) return makeImgError(readTIFFAsRGBA(tif.handle, sink, local));
  // Must come before the strip size is asked for and data is read, since it changes the decoded
  // format to the 32-bit floats loadTIFFPixels expects.
  if (log) TIFFSetField(tif.handle, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  uint32_t rowsPerStrip = 1;
  if (!tiled) TIFFGetFieldDefaulted(tif.handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // readByLayout takes the row number modulo this value, so it must not be 0.
  if (rowsPerStrip == 0) rowsPerStrip = 1;
  CheckedVector<float> palette;
  int paletteResult;
  try {
    paletteResult = buildTIFFPalette(tif.handle, photometric, bits, palette);
  } catch (const ExceptionMsg&) {
    return makeImgError(4);
  }
  if (paletteResult == 0 || (paletteResult == 2 && photometric == PHOTOMETRIC_PALETTE))
    return makeImgError(2);
  sink->setSize(local.width, local.height);
  if (!sink->allocate()) return makeImgError(4);
  TIFFPixelTarget target{sink, 0, local.width, local.height, orientation, tiled};
  int code = readByLayout(tif.handle, layout, palette, target, rowsPerStrip, compression, fileSize,
                          decodable.largest);
  // A failed decode gives the pixels up, so no partly filled image remains.
  if (code) sink->release();
  return makeImgError(code);
}

}  // namespace

ErrorCode LoadTIFFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  return memoryCheckedRead([&] { return loadTIFF(path, sink, info); });
}

// Looks for the hash in the image description tag. Bad arguments, a file that does not open, a
// missing tag and a missing marker all return 0.
int readTIFFFileHash(const char* path, char* out, int capacity) {
  if (!path || !out || capacity <= 40) return 0;
  initTIFFLibrary();
  TiffCloser tif{tiffOpenWithRetry(path, "r")};
  if (!tif.handle) return 0;
  const char* description = nullptr;
  if (!TIFFGetField(tif.handle, TIFFTAG_IMAGEDESCRIPTION, &description) || !description) return 0;
  // The description belongs to the handle, so it is searched and copied before the closer runs on
  // return.
  return findSHA1InText(description, out, capacity);
}

}  // namespace ZUtils
