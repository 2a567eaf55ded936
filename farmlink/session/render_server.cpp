// RenderServer: start and stop, the ping thread, and the handling of messages by type.
#include "session/render_server.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/thread_manager.h"
#include "session/dr_settings.h"
#include "session/message_catalogue.h"
#include "transport/net_error_text.h"
#include "win/event.h"
#include "win/wait.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"
#include "zeth/sequence_data.h"

using namespace farmlink;
using ZUtils::CriticalSection;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

// Runs the serving side of a session: brings up the network, the listener and two threads, takes
// the client's messages, and winds everything down in order. processMessage sorts messages by
// type, and startRender claims the single session by storing the connection in currentClient_
// under sessionLock_. That key and the session id are what fromSessionClient checks before a
// message may alter the session. endRender and onDisconnect raise aborted_ to stop a render. The
// ping thread uses the network, so stop ends it before shutting the network down.
class PingThreadProcedure : public ZUtils::ThreadProcedure {
 public:
  // data must be the RenderServer itself, as start passes it.
  void run(void* data) override { static_cast<RenderServer*>(data)->pingThreadProc(); }
  const char* getName() override { return "Zeth DR ping thread"; }
};

// The word keeps the version above its two lowest bits, hence the shift. Until a client reports
// its own, fillStatusRecord shows this server's version.
RenderServer::RenderServer() : clientVersion_(ZUtils::getCurrentDRZethVersion() << 2) {
  CriticalSection::init(&sessionLock_);
  CriticalSection::init(&assetLock_);
  CriticalSection::init(&hashLock_);
  // The events reset themselves after one wait and start unset. The ping thread thus uses up the
  // stop signal, and a later start does not find it still raised.
  pingStopEvent_ = win::CreateEventW(nullptr, 0, 0, nullptr);
  assetEvent_ = win::CreateEventW(nullptr, 0, 0, nullptr);
  assetsListEvent_ = win::CreateEventW(nullptr, 0, 0, nullptr);
  hashAnswerEvent_ = win::CreateEventW(nullptr, 0, 0, nullptr);
  // onIdle measures its delay from this moment, not from start.
  constructedAt_ = win::GetTickCount();
}

RenderServer::~RenderServer() {
  ErrorCode ignored;
  stop(ignored);
  // The engine calls back (onDisconnect) until it is down.
  shutdownNet();
  stopNetworkThread();
  // With force set, files that cannot be removed do not stay listed for another try.
  deleteReceivedAssets(1);
  for (char* path : receivedAssets_) std::free(path);
  delete pingProcedure_;
  // Events and locks go after the network is down, because message handling uses them;
  // startRender, for one, enters sessionLock_.
  for (win::HANDLE* event : {&pingStopEvent_, &assetEvent_, &assetsListEvent_, &hashAnswerEvent_})
    ZUtils::closeHandleAndClear(event);
  CriticalSection::destroy(&hashLock_);
  CriticalSection::destroy(&assetLock_);
  CriticalSection::destroy(&sessionLock_);
}

uint32_t RenderServer::currentThreadId() {
  return uint32_t(::syscall(SYS_gettid));
}

void RenderServer::report(int level, const char* format, ...) {
  // Without a progress callback the text is dropped, so callers need no check of their own.
  if (!progress_) return;
  va_list args;
  va_start(args, format);
  progress_->vmessage(level, format, args);
  va_end(args);
}

void RenderServer::senderText(const DRMessage& message, char (&out)[16]) {
  Ipv4Address address;
  for (int i = 0; i < 4; ++i) address.octets[i] = message.node.octets[i];
  formatAddress(address, out, sizeof out);
}

void RenderServer::connectionText(uint64_t key, char (&out)[16]) const {
  formatAddress(getPeerAddress(key, nullptr), out, sizeof out);
}

// ---- start and stop ----

