#pragma once

// The renderer bases a distributed-rendering session drives: the operations a
// render server calls on the renderer handle (a sequence, its frames, the data
// it fetches from the client) and the live-link interface through which the
// program says whether its live link is active.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "zeth/asset_manager.h"
#include "zeth/dr_types.h"
#include "zeth/export.h"
#include "zeth/plugin.h"

namespace ZUtils {

class ZethSequenceData;
class ZethFrameData;

// Answers from getRenderData.
enum RenderDataAnswer : int {
  kRenderDataReady = 0,  // data (from the C heap, the caller frees it) or none
  kRenderDataEnd = 1,
  kRenderDataPending = 2,  // not ready yet: ask again later
  kRenderDataThree = 3,
  kRenderDataFour = 4,
};

// The program's live-link state (EXT_LIVE_LINK_INTERFACE).
class ZETH_API LiveLinkInterface : public PluginInterface {
 public:
  InterfaceID getId() override { return EXT_LIVE_LINK_INTERFACE; }
  const char* getName() override { return "EXT_LIVE_LINK_INTERFACE"; }
  // Non-zero while the live link is active.
  virtual int isActive() = 0;
};

// What the renderer core's own renderImage, setRenderData and hostFailed were
// last given, and how often, for the program to read.
struct RendererCallRecord {
  int renderImageCalls = 0;
  int setRenderDataCalls = 0;
  int hostFailedCalls = 0;
  int hostFailedByReason[4] = {0, 0, 0, 0};
  int kind = 0, index = 0, a2 = 0, a3 = 0;
  uint32_t dataLength = 0;
  ZENodeID node;
  DRHostAddress host;
  int reason = 0;
};

// The renderer handle's operations, in the order of its table after Plugin's.
class ZETH_API ZethRenderer : public Plugin {
 public:
  // The sequence and frame brackets answer 1 when the render may go on.
  virtual int beginSequence(ZethSequenceData* sequence);
  virtual int beginFrame(ZethFrameData* frame);
  virtual int renderImage(void* imageData);
  virtual int endFrame();
  virtual int endSequence();
  // Asks for data of the peer behind node (a zero node: the session's client).
  // request is a record that begins with its own size in bytes. The core's own
  // asks the client of the running server with TM_GET_DATA: 0 with the reply's
  // data, 2 pending, 1 or 3 as the client answered, -1 for a failure or no
  // reply; 1 while no server runs.
  virtual int getRenderData(const ZENodeID* node, const void* request, void** data, uint32_t* length,
                            void* reserved);
  virtual void setRenderData(const ZENodeID* node, int kind, int index, int a2, int a3, const void* data,
                             uint32_t length);
  // A host of a distributed render failed: reason 0 restarted, 3 dropped.
  virtual void hostFailed(const ZENodeID* node, const DRHostAddress* host, int reason);

  RendererCallRecord callRecord() const;
  // The assets of the scene this renderer sends as a client.
  ZethAssetManager assetManager;

 private:
  mutable std::mutex callLock_;
  RendererCallRecord calls_;
};

class ZETH_API ZethPluginRenderer : public ZethRenderer {
 public:
  // Keeps the sequence as the current one until endSequence.
  int beginSequence(ZethSequenceData* sequence) override;
  int endSequence() override;

  // Read by the threads that receive a session's messages while a render runs.
  std::atomic<ZethSequenceData*> currentSequenceData{nullptr};
};

}  // namespace ZUtils
