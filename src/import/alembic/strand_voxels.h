#pragma once

// Helpers the hair and particle voxels share: channel ids of their layout, the choice of
// a width parameter, owned channel storage and the box arithmetic of their bounds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "import/alembic/abc_sampler.h"
#include "import/alembic/alembic_transform.h"
#include "import/alembic/alembic_voxel.h"
#include "import/alembic/mesh_channels.h"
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

inline bool finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

inline void growTransformed(MeshBox& box, const MeshTransformKey& m, const float p[3]) {
  float q[3];
  transformPoint(m, p, q);
  box.extend(q);
}

// Whether a weight moves anything: |w| >= max(|w| * 1e-6, 1e-6).
inline bool weighs(double w) {
  return std::fabs(w) >= std::fmax(std::fabs(w) * 1e-6, 1e-6);
}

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

// Positions at t as an owned channel of three floats per point; false for none or more
// than a channel can count.
inline bool readPositionChannel(const AlembicReadSettings& settings, double t,
                                const Alembic::Abc::IP3fArrayProperty& property, bool blend, MeshChannel& out,
                                uint16_t id, uint16_t dependent, uint32_t flags) {
  SamplerHandle<VectorSampler> sampler;
  makeVectorSampler<Alembic::Abc::P3fTPTraits>(settings, t, property, blend, sampler);
  const uint64_t n = sampler->getCount();
  if (n < 1 || n > kMaxPointCount) return false;
  makeOwnedChannel(out, 12, n, id, dependent, flags);
  float* p = out.as<float>();
  for (uint64_t i = 0; i < n; ++i) {
    const Imath::V3f v = sampler->getValue(static_cast<int32_t>(i));
    p[3 * i] = v.x, p[3 * i + 1] = v.y, p[3 * i + 2] = v.z;
  }
  return true;
}

// Widths at t times scale as an owned channel, one float per point; false unless the
// parameter gives exactly that many.
inline bool readWidthChannel(const AlembicReadSettings& settings, double t,
                             const Alembic::AbcGeom::IFloatGeomParam& param, bool blend, float scale,
                             uint64_t points, MeshChannel& out, uint16_t id, uint16_t dependent,
                             uint32_t flags) {
  if (!widthUsable(param)) return false;
  AbcScalarSampler<Alembic::Abc::Float32TPTraits> sampler;
  sampler.init(settings, t, blend, param.getValueProperty());
  if (sampler.getCount() != points || points == 0) return false;
  makeOwnedChannel(out, 4, points, id, dependent, flags);
  float* r = out.as<float>();
  for (uint64_t i = 0; i < points; ++i) r[i] = sampler.getValue(static_cast<int32_t>(i)) * scale;
  return true;
}

// Pads the box by the widest width the voxel reads at t (n points), or by `width` when
// it reads none.
template <class Voxel>
void padByWidestWidth(MeshBox& box, const Voxel& voxel, double t, float width, uint64_t n) {
  MeshChannel widths;
  bool read = false;
  try {
    read = voxel.readWidths(t, width, n, widths);
  } catch (...) {
    read = false;
  }
  float c = width;
  if (read) {
    c = 0;
    for (uint32_t i = 0; i < widths.elementCount; ++i) c = std::max(c, widths.as<float>()[i]);
  }
  widths.freeData();
  padBox(box, c);
}

// A strand voxel's box over [t, t + s] through its cache: from its points where the
// file asks for exact bounds or the widths change the box, else from the stored bounds;
// widened by 5% on each side when asked.
template <class Voxel>
MeshBox cachedStrandBox(Voxel& voxel, BoundsCache& boxes, double t, float s, float width, bool widen) {
  // A NaN key would never be found again: answered empty, not cached.
  if (std::isnan(t) || std::isnan(s)) return MeshBox();
  std::lock_guard<std::mutex> guard(boxes.lock());
  MeshBox box;
  if (boxes.find(t, s, &box)) return box;
  const int mode = voxel.file->exactMotionBounds();
  const bool exact = (mode & 1) || (!(mode & 2) && (!voxel.widthUsable() || width != 1.0f));
  if (exact) {
    box = voxel.computeMotionBounds(t, s);
  } else {
    box = voxel.readStoredBounds(t);
    // The stored box holds t alone: a moving object needs the end of the interval too.
    if (!voxel.isStatic()) box.extend(voxel.readStoredBounds(t + s));
  }
  if (widen) expandBox(box, 0.05f);
  boxes.insert(t, s, box);
  return box;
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
  if (blend && weighs(interval.weight) &&
      interval.first.getIndex(sampling, n) != interval.second.getIndex(sampling, n)) {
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

// Positions at a time as one float array: the stored sample itself unless two samples are
// blended, then a blended copy.
class PositionArray {
 public:
  PositionArray(const AlembicReadSettings& settings, double t, bool blend,
                const Alembic::Abc::IP3fArrayProperty& property) {
    sampler_.init(settings, t, blend, property);
    count_ = sampler_.count();
    if (!count_) return;
    const float* a = &sampler_.firstSample()->get()->x;
    if (!sampler_.blend()) {
      data_ = a;
      return;
    }
    const float* b = &sampler_.secondSample()->get()->x;
    blended_.resize(3 * count_);
    for (uint64_t i = 0; i < 3 * count_; ++i) blended_[i] = sampler_.mix(a[i], b[i]);
    data_ = blended_.data();
  }
  uint64_t count() const { return count_; }
  const float* data() const { return data_; }

 private:
  struct Sampler : AbcSampler<Alembic::Abc::P3fTPTraits> {};
  Sampler sampler_;
  std::vector<float> blended_;
  const float* data_ = nullptr;
  uint64_t count_ = 0;
};

// Grows box by m applied to each finite point of p (n points of three floats), with the
// offset narrowed to float first.
inline void growPoints(MeshBox& box, const float* p, uint64_t n, const MeshTransformKey& m) {
  const float c[3][3] = {{m.columns[0][0], m.columns[0][1], m.columns[0][2]},
                         {m.columns[1][0], m.columns[1][1], m.columns[1][2]},
                         {m.columns[2][0], m.columns[2][1], m.columns[2][2]}};
  const float o[3] = {static_cast<float>(m.offset[0]), static_cast<float>(m.offset[1]),
                      static_cast<float>(m.offset[2])};
  float lo[3] = {box.min[0], box.min[1], box.min[2]}, hi[3] = {box.max[0], box.max[1], box.max[2]};
  for (uint64_t i = 0; i < n; ++i) {
    const float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
    // Infinite or NaN: x - x is not 0.
    if (!((x - x) == 0 && (y - y) == 0 && (z - z) == 0)) continue;
    for (int r = 0; r < 3; ++r) {
      const float q = x * c[0][r] + y * c[1][r] + z * c[2][r] + o[r];
      lo[r] = q < lo[r] ? q : lo[r];
      hi[r] = q > hi[r] ? q : hi[r];
    }
  }
  for (int r = 0; r < 3; ++r) box.min[r] = lo[r], box.max[r] = hi[r];
}

inline bool sameTransform(const MeshTransformKey& a, const MeshTransformKey& b) {
  return std::memcmp(a.columns, b.columns, sizeof a.columns) == 0 &&
         std::memcmp(a.offset, b.offset, sizeof a.offset) == 0;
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
      appendChannel(channels, channel);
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