void RenderServer::start(ZUtils::ZethPluginRenderer* renderer,
                         ZUtils::ZethDistributedRenderer* distributedRenderer, int controlPort,
                         ZUtils::ProgressCallback* progress, int broadcastPort, ErrorCode& error) {
  error.reset();
  // The default is settled before the port is stored, since the listener and the TM_SERVER_STARTED
  // broadcast must name the same one.
  if (controlPort == 0) controlPort = int(TNet::controlPort());
  ZUtils::debugOutputPrintf("[DR] Calling renderServer.Init()\n");
  // This comes before the steps that can fail, because report needs progress_ to show their
  // errors.
  setRendererObjects(renderer, distributedRenderer, controlPort, progress);

  ErrorCode cacheError = cachedAssets_.init(controlPort, progress);
  // A cache that cannot be prepared is only reported; it does not set error, so the server can
  // still count as initialised.
  if (cacheError) {
    char text[1024];
    const bool written = ErrorCode::toBuffer(cacheError, text, sizeof text) > 0;
    report(ZUtils::kLevelError, "Asset cache init error: %s", written ? text : "error getting error");
  }

  // Refused peers and connections are the user's to know about.
  setWarningSink([](void* server, const char* text) {
    // The lambda captures nothing, so the server comes back through the pointer registered with
    // it. stop removes the sink, which must not outlive this object.
    static_cast<RenderServer*>(server)->report(ZUtils::kLevelWarning, "%s", text);
  }, this);
  ZUtils::debugOutputPrintf("[DR] Calling renderServer.InitNM()\n");
  const int sendTimeout = sendTimeoutFromEnvironment(defaultSendTimeoutMs_, progress, kServerTimeoutWarning);
  ZUtils::debugOutputPrintf("[DR] Timeout for renderServer: %i\n", sendTimeout);
  // The failure is recorded but start goes on, and the listener is still tried.
  if (int result = InitNM(this, uint32_t(sendTimeout), 0, kSocketBufferBytes, uint32_t(broadcastPort)))
    ErrorCode::make(error, "initServer", -1, "Failed to initialize network subsystem (%i)", result);

  ZUtils::debugOutputPrintf("[DR] Calling renderServer.AcceptHosts()\n");
  int listenError = 0;
  listener_ = AcceptHosts(uint32_t(controlPort), false, &listenError);
  if (listenError || listener_ == 0) {
    // The listener's failure takes the place of one from InitNM, so the caller sees the later of
    // the two.
    error.reset();
    ErrorCode::make(error, "initServer", -1, "Failed to open listening port (%i)", listenError);
  } else {
    reportListening();
  }

  ZUtils::debugOutputPrintf("[DR] Calling renderServer.AcceptBCHosts()\n");
  ZUtils::debugOutputPrintf("[DR] Calling renderServer.runThread()\n");
  runThread();
  ZUtils::debugOutputPrintf("[DR] Calling renderServer.runPingThread()\n");
  // The procedure object is kept from one start to the next and freed by the destructor.
  if (!pingProcedure_) pingProcedure_ = new PingThreadProcedure;
  // start waits until the thread has raised its flag. Otherwise a stop called right afterwards
  // could read 0, skip the signal and leave the thread running.
  if (pingProcedure_ && pingThreadRunning_.load() == 0 && startSessionThread(pingProcedure_, this) == 0)
    while (!pingThreadRunning_.load()) win::Sleep(timing().threadPollMs);
  // Both threads run either way; only a server that listens counts as initialised.
  initialised_.store(error.ok());
  ZUtils::debugOutputPrintf("[DR] renderServer initialized.\n");
}

void RenderServer::setRendererObjects(ZUtils::ZethPluginRenderer* renderer,
                                      ZUtils::ZethDistributedRenderer* distributedRenderer, int controlPort,
                                      ZUtils::ProgressCallback* progress) {
  renderer_ = renderer;
  distributedRenderer_ = distributedRenderer;
  controlPort_ = controlPort;
  progress_ = progress;
  // An abort left from earlier use would make isAborted report a stop before anything has begun.
  aborted_.store(0);
}

void RenderServer::reportListening() {
  char address[16];
  formatAddress(listenerAddress(listener_), address, sizeof address);
  report(ZUtils::kLevelInfo, "Live link bound to %s:%u", address, listenerPort(listener_));
  const Ipv4Address bound = listenerAddress(listener_);
  if (bound.octets[0] != 127 && settings().allowedPeers.onlyLoopback())
    report(ZUtils::kLevelWarning,
           "The live link listens on %s but serves only loopback peers (FARMLINK_ALLOWED_PEERS): other machines "
           "are refused",
           address);
}

