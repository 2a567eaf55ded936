/*
 * Turns an image file into a GPU texture in two stages. loadTexture reads the header, refuses what
 * it can by size and channel count, and picks a variant from a table by channels and depth. The
 * variant, loadAndCopyToGPU, lets the reader fill a sink in upload memory, looks up which
 * components are worth keeping, packs them if some are dropped, and has the manager create the
 * textures. Failures of the reader or the allocation come back as an error code, which loadTexture
 * turns into text.
 */
#include "renderer/textures/texture_load.h"

#include <strings.h>

#include "foundation/exception_msg.h"
#include "foundation/paths.h"
#include "foundation/thread_manager.h"  // ahead of the Direct3D headers and their `interface` macro
#include "renderer/gpu/device.h"
#include "renderer/images/image_file.h"
#include "renderer/textures/reduction_rules.h"
#include "renderer/textures/texture_manager.h"
#include "renderer/textures/texture_manager_threads.h"
#include "renderer/textures/upload_area.h"

namespace zedx {
namespace {

using LoadThread = TextureManagerLoadThread;

template <class T>
constexpr SampleKind kindOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return SampleKind::Unorm8;
  if constexpr (std::is_same_v<T, Half>) return SampleKind::Half16;
  return SampleKind::Float32;
}

// The kept components of every pixel, in rows padded to 256 bytes again.
template <class T, int N>
UploadArea keepComponents(const TexMgrImgBufferBase<T, N>& sink, const ReductionRule& rule,
                          GpuMemoryManager* uploadMemory, uint32_t* rowPitch) {
  // Used when the rule keeps fewer components than the sink holds. The pitch is counted in
  // elements of T, not bytes: 5 pixels of 3 floats take 60 bytes, padded to 256, so the pitch is
  // 64.
  const int kept = rule.keptCount;
  const uint32_t width = sink.width(), height = sink.height();
  *rowPitch = paddedRowElements<T>(uint64_t(width) * kept);
  UploadArea out;
  if (!out.make(uploadMemory, uint64_t(*rowPitch) * height * sizeof(T)))
    throw ZUtils::ExceptionMsg("no memory");
  T* pixels = reinterpret_cast<T*>(out.data());
  for (uint32_t r = 0; r < height; ++r) {
    const T* from = sink.rowData(r);
    T* to = pixels + size_t(r) * *rowPitch;
    // The source steps by all N components and the target by the kept ones. Padding at the end of
    // a row is not written.
    for (uint32_t x = 0; x < width; ++x, from += N, to += kept)
      for (int k = 0; k < kept; ++k) to[k] = from[rule.kept[k]];
  }
  return out;
}

bool extensionIs(const ZUtils::RefString& extension, const char* wanted) {
  // A path without an extension can give a null string, which strcasecmp must not receive.
  return extension.c_str() && strcasecmp(extension.c_str(), wanted) == 0;
}

using LoadVariant = ZUtils::ErrorCode (*)(TextureManager&, TextureSlot&, const char*, int, bool*);

// By channel count (rows) and bits per channel: at most 8, at most 16, more. Three
// channels of 8 or 16 bits go to the four-channel sinks.
const LoadVariant kVariants[4][3] = {
    {&loadAndCopyToGPU<LoadThread::TexMgrImgBuffer8bit<1>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBuffer16bit<1>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBufferFloat<1>>},
    {&loadAndCopyToGPU<LoadThread::TexMgrImgBuffer8bit<2>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBuffer16bit<2>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBufferFloat<2>>},
    {&loadAndCopyToGPU<LoadThread::TexMgrImgBuffer8bit<4>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBuffer16bit<4>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBufferFloat<3>>},
    {&loadAndCopyToGPU<LoadThread::TexMgrImgBuffer8bit<4>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBuffer16bit<4>>,
     &loadAndCopyToGPU<LoadThread::TexMgrImgBufferFloat<4>>},
};

}  // namespace

