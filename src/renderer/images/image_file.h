#pragma once
// The library front: the table of formats and the loaders that choose a reader by
// extension first and by content second.
#include <cstdio>

#include "renderer/images/image_buffer.h"
#include "renderer/images/image_error.h"

namespace ZUtils {

struct ImageFormatEntry {
  char extensions[32];
  ErrorCode (*loadFile)(const char* path, ImgBuffer* sink, ImageInfo* info);
  ErrorCode (*loadHeader)(const char* path, ImageInfo* info);
  int (*readFileHash)(const char* path, char* out, int capacity);
  int formatId;
};

constexpr int kImageFormatCount = 11;
extern const ImageFormatEntry imageFormatTable[kImageFormatCount];

ErrorCode LoadImageFile(const char* path, const char* layerSelection, const char* alphaSelection,
                        ImgBuffer* sink, ImageInfo* info);
inline ErrorCode LoadImageFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  return LoadImageFile(path, nullptr, nullptr, sink, info);
}
ErrorCode LoadImageHeader(const char* path, ImageInfo* info);

// Table index of the format the file's first bytes show, or -1 with the reason.
int detectImageTypeInternal(ErrorCode* error, const char* path);
// True when one of the entry's extensions ends the path (case-blind, strictly shorter).
bool matchesExtension(const ImageFormatEntry& entry, const char* path);

// fopen with the retries every reader uses; null when it gives up.
FILE* openWithRetry(const char* path, const char* mode);
// Whether the file opens for reading after those retries; for the readers that
// open the file themselves, so that the waiting belongs to opening, not reading.
bool canOpenWithRetry(const char* path);
// The reader's error for a file that would not open, from errno and the system error.
ErrorCode openFailure(const char* location);

}  // namespace ZUtils
