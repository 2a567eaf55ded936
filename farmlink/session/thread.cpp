/*
 * Moves session messages between the transport's callbacks, one queue and the threads that serve
 * it. onNetMessage refuses a message, handles it on the spot or queues it, and onNetStream turns a
 * finished stream into a queued record. The network thread takes records through getMessage and
 * hands them to processMessage; sendMessage, receiveStream and waitForEvent do the same on the
 * caller's thread while they wait. The send lock decides which of these loops reads the queue, and
 * a TM_STOP record ends the network thread.
 */
#include "session/thread.h"

#include <chrono>
#include <cstdlib>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/exception_msg.h"
#include "foundation/thread_manager.h"
#include "session/message_catalogue.h"
#include "win/event.h"
#include "win/wait.h"

using namespace farmlink;
using ZUtils::CriticalSection;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

class NetworkThreadProcedure : public ZUtils::ThreadProcedure {
 public:
  void run(void* data) override { static_cast<Thread*>(data)->networkThreadProc(); }
  const char* getName() override { return "Zeth DR network thread"; }
};

namespace {

uint64_t nowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

Thread::Thread() : timing_(SessionTiming::fromEnvironment()) {
  CriticalSection::init(&sendLock_);
}

Thread::~Thread() {
  // Reader threads call back into the session until the engine has stopped.
  shutdownNet();
  // Comes before the procedure object is deleted, as the thread runs inside it. A subclass has to
  // stop the thread in its own destructor: by now its overrides are gone, and processMessage is
  // pure virtual here.
  stopNetworkThread();
  ZUtils::deleteThreadManager(threads_);
  delete networkProcedure_;
  queue_.drain([](DRMessage& message) {
    // What came over a connection is the queue's; own posts carry their poster's buffer.
    if (message.node.connection != 0 && message.length != 0) std::free(message.payload);
  });
  CriticalSection::destroy(&sendLock_);
}

void Thread::releaseThreads() {
  ZUtils::deleteThreadManager(threads_);
  threads_ = nullptr;
}

PStream* Thread::getStream(StreamRole, uint32_t, const void*, uint32_t) {
  return nullptr;
}

ZUtils::ZENodeID Thread::nodeOf(uint64_t connection) const {
  ZUtils::ZENodeID node;
  node.connection = connection;
  const Ipv4Address address = getPeerAddress(connection, nullptr);
  for (int i = 0; i < 4; ++i) node.octets[i] = address.octets[i];
  return node;
}

int Thread::queuedCount() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return queue_.count();
}

// Adds no record, but makes a waiting getMessage ask isAborted and look at the queue again. The
// flag is set under the lock so that a waiter about to sleep does not miss it.
void Thread::wakeQueue() {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queueSignalled_ = true;
  }
  queueChanged_.notify_all();
}

bool Thread::queueMessage(const DRMessage& message) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    try {
      queue_.push(message);
    } catch (const ZUtils::ExceptionMsg& failure) {
      ZUtils::debugOutputPrintf("[Thread] %s: %s dropped\n", failure.getMessage(), messageName(message.type));
      return false;
    }
    queueSignalled_ = true;
  }
  queueChanged_.notify_all();
  return true;
}

// Only a stop the session queued itself counts, hence connection 0. It goes to the front so that
// the network thread meets it next; a waiter that swallowed it would leave stopNetworkThread
// waiting.
bool Thread::giveBackStop(const DRMessage& message) {
  if (message.type != TM_STOP || message.node.connection != 0) return false;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    try {
      queue_.pushFront(message);
    } catch (const ZUtils::ExceptionMsg&) {
      // The node it came in was just freed, so one is there to be had again.
    }
    queueSignalled_ = true;
  }
  queueChanged_.notify_all();
  return true;
}

void Thread::releasePayload(DRMessage& message) {
  // A stream record carries its PStream in payload with length 0, so the length test keeps a
  // stream from being passed to free.
  if (message.payload && message.length) std::free(message.payload);
  message.payload = nullptr;
  message.length = 0;
}

