/*
 * Holds what the Alembic voxels share: the numbering of attribute channels, the small channels for
 * transforms, instances and voxel index, and the gathering of the xform chain. collectTransforms
 * has to fill the chain before worldTransform or makeTransformChannel can give a real placement,
 * since both evaluate whatever it holds. The preview adds no box of its own but joins those of the
 * file's other voxels.
 */
#include "import/alembic/alembic_voxel.h"

#include <algorithm>
#include <cstring>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/alembic_transform.h"

namespace ZUtils {

using Alembic::Abc::IObject;
using Alembic::AbcGeom::IXform;

// The settings are copied once, so later changes in the owner do not reach this voxel; without an
// owner the defaults stay.
AlembicVoxel::AlembicVoxel(AlembicMeshFile* owner) : file(owner) {
  if (owner) {
    settings.sampleMode = owner->sampleMode();
    settings.typeMask = owner->objectKinds();
  }
}

int AlembicVoxel::getAttributeChannelCount() const {
  const int vectors = static_cast<int>(vectorAttributeNames.size());
  const int scalars = static_cast<int>(scalarAttributeNames.size());
  // Adding 2 rounds the division up, so 4 scalars take 2 packed channels.
  return settings.sampleMode ? vectors + scalars : vectors + (scalars + 2) / 3;
}

std::string AlembicVoxel::getAttributeChannelName(int index) const {
  const int vectors = static_cast<int>(vectorAttributeNames.size());
  if (index < 0) return {};
  if (index < vectors) return vectorAttributeNames[index];
  const std::size_t i = static_cast<std::size_t>(index - vectors);
  if (settings.sampleMode) return i < scalarAttributeNames.size() ? scalarAttributeNames[i] : std::string();
  static const char* const kPrefixes[3] = {"r_", "g_", "b_"};
  std::string name;
  // With 5 scalars A to E, i = 1 covers entries 3 and 4 and gives "r_D; g_E; ". Past the last
  // scalar the loop does not run and the name is empty.
  for (std::size_t k = 0; k < 3 && 3 * i + k < scalarAttributeNames.size(); ++k)
    name.append(kPrefixes[k]).append(scalarAttributeNames[3 * i + k]).append("; ");
  return name;
}

MeshTransformKey AlembicVoxel::worldTransform(double t) const { return evaluateTransform(transforms, settings, t); }

int AlembicVoxel::makeTransformChannel(MeshChannel& channel, double t, float s) const {
  // Two stored keys back to back: t first, then t + s.
  channel.init(MeshTransformKey::kStoredSize, 2, kChannelTransformKeys, 0, kChannelBytes, true);
  uint8_t* bytes = channel.as<uint8_t>();
  worldTransform(t).encode(bytes);
  worldTransform(t + s).encode(bytes + MeshTransformKey::kStoredSize);
  return 1;
}

int AlembicVoxel::makeInstanceSourceChannel(MeshChannel& channel) const {
  if (instanceSource < 0) return 0;
  channel.init(4, 1, kChannelInstanceOf, 0, kChannelBytes, true);
  *channel.as<int32_t>() = instanceSource;
  return 1;
}

int AlembicVoxel::makeInstancesChannel(MeshChannel& channel) const {
  if (instances.empty()) return 0;
  channel.init(4, static_cast<uint32_t>(instances.size()), kChannelInstances, 0, kChannelBytes, true);
  std::memcpy(channel.data, instances.data(), instances.size() * sizeof(int32_t));
  return 1;
}

int AlembicVoxel::makeVoxelIndexChannel(MeshChannel& channel, int index) const {
  channel.init(4, 1, kChannelVoxelIndex, 0, kChannelBytes, true);
  *channel.as<int32_t>() = index;
  return 1;
}

// The caller must set start and end beforehand; an object with no visibility samples leaves them
// alone. Sample times do not decrease, so the first and last are enough.
void widenByVisibility(const IObject& object, double& start, double& end) {
  const Alembic::AbcGeom::ICharProperty visible = Alembic::AbcGeom::GetVisibilityProperty(object);
  if (!visible.valid()) return;
  const std::size_t n = visible.getNumSamples();
  if (n == 0) return;
  const auto sampling = visible.getTimeSampling();
  start = std::min(start, sampling->getSampleTime(0));
  end = std::max(end, sampling->getSampleTime(static_cast<Alembic::Util::index_t>(n - 1)));
}

void AlembicVoxel::collectTransforms(const std::vector<Alembic::Abc::AbcA::ObjectReaderPtr>& ancestors,
                                     double& start, double& end) {
  transforms.clear();
  transforms.reserve(ancestors.size());
  // Walking the root-first list backwards gives the nearest-first order that evaluateTransform
  // composes in.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (!*it || !IXform::matches((*it)->getHeader())) continue;
    const IObject object(*it, Alembic::Abc::kWrapExisting);
    const IXform xform(object);
    if (xform.valid() && xform.getSchema().valid()) {
      const auto& schema = xform.getSchema();
      const std::size_t g = schema.getNumSamples();
      if (g > 0) {
        transforms.push_back(schema);
        // More than one sample counts as moving, even if the samples are equal, and nothing here
        // sets the flag back to 1.
        if (g > 1) staticTransform = 0;
        const auto sampling = schema.getTimeSampling();
        start = std::min(start, sampling->getSampleTime(0));
        end = std::max(end, sampling->getSampleTime(static_cast<Alembic::Util::index_t>(g - 1)));
      }
    }
    // Reached also for an xform without samples, whose visibility can still widen the range.
    widenByVisibility(object, start, end);
  }
}

bool voxelNameLess(const std::string& a, const std::string& b) {
  // One step past the shorter name compares its terminating zero, so "ab" against "abc" is decided
  // by 0 < 'c'. Bytes from 0x80 up are negative and sort before ASCII letters.
  const std::size_t n = std::min(a.size(), b.size()) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const signed char x = static_cast<signed char>(a.c_str()[i]);
    const signed char y = static_cast<signed char>(b.c_str()[i]);
    if (x != y) return x < y;
  }
  return false;
}

MeshBox AlembicPreview::bbox(double t, float s) {
  MeshBox box;
  for (int i = 0; i < file->getNumVoxels(); ++i) {
    AlembicVoxel* v = file->voxel(i);
    // Skipping this voxel keeps the call from recursing into itself without end.
    if (!v || v == this || !(v->kindFlags() & (kVoxelMesh | kVoxelHair | kVoxelParticles))) continue;
    box.extend(v->bbox(t, s));
  }
  return box;
}

}  // namespace ZUtils
