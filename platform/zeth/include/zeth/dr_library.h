#pragma once

// The renderer core's side of the distributed-rendering library: loading
// libfarmlink.so, its four exports, and the one live-link server the core runs
// through them.

#include <cstdint>

#include "zeth/error_code.h"
#include "zeth/export.h"

namespace ZUtils {

class ProgressCallback;
class ZethDR1API;
class ZethPluginRenderer;
class ZethDistributedRenderer;
class ZethAssetPath;

// Session messages the core itself sends and reads.
enum DRCoreMessage : int32_t {
  kDRGetData = 4097,
  kDRData = 8192,
  kDRDataResult3 = 8193,
  kDRDataPending = 8194,
  kDRDataResult1 = 8195,
  kDRDataFailed = 8196,
};

// The exports, with C linkage in the library.
using DRInitServerFunction = void (*)(ZethPluginRenderer* renderer, ZethDistributedRenderer* distributed,
                                      ZethDR1API** api, int controlPort, ProgressCallback* progress,
                                      int broadcastPort, ErrorCode* error);
using DRDoneServerFunction = void (*)(ZethDR1API** api, ErrorCode* error);
using DRInitClientFunction = void (*)(ZethPluginRenderer* renderer, ZethDistributedRenderer* distributed,
                                      ZethDR1API** api, int defaultHostPort, ProgressCallback* progress,
                                      ZethAssetPath* assetPath, int broadcastPort, int listen,
                                      ErrorCode* error);
using DRDoneClientFunction = void (*)(ZethPluginRenderer* renderer, ZethDR1API** api, ErrorCode* error);

struct DR1Library {
  void* handle = nullptr;
  DRInitServerFunction initServer = nullptr;
  DRDoneServerFunction doneServer = nullptr;
  DRInitClientFunction initClient = nullptr;
  DRDoneClientFunction doneClient = nullptr;
};

inline constexpr const char* kDR1LibraryName = "libfarmlink.so";

// Loads libfarmlink.so from the folder and looks its exports up; a library that is
// already loaded stays. The error names the file or the symbol that is missing.
ZETH_API ErrorCode loadDR1LibEx(const char* folder);
// The loaded library's exports, or null.
ZETH_API const DR1Library* dr1Library();
// Stops a running server, then lets the library go.
ZETH_API void unloadDR1Lib();

// Stops a running server first, then starts one on the port (0: the library's
// default) with the program's renderer objects.
ZETH_API ErrorCode initServer(ZethPluginRenderer* renderer, ZethDistributedRenderer* distributed,
                              int controlPort, ProgressCallback* progress, int broadcastPort = 0);
// Stops the running server, if any.
ZETH_API ErrorCode doneServer();
// The running server's API object, or null.
ZETH_API ZethDR1API* serverDR1API();

}  // namespace ZUtils
