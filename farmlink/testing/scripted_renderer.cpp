/*
 * Plays back prepared answers to data requests and writes the render and stream calls into a
 * shared transcript. script() fills one queue per request kind; getRenderData takes answers from
 * its front and uses whenDone once it is empty. The distributed renderer leaves the making of
 * streams, sequences and frames to its base class, but keeps copies of the scene and the stream
 * request. Mutexes guard the scripts and these copies, atomics the counters.
 */
#include "testing/scripted_renderer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport/wire_format.h"
#include "zeth/sequence_data.h"

namespace farmlink {

std::string printable(const uint8_t* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    // The backslash is escaped as well, as \x5c, so that \x in the result can only begin an
    // escaped byte.
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      text += char(bytes[i]);
    } else {
      // Room for four characters, such as \x0a, and the terminating null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
      text += escaped;
    }
  }
  return text;
}

RenderAnswer RenderAnswer::frame(uint32_t number) {
  std::vector<uint8_t> data(8);
  storeU32(data.data(), 8);
  storeU32(data.data() + 4, number);
  return bytes(std::move(data));
}

// The end index is stored low word first: 0x100000002 puts 2 at offset 8 and 1 at offset 12. The
// word at offset 4 keeps the vector's zero fill, and extra starts at offset 16.
RenderAnswer RenderAnswer::changes(uint64_t endIndex, const std::string& extra) {
  std::vector<uint8_t> data(16 + extra.size());
  std::memcpy(data.data(), "ZETH", 4);
  storeU32(data.data() + 8, uint32_t(endIndex));
  storeU32(data.data() + 12, uint32_t(endIndex >> 32));
  if (!extra.empty()) std::memcpy(data.data() + 16, extra.data(), extra.size());
  return bytes(std::move(data));
}

// ---- the renderer handle ----

ScriptedRenderer::ScriptedRenderer(Transcript& transcript) : transcript_(transcript) {
  liveLink.owner = this;
}

void ScriptedRenderer::script(uint32_t kind, std::vector<RenderAnswer> answers, RenderAnswer whenDone) {
  std::lock_guard<std::mutex> guard(lock_);
  // The table holds kinds 0 to 5. A request of a higher kind gets a default RenderAnswer, which is
  // the end code without data.
  if (kind >= 6) return;
  scripts_[kind].answers.assign(answers.begin(), answers.end());
  scripts_[kind].whenDone = std::move(whenDone);
}

void ScriptedRenderer::setDuringRender(std::function<void(int)> action) {
  std::lock_guard<std::mutex> guard(lock_);
  duringRender_ = std::move(action);
}

// With active false the interface is still handed out, but its isActive returns 0. Before the
// first call newInterface gives null for it.
void ScriptedRenderer::offerLiveLink(bool active) {
  liveLinkOffered_.store(true);
  liveLink.active.store(active ? 1 : 0);
}

PluginInterface* ScriptedRenderer::newInterface(InterfaceID id) {
  if (id == EXT_LIVE_LINK_INTERFACE) return liveLinkOffered_.load() ? &liveLink : nullptr;
  return ZethPluginRenderer::newInterface(id);
}

int ScriptedRenderer::beginSequence(ZUtils::ZethSequenceData* sequence) {
  transcript_.add("beginSequence session=%d", sequence ? sequence->sessionFlag : -1);
  return ZethPluginRenderer::beginSequence(sequence);
}

int ScriptedRenderer::beginFrame(ZUtils::ZethFrameData* frame) {
  frameNumber_ = frame ? frame->frameNumber : -1;
  transcript_.add("beginFrame %d", frameNumber_);
  return 1;
}

int ScriptedRenderer::renderImage(void*) {
  transcript_.add("renderImage %d", frameNumber_);
  std::function<void(int)> action;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The action is copied so that it runs without the lock; it may then call script or
    // setDuringRender, and getRenderData is not held up while it runs.
    action = duringRender_;
  }
  if (action) action(frameNumber_);
  return 1;
}

int ScriptedRenderer::endFrame() {
  transcript_.add("endFrame %d", frameNumber_);
  return 1;
}

int ScriptedRenderer::endSequence() {
  transcript_.add("endSequence");
  return ZethPluginRenderer::endSequence();
}

int ScriptedRenderer::getRenderData(const ZUtils::ZENodeID*, const void* request, void** data,
                                    uint32_t* length, void*) {
  *data = nullptr;
  *length = 0;
  const auto* bytes = static_cast<const uint8_t*>(request);
  const uint32_t size = loadU32(bytes);
  // The request's first word is its size and limits what may be read: the kind ends at byte 12,
  // the value at byte 24. A shorter request counts as kind 0 or value 0.
  const uint32_t kind = size >= 12 ? loadU32(bytes + 8) : 0;
  // The low word comes first: 5 at offset 16 and 1 at offset 20 give 0x100000005.
  const uint64_t value = size >= 24 ? uint64_t(loadU32(bytes + 16)) | uint64_t(loadU32(bytes + 20)) << 32 : 0;
  RenderAnswer answer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (kind < 6) {
      Script& script = scripts_[kind];
      if (script.answers.empty()) {
        answer = script.whenDone;
      } else {
        answer = std::move(script.answers.front());
        script.answers.pop_front();
      }
    }
    // A request answered the same way again (a retry) is written once.
    const bool repeated = kind == lastKind_ && answer.code == lastCode_ && !answer.hasData;
    lastKind_ = kind;
    // -1 replaces the code of an answer with data, so that a following answer without data is not
    // compared with that code.
    lastCode_ = answer.hasData ? -1 : answer.code;
    // Writing under the lock keeps the transcript in the order in which the answers were taken.
    if (!repeated)
      transcript_.add("getRenderData kind=%u word3=%u value=%llu answer=%d bytes=%zu", kind,
                      size >= 16 ? loadU32(bytes + 12) : 0, static_cast<unsigned long long>(value),
                      answer.code, answer.hasData ? answer.data.size() : size_t(0));
  }
  // Empty data still gets a one-byte allocation, so its pointer differs from the null of an answer
  // without data.
  if (answer.hasData) {
    *data = std::malloc(answer.data.empty() ? 1 : answer.data.size());
    if (!answer.data.empty()) std::memcpy(*data, answer.data.data(), answer.data.size());
    *length = uint32_t(answer.data.size());
  }
  return answer.code;
}

