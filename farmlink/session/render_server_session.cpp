// RenderServer: one render session, from the scene stream to the last frame, and its closing.
#include <cstdlib>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "transport/wire_format.h"
#include "win/sync.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"
#include "zeth/sequence_data.h"

using namespace farmlink;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

namespace {

// Kinds of data the server asks the renderer handle for.
enum RenderDataKind : uint32_t {
  // The kinds fall into two shapes: frame parameters are asked for with the last frame number in
  // word 3 and no value, while the sequence parameters carry the client version and the two change
  // kinds the change index reached.
  kFrameParams = 2,
  kSequenceParams = 3,
  kSceneChanges = 4,
  kFrameChanges = 5
};

// A request of four words and, with a value, a 64-bit value after them; the first
// word is the request's size.
struct RenderDataRequest {
  // Sized for the longer form; without a value the last 8 bytes are zero and lie outside the size
  // stated in the first word.
  uint8_t bytes[24];

  RenderDataRequest(uint32_t kind, uint32_t word3) : RenderDataRequest(kind, word3, 0, false) {}
  // A value of 0 still counts as a value, so the first change request, at index 0, has the same
  // 24-byte form as the later ones.
  RenderDataRequest(uint32_t kind, uint32_t word3, uint64_t value)
      : RenderDataRequest(kind, word3, value, true) {}

 private:
  // Scene changes from index 3 give the words 24, 2, 4, 0, 3, 0; the frame after frame 1 gives 16,
  // 2, 2, 1 and two zero words. The value goes low half first.
  RenderDataRequest(uint32_t kind, uint32_t word3, uint64_t value, bool withValue) {
    storeU32(bytes, withValue ? 24 : 16);
    storeU32(bytes + 4, 2);
    storeU32(bytes + 8, kind);
    storeU32(bytes + 12, word3);
    storeU32(bytes + 16, uint32_t(value));
    storeU32(bytes + 20, uint32_t(value >> 32));
  }
};

// The end index a change block carries: the u64 at offset 8 of a "ZETH" block of
// at least 16 bytes, else 0.
uint64_t blockEndIndex(const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The length test comes first, so a short block is not read at all. The 0 it yields is not above
  // the caller's change index, which ends the caller's loop instead of moving the index back.
  if (length < 16 || std::memcmp(bytes, "ZETH", 4) != 0) return 0;
  return uint64_t(loadU32(bytes + 8)) | uint64_t(loadU32(bytes + 12)) << 32;
}

// Activates the distributed renderer for as long as it is in scope.
class ActiveScope {
 public:
  // With no renderer, or one that does not offer the interface, active_ stays null and the scope
  // does nothing at either end.
  explicit ActiveScope(ZUtils::ZethDistributedRenderer* renderer)
      : active_(renderer ? static_cast<ZUtils::DistributedRendererSetActiveInterface*>(
                               renderer->newInterface(EXT_DIST_REND_SET_ACTIVE_INTERFACE))
                         : nullptr) {
    if (active_) active_->activate();
  }
  ~ActiveScope() {
    if (active_) active_->deactivate();
  }
  // A copy would deactivate the renderer a second time for one activation.
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  ZUtils::DistributedRendererSetActiveInterface* active_;
};

}  // namespace

// Whatever the answer is, the caller frees *data with std::free. With no renderer the answer is
// kRenderDataEnd, so the loops that retry on a pending answer stop.
int RenderServer::renderData(const void* request, void** data, uint32_t* length) {
  const ZUtils::ZENodeID zero;
  *data = nullptr;
  *length = 0;
  const int answer =
      renderer_ ? renderer_->getRenderData(&zero, request, data, length, nullptr) : ZUtils::kRenderDataEnd;
  if (!*data) *length = 0;
  return answer;
}

