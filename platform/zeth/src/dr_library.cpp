/*
 * Loads the shared library that does the network work, looks up its four entry points and runs at
 * most one server through them. One shared state holds the library, the server's interface and its
 * renderer, and changes to it are made under one lock. loadDR1LibEx must succeed before
 * initServer, and unloading or starting again stops the running server first.
 */
#include "zeth/dr_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "zeth/distributed_renderer.h"

namespace ZUtils {

namespace {

struct LibraryState {
  // Recursive because unloadDR1Lib and initServer call doneServer while they hold it.
  std::recursive_mutex lock;
  DR1Library library;
  // Atomic so that serverDR1API can read it without the lock and need not wait while a server
  // starts or stops.
  std::atomic<ZethDR1API*> serverApi{nullptr};
  // The distributed renderer of the running server, for its stop request.
  ZethDistributedRenderer* serverRenderer = nullptr;
};

LibraryState& state() {
  static LibraryState* instance = new LibraryState;  // outlives every static that may call in
  return *instance;
}

}  // namespace

ErrorCode loadDR1LibEx(const char* folder) {
  ErrorCode error;
  LibraryState& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // A loaded library stays: a second call succeeds without looking at its folder.
  if (s.library.handle) return error;
  // No folder means the current one. The path then holds a slash ("./" and the name), so dlopen
  // opens that file and does not search the system's library folders.
  std::string path = folder && *folder ? folder : ".";
  if (path.back() != '/') path += '/';
  path += kDR1LibraryName;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    ErrorCode::make(error, "loadDR1LibEx", -1, "Cannot load %s: %s", path.c_str(), reason ? reason : "");
    return error;
  }
  // Filled in locally first, so the shared state never shows a library with some symbols missing.
  DR1Library library;
  library.handle = handle;
  const struct {
    const char* name;
    void** slot;
  } symbols[] = {
      {"initServer", reinterpret_cast<void**>(&library.initServer)},
      {"doneServer", reinterpret_cast<void**>(&library.doneServer)},
      {"initClient", reinterpret_cast<void**>(&library.initClient)},
      {"doneClient", reinterpret_cast<void**>(&library.doneClient)},
  };
  for (const auto& symbol : symbols) {
    *symbol.slot = ::dlsym(handle, symbol.name);
    if (!*symbol.slot) {
      ErrorCode::make(error, "loadDR1LibEx", -1, "Symbol %s not found in %s", symbol.name, path.c_str());
      ::dlclose(handle);
      return error;
    }
  }
  s.library = library;
  return error;
}

const DR1Library* dr1Library() {
  LibraryState& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // The pointer leads into the shared state, so its entries are cleared by unloadDR1Lib.
  return s.library.handle ? &s.library : nullptr;
}

void unloadDR1Lib() {
  LibraryState& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // The server runs code of the library, so it must end before the library is closed.
  doneServer();
  if (s.library.handle) ::dlclose(s.library.handle);
  s.library = DR1Library();
}

ErrorCode doneServer() {
  ErrorCode error;
  LibraryState& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // Taken out before the server stops: serverDR1API answers null from here on, and a second call
  // finds nothing to stop.
  ZethDR1API* api = s.serverApi.exchange(nullptr);
  ZethDistributedRenderer* renderer = s.serverRenderer;
  s.serverRenderer = nullptr;
  // The caller may hold the renderer's lock, which the network thread waits for:
  // the request lets that wait go, so that the thread can end.
  if (renderer) renderer->setStopRequested(true);
  if (api && s.library.doneServer) s.library.doneServer(&api, &error);
  if (renderer) {
    // The request is withdrawn once the server has ended, so the renderer can serve a later one.
    renderer->setStopRequested(false);
    renderer->serverStopped();
  }
  return error;
}

ErrorCode initServer(ZethPluginRenderer* renderer, ZethDistributedRenderer* distributed, int controlPort,
                     ProgressCallback* progress, int broadcastPort) {
  ErrorCode error;
  LibraryState& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.library.handle) {
    ErrorCode::make(error, "initServer", -1, "%s is not loaded", kDR1LibraryName);
    return error;
  }
  // A previous server goes first, so that its port and threads are free.
  error = doneServer();
  // Trouble in stopping the former server is dropped, so the result speaks only of the new one.
  error.reset();
  ZethDR1API* api = nullptr;
  s.library.initServer(renderer, distributed, &api, controlPort, progress, broadcastPort, &error);
  s.serverApi.store(api);
  // Without an interface no server runs, so no renderer is kept to be told of a stop.
  s.serverRenderer = api ? distributed : nullptr;
  return error;
}

ZethDR1API* serverDR1API() {
  return state().serverApi.load();
}

}  // namespace ZUtils
