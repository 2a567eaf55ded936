// ZENetMan's side of received frames: the dispatcher and the stream transfer.
#include <cstdlib>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/pstream.h"
#include "transport/net_error_text.h"
#include "transport/nm_callback.h"
#include "transport/transport_utils.h"
#include "transport/ze_net_man.h"
#include "zeth/valloc.h"

using namespace farmlink;
using ZUtils::CriticalSectionLock;

namespace {

// Records the reason in the frame and gives the result to return. checkSlot uses only the record,
// so its callers return kFrameRefused themselves.
int refuse(FrameRecord& frame, const char* reason) {
  frame.refusal = reason;
  return kFrameRefused;
}

}  // namespace

int ZENetMan::dispatchFrame(FrameRecord& frame) {
  // Comes before the checks, so the observer also sees frames that are then dropped.
  if (observer_) observer_->onFrame(frame);
  // The handlers below use callback_ without testing it and rely on this line.
  if (!callback_) return 0;
  // A frame whose connection has already gone is dropped, so it cannot take a stream slot that no
  // later close would clear.
  if (frame.key != kBroadcastKey && !connections_.contains(frame.key)) return 0;
  switch (frame.kind) {
    case NM_MESSAGE:
      return dispatchMessage(frame);
    case NM_STREAM_BEGIN:
    case NM_STREAM_NEXT:
    case NM_STREAM_CHUNK:
    case NM_STREAM_END:
    case NM_STREAM_FAILED: {
      // decodeWords reads 24 bytes whatever the frame holds, so the length is checked first. The
      // chunk handler's subtraction relies on this too.
      if (frame.length < kStreamHeaderBytes)
        return refuse(frame, "stream frame shorter than its 24-byte header");
      const StreamHeader header = decodeWords<StreamHeader>(frame.payload);
      if (frame.kind == NM_STREAM_BEGIN) return dispatchStreamBegin(frame, header);
      if (frame.kind == NM_STREAM_NEXT) return dispatchStreamNext(frame, header);
      if (frame.kind == NM_STREAM_CHUNK) return dispatchStreamChunk(frame, header);
      return dispatchStreamEnd(frame, header);
    }
    case NM_GET_HOST_NAME:
      answerHostName(frame.key);
      return 0;
    case NM_HOST_NAME:
      storeHostName(frame);
      return 0;
    // An unknown kind is ignored, not refused, so the connection stays open.
    default:
      return 0;
  }
}

int ZENetMan::dispatchMessage(FrameRecord& frame) {
  // Also keeps the subtraction below from wrapping: a frame of 100 bytes leaves 72 bytes of data.
  if (frame.length < kSessionHeaderBytes) return refuse(frame, "message shorter than its 28-byte header");
  const SessionHeader header = decodeWords<SessionHeader>(frame.payload);
  NetMessage message;
  message.key = frame.key;
  message.peer = frame.peer;
  message.session = header.session;
  message.type = header.type;
  message.flag = header.flag;
  message.a1 = header.a1;
  message.a2 = header.a2;
  message.a3 = header.a3;
  const uint64_t dataLength = frame.length - kSessionHeaderBytes;
  const bool received = frame.detachedData != nullptr;
  if (received) {
    // Received apart already: that block is the copy.
    message.data = frame.detachedData;
    // Ownership moves to the message, so the block has one owner while the callback runs.
    frame.detachedData = nullptr;
    message.length = int32_t(dataLength);
    // The message is still delivered, but with null data and length 0. The limit also keeps the
    // length within int32_t.
    if (dataLength > kLargestMessageCopy) {
      std::free(message.data);
      message.data = nullptr;
      message.length = 0;
    }
  } else if (dataLength > 0 && dataLength <= kLargestMessageCopy) {
    message.data = std::malloc(dataLength);
    if (!message.data) {
      ZUtils::debugOutputPrintf("[ZENetMan] no memory for a message of %llu bytes\n",
                                static_cast<unsigned long long>(dataLength));
      // The message is lost but the connection stays up, since 0 is not a refusal.
      return 0;
    }
    std::memcpy(message.data, frame.payload + kSessionHeaderBytes, dataLength);
    message.length = int32_t(dataLength);
  }
  // Data still in the message afterwards is freed or handed back below, so the callback must not
  // keep a pointer that it leaves there.
  int result = callback_->onNetMessage(message);
  if (received && message.data)
    frame.detachedData = message.data;  // back to the chop, which receives the next large message into it
  else
    std::free(message.data);
  // Only a stop request is passed on; any other result of the callback counts as 0.
  return result == kFrameStop ? kFrameStop : 0;
}

