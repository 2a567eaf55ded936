// The preview voxel of an Alembic mesh file: a thinned copy of the triangles, strands and
// particles of the visible objects in world space, one set record per object, the file's
// name lists and a few file-wide values.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/alembic_transform.h"
#include "import/alembic/mesh_channels.h"
#include "import/meshfile/mesh_sets.h"

namespace ZUtils {

namespace {

// The voxels built for the preview are its own: they never enter the loaded-voxel map, so
// the reduced channel sets made while the preview is built reach no other caller.
struct BuiltVoxel {
  // Owned by this holder and null when the object could not be built. The channels are freed
  // explicitly before the voxel is deleted, also when the walk over it throws.
  MeshVoxel* voxel = nullptr;
  ~BuiltVoxel() {
    if (!voxel) return;
    voxel->freeChannels();
    delete voxel;
  }
};

// Owns the data of the channels it lists until they are moved elsewhere. The preview uses one for
// its result and a further one per kind for channels still being filled, so an exception at any
// step releases both.
struct PreviewChannels {
  std::vector<MeshChannel> channels;
  ~PreviewChannels() {
    for (MeshChannel& c : channels) c.freeData();
  }
  // Takes c's data; should the list not grow, c's data is freed before the throw.
  void add(MeshChannel& c) {
    appendChannel(channels, c);
    // Clearing the caller's channel hands over ownership. When c is a slot of another list, that
    // list's destructor would otherwise free data that now belongs to this one.
    c = MeshChannel();
  }
  // n empty channels whose data the list frees unless added elsewhere first.
  MeshChannel* slots(std::size_t n) {
    // Callers keep pointers and references into this array, so nothing may be added to the same
    // list while they are in use.
    channels.resize(n);
    return channels.data();
  }
};

// Total / lim in single precision, rounded up.
int64_t stepOf(uint64_t total, uint64_t lim) {
  // Gives the stride at which primitives are picked: 25000 faces with a limit of 10000 give 2.5,
  // so every third one is taken. lim must not be zero, which callers ensure by testing limit and
  // total first.
  const float q = static_cast<float>(total) / static_cast<float>(lim);
  auto k = static_cast<int64_t>(q);
  if (q > static_cast<float>(k)) ++k;
  return std::max<int64_t>(k, 1);
}

// Decides whether a voxel's geometry is built as a source. Instances are left out because
// placements draws them from their source. A hidden source still takes part when it has instances,
// as those may be visible and need its geometry.
bool takesPart(const AlembicVoxel& v, uint32_t kind) {
  const auto f = static_cast<uint32_t>(v.kindFlags());
  if (!(f & kind) || (f & kVoxelInstance)) return false;
  return !(f & kVoxelHidden) || (f & kVoxelHasInstances);
}

std::string setName(const AlembicMeshFile& file, const AlembicVoxel& v) {
  return file.useFullNames() ? v.fullName() : v.name();
}

void point(const MeshTransformKey& m, const float* p, float* out) { transformPoint(m, p, out); }

void writeRecords(MeshSetList& records, uint16_t id, PreviewChannels& list) {
  MeshChannel c;
  // Writing to null yields the size in bytes; the second call fills a channel of exactly that
  // size.
  const size_t size = records.write(nullptr);
  c.init(static_cast<uint32_t>(size), 1, id, 0, kChannelBytes, true);
  records.write(c.as<uint8_t>());
  list.add(c);
}

// Thins one kind of geometry per call at a fixed time and step. The calls share the string lists
// gathered by records, so their order decides the order of the groups in the final channel: meshes
// must run before hair.
class PreviewBuilder {
 public:
  PreviewBuilder(AlembicMeshFile& file, double t, float s) : file_(file), t_(t), s_(s) {}