// ---- the distributed renderer ----

ScriptedDistributedRenderer::ScriptedDistributedRenderer(Transcript& transcript) : transcript_(transcript) {
  addInterface(&activation_, 0);
}

ScriptedDistributedRenderer::~ScriptedDistributedRenderer() = default;

PluginInterface* ScriptedDistributedRenderer::newInterface(InterfaceID id) {
  return ZethDistributedRenderer::newInterface(id);
}

void ScriptedDistributedRenderer::Activation::activate() {
  // deactivate takes this back, so activeCount() returns to 0 once the calls balance.
  owner_.activeCount_.fetch_add(1);
  owner_.transcript_.add("activate");
}

void ScriptedDistributedRenderer::Activation::deactivate() {
  owner_.activeCount_.fetch_sub(1);
  owner_.transcript_.add("deactivate");
}

PStream* ScriptedDistributedRenderer::createStream(int side, const void* request, uint32_t length) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto* bytes = static_cast<const uint8_t*>(request);
    // A null request gives an empty copy, whatever its length says.
    request_.assign(bytes, bytes + (bytes ? length : 0));
  }
  transcript_.add("createStream side=%d request=%u bytes", side, length);
  PStream* stream = ZethMemStreamDistributedRenderer::createStream(side, request, length);
  // Null results are not counted here or in releaseStream, so streamsAlive() is the number of
  // streams made and not yet released.
  if (stream) streamsAlive_.fetch_add(1);
  return stream;
}

void ScriptedDistributedRenderer::releaseStream(PStream* stream, int side, int failed) {
  transcript_.add("releaseStream failed=%d", failed);
  if (stream) streamsAlive_.fetch_sub(1);
  ZethMemStreamDistributedRenderer::releaseStream(stream, side, failed);
}

void ScriptedDistributedRenderer::sceneStreamReceived(PStream* stream) {
  std::vector<uint8_t> bytes(size_t(stream->GetSize()));
  stream->Open();
  int32_t got = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), int32_t(bytes.size()), got);
  stream->Close();
  // Cut to the count actually read, so that a short read leaves no zero bytes at the end of the
  // scene.
  bytes.resize(size_t(got));
  transcript_.add("sceneStreamReceived %zu bytes: %s", bytes.size(),
                  printable(bytes.data(), bytes.size()).c_str());
  // The lock covers only the handover: sceneBytes() sees the former scene or the whole new one.
  std::lock_guard<std::mutex> guard(lock_);
  scene_ = std::move(bytes);
}

void ScriptedDistributedRenderer::endOfSession() {
  transcript_.add("endOfSession");
}

ZUtils::ZethSequenceData* ScriptedDistributedRenderer::makeSequenceData(const void* bytes, uint32_t length) {
  transcript_.add("makeSequenceData %u bytes: %s", length,
                  printable(static_cast<const uint8_t*>(bytes), length).c_str());
  return ZethMemStreamDistributedRenderer::makeSequenceData(bytes, length);
}

ZUtils::ZethFrameData* ScriptedDistributedRenderer::makeFrameData(const void* bytes, uint32_t length) {
  // The base class goes first because the transcript line needs the frame's number; -1 stands for
  // a null frame.
  ZUtils::ZethFrameData* frame = ZethMemStreamDistributedRenderer::makeFrameData(bytes, length);
  transcript_.add("makeFrameData frame=%d", frame ? frame->frameNumber : -1);
  return frame;
}

void ScriptedDistributedRenderer::threadStart() {
  transcript_.add("threadStart");
}

void ScriptedDistributedRenderer::applyChanges(const void* block, uint32_t size, int flag) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  // The end index is read only from a block of at least 16 bytes that begins with ZETH; for others
  // 0 is written.
  const uint64_t end = size >= 16 && std::memcmp(bytes, "ZETH", 4) == 0
                           ? uint64_t(loadU32(bytes + 8)) | uint64_t(loadU32(bytes + 12)) << 32
                           : 0;
  // The text leaves out the first 16 bytes when there are that many: a block of 20 bytes shows its
  // last 4, one of 10 bytes shows all 10.
  transcript_.add("applyChanges %u bytes flag=%d end=%llu: %s", size, flag,
                  static_cast<unsigned long long>(end),
                  printable(bytes + (size >= 16 ? 16 : 0), size >= 16 ? size - 16 : size).c_str());
}

std::vector<uint8_t> ScriptedDistributedRenderer::sceneBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return scene_;
}

std::vector<uint8_t> ScriptedDistributedRenderer::sceneRequest() const {
  std::lock_guard<std::mutex> guard(lock_);
  return request_;
}

}  // namespace farmlink
