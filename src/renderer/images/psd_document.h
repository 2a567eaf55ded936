#pragma once
// The parsed form of a layered document, shared by the reader and the compositor.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ZUtils {

// Result codes of the document reader.
enum PSDResult {
  kPsdOk = 0,
  kPsdCannotOpen = 1,
  kPsdReadError = 2,
  kPsdMalformed = 4,
  kPsdNotSupported = 5,
  kPsdZlibError = 6
};

using PSDString = std::u32string;
PSDString psdStringFromUtf8(const char* text);
bool psdEquals(const PSDString& text, const char* ascii);

struct PSDRect {
  int64_t top = 0, left = 0, bottom = 0, right = 0;
  int64_t width() const { return right > left ? right - left : 0; }
  int64_t height() const { return bottom > top ? bottom - top : 0; }
  bool empty() const { return width() == 0 || height() == 0; }
  bool contains(int64_t row, int64_t column) const {
    return row >= top && row < bottom && column >= left && column < right;
  }
  PSDRect intersect(const PSDRect& o) const {
    return {std::max(top, o.top), std::max(left, o.left), std::min(bottom, o.bottom),
            std::min(right, o.right)};
  }
};

struct PSDChannel {
  int16_t id = 0;
  PSDRect rect;
  uint16_t compression = 0;
  uint64_t length = 0;  // stored bytes after the compression field
  int64_t offset = 0;   // file offset of the stored bytes
  std::vector<uint8_t> data;
  bool decodeTried = false;  // data stays empty when the file does not hold it
};

struct PSDLayerMask {
  PSDRect rect;
  uint8_t defaultColour = 0;
  bool disabled = false;
  bool invert = false;
  int channel = -1;  // index among the layer's channels
};

// Four byte planes (red, green, blue, alpha) over a rectangle. Every pixel
// outside it reads as `outside`: transparent black for a layer, and for the canvas
// whatever the whole document shows where no data drew.
struct PSDPlanes {
  PSDRect rect;
  std::vector<uint8_t> plane[4];
  uint8_t outside[4] = {0, 0, 0, 0};
  bool allocated() const { return !plane[3].empty(); }
  uint8_t at(int k, int64_t row, int64_t column) const {
    return rect.contains(row, column) && allocated() ? plane[k][index(row, column)] : outside[k];
  }
  void allocate(const PSDRect& r);
  void release();
  size_t index(int64_t row, int64_t column) const {
    return size_t((row - rect.top) * rect.width() + (column - rect.left));
  }
};

struct PSDLayer {
  std::vector<PSDChannel> channels;
  PSDRect rect;
  PSDRect bounds;
  char key[4] = {'n', 'o', 'r', 'm'};
  uint8_t opacity = 255;
  bool visible = true;
  bool clipping = false;
  PSDString name;
  int sectionType = 0;  // 0 layer, 1 group folder, 2 end of group
  PSDLayer* parent = nullptr;
  std::vector<PSDLayer*> children;
  std::optional<PSDLayerMask> mask;
  PSDPlanes planes;
  size_t recordIndex = 0;
  bool keyIs(const char* k) const { return std::equal(key, key + 4, k); }
};

struct PSDHeader {
  unsigned channels = 0;
  uint32_t height = 0, width = 0;
  unsigned depth = 0, mode = 0;
};

struct PSDDocument {
  PSDHeader header;
  std::vector<std::unique_ptr<PSDLayer>> layers;
  std::optional<std::array<uint8_t, 768>> palette;
  // The merged image's channels, already 8-bit (Bitmap documents keep their packed bits);
  // channels the document never needs stay empty.
  std::vector<std::vector<uint8_t>> merged;
  // The merged image's compression was none the reader knows: nothing was read, and
  // every channel reads as zero.
  bool mergedUnread = false;
  std::vector<PSDString> alphaNames;
  PSDPlanes canvas;
  FILE* file = nullptr;
  uint64_t fileSize = 0;
  ~PSDDocument() {
    if (file) std::fclose(file);
  }
  PSDRect rect() const { return {0, 0, int64_t(header.height), int64_t(header.width)}; }
};

unsigned psdColourChannels(unsigned mode);

// The deepest nesting of layer groups that is composited; deeper documents are not supported.
constexpr unsigned kMaxPsdGroupDepth = 64;

// Reads a layer channel's pixels and brings them to 8 bits; failures leave what was read.
void readPSDChannel(PSDDocument& document, PSDChannel& channel);

// Parsing (reader) and the canvas (compositor).
class ImgBuffer;
// The sink, when given, is sized as soon as the header is accepted, so that it can
// refuse the size before the document's pixels are read.
int readPSDFile(const char* path, const char* layers, const char* alpha, PSDDocument& document,
                ImgBuffer* sink);
int compositePSDDocument(PSDDocument& document, const PSDString& layers, const PSDString& alpha,
                         bool alphaGiven);
int extractPSDLayer(PSDDocument& document, const PSDString& layers);

}  // namespace ZUtils
