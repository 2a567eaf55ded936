#pragma once

// The scene side of a render client for tests and benchmarks: a renderer handle
// that answers a host's data requests with a sequence, one change block and
// frame 1 (then nothing new until the client stops), and a distributed renderer
// whose scene stream holds a few bytes.

#include "foundation/pmem_stream.h"
#include "zeth/distributed_renderer.h"
#include "zeth/plugin_renderer.h"

namespace farmlink {

class ClientSceneRenderer : public ZUtils::ZethPluginRenderer {
 public:
  int getRenderData(const ZUtils::ZENodeID* node, const void* request, void** data, uint32_t* length,
                    void* reserved) override;
};

class ClientSceneDistributedRenderer : public ZUtils::ZethMemStreamDistributedRenderer<PMemStream> {
 public:
  PStream* createStream(int side, const void* request, uint32_t length) override;
};

}  // namespace farmlink
