/*
 * Turns a points object into particle channels and computes the box the particles sweep over a
 * motion step. The constructor decides whether positions may be blended between samples and which
 * width property to use, and the readers depend on both choices. Building and bounding take the
 * same path: positions come first, then displacements, derived from a later sample where blending
 * is allowed and otherwise read from the stored velocities. Positions that could not be blended
 * are then carried along those displacements to the requested time. Optional data that fails to
 * read is dropped or replaced, while missing positions end the build.
 */
#include "import/alembic/alembic_particle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/mesh_channels.h"
#include "import/alembic/strand_voxels.h"

namespace ZUtils {

namespace AbcGeom = Alembic::AbcGeom;

namespace {

using PositionTraits = Alembic::Abc::P3fTPTraits;

// Runs one optional read and swallows whatever it throws, so a bad width, id or attribute costs
// that channel and not the whole voxel. The exception leaves no trace, so callers judge the
// outcome by their own flag or by the channel's data pointer.
template <class F>
void guarded(F&& make) {
  try {
    make();
  } catch (...) {
  }
}

// Velocities with a non-finite component are zeroed, so a bad vector moves nothing and
// reaches no box; the multiplier is applied after.
void finishVelocities(MeshChannel& channel, float multiplier) {
  float* v = channel.as<float>();
  for (uint64_t i = 0; i < channel.elementCount; ++i) {
    float* x = v + 3 * i;
    // One bad component clears the whole vector: (NaN, 1, 2) becomes (0, 0, 0), not (0, 1, 2).
    if (!finite3(x)) x[0] = x[1] = x[2] = 0;
    if (multiplier != 1.0f)
      for (int k = 0; k < 3; ++k) x[k] *= multiplier;
  }
}

}  // namespace

AlembicParticle::AlembicParticle(AlembicMeshFile* owner, const AbcGeom::IPoints& object)
    : AlembicVoxel(owner), object_(object), schema_(object.getSchema()) {
  // Ids and positions may hold different numbers of samples; the longer one sets the count, here
  // and in the interval lookups.
  const std::size_t samples =
      std::max(schema_.getIdsProperty().getNumSamples(), schema_.getPositionsProperty().getNumSamples());
  staticPositions = samples <= 1 ? 1 : 0;
  // Widths from the schema's own property are taken as diameters and halved on reading. The
  // fallbacks ".radius" and "pscale" are taken as radii already, so the flag is cleared before
  // they are looked up.
  halveWidths_ = 1;
  widthParam_ = schema_.getWidthsParam();
  if (!widthUsable()) {
    halveWidths_ = 0;
    widthParam_ = findFloatGeomParam(schema_, ".radius");
    if (!widthParam_.valid()) widthParam_ = findFloatGeomParam(schema_, "pscale");
  }
  hasVelocities = schema_.getVelocitiesProperty().valid() ? 1 : 0;
  collectAttributeNames(schema_.getArbGeomParams());
  // Constant ids with changing positions mean that point i is the same particle in every sample,
  // so blending by index makes sense. With changing ids, index 5 may be another particle in the
  // next sample, and positions are read from one sample and moved by velocity instead.
  interpolable_ =
      schema_.getIdsProperty().isConstant() && !schema_.getPositionsProperty().isConstant() ? 1 : 0;
}

bool AlembicParticle::widthUsable() const {
  // The namespace must be spelled out: inside the class the plain name finds this method, which
  // takes no argument.
  return ZUtils::widthUsable(widthParam_);
}

SampleInterval AlembicParticle::findSampleInterval(double t) const {
  const uint64_t n =
      std::max(schema_.getIdsProperty().getNumSamples(), schema_.getPositionsProperty().getNumSamples());
  return ::findSampleInterval(settings, t, interpolable_ != 0, schema_.getTimeSampling(), n);
}

bool AlembicParticle::readPositions(double t, MeshChannel& out) const {
  return readPositionChannel(settings, t, schema_.getPositionsProperty(), interpolable_ != 0, out,
                             kChannelParticlePositions, 0, kChannelParticles);
}

bool AlembicParticle::readWidths(double t, float multiplier, uint64_t points, MeshChannel& out) const {
  return readWidthChannel(settings, t, widthParam_, interpolable_ != 0,
                          halveWidths_ ? multiplier * 0.5f : multiplier, points, out, kChannelParticleValues,
                          0, kChannelParticles);
}

// Gets the displacement over the step as position at t + s minus position at t, so x going from
// 1.0 to 1.5 gives 0.5 with no further scaling by s. The positions passed in must be those sampled
// at t. Returns false, before allocating anything, when points have no stable identity or the two
// counts differ.
bool AlembicParticle::deriveVelocities(double t, float s, const MeshChannel& positions,
                                       MeshChannel& out) const {
  if (!interpolable_) return false;
  SamplerHandle<VectorSampler> later;
  makeVectorSampler<PositionTraits>(settings, t + s, schema_.getPositionsProperty(), true, later);
  const uint64_t n = positions.elementCount;
  if (later->getCount() != n || n == 0) return false;
  makeOwnedChannel(out, 12, n, kChannelParticleVelocities, 0, kChannelParticles);
  float* v = out.as<float>();
  const float* p = positions.as<float>();
  for (uint64_t i = 0; i < n; ++i) {
    const Imath::V3f q = later->getValue(static_cast<int32_t>(i));
    v[3 * i] = q.x - p[3 * i], v[3 * i + 1] = q.y - p[3 * i + 1], v[3 * i + 2] = q.z - p[3 * i + 2];
  }
  finishVelocities(out, file->velocityMultiplier());
  return true;
}

// Stored velocities are per unit of time, so they are multiplied by s to match what
// deriveVelocities yields: a velocity of 48 with s = 0.02 becomes 0.96. A count that differs from
// the number of points is refused, since the vectors could not be paired with particles.
bool AlembicParticle::readVelocities(double t, float s, uint64_t points, MeshChannel& out) const {
  const auto& property = schema_.getVelocitiesProperty();
  if (!property.valid() || property.getNumSamples() < 1) return false;
  SamplerHandle<VectorSampler> sampler;
  makeVectorSampler<Alembic::Abc::V3fTPTraits>(settings, t, property, interpolable_ != 0, sampler);
  if (sampler->getCount() != points || points == 0) return false;
  makeOwnedChannel(out, 12, points, kChannelParticleVelocities, 0, kChannelParticles);
  float* v = out.as<float>();
  for (uint64_t i = 0; i < points; ++i) {
    const Imath::V3f x = sampler->getValue(static_cast<int32_t>(i));
    v[3 * i] = x.x * s, v[3 * i + 1] = x.y * s, v[3 * i + 2] = x.z * s;
  }
  finishVelocities(out, file->velocityMultiplier());
  return true;
}

bool AlembicParticle::readIds(double t, uint64_t points, MeshChannel& out) const {
  const auto& property = schema_.getIdsProperty();
  if (!property.valid()) return false;
  AbcDiscreteScalarSampler sampler;
  // Sampled without interpolation, because a blend of two ids would name no particle.
  sampler.init(settings, t, false, property);
  if (static_cast<int32_t>(sampler.getCount()) != static_cast<int32_t>(points) || points == 0) return false;
  makeOwnedChannel(out, 4, points, kChannelParticleIds, 0, kChannelParticles);
  int32_t* id = out.as<int32_t>();
  for (uint64_t i = 0; i < points; ++i)
    id[i] = static_cast<int32_t>(static_cast<uint32_t>(sampler.getValue(static_cast<int32_t>(i))));
  return true;
}

void AlembicParticle::carryToTime(float* p, const float* v, uint64_t n, double t, float s) const {
  // Interpolated positions already belong to t, so moving them again would count the motion twice.
  // The negated test also turns away a NaN step, and a zero step that would be divided by below.
  if (interpolable_ || !(s > 0)) return;
  const double w = findSampleInterval(t).weight;
  if (!weighs(w)) return;
  // The vectors span the whole step s while the sample lies w away from t, so the share to add is
  // w / s. With s = 0.5, w = 0.25 and a displacement of 2, the point moves by 1. The velocity
  // multiplier is already in the vectors and therefore scales this shift too.
  const float ratio = static_cast<float>(w / static_cast<double>(s));
  for (uint64_t i = 0; i < 3 * n; ++i) p[i] += v[i] * ratio;
}

MeshVoxel* AlembicParticle::build(int index, double t, float s) {
  StrandChannelList list;
  makeTransformChannel(list.add(), t, s);
  makeVoxelIndexChannel(list.add(), index);
  // An instance carries its transform, its index and a reference to its source; the geometry is
  // left to the source voxel.
  if (instanceSource != -1) {
    makeInstanceSourceChannel(list.add());
    return list.release(index, file->loadState());
  }
  MeshChannel a;
  if (makeInstancesChannel(a)) appendChannel(list.channels, a);
  a = MeshChannel();

  MeshChannel positions;
  if (!readPositions(t, positions)) {
    vertexCount = 0;
    return nullptr;
  }
  appendChannel(list.channels, positions);
  const uint64_t points = positions.elementCount;
  vertexCount = static_cast<int>(points);

  bool widths = false;
  guarded([&] { widths = readWidths(t, file->particleWidth(), points, a); });
  if (!widths) {
    // A read that threw may have left data behind, so it is released before the constant width is
    // filled in. The file's particle width is used here as it is, without halving.
    a.freeData();
    makeOwnedChannel(a, 4, points, kChannelParticleValues, 0, kChannelParticles);
    std::fill_n(a.as<float>(), points, file->particleWidth());
  }
  list.keep(a, true);
  // The preview builder needs positions and radii, so the costlier channels below are skipped
  // while the file's preview flag is set.
  if (file->buildingPreview()) return list.release(index, file->loadState());

  MeshChannel velocities;
  guarded([&] {
    // Derived displacements are preferred; the stored property is read when they cannot be made,
    // after the first attempt's channel has been reset.
    bool made = deriveVelocities(t, s, *list.find(kChannelParticlePositions), velocities);
    if (!made) {
      velocities.freeData();
      velocities = MeshChannel();
      made = readVelocities(t, s, points, velocities);
    }
    if (!made) velocities.freeData();
  });
  if (velocities.data) {
    appendChannel(list.channels, velocities);
    guarded([&] { list.keep(a, addVelocityAlias(a, velocities)); });
    // Moves the positions inside the list, and must come after the displacements are made, since
    // deriving them compares against the unmoved positions.
    carryToTime(list.find(kChannelParticlePositions)->as<float>(), velocities.as<float>(), points, t, s);
  }

  MeshChannel& ordinalChannel = list.add();
  ordinalChannel.init(4, 1, kChannelParticleOrdinal, 0, kChannelBytes, true);
  *ordinalChannel.as<int32_t>() = ordinal;
  MeshChannel& firstChannel = list.add();
  makeOwnedChannel(firstChannel, 4, points, kChannelParticleFirstIndex, 0, kChannelParticles);
  std::fill_n(firstChannel.as<int32_t>(), points, firstIndex);
  guarded([&] { list.keep(a, readIds(t, points, a)); });
  // If the read threw, keep was skipped and the scratch channel may still hold data; it is handed
  // over as not made before the next read reuses it.
  if (a.data) list.keep(a, false);

  const int attributes = getAttributeChannelCount();
  const Alembic::Abc::ICompoundProperty arb = schema_.getArbGeomParams();
  for (int i = 0; i < attributes; ++i) {
    // Guarded one by one, so an unreadable attribute does not take the later ones with it.
    guarded([&] { list.keep(a, readAttributeMapChannel(*this, a, arb, t, true, i, nullptr, nullptr)); });
    if (a.data) list.keep(a, false);
  }
  return list.release(index, file->loadState());
}

int AlembicParticle::primitiveCount(double t) const {
  const auto& property = schema_.getPositionsProperty();
  if (!property.valid() || property.getNumSamples() == 0) return 0;
  Alembic::Util::Dimensions dims;
  // Takes the count from the sample's stored dimensions, without loading the positions.
  property.getDimensions(dims, findSampleInterval(t).first);
  return static_cast<int>(static_cast<uint32_t>(dims.rank() == 0 ? 0 : dims.numPoints()));
}

MeshBox AlembicParticle::readStoredBounds(double t) const {
  const uint64_t n =
      std::max(schema_.getIdsProperty().getNumSamples(), schema_.getPositionsProperty().getNumSamples());
  return storedSelfBounds(schema_, findSampleInterval(t), interpolable_ != 0, schema_.getTimeSampling(), n,
                          worldTransform(t));
}

// Grows the box by the points at t under the transform at t and by the points at t + s under the
// transform at t + s, so both particle and object motion are covered. Without readable positions
// the box is returned as it was created, with no width padding.
MeshBox AlembicParticle::computeMotionBounds(double t, float s) const {
  MeshBox box;
  const MeshTransformKey t0 = worldTransform(t), t1 = worldTransform(t + s);
  MeshChannel positions;
  if (!readPositions(t, positions)) {
    positions.freeData();
    return box;
  }
  const uint64_t n = positions.elementCount;
  float* p = positions.as<float>();
  MeshChannel velocities;
  bool made = false;
  try {
    made = deriveVelocities(t, s, positions, velocities);
    if (!made) {
      velocities.freeData();
      velocities = MeshChannel();
      made = readVelocities(t, s, n, velocities);
    }
  } catch (...) {
    // A failure here is not fatal: the branch without velocities samples the later positions
    // directly.
    made = false;
  }
  // A non-finite point says nothing about where the particles are: it is left out.
  if (made) {
    const float* v = velocities.as<float>();
    carryToTime(p, v, n, t, s);
    for (uint64_t i = 0; i < n; ++i) {
      const float* a = p + 3 * i;
      if (!finite3(a)) continue;
      const float b[3] = {a[0] + v[3 * i], a[1] + v[3 * i + 1], a[2] + v[3 * i + 2]};
      growTransformed(box, t0, a);
      growTransformed(box, t1, b);
    }
  } else {
    for (uint64_t i = 0; i < n; ++i)
      if (finite3(p + 3 * i)) growTransformed(box, t0, p + 3 * i);
    if (!staticPositions) {
      SamplerHandle<VectorSampler> later;
      makeVectorSampler<PositionTraits>(settings, t + s, schema_.getPositionsProperty(), interpolable_ != 0,
                                        later);
      // Runs over the later sample's own count, which may differ from n because nothing is paired
      // by index here.
      for (uint64_t i = 0; i < later->getCount(); ++i) {
        const Imath::V3f q = later->getValue(static_cast<int32_t>(i));
        if (finite3(&q.x)) growTransformed(box, t1, &q.x);
      }
    } else {
      // Positions that do not change still need the second transform, as the object itself may
      // move.
      for (uint64_t i = 0; i < n; ++i)
        if (finite3(p + 3 * i)) growTransformed(box, t1, p + 3 * i);
    }
  }
  velocities.freeData();
  positions.freeData();
  padByWidestWidth(box, *this, t, file->particleWidth(), n);
  return box;
}

MeshBox AlembicParticle::bbox(double t, float s) {
  return cachedStrandBox(*this, boxes_, t, s, file->particleWidth(), false);
}

}  // namespace ZUtils
