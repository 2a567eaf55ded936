/*
 * While tracing, paths read means from c and park hits with addPending(); once the final colour is
 * known, endPath() turns them into samples in p. After the trace the merge walks the claim list,
 * empties the listed entries of p and blends their means into c. Threads insert at the same time,
 * so an entry is claimed by a compare-exchange on its key. Inserts and lookups must probe in the
 * same order from the same home entry, or stored keys would not be found.
 */
#include "renderer/shaders/tracer/light_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/path_tracer.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {
namespace {

using swd::float3;

// Paths on several threads may hit one cell at once; a plain += could lose samples.
void addFloat(float& to, float v) { std::atomic_ref<float>(to).fetch_add(v); }

uint32_t home(uint32_t key, uint32_t capacity) { return key % capacity; }
uint32_t nextEntry(uint32_t at, uint32_t capacity) { return at + 1 == capacity ? 0 : at + 1; }

}  // namespace

bool depositSample(const swd::RWStructuredBuffer<LightCacheEntry>& map, uint32_t* claims, uint32_t key,
                   const float3& radiance) {
  const uint32_t capacity = map.count;
  if (!capacity || !map.data) return false;
  uint32_t at = home(key, capacity);
  // The bound by capacity keeps a table smaller than the probe length from being walked twice.
  // With capacity 100, key 205 starts at entry 5 and gives up after entry 20.
  for (uint32_t step = 0; step < std::min(kCacheProbeSteps, capacity); ++step, at = nextEntry(at, capacity)) {
    LightCacheEntry& e = map.data[at];
    // The exchange returns the key found: 0 means this call has just claimed the entry, an equal
    // key means the cell exists already, and another key sends the probe on.
    const uint32_t was = swd::InterlockedCompareExchange(e.key, 0u, key);
    if (was != 0 && was != key) continue;
    if (was == 0 && claims) {
      // Claims are distinct entries, so the list never outgrows the table.
      const uint32_t place = swd::InterlockedAdd(*claims, 1u);
      if (place < capacity) map.data[place].spare = at;
    }
    addFloat(e.rgb[0], radiance.x);
    addFloat(e.rgb[1], radiance.y);
    addFloat(e.rgb[2], radiance.z);
    swd::InterlockedAdd(e.count, 1u);
    return true;
  }
  return false;
}

bool mergeEntry(const LightCacheEntry& in, const swd::RWStructuredBuffer<LightCacheEntry>& m, uint32_t* cells,
                uint32_t limit) {
  const uint32_t capacity = m.count;
  // An empty entry counts as merged, which also keeps the division below from meeting a zero
  // count.
  if (in.count == 0 || capacity == 0) return true;
  const float3 frameMean = float3{in.rgb[0], in.rgb[1], in.rgb[2]} * (1.0f / float(in.count));
  uint32_t at = home(in.key, capacity);
  for (uint32_t step = 0; step < std::min(kCacheProbeSteps, capacity); ++step, at = nextEntry(at, capacity)) {
    LightCacheEntry& e = m.data[at];
    const uint32_t was = swd::InterlockedCompareExchange(e.key, 0u, in.key);
    if (was != 0 && was != in.key) continue;
    // A key is in p once, so this thread alone updates the entry.
    if (was == 0 && cells) swd::InterlockedAdd(*cells, 1u);
    // Summed in 64 bits so that large counts cannot wrap before the comparison with the limit.
    const uint64_t total = uint64_t(e.count) + in.count;
    // Below the limit this is the exact mean: 4 new samples on 12 old ones weigh 4/16. At a limit
    // of 256 they weigh 4/256, so old light fades out gradually. A new entry has count 0 and gets
    // weight 1, which replaces its old rgb.
    const float w =
        total <= limit ? float(in.count) / float(total) : std::min(1.0f, float(in.count) / float(limit));
    for (int k = 0; k < 3; ++k) e.rgb[k] += w * (frameMean[k] - e.rgb[k]);
    e.count = uint32_t(std::min<uint64_t>(total, limit));
    return true;
  }
  return false;
}

LightCache::LightCache(const swd::ShaderContext& c, const HLSLOptions& o, uint32_t slot) : slot_(slot) {
  if (!o.enablePathSpaceFiltering || !(o.cacheCellSize > 0.0f)) return;
  p_ = c.uav<swd::RWStructuredBuffer<LightCacheEntry>>(kRegCacheMapP);
  c_ = c.uav<swd::RWStructuredBuffer<LightCacheEntry>>(kRegCacheMapC);
  state_ = c.uav<swd::RWStructuredBuffer<PsfState>>(kRegPsfState);
  auto counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
  if (counters.count) claims_ = &counters.data[0].words[kCacheClaimsWord];
  configured_ = true;
  enabled_ = p_.count > 0 && c_.count > 0 && slot < state_.count;
  // Has to give the same entry as home() does for c, where mergeEntry() placed the key.
  homeInC_ = Modulo(c_.count);
  cellSize_ = o.cacheCellSize;
  retrace_ = std::max(o.cacheRetraceThreshold, 0.0f);
}

LightCache LightCache::forSlot(uint32_t slot) const {
  LightCache l = *this;
  l.slot_ = slot;
  // Tested afresh from configured_, because the slot copied from may be out of range while this
  // one is not. The pending count is copied too, so beginPath() must come before the new slot's
  // path.
  l.enabled_ = configured_ && p_.count > 0 && c_.count > 0 && slot < state_.count;
  return l;
}

