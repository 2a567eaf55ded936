// The renderer bases a render server drives: their table order, the distributed
// renderer's defaults and the sequence's interfaces and progress state.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "zeth/distributed_renderer.h"
#include "zeth/plugin_renderer.h"
#include "zeth/sequence_data.h"

namespace {

using namespace ZUtils;

// The Itanium pointer to a virtual member holds 1 + its byte offset in the table
// and the destructor takes two entries: the index is one above the operation's
// number as the transport counts it (one entry for the destructor).
template <class F>
int operationNumber(F member) {
  // With 8-byte pointers, the entry at byte offset 16 gives raw 17, index 2 and so operation 1.
  uintptr_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  return static_cast<int>((raw - 1) / sizeof(void*)) - 1;
}

TEST(RendererBases, OperationsKeepTheNumbersTheTransportCalls) {
  // The numbers are written out rather than derived, so that reordering the class's virtual
  // functions fails here instead of sending a transport call to the wrong operation.
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::newInterface), 1);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::createStream), 5);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::releaseStream), 6);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::sceneStreamReceived), 7);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::endOfSession), 8);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::makeSequenceData), 11);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::minSequenceParamSize), 14);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::threadStart), 16);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::workLimit), 18);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::hostRemoved), 22);
  EXPECT_EQ(operationNumber(&ZethDistributedRenderer::applyChanges), 24);
  // These interfaces are classes with tables of their own, so their numbering does not continue
  // the renderer's.
  EXPECT_EQ(operationNumber(&DistributedRendererSetActiveInterface::activate), 5);
  EXPECT_EQ(operationNumber(&DistributedRendererSetActiveInterface::deactivate), 6);
  EXPECT_EQ(operationNumber(&LiveLinkInterface::isActive), 5);
  EXPECT_EQ(operationNumber(&ZethPluginRenderer::newInterface), 1);
  // Here the neighbours are compared instead of fixed numbers: the three operations must follow
  // one another, with exactly one more between renderImage and endSequence.
  EXPECT_EQ(operationNumber(&ZethPluginRenderer::beginSequence) + 1,
            operationNumber(&ZethPluginRenderer::beginFrame));
  EXPECT_EQ(operationNumber(&ZethPluginRenderer::beginFrame) + 1,
            operationNumber(&ZethPluginRenderer::renderImage));
  EXPECT_EQ(operationNumber(&ZethPluginRenderer::renderImage) + 2,
            operationNumber(&ZethPluginRenderer::endSequence));
}

// A stand-in memory stream: records that it was made and freed.
int gStreamsAlive = 0;
// Keeps the block size it was built with, so a test can read what the renderer asked for, and
// counts live objects so that a missing or doubled release shows.
struct FakeMemStream {
  explicit FakeMemStream(int32_t blockSize) : blockSize(blockSize) { ++gStreamsAlive; }
  ~FakeMemStream() { --gStreamsAlive; }
  int32_t blockSize;
};

}  // namespace

// The template's casts need the stream type to be a PStream; the fake stands in.
class PStream : public FakeMemStream {
 public:
  using FakeMemStream::FakeMemStream;
};

namespace {

TEST(DistributedRenderer, DefaultsAnswerAsARendererOfItsOwnScene) {
  ZethMemStreamDistributedRenderer<PStream> renderer;
  // None of the arguments gives a block size; the value checked below is the renderer's own
  // choice.
  PStream* stream = renderer.createStream(0, "request", 7);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->blockSize, 0x100000);
  EXPECT_EQ(gStreamsAlive, 1);
  // The renderer that made the stream also destroys it, which brings the live count back to 0.
  renderer.releaseStream(stream, 0, 1);
  EXPECT_EQ(gStreamsAlive, 0);

