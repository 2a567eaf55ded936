// RenderClient: the handling of the hosts' messages by type.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/pstream.h"
#include "foundation/ref_string.h"
#include "session/message_catalogue.h"
#include "session/render_client.h"
#include "transport/wire_format.h"
#include "win/sync.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr1_api.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"
#include "zeth/sequence_data.h"
#include "zeth/valloc.h"

using namespace farmlink;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

namespace {

// Handles the messages that hosts send to the client, turning each into a change in the host
// table, an answer on the same connection or a line for the progress callback. handleMessage
// switches on the message type: short cases are settled in place, longer ones go to a method of
// their own. Host entries are found by connection, or by address and port when a host announces
// itself, and are read and changed under hostLock_. An index into hosts_ is therefore used only
// while the lock that covered its lookup is held.
void senderText(const DRMessage& message, char (&out)[16]) {
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", message.node.octets[0] & 0xFF, message.node.octets[1] & 0xFF,
                message.node.octets[2] & 0xFF, message.node.octets[3] & 0xFF);
}

uint32_t packedSender(const DRMessage& message) {
  return (message.node.octets[0] & 0xFF) << 24 | (message.node.octets[1] & 0xFF) << 16 |
         (message.node.octets[2] & 0xFF) << 8 | (message.node.octets[3] & 0xFF);
}

// Reads a whole source stream as text (empty when it cannot be read).
ZUtils::RefString readAll(PStream* source, ErrorCode& error) {
  ZUtils::RefString text;
  // A null source leaves error as the caller passed it, so the result is an empty text without a
  // failure.
  if (!source) return text;
  error = source->Open();
  if (error) return text;
  char buffer[4096];
  while (true) {
    int32_t count = 0;
    // One byte less than the buffer is asked for, because the terminator is written at
    // buffer[count]; a full read of 4095 bytes puts it in the last place.
    error = source->Read(buffer, int32_t(sizeof buffer - 1), count);
    // A failed read ends the loop but keeps the text gathered so far, so the caller can receive
    // both a partial text and an error.
    if (error || count <= 0) break;
    buffer[count] = 0;
    text.append(buffer);
  }
  source->Close();
  return text;
}

}  // namespace

// The message is not const because answerData frees the payload and clears the fields.
void RenderClient::handleMessage(DRMessage& message) {
  char from[16];
  senderText(message, from);
  const int port = int(getPeerPort(message.node.connection));
  const bool inSession = sessionId() != 0;
  ErrorCode ignored;
  switch (message.type) {
    case TM_PING:
      // A ping with another session's id must not refresh the connection, or a host left in an old
      // session would count as alive in this one.
      if (message.session != sessionId()) {
        ZUtils::debugOutputPrintf("[ZethClient] Session IDs don't match\n");
        return;
      }
      refresh(message.node.connection);
      return;
    case TM_FOUND_HOST: {
      ZUtils::debugOutputPrintf("[ZethClient] (from %s) TM_FOUND_HOST\n", from);
      // Answers to a host search count only while one is collecting; late ones are dropped.
      if (!collecting_.load()) return;
      ZUtils::DRHostAddress address;
      for (int i = 0; i < 4; ++i) address.octets[i] = message.node.octets[i];
      // The port field holds a flag here, not a port number: an a1 of 0 gives 0 and any other
      // value gives 1.
      address.port = message.a1 != 0 ? 1 : 0;
      CriticalSectionLock guard(&hostLock_);
      // If the list cannot grow, this one host is left out and message handling goes on.
      try {
        found_.append(address);
      } catch (...) {
      }
      return;
    }
    case TM_GET_DATA:
      if (inSession) answerData(message);
      return;
    case TM_RESULT_DATA:
      if (!inSession) return;
      // a1 carries two numbers, one in the top 8 bits and one in the low 24: 0x02000005 is passed
      // on as 2 and 5.
      if (renderer_)
        renderer_->setRenderData(&message.node, int(message.a1 >> 24), int(message.a1 & 0xFFFFFF),
                                 int(message.a2), int(message.a3), message.payload, message.length);
      refresh(message.node.connection);
      return;
    case TM_GET_SCENE:
      report(ZUtils::kLevelDebug, "Received TM_GET_SCENE from %s:%d", from, port);
      // The answer carries no payload; its a1 repeats the request type, as answerData does for
      // TM_GET_DATA.
      postMessage(ignored, message.node.connection, TM_DATA, TM_GET_SCENE, 0, 0, nullptr, 0);
      refresh(message.node.connection);
      return;
    case TM_RENDER_DONE: {
      CriticalSectionLock guard(&hostLock_);
      const int index = entryOfConnection(message.node.connection);
      if (index < 0) return;
      // RenderServer::startRender sends a1 as 0 when it is busy with another client. Such a host
      // is disconnected but not marked finished by this case, unlike one that reports a real end.
      if (message.a1 != 0) {
        hosts_[index].state = kHostFinished;
      } else {
        disconnectHost(index, true);
        report(ZUtils::kLevelWarning, "Server %s:%d is currently busy", from, port);
      }
      return;
    }
    case TM_SERVER_TEXT: {
      const char* text = static_cast<const char*>(message.payload);
      // The text may arrive without a terminator, so its length is bounded by the message and
      // handed to the format as a precision. Five bytes without a zero print as five characters.
      const int n = text ? int(strnlen(text, message.length)) : 0;
      if (progress_) progress_->message(29000, "Server %s:%d: %.*s", from, port, n, text ? text : "");
      refresh(message.node.connection);
      if (message.a1 == 1) {
        CriticalSectionLock guard(&hostLock_);
        const int index = entryOfConnection(message.node.connection);
        // A finished entry is turned away by answerServerStarted, so the host stays out even if it
        // announces itself again.
        if (index >= 0) hosts_[index].state = kHostFinished;
        if (progress_) progress_->message(29000, "Server %s:%d excluded from render", from, port);
      }
      return;
    }
    case TM_SERVER_STARTED:
      answerServerStarted(message);
      return;
    case TM_GET_ASSETS_LIST:
      answerAssetsList(message);
      return;
    case TM_GET_CAPABILITIES:
      answerCapabilities(message);
      return;
    case TM_CAPABILITIES:
      takeCapabilities(message);
      return;
    case TM_GET_ASSET_HASH:
      answerAssetHash(message);
      return;
    case TM_PROCESS_STREAM:
      reportStreamSent(message);
      return;
    default:
      return;
  }
}

