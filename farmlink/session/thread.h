#pragma once

// Thread: the session layer a render server and a render client share. On top of
// the connection manager it keeps a queue of decoded session messages, runs the
// network thread that hands them to the subclass's handler, and talks to a peer
// in four ways: post a message, send one and wait for its reply, ask for a stream
// and wait until it has arrived, and wait for an event while serving the queue.
//
// A payload belongs to exactly one record at a time: a queued record takes it
// over from the transport, the network thread (or a waiting loop) frees it after
// handling, and a handler that keeps it clears the record's field. Messages that
// only a session itself may queue (types at or below 0, TM_RECEIVE_SCENE and
// TM_START_ASSET) are refused when they arrive over a connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "foundation/error_code.h"
#include "session/message_queue.h"
#include "session/session_timing.h"
#include "transport/nm_callback.h"
#include "transport/ze_net_man.h"
#include "win/critical_section.h"
#include "win/sync.h"
#include "zeth/dr_types.h"

namespace ZUtils {
class ThreadManager;
class ThreadProcedure;
}  // namespace ZUtils

class Thread : public ZENetMan, public NMCallback {
 public:
  // postMessage's session argument that stands for the own session id.
  static constexpr uint32_t kOwnSession = 0xFFFFFFFFu;

  Thread();
  // The owner stops the network thread first; the engine is shut down here.
  ~Thread() override;

  // Handles one message; the result matters for messages handled at once.
  virtual int processMessage(ZUtils::DRMessage& message) = 0;
  // The source (a peer asks this side for a stream) or the sink (this side asks
  // without one) of a stream of this type, or null.
  virtual PStream* getStream(StreamRole role, uint32_t streamType, const void* request, uint32_t length);
  // A stream ended (message null when it belonged to another session).
  virtual void onStream(ZUtils::DRMessage* message, uint32_t streamType, PStream* stream, int failed) {}
  // Housekeeping of the network thread, at least once per idle period.
  virtual void onIdle() {}
  virtual int isAborted() { return 0; }
  // Called first on the network thread.
  virtual void onThreadStart() {}
  // Posts, then with the wait flag waits for the message whose a1 is type (the
  // reply), handling every other one meanwhile.
  virtual void sendMessage(ZUtils::ErrorCode& error, ZUtils::DRMessage& reply, uint64_t connection,
                           int32_t type, uint32_t a1, uint32_t a2, uint32_t a3, void* payload,
                           uint32_t length, int wait);

  // Connection 0 is the own queue (the payload is not copied); all ones is every host.
  void postMessage(ZUtils::ErrorCode& error, uint64_t connection, int32_t type, uint32_t a1, uint32_t a2,
                   uint32_t a3, void* payload, uint32_t length, uint32_t session = kOwnSession);
  // 1 when a record was taken; 0 on a time-out (no error) or an abort (error).
  // Timeout 0 waits without limit.
  int getMessage(ZUtils::DRMessage& out, uint32_t timeoutMs, ZUtils::ErrorCode& error);
  // Asks the connection for a stream into sink (null: getStream's) and serves the
  // queue until it has ended: 1 with the TM_PROCESS_STREAM or TM_STREAM_ERROR
  // message in out, 0 when it could not be asked for or the wait was aborted.
  int receiveStream(ZUtils::DRMessage& out, uint64_t connection, uint32_t streamType, const void* request,
                    uint32_t length, PStream* sink);
  // The caller holds the send lock; it is released here. Serves the queue until
  // the event is set (1) or the session is aborted (0).
  int waitForEvent(win::HANDLE event);

  // Starts the network thread on the session's own pool and waits until it runs:
  // 0, or the pool's failure.
  int runThread();
  // Queues the stop record and waits for the network thread to end.
  void stopNetworkThread();
  bool networkThreadRunning() const { return networkThreadRunning_.load() != 0; }
  // Lets the session's pool go once its threads have ended (a stopped server or
  // client), so that nothing of it is left for the process's exit.
  void releaseThreads();

  int onNetMessage(farmlink::NetMessage& message) override;
  PStream* getNetStream(StreamRole role, uint32_t streamType, const void* inlineData,
                        uint32_t inlineLength) override;
  void onNetStream(const farmlink::NetStreamInfo& info, PStream* stream, int failed) override;

  uint32_t sessionId() const { return sessionId_.load(); }
  void setSessionId(uint32_t session) { sessionId_.store(session); }
  // Change before starting the network thread.
  farmlink::SessionTiming& timing() { return timing_; }
  const farmlink::SessionTiming& timing() const { return timing_; }
  win::CRITICAL_SECTION* sendLock() { return &sendLock_; }
  // The sender of a message from this connection.
  ZUtils::ZENodeID nodeOf(uint64_t connection) const;
  int queuedCount();

 protected:
  // Starts a thread of the session (the network thread, a server's ping thread).
  int startSessionThread(ZUtils::ThreadProcedure* procedure, void* data);
  // Appends to the queue and sets the event; false when no node could be had.
  bool queueMessage(const ZUtils::DRMessage& message);
  // processMessage, then frees what the record still owns.
  void handleMessage(ZUtils::DRMessage& message);
  // Frees the payload of a handled record unless a handler took it.
  static void releasePayload(ZUtils::DRMessage& message);
  void wakeQueue();
  // Waiting loops that take the stop record put it back for the network thread
  // and end as aborted.
  bool giveBackStop(const ZUtils::DRMessage& message);

 private:
  friend class NetworkThreadProcedure;
  void networkThreadProc();

  std::atomic<uint32_t> sessionId_{0};
  std::atomic<int> networkThreadRunning_{0};
  farmlink::DRMessageQueue queue_;
  // The queue lock and the queue event (auto-reset: set by every append and by
  // wakeQueue, taken by the getMessage it wakes), in one mutex and condition.
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  bool queueSignalled_ = false;
  win::CRITICAL_SECTION sendLock_;
  farmlink::SessionTiming timing_;
  ZUtils::ThreadManager* threads_ = nullptr;
  ZUtils::ThreadProcedure* networkProcedure_ = nullptr;
};