  // One record per voxel of the kind, in voxel order; the voxel learns its record's place.
  MeshSetList records(uint32_t kind, std::vector<int>& recordOf) {
    MeshSetList list;
    // Maps voxel index to record number, with -1 for voxels of other kinds, so that ranges can
    // later be written to the right record.
    recordOf.assign(static_cast<std::size_t>(file_.getNumVoxels()), -1);
    for (int i = 0; i < file_.getNumVoxels(); ++i) {
      AlembicVoxel* v = file_.voxel(i);
      if (!v || !(static_cast<uint32_t>(v->kindFlags()) & kind)) continue;
      recordOf[static_cast<std::size_t>(i)] = list.count();
      v->meshSetIndex = list.count();
      if (kind == kVoxelMesh) v->velocitySource = file_.sampleMode() == 1 ? file_.velocitySource() : 0;
      MeshSet set(v->ordinal, setName(file_, *v));
      // The range is half open: voxel 4 is stored as 4 to 5.
      set.voxelRange[0] = i;
      set.voxelRange[1] = i + 1;
      list.append(set);
      // Adds one group per mesh or hair record, even when it is empty, so groups and records stay
      // in step. Particle records have no group.
      if (kind != kVoxelParticles) sharedData_.push_back(v->materialPaths);
    }
    return list;
  }

  // The voxel built at t, or null when its geometry cannot be read.
  MeshVoxel* build(AlembicVoxel& v, int i) {
    try {
      return v.build(i, t_, s_);
    } catch (...) {
      // An object that cannot be read is left out of the preview instead of ending it.
      return nullptr;
    }
  }

  // The voxel itself, then its instances: the placements drawn, with their transforms.
  std::vector<std::pair<int, MeshTransformKey>> placements(int i) {
    std::vector<std::pair<int, MeshTransformKey>> out;
    // The source comes first and its instances follow. Hidden ones are skipped one by one, so a
    // hidden source with two visible instances yields two placements, neither of them its own.
    std::vector<int> candidates{i};
    const AlembicVoxel* v = file_.voxel(i);
    candidates.insert(candidates.end(), v->instances.begin(), v->instances.end());
    for (int p : candidates) {
      const AlembicVoxel* placed = file_.voxel(p);
      if (!placed || (static_cast<uint32_t>(placed->kindFlags()) & kVoxelHidden)) continue;
      out.emplace_back(p, placed->worldTransform(t_));
    }
    return out;
  }

  void meshes(PreviewChannels& list);
  void hair(PreviewChannels& list);
  void particles(PreviewChannels& list);

  std::vector<std::vector<std::string>> sharedData_;

