#include "renderer/images/image_formats.h"
namespace ZUtils {
ImgResult LoadPSDFile(const char*, const char*, const char*, ImgBuffer*, ImageInfo*) {
  return makeImgError(5);
}
ImgResult LoadPSDHeader(const char*, ImageInfo*) {
  return makeImgError(5);
}
}  // namespace ZUtils
