// The name lists each voxel reads from its schema when it is made, and the file-wide
// map-channel, attribute-channel and shader-set tables built from them after the walk.

#include <algorithm>
#include <cstring>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/typed_samplers.h"

namespace ZUtils {

using namespace Alembic::Abc;
using Alembic::AbcCoreAbstract::PropertyHeader;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

bool validCompound(const ICompoundProperty& compound) { return compound.valid() && compound.getPtr() != nullptr; }

// The fold over || stops at the first trait whose parameter type matches the header.
template <class... Traits>
bool matchesAny(const PropertyHeader& header) {
  return (AbcGeom::ITypedGeomParam<Traits>::matches(header) || ...);
}

// Three or four components: a vector or colour parameter as written, or any array whose
// "arrayExtent" groups its values.
bool isVectorAttribute(const PropertyHeader& header) {
  return matchesAny<V3sTPTraits, V3iTPTraits, V3fTPTraits, V3dTPTraits, C3hTPTraits, C3fTPTraits, C3cTPTraits,
                    C4hTPTraits, C4fTPTraits, C4cTPTraits>(header) ||
         getArrayExtent(header) > 1;
}

// The vector test comes first, so a one-component type with an array extent above 1 counts as a
// vector. Two-component parameters are left out because collectMapChannelNames takes them as map
// channels.
bool isScalarAttribute(const PropertyHeader& header) {
  return !isVectorAttribute(header) && isScalarGeomParam(header) && !isVector2GeomParam(header);
}

}  // namespace

void AlembicVoxel::collectAttributeNames(const ICompoundProperty& arbGeomParams) {
  if (validCompound(arbGeomParams)) {
    for (std::size_t i = 0; i < arbGeomParams.getNumProperties(); ++i) {
      const PropertyHeader& header = arbGeomParams.getPropertyHeader(i);
      if (isVectorAttribute(header))
        vectorAttributeNames.push_back(header.getName());
      else if (isScalarAttribute(header))
        scalarAttributeNames.push_back(header.getName());
    }
  }
  // Velocities are flagged on the voxel and not found among the parameters, so the name is added
  // even when the compound is absent. It comes last in the list.
  if (hasVelocities) vectorAttributeNames.emplace_back("velocity");
}

void AlembicVoxel::collectMaterialPaths(const ICompoundProperty& arbGeomParams) {
  if (!validCompound(arbGeomParams)) return;
  SamplerHandle<StringSampler> strings;
  // The paths are read once, at time 0; without the parameter materialPaths stays as it was.
  if (!createStringSampler(settings, 0.0, arbGeomParams, "shop_materialpath", strings)) return;
  const uint64_t n = strings->getCount();
  // getValue takes a signed 32-bit index, so the upper bound keeps the cast in the loop from
  // overflowing.
  if (n == 0 || n > 0x7FFFFFFEu) return;
  materialPaths.resize(static_cast<std::size_t>(n));
  for (uint64_t i = 0; i < n; ++i) materialPaths[i] = strings->getValue(static_cast<int32_t>(i));
}

void AlembicVoxel::collectMapChannelNames(const ICompoundProperty& schema, const ICompoundProperty& arbGeomParams) {
  if (validCompound(schema)) {
    for (std::size_t i = 0; i < schema.getNumProperties(); ++i) {
      const std::string& name = schema.getPropertyHeader(i).getName();
      // A prefix match on the name alone: "uv", "uv2" and even a float called "uvRandom" are
      // taken, whatever their type.
      if (name.compare(0, 2, "uv") == 0) mapChannelNames.push_back(name);
    }
  }
  // Sorted before the parameters are appended, so schema names come first in alphabetical order
  // and two-component parameters follow in stored order. The order matters because it decides the
  // channel numbers.
  std::sort(mapChannelNames.begin(), mapChannelNames.end());
  if (validCompound(arbGeomParams)) {
    for (std::size_t i = 0; i < arbGeomParams.getNumProperties(); ++i) {
      const PropertyHeader& header = arbGeomParams.getPropertyHeader(i);
      if (isVector2GeomParam(header)) mapChannelNames.push_back(header.getName());
    }
  }
}

// hasVelocities must be set before this runs, since collectAttributeNames reads it.
void AlembicVoxel::scanMeshAttributes(const ICompoundProperty& schema, const ICompoundProperty& arbGeomParams) {
  collectMapChannelNames(schema, arbGeomParams);
  collectAttributeNames(arbGeomParams);
  collectMaterialPaths(arbGeomParams);
}

// Offers the velocity channel a second time under the map-channel id of the "velocity" attribute.
// The data pointer is shared, not copied, so the alias is usable only while the original buffer
// lives, and the ownership flag is cleared to leave that buffer with the original.
bool AlembicVoxel::addVelocityAlias(MeshChannel& alias, const MeshChannel& velocities) const {
  if (!hasVelocities || !velocities.data) return false;
  if (velocities.id != kChannelVelocities && velocities.id != kChannelHairVelocities &&
      velocities.id != kChannelParticleVelocities)
    return false;
  // The number comes from the file-wide table, so this yields false until
  // buildAttributeChannelTable has entered the name.
  const int n = file->attributeChannelNumber("velocity");
  if (n < 0 || n >= kMapChannelLimit) return false;
  alias.init(velocities.elementSize, velocities.elementCount, static_cast<uint16_t>(kChannelMapBase + n),
             velocities.dependentId, velocities.flags & ~uint32_t{kChannelOwnsData}, false);
  alias.data = velocities.data;
  return true;
}