 private:
  AlembicMeshFile& file_;
  double t_;
  float s_;
};

void PreviewBuilder::meshes(PreviewChannels& list) {
  std::vector<int> recordOf;
  MeshSetList records = this->records(kVoxelMesh, recordOf);
  // A negative limit counts as zero. With no limit or nothing to draw, the geometry is skipped but
  // the set records are still written at the end.
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(file_.previewLimits()[0], 0));
  const uint64_t total = limit ? file_.primitivesAt(kVoxelMesh, t_) : 0;
  if (limit && total) {
    const uint64_t lim = std::min(limit, total);
    // The stride restarts at face 0 for each placement, so rounding up can add one face per object
    // beyond the limit. With a stride of 3, an object of 10 faces gives faces 0, 3, 6 and 9, which
    // is 4 and not 3.33. The mesh count leaves room for that.
    const uint64_t capacity = static_cast<uint64_t>(file_.meshCount()) + lim;
    const int64_t k = stepOf(total, lim);
    PreviewChannels made;  // frees them should the walk throw
    MeshChannel* slot = made.slots(5);
    MeshChannel &vertices = slot[0], &faces = slot[1], &info = slot[2], &uvs = slot[3], &uvFaces = slot[4];
    vertices.init(12, static_cast<uint32_t>(3 * capacity), kChannelVertices, kChannelFaces, kChannelPerVertex, true);
    faces.init(12, static_cast<uint32_t>(capacity), kChannelFaces, 0, kChannelIndices, true);
    info.init(12, static_cast<uint32_t>(capacity), kChannelFaceInfo, 0, kChannelFaceRecords, true);
    uvs.init(12, static_cast<uint32_t>(3 * capacity), kChannelMapBase, kChannelMapFacesBase, kChannelPerVertex, true);
    uvFaces.init(12, static_cast<uint32_t>(capacity), kChannelMapFacesBase, 0, kChannelIndices, true);
    float* outP = vertices.as<float>();
    uint32_t* outF = faces.as<uint32_t>();
    uint8_t* outI = info.as<uint8_t>();
    float* outUV = uvs.as<float>();
    uint32_t* outUF = uvFaces.as<uint32_t>();
    uint64_t c = 0, triangles = 0;
    bool hasMaps = false;
    for (int i = 0; i < file_.getNumVoxels(); ++i) {
      AlembicVoxel* v = file_.voxel(i);
      if (!v || !takesPart(*v, kVoxelMesh)) continue;
      // Built once per source; the loop over placements reuses the same geometry under different
      // transforms.
      BuiltVoxel built{build(*v, i)};
      if (!built.voxel) continue;
      const MeshChannel* p = built.voxel->getChannel(kChannelVertices);
      // The vertex channel names its face channel by id, so the faces are looked up through it.
      const MeshChannel* f = p ? built.voxel->getChannel(p->dependentId) : nullptr;
      if (!p || !f || !p->data || !f->data || p->elementSize != 12 || f->elementSize != 12) continue;
      const MeshChannel* records6 = built.voxel->getChannel(kChannelFaceInfo);
      const MeshChannel* m = built.voxel->getChannel(kChannelMapBase);
      const MeshChannel* mf = built.voxel->getChannel(kChannelMapFacesBase);
      // Texture coordinates count only when the map faces cover the whole face list, because they
      // are indexed by the same face number below.
      const bool maps = m && mf && m->data && mf->data && m->elementSize == 12 && mf->elementSize == 12 &&
                        mf->elementCount >= f->elementCount;
      const float* srcP = p->as<float>();
      const uint32_t* srcF = f->as<uint32_t>();
      for (const auto& [placed, transform] : placements(i)) {
        const uint64_t first = triangles;
        // The capacity test protects the fixed-size output arrays should the walk meet more faces
        // than the total promised.
        for (uint64_t g = 0; g < f->elementCount && triangles < capacity; g += static_cast<uint64_t>(k)) {
          bool inside = true;
          // The three indices are checked before any is used: a face pointing past the vertices
          // copies no position, yet keeps its place so the parallel arrays stay aligned.
          for (int corner = 0; corner < 3; ++corner) inside = inside && srcF[3 * g + corner] < p->elementCount;
          for (int corner = 0; corner < 3; ++corner) {
            // Vertices are not shared between triangles: triangle 2 uses vertices 6, 7 and 8. The
            // map faces can therefore use the same numbers, with a separate coordinate per corner.
            outF[3 * triangles + corner] = static_cast<uint32_t>(c + corner);
            outUF[3 * triangles + corner] = static_cast<uint32_t>(c + corner);
            float* q = outP + 3 * (c + corner);
            if (inside) point(transform, srcP + 3 * srcF[3 * g + corner], q);
            float* uv = outUV + 3 * (c + corner);
            const uint32_t mi = maps ? mf->as<uint32_t>()[3 * g + corner] : 0;
            if (maps && mi < m->elementCount) {
              std::memcpy(uv, m->as<float>() + 3 * mi, 12);
              // Set once a real coordinate has been copied; until then the map channels hold
              // nothing but zeros and are not worth adding.
              hasMaps = true;
            } else {
              uv[0] = uv[1] = uv[2] = 0;
            }
          }
          if (records6 && records6->data && records6->elementSize == 12 && g < records6->elementCount)
            std::memcpy(outI + 12 * triangles, records6->as<uint8_t>() + 12 * g, 12);
          c += 3;
          ++triangles;
        }
        // The range goes to the record of the voxel drawn, which for an instance is not the
        // source's. The totals are the full counts of the object, not the thinned ones.
        const int r = recordOf[static_cast<std::size_t>(placed)];
        if (r >= 0) {
          records.setPreviewRange(r, static_cast<int>(first), static_cast<int>(triangles));
          records.addTotals(r, static_cast<int>(p->elementCount), static_cast<int>(f->elementCount));
        }
      }
    }
    // The arrays were allocated for the full capacity, so the counts are cut to what was written
    // before the channels are handed over.
    vertices.elementCount = uvs.elementCount = static_cast<uint32_t>(c);
    faces.elementCount = info.elementCount = uvFaces.elementCount = static_cast<uint32_t>(triangles);
    records.setPreviewTotals(static_cast<int>(c), static_cast<int>(triangles));
    list.add(vertices);
    list.add(faces);
    list.add(info);
    // Without coordinates the two map channels stay in the temporary list, which frees them.
    if (hasMaps) {
      list.add(uvs);
      list.add(uvFaces);
    }
  }
  writeRecords(records, kChannelMeshSets, list);
}

void PreviewBuilder::hair(PreviewChannels& list) {
  std::vector<int> recordOf;
  MeshSetList records = this->records(kVoxelHair, recordOf);
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(file_.previewLimits()[1], 0));
  const uint64_t total = limit ? file_.primitivesAt(kVoxelHair, t_) : 0;
  if (limit && total) {
    const uint64_t lim = std::min(limit, total);
    const uint64_t capacity = static_cast<uint64_t>(file_.hairCount()) + lim;
    const int64_t k = stepOf(total, lim);
    // Grows as needed, since the limit applies to strands and says nothing about how many vertices
    // they have.
    std::vector<float> vertices;
    PreviewChannels made;  // frees it should the walk throw
    MeshChannel& strands = *made.slots(1);
    strands.init(4, static_cast<uint32_t>(capacity), kChannelHairStrands, 0, kChannelIndices, true);
    int32_t* outS = strands.as<int32_t>();
    uint64_t count = 0;
    for (int i = 0; i < file_.getNumVoxels(); ++i) {
      AlembicVoxel* v = file_.voxel(i);
      if (!v || !takesPart(*v, kVoxelHair)) continue;
      BuiltVoxel built{build(*v, i)};
      if (!built.voxel) continue;
      const MeshChannel* p = built.voxel->getChannel(kChannelHairVertices);
      const MeshChannel* n = p ? built.voxel->getChannel(p->dependentId) : nullptr;
      if (!p || !n || !p->data || !n->data || p->elementSize != 12 || n->elementSize != 4) continue;
      const int32_t* counts = n->as<int32_t>();
      for (const auto& [placed, transform] : placements(i)) {
        const uint64_t first = count;
        uint64_t offset = 0;
        for (uint64_t strand = 0; strand < n->elementCount && count < capacity; ++strand) {
          // A negative vertex count is treated as an empty strand, so the running offset cannot go
          // backwards.
          const uint64_t m = static_cast<uint64_t>(std::max(counts[strand], 0));
          // A strand whose vertices would run past the position channel is skipped whole.
          if (strand % static_cast<uint64_t>(k) == 0 && offset + m <= p->elementCount) {
            for (uint64_t e = 0; e < m; ++e) {
              float q[3];
              point(transform, p->as<float>() + 3 * (offset + e), q);
              vertices.insert(vertices.end(), q, q + 3);
            }
            outS[count++] = static_cast<int32_t>(m);
          }
          // The offset advances for skipped strands as well. With counts 4, 3 and 5 and a stride
          // of 2, strand 0 is read at offset 0 and strand 2 at offset 7.
          offset += m;
        }
        const int r = recordOf[static_cast<std::size_t>(placed)];
        if (r >= 0) {
          records.setPreviewRange(r, static_cast<int>(first), static_cast<int>(count));
          records.addTotals(r, static_cast<int>(p->elementCount), static_cast<int>(n->elementCount));
        }
      }
    }
    strands.elementCount = static_cast<uint32_t>(count);
    MeshChannel positions;
    positions.initCopy(12, static_cast<uint32_t>(vertices.size() / 3), kChannelHairVertices, kChannelHairStrands,
                       kChannelPerVertex, vertices.empty() ? nullptr : vertices.data());
    // When no vertices were gathered, an empty position channel is still made, so the strand
    // channel has the partner it is paired with.
    if (!positions.data) positions.init(12, 0, kChannelHairVertices, kChannelHairStrands, kChannelPerVertex, true);
    records.setPreviewTotals(static_cast<int>(vertices.size() / 3), static_cast<int>(count));
    list.add(positions);
    list.add(strands);
  }
  writeRecords(records, kChannelHairSets, list);
}

