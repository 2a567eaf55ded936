/*
 * Empties slot records and grows or frees the table's chunks; growTo stores each chunk before the
 * count that covers it, so a reader that loads the count first finds a record for every number
 * below it.
 */
#include "renderer/textures/texture_slot.h"

#include <new>

#include "foundation/exception_msg.h"

namespace zedx {

void TextureSlot::clearContent(int deviceCount) {
  name.reset();
  // Shrinking a table does not destroy its elements: drop the references first.
  for (ComRef<ID3D12Resource>& resource : resources) resource.reset();
  resources.setCount(deviceCount);
  format = DXGI_FORMAT_UNKNOWN;
  width = height = 0;
  loadTimeNs = 0;
  info = 0;
  bitsPerChannel = 0;
  state = D3D12_RESOURCE_STATE_COMMON;
}

void SlotTable::growTo(int n, int deviceCount) {
  int have = count();
  if (n <= have) return;
  if (n > kChunkSize * kMaxChunks)
    throw ZUtils::ExceptionMsg("[TextureManager] No more than %d texture slots", kChunkSize * kMaxChunks);
  // Starts at the first chunk the count does not reach: with 1000 records and n = 1030 that is
  // chunk 1, as chunk 0 already holds 1024.
  for (int chunk = (have + kChunkSize - 1) / kChunkSize; chunk * kChunkSize < n; ++chunk) {
    // A chunk can lie beyond the count when an earlier call threw part way; it is kept, not
    // replaced.
    if (chunks_[chunk].load(std::memory_order_relaxed)) continue;
    auto* records = new (std::nothrow) TextureSlot[kChunkSize];
    if (!records) throw ZUtils::ExceptionMsg("[TextureManager] Could not allocate memory for texture slots");
    for (int i = 0; i < kChunkSize; ++i) records[i].clearContent(deviceCount);
    chunks_[chunk].store(records, std::memory_order_release);
  }
  count_.store(n, std::memory_order_release);
}

void SlotTable::clear() {
  count_.store(0, std::memory_order_release);
  for (auto& chunk : chunks_) delete[] chunk.exchange(nullptr);
}

}  // namespace zedx
