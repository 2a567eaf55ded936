/*
 * Answers a host's data requests with fixed bytes chosen by the request's third word, each handed
 * out as a fresh malloc copy, and puts eleven bytes into the scene stream of side 1. Requests that
 * get no bytes report pending with null data.
 */
#include "testing/client_scene.h"

#include <cstdlib>
#include <cstring>

#include "transport/wire_format.h"

namespace farmlink {

int ClientSceneRenderer::getRenderData(const ZUtils::ZENodeID*, const void* request, void** data,
                                       uint32_t* length, void*) {
  *data = nullptr;
  *length = 0;
  const auto* words = static_cast<const uint8_t*>(request);
  const uint32_t kind = loadU32(words + 8);
  auto give = [&](const void* bytes, uint32_t n) {
    *data = std::malloc(n);
    std::memcpy(*data, bytes, n);
    *length = n;
    return ZUtils::kRenderDataReady;
  };
  // The 8 leaves out the literal's terminating null.
  if (kind == 3) return give("sequence", 8);
  if (kind == 4) {
    const uint8_t block[16] = {'Z', 'E', 'T', 'H', 0, 0, 0, 0, 1};
    return give(block, sizeof block);
  }
  // A fourth word of 1 falls through to pending; any other value, such as 0, gets frame 1.
  if (kind == 2 && loadU32(words + 12) != 1) {
    const uint32_t frame[2] = {8, 1};
    return give(frame, sizeof frame);
  }
  return ZUtils::kRenderDataPending;
}

PStream* ClientSceneDistributedRenderer::createStream(int side, const void* request, uint32_t length) {
  auto* stream = static_cast<PMemStream*>(ZethMemStreamDistributedRenderer::createStream(side, request, length));
  // Side 1 is the source of the scene this client sends.
  if (stream && side == 1) {
    int32_t written = 0;
    stream->Open();
    stream->Write("scene bytes", 11, written);
    // Rewinds, so that reading starts at the first byte written.
    stream->Seek(0);
  }
  return stream;
}

}  // namespace farmlink