void PreviewBuilder::particles(PreviewChannels& list) {
  std::vector<int> recordOf;
  MeshSetList records = this->records(kVoxelParticles, recordOf);
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(file_.previewLimits()[2], 0));
  const uint64_t total = limit ? file_.primitivesAt(kVoxelParticles, t_) : 0;
  if (limit && total) {
    const uint64_t lim = std::min(limit, total);
    PreviewChannels made;  // frees them should the walk throw
    MeshChannel* slot = made.slots(2);
    MeshChannel &positions = slot[0], &values = slot[1];
    // No slack is needed here: points are picked by one running count over the whole walk, not by
    // a stride that restarts per object, and the loop stops taking at lim.
    positions.init(12, static_cast<uint32_t>(lim), kChannelParticlePositions, 0, kChannelParticles, true);
    values.init(4, static_cast<uint32_t>(lim), kChannelParticleValues, 0, kChannelParticles, true);
    uint64_t c = 0, taken = 0;
    for (int i = 0; i < file_.getNumVoxels(); ++i) {
      AlembicVoxel* v = file_.voxel(i);
      if (!v || !takesPart(*v, kVoxelParticles)) continue;
      BuiltVoxel built{build(*v, i)};
      if (!built.voxel) continue;
      const MeshChannel* p = built.voxel->getChannel(kChannelParticlePositions);
      const MeshChannel* r31 = built.voxel->getChannel(kChannelParticleValues);
      if (!p || !p->data || p->elementSize != 12) continue;
      const bool radii = r31 && r31->data && r31->elementSize == 4 && r31->elementCount >= p->elementCount;
      for (const auto& [placed, transform] : placements(i)) {
        const uint64_t first = taken;
        // The running number c goes up for skipped points too and carries on across objects and
        // placements. A point is taken when lim * c / total, in whole numbers, steps up at the
        // next c: with a total of 10 and a lim of 4, points 2, 4, 7 and 9 are taken.
        for (uint64_t e = 0; e < p->elementCount; ++e, ++c) {
          // Evenly spaced over the walk: about lim of the total, whatever their order.
          if (taken >= lim || (lim * c) / total == (lim * (c + 1)) / total) continue;
          point(transform, p->as<float>() + 3 * e, positions.as<float>() + 3 * taken);
          // Missing or too short radii become zero, while the point itself is kept.
          values.as<float>()[taken] = radii ? r31->as<float>()[e] : 0.0f;
          ++taken;
        }
        const int r = recordOf[static_cast<std::size_t>(placed)];
        if (r >= 0) {
          records.setPreviewRange(r, static_cast<int>(first), static_cast<int>(taken));
          records.addTotals(r, static_cast<int>(p->elementCount), static_cast<int>(p->elementCount));
        }
      }
    }
    positions.elementCount = values.elementCount = static_cast<uint32_t>(taken);
    records.setPreviewTotals(static_cast<int>(taken), static_cast<int>(taken));
    list.add(positions);
    list.add(values);
  }
  writeRecords(records, kChannelParticleSets, list);
}

}  // namespace