void RenderServer::stop(ErrorCode& error) {
  error.reset();
  ZUtils::debugOutputPrintf("Terminating Zeth DR render server...\n");
  // The listener goes first, so no new client connects while the rest is wound down.
  if (listener_) disconnect(listener_);
  listener_ = 0;
  if (pingThreadRunning_.load()) {
    // The event ends the thread's wait at once instead of after the rest of a ping period.
    win::SetEvent(pingStopEvent_);
    ZUtils::debugOutputPrintf("Waiting for Zeth DR ping thread to exit\n");
    while (pingThreadRunning_.load()) win::Sleep(timing().threadPollMs);
    ZUtils::debugOutputPrintf("Zeth DR ping thread closed\n");
  }
  // A failure is kept for the caller, but the remaining steps run all the same.
  if (int result = shutdownNet())
    ErrorCode::make(error, "doneServer", -1, "Error cleaning up network subsystem (%i)", result);
  setWarningSink(nullptr, nullptr);
  stopNetworkThread();
  releaseThreads();
  initialised_.store(false);
  ZUtils::debugOutputPrintf("Zeth DR render server terminated\n");
}

void RenderServer::pingThreadProc() {
  // start polls this flag to learn that the thread is up, and stop polls it to learn that it has
  // left.
  pingThreadRunning_.store(1);
  // The wait serves as both the ping period and the stop check: a timeout sends a ping, and any
  // other result ends the loop.
  while (win::WaitForSingleObject(pingStopEvent_, timing().pingPeriodMs) == win::WAIT_TIMEOUT) {
    // The key is read once, so the check and the send concern the same client. The session id goes
    // along because RenderClient drops pings whose id differs from its own.
    if (const uint64_t client = currentClient_.load()) sendSessionMessage(client, sessionId(), TM_PING, 0, 0);
  }
  ZUtils::debugOutputPrintf("Terminating Zeth server ping thread\n");
  // The flag is cleared last, because stop takes the network down as soon as it reads 0.
  pingThreadRunning_.store(0);
}

void RenderServer::onThreadStart() {
  if (distributedRenderer_) distributedRenderer_->threadStart();
}

void RenderServer::onIdle() {
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
  // is 0x200, or 512 ms. The flag limits this broadcast to one in the object's life.
  if (idleBroadcastDone_ || win::GetTickCount() - constructedAt_ < timing().idleBroadcastMs) return;
  idleBroadcastDone_ = true;
  report(ZUtils::kLevelDebug, "Broadcasting TM_SERVER_STARTED after render");
  broadcastStarted();
}

void RenderServer::broadcastStarted() {
  // Setting the lowest bit keeps the stamp from being 0. It is taken anew for each broadcast, so a
  // client still connected under another stamp treats the host as restarted and replaces the
  // connection.
  broadcastNetMessage(0, TM_SERVER_STARTED, win::GetTickCount() | 1, uint32_t(controlPort_), 0);
}

int RenderServer::onDisconnect(uint64_t key) {
  // Other connections, such as a refused client or one that only asked for the status, may close
  // without touching the render.
  if (key == kNoConnection || key != currentClient_.load()) return 0;
  // The flag is raised before wakeQueue, so that whatever wakes finds the abort already set.
  // currentClient_ is not cleared here, so startRender keeps refusing newcomers until the session
  // is dropped.
  aborted_.store(1);
  ZUtils::setProgressState(progress_, ZUtils::kProgressStopped);
  wakeQueue();
  ZUtils::debugOutputPrintf("[RenderServer] Disconnect from host detected, aborting.\n");
  setTransfer(false);
  deleteReceivedAssets(0);
  return 0;
}

void RenderServer::postToClient(ErrorCode& error, int32_t type, uint32_t a1, uint32_t a2, uint32_t a3,
                                void* payload, uint32_t length) {
  const uint64_t client = currentClient_.load();
  if (client == kNoConnection) {
    ErrorCode::make(error, "RenderServer::postToClient", kNetNoHost, "no connection");
    return;
  }
  postMessage(error, client, type, a1, a2, a3, payload, length);
}

void RenderServer::sendServerText(const char* text, uint32_t a1) {
  ErrorCode ignored;
  // The length counts the terminator, so even an empty text is sent as one byte.
  postToClient(ignored, TM_SERVER_TEXT, a1, 0, 0, const_cast<char*>(text), uint32_t(std::strlen(text) + 1));
}

