/*
 * Supplies the default behaviour of a distributed renderer. Most notifications do nothing, while
 * the sequence, frame and image requests hand out pointers to the object's own members, which
 * therefore must not be freed by the caller and are reused from one call to the next. Of the
 * incoming data only the frame number is read.
 */
#include "zeth/distributed_renderer.h"

namespace ZUtils {

namespace {

// Builds the number byte by byte, lowest first, so it depends on neither the machine's byte order
// nor alignment: 5, 1, 0, 0 gives 261.
uint32_t loadU32(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

void ZethDistributedRenderer::sceneStreamReceived(PStream*) {}

void ZethDistributedRenderer::endOfSession() {}

PStream* ZethDistributedRenderer::customStreamSource(const void*, uint32_t) {
  return nullptr;
}

void ZethDistributedRenderer::customStreamDone(PStream*, uint32_t) {}

ZethSequenceData* ZethDistributedRenderer::makeSequenceData(const void*, uint32_t) {
  return &sequence;
}

ZethFrameData* ZethDistributedRenderer::makeFrameData(const void* bytes, uint32_t length) {
  // The number sits in bytes 4 to 7. Null or shorter data leaves the former number in place.
  if (bytes && length >= 8) frame.frameNumber = int(loadU32(static_cast<const uint8_t*>(bytes) + 4));
  return &frame;
}

void* ZethDistributedRenderer::imageData() {
  return &image_;
}

int ZethDistributedRenderer::minSequenceParamSize(int* out, int) {
  if (!out) return 4;
  *out = 1;
  return 1;
}

int ZethDistributedRenderer::minFrameDataSize(int flag) {
  // 8 is the length makeFrameData needs to read the frame number.
  return flag == 0 ? 8 : 1;
}

void ZethDistributedRenderer::threadStart() {}

void ZethDistributedRenderer::setWorkLimit(int value) {
  workLimit_ = value;
}

int ZethDistributedRenderer::workLimit() {
  return workLimit_;
}

int ZethDistributedRenderer::workLeft() {
  return workLeft_;
}

void ZethDistributedRenderer::setWorkLeft(int value) {
  workLeft_ = value;
}

void ZethDistributedRenderer::hostConnected(const DRHostAddress*) {}

void ZethDistributedRenderer::hostRemoved(const void*) {}

int ZethDistributedRenderer::reserved23() {
  return 0;
}

void ZethDistributedRenderer::applyChanges(const void*, uint32_t, int) {}

void ZethDistributedRenderer::serverStopped() {}

}  // namespace ZUtils
