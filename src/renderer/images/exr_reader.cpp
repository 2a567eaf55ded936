// OpenEXR through Imf::InputFile over the program's own buffered stream.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfPartType.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "renderer/images/half_bits.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/image_lock.h"
#include "renderer/images/image_stream.h"
#include "renderer/images/memory_checked_read.h"

namespace ZUtils {

namespace {

constexpr int32_t kExrStreamBuffer = 524288;
// Chunks are bounded by 200 MiB of float rows; within that bound they are kept to a
// few MiB so that the rows are still in cache when they are handed to the sink.
constexpr size_t kChunkBytes = 209715200;
constexpr size_t kCacheChunkBytes = 4 << 20;

// The bytes OpenEXR's reader takes for an attribute value of a type it knows with a
// fixed layout; 0 for the others.
size_t fixedAttributeSize(const std::string& type) {
  static const std::pair<const char*, size_t> kSizes[] = {
      {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
      {"compression", 1}, {"double", 8},   {"envmap", 1},
      {"float", 4},       {"int", 4},      {"keycode", 28},
      {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
      {"m44f", 64},       {"m44d", 128},   {"rational", 8},
      {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
      {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
      {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1}};
  for (const auto& [name, size] : kSizes)
    if (type == name) return size;
  return 0;
}

uint32_t littleEndian32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether an attribute value of a type OpenEXR reads by its own layout takes exactly
// its declared size: a channel list (names and 16 bytes each up to an empty name), a
// string vector (lengths and texts), a preview (width, height, 4 bytes a pixel).
bool layoutFills(const std::string& type, const std::vector<uint8_t>& value) {
  size_t n = value.size(), at = 0;
  if (type == "chlist") {
    for (;;) {
      size_t end = at;
      while (end < n && value[end]) ++end;
      if (end >= n) return false;
      if (end == at) return end + 1 == n;
      at = end + 1 + 16;
      if (at > n) return false;
    }
  }
  if (type == "stringvector") {
    while (at < n) {
      if (n - at < 4) return false;
      uint32_t length = littleEndian32(&value[at]);
      at += 4;
      if (length > n - at) return false;
      at += length;
    }
    return true;
  }
  if (type == "preview") {
    if (n < 8) return false;
    uint64_t pixels = uint64_t(littleEndian32(&value[0])) * littleEndian32(&value[4]);
    return pixels <= (n - 8) / 4 && 8 + pixels * 4 == n;
  }
  if (type == "floatvector") return n % 4 == 0;
  return true;
}

// What a header says about the size of the blocks OpenEXR allocates for one chunk.
struct ChunkShape {
  bool hasWindow = false;
  int64_t width = 0, height = 0;
  uint64_t pixelBytes = 0;                 // one pixel of every channel, at full resolution
  int compression = Imf::ZIP_COMPRESSION;  // OpenEXR's default when the header names none
  bool tiled = false;
  uint64_t tileWidth = 0, tileHeight = 0;
  bool deepScanLine = false;  // "type" is "deepscanline"
};

// OpenEXR gives each compressor a buffer for a whole chunk of rows (or one tile) and
// a table of every chunk's offset, both sized from the header alone. Beyond these
// bounds a header is damage, not an image the program could use.
constexpr uint64_t kMaxChunkBytes = 128ull << 20;

int linesPerChunk(int compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

void noteAttribute(ChunkShape& shape, const std::string& name, const std::string& type,
                   const std::vector<uint8_t>& value) {
  if (name == "dataWindow" && type == "box2i" && value.size() == 16) {
    int64_t box[4];
    for (int i = 0; i < 4; ++i) box[i] = int32_t(littleEndian32(&value[4 * i]));
    shape.hasWindow = true;
    shape.width = box[2] - box[0] + 1;
    shape.height = box[3] - box[1] + 1;
  } else if (name == "compression" && type == "compression" && value.size() == 1) {
    shape.compression = value[0];
  } else if (name == "tiles" && type == "tiledesc" && value.size() == 9) {
    shape.tiled = true;
    shape.tileWidth = littleEndian32(&value[0]);
    shape.tileHeight = littleEndian32(&value[4]);
  } else if (name == "type" && type == "string") {
    shape.deepScanLine = std::string(value.begin(), value.end()) == "deepscanline";
  } else if (name == "channels" && type == "chlist") {
    uint64_t bytes = 0;
    for (size_t at = 0; at < value.size() && value[at];) {
      size_t end = at;
      while (end < value.size() && value[end]) ++end;
      if (end + 17 > value.size()) break;
      uint32_t pixelType = littleEndian32(&value[end + 1]);
      bytes += pixelType == 1 ? 2 : 4;  // HALF, else UINT or FLOAT
      at = end + 17;
    }
    shape.pixelBytes = bytes;
  }
}

bool chunkShapeFits(const ChunkShape& shape, uint64_t fileSize) {
  if (!shape.hasWindow) return true;                       // OpenEXR reports the missing attribute
  if (shape.width <= 0 || shape.height <= 0) return true;  // and the empty window
  uint64_t width = uint64_t(shape.width), height = uint64_t(shape.height);
  uint64_t pixelBytes = std::max<uint64_t>(shape.pixelBytes, 1);
  uint64_t chunks = 0;
  if (shape.tiled) {
    if (!shape.tileWidth || !shape.tileHeight) return true;
    if (shape.tileWidth > kMaxChunkBytes || shape.tileHeight > kMaxChunkBytes) return false;
    if (shape.tileWidth * shape.tileHeight > kMaxChunkBytes / pixelBytes) return false;
    chunks = ((width + shape.tileWidth - 1) / shape.tileWidth) *
             ((height + shape.tileHeight - 1) / shape.tileHeight);
  } else {
    uint64_t lines = uint64_t(linesPerChunk(shape.compression));
    if (width > kMaxChunkBytes / pixelBytes / lines) return false;
    chunks = (height + lines - 1) / lines;
  }
  // Every chunk has an 8-byte entry in the offset table that follows the header.
  return chunks <= fileSize / 8;
}

// OpenEXR allocates every attribute at the size its header claims before reading it,
// and reads the types it knows by their own layout whatever the size says. A claim
// larger than the file, or a value whose layout does not fill its size (which would
// make OpenEXR read the next attributes from the wrong place), is damage, found here
// before any such allocation.
constexpr const char* kAttributeTooLarge = "an attribute is larger than the file, or than its value";
constexpr const char* kChunksTooLarge = "the data window needs more memory or offsets than the file can hold";

// The damage found, or null when the header may be handed to OpenEXR.
// A deep scan-line chunk starts with its first line and three 64-bit sizes: the packed
// sample-count table, the packed samples and the unpacked samples. OpenEXR allocates
// each before it reads, so a chunk claiming more than the rest of the file holds (or
// samples unpacking past kMaxChunkBytes) is damage. The offset table follows the header.
bool deepChunksFit(ImageReadStream& file, const ChunkShape& shape) {
  if (!shape.hasWindow || shape.width <= 0 || shape.height <= 0) return true;
  const uint64_t lines = uint64_t(linesPerChunk(shape.compression));
  const uint64_t chunks = (uint64_t(shape.height) + lines - 1) / lines;
  std::vector<uint64_t> offsets(static_cast<size_t>(chunks));  // chunkShapeFits bounded them by the file
  for (uint64_t& offset : offsets) {
    uint8_t b[8];
    if (file.readBuffer(b, 8)) return true;  // a short table: OpenEXR reports it
    offset = uint64_t(littleEndian32(b)) | uint64_t(littleEndian32(b + 4)) << 32;
  }
  for (uint64_t offset : offsets) {
    uint8_t b[28];
    if (offset > file.size() - std::min<uint64_t>(file.size(), 28) || file.seek(offset) ||
        file.readBuffer(b, 28))
      continue;  // OpenEXR reports an offset outside the file, or reconstructs the table
    const uint64_t countTable = uint64_t(littleEndian32(b + 4)) | uint64_t(littleEndian32(b + 8)) << 32;
    const uint64_t packed = uint64_t(littleEndian32(b + 12)) | uint64_t(littleEndian32(b + 16)) << 32;
    const uint64_t unpacked = uint64_t(littleEndian32(b + 20)) | uint64_t(littleEndian32(b + 24)) << 32;
    const uint64_t rest = file.size() - offset - 28;
    if (countTable > rest || packed > rest - countTable || unpacked > kMaxChunkBytes) return false;
  }
  return true;
}

const char* headerDamage(ImageReadStream& file) {
  uint8_t start[8];
  if (file.readBuffer(start, 8)) return nullptr;  // too short: OpenEXR reports it
  bool multiPart = (start[5] & 0x10) != 0;
  for (int headers = 0; headers < 1 << 16; ++headers) {
    bool empty = true;
    ChunkShape shape;
    for (;;) {
      std::string name, type;
      for (std::string* text : {&name, &type}) {
        char c;
        while (!file.readBuffer(&c, 1) && c != '\0') *text += c;
        if (text == &name && name.empty()) break;
      }
      if (name.empty()) break;
      empty = false;
      uint8_t b[4];
      if (file.readBuffer(b, 4)) return nullptr;
      int32_t size = int32_t(littleEndian32(b));
      if (size < 0 || uint64_t(size) > file.size() - std::min(file.size(), file.tell()))
        return kAttributeTooLarge;
      size_t fixed = fixedAttributeSize(type);
      if (fixed && size_t(size) != fixed) return kAttributeTooLarge;
      const bool partType = name == "type" && type == "string";
      if (type == "chlist" || type == "stringvector" || type == "preview" || type == "floatvector" || fixed ||
          partType) {
        std::vector<uint8_t> value(static_cast<size_t>(size));
        if (file.readBuffer(value.data(), value.size())) return nullptr;
        if (!layoutFills(type, value)) return kAttributeTooLarge;
        noteAttribute(shape, name, type, value);
      } else if (file.seekOff(size)) {
        return nullptr;
      }
    }
    if (!empty && !chunkShapeFits(shape, file.size())) return kChunksTooLarge;
    if (!multiPart && shape.deepScanLine && !deepChunksFit(file, shape)) return kChunksTooLarge;
    if (!multiPart || empty) break;
  }
  return nullptr;
}

class EXRInputStream : public Imf::IStream {
 public:
  explicit EXRInputStream(const char* path) : Imf::IStream(path), file_(kExrStreamBuffer) {
    ErrorCode error = file_.open(path);
    if (error) throw Iex::InputExc("Failed to open EXR file (" + std::string(error.text().text()) + ")");
    const char* damage = headerDamage(file_);
    file_.seek(0);
    if (damage) throw Iex::InputExc("EXR file read failed (" + std::string(damage) + ")");
  }
  bool isMemoryMapped() const override { return false; }
  void close() { file_.close(); }
  bool read(char c[], int n) override {
    ErrorCode error =
        n < 0 ? makeBitmapError("PStream::ReadBuffer", 2, "negative read") : file_.readBuffer(c, size_t(n));
    if (error) throw Iex::InputExc("EXR file read failed (" + std::string(error.text().text()) + ")");
    return !file_.eof();
  }
  uint64_t tellg() override { return file_.tell(); }
  void seekg(uint64_t position) override {
    ErrorCode error = file_.seek(position);
    if (error) throw Iex::InputExc("Seek input  EXR file failed (" + std::string(error.text().text()) + ")");
  }
  void clear() override {}

 private:
  ImageReadStream file_;
};

// The stream must exist before, and outlive, the file object built over it.
struct EXRIStreamHolder {
  explicit EXRIStreamHolder(const char* path) : stream(path) {}
  EXRInputStream stream;
};

struct EXRInputFile : EXRIStreamHolder, Imf::InputFile {
  explicit EXRInputFile(const char* path)
      : EXRIStreamHolder(path), Imf::InputFile(stream, Imf::globalThreadCount()) {}
};

ImageLibraryLock exrInitLock;
std::atomic<bool> exrReady{false};

void initEXRLibrary() {
  if (exrReady.load(std::memory_order_acquire)) return;
  CriticalSectionLock guard(exrInitLock.section());
  if (exrReady.load(std::memory_order_relaxed)) return;
  Imf::globalThreadCount();
  exrReady.store(true, std::memory_order_release);
}

std::vector<std::string> splitAttributeNames(const char* text) {
  std::vector<std::string> names;
  if (!text) return names;
  std::string piece;
  for (const char* p = text;; ++p) {
    if (*p == ';' || *p == '\0') {
      if (!piece.empty()) names.push_back(piece);
      piece.clear();
      if (*p == '\0') break;
    } else {
      piece += *p;
    }
  }
  return names;
}

const std::vector<std::string> exrHashAttributes =
    splitAttributeNames(std::getenv("ZETH_EXR_HASH_ATTRIBUTES"));

struct ExrLayout {
  bool colourMode = true;
  std::string luminanceName;
};

ExrLayout readEXRInfo(const Imf::Header& header, ImageInfo* info) {
  initEXRLibrary();
  bool colour = false, alpha = false, luminance = false;
  int colourCount = 0;
  Imf::PixelType colourType = Imf::HALF, luminanceType = Imf::HALF;
  std::string colourName, luminanceName;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const char* name = it.name();
    if (!strcasecmp(name, "R") || !strcasecmp(name, "G") || !strcasecmp(name, "B")) {
      colour = true;
      ++colourCount;
      colourType = it.channel().type;
      colourName = name;
    } else if (!strcasecmp(name, "A")) {
      alpha = true;
    } else if (!strcasecmp(name, "Y")) {
      luminance = true;
      luminanceType = it.channel().type;
      luminanceName = name;
    }
  }
  if (colourCount == 1 && !luminance) {
    colour = false;
    luminanceType = colourType;
    luminanceName = colourName;
    luminance = true;
  }
  ExrLayout layout;
  layout.colourMode = colour || !luminance;
  layout.luminanceName = luminanceName;
  unsigned channels = (layout.colourMode ? 3 : 1) + (alpha ? 1 : 0);
  Imf::PixelType deciding = layout.colourMode ? colourType : luminanceType;
  if (info) {
    const Imath::Box2i& data = header.dataWindow();
    const Imath::Box2i& display = header.displayWindow();
    info->width = uint32_t(int64_t(data.max.x) - data.min.x + 1);
    info->height = uint32_t(int64_t(data.max.y) - data.min.y + 1);
    info->channels = channels;
    info->bitsPerPixel = channels * (deciding == Imf::HALF ? 16 : 32);
    info->dataWindowX = uint32_t(data.min.x);
    info->dataWindowY = uint32_t(data.min.y);
    info->dataWindowWidth = info->width;
    info->dataWindowHeight = info->height;
    info->displayWindowX = uint32_t(display.min.x);
    info->displayWindowY = uint32_t(display.min.y);
    info->displayWindowWidth = uint32_t(int64_t(display.max.x) - display.min.x + 1);
    info->displayWindowHeight = uint32_t(int64_t(display.max.y) - display.min.y + 1);
  }
  return layout;
}

// Whether every channel the transfer reads is stored as half; missing channels are
// filled, so they do not count.
bool readsOnlyHalves(const Imf::Header& header, const ExrLayout& layout) {
  std::vector<const char*> names;
  if (layout.colourMode)
    names = {"R", "G", "B", "A"};
  else
    names = {layout.luminanceName.c_str(), "A"};
  for (const char* name : names)
    if (const Imf::Channel* channel = header.channels().findChannel(name))
      if (channel->type != Imf::HALF) return false;
  return true;
}

// Colour pixels whose components sum to NaN become transparent black.
void clearNanPixels(float* row, int64_t width) {
  for (int64_t x = 0; x < width; ++x) {
    float* p = row + 4 * x;
    if (std::isnan(p[0] + p[1] + p[2] + p[3])) p[0] = p[1] = p[2] = p[3] = 0.0f;
  }
}
void clearNanPixels(uint16_t* row, int64_t width) {
  bool special = false;
  for (int64_t x = 0; x < width; ++x) {
    uint64_t four;
    std::memcpy(&four, row + 4 * x, 8);
    special |= anyHalfSpecial(four);
  }
  if (!special) return;
  for (int64_t x = 0; x < width; ++x)
    if (halfPixelSumIsNan(row + 4 * x)) std::memset(row + 4 * x, 0, 8);
}

void deliverRow(ImgBuffer* sink, unsigned y, const float* rgba, unsigned width) {
  sink->setPixelColorRow(y, rgba, width);
}
void deliverRow(ImgBuffer* sink, unsigned y, const uint16_t* rgba, unsigned width) {
  sink->setPixelHalfRow(y, rgba, width);
}

// The chunked transfer, in the sample type T of the temporary rows: float as a rule,
// the file's own halves when it holds nothing else (widened exactly, they are the
// same values).
template <typename T>
void transferEXRPixels(Imf::InputFile& file, ImgBuffer* sink, const ExrLayout& layout) {
  const Imath::Box2i& window = file.header().dataWindow();
  const int64_t width = int64_t(window.max.x) - window.min.x + 1;
  const int64_t height = int64_t(window.max.y) - window.min.y + 1;
  const Imf::PixelType type = sizeof(T) == 2 ? Imf::HALF : Imf::FLOAT;
  const size_t perPixel = layout.colourMode ? 4 : 2;
  const size_t xStride = perPixel * sizeof(T);
  const size_t rowBytes = size_t(width) * xStride;
  // Bounded like float rows, whatever T is.
  const size_t floatRowBytes = size_t(width) * perPixel * sizeof(float);
  int64_t rowsPerChunk =
      std::max<int64_t>(1, std::min<int64_t>(int64_t(kChunkBytes / floatRowBytes), height));
  rowsPerChunk = std::min(rowsPerChunk, std::max<int64_t>(16, int64_t(kCacheChunkBytes / floatRowBytes)));
  std::vector<T> chunk(size_t(width) * size_t(rowsPerChunk) * perPixel);
  std::vector<T> out(layout.colourMode ? 0 : size_t(width) * 4);
  for (int64_t first = window.min.y; first <= window.max.y; first += rowsPerChunk) {
    int64_t last = std::min<int64_t>(first + rowsPerChunk - 1, window.max.y);
    Imath::V2i origin(window.min.x, int(first));
    Imf::FrameBuffer frame;
    auto slice = [&](const char* name, size_t component, double fill) {
      char* base = reinterpret_cast<char*>(chunk.data()) + component * sizeof(T);
      frame.insert(
          name, Imf::Slice::Make(type, base, origin, width, last - first + 1, xStride, rowBytes, 1, 1, fill));
    };
    if (layout.colourMode) {
      slice("R", 0, 0.0);
      slice("G", 1, 0.0);
      slice("B", 2, 0.0);
      slice("A", 3, 1.0);
    } else {
      slice(layout.luminanceName.c_str(), 0, 0.0);
      slice("A", 1, 1.0);
    }
    file.setFrameBuffer(frame);
    file.readPixels(int(first), int(last));
    for (int64_t row = first; row <= last; ++row) {
      T* src = chunk.data() + size_t(row - first) * size_t(width) * perPixel;
      unsigned y = unsigned(row - window.min.y);
      if (layout.colourMode) {
        clearNanPixels(src, width);
        deliverRow(sink, y, src, unsigned(width));
      } else {
        for (int64_t x = 0; x < width; ++x) {
          T v = src[2 * x], a = src[2 * x + 1];
          T* o = &out[size_t(x) * 4];
          o[0] = o[1] = o[2] = v;
          o[3] = a;
        }
        deliverRow(sink, y, out.data(), unsigned(width));
      }
    }
  }
}

ErrorCode readEXRPixels(Imf::InputFile& file, ImgBuffer* sink, ImageInfo* info) {
  ImageInfo local;
  local.clear();
  ExrLayout layout = readEXRInfo(file.header(), &local);
  if (info) *info = local;
  const Imath::Box2i& window = file.header().dataWindow();
  int64_t width = int64_t(window.max.x) - window.min.x + 1;
  int64_t height = int64_t(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return makeImgError(3);
  sink->setSize(unsigned(width), unsigned(height));
  if (!sink->allocate()) return makeImgError(4);
  if (readsOnlyHalves(file.header(), layout))
    transferEXRPixels<uint16_t>(file, sink, layout);
  else
    transferEXRPixels<float>(file, sink, layout);
  return {};
}

const char* textOf(const std::exception& e) {
  const char* text = e.what();
  return text ? text : "NULL";
}

bool copyStringAttribute(const Imf::Header& header, const char* name, char* out, int capacity) {
  const auto* attribute = header.findTypedAttribute<Imf::StringAttribute>(name);
  if (!attribute) return false;
  const std::string& value = attribute->value();
  size_t n = std::min(value.size(), size_t(capacity - 1));
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return true;
}

int readHash(const char* path, char* out, int capacity) {
  try {
    initEXRLibrary();
    EXRInputFile file(path);
    const Imf::Header& header = file.header();
    if (const auto* comments = header.findTypedAttribute<Imf::StringAttribute>("comments"))
      return findSHA1InText(comments->value().c_str(), out, capacity);
    if (copyStringAttribute(header, "oiio:SHA-1", out, capacity)) return 1;
    for (const std::string& name : exrHashAttributes)
      if (copyStringAttribute(header, name.c_str(), out, capacity)) return 1;
    return 0;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

ErrorCode LoadEXRFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  return memoryCheckedRead([&]() -> ErrorCode {
    std::unique_ptr<EXRInputFile> file;
    try {
      initEXRLibrary();
      file.reset(new EXRInputFile(path));
      return readEXRPixels(*file, sink, info);
    } catch (const std::bad_alloc&) {
      // OpenEXR 3.1 frees a deep file's sample buffers a second time when the file
      // is destroyed after its compositing ran out of memory. Such a file object is
      // left undestroyed, its file closed: a leak, not a crash.
      if (file && file->header().hasType() && Imf::isDeepData(file->header().type())) {
        file->stream.close();
        file.release();
      }
      throw;
    } catch (const std::exception& e) {
      return makeBitmapError("LoadEXRFile", 2, "OpenEXR error: %s", textOf(e));
    }
  });
}

ErrorCode LoadEXRHeader(const char* path, ImageInfo* info) {
  if (info) info->clear();
  return memoryCheckedRead([&]() -> ErrorCode {
    try {
      initEXRLibrary();
      EXRInputFile file(path);
      readEXRInfo(file.header(), info);
      return {};
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      return makeBitmapError("LoadEXRHeader", 2, "OpenEXR error: %s", textOf(e));
    }
  });
}

int readEXRFileHash(const char* path, char* out, int capacity) {
  if (!path || !out || capacity <= 40) return 0;
  return memoryCheckedRead([&]() -> int { return readHash(path, out, capacity); }, 0);
}

}  // namespace ZUtils