// Builds the preview under the compute lock, which voxel builds may take again because it is
// recursive. Visibility is settled first, then the kinds are thinned, then the file-wide channels
// are added, and last the voxel takes over the channel data.
MeshVoxel* buildAlembicPreview(AlembicMeshFile& file, int index, double t, float s) {
  std::lock_guard<std::recursive_mutex> guard(file.computeLock());
  // Resets the flag on an exception as well. It is declared after the lock and so destroyed before
  // it, which means the next holder of the lock does not find the flag still set by this call.
  struct PreviewFlag {
    explicit PreviewFlag(AlembicMeshFile& f) : file(f) { file.setBuildingPreview(1); }
    ~PreviewFlag() { file.setBuildingPreview(0); }
    AlembicMeshFile& file;
  } flag(file);

  if (file.meshCount() + file.hairCount() + file.particleCount() > 0) {
    // Shared by the whole pass, so objects under the same parents do not have the same ancestors
    // evaluated again.
    std::unordered_map<std::string, int> cache;
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      AlembicVoxel* v = file.voxel(i);
      if (!v || (v->flags & kVoxelHidden) || !v->object()) continue;
      try {
        // Must run before the builder, which reads the hidden flag in takesPart and placements.
        // The flag is only ever set here, and an object whose visibility cannot be read keeps the
        // state it had.
        if (effectiveVisibility(*v->object(), t, cache) == 0) v->flags |= kVoxelHidden;
      } catch (...) {
      }
    }
  }

  PreviewChannels list;
  PreviewBuilder builder(file, t, s);
  if (file.meshCount() > 0) builder.meshes(list);
  if (file.hairCount() > 0) builder.hair(list);
  // One string-list channel for meshes and hair: the mesh voxels' lists, then the hair's,
  // one group per set record, so a reader finds both.
  if (file.meshCount() > 0 || file.hairCount() > 0) {
    MeshChannel c;
    // The groups were gathered while the mesh and hair records were made, so this has to follow
    // both calls.
    makeStringListChannel(builder.sharedData_, c);
    list.add(c);
  }
  if (file.particleCount() > 0) builder.particles(list);

  {
    MeshChannel names;
    MeshSetsData* sets = file.getMeshSetsData();
    auto* defaults = dynamic_cast<DefaultMeshSetsData*>(sets);
    // The block writer belongs to the default implementation; with another kind of set data the
    // name block is left out.
    if (defaults) {
      const size_t size = defaults->writeMeshSetsBlock(nullptr);
      names.init(static_cast<uint32_t>(size), 1, kChannelNameBlock, 0, kChannelNameLists, true);
      defaults->writeMeshSetsBlock(names.as<uint8_t>());
      list.add(names);
    }
  }
  if (file.previewText().length() > 0) {
    MeshChannel text;
    text.initFromString(kChannelPreviewString, file.previewText().c_str());
    list.add(text);
  }
  // An offset within 0.001 of zero counts as none and gets no channel.
  if (std::fabs(file.frameOffset()) > 0.001f) {
    MeshChannel offset;
    offset.init(4, 1, kChannelFrameOffset, 0, kChannelBytes, true);
    *offset.as<float>() = file.frameOffset();
    list.add(offset);
  }

  MeshChannelList channels(list.channels.begin(), list.channels.end());
  auto* voxel = new MeshVoxel();
  if (!voxel) throw std::bad_alloc();  // the list still frees the channels
  voxel->voxelIndex = index;
  voxel->setChannels(std::move(channels));
  // Until this line the list still owns the data, so a throw above frees it. It has to be emptied
  // once the voxel holds the channels, or its destructor would free data the returned voxel uses.
  list.channels.clear();
  voxel->sortChannels();
  voxel->setLoadState(file.loadState());
  return voxel;
}

MeshVoxel* AlembicPreview::build(int index, double t, float s) { return buildAlembicPreview(*file, index, t, s); }

}  // namespace ZUtils
