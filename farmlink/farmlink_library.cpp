// libfarmlink.so, the library the renderer core loads for the live link. Only
// these four functions are visible outside it (farmlink.map).
#include "session/dr1_api_impl.h"

extern "C" {

// C linkage keeps the parameter types out of the symbol's name, so a caller built with a different
// parameter list still finds the function and goes wrong only when it runs. Change this signature
// together with its callers.
void initServer(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                ZUtils::ZethDR1API** api, int controlPort, ZUtils::ProgressCallback* progress, int broadcastPort,
                ZUtils::ErrorCode* error) {
  farmlink::exportInitServer(renderer, distributed, api, controlPort, progress, broadcastPort, error);
}

// Takes the same pointer to the api pointer as initServer, and no renderer. The outcome can reach
// the caller only through error.
void doneServer(ZUtils::ZethDR1API** api, ZUtils::ErrorCode* error) {
  farmlink::exportDoneServer(api, error);
}

// Unlike initServer, it has assetPath between progress and broadcastPort, then listen. The two
// port numbers are both plain int, so the compiler won't notice them swapped.
void initClient(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                ZUtils::ZethDR1API** api, int defaultHostPort, ZUtils::ProgressCallback* progress,
                ZUtils::ZethAssetPath* assetPath, int broadcastPort, int listen, ZUtils::ErrorCode* error) {
  farmlink::exportInitClient(renderer, distributed, api, defaultHostPort, progress, assetPath, broadcastPort,
                             listen, error);
}

void doneClient(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDR1API** api, ZUtils::ErrorCode* error) {
  farmlink::exportDoneClient(renderer, api, error);
}

}  // extern "C"