// Runs the whole session on the calling thread: it returns once the session is dropped, because no
// scene came, or closed after the last frame.
void RenderServer::receiveScene(DRMessage&) {
  // Comes first so that it goes last: the renderer is deactivated after closeSession() or
  // dropSession() has called endOfSession().
  ActiveScope active(distributedRenderer_);
  const uint64_t client = currentClient_.load();
  char from[16];
  connectionText(client, from);
  report(ZUtils::kLevelInfo, "Receiving DR scene from %s", from);

  // The low two bits of the word are flags and the 24 above them the version: 0x4C09 gives version
  // 0x1302 with flag 1. After the mask the upper half stored at request + 8 is zero.
  const uint64_t clientVersion = (clientVersion_.load() >> 2) & 0xFFFFFF;
  uint8_t request[12];
  storeU32(request, 1);
  storeU32(request + 4, uint32_t(clientVersion));
  storeU32(request + 8, uint32_t(clientVersion >> 32));
  DRMessage result;
  const int received = receiveStream(result, client, kSceneStreamType, request, sizeof request, nullptr);
  // Both are needed: a stream can end with a message of another type. Without a scene the session
  // is dropped, so no TM_RENDER_DONE is posted and the received assets are not gone through.
  if (!received || result.type != TM_PROCESS_STREAM) {
    report(ZUtils::kLevelError, "Error receiving DR scene (%i), closing DR session", received);
    dropSession();
    return;
  }

  // From here startAsset() accepts requests, in time for assets needed while the sequence is made;
  // closeSession() turns it off again.
  setTransfer(true);
  sendServerText("Scene loaded; starting render");

  // The one index runs through the session: fetchSequence() moves it past the scene's changes and
  // runFrames() goes on from there.
  uint64_t changeIndex = 0;
  ZUtils::ZethSequenceData* sequence = fetchSequence(changeIndex);
  if (!sequence) {
    report(ZUtils::kLevelDebug, "[DR] sequence data is NULL, aborting");
  } else {
    // The flag and the running state are set before beginSequence(), so the renderer finds them in
    // the sequence it is handed.
    sequence->sessionFlag = 1;
    ZUtils::setProgressState(sequence->progress, ZUtils::kProgressRunning);
    report(ZUtils::kLevelDebug, "[DR] Calling beginSeqeunce()");
    if (renderer_) renderer_->beginSequence(sequence);
    fixCacheLimits();
    runFrames(sequence, changeIndex);
  }
  // Also reached without a sequence, so the client is told of the end in that case too.
  closeSession();
}

// Works in two stages: the parameters are asked for until they are ready, then the change blocks
// are applied. changeIndex is left at the last index reached, and null means that the render does
// not start.
ZUtils::ZethSequenceData* RenderServer::fetchSequence(uint64_t& changeIndex) {
  report(ZUtils::kLevelDebug, "[DR] getting sequence data...");
  const uint32_t minimum =
      distributedRenderer_ ? uint32_t(distributedRenderer_->minSequenceParamSize(nullptr, 0)) : 4;
  const uint64_t clientVersion = (clientVersion_.load() >> 2) & 0xFFFFFF;
  const RenderDataRequest request(kSequenceParams, 0, clientVersion);
  void* data = nullptr;
  uint32_t length = 0;
  int answer = renderData(request.bytes, &data, &length);
  // Not ready: asked again for as long as the render goes on.
  while (answer == ZUtils::kRenderDataPending && !isAborted()) {
    // renderData() overwrites the pointer, so the buffer of the last answer is freed before asking
    // again.
    std::free(data);
    win::Sleep(timing().dataRetryMs);
    answer = renderData(request.bytes, &data, &length);
  }
  ZUtils::ZethSequenceData* sequence = nullptr;
  if (answer == ZUtils::kRenderDataReady && data && length >= minimum && distributedRenderer_)
    sequence = distributedRenderer_->makeSequenceData(data, length);
  else
    report(ZUtils::kLevelError, "[DR] Failed to receive sequence params");
  std::free(data);
  if (answer != ZUtils::kRenderDataReady) return sequence;

  // The scene's changes so far; with a live link they are polled until the first
  // frame is asked for, so that the scene is current when it renders.
  uint64_t logged = ~uint64_t(0);
  ZUtils::LiveLinkInterface* liveLink =
      renderer_ ? static_cast<ZUtils::LiveLinkInterface*>(renderer_->newInterface(EXT_LIVE_LINK_INTERFACE))
                : nullptr;
  while (true) {
    if (ZUtils::progressState(progress_) != 0 || isAborted()) {
      report(ZUtils::kLevelDebug, "[DR] aborted while fetching changes");
      return nullptr;
    }
    if (changeIndex != logged) {
      report(ZUtils::kLevelDebug, "[DR] fetching changes (now at %llu)",
             static_cast<unsigned long long>(changeIndex));
      logged = changeIndex;
    }
    const RenderDataRequest changes(kSceneChanges, 0, changeIndex);
    const int changeAnswer = renderData(changes.bytes, &data, &length);
    if (changeAnswer == ZUtils::kRenderDataReady && data) {
      const uint64_t end = blockEndIndex(data, length);
      if (distributedRenderer_) distributedRenderer_->applyChanges(data, length, 1);
      std::free(data);
      // With blocks ending at 3, 5 and 5, the index goes from 0 to 3 to 5; the third block is
      // applied too, but does not move the index and so ends the fetch.
      if (end > changeIndex) {
        changeIndex = end;
        continue;
      }
      report(ZUtils::kLevelDebug, "[DR] final data index %llu", static_cast<unsigned long long>(changeIndex));
      return sequence;
    }
    std::free(data);
    // Pending and kRenderDataFour mean there are no changes now, and the sequence can be used;
    // other answers, and a ready one without data, give up the render.
    if (changeAnswer != ZUtils::kRenderDataPending && changeAnswer != ZUtils::kRenderDataFour) return nullptr;
    // An active live link turns a pending answer into a wait. Without one the same answer ends the
    // fetch and the sequence is returned as it stands.
    if (changeAnswer == ZUtils::kRenderDataPending && liveLink && liveLink->isActive()) {
      win::Sleep(timing().liveLinkPollMs);
      continue;
    }
    return sequence;
  }
}

