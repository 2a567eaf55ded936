/*
 * Refines a mesh and its map channels in parallel, then writes the results back from the calling
 * thread. Initialisation fixes the scheme for the whole request; the subdivide call then prepares
 * one geometry descriptor, which the jobs share as read-only input. Each job fills a result of its
 * own, so no locking is needed between them here. Write-back starts only after the loop has
 * returned and only if the geometry was refined, because channel results are meaningless against
 * the old triangles.
 */
#include "import/meshfile/mesh_info_subdivider.h"

#include "foundation/multi_threaded_for.h"
#include "foundation/thread_manager.h"
#include "import/meshfile/map_channel_descriptor.h"
#include "import/meshfile/opensubdiv_messages.h"
#include "import/meshfile/subdiv_work.h"
#include "zeth/progress_callback.h"

namespace ZUtils {

namespace {

// Visibility of the triangle pairs (a, b, c), (a, c, d) of refined quads: edges 0 and 1 of
// the first, 1 and 2 of the second; the diagonals are hidden.
constexpr uint32_t quadPairVisibilityWord() {
  // Even triangles get 3 (edges 0 and 1), odd ones 6 (edges 1 and 2). One pair is 3 | 6 << 3 =
  // 0x33, and five such pairs fill 30 bits: 0x33CF3CF3.
  uint32_t word = 0;
  for (int k = 0; k < kTrianglesPerVisibilityWord; ++k) word |= (k % 2 == 0 ? 3u : 6u) << (3 * k);
  return word;
}

// Keeps the whole work object, since the write-back still reads its positions, velocities and
// refinement state. A channel job needs only its values and faces afterwards, so its work object
// ends with the job.
struct GeometryResult {
  SubdivWork work;
  IndexArray triangles;
  IndexArray materialIds;
};

struct ChannelResult {
  // Stays false when the channel does not match the mesh or its refiner cannot be built; the
  // write-back then skips the channel.
  bool refined = false;
  VectorArray values;
  IndexArray faces;
};

// True when the channel can be refined with the mesh: its triangles are the mesh's, one
// for one, and index its own values.
bool channelMatchesMesh(const MapChannelBase& channel, const MeshInfoSubdiv& mesh) {
  if (channel.getChannelIndex() < 0 || channel.getNumFaces() != mesh.getNumFaces() ||
      channel.getNumVertices() < 0)
    return false;
  const int32_t* faces = channel.getFaces();
  // Widened before use as a count of indices: three times more than 715827882 faces would overflow
  // an int.
  const int64_t n = 3 * int64_t(channel.getNumFaces());
  if (n && !faces) return false;
  for (int64_t i = 0; i < n; ++i)
    if (faces[i] < 0 || faces[i] >= channel.getNumVertices()) return false;
  return true;
}

class MeshInfoSubdividerImpl;

// Holds references only, so the subdivider, descriptor and results must outlive the execute call.
class MultiThreadedSubdivision final : public MultiThreadedFor {
 public:
  MultiThreadedSubdivision(MeshInfoSubdividerImpl& subdivider, GeometryDescriptor& geometry,
                           GeometryResult& result, CheckedVector<ChannelResult>& channels)
      : subdivider_(subdivider), geometry_(geometry), geometryResult_(result), channels_(channels) {}

  void processItem(int index, std::atomic<int32_t>*, int, int) override;
  const char* getName() override { return "MultiThreadedSubdivision"; }

 private:
  MeshInfoSubdividerImpl& subdivider_;
  GeometryDescriptor& geometry_;
  GeometryResult& geometryResult_;
  CheckedVector<ChannelResult>& channels_;
};

class MeshInfoSubdividerImpl final : public MeshInfoSubdivider {
 public:
  // Runs on every way out, exceptions included, so the message target does not outlast the
  // request.
  ~MeshInfoSubdividerImpl() override { clearOpenSubdivMessageTarget(params_.progress); }

  void init(const SubdivParams& params) override;
  void subdivide(ThreadManager* pool) override;

