// Structured views read with an element type of another size than the view's stride.
#include <mutex>
#include <set>
#include <tuple>

#include <swd/shader.h>

#include "device.h"
#include "log.h"

namespace swd::detail {

uint32_t structuredCountSlow(const Descriptor& d, size_t elementSize) {
  uint64_t bytes = d.count * d.stride;
  if (debugLayerEnabled()) {
    static std::mutex mutex;
    static std::set<std::tuple<const void*, uint32_t, size_t>> logged;
    std::lock_guard lock(mutex);
    if (logged.insert({d.resource, d.stride, elementSize}).second)
      log("debug: a structured view of stride %u is read as elements of %zu bytes (resource %p)", d.stride,
          elementSize, d.resource);
  }
  return uint32_t(std::min<uint64_t>(bytes / elementSize, 0xFFFFFFFFu));
}

}  // namespace swd::detail
