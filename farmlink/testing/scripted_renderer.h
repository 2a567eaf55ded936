#pragma once

// Renderer objects for tests and tools that play the renderer core's side of a
// render server: a renderer handle whose data answers come from a script, and a
// distributed renderer that keeps what it is given. Both write every call into
// one transcript, in the order the server makes them.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/pmem_stream.h"
#include "testing/transcript.h"
#include "zeth/distributed_renderer.h"
#include "zeth/plugin_renderer.h"

namespace farmlink {

// One answer of getRenderData: its code and, with data, the bytes handed out.
struct RenderAnswer {
  int code = ZUtils::kRenderDataEnd;
  bool hasData = false;
  std::vector<uint8_t> data;

  static RenderAnswer of(int code) { return {code, false, {}}; }
  static RenderAnswer bytes(std::vector<uint8_t> data, int code = ZUtils::kRenderDataReady) {
    return {code, true, std::move(data)};
  }
  // Frame parameters: 8 bytes, the frame's number at offset 4.
  static RenderAnswer frame(uint32_t number);
  // A change block ("ZETH", record count 0, end index) with extra bytes after it.
  static RenderAnswer changes(uint64_t endIndex, const std::string& extra = "");
};

// What the server asks for, by the request's third word.
enum RenderDataKind : uint32_t { kAskFrame = 2, kAskSequence = 3, kAskChanges = 4, kAskFrameChanges = 5 };

class ScriptedLiveLink : public ZUtils::LiveLinkInterface {
 public:
  PluginBase* getOwner() override { return owner; }
  int isActive() override { return active.load(); }

  PluginBase* owner = nullptr;
  std::atomic<int> active{0};
};

class ScriptedRenderer : public ZUtils::ZethPluginRenderer {
 public:
  explicit ScriptedRenderer(Transcript& transcript);

  // The answers to one kind of request, in order; once used up, whenDone for
  // ever. Set before the render starts.
  void script(uint32_t kind, std::vector<RenderAnswer> answers, RenderAnswer whenDone);
  void offerLiveLink(bool active);

  PluginInterface* newInterface(InterfaceID id) override;
  int beginSequence(ZUtils::ZethSequenceData* sequence) override;
  int beginFrame(ZUtils::ZethFrameData* frame) override;
  int renderImage(void* imageData) override;
  int endFrame() override;
  int endSequence() override;
  int getRenderData(const ZUtils::ZENodeID* node, const void* request, void** data, uint32_t* length,
                    void* reserved) override;

  // Called inside renderImage with the frame's number (a test disconnects there).
  void setDuringRender(std::function<void(int)> action);
  ScriptedLiveLink liveLink;

 private:
  struct Script {
    std::deque<RenderAnswer> answers;
    RenderAnswer whenDone;
  };
  Transcript& transcript_;
  std::mutex lock_;
  Script scripts_[6];
  std::function<void(int)> duringRender_;
  std::atomic<bool> liveLinkOffered_{false};
  uint32_t lastKind_ = 0;
  int lastCode_ = -1;
  int frameNumber_ = 0;
};

class ScriptedDistributedRenderer : public ZUtils::ZethMemStreamDistributedRenderer<PMemStream> {
 public:
  explicit ScriptedDistributedRenderer(Transcript& transcript);
  ~ScriptedDistributedRenderer() override;

  PluginInterface* newInterface(InterfaceID id) override;
  PStream* createStream(int side, const void* request, uint32_t length) override;
  void releaseStream(PStream* stream, int side, int failed) override;
  void sceneStreamReceived(PStream* stream) override;
  void endOfSession() override;
  ZUtils::ZethSequenceData* makeSequenceData(const void* bytes, uint32_t length) override;
  ZUtils::ZethFrameData* makeFrameData(const void* bytes, uint32_t length) override;
  void threadStart() override;
  void applyChanges(const void* block, uint32_t size, int flag) override;

  std::vector<uint8_t> sceneBytes() const;
  std::vector<uint8_t> sceneRequest() const;
  int streamsAlive() const { return streamsAlive_.load(); }
  int activeCount() const { return activeCount_.load(); }

 private:
  class Activation : public ZUtils::DistributedRendererSetActiveInterface {
   public:
    explicit Activation(ScriptedDistributedRenderer& owner) : owner_(owner) {}
    PluginBase* getOwner() override { return nullptr; }
    void activate() override;
    void deactivate() override;

   private:
    ScriptedDistributedRenderer& owner_;
  };

  Transcript& transcript_;
  Activation activation_{*this};
  mutable std::mutex lock_;
  std::vector<uint8_t> scene_;
  std::vector<uint8_t> request_;
  std::atomic<int> streamsAlive_{0};
  std::atomic<int> activeCount_{0};
};

// Bytes as text for a transcript: printable characters as they are, others as \xNN.
std::string printable(const uint8_t* bytes, size_t length);

}  // namespace farmlink