  void geometryJob(const GeometryDescriptor& geometry, GeometryResult& result);
  void mapChannelJob(int k, const GeometryDescriptor& geometry, ChannelResult& result);

 private:
  void writeOutput(GeometryResult& geometry, CheckedVector<ChannelResult>& channels);

  SubdivParams params_;
};

void MultiThreadedSubdivision::processItem(int index, std::atomic<int32_t>*, int, int) {
  // The geometry is the last item: with two map channels, items 0 and 1 are the channels and item
  // 2 is the geometry.
  if (index == static_cast<int>(channels_.size()))
    subdivider_.geometryJob(geometry_, geometryResult_);
  else
    subdivider_.mapChannelJob(index, geometry_, channels_[index]);
}

void MeshInfoSubdividerImpl::init(const SubdivParams& params) {
  // The pointers are copied, not what they point to: mesh and name must live through the subdivide
  // call, progress until this object is destroyed.
  params_ = params;
  installOpenSubdivCallbacks();
  if (params_.progress) setOpenSubdivMessageTarget(params_.progress);
  if (params_.type != kSubdivLoop || !params_.mesh) return;
  const PolygonRecord* polygons = params_.mesh->getPolygons();
  for (int p = 0; p < params_.mesh->getNumPolygons(); ++p) {
    if (polygons[p].vertexCount == 3) continue;
    if (params_.progress)
      params_.progress->warning(
          "Loop subdivision is supported only for triangular meshes. Switching %s to Catmull-Clark "
          "subdivision.",
          params_.name ? params_.name : "(unnamed)");
    // Changed here, before any job runs, so geometry and channels use the same scheme. One polygon
    // without three vertices settles it, hence a single warning.
    params_.type = kSubdivCatmullClark;
    break;
  }
}

void MeshInfoSubdividerImpl::subdivide(ThreadManager* pool) {
  MeshInfoSubdiv* mesh = params_.mesh;
  // The level's four bits in OpenSubdiv: 0 and 16 upward would refine nothing.
  if (!mesh || params_.level < 1 || params_.level > kMaxSubdivLevel || mesh->getNumPolygons() == 0) return;

  GeometryDescriptor geometry(mesh);
  if (params_.preserveGeometryBorders) geometry.addBorderCorners();
  geometry.splitNonManifold();

  // Empty while the caller's pool is in use; a pool made here is deleted on return or on a throw.
  std::unique_ptr<ThreadManager, void (*)(ThreadManager*)> ownPool(nullptr, &deleteThreadManager);
  if (!pool) {
    ownPool.reset(createThreadManager());
    if (!ownPool) throw ExceptionMsg("[MeshInfoSubdivider] Could not create a worker pool");
    pool = ownPool.get();
  }
  // Read by every map-channel job: complete before they start.
  if (params_.subdivUVs) {
    geometry.buildEdgeUses();
    geometry.buildEdgeRuns();
  }

  const int channelCount = mesh->getNumMapChannels();
  GeometryResult result;
  // Sized before the loop and not resized during it, so jobs can fill their slots concurrently.
  CheckedVector<ChannelResult> channels(channelCount);
  MultiThreadedSubdivision job(*this, geometry, result, channels);
  MultiThreadedFor::execute(&job, pool, channelCount + 1, 0, params_.progress, 0);
  // The geometry alone decides: refined channels are discarded when it failed.
  if (result.work.hasRefinement()) writeOutput(result, channels);
}

void MeshInfoSubdividerImpl::geometryJob(const GeometryDescriptor& geometry, GeometryResult& result) {
  SubdivWork& work = result.work;
  if (!work.buildRefiner(geometry, params_.type, params_.level, params_.progress)) return;
  work.refineValues(geometry.vertexValues(), 0, work.positions);
  // Without exactly one velocity per vertex the refined array stays empty, and the write-back
  // replaces the old velocities with it.
  if (geometry.velocityCount() == geometry.vertexCount())
    work.refineValues(geometry.velocities(), 0, work.velocities);
  work.buildTriangles(result.triangles);
  const MeshInfoSubdiv& mesh = *params_.mesh;
  if (mesh.getFaceMaterialIds() && mesh.getNumPolygons() > 0)
    work.buildMaterialIds(params_.mesh->getPolygons(), mesh.getFaceMaterialIds(), result.materialIds);
}

void MeshInfoSubdividerImpl::mapChannelJob(int k, const GeometryDescriptor& geometry, ChannelResult& result) {
  MeshInfoSubdiv* mesh = params_.mesh;
  MapChannelBase* channel = mesh->getMapChannel(k);
  if (!channelMatchesMesh(*channel, *mesh)) return;
  MapChannelDescriptor descriptor(mesh, channel, k);
  descriptor.buildChannelPolygons();
  descriptor.splitNonManifold();
  if (!params_.subdivUVs) {
    // The geometry's corners and creases are not consulted here, which is why its edge tables are
    // built only when subdivUVs is set.
    descriptor.holdAllChannelVertices();
  } else {
    descriptor.transferCorners(geometry);
    descriptor.transferCreases(geometry);
    descriptor.applyMapBorderMode(geometry, params_.preserveMapBorders);
  }
  SubdivWork work;
  // Type and level equal the geometry's, so matching input triangles yield matching refined
  // triangles, one for one.
  if (!work.buildRefiner(descriptor, params_.type, params_.level, params_.progress)) return;
  work.refineValues(descriptor.vertexValues(), descriptor.spareValueCount(), result.values);
  work.buildTriangles(result.faces);
  result.refined = true;
}

void MeshInfoSubdividerImpl::writeOutput(GeometryResult& geometry, CheckedVector<ChannelResult>& channels) {
  MeshInfoSubdiv* mesh = params_.mesh;
  const bool loop = params_.type == kSubdivLoop;
  IndexArray visibility;
  if (!loop) {
    // Allocated before the first change to the mesh: a throw here must leave it unwritten. Eight
    // triangles need 8 / 10 + 1 = 1 word.
    allocateArray(visibility, visibilityWordCount(geometry.triangles.count() / 3));
    for (int i = 0; i < visibility.count(); ++i)
      visibility[i] = static_cast<int32_t>(quadPairVisibilityWord());
  }
  // The polygons describe the old triangles, so they go before new ones are set.
  mesh->clearPolygons();
  mesh->setVertices(geometry.work.positions);
  mesh->setFaces(geometry.triangles);
  mesh->setVelocities(geometry.work.velocities);
  // Needs the new positions and faces, so it follows both setters.
  mesh->computeSmoothNormals();
  mesh->normalsChanged();
  if (mesh->getFaceMaterialIds()) mesh->setFaceMaterialIds(geometry.materialIds);
  if (loop)
    mesh->releaseEdgeVisibility();
  else
    mesh->setEdgeVisibility(visibility);
  // Channels change only with the geometry they belong to.
  for (int k = 0; k < static_cast<int>(channels.size()); ++k) {
    if (!channels[k].refined) continue;
    mesh->getMapChannel(k)->setVertices(channels[k].values);
    mesh->getMapChannel(k)->setFaces(channels[k].faces);
  }
  mesh->endUpdate();
}

}  // namespace

SubdivParams subdivParamsFor(MeshInfoSubdiv* mesh, const MeshSubdivSettings& settings) {
  SubdivParams params;
  params.mesh = mesh;
  params.type = settings.type;
  params.level = settings.level;
  params.preserveMapBorders = settings.preserveMapBorders;
  params.preserveGeometryBorders = settings.preserveGeometryBorders;
  params.subdivUVs = settings.subdivUVs;
  return params;
}

std::unique_ptr<MeshInfoSubdivider> createMeshInfoSubdivider() {
  return makeChecked<MeshInfoSubdividerImpl>();
}

}  // namespace ZUtils
