// The library's process-wide objects.
#include "session/library_objects.h"

#include "session/render_server.h"
#include "transport/debugger_console.h"

namespace {

// The trace console exists from the moment the library is loaded.
[[maybe_unused]] PDebuggerConsole& gTraceConsole = farmlink::traceConsole();

RenderServer gRenderServer;

}  // namespace

RenderServer& farmlink::renderServer() {
  return gRenderServer;
}
