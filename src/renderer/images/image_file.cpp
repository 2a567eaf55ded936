/*
 * Loads an image or its header with the reader whose table entry matches the path's extension and,
 * if there is none or it fails, with the reader the file's first bytes point to. Both public
 * loaders run through loadWith and differ in the step they pass it, readPixels or readHeader.
 * Readers are addressed by their index in imageFormatTable, while the content check yields format
 * ids that indexOfFormatId turns into indexes. openWithRetry leaves the cause of a failure in
 * errno, so the error has to be built right after it.
 */
#include "renderer/images/image_file.h"

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "foundation/paths.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/memory_checked_read.h"

namespace ZUtils {

namespace {

ErrorCode psdHeaderOnly(const char* path, ImageInfo* info) {
  return LoadPSDHeader(path, info);
}

constexpr int kPsdFormatId = 9;

// The system's last error code; this platform's runtime reports everything through errno.
int lastSystemError() {
  return 0;
}

unsigned tickCountMs() {
  using namespace std::chrono;
  return unsigned(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Ids are not table positions: id 5 is row 0 and id 0 is row 3, so an id must pass through here
// before it indexes the table.
int indexOfFormatId(int id) {
  for (int i = 0; i < kImageFormatCount; ++i)
    if (imageFormatTable[i].formatId == id) return i;
  return -1;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
unsigned be16(const uint8_t* p) {
  return unsigned(p[0]) << 8 | p[1];
}

// The tests run in order and the first match wins. Each one compares n first, so a short file
// fails it instead of matching on bytes that were not read.
int formatIdFromContent(const uint8_t* b, size_t n) {
  static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  auto starts = [&](const void* sig, size_t len) { return n >= len && std::memcmp(b, sig, len) == 0; };
  if (starts(kPng, 8)) return 5;
  if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] >= 0xC0) return 3;
  if (starts("BM", 2)) return 0;
  if (starts("\x76\x2F\x31\x01", 4)) return 1;
  if (starts("#?", 2)) return 2;
  if (starts("\x01\xDA", 2)) return 6;
  if (starts("\x53\x80\xF6\x34", 4)) return 4;
  if (starts("II\x2A\x00", 4) || starts("MM\x00\x2A", 4)) return 8;
  // TGA has no leading signature, so its header fields are checked for plausibility. The mask 0xF4
  // lets types 0 to 3 and 8 to 11 through, and 8 is then refused. Sizes are read as signed 16-bit
  // values, so 40000 becomes negative and fails.
  if (n >= 18) {
    int type = b[2];
    int16_t width = int16_t(b[12] | b[13] << 8), height = int16_t(b[14] | b[15] << 8);
    int depth = b[16];
    if ((type & 0xF4) == 0 && type != 8 && width > 0 && height > 0 && (depth <= 8 || depth % 8 == 0))
      return 7;
  }
  // The last field read, the mode, ends at offset 25, hence the 26 bytes. Height is stored before
  // width.
  if (n >= 26 && starts("8BPS", 4) && be16(b + 4) == 1) {
    uint32_t height = be32(b + 14), width = be32(b + 18);
    unsigned channels = be16(b + 12), depth = be16(b + 22), mode = be16(b + 24);
    bool sizeOk = height >= 1 && height <= 30000 && width >= 1 && width <= 30000;
    bool depthOk = depth == 1 || depth == 8 || depth == 16 || depth == 32;
    bool modeOk = mode <= 4 || (mode >= 7 && mode <= 9);
    if (sizeOk && channels >= 1 && channels <= 56 && depthOk && modeOk) return 9;
  }
  return -1;
}

using Reader = ErrorCode (*)(int index, const char* path, const char* layers, const char* alpha,
                             ImgBuffer* sink, ImageInfo* info);

ErrorCode readPixels(int index, const char* path, const char* layers, const char* alpha, ImgBuffer* sink,
                     ImageInfo* info) {
  const ImageFormatEntry& entry = imageFormatTable[index];
  // The PSD row has a null loadFile, so this branch must come before the indirect call. It is also
  // the one reader here that receives the layer and alpha selections.
  if (entry.formatId == kPsdFormatId) return LoadPSDFile(path, layers, alpha, sink, info);
  return memoryCheckedRead([&] { return entry.loadFile(path, sink, info); });
}

ErrorCode readHeader(int index, const char* path, const char*, const char*, ImgBuffer*, ImageInfo* info) {
  return memoryCheckedRead([&] { return imageFormatTable[index].loadHeader(path, info); });
}

ErrorCode loadWith(Reader read, const char* location, const char* path, const char* layers, const char* alpha,
                   ImgBuffer* sink, ImageInfo* info) {
  // Cleared before the existence check, so a missing file also leaves zeros and not the caller's
  // old values.
  if (info) info->clear();
  if (!fileExists(path)) return makeBitmapError(location, 1, "Failed to open file: no such file");
  int tried = -1;
  ErrorCode byExtension;
  for (int i = 0; i < kImageFormatCount; ++i) {
    if (!matchesExtension(imageFormatTable[i], path)) continue;
    byExtension = read(i, path, layers, alpha, sink, info);
    if (byExtension.code() == 0) return {};
    tried = i;
    break;
  }
  ErrorCode sniffed;
  int detected = detectImageTypeInternal(&sniffed, path);
  // For unrecognised content the detection error is returned, even when the reader chosen by
  // extension has already failed with its own.
  if (detected < 0) return sniffed;
  // Both are table indexes. A damaged .png gives 0 for both, so its first error is returned
  // without a second run; with no extension match tried is -1, which detected cannot equal here.
  if (detected == tried) return byExtension;
  if (info) info->clear();
  return read(detected, path, layers, alpha, sink, info);
}

}  // namespace

// loadWith takes the first row that matches, and the row count must stay equal to
// kImageFormatCount: a row too few would compile and leave a zeroed entry. Id 10 is not among the
// results of formatIdFromContent, so the .DDS row is reached by extension alone.
const ImageFormatEntry imageFormatTable[kImageFormatCount] = {
    {".PNG", LoadPNGFile, LoadPNGHeader, nullptr, 5},
    {".TGA", LoadTGAFile, LoadTGAHeader, nullptr, 7},
    {".JPG|.JPEG|.JPE", LoadJPGFile, LoadJPGHeader, nullptr, 3},
    {".BMP", LoadBMPFile, LoadBMPHeader, nullptr, 0},
    {".EXR", LoadEXRFile, LoadEXRHeader, readEXRFileHash, 1},
    {".HDR", LoadHDRFile, LoadHDRHeader, nullptr, 2},
    {".SGI|.RGB|.RGBA", LoadSGIFile, LoadSGIHeader, nullptr, 6},
    {".PIC", LoadPICFile, LoadPICHeader, nullptr, 4},
    {".TIF|.TIFF", LoadTIFFile, LoadTIFHeader, readTIFFFileHash, 8},
    {".PSD", nullptr, psdHeaderOnly, nullptr, 9},
    {".DDS", LoadDDSFile, LoadDDSHeader, nullptr, 10},
};

bool matchesExtension(const ImageFormatEntry& entry, const char* path) {
  if (!path) return false;
  size_t pathLength = std::strlen(path);
  const char* start = entry.extensions;
  while (*start) {
    const char* end = std::strchr(start, '|');
    size_t length = end ? size_t(end - start) : std::strlen(start);
    // Compares the path's tail with one alternative at a time. "x.rgba" fails on .SGI and .RGB,
    // whose four letters are held against "rgba", and matches on .RGBA.
    if (length > 0 && length < pathLength && strncasecmp(path + pathLength - length, start, length) == 0)
      return true;
    if (!end) break;
    start = end + 1;
  }
  return false;
}

FILE* openWithRetry(const char* path, const char* mode) {
  for (int attempt = 1;; ++attempt) {
    // Reset so that an EINVAL left by earlier code cannot make this failure look transient.
    errno = 0;
    if (FILE* file = fopenUtf8(path, mode)) return file;
    // Only a transient failure (a file another process holds) is worth waiting for.
    bool transient = errno == EINVAL && lastSystemError() != 123;
    if (!transient || attempt == 10) return nullptr;
    int savedErrno = errno;
    // The wait shrinks as the clock moves through its second: remainder 0 gives 5000 ms, 500 gives
    // 2650 ms and 999 gives 304 ms, so the subtraction cannot wrap. Ten attempts mean at most nine
    // waits.
    unsigned waitMs = (5000000u - (tickCountMs() % 1000u) * 4700u) / 1000u;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    errno = savedErrno;
  }
}

bool canOpenWithRetry(const char* path) {
  FILE* probe = openWithRetry(path, "rb");
  if (!probe) return false;
  std::fclose(probe);
  return true;
}

ErrorCode openFailure(const char* location) {
  // Reads errno as it stands, so call this before anything else that may change it.
  return makeBitmapError(location, 1, "Failed to open file: %i (%i)", errno, lastSystemError());
}

int detectImageTypeInternal(ErrorCode* error, const char* path) {
  auto fail = [&](ErrorCode e) {
    if (error) *error = std::move(e);
    return -1;
  };
  if (!path || !*path) return fail(makeBitmapError("detectImageTypeInternal", 1, "No filename provided!"));
  FILE* file = openWithRetry(path, "rb");
  if (!file)
    return fail(makeBitmapError("detectImageTypeInternal", 1, "Failed to open file: %i (%i)", errno,
                                lastSystemError()));
  uint8_t head[1024] = {};
  size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  // Zero bytes covers both an empty file and a read that failed at once.
  if (n == 0) return fail(makeBitmapError("detectImageTypeInternal", 2, "Failed to read the header!"));
  int id = formatIdFromContent(head, n);
  if (id < 0) return fail(makeBitmapError(nullptr, 3, nullptr));
  int index = indexOfFormatId(id);
  if (index < 0) return fail(makeBitmapError(nullptr, 3, nullptr));
  return index;
}

ErrorCode LoadImageFile(const char* path, const char* layerSelection, const char* alphaSelection,
                        ImgBuffer* sink, ImageInfo* info) {
  return loadWith(readPixels, "LoadImageFile", path, layerSelection, alphaSelection, sink, info);
}

ErrorCode LoadImageHeader(const char* path, ImageInfo* info) {
  return loadWith(readHeader, "LoadImageHeader", path, nullptr, nullptr, nullptr, info);
}

}  // namespace ZUtils