void Thread::handleMessage(DRMessage& message) {
  processMessage(message);
  releasePayload(message);
}

// ---- sending and waiting ----

void Thread::postMessage(ErrorCode& error, uint64_t connection, int32_t type, uint32_t a1, uint32_t a2,
                         uint32_t a3, void* payload, uint32_t length, uint32_t session) {
  error.reset();
  const uint32_t own = sessionId();
  if (connection != kNoConnection) {
    const int result = sendSessionData(connection, session == kOwnSession ? own : session, uint32_t(type), a1,
                                       a2, a3, payload, length);
    if (result) ErrorCode::make(error, "Thread::postMessage", result, "SendMessage() failed (%i)", result);
    return;
  }
  DRMessage message;
  // The session argument counts only for sends; a record for the own queue takes the own id. Its
  // node keeps connection 0, by which giveBackStop and the destructor know it.
  message.session = own;
  message.type = type;
  message.a1 = a1;
  message.a2 = a2;
  message.a3 = a3;
  message.payload = payload;
  message.length = length;
  if (!queueMessage(message))
    ErrorCode::make(error, "Thread::postMessage", -1, "[SequenceDetail::Block] Could not allocate memory");
}

int Thread::getMessage(DRMessage& out, uint32_t timeoutMs, ErrorCode& error) {
  error.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(queueLock_);
  while (true) {
    if (queue_.pop(out)) return 1;
    queueSignalled_ = false;
    bool woken = true;
    if (timeoutMs == 0)
      queueChanged_.wait(guard, [this] { return queueSignalled_; });
    else
      woken = queueChanged_.wait_until(guard, deadline, [this] { return queueSignalled_; });
    queueSignalled_ = false;
    // isAborted belongs to the subclass and may take locks of its own, so the queue lock is not
    // held across it.
    guard.unlock();
    const bool aborted = isAborted() != 0;
    // An abort wins over a record that came with the same wake-up, which then stays queued. A
    // record already there at the call is returned without asking isAborted.
    if (aborted) {
      ZUtils::debugOutputPrintf("Network thread: abort received while waiting for message.\n");
      ErrorCode::make(error, "Thread::getMessage", -1, "Rendering aborted while waiting for network message");
      return 0;
    }
    if (!woken) return 0;
    guard.lock();
  }
}

void Thread::sendMessage(ErrorCode& error, DRMessage& reply, uint64_t connection, int32_t type, uint32_t a1,
                         uint32_t a2, uint32_t a3, void* payload, uint32_t length, int wait) {
  error.reset();
  // Held until the reply is in: the network thread needs this lock to read the queue, so it cannot
  // take the reply. It also holds the lock during its own wait, so a caller may be held up here
  // until that ends.
  CriticalSectionLock guard(&sendLock_);
  if (isAborted()) {
    ErrorCode::make(error, "Thread::sendMessage", -1, "Rendering is currently aborted");
    return;
  }
  ErrorCode posted;
  postMessage(posted, connection, type, a1, a2, a3, payload, length, kOwnSession);
  if (posted) {
    ErrorCode::wrap(error, posted, "Thread::sendMessage", -1, "postMessage() failed");
    return;
  }
  if (!wait) return;
  while (!isAborted()) {
    DRMessage message;
    ErrorCode failure;
    // Each pass gets the full replyWaitMs. With 50000 ms, an unrelated message after 40000 ms lets
    // the reply come as late as about 90000 ms.
    if (!getMessage(message, timing_.replyWaitMs, failure)) {
      if (failure)
        ErrorCode::wrap(error, failure, "Thread::sendMessage", -1, "getMessage() failed");
      else
        ErrorCode::make(error, "Thread::sendMessage", -1,
                        "No response received for the specified timeout of %u", timing_.replyWaitMs);
      return;
    }
    if (giveBackStop(message)) break;
    // Only a1 is compared, not the message's type or sender. The payload is not released here; it
    // passes to the caller.
    if (message.a1 == uint32_t(type)) {
      reply = message;
      return;
    }
    handleMessage(message);
  }
  ErrorCode::make(error, "Thread::sendMessage", -1, "Rendering aborted while rendering for reply");
}

