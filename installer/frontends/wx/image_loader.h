// The package's pictures: PNG (libpng), JPEG (libjpeg-turbo through the 6b API) and
// a raw 32-bit pixel format, decoded from bytes in memory into a wxImage.
#pragma once

#include <wx/image.h>

#include <cstdint>

#include "system/zutils/error_code.h"

namespace wxfe {

// Error records of the picture decoders: the standard text of a code, or a message.
ZUtils::ErrorCode bitmapErrorFromCode(int code);
ZUtils::ErrorCode makeBitmapError(const char* where, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The decoders' pixel sink: rgb (3 bytes a pixel) and an optional alpha plane,
// handed to a wxImage without copying.
class wxImageBuffer {
 public:
  virtual ~wxImageBuffer();
  virtual void setSize(int w, int h) {
    width = w;
    height = h;
  }
  virtual bool allocate(bool withAlpha);
  virtual void release();
  // argb: 0xAARRGGBB.
  virtual void setPixel(int x, int y, uint32_t argb);
  virtual void setPixelFloat(int x, int y, const float rgba[4]);
  // Empty when the buffers were already handed over.
  wxImage takeImage();

  int width = 0, height = 0;
  unsigned char* rgb = nullptr;
  unsigned char* alpha = nullptr;
  bool handedOver = false;
};

// 0 raw, 1 PNG, 2 JPEG, 3 no data.
int detectImageType(const unsigned char* bytes, int64_t size);

namespace ImageLoader {
ZUtils::ErrorCode LoadPNGArray(const unsigned char* bytes, int64_t size, wxImageBuffer& sink);
ZUtils::ErrorCode LoadJPGArray(const unsigned char* bytes, int64_t size, wxImageBuffer& sink);
}  // namespace ImageLoader

// Empty when the bytes are absent or do not decode; no error leaves it.
wxImage decodeImageBytes(const void* bytes, int64_t size);

}  // namespace wxfe