void RenderServer::fillStatusRecord(ServerStatusRecord& record) {
  record = ServerStatusRecord();
  // One read of the key decides both the state and the address, so the record cannot call the
  // server idle and still name a client.
  const uint64_t client = currentClient_.load();
  record.state = client ? kServerBusy : kServerIdle;
  record.threadCount = uint32_t(ZUtils::getDefaultThreadCount());
  // Takes the version out of bits 2 to 25, the reverse of the shift in the constructor.
  record.clientVersion = uint32_t((clientVersion_.load() >> 2) & 0xFFFFFF);
  if (client) {
    const Ipv4Address address = getPeerAddress(client, nullptr);
    for (int i = 0; i < 4; ++i) record.clientAddress[i] = address.octets[i];
  }
  formatBuildDate(record.buildDate);
}

// ---- messages ----

int RenderServer::processMessage(DRMessage& message) {
  char from[16];
  senderText(message, from);
  switch (message.type) {
    case TM_FIND_HOST:
      report(ZUtils::kLevelDebug, "Recevied TM_FIND_HOST from %s", from);
      return 0;
    case TM_START_RENDER:
      return startRender(message);
    case TM_RECEIVE_SCENE:
      receiveScene(message);
      return 0;
    case TM_END_RENDER:
      // Only this path can return something other than 0: endRender gives 1 when it told a running
      // session to stop.
      return endRender(message);
    case TM_GET_ASSETS_LIST:
      if (!fromSessionClient(message)) return 0;
      takeAssetsList(message);
      return 0;
    case TM_SERVER_STATUS: {
      report(ZUtils::kLevelDebug, "Received TM_SERVER_STATUS from %s (renderer: %p)", from,
             static_cast<void*>(renderer_));
      ServerStatusRecord record;
      fillStatusRecord(record);
      ErrorCode ignored;
      // Anyone may ask for the status, in a session or not, so the answer carries the asker's
      // session id instead of the server's.
      postMessage(ignored, message.node.connection, TM_SERVER_STATUS, 0, 0, 0, &record, sizeof record,
                  message.session);
      return 0;
    }
    case TM_GET_CAPABILITIES:
      report(ZUtils::kLevelDebug, "Received TM_GET_CAPABILITIES from %s", from);
      return 0;
    case TM_CAPABILITIES:
      if (!fromSessionClient(message)) return 0;
      // Joins the halves in the order RenderClient::answerCapabilities split them, low half in a1.
      clientVersion_.store(uint64_t(message.a1) | uint64_t(message.a2) << 32);
      return 0;
    case TM_START_ASSET:
      startAsset(message);
      return 0;
    case TM_GET_ASSET_HASH:
      if (!fromSessionClient(message)) return 0;
      takeHashAnswer(message);
      return 0;
    case TM_ASSETS_CACHE_LIMITS:
      if (!fromSessionClient(message)) return 0;
      // The word is stored as it came, with the type in the low byte and the flag above it; the
      // float is rebuilt from its bits.
      cacheLimitWord_ = message.a1;
      cacheLimitFloat_ = std::bit_cast<float>(message.a2);
      return 0;
    case TM_ABORT_FRAME:
    case TM_SET_FRAME_STATE: {
      if (!fromSessionClient(message)) return 0;
      // Without a current sequence there is no progress object to act on, so the message is
      // dropped.
      ZUtils::ZethSequenceData* sequence = renderer_ ? renderer_->currentSequenceData.load() : nullptr;
      if (!sequence) return 0;
      // A frame state is passed on as sent, while an abort counts only during a frame; one that
      // arrives between frames changes nothing.
      if (message.type == TM_SET_FRAME_STATE)
        ZUtils::setProgressState(sequence->progress, int(message.a1));
      else if (renderingFrame_.load())
        ZUtils::setProgressState(sequence->progress, ZUtils::kProgressAbortFrame);
      return 0;
    }
    case TM_PROCESS_STREAM:
    case TM_STREAM_ERROR:
      processStream(message);
      return 0;
    default:
      return 0;
  }
}