int Thread::receiveStream(DRMessage& out, uint64_t connection, uint32_t streamType, const void* request,
                          uint32_t length, PStream* sink) {
  CriticalSectionLock guard(&sendLock_);
  ZUtils::debugOutputPrintf("Network thread: Receiving a stream\n");
  if (isAborted()) {
    ZUtils::debugOutputPrintf("Network thread: send aborted\n");
    return 0;
  }
  if (requestStream(connection, sessionId(), streamType, request, length, sink) != 0) {
    ZUtils::debugOutputPrintf("Network thread: message send failed\n");
    return 0;
  }
  ZUtils::debugOutputPrintf("Network thread: message sent, waiting for result\n");
  while (!isAborted()) {
    DRMessage message;
    ErrorCode failure;
    const int got = getMessage(message, timing_.replyWaitMs, failure);
    ZUtils::debugOutputPrintf("Network thread: got result\n");
    // A time-out is no failure here: the wait goes on until the stream's record, an abort or the
    // stop record comes.
    if (!got) continue;
    if (giveBackStop(message)) break;
    if ((message.type == TM_PROCESS_STREAM || message.type == TM_STREAM_ERROR) && message.a1 == streamType) {
      ZUtils::debugOutputPrintf("Message result is %x, %x, %x\n", uint32_t(message.type), message.a1,
                                message.a2);
      // Not handleMessage, which would clear the payload field: out passes the stream on to the
      // caller unless the handler cleared it.
      processMessage(message);
      out = message;
      return 1;
    }
    handleMessage(message);
  }
  ZUtils::debugOutputPrintf("Network thread: send aborted\n");
  return 0;
}

// Each return leaves the send lock once, so the caller enters it by hand; a scoped guard would
// leave it a second time.
int Thread::waitForEvent(win::HANDLE event) {
  while (win::WaitForSingleObject(event, timing_.eventPollMs) == win::WAIT_TIMEOUT) {
    if (isAborted()) {
      win::LeaveCriticalSection(&sendLock_);
      return 0;
    }
    DRMessage message;
    ErrorCode failure;
    if (!getMessage(message, timing_.replyWaitMs, failure)) continue;
    if (giveBackStop(message)) {
      win::LeaveCriticalSection(&sendLock_);
      return 0;
    }
    handleMessage(message);
  }
  win::LeaveCriticalSection(&sendLock_);
  return 1;
}

// ---- the network thread ----

int Thread::startSessionThread(ZUtils::ThreadProcedure* procedure, void* data) {
  if (!threads_) threads_ = ZUtils::createThreadManager();
  if (!threads_) return -1;
  return threads_->startThread(procedure, data);
}

int Thread::runThread() {
  if (networkThreadRunning()) return 0;
  if (!networkProcedure_) networkProcedure_ = new NetworkThreadProcedure;
  if (!networkProcedure_) return -1;
  if (int result = startSessionThread(networkProcedure_, this)) return result;
  // Running once this returns, so that a stop that follows reaches the thread.
  while (!networkThreadRunning()) win::Sleep(timing_.threadPollMs);
  return 0;
}

void Thread::networkThreadProc() {
  onThreadStart();
  networkThreadRunning_.store(1);
  uint64_t lastIdle = nowMs();
  while (true) {
    DRMessage message;
    ErrorCode failure;
    int got = 0;
    {
      // The lock covers the wait but not the handling, so another thread can start an exchange
      // while a handler runs here.
      CriticalSectionLock guard(&sendLock_);
      got = getMessage(message, timing_.networkWaitMs, failure);
    }
    // The clock test keeps a busy queue from starving onIdle. With idlePeriodMs 20000, a message
    // taken 20001 ms after the last call has onIdle run before it is handled; one taken at 20000
    // ms does not.
    if (!got || nowMs() - lastIdle > timing_.idlePeriodMs) {
      onIdle();
      lastIdle = nowMs();
    }
    // An abort also lands here: it ends the wait, not the thread.
    if (!got) continue;
    if (message.type == TM_STOP) break;
    handleMessage(message);
  }
  ZUtils::debugOutputPrintf("Terminating Zeth network thread\n");
  // Has to stay the last use of the object: stopNetworkThread returns on reading 0, and the
  // session may then be destroyed.
  networkThreadRunning_.store(0);
}