void RenderClient::answerData(DRMessage& message) {
  void* data = nullptr;
  uint32_t length = 0;
  // Any value outside the cases below ends as TM_DATA_FAILED. The host therefore gets an answer
  // even when the request is shorter than 16 bytes or no renderer is set.
  int answer = -1;
  if (message.payload && message.length >= 16 && renderer_)
    answer = renderer_->getRenderData(&message.node, message.payload, &data, &length, nullptr);
  // The request can go only now that getRenderData has read it. Clearing the pointer and length
  // keeps later users of the message away from the freed block.
  if (message.length != 0) std::free(message.payload);
  message.payload = nullptr;
  message.length = 0;
  int32_t reply = TM_DATA_FAILED;
  switch (answer) {
    case ZUtils::kRenderDataReady:
      reply = TM_DATA;
      break;
    case ZUtils::kRenderDataThree:
      reply = TM_DATA_RESULT_3;
      break;
    case ZUtils::kRenderDataPending:
      reply = TM_DATA_PENDING;
      break;
    case ZUtils::kRenderDataEnd:
      reply = TM_DATA_RESULT_1;
      break;
    default:
      break;
  }
  ErrorCode ignored;
  // Bytes go out only with TM_DATA; a ready answer with a null buffer is still sent as TM_DATA,
  // with length 0.
  const bool withData = reply == TM_DATA && data;
  postMessage(ignored, message.node.connection, reply, TM_GET_DATA, 0, 0, withData ? data : nullptr,
              withData ? length : 0);
  // The buffer from getRenderData belongs to this method and is released whatever the answer was;
  // free accepts null.
  std::free(data);
  refresh(message.node.connection);
}