int RenderServer::startRender(DRMessage& message) {
  char from[16], busyWith[16];
  senderText(message, from);
  ZUtils::setProgressState(progress_, ZUtils::kProgressRunning);
  report(ZUtils::kLevelDebug, "Received TM_START_RENDER from %s", from);
  ErrorCode ignored;
  {
    // Two requests on two connections must not both become the session.
    CriticalSectionLock guard(&sessionLock_);
    if (const uint64_t client = currentClient_.load()) {
      connectionText(client, busyWith);
      report(ZUtils::kLevelWarning, "DR request received from %s, but currently busy with %s", from,
             busyWith);
      // An a1 of 0 tells RenderClient that the server is busy. The asker's session id is given
      // explicitly because the running session belongs to someone else.
      postMessage(ignored, message.node.connection, TM_RENDER_DONE, 0, 0, 0, nullptr, 0, message.session);
      return 0;
    }
    // The abort flag is cleared before the client is stored. onDisconnect acts only on the stored
    // key, so clearing it afterwards could wipe out an abort meant for this new session.
    aborted_.store(0);
    currentClient_.store(message.node.connection);
    setSessionId(message.session);
  }
  report(ZUtils::kLevelInfo, "Starting DR session from %s", from);
  // The limits are reset before the capabilities are requested, since the client's answer may set
  // them. A client that sends none must not inherit those of the previous session.
  cacheLimitWord_ = 0;
  cacheLimitFloat_ = 0;
  clientVersion_.store(uint64_t(message.a1) | uint64_t(message.a2) << 32);
  postMessage(ignored, message.node.connection, TM_GET_CAPABILITIES, 0, 0, 0, nullptr, 0);

  // The version from the start request decides at once, without waiting for the answer to
  // TM_GET_CAPABILITIES.
  const uint64_t clientVersion = (clientVersion_.load() >> 2) & 0xFFFFFF;
  if (!ZUtils::isOtherHostVerCompatible(clientVersion)) {
    const uint64_t own = ZUtils::getCurrentDRZethVersion() & 0xFFFFFF;
    report(ZUtils::kLevelError,
           "DR request received from client %s using Zeth version (%x). Render server Zeth "
           "version (%x).",
           from, uint32_t(clientVersion), uint32_t(own));
    char text[512];
    std::snprintf(
        text, sizeof text,
        "The render server is using a different Zeth version (%x). Client version (%x). Ignoring DR "
        "request.",
        uint32_t(own), uint32_t(clientVersion));
    sendServerText(text);
    // The session is dropped only after the text is posted, because sendServerText sends to
    // currentClient_.
    dropSession();
    return 0;
  }
  // Posted to the server's own queue, so the scene is received as a separate message after this
  // handler has returned.
  postMessage(ignored, kNoConnection, TM_RECEIVE_SCENE, 0, 0, 0, nullptr, 0);
  return 0;
}

int RenderServer::endRender(DRMessage& message) {
  char from[16];
  senderText(message, from);
  report(ZUtils::kLevelDebug, "Received TM_END_RENDER from %s", from);
  // Another session's end, or one from another connection, leaves the render alone.
  if (message.session != sessionId()) {
    report(ZUtils::kLevelDebug, "Session IDs don't match");
    return 0;
  }
  // A matching session id is not enough; the message must also come from the client's own
  // connection.
  if (!fromSessionClient(message)) return 0;
  int result = 0;
  if (currentClient_.load()) {
    ZUtils::setProgressState(progress_, ZUtils::kProgressStopped);
    aborted_.store(1);
    // Streams are closed after the abort flag is up, so their end is met by a render already told
    // to stop.
    closeAllStreams();
    result = 1;
  }
  setTransfer(false);
  // Files that cannot be removed yet stay listed and are tried again on the next call.
  deleteReceivedAssets(0);
  return result;
}

bool RenderServer::fromSessionClient(const DRMessage& message) {
  const uint64_t client = currentClient_.load();
  const uint32_t session = sessionId();
  // A session id of 0 means that none runs, so a message carrying 0 does not pass even when the
  // ids are equal.
  if (client != kNoConnection && session != 0 && message.node.connection == client && message.session == session)
    return true;
  char from[16];
  senderText(message, from);
  report(ZUtils::kLevelDebug, "%s from %s ignored: %s", messageName(message.type), from,
         client == kNoConnection ? "no session runs" : "not the session's client");
  return false;
}