int AlembicMeshFile::mapChannelNumber(const std::string& name) const {
  const auto it = mapChannelMap_.find(name);
  return it == mapChannelMap_.end() ? -1 : it->second;
}

int AlembicMeshFile::attributeChannelNumber(const std::string& name) const {
  const auto it = attributeChannelMap_.find(name);
  return it == attributeChannelMap_.end() ? -1 : it->second;
}

// Handles the voxels whose flags meet kind. The running totals and the name table are not reset
// here, so a further call with another kind continues the numbering.
void AlembicMeshFile::buildMapChannelTable(uint32_t kind) {
  for (auto& v : voxels_) {
    const uint32_t flags = static_cast<uint32_t>(v->kindFlags());
    if (!(flags & kind)) continue;
    if (flags & kVoxelInstance) {
      // An instance shares its source's ordinal and first index and adds nothing to the totals.
      // The copy is right only if the source was numbered earlier in the loop.
      const AlembicVoxel* source = voxel(v->instanceSource);
      if (source) {
        v->ordinal = source->ordinal;
        v->firstIndex = source->firstIndex;
      }
      continue;
    }
    v->firstIndex = indexTotal_;
    indexTotal_ += v->getIndexCount();
    // Ordinals start at 1, while first indices start at 0.
    v->ordinal = ++objectCount_;
    for (const std::string& name : v->mapChannelNames) {
      // The number is the table size before the push, so it equals the name's position. emplace
      // refuses a name already present, so the first voxel to bring a name fixes its number.
      if (mapChannelMap_.emplace(name, static_cast<int>(mapChannelTable_.size())).second)
        mapChannelTable_.push_back(name);
    }
  }
  mapChannelCount_ = static_cast<int>(mapChannelTable_.size());
}

void AlembicMeshFile::buildAttributeChannelTable(uint32_t kind) {
  for (auto& v : voxels_) {
    if (!(static_cast<uint32_t>(v->kindFlags()) & kind)) continue;
    const int count = v->getAttributeChannelCount();
    for (int j = 0; j < count; ++j) {
      const std::string name = v->getAttributeChannelName(j);
      // Attribute numbers follow the map channels: with 4 map channels the first attribute gets 4.
      // mapChannelCount_ must therefore be final before this runs.
      const int number = mapChannelCount_ + static_cast<int>(attributeChannelTable_.size());
      if (attributeChannelMap_.emplace(name, number).second) attributeChannelTable_.push_back(name);
    }
  }
}

// One id counter runs through all sets: first the meshes in voxel order, then hair, then
// particles. The id is both the index of the material name and the index into resolvedMaterials_.
void AlembicMeshFile::buildShaderSets() {
  int id = 0;
  auto objectName = [&](const AlembicVoxel& v) { return useFullNames_ ? v.fullName() : v.name(); };
  for (auto& v : voxels_) {
    // Keeps meshes that are not instances; an instance gets no set of its own.
    if ((static_cast<uint32_t>(v->kindFlags()) & (kVoxelInstance | kVoxelMesh)) != kVoxelMesh) continue;
    const std::string name = objectName(*v);
    const int sets = v->faceSetCount();
    if (faceSetMode_ != 0 && sets > 0) {
      for (int k = 0; k < sets; ++k) {
        // Mode 2 puts a slash between the names, as in "box/a"; other nonzero modes join them
        // directly, as in "boxa".
        const std::string set = name + (faceSetMode_ == 2 ? "/" : "") + v->faceSetName(k);
        meshSets_.setName(kNamesMaterials, id++, set.c_str());
      }
    } else {
      meshSets_.setName(kNamesMaterials, id++, name.c_str());
    }
  }
  for (uint32_t kind : {uint32_t{kVoxelHair}, uint32_t{kVoxelParticles}}) {
    for (auto& v : voxels_) {
      if ((static_cast<uint32_t>(v->kindFlags()) & (kVoxelInstance | kind)) != kind) continue;
      // Hair and particle voxels have one set each, so they store its id directly.
      v->meshSetIndex = id;
      meshSets_.setName(kNamesMaterials, id++, objectName(*v).c_str());
    }
  }
  // Default names go in first, so a channel whose table entry is empty keeps its default.
  meshSets_.createDefaultMapChannelNames(mapChannelCount_);
  for (int j = 0; j < mapChannelCount_; ++j)
    if (!mapChannelTable_[static_cast<std::size_t>(j)].empty())
      meshSets_.setName(kNamesTextureChannels, j, mapChannelTable_[static_cast<std::size_t>(j)].c_str());
  meshSets_.setCount(kNamesAttributeChannels, static_cast<int>(attributeChannelTable_.size()));
  for (std::size_t j = 0; j < attributeChannelTable_.size(); ++j)
    meshSets_.setName(kNamesAttributeChannels, static_cast<int>(j), attributeChannelTable_[j].c_str());

  // Cleared before the resolver check, so a rebuild without a resolver leaves no stale entries.
  resolvedMaterials_.clear();
  if (!resolver_) return;
  resolvedMaterials_.resize(static_cast<std::size_t>(id));
  for (int j = 0; j < id; ++j) {
    const char* name = meshSets_.getName(kNamesMaterials, j);
    // A set without a name keeps a default entry, so positions still match the ids. The resolver
    // gets a temporary copy of the name that lasts only for the call.
    if (name) resolvedMaterials_[static_cast<std::size_t>(j)] = resolver_->resolve(std::string(name).c_str());
  }
}

}  // namespace ZUtils