// A host announces that it is up: a1 is its start stamp and a2 its control port. The entry found
// for it is connected at once if there is room, otherwise put on the waiting list.
void RenderClient::answerServerStarted(DRMessage& message) {
  char from[16];
  senderText(message, from);
  CriticalSectionLock guard(&hostLock_);
  ZUtils::debugOutputPrintf("TM_SERVER_STARTED received from %s:%d\n", from, int(message.a2));
  int index = entryOf(message.node.octets, message.a2);
  if (index < 0 && loopback_ > 0 && findAdapterByIp(adapters_, packedSender(message)) >= 0) {
    for (int i = 0; i < hosts_.count(); ++i)
      if ((hosts_[i].octets[0] & 0xFF) == 127 && hosts_[i].port == message.a2) {
        index = i;
        break;
      }
  }
  if (index < 0) {
    ZUtils::debugOutputPrintf("Server not found in waiting list, ignoring\n");
    return;
  }
  if (noWorkLeft()) {
    ZUtils::debugOutputPrintf("Ignoring host because there is no more work\n");
    return;
  }
  if (!sessionId() || hosts_[index].state == kHostFinished) return;
  {
    DRHostEntry& entry = hosts_[index];
    if (entry.connection) {
      // The stamp already recorded means a repeat of an announcement that has been dealt with, so
      // the live connection is kept.
      if (entry.startStamp == message.a1) return;
      // The server restarted: its old connection is gone.
      failHost(entry, 0);
      ZENetMan::removeHost(entry.connection);
      // The key is cleared before onHostDropped runs, so that call finds this entry without a
      // connection and can reuse the place.
      entry.connection = 0;
      onHostDropped(index);
    }
  }
  DRHostEntry& entry = hosts_[index];
  char host[16];
  std::snprintf(host, sizeof host, "%u.%u.%u.%u", entry.octets[0] & 0xFF, entry.octets[1] & 0xFF,
                entry.octets[2] & 0xFF, entry.octets[3] & 0xFF);
  if (entry.connection) return;  // a waiting host took the place and was this one
  // With maximum_ at 4, a host that arrives while connected_ is 3 is connected and makes it 4; the
  // next one waits.
  if (connected_ < maximum_) {
    int error = 0;
    const uint64_t key = connectEntry(entry, &error);
    // A failed connect is not counted or reported here, and the state, key and stamp are not set.
    if (!key) return;
    entry.state = kHostNormal;
    entry.connection = key;
    entry.startStamp = message.a1;
    // The ping time starts at the moment of connection, so the host is not judged by a time left
    // from an earlier one.
    entry.lastPing = win::GetTickCount();
    sendStartRender(entry);
    report(ZUtils::kLevelInfo, "Render host %s:%d added", host, int(entry.port));
    ++connected_;
  } else {
    entry.state = kHostWaiting;
    report(ZUtils::kLevelInfo, "Render host %s:%d added to waiting list", host, int(entry.port));
  }
}

void RenderClient::answerAssetsList(DRMessage& message) {
  char from[16];
  senderText(message, from);
  report(ZUtils::kLevelDebug, "Received TM_GET_ASSETS_LIST from %s:%d", from,
         int(getPeerPort(message.node.connection)));
  refresh(message.node.connection);
  ZUtils::RefString list;
  const char* name = static_cast<const char*>(message.payload);
  // The name is used only if its terminator lies inside the payload. "abc" sent as 4 bytes gives 3
  // < 4 and passes; sent as 3 bytes it gives 3 < 3 and is treated as unknown.
  if (name && strnlen(name, message.length) < message.length) {
    // The lock is held through the whole read, so the source found in the map is not exchanged
    // under it by another holder of the lock.
    std::lock_guard<std::mutex> guard(sourcesLock_);
    auto found = assetSources_.find(name);
    if (found != assetSources_.end()) {
      ErrorCode error;
      list = readAll(found.value(), error);
      if (error && progress_) progress_->reportError(error);
    }
  }
  ErrorCode ignored;
  // An answer goes out in every case. An unknown name gives an empty list, sent as the single
  // terminator byte.
  postMessage(ignored, message.node.connection, TM_GET_ASSETS_LIST, 0, 0, 0, const_cast<char*>(list.text()),
              uint32_t(std::strlen(list.text()) + 1));
}

void RenderClient::answerCapabilities(DRMessage& message) {
  char from[16];
  senderText(message, from);
  report(ZUtils::kLevelDebug, "Received TM_GET_CAPABILITIES from %s:%d", from,
         int(getPeerPort(message.node.connection)));
  const uint64_t word = versionWord();
  // The 64-bit word travels as its low half in a1 and its high half in a2; the receiver joins them
  // in the same order.
  sendSessionMessage(message.node.connection, sessionId(), TM_CAPABILITIES, uint32_t(word), uint32_t(word >> 32));
  ZUtils::ZethSequenceData* sequence = renderer_ ? renderer_->currentSequenceData.load() : nullptr;
  auto* limits = sequence ? static_cast<ZUtils::ZethSequenceCacheLimits*>(
                                sequence->newInterface(ZUtils::EXT_SEQUENCE_ASSETS_CACHE_LIMITS))
                          : nullptr;
  // The flag sits above the low byte that holds the type, so flag 1 and type 2 give 0x102. The
  // float is sent as its bit pattern, 1.5 as 0x3FC00000, and RenderServer::processMessage turns it
  // back.
  if (limits)
    sendSessionMessage(message.node.connection, sessionId(), TM_ASSETS_CACHE_LIMITS,
                       uint32_t(limits->overrideFlag) << 8 | uint32_t(limits->limitType),
                       std::bit_cast<uint32_t>(limits->limitValue));
}