template <class Sink>
ZUtils::ErrorCode loadAndCopyToGPU(TextureManager& manager, TextureSlot& slot, const char* path,
                                   int listIndex, bool* tooLarge) {
  using T = typename Sink::Element;
  constexpr int N = Sink::kChannels;
  // The pixels land in the first device's upload memory, which its copy then reads.
  GpuMemoryManager* uploadMemory = manager.deviceCount() > 0 ? &manager.device(0)->uploadMemory : nullptr;
  Sink sink;
  sink.setUploadMemory(uploadMemory);
  ZUtils::ImageInfo info;
  ZUtils::ErrorCode error = ZUtils::LoadImageFile(path, &sink, &info);
  if (error) {
    *tooLarge = sink.tooLarge();
    return error;
  }
  // Whether the image is grey or opaque is known only after the reader has delivered the pixels,
  // so the rule cannot be chosen from the header.
  const ReductionRule* rule = findReductionRule(kindOf<T>(), N, sink.isGrey(), sink.isOpaque());
  uint32_t rowPitch = sink.rowPitch();
  // When all components stay, the sink's own area is taken over without a copy.
  UploadArea pixels =
      rule->keptCount < N ? keepComponents(sink, *rule, uploadMemory, &rowPitch) : sink.takeArea();
  // After packing, this drops the full-size pixels before the textures are created. The width and
  // height are still read from the sink below.
  sink.release();
  slot.format = rule->format;
  slot.info = rule->info;
  slot.bitsPerChannel = bitsPerChannelOf(rule->kind);
  slot.width = sink.width();
  slot.height = sink.height();
  // The pitch is converted from elements to bytes here. A refusal adds an entry to the error,
  // which was empty until now, so the caller sees a failure.
  if (!manager.allocateGPUTexture(false, listIndex, slot, pixels.data(), pixels.size(), rowPitch * sizeof(T),
                                  &pixels.upload()))
    ZUtils::ErrorCode::push(error, "zedx::TextureManagerLoadThread::loadAndCopyToGPU", 4,
                            "Failed to allocate GPU memory for texture");
  return error;
}

const char* loadTexture(TextureManager& manager, TextureSlot& slot, const char* path, int listIndex) {
  ZUtils::ImageInfo info;
  ZUtils::ErrorCode header = ZUtils::LoadImageHeader(path, &info);
  bool checkSize = true;
  if (header) {
    // Some header readers refuse files their pixel readers take (palette PNG, unusual
    // BMP): those are read as 8-bit RGBA, and only the sink can check their size.
    if (ZUtils::ErrorCode::codeAt(header, 0) != ZUtils::kImgNotSupported) return ZUtils::imgErrorText(header);
    // These stand in for the header's missing values and select the four-channel, 8-bit sink: 32 /
    // 4 = 8 bits.
    info.channels = 4;
    info.bitsPerPixel = 32;
    checkSize = false;
  }
  if (checkSize && (info.width > ZUtils::kMaxImageDimension || info.height > ZUtils::kMaxImageDimension))
    return kTooLargeText;
  const ZUtils::RefString extension = ZUtils::getFileExtension(path);
  // The JPEG header does not report the file's components.
  if (extensionIs(extension, "jpg") || extensionIs(extension, "jpeg")) {
    info.channels = 4;
    info.bitsPerPixel = 32;
  }
  // Both checks must precede the division and the table lookup: zero channels would divide by
  // zero, and five would index past the fourth row.
  if (info.channels == 0) return ZUtils::imgErrorCodeText(ZUtils::kImgFormatError);
  if (info.channels > 4) return ZUtils::imgErrorCodeText(ZUtils::kImgNotSupported);
  // For example, 48 bits in 3 channels give 16 bits, which is row 2, column 1.
  uint32_t bitsPerChannel = info.bitsPerPixel / info.channels;
  // Radiance headers report 32 bits for 4 channels, which would give 8 and the byte sink; the
  // extension forces the float sink.
  if (extensionIs(extension, "hdr")) bitsPerChannel = 32;
  const int depth = bitsPerChannel <= 8 ? 0 : bitsPerChannel <= 16 ? 1 : 2;
  bool tooLarge = false;
  ZUtils::ErrorCode error = kVariants[info.channels - 1][depth](manager, slot, path, listIndex, &tooLarge);
  // The size text takes precedence over the error the reader returned when the sink refused the
  // image.
  if (tooLarge) return kTooLargeText;
  return error ? ZUtils::imgErrorText(error) : nullptr;
}

}  // namespace zedx