// ---- the source side ----

int ZENetMan::dispatchStreamBegin(FrameRecord& frame, StreamHeader header) {
  const uint8_t* inlineData = nullptr;
  uint32_t inlineLength = 0;
  // An arg of 1 means that a length word and that many bytes follow the stream header.
  if (frame.arg == 1) {
    if (frame.length < kStreamHeaderBytes + 4)
      return refuse(frame, "stream request without its inline length");
    inlineLength = loadU32(frame.payload + kStreamHeaderBytes);
    // Summed in 64 bits: in 32 bits a length of 0xFFFFFFFF plus 28 would wrap to 27 and pass the
    // check.
    if (uint64_t(inlineLength) + kStreamHeaderBytes + 4 > frame.length)
      return refuse(frame, "stream request's inline data runs past the payload");
    inlineData = frame.payload + kStreamHeaderBytes + 4;
  }
  PStream* source = callback_->getNetStream(StreamRole::kSource, header.streamType, inlineData, inlineLength);
  // Entered by hand rather than with a guard, because serveNextChunkLocked releases it.
  win::EnterCriticalSection(&streamLock_);
  // A request with no source still takes a slot: its index is what the answer carries.
  header.sourceSlot = uint32_t(storeStream(sendStreams_, {source, header.streamType, header.session, frame.key}));
  if (source) source->Open();
  serveNextChunkLocked(frame.key, header);
  return 0;
}

int ZENetMan::dispatchStreamNext(FrameRecord& frame, const StreamHeader& header) {
  win::EnterCriticalSection(&streamLock_);
  // An empty slot passes this check; serveNextChunkLocked then answers it with an end frame.
  if (!checkSlot(sendStreams_, header.sourceSlot, frame.key, header.session, frame)) {
    win::LeaveCriticalSection(&streamLock_);
    return kFrameRefused;
  }
  serveNextChunkLocked(frame.key, header);
  return 0;
}

// Sends one chunk for each request, so the receiver sets the pace. A source of 2,500,000 bytes
// goes out as 1,000,000, 1,000,000 and 500,000; the fourth call finds nothing remaining and sends
// the end.
void ZENetMan::serveNextChunkLocked(uint64_t key, StreamHeader header) {
  // As a signed number, the slot word 0xFFFFFFFF becomes -1 and fails the range test.
  const int slot = int32_t(header.sourceSlot);
  StreamEntry* entry = slot >= 0 && slot < sendStreams_.count() ? &sendStreams_[slot] : nullptr;
  PStream* source = entry ? entry->stream : nullptr;
  bool unreadable = false;
  if (source) {
    const int64_t remaining = source->GetSize() - source->Tell();
    if (remaining > 0) {
      const int32_t want =
          remaining < int64_t(kStreamChunkBytes) ? int32_t(remaining) : int32_t(kStreamChunkBytes);
      // Room for the header is left in front, so the source reads straight into the payload to be
      // sent.
      auto* chunk = static_cast<uint8_t*>(vmalloc(kStreamHeaderBytes + uint64_t(want)));
      int32_t got = 0;
      if (chunk && source->Read(chunk + kStreamHeaderBytes, want, got).ok() && got > 0) {
        // Taken after the read, so it is the position behind this chunk: 1,000,000 for the first
        // full one.
        header.position = uint32_t(source->Tell());
        encodeWords(header, chunk);
        // The chunk is a private buffer, so a slow send need not hold up other streams.
        win::LeaveCriticalSection(&streamLock_);
        SendNetMessage(key, NM_STREAM_CHUNK, 0, chunk, kStreamHeaderBytes + uint64_t(got));
        vfree(chunk);
        return;
      }
      // A source that fails or stops advancing ends as failed rather than
      // repeating the same chunk for ever.
      vfree(chunk);
      unreadable = true;
    }
  }
  uint8_t bytes[kStreamHeaderBytes];
  encodeWords(header, bytes);
  // A missing source is answered as failed only for the asset type; other types get a plain
  // NM_STREAM_END. The local callback is told of a failure in both cases.
  const bool answerFailed = unreadable || (!source && header.streamType == kAssetStreamType);
  SendNetMessage(key, answerFailed ? NM_STREAM_FAILED : NM_STREAM_END, 0, bytes, sizeof bytes);
  if (source) source->Close();
  // Frees the slot for storeStream. Done under the lock, so no other thread can pick up the closed
  // source.
  if (entry) entry->stream = nullptr;
  win::LeaveCriticalSection(&streamLock_);
  // The callback receives the source when no table entry refers to it any more, and runs without
  // the lock this method was entered with.
  callback_->onNetStream({key, header.session, header.streamType, StreamRole::kSource}, source,
                         !source || unreadable ? 1 : 0);
}