// Not to be called from a handler or onIdle on the network thread, which would then wait for its
// own end.
void Thread::stopNetworkThread() {
  if (!networkThreadRunning()) return;
  DRMessage stop;
  stop.type = TM_STOP;
  while (!queueMessage(stop)) win::Sleep(timing_.threadPollMs);
  ZUtils::debugOutputPrintf("Waiting for Zeth DR thread to exit\n");
  while (networkThreadRunning()) win::Sleep(timing_.threadPollMs);
  ZUtils::debugOutputPrintf("Zeth DR network thread closed\n");
}

// ---- from the transport ----

int Thread::onNetMessage(NetMessage& message) {
  const int32_t type = int32_t(message.type);
  char address[16];
  if (isInternalOnly(type)) {
    formatAddress(getPeerAddress(message.key, nullptr), address, sizeof address);
    ZUtils::debugOutputPrintf("[Thread] refused %s (%i) from %s: only a session itself queues it\n",
                              messageName(type), type, address);
    return 0;
  }
  const uint32_t own = sessionId();
  // Own id 0 takes messages of any session, and one to be handled at once skips this test. With
  // own id 5, a queued message for session 9 is answered TM_DATA_FAILED with its type in a1, just
  // what the sender's sendMessage matches, so that wait need not run to its time-out.
  if (own != 0 && own != message.session && message.flag == kQueuedMessage) {
    ErrorCode ignored;
    postMessage(ignored, message.key, TM_DATA_FAILED, uint32_t(type), 0, 0, nullptr, 0);
    return 2;
  }
  DRMessage record;
  record.node = nodeOf(message.key);
  if (!message.peer.isZero())
    for (int i = 0; i < 4; ++i) record.node.octets[i] = message.peer.octets[i];
  record.session = message.session;
  record.type = type;
  record.a1 = message.a1;
  record.a2 = message.a2;
  record.a3 = message.a3;
  record.payload = message.data;
  record.length = message.data ? uint32_t(message.length) : 0;
  // Handled on the transport's calling thread without the send lock, so processMessage can run
  // here while the network thread is in it too.
  if (message.flag != kQueuedMessage) {
    const int handled = processMessage(record);
    // A handler that keeps the payload has cleared the field; the rest is the transport's to free.
    if (!record.payload) message.data = nullptr;
    // A non-zero result wakes a waiting getMessage, so a handler that aborts the session also ends
    // that wait.
    if (!handled) return 0;
    wakeQueue();
    return 1;
  }
  // The queue owns the data only once the record is in; after a failed append the field stays set
  // for the transport.
  if (queueMessage(record)) message.data = nullptr;
  return 0;
}

PStream* Thread::getNetStream(StreamRole role, uint32_t streamType, const void* inlineData,
                              uint32_t inlineLength) {
  return getStream(role, streamType, inlineData, inlineLength);
}

void Thread::onNetStream(const NetStreamInfo& info, PStream* stream, int failed) {
  const uint32_t own = sessionId();
  if (own != 0 && info.session != own) {
    onStream(nullptr, info.streamType, stream, 1);
    return;
  }
  DRMessage message;
  message.node = nodeOf(info.key);
  message.session = info.session;
  message.type = failed ? TM_STREAM_ERROR : TM_PROCESS_STREAM;
  message.a1 = info.streamType;
  message.a2 = getHostIp(info.key);
  message.payload = stream;
  message.length = 0;
  // Done before queueing: once the record is in, a waiting receiveStream may return and its caller
  // may destroy the sink.
  onStream(&message, info.streamType, stream, failed);
  queueMessage(message);
}
