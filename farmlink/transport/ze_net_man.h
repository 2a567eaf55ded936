#pragma once

// ZENetMan: the connection manager every live-link peer is built on. On top of
// TNet's byte engine it keeps the known hosts, moves streams between peers in
// chunks, sends frames and session messages, and dispatches each received frame
// by its kind to the session layer's NMCallback.
//
// Every NM_MESSAGE, stream and host-name frame is checked against its payload;
// a frame that breaks the rules (or asks for another connection's stream) is
// refused: "refused frame from <address>:<port>: <reason>" goes to the debug
// output and the connection that sent it closes.

#include <cstdint>

#include "foundation/table.h"
#include "transport/msg_queue.h"
#include "transport/net_records.h"
#include "transport/tnet.h"
#include "transport/wire_format.h"
#include "win/critical_section.h"

class PStream;

class ZENetMan : public TNet, public PMsgQueue {
 public:
  // Sees every frame as dispatch begins (tools that trace a connection).
  class FrameObserver {
   public:
    virtual void onFrame(const farmlink::FrameRecord& frame) = 0;

   protected:
    ~FrameObserver() = default;
  };

  ZENetMan();
  PParser* createParser() override;
  void releaseParser(PParser* parser) override;
  // Shuts the engine down; streams still in the tables are closed and deleted.
  // A subclass that overrides onConnect or onDisconnect shuts the engine down
  // in its own destructor, since reader threads call them until they end.
  ~ZENetMan() override;
  virtual int onConnect(uint64_t key) { return 0; }
  virtual int onDisconnect(uint64_t key) { return 0; }

  int dispatchFrame(farmlink::FrameRecord& frame) override;

  // One frame to a connection or the broadcast key: 0, -1 for an unknown key (or
  // no buffer), the connect result when the broadcast socket could not be made,
  // else tsendBuffer's result. Once the broadcast socket exists a broadcast gives 0.
  int SendNetMessage(uint64_t key, uint32_t kind, uint32_t arg, const void* payload, uint64_t length);
  // An NM_MESSAGE: the sub-header followed by the data.
  int SendNetMessage(uint64_t key, const farmlink::SessionHeader& header, const void* data, uint64_t length);

  // To one host or every host (kEveryHostKey): 0, -1 for an unknown host or when a
  // send failed, -2 when every host is addressed and there is none.
  int sendSessionMessage(uint64_t key, uint32_t session, uint32_t type, uint32_t a1, uint32_t a2);
  int sendSessionData(uint64_t key, uint32_t session, uint32_t type, uint32_t a1, uint32_t a2, uint32_t a3,
                      const void* data, uint64_t length);
  int broadcastNetMessage(uint32_t session, uint32_t type, uint32_t a1, uint32_t a2, uint32_t a3);

  // Asks the host behind key for a stream into sink (null: the callback's
  // getNetStream gives one). 0 when the request went out; -1 for a key that is
  // not a host, no sink, or a sink that does not open; else the send result.
  int requestStream(uint64_t key, uint32_t session, uint32_t streamType, const void* inlineData,
                    uint32_t inlineLength, PStream* sink);

  // A connection to address (port 0: the control port) or, with the flag, the
  // UDP socket to its broadcast port; asks a TCP peer for its name. The key, or 0.
  uint64_t connectHost(const farmlink::Ipv4Address& address, uint32_t port, bool broadcast, int* error);
  void removeHost(uint64_t key);

  farmlink::HostRecord getHost(int index) const;
  int hostCount() const;
  int findHost(uint64_t key) const;
  void removeHostRecord(uint64_t key);
  void clearHosts();
  // At most size - 1 characters of the host's name ("unknown" for a key that is
  // not a host); the host's index or -1.
  int getHostName(uint64_t key, char* buffer, int size) const;
  uint32_t getHostIp(uint64_t key) const;
  farmlink::Ipv4Address getPeerAddress(uint64_t key, uint32_t* port) const;
  uint32_t getPeerPort(uint64_t key) const;

  // Closes every stream of both tables as failed and empties them.
  void closeAllStreams();
  int sendStreamCount() const;
  int receiveStreamCount() const;

  void setFrameObserver(FrameObserver* observer) { observer_ = observer; }

  // From the parser: a connection was set up, or is about to go.
  void connectionOpened(uint64_t key);
  void connectionClosing(uint64_t key);
  void reportRefusedFrame(uint64_t key, const farmlink::PeerAddress* peer, const char* reason);

 private:
  struct StreamEntry {
    PStream* stream;
    uint32_t streamType;
    uint32_t session;
    uint64_t key;
  };
  using StreamTable = ZE::Table<StreamEntry, 100>;

  int sendFrame(uint64_t key, uint32_t kind, uint32_t arg, const farmlink::SessionHeader* header,
                const void* payload, uint64_t length);
  int sendToHosts(uint64_t key, const farmlink::SessionHeader& header, const void* data, uint64_t length);
  int findHostLocked(uint64_t key) const;

  int dispatchMessage(farmlink::FrameRecord& frame);
  int dispatchStreamBegin(farmlink::FrameRecord& frame, farmlink::StreamHeader header);
  int dispatchStreamNext(farmlink::FrameRecord& frame, const farmlink::StreamHeader& header);
  int dispatchStreamChunk(farmlink::FrameRecord& frame, const farmlink::StreamHeader& header);
  int dispatchStreamEnd(farmlink::FrameRecord& frame, const farmlink::StreamHeader& header);
  void answerHostName(uint64_t key);
  void storeHostName(const farmlink::FrameRecord& frame);
  // Sends the next chunk of the source at header's source slot, or ends the
  // stream when the source is missing, exhausted or unreadable. Entered with the
  // stream lock held once; returns with it released, before sending a chunk and
  // before reporting the end.
  void serveNextChunkLocked(uint64_t key, farmlink::StreamHeader header);
  // The end of a stream this side receives: closes and clears the sink at the
  // slot, releases the stream lock (held once on entry) and reports the stream.
  void finishSinkLocked(uint64_t key, const farmlink::StreamHeader& header, int failed);
  // Closes the entry's stream, reports it failed and clears the entry (stream lock held).
  void closeEntryLocked(StreamEntry& entry, farmlink::StreamRole role);
  farmlink::StreamRole roleOf(const StreamTable& table) const {
    return &table == &sendStreams_ ? farmlink::StreamRole::kSource : farmlink::StreamRole::kSink;
  }
  static int storeStream(StreamTable& table, const StreamEntry& entry);
  // The entry at slot when it exists; refuses one held for another connection or session.
  static bool checkSlot(StreamTable& table, uint32_t slot, uint64_t key, uint32_t session,
                        farmlink::FrameRecord& frame);

  ZE::Table<farmlink::HostRecord, 0> hosts_;
  mutable win::CRITICAL_SECTION hostLock_;
  StreamTable sendStreams_;
  StreamTable receiveStreams_;
  mutable win::CRITICAL_SECTION streamLock_;
  win::CRITICAL_SECTION sendLock_;
  FrameObserver* observer_ = nullptr;
};