uint32_t LightCache::lookup(uint32_t key, float3& mean) const {
  mean = {0, 0, 0};
  const uint32_t capacity = c_.count;
  if (!capacity) return 0;
  uint32_t at = homeInC_.of(key);
  for (uint32_t step = 0; step < std::min(kCacheProbeSteps, capacity); ++step, at = nextEntry(at, capacity)) {
    const LightCacheEntry& e = c_.data[at];
    // mergeEntry() would have used this empty entry, so the key cannot lie further on.
    if (e.key == 0) return 0;
    if (e.key != key) continue;
    mean = {e.rgb[0], e.rgb[1], e.rgb[2]};
    return e.count;
  }
  return 0;
}

bool LightCache::endsAt(uint32_t n, float u) const {
  if (n < kCacheReadSamples) return false;
  // The path goes on with probability retrace_ * 16 / n: with retrace_ 1 and n 64 it ends for u
  // from 0.25 up. Some paths thus keep feeding fresh samples to full cells.
  return u >= std::min(1.0f, retrace_ * float(kCacheReadSamples) / float(n));
}

void LightCache::addPending(uint32_t key, const float3& weight, const float3& before) {
  // Further hits of the path are dropped. The state is written without a test of enabled_, so
  // callers must check that first.
  if (pending_ >= 2) return;
  PsfState& s = state_[slot_];
  PendingDeposit& d = s.pending[pending_++];
  s.count = pending_;
  d.key = key;
  for (int i = 0; i < 3; ++i) {
    d.weight[i] = weight[i];
    d.before[i] = before[i];
  }
}

void LightCache::endPath(const float3& colour) {
  if (!enabled_ || !pending_) return;
  PsfState& s = state_[slot_];
  for (uint32_t k = 0; k < std::min(pending_, 2u); ++k) {
    const PendingDeposit& d = s.pending[k];
    float3 radiance;
    // With 0.2 gathered before the hit, weight 0.5 and a final 0.7, the hit sent out 1.0. A
    // channel of zero weight carries no information and gives 0.
    for (int i = 0; i < 3; ++i)
      radiance[i] = d.weight[i] > 0.0f ? std::max(colour[i] - d.before[i], 0.0f) / d.weight[i] : 0.0f;
    // One infinite or NaN sample would spoil the cell's sum and, through the running mean, its
    // entry in c.
    if (std::isfinite(radiance.x) && std::isfinite(radiance.y) && std::isfinite(radiance.z))
      depositSample(p_, claims_, d.key, radiance);
  }
  s.count = 0;
  pending_ = 0;
}

void clearLightCache(swd::ComputeGroupContext& c) {
  auto p = c.uav<swd::RWStructuredBuffer<LightCacheEntry>>(kRegCacheMapP);
  auto m = c.uav<swd::RWStructuredBuffer<LightCacheEntry>>(kRegCacheMapC);
  auto counter = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegCacheCounter);
  // Group 2 clears entries 128 to 191; a group that starts past the end of a map leaves it alone.
  const uint64_t first = uint64_t(c.groupID.x) * kCacheEntriesPerGroup;
  for (const auto* map : {&p, &m})
    if (first < map->count)
      std::fill_n(map->data + first, std::min<uint64_t>(kCacheEntriesPerGroup, map->count - first),
                  LightCacheEntry{});
  if (c.groupID.x == 0 && counter.count) counter.data[0] = 0;
}

void mergeClaims(const swd::RWStructuredBuffer<LightCacheEntry>& p,
                 const swd::RWStructuredBuffer<LightCacheEntry>& m, uint32_t claims, uint32_t* cells,
                 uint32_t limit, uint32_t group, uint32_t groups) {
  const uint32_t capacity = p.count;
  claims = std::min(claims, capacity);
  // Group 1 of 4 with 10 claims takes places 1, 5 and 9. The stride is at least 1 so that the loop
  // ends when groups is 0.
  for (uint64_t place = group; place < claims; place += std::max(groups, 1u)) {
    const uint32_t i = p.data[place].spare;
    if (i >= capacity) continue;
    LightCacheEntry& e = p.data[i];
    // Copied out first, as the entry is emptied before the merge. If c refuses the key, this
    // frame's samples for the cell are dropped.
    const LightCacheEntry in{e.key, e.count, {e.rgb[0], e.rgb[1], e.rgb[2]}, 0};
    if (in.key == 0) continue;
    // The spare word stays: it may be a place of the list that another group still reads.
    e.key = 0;
    e.count = 0;
    e.rgb[0] = e.rgb[1] = e.rgb[2] = 0.0f;
    mergeEntry(in, m, cells, limit);
  }
}

void mergeLightCache(swd::ComputeGroupContext& c) {
  auto counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
  if (!counters.count) return;
  const uint32_t claims = counters.data[0].words[kCacheClaimsWord];
  // A group's first place is its own number, so from the claim count up there is nothing to take.
  if (c.groupID.x >= claims) return;
  const HLSLOptions* options = c.cbuffer<HLSLOptions>(kRegOptions).data;
  auto p = c.uav<swd::RWStructuredBuffer<LightCacheEntry>>(kRegCacheMapP);
  auto m = c.uav<swd::RWStructuredBuffer<LightCacheEntry>>(kRegCacheMapC);
  auto counter = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegCacheCounter);
  // At least 1, since mergeEntry() divides by the limit.
  const uint32_t limit = options ? uint32_t(std::max(options->cacheSampleLimit, 1)) : 256u;
  // The groups of a dispatch that covers the table.
  const uint32_t groups = (p.count + kCacheEntriesPerGroup - 1) / kCacheEntriesPerGroup;
  mergeClaims(p, m, claims, counter.count ? &counter.data[0] : nullptr, limit, c.groupID.x, groups);
}

}  // namespace zedx::tracer