// ---- the requesting side ----

int ZENetMan::requestStream(uint64_t key, uint32_t session, uint32_t streamType, const void* inlineData,
                            uint32_t inlineLength, PStream* sink) {
  if (findHost(key) < 0) return kNetUnknownKey;
  if (!sink && callback_) sink = callback_->getNetStream(StreamRole::kSink, streamType, inlineData, inlineLength);
  if (!sink) return kNetUnknownKey;
  int slot = 0;
  {
    CriticalSectionLock guard(&streamLock_);
    // The slot is taken before the request goes out, because its index travels in the request and
    // the peer's chunks name it.
    slot = storeStream(receiveStreams_, {sink, streamType, session, key});
    if (!sink->IsOpen() && sink->Open().failed()) return kNetUnknownKey;
  }
  // The source slot is still unknown, hence -1; the peer fills in its own, and its chunks bring it
  // back.
  StreamHeader header{session, streamType, 0xFFFFFFFFu, uint32_t(slot), 0, 0};
  if (!inlineData || inlineLength == 0) {
    uint8_t bytes[kStreamHeaderBytes];
    encodeWords(header, bytes);
    return SendNetMessage(key, NM_STREAM_BEGIN, 0, bytes, sizeof bytes);
  }
  // Ten inline bytes make a payload of 24 + 4 + 10 = 38, sent with an arg of 1 so that the peer
  // looks for the length word.
  const uint64_t length = kStreamHeaderBytes + 4 + uint64_t(inlineLength);
  auto* bytes = static_cast<uint8_t*>(vmalloc(length));
  if (!bytes) return kNetUnknownKey;
  encodeWords(header, bytes);
  storeU32(bytes + kStreamHeaderBytes, inlineLength);
  std::memcpy(bytes + kStreamHeaderBytes + 4, inlineData, inlineLength);
  int result = SendNetMessage(key, NM_STREAM_BEGIN, 1, bytes, length);
  vfree(bytes);
  return result;
}

int ZENetMan::dispatchStreamChunk(FrameRecord& frame, const StreamHeader& header) {
  win::EnterCriticalSection(&streamLock_);
  if (!checkSlot(receiveStreams_, header.sinkSlot, frame.key, header.session, frame)) {
    win::LeaveCriticalSection(&streamLock_);
    return kFrameRefused;
  }
  PStream* sink = receiveStreams_[int(header.sinkSlot)].stream;
  // The stream has already ended here. No NM_STREAM_NEXT goes back, so this chunk prompts no
  // further one.
  if (!sink) {
    win::LeaveCriticalSection(&streamLock_);
    return 0;
  }
  const uint64_t length = frame.length - kStreamHeaderBytes;
  int32_t written = 0;
  // A short write counts as a failure, since going on would leave a gap in the sink.
  if (sink->Write(frame.payload + kStreamHeaderBytes, int32_t(length), written).ok() &&
      uint64_t(written) == length) {
    // The chunk's own header serves as the next request, as it already names both slots. It goes
    // out only after the write, so one chunk per stream is under way at a time.
    SendNetMessage(frame.key, NM_STREAM_NEXT, 0, frame.payload, kStreamHeaderBytes);
    win::LeaveCriticalSection(&streamLock_);
    return 0;
  }
  // A sink that cannot take the data fails here; the source is not told.
  finishSinkLocked(frame.key, header, 1);
  return 0;
}

int ZENetMan::dispatchStreamEnd(FrameRecord& frame, const StreamHeader& header) {
  win::EnterCriticalSection(&streamLock_);
  const int slot = int32_t(header.sinkSlot);
  // The end of a stream this side is not receiving: nobody waits for it, and
  // reporting it would end another transfer's wait.
  if (slot < 0 || slot >= receiveStreams_.count() || !receiveStreams_[slot].stream) {
    win::LeaveCriticalSection(&streamLock_);
    return 0;
  }
  if (!checkSlot(receiveStreams_, header.sinkSlot, frame.key, header.session, frame)) {
    win::LeaveCriticalSection(&streamLock_);
    return kFrameRefused;
  }
  finishSinkLocked(frame.key, header, frame.kind == NM_STREAM_FAILED ? 1 : 0);
  return 0;
}

