#pragma once

// Helpers the hair and particle voxels share: channel ids of their layout, the choice of
// a width parameter, owned channel storage and the box arithmetic of their bounds.

#include <cmath>
#include <cstdint>

#include "import/alembic/alembic_transform.h"
#include "import/alembic/alembic_voxel.h"
#include "import/alembic/typed_samplers.h"

namespace ZUtils {

constexpr uint16_t kChannelHairRadius = 16;
constexpr uint16_t kChannelHairOrdinal = 20;
constexpr uint16_t kChannelHairFirstIndex = 21;
constexpr uint16_t kChannelParticleOrdinal = 34;
constexpr uint16_t kChannelParticleFirstIndex = 35;
constexpr uint16_t kChannelParticleIds = 55;
constexpr uint32_t kChannelStrandCounts = 0x1000;
constexpr uint32_t kChannelPerStrand = 0x800;
constexpr uint64_t kMaxPointCount = 2147483646u;

// A width parameter a reader may sample: valid and with at least one sample.
inline bool widthUsable(const Alembic::AbcGeom::IFloatGeomParam& param) {
  return param.valid() && param.getNumSamples() >= 1;
}

// A zeroed channel of its own.
inline void makeOwnedChannel(MeshChannel& channel, uint32_t elementSize, uint64_t count, uint16_t id,
                             uint16_t dependent, uint32_t flags) {
  channel.init(elementSize, static_cast<uint32_t>(count), id, dependent, flags, true);
}

inline bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

inline void growTransformed(MeshBox& box, const MeshTransformKey& m, const float p[3]) {
  float q[3];
  transformPoint(m, p, q);
  box.extend(q);
}

// Whether a weight moves anything: |w| >= max(|w| * 1e-6, 1e-6).
inline bool weighs(double w) { return std::fabs(w) >= std::fmax(std::fabs(w) * 1e-6, 1e-6); }

// Every axis widened by e = extent * f on each side.
inline void expandBox(MeshBox& box, float f) {
  if (box.empty()) return;
  for (int k = 0; k < 3; ++k) {
    const float e = (box.max[k] - box.min[k]) * f;
    box.min[k] -= e;
    box.max[k] += e;
  }
}

inline void padBox(MeshBox& box, float c) {
  if (box.empty()) return;
  for (int k = 0; k < 3; ++k) {
    box.min[k] -= c;
    box.max[k] += c;
  }
}

// A stored self-bounds box at the interval, blended toward the second sample when asked,
// carried through m by its eight corners; empty when min exceeds max on an axis.
template <class Schema>
MeshBox storedSelfBounds(const Schema& schema, const SampleInterval& interval, bool blend,
                         const Alembic::AbcCoreAbstract::TimeSamplingPtr& sampling, uint64_t samples,
                         const MeshTransformKey& m) {
  MeshBox box;
  const auto& property = schema.getSelfBoundsProperty();
  if (!property.valid() || property.getNumSamples() == 0) return box;
  Imath::Box3d bounds = property.getValue(interval.first);
  const auto n = static_cast<Alembic::Util::index_t>(samples ? samples : 1);
  if (blend && weighs(interval.weight) && interval.first.getIndex(sampling, n) != interval.second.getIndex(sampling, n)) {
    const Imath::Box3d second = property.getValue(interval.second);
    const double w = interval.weight;
    bounds.min = bounds.min * (1 - w) + second.min * w;
    bounds.max = bounds.max * (1 - w) + second.max * w;
  }
  const float lo[3] = {static_cast<float>(bounds.min.x), static_cast<float>(bounds.min.y),
                       static_cast<float>(bounds.min.z)};
  const float hi[3] = {static_cast<float>(bounds.max.x), static_cast<float>(bounds.max.y),
                       static_cast<float>(bounds.max.z)};
  if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) return box;
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
    growTransformed(box, m, p);
  }
  return box;
}

// Frees the channels made so far unless they were handed to a voxel.
struct StrandChannelList {
  std::vector<MeshChannel> channels;
  ~StrandChannelList() {
    for (MeshChannel& c : channels) c.freeData();
  }
  MeshChannel& add() { return channels.emplace_back(); }
  // Takes a made channel; a failed one is released.
  void keep(MeshChannel& channel, bool made) {
    if (made && channel.data)
      channels.push_back(channel);
    else
      channel.freeData();
    channel = MeshChannel();
  }
  MeshChannel* find(uint16_t id) {
    for (MeshChannel& c : channels)
      if (c.id == id) return &c;
    return nullptr;
  }
  // Hands the channels to a new voxel, sorted, with the file's load state.
  MeshVoxel* release(int index, void* loadState);
};

}  // namespace ZUtils