  int out = 0;
  // The answer depends on the pointer: without one it is 4, with one it is 1 and a 1 is also
  // written through it.
  EXPECT_EQ(renderer.minSequenceParamSize(nullptr, 0), 4);
  EXPECT_EQ(renderer.minSequenceParamSize(&out, 0), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(renderer.minFrameDataSize(0), 8);
  EXPECT_EQ(renderer.minFrameDataSize(1), 1);
  EXPECT_EQ(renderer.customStreamSource("x", 1), nullptr);
  // The bytes are ignored and the renderer's own member comes back, so the caller gets a pointer
  // it must not free.
  EXPECT_EQ(renderer.makeSequenceData("ignored", 7), &renderer.sequence);
  EXPECT_NE(renderer.imageData(), nullptr);
  renderer.setWorkLimit(3);
  // The limit and the work left are separate values, and a negative one is kept as given.
  renderer.setWorkLeft(-2);
  EXPECT_EQ(renderer.workLimit(), 3);
  EXPECT_EQ(renderer.workLeft(), -2);
}

TEST(DistributedRenderer, FrameDataIsNumberedByItsBytes) {
  ZethMemStreamDistributedRenderer<PStream> renderer;
  const uint8_t bytes[8] = {1, 2, 3, 4, 0x2A, 0x01, 0, 0};
  // The number sits in the last four of the eight bytes, lowest byte first: 0x2A + 0x01 * 256 =
  // 0x12A. The first four bytes do not affect it.
  EXPECT_EQ(renderer.makeFrameData(bytes, 8), &renderer.frame);
  EXPECT_EQ(renderer.frame.frameNumber, 0x12A);
  // Too short to carry a number: the frame keeps the one it has.
  renderer.makeFrameData(bytes, 7);
  EXPECT_EQ(renderer.frame.frameNumber, 0x12A);
  renderer.frame.setDefaults();
  EXPECT_EQ(renderer.frame.frameNumber, 0);
}

TEST(SequenceData, AnswersOnlyTheInterfacesItOffers) {
  ZethSequenceData sequence;
  // The assets member exists from the start, but a lookup finds it only after it has been offered.
  EXPECT_EQ(sequence.newInterface(EXT_SEQUENCE_ASSETS), nullptr);
  EXPECT_EQ(sequence.newInterface(EXT_SEQUENCE_ASSETS_CACHE_LIMITS), nullptr);
  EXPECT_EQ(sequence.newInterface(EXT_SEQUENCE_HOSTS), nullptr);
  sequence.offerAssets(1, 0);
  sequence.offerAssets(1, 1);  // offered once, values replaced
  sequence.offerCacheLimits(2, 1, 7.5f);
  sequence.offerHosts(3);
  auto* assets = static_cast<ZethSequenceAssets*>(sequence.newInterface(EXT_SEQUENCE_ASSETS));
  // The interface is a member of the sequence, so it lives exactly as long as the sequence does.
  ASSERT_EQ(assets, &sequence.assets);
  EXPECT_EQ(assets->getOwner(), &sequence);
  EXPECT_EQ(assets->cacheAssets, 1);
  auto* limits =
      static_cast<ZethSequenceCacheLimits*>(sequence.newInterface(EXT_SEQUENCE_ASSETS_CACHE_LIMITS));
  ASSERT_NE(limits, nullptr);
  EXPECT_EQ(limits->limitType, 2);
  EXPECT_FLOAT_EQ(limits->limitValue, 7.5f);
  EXPECT_EQ(static_cast<ZethSequenceHosts*>(sequence.newInterface(EXT_SEQUENCE_HOSTS))->waitFlags, 3);
  // One removal is enough although assets were offered twice, which shows that the second offer
  // added no second entry to the list.
  sequence.removeInterface(&sequence.assets);
  EXPECT_EQ(sequence.newInterface(EXT_SEQUENCE_ASSETS), nullptr);

  // The flags and the state are first moved away from their defaults, and hosts are still on
  // offer, so that each check after setDefaults can detect a reset that did not happen.
  sequence.sessionFlag = sequence.resumeFlag = 1;
  setProgressState(sequence.progress, kProgressResumeFrame);
  sequence.setDefaults();
  EXPECT_EQ(sequence.newInterface(EXT_SEQUENCE_HOSTS), nullptr);
  EXPECT_EQ(sequence.sessionFlag + sequence.resumeFlag, 0);
  EXPECT_EQ(progressState(sequence.progress), kProgressRunning);
}

// Starts at -1 so that a listener nobody has called can be told from one that was sent 0.
struct StateListener : ProgressListener {
  void onProgressNotify(int value) override { last = value; }
  int last = -1;
};

TEST(SequenceData, ProgressStateIsKeptAndReachesListeners) {
  ZethSequenceData sequence;
  StateListener listener;
  // The listener is attached directly to the callback, which shows that setProgressState notifies
  // through it as well as storing the state.
  sequence.progress->addListener(&listener);
  EXPECT_EQ(progressState(sequence.progress), 0);
  setProgressState(sequence.progress, kProgressAbortFrame);
  EXPECT_EQ(progressState(sequence.progress), kProgressAbortFrame);
  EXPECT_EQ(listener.last, kProgressAbortFrame);
  // A missing callback reads as state 0, the same answer as a fresh sequence gives.
  EXPECT_EQ(progressState(nullptr), 0);
  setProgressState(nullptr, 1);  // no callback: nothing happens
}

TEST(PluginRenderer, KeepsTheCurrentSequenceUntilItEnds) {
  ZethPluginRenderer renderer;
  ZethSequenceData sequence;
  EXPECT_EQ(renderer.beginSequence(&sequence), 1);
  // The renderer holds the caller's pointer and not a copy, so the sequence has to outlive the
  // stretch between begin and end.
  EXPECT_EQ(renderer.currentSequenceData.load(), &sequence);
  // Both outputs start with something in them, so that the checks below prove they were cleared
  // and not merely left alone.
  void* data = &sequence;
  uint32_t length = 9;
  // With no render data to give, the base answers the end at once and clears the pointer and the
  // length.
  EXPECT_EQ(renderer.getRenderData(nullptr, nullptr, &data, &length, nullptr), kRenderDataEnd);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(renderer.endSequence(), 1);
  EXPECT_EQ(renderer.currentSequenceData.load(), nullptr);
}

}  // namespace