void RenderClient::takeCapabilities(DRMessage& message) {
  char from[16];
  senderText(message, from);
  CriticalSectionLock guard(&hostLock_);
  const int index = entryOfConnection(message.node.connection);
  if (index < 0) return;
  const uint64_t word = uint64_t(message.a1) | uint64_t(message.a2) << 32;
  hosts_[index].version = word;
  // The version occupies bits 2 to 25 of the word: 0x180000 shifted right by 2 gives version
  // 0x060000.
  const uint64_t version = (word >> 2) & 0xFFFFFF;
  if (ZUtils::isOtherHostVerCompatible(version)) return;
  // The state is set so that answerServerStarted refuses the host later. The report comes before
  // disconnectHost because it still reads the entry's port.
  hosts_[index].state = kHostFinished;
  report(ZUtils::kLevelError,
         "Server %s:%d is using a different Zeth version (%x). Client Zeth version is (%x). Server will be "
         "disconnected!",
         from, int(hosts_[index].port), uint32_t(version), uint32_t(ZUtils::getCurrentDRZethVersion() & 0xFFFFFF));
  disconnectHost(index, true);
}

// The request holds the method at byte 4, the name's length at byte 8 and the name from byte 12,
// its terminator counted. The answer holds its total size, a result code, the hash length and then
// the hash.
void RenderClient::answerAssetHash(DRMessage& message) {
  if (!message.payload || message.length < 12) return;
  char from[16];
  senderText(message, from);
  report(ZUtils::kLevelDebug, "Received TM_GET_ASSET_HASH from %s:%d", from,
         int(getPeerPort(message.node.connection)));
  refresh(message.node.connection);
  const auto* bytes = static_cast<const uint8_t*>(message.payload);
  const int method = int(loadU32(bytes + 4));
  const uint32_t nameLength = loadU32(bytes + 8);
  // Taking 12 from the message length cannot wrap after the check above, whereas adding 12 to a
  // length sent by the host could. A 16-byte message allows at most 4 name bytes, such as "abc"
  // and its zero.
  const char* name = nameLength > 0 && nameLength <= message.length - 12 && bytes[12 + nameLength - 1] == 0
                         ? reinterpret_cast<const char*>(bytes + 12)
                         : nullptr;
  // This code is what the host receives when the name leads to no local asset.
  int code = ZUtils::AssetHashManager::kHashBadArgument;
  uint32_t length = 0;
  uint8_t* hash = nullptr;
  ZUtils::RefString path;
  // The file is read now: a digest recorded earlier would hide a change since.
  if (localAssetPath(name, path)) code = ZUtils::AssetHashManager::computeHash(path.c_str(), method, &length, &hash);
  // A failed hash is sent as a bare 12-byte header; a 16-byte hash makes an answer of 28 bytes.
  if (code != 0) length = 0;
  const uint32_t size = length + 12;
  uint8_t* answer = static_cast<uint8_t*>(std::malloc(size));
  if (answer) {
    storeU32(answer, size);
    storeU32(answer + 4, uint32_t(code));
    storeU32(answer + 8, length);
    if (length) std::memcpy(answer + 12, hash, length);
    ErrorCode ignored;
    postMessage(ignored, message.node.connection, TM_GET_ASSET_HASH, 0, 0, 0, answer, size);
    std::free(answer);
  }
  // The hash comes from computeHash and is released with vfree, unlike the answer, which malloc
  // supplied.
  vfree(hash);
}

void RenderClient::reportStreamSent(DRMessage& message) {
  ZUtils::ZethDR1API* api = api_.load();
  // The pointer is loaded once, so the null check and the call below use the same object.
  if (!progress_ || !api) return;
  // The zeroed buffer prints as an empty name if getHostName writes nothing.
  char name[64] = {};
  api->getHostName(renderer_, message.node, name, sizeof name);
  const int port = int(getPeerPort(message.node.connection));
  if (message.a1 == kSceneStreamType)
    report(ZUtils::kLevelInfo, "Scene transferred to %s:%d", name, port);
  else if (message.a1 == kAssetStreamType && message.payload)
    report(ZUtils::kLevelInfo, "Asset \"%s\" transferred to %s:%d", static_cast<const char*>(message.payload), name,
           port);
}
