// Radiance RGBE images, flat or run-length encoded scanlines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/images/image_formats.h"
#include "renderer/images/image_stream.h"

namespace ZUtils {

namespace {

constexpr int32_t kHdrStreamBuffer = 65536;

// Maps an exponent byte e to the factor for its three colour bytes, 2^(e - 136): 128 is the
// exponent's bias and 8 more scales a byte to a fraction. Byte 136 gives 1 and 129 gives 1/128.
// Entry 0 is zero, so such a pixel is black whatever its colour bytes.
struct ExponentTable {
  float value[256];
  ExponentTable() {
    value[0] = 0.0f;
    for (int e = 1; e < 256; ++e) value[e] = std::ldexp(1.0f, e - 136);
  }
};
const ExponentTable rgbeExponentTable;

// Bits in flags tell what the file itself supplied: 1 the signature line, 2 gamma, 4 exposure.
struct RGBEHeaderInfo {
  int flags = 0;
  char programType[16] = {};
  float gamma = 1.0f;
  float exposure = 1.0f;
};

void readError() {
  std::fprintf(stderr, "RGBE read error\n");
}
void formatError(const char* what) {
  std::fprintf(stderr, "RGBE bad file format: %s\n", what);
}

// Keeps the line's LF or CR, so a blank line is not an empty string; a CRLF pair is stored as CR
// alone. It takes at most capacity - 2 bytes, so capacity must exceed 2 and a longer line comes
// back in pieces. False means not one byte could be read; a last line without a terminator still
// counts.
bool readRGBELine(char* buffer, size_t capacity, ImageReadStream& stream) {
  size_t n = 0;
  while (n < capacity - 2) {
    char c;
    if (stream.readBuffer(&c, 1)) {
      if (n == 0) return false;
      break;
    }
    buffer[n++] = c;
    if (c == '\n') break;
    if (c == '\r') {
      char next;
      if (!stream.readBuffer(&next, 1) && next != '\n') stream.seekOff(-1);
      break;
    }
  }
  buffer[n] = '\0';
  return true;
}

// Sets width and height only when it returns 0, and leaves the stream just past the size line,
// where the pixel readers take over. header may be null.
int readRGBEHeader(ImageReadStream& stream, int& width, int& height, RGBEHeaderInfo* header) {
  if (header) *header = RGBEHeaderInfo{};
  char line[128];
  if (!readRGBELine(line, sizeof line, stream)) return readError(), -1;
  if (line[0] == '#' && line[1] == '?' && header) {
    header->flags |= 1;
    size_t i = 0;
    for (const char* p = line + 2; i < 15 && *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'; ++p)
      header->programType[i++] = *p;
    header->programType[i] = '\0';
  }
  if (line[0] == '#' && line[1] == '?')
    if (!readRGBELine(line, sizeof line, stream)) return readError(), -1;
  while (line[0] != '\n') {
    if (line[0] == '\0') return formatError("no FORMAT specifier found"), -1;
    float value;
    if (std::sscanf(line, "GAMMA=%g", &value) == 1) {
      if (header) header->flags |= 2, header->gamma = value;
    } else if (std::sscanf(line, "EXPOSURE=%g", &value) == 1) {
      if (header) header->flags |= 4, header->exposure = value;
    }
    if (!readRGBELine(line, sizeof line, stream)) return readError(), -1;
  }
  if (!readRGBELine(line, sizeof line, stream)) return readError(), -1;
  char a, b;
  int rows, columns;
  // In either form the first number is the count of scanlines, so "+X 2 -Y 3" is 3 wide and 2
  // high.
  if (std::sscanf(line, "%cY %d %cX %d", &a, &rows, &b, &columns) != 4 &&
      std::sscanf(line, "%cX %d %cY %d", &a, &rows, &b, &columns) != 4)
    return formatError("missing image size specifier"), -1;
  // A size the sink could never hold, or a negative one, is a malformed header.
  if (rows < 0 || columns < 0) return formatError("missing image size specifier"), -1;
  height = rows;
  width = columns;
  return 0;
}

void toColour(const uint8_t* rgbe, float* colour) {
  float f = rgbeExponentTable.value[rgbe[3]];
  colour[0] = rgbe[0] * f;
  colour[1] = rgbe[1] * f;
  colour[2] = rgbe[2] * f;
  colour[3] = 1.0f;
}

int readRGBEPixels(ImageReadStream& stream, ImgBuffer* sink, int firstX, int firstY, int width, int height,
                   std::vector<float>& row) {
  for (int y = firstY; y < height; ++y) {
    for (int x = y == firstY ? firstX : 0; x < width; ++x) {
      uint8_t rgbe[4];
      if (stream.readBuffer(rgbe, 4)) return readError(), -1;
      toColour(rgbe, &row[size_t(x) * 4]);
    }
    // The caller has already delivered the pixels left of firstX and they are not in row, so the
    // rest of this scanline goes out singly; a whole-row call would overwrite them with stale
    // values.
    if (y == firstY && firstX > 0) {
      for (int x = firstX; x < width; ++x) sink->setPixelColor(unsigned(x), unsigned(y), &row[size_t(x) * 4]);
    } else {
      sink->setPixelColorRow(unsigned(y), row.data(), unsigned(width));
    }
  }
  return 0;
}

int readRGBEScanlines(ImageReadStream& stream, ImgBuffer* sink, int width, int height) {
  std::vector<float> row(size_t(width) * 4);
  // The marker holds the width in 15 bits and narrow images are not run-length coded, so outside 8
  // to 32767 no marker is looked for.
  if (width < 8 || width > 0x7FFF) return readRGBEPixels(stream, sink, 0, 0, width, height, row);
  std::vector<uint8_t> buffer;
  for (int y = 0; y < height; ++y) {
    uint8_t head[4];
    if (stream.readBuffer(head, 4)) return readError(), -1;
    // A marker is 2, 2 and the width, high byte first and below 128. Other bytes are already pixel
    // 0 of a flat scanline, and from there the file is read flat with no further marker checks.
    if (head[0] != 2 || head[1] != 2 || head[2] >= 128) {
      float colour[4];
      toColour(head, colour);
      sink->setPixelColor(0, unsigned(y), colour);
      return readRGBEPixels(stream, sink, 1, y, width, height, row);
    }
    if ((head[2] << 8 | head[3]) != width) return formatError("wrong scanline width"), -1;
    if (buffer.empty()) buffer.resize(size_t(width) * 4);
    // The components come one after another, so buffer holds four planes of width bytes, and a run
    // may not cross into the next plane.
    for (int component = 0; component < 4; ++component) {
      uint8_t* out = buffer.data() + size_t(component) * width;
      int x = 0;
      while (x < width) {
        uint8_t pair[2];
        if (stream.readBuffer(pair, 2)) return readError(), -1;
        int count = pair[0];
        // Above 128 the byte is a run: 131, 7 writes three 7s. Otherwise it counts literal bytes,
        // the first of them already in pair[1], so a 3 leaves two to read.
        if (count > 128) {
          count -= 128;
          if (count > width - x) return formatError("bad scanline data"), -1;
          std::memset(out + x, pair[1], size_t(count));
          x += count;
        } else {
          // Zero must be refused here, since the store below writes one byte before count is
          // looked at again.
          if (count == 0 || count > width - x) return formatError("bad scanline data"), -1;
          out[x++] = pair[1];
          if (count > 1) {
            if (stream.readBuffer(out + x, size_t(count - 1))) return readError(), -1;
            x += count - 1;
          }
        }
      }
    }
    for (int x = 0; x < width; ++x) {
      uint8_t rgbe[4] = {buffer[x], buffer[size_t(width) + x], buffer[2 * size_t(width) + x],
                         buffer[3 * size_t(width) + x]};
      toColour(rgbe, &row[size_t(x) * 4]);
    }
    sink->setPixelColorRow(unsigned(y), row.data(), unsigned(width));
  }
  return 0;
}

// Radiance pixels reach the sink as four floats.
void fillInfo(ImageInfo* info, int width, int height) {
  if (!info) return;
  info->width = unsigned(width);
  info->height = unsigned(height);
  info->bitsPerPixel = 32;
  info->channels = 4;
  info->bytesPerPixel = 16;
}

// Puts the caller's name and the path on top of the stream's own error, which stays behind it as
// the cause.
ErrorCode openStream(ImageReadStream& stream, const char* location, const char* path) {
  ErrorCode error = stream.open(path);
  if (error) ErrorCode::push(error, location, 1, "Failed to open file %s", path ? path : "");
  return error;
}

}  // namespace

// Returns 3 for a bad header, 4 when the sink refuses the size and 2 for bad or short pixel data.
// info is filled before decoding, so it holds the size even after a 4 or a 2, and scanlines
// decoded before a failure have already reached the sink.
ErrorCode LoadHDRFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  ImageReadStream stream(kHdrStreamBuffer);
  if (ErrorCode error = openStream(stream, "LoadHDRFile", path)) return error;
  int width = 0, height = 0;
  RGBEHeaderInfo header;
  if (readRGBEHeader(stream, width, height, &header) < 0) return makeImgError(3);
  fillInfo(info, width, height);
  sink->setSize(unsigned(width), unsigned(height));
  if (!sink->allocate()) return makeImgError(4);
  return makeImgError(readRGBEScanlines(stream, sink, width, height) < 0 ? 2 : 0);
}

// A bad header is code 2 here, where LoadHDRFile gives 3.
ErrorCode LoadHDRHeader(const char* path, ImageInfo* info) {
  ImageReadStream stream(kHdrStreamBuffer);
  if (ErrorCode error = openStream(stream, "LoadHDRHeader", path)) return error;
  int width = 0, height = 0;
  if (readRGBEHeader(stream, width, height, nullptr) < 0) return makeImgError(2);
  fillInfo(info, width, height);
  return {};
}

}  // namespace ZUtils
