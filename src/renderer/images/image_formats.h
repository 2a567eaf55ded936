#pragma once
// Entry points of the individual readers and the PNG writer.
#include <cstddef>

#include "renderer/images/image_buffer.h"
#include "renderer/images/image_error.h"

namespace ZUtils {

ImgResult LoadPNGFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadPNGHeader(const char* path, ImageInfo* info);
ImgResult LoadJPGFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadJPGHeader(const char* path, ImageInfo* info);
ImgResult LoadBMPFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadBMPHeader(const char* path, ImageInfo* info);
ImgResult LoadTGAFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadTGAHeader(const char* path, ImageInfo* info);
ImgResult LoadEXRFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadEXRHeader(const char* path, ImageInfo* info);
int readEXRFileHash(const char* path, char* out, int capacity);
ImgResult LoadHDRFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadHDRHeader(const char* path, ImageInfo* info);
ImgResult LoadSGIFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadSGIHeader(const char* path, ImageInfo* info);
ImgResult LoadPICFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadPICHeader(const char* path, ImageInfo* info);
ImgResult LoadTIFFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadTIFHeader(const char* path, ImageInfo* info);
int readTIFFFileHash(const char* path, char* out, int capacity);
ImgResult LoadPSDFile(const char* path, const char* layerSelection, const char* alphaSelection,
                      ImgBuffer* sink, ImageInfo* info);
ImgResult LoadPSDHeader(const char* path, ImageInfo* info);
ImgResult LoadDDSFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ImgResult LoadDDSHeader(const char* path, ImageInfo* info);

// Writes 8-bit RGBA rows (width × 4 bytes each, top row first).
ImgResult SavePNGFile(const char* path, const ImageInfo& info, const uint8_t* pixels);

// The text after the last "SHA-1=" of a text, at most 39 characters; 1 when found.
int findSHA1InText(const char* text, char* out, int capacity);

}  // namespace ZUtils
