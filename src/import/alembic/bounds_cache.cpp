/*
 * Open-addressing hash table from a (time, interval) pair to a box. Lookups and inserts both start
 * with locate, which walks the probe run from the key's hash; insert overwrites a hit, and
 * otherwise grows the table if needed before place takes the first free slot. Nothing here takes
 * lock_, so concurrent use needs the caller to hold it.
 */
#include "import/alembic/bounds_cache.h"

#include <farmhash.h>

#include <cmath>
#include <cstring>

namespace ZUtils {

namespace {

// Equality built from less-than, so -0 matches +0. A NaN would match everything here, which is why
// find and insert turn NaN away first.
bool sameKey(double a, float as, double b, float bs) {
  return !(a < b) && !(b < a) && !(as < bs) && !(bs < as);
}

}  // namespace

uint64_t farmHash64(const void* bytes, std::size_t length) {
  return util::Fingerprint64(static_cast<const char*>(bytes), length);
}

uint32_t hashBoundsKey(double time, float interval) {
  // -0 and +0 are equal keys with different bytes; without this they would start probing at
  // different slots.
  const double t = (time == 0.0 || std::isnan(time)) ? 0.0 : time;
  const float s = (interval == 0.0f || std::isnan(interval)) ? 0.0f : interval;
  unsigned char tb[8], sb[4];
  std::memcpy(tb, &t, sizeof tb);
  std::memcpy(sb, &s, sizeof sb);
  return static_cast<uint32_t>(farmHash64(tb, sizeof tb)) ^ static_cast<uint32_t>(farmHash64(sb, sizeof sb));
}

std::size_t BoundsCache::locate(double t, float s) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hashBoundsKey(t, s) & mask;
  for (std::size_t probed = 0; probed < slots_.size(); ++probed, i = (i + 1) & mask) {
    // Entries are never removed, so a free slot ends the run: the key would have been placed here.
    if (!slots_[i].used) return slots_.size();
    if (sameKey(slots_[i].t, slots_[i].s, t, s)) return i;
  }
  return slots_.size();
}

bool BoundsCache::find(double t, float s, MeshBox* box) const {
  if (std::isnan(t) || std::isnan(s)) return false;
  const std::size_t i = locate(t, s);
  if (i == slots_.size()) return false;
  *box = slots_[i].box;
  return true;
}

void BoundsCache::place(std::vector<Slot>& slots, const Slot& slot) const {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = hashBoundsKey(slot.t, slot.s) & mask;
  while (slots[i].used) i = (i + 1) & mask;
  slots[i] = slot;
}

void BoundsCache::insert(double t, float s, const MeshBox& box) {
  if (std::isnan(t) || std::isnan(s)) return;
  const std::size_t found = locate(t, s);
  if (found != slots_.size()) {
    slots_[found].box = box;
    return;
  }
  // Checked before the new key is counted: 13 / 16 = 0.8125 doubles the table, 12 / 16 = 0.75 does
  // not. This also keeps a slot free, without which place would loop forever.
  if (static_cast<float>(count_) / static_cast<float>(slots_.size()) > 0.8f) {
    std::vector<Slot> grown(slots_.size() * 2);
    // The mask changes with the size, so each entry is placed afresh.
    for (const Slot& slot : slots_)
      if (slot.used) place(grown, slot);
    slots_.swap(grown);
  }
  place(slots_, Slot{t, s, true, box});
  ++count_;
}

}  // namespace ZUtils