// The low byte of the word is the limit type. The sequence's own limits win when the bits above
// that byte are zero and its type is not 0: 0x101 keeps the client's type 1, while 0x001 gives way
// to them. deleteReceivedAssets() applies the result, and type 0 there means no limit.
void RenderServer::fixCacheLimits() {
  const uint32_t word = cacheLimitWord_.load();
  ZUtils::ZethSequenceData* own = renderer_ ? renderer_->currentSequenceData.load() : nullptr;
  auto* limits = own ? static_cast<ZUtils::ZethSequenceCacheLimits*>(
                           own->newInterface(ZUtils::EXT_SEQUENCE_ASSETS_CACHE_LIMITS))
                     : nullptr;
  if ((word >> 8) == 0 && limits && limits->limitType != 0) {
    limitType_.store(uint32_t(limits->limitType));
    limitValue_.store(limits->limitValue);
  } else {
    limitType_.store(word & 0xFF);
    limitValue_.store(cacheLimitFloat_.load());
  }
}

// Each turn fetches a frame, begins it, renders it and ends it. The ways out of the loop all meet
// at endSequence(), so the beginSequence() before is matched after an abort as well.
void RenderServer::runFrames(ZUtils::ZethSequenceData* sequence, uint64_t& changeIndex) {
  // A frame paused (state 5) goes on after a pause check, and the next frame resumes.
  auto stopped = [sequence] {
    const int state = ZUtils::progressState(sequence->progress);
    if (state == ZUtils::kProgressResumeFrame) {
      ZUtils::setProgressState(sequence->progress, ZUtils::kProgressRunning);
      return 0;
    }
    return state != 0 ? 1 : 0;
  };
  // A start value that no ordinary frame number equals, so fetchFrameData() does not take the
  // first frame for a repeat.
  uint32_t frameNumber = 0x80000000u;
  bool resume = false;
  while (!isAborted()) {
    if (stopped()) break;
    report(ZUtils::kLevelDebug, "[DR] getting frame data...");
    ZUtils::ZethFrameData* frame = fetchFrameData(sequence, frameNumber, changeIndex);
    report(ZUtils::kLevelDebug, "[DR] frame number is %i", int(frameNumber));
    if (!frame) {
      ZUtils::setProgressState(sequence->progress, ZUtils::kProgressStopped);
      report(ZUtils::kLevelDebug, "[DR] frame data is NULL, aborting");
      break;
    }
    const int state = ZUtils::progressState(sequence->progress);
    if (state == ZUtils::kProgressResumeFrame) {
      ZUtils::setProgressState(sequence->progress, ZUtils::kProgressRunning);
      continue;
    }
    if (state != 0) break;
    char text[64];
    std::snprintf(text, sizeof text, "Starting frame %i", frame->frameNumber);
    sendServerText(text);
    report(ZUtils::kLevelDebug, "[DR] Calling beginFrame()");
    if (resume) sequence->resumeFlag = 1;
    if (renderer_) renderer_->beginFrame(frame);
    // The mark covers renderImage() alone, not the beginning and end of the frame.
    renderingFrame_.store(1);
    report(ZUtils::kLevelDebug, "[DR] Calling renderImage()");
    if (renderer_) renderer_->renderImage(distributedRenderer_ ? distributedRenderer_->imageData() : nullptr);
    renderingFrame_.store(0);
    report(ZUtils::kLevelDebug, "[DR] Calling endFrame()");
    // The resume request is noted and the state set back to running here; left in place, it would
    // read as a stop in the change loop of the next fetchFrameData().
    resume = ZUtils::progressState(progress_) == ZUtils::kProgressResumeFrame;
    if (resume) ZUtils::setProgressState(progress_, ZUtils::kProgressRunning);
    if (renderer_) renderer_->endFrame();
  }
  report(ZUtils::kLevelDebug, "[DR] Calling endSeqeunce()");
  if (renderer_) renderer_->endSequence();
}

