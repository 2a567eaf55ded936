/*
 * Declares, for each image format, a reader that decodes pixels into an ImgBuffer sink and a
 * header reader that fills only an ImageInfo, each answering with an ErrorCode that is 0 on
 * success. Their common signatures let a format table call them interchangeably. The PNG, JPEG and
 * PIC readers give the sink its size, let it refuse through allocate(), and only then deliver rows
 * from row 0 on.
 */
#pragma once
// Entry points of the individual readers and the PNG writer.
#include <cstddef>

#include "renderer/images/image_buffer.h"
#include "renderer/images/image_error.h"

namespace ZUtils {

ErrorCode LoadPNGFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadPNGHeader(const char* path, ImageInfo* info);
ErrorCode LoadJPGFile(const char* path, ImgBuffer* sink, ImageInfo* info);
// Reports a fixed 4 channels, 128 bits and 16 bytes per pixel, while LoadJPGFile reports the real
// component count, so the two can disagree for one file.
ErrorCode LoadJPGHeader(const char* path, ImageInfo* info);
ErrorCode LoadBMPFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadBMPHeader(const char* path, ImageInfo* info);
ErrorCode LoadTGAFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadTGAHeader(const char* path, ImageInfo* info);
ErrorCode LoadEXRFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadEXRHeader(const char* path, ImageInfo* info);
// Not an ErrorCode: 0 here means that no hash was read.
int readEXRFileHash(const char* path, char* out, int capacity);
ErrorCode LoadHDRFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadHDRHeader(const char* path, ImageInfo* info);
ErrorCode LoadSGIFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadSGIHeader(const char* path, ImageInfo* info);
ErrorCode LoadPICFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadPICHeader(const char* path, ImageInfo* info);
ErrorCode LoadTIFFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadTIFHeader(const char* path, ImageInfo* info);
int readTIFFFileHash(const char* path, char* out, int capacity);
// Either selection may be null. The two extra parameters keep it out of the common signature, so
// callers going through the table must call it by name.
ErrorCode LoadPSDFile(const char* path, const char* layerSelection, const char* alphaSelection,
                      ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadPSDHeader(const char* path, ImageInfo* info);
ErrorCode LoadDDSFile(const char* path, ImgBuffer* sink, ImageInfo* info);
ErrorCode LoadDDSHeader(const char* path, ImageInfo* info);

// Writes 8-bit RGBA rows (width × 4 bytes each, top row first).
ErrorCode SavePNGFile(const char* path, const ImageInfo& info, const uint8_t* pixels);

// The text after the last "SHA-1=" of a text, at most 39 characters; 1 when found.
int findSHA1InText(const char* text, char* out, int capacity);

}  // namespace ZUtils
