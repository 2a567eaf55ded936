// The library's four exports: start and stop a server or a client, each handing
// the renderer core an API object of its own.
#include <atomic>
#include <cstring>

#include "foundation/debug_output.h"
#include "session/dr1_api_impl.h"
#include "session/dr_settings.h"
#include "session/library_objects.h"
#include "session/render_client.h"
#include "session/render_server.h"
#include "transport/transport_utils.h"
#include "win/sync.h"
#include "zeth/progress_callback.h"

using ZUtils::ErrorCode;

namespace {

// The most recently created API object.
std::atomic<ZUtils::ZethDR1API*> gLastApi{nullptr};

// Records the new object as the latest one without deleting the one recorded before, which may
// still be in use. The allocation does not throw; when memory runs out the result, *out and
// gLastApi are all null.
ZUtils::ZethDR1API* newApi(ZUtils::ZethDR1API** out) {
  auto* api = new (std::nothrow) ZethDR1APIImpl;
  gLastApi.store(api);
  if (out) *out = api;
  return api;
}

// Deletes the object handed back, which need not be the last one made: a server
// and a client may both be alive.
void deleteApi(ZUtils::ZethDR1API** api) {
  if (!api || !*api) return;
  ZUtils::ZethDR1API* gone = *api;
  ZUtils::ZethDR1API* expected = gone;
  // Clears the record only if it still names this object. With a server's object made first and a
  // client's second, deleting the server's leaves the client's recorded. A failed exchange
  // overwrites expected, which is why gone is kept apart for the delete.
  gLastApi.compare_exchange_strong(expected, nullptr);
  delete gone;
  *api = nullptr;
}

// Lets a caller pass no error record: the code after it writes through the reference without
// testing for null. The scratch record must outlive that use, so it sits in the calling function.
ErrorCode& orScratch(ErrorCode* error, ErrorCode& scratch) {
  return error ? *error : scratch;
}

}  // namespace

namespace farmlink {

void exportInitServer(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                      ZUtils::ZethDR1API** api, int controlPort, ZUtils::ProgressCallback* progress,
                      int broadcastPort, ErrorCode* error) {
  ErrorCode scratch;
  ErrorCode& out = orScratch(error, scratch);
  newApi(api);
  renderServer().start(renderer, distributed, controlPort, progress, broadcastPort, out);
}

void exportDoneServer(ZUtils::ZethDR1API** api, ErrorCode* error) {
  ErrorCode scratch;
  renderServer().stop(orScratch(error, scratch));
  deleteApi(api);
}

void exportInitClient(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                      ZUtils::ZethDR1API** api, int defaultHostPort, ZUtils::ProgressCallback* progress,
                      ZUtils::ZethAssetPath* assetPath, int broadcastPort, int listen, ErrorCode* error) {
  ErrorCode scratch;
  ErrorCode& out = orScratch(error, scratch);
  out.reset();
  ZUtils::ZethDR1API* made = newApi(api);
  RenderClient* client = RenderClient::get(renderer);
  if (!client) {
    ErrorCode::make(out, "initClient", -1, "Out of memory");
    return;
  }
  // Done before the check for a running thread, so a second call for the same renderer hands its
  // client the new API object while the connections and settings stay as they are.
  client->setApi(made);
  // configure empties the host list, which must not happen under a running session.
  if (client->networkThreadRunning()) return;
  client->configure(renderer, distributed, defaultHostPort, progress, assetPath);
  char name[512];
  uint32_t length = sizeof name;
  client->setComputerName(readComputerName(name, length) == 0 ? name : "0.0.0.0");
  const int timeout = sendTimeoutFromEnvironment(50000, progress, kClientTimeoutWarning);
  ZUtils::debugOutputPrintf("[DR] Timeout for renderClient: %i\n", timeout);
  if (int result = client->InitNM(client, uint32_t(timeout), 0, RenderClient::kSocketBufferBytes,
                                  uint32_t(broadcastPort)))
    ErrorCode::make(out, nullptr, -1, "Failed to initialize network subsystem (%i)", result);
  client->runThread();
  if (clientNoListen() || listen == 0) return;
  client->openBroadcastListener();
}

void exportDoneClient(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDR1API** api, ErrorCode* error) {
  ErrorCode scratch;
  ErrorCode& out = orScratch(error, scratch);
  out.reset();
  ZUtils::debugOutputPrintf("Terminating Zeth render client...\n");
  if (RenderClient* client = RenderClient::find(renderer)) {
    client->setClosing(1);
    // The order matters. Closing the handlers waits for those still running and turns later
    // messages away, then the network goes down and the thread stops. Only then does clearClosing
    // lift the guard; earlier, a late message would be handled again.
    client->closeHandlers();
    if (int result = client->shutdownNet())
      ErrorCode::make(out, "doneClient", -1, "Error cleaning up network subsystem (%i)", result);
    client->stopNetworkThread();
    client->clearClosing();
    client->setClosing(0);
    // Deletes the client, so the pointer must not be used after this.
    RenderClient::remove(renderer);
  }
  ZUtils::debugOutputPrintf("Zeth render client terminated\n");
  deleteApi(api);
}

}  // namespace farmlink