// frameNumber goes in as the last frame and comes out as the new one. The frame is made first,
// then its changes are applied. Null ends the render.
ZUtils::ZethFrameData* RenderServer::fetchFrameData(ZUtils::ZethSequenceData* sequence, uint32_t& frameNumber,
                                                    uint64_t& changeIndex) {
  if (!sequence || !distributedRenderer_) return nullptr;
  const uint32_t minimum = uint32_t(distributedRenderer_->minFrameDataSize(0));
  ZUtils::ZethFrameData* frame = nullptr;
  while (!frame) {
    if (ZUtils::progressState(sequence->progress) != 0 || isAborted()) return nullptr;
    const RenderDataRequest request(kFrameParams, frameNumber);
    void* data = nullptr;
    uint32_t length = 0;
    const int answer = renderData(request.bytes, &data, &length);
    if (answer == ZUtils::kRenderDataPending) {
      std::free(data);
      win::Sleep(timing().dataRetryMs);
      continue;
    }
    if (answer != ZUtils::kRenderDataReady) {
      std::free(data);
      return nullptr;
    }
    // The frame number is read from bytes 4 to 7, hence at least 8 bytes whatever minimum the
    // renderer names.
    if (!data || length < 8 || length < minimum) {
      report(ZUtils::kLevelError, "[DR] Failed to receive frame params");
      std::free(data);
      return nullptr;
    }
    const uint32_t number = loadU32(static_cast<const uint8_t*>(data) + 4);
    if (number == frameNumber) {
      // The same frame again: wait for the next one.
      std::free(data);
      win::Sleep(timing().dataRetryMs);
      continue;
    }
    frameNumber = number;
    frame = distributedRenderer_->makeFrameData(data, length);
    std::free(data);
    if (!frame) return nullptr;
  }

  int answer = ZUtils::kRenderDataReady;
  while (true) {
    if (ZUtils::progressState(progress_) != 0 || isAborted()) {
      report(ZUtils::kLevelDebug, "[DR] aborted while fetching frame changes");
      return nullptr;
    }
    report(ZUtils::kLevelDebug, "[DR] fetching frame changes (now at %llu)",
           static_cast<unsigned long long>(changeIndex));
    // frameNumber is already the new frame's here, so the changes asked for belong to the frame
    // just made.
    const RenderDataRequest changes(kFrameChanges, frameNumber, changeIndex);
    void* data = nullptr;
    uint32_t length = 0;
    answer = renderData(changes.bytes, &data, &length);
    if (answer != ZUtils::kRenderDataReady || !data || length == 0) {
      std::free(data);
      break;
    }
    const uint64_t end = blockEndIndex(data, length);
    distributedRenderer_->applyChanges(data, length, 0);
    std::free(data);
    // From index 5, a block ending at 6 moves the index and asks again; a block ending at 6 once
    // more is applied and ends the fetch.
    if (changeIndex >= end) {
      report(ZUtils::kLevelDebug, "[DR] final data index %llu", static_cast<unsigned long long>(changeIndex));
      return frame;
    }
    changeIndex = end;
  }
  if (changeIndex != 0)
    report(ZUtils::kLevelDebug, "[DR] final frame data index %llu",
           static_cast<unsigned long long>(changeIndex));
  // The loop was left without a further block: pending and kRenderDataFour mean that the frame has
  // its changes, and other answers end the render.
  return answer == ZUtils::kRenderDataPending || answer == ZUtils::kRenderDataFour ? frame : nullptr;
}

// ---- closing ----

void RenderServer::dropSession() {
  const uint64_t client = currentClient_.load();
  if (client) disconnect(client);
  {
    // The id and the client change together under the lock, so a reader that holds it does not see
    // one without the other.
    CriticalSectionLock guard(&sessionLock_);
    setSessionId(0);
    currentClient_.store(kNoConnection);
  }
  if (distributedRenderer_) distributedRenderer_->endOfSession();
  broadcastStarted();
  // The abort belongs to the session that ends here; left set, it would carry over into the next
  // one.
  aborted_.store(0);
}

void RenderServer::closeSession() {
  // Turned off first, so that startAsset() takes no new file while the list of received ones is
  // being closed.
  setTransfer(false);
  ErrorCode ignored;
  const uint64_t client = currentClient_.load();
  // The 1 tells the client that its session was carried out. This and the text are posted before
  // the disconnect, while there is still a connection to carry them.
  postMessage(ignored, client, TM_RENDER_DONE, 1, 0, 0, nullptr, 0);
  sendServerText("Render completed");
  char from[16];
  connectionText(client, from);
  report(ZUtils::kLevelInfo, "Closing DR session from %s", from);
  if (client) disconnect(client);
  {
    CriticalSectionLock guard(&sessionLock_);
    setSessionId(0);
    currentClient_.store(kNoConnection);
  }
  if (distributedRenderer_) distributedRenderer_->endOfSession();
  // Runs before the broadcast, which invites the next client, so the old session's files are dealt
  // with first. With 0 a file that cannot be removed stays listed for a later attempt.
  deleteReceivedAssets(0);
  report(ZUtils::kLevelDebug, "Broadcasting TM_SERVER_STARTED after render");
  broadcastStarted();
  aborted_.store(0);
}
