/*
 * Default renderer callbacks. ZethRenderer answers 1 to the sequence and frame calls, records
 * image, data and host failure calls in calls_ under callLock_, and gets render data by passing
 * the request on to the server's DR1 API. ZethPluginRenderer keeps the sequence data between
 * beginSequence and endSequence.
 */
#include "zeth/plugin_renderer.h"

#include <cstdlib>
#include <cstring>

#include "zeth/dr1_api.h"
#include "zeth/dr_library.h"

namespace ZUtils {

int ZethRenderer::beginSequence(ZethSequenceData*) {
  return 1;
}

int ZethRenderer::beginFrame(ZethFrameData*) {
  return 1;
}

int ZethRenderer::renderImage(void*) {
  std::lock_guard<std::mutex> guard(callLock_);
  ++calls_.renderImageCalls;
  return 1;
}

int ZethRenderer::endFrame() {
  return 1;
}

int ZethRenderer::endSequence() {
  return 1;
}

int ZethRenderer::getRenderData(const ZENodeID*, const void* request, void** data, uint32_t* length, void*) {
  // Cleared first, so the caller sees no data on each path but the one that hands over a payload.
  if (data) *data = nullptr;
  if (length) *length = 0;
  ZethDR1API* api = serverDR1API();
  if (!api) return kRenderDataEnd;
  uint32_t size = 0;
  // The request starts with its own size in 4 bytes, which is also the length sent below. A null
  // request leaves size at 0 and so gives -1, like a size of 15.
  if (request) std::memcpy(&size, request, sizeof size);
  if (size < 16) return -1;
  ErrorCode error;
  DRMessage reply;
  api->sendMessage(error, reply, kDRGetData, 0, 0, 0, const_cast<void*>(request), size, 1);
  int answer = -1;
  if (error.ok()) {
    switch (reply.type) {
      case kDRData:
        answer = kRenderDataReady;
        break;
      case kDRDataPending:
        answer = kRenderDataPending;
        break;
      case kDRDataResult1:
        answer = kRenderDataEnd;
        break;
      case kDRDataResult3:
        answer = kRenderDataThree;
        break;
      default:
        break;
    }
  }
  // The reply's payload is C-runtime memory already; it becomes the caller's.
  if (answer == kRenderDataReady && reply.payload && reply.length && data && length) {
    *data = reply.payload;
    *length = reply.length;
  } else {
    // Frees payloads that are not handed over, including a ready one when the caller gave no place
    // for it; free accepts null.
    std::free(reply.payload);
  }
  return answer;
}

void ZethRenderer::setRenderData(const ZENodeID* node, int kind, int index, int a2, int a3, const void*,
                                 uint32_t length) {
  std::lock_guard<std::mutex> guard(callLock_);
  ++calls_.setRenderDataCalls;
  calls_.kind = kind;
  calls_.index = index;
  calls_.a2 = a2;
  calls_.a3 = a3;
  calls_.dataLength = length;
  // A null node keeps the last recorded one, whereas hostFailed resets it.
  if (node) calls_.node = *node;
}

void ZethRenderer::hostFailed(const ZENodeID* node, const DRHostAddress* host, int reason) {
  std::lock_guard<std::mutex> guard(callLock_);
  ++calls_.hostFailedCalls;
  // Reasons outside 0 to 3 count only in hostFailedCalls.
  if (reason >= 0 && reason < 4) ++calls_.hostFailedByReason[reason];
  calls_.node = node ? *node : ZENodeID();
  calls_.host = host ? *host : DRHostAddress();
  calls_.reason = reason;
}

RendererCallRecord ZethRenderer::callRecord() const {
  // The copy is made while the guard is held, so its fields belong together.
  std::lock_guard<std::mutex> guard(callLock_);
  return calls_;
}

int ZethPluginRenderer::beginSequence(ZethSequenceData* sequence) {
  currentSequenceData = sequence;
  return 1;
}

int ZethPluginRenderer::endSequence() {
  currentSequenceData = nullptr;
  return 1;
}

}  // namespace ZUtils