void ZENetMan::finishSinkLocked(uint64_t key, const StreamHeader& header, int failed) {
  PStream* sink = nullptr;
  const int slot = int32_t(header.sinkSlot);
  if (slot >= 0 && slot < receiveStreams_.count()) {
    sink = receiveStreams_[slot].stream;
    if (sink) sink->Close();
    // Cleared before the lock is released, so a later chunk for this slot finds no sink and is
    // dropped.
    receiveStreams_[slot].stream = nullptr;
  }
  // Released before the callback, which may wait for a thread that needs the stream tables.
  win::LeaveCriticalSection(&streamLock_);
  callback_->onNetStream({key, header.session, header.streamType, StreamRole::kSink}, sink, failed);
}

// ---- stream tables ----

int ZENetMan::storeStream(StreamTable& table, const StreamEntry& entry) {
  // Takes the first free entry, so the table grows only when none is free: with slots 0 and 2
  // busy, the answer is 1. Peers hold these indices, so entries are cleared in place and not
  // moved. The caller holds the stream lock.
  for (int i = 0; i < table.count(); ++i) {
    if (!table[i].stream) {
      table[i] = entry;
      return i;
    }
  }
  table.append(entry);
  return table.count() - 1;
}

bool ZENetMan::checkSlot(StreamTable& table, uint32_t slot, uint64_t key, uint32_t session,
                         FrameRecord& frame) {
  // The cast turns slot words from 0x80000000 upwards negative, so they fail here too.
  if (int32_t(slot) < 0 || int32_t(slot) >= table.count()) {
    refuse(frame, "stream slot out of range");
    return false;
  }
  const StreamEntry& entry = table[int(slot)];
  // An empty slot passes whatever the key and session, so callers must still test the stream for
  // null.
  if (entry.stream && (entry.key != key || entry.session != session)) {
    refuse(frame, "stream slot belongs to another connection or session");
    return false;
  }
  return true;
}

void ZENetMan::closeEntryLocked(StreamEntry& entry, StreamRole role) {
  PStream* stream = entry.stream;
  if (!stream) return;
  stream->Close();
  // Runs with the stream lock held, unlike the reports of a normal end, so the callback must not
  // wait for a thread that needs the stream tables.
  if (callback_) callback_->onNetStream({entry.key, entry.session, entry.streamType, role}, stream, 1);
  // The null stream is what marks the slot as free.
  entry = {nullptr, 0xFFFFFFFFu, 0, kNoConnection};
}

void ZENetMan::closeAllStreams() {
  CriticalSectionLock guard(&streamLock_);
  for (StreamTable* table : {&receiveStreams_, &sendStreams_}) {
    for (StreamEntry& entry : *table) closeEntryLocked(entry, roleOf(*table));
    // Slot numbers start again from 0, so an index a peer still holds may later be out of range or
    // name another stream.
    table->setCount(0);
  }
}

int ZENetMan::sendStreamCount() const {
  CriticalSectionLock guard(&streamLock_);
  // Counts slots, including those whose stream has ended: after three parallel streams finish, it
  // still gives 3.
  return sendStreams_.count();
}

int ZENetMan::receiveStreamCount() const {
  CriticalSectionLock guard(&streamLock_);
  return receiveStreams_.count();
}

// ---- host names ----

void ZENetMan::answerHostName(uint64_t key) {
  char name[512];
  uint32_t length = sizeof name;
  if (readComputerName(name, length) != 0) {
    const char empty = 0;
    // An empty name, which storeHostName ignores, so the peer keeps the name it already has for
    // this host.
    SendNetMessage(key, NM_HOST_NAME, 0, &empty, 1);
    return;
  }
  // One more than the length, so that the terminator travels too.
  SendNetMessage(key, NM_HOST_NAME, 0, name, uint64_t(length) + 1);
}

void ZENetMan::storeHostName(const FrameRecord& frame) {
  if (frame.length == 0 || frame.payload[0] == 0) return;
  const uint64_t limit = frame.length < uint64_t(HostRecord::kNameBytes - 1)
                             ? frame.length
                             : uint64_t(HostRecord::kNameBytes - 1);
  // The payload need not contain a terminator, so the search stops at its end or at the last byte
  // that leaves room for one in the record.
  const size_t n = strnlen(reinterpret_cast<const char*>(frame.payload), size_t(limit));
  CriticalSectionLock guard(&hostLock_);
  int index = findHostLocked(frame.key);
  // The host may have been removed since the frame arrived, and the broadcast key has no record at
  // all.
  if (index < 0) return;
  std::memcpy(hosts_[index].name, frame.payload, n);
  hosts_[index].name[n] = 0;
}
