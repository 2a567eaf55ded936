// Mesh proxy files in the scene: one cache entry per path, the geometry voxels grouped
// into scene meshes by the even split (or one mesh each), and the voxels read on every
// worker, each worker with a mesh file of its own.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_channel.h"
#include "import/meshfile/voxel_split.h"
#include "import/sceneimport/load_report.h"
#include "import/sceneimport/mesh_data_builder.h"
#include "import/sceneimport/proxy_load.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

constexpr const char* kWhere = "zedx::Scene::getLoadedZEMesh";

uint64_t nanosecondsSince(std::chrono::steady_clock::time_point start) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// A channel of three-float or three-int elements with data.
bool usable12(const ZUtils::MeshChannel* channel) {
  return channel && channel->elementCount > 0 && channel->data && channel->elementSize == 12;
}

void grow(BoundingBox& box, const ZUtils::MeshBox& voxel) {
  // An empty voxel has no real corners, and adding its limits would distort the bounds.
  if (voxel.empty()) return;
  box.add({voxel.min[0], voxel.min[1], voxel.min[2]});
  box.add({voxel.max[0], voxel.max[1], voxel.max[2]});
}

// Receives the groups from splitEvenly and makes one scene mesh for each. Every voxel of a group
// becomes a job pointing at that mesh, so the workers can fill it later without knowing about the
// grouping.
class SplitEvenlyCallbackVoxels final : public SplitEvenlyCallback {
 public:
  SplitEvenlyCallbackVoxels(const std::string& meshName, std::vector<VoxelJob>& jobs, LoadedGeometry& record,
                            SceneImportContext& context, TLASWrapper& tlas, int32_t hostKind)
      : meshName_(meshName), jobs_(jobs), record_(record), context_(context), tlas_(tlas), hostKind_(hostKind) {}

  void onGroup(const int* voxelIndices, int count, int64_t) override {
    // record_.mesh is null for the first group, whose mesh then becomes the record's; each later
    // group hands that first mesh to addMesh.
    BLASWrapper* mesh = tlas_.addMesh(ZUtils::RefString(meshName_.c_str()), record_.mesh);
    if (!record_.mesh) record_.mesh = mesh;
    context_.pendingMeshes.append(mesh);
    for (int i = 0; i < count; ++i) jobs_.push_back({voxelIndices[i], mesh, hostKind_});
  }

 private:
  // These refer to the caller's objects, some of them locals of loadProxyFile, so the receiver
  // must not outlive that call.
  const std::string& meshName_;
  std::vector<VoxelJob>& jobs_;
  LoadedGeometry& record_;
  SceneImportContext& context_;
  TLASWrapper& tlas_;
  int32_t hostKind_;
};

// The result points at the record but shares ownership of the asset. Holding it keeps the whole
// asset alive, and the record is never deleted through it.
std::shared_ptr<ProxyRecord> sharedRecord(const std::shared_ptr<LoadedAsset>& asset, LoadedGeometry* record) {
  return std::shared_ptr<ProxyRecord>(asset, record);
}

void makeError(ZUtils::ErrorCode* error, int code, const char* format, const char* path) {
  if (error) ZUtils::ErrorCode::make(*error, kWhere, code, format, path);
}

}  // namespace

// Fills out with pointers into the voxel's channels, not copies, so out must be used before the
// voxel is released. Positions and faces are required; normals, UVs and material ids are optional.
// Each false return comes before out is touched.
bool buildVoxelMeshData(const ZUtils::MeshVoxel& voxel, int voxelIndex, int32_t hostKind, const char* fileName,
                        BuiltMeshData& out) {
  const ZUtils::MeshChannel* positions = voxel.getChannel(ZUtils::kChannelVertices);
  const ZUtils::MeshChannel* faces = voxel.getChannel(ZUtils::kChannelFaces);
  if (!usable12(positions) || !usable12(faces)) return false;
  const int64_t faceCount = faces->elementCount;
  const auto* faceIndices = static_cast<const int32_t*>(faces->data);
  // The mesh stores its counts as int32, and three indices per face must fit as well, which caps
  // the faces at 715827882.
  if (faceCount > INT32_MAX / 3 || positions->elementCount > uint32_t(INT32_MAX)) return false;
  // Every index is checked against the vertex count before the mesh takes the array, since one bad
  // index would read past the positions.
  if (!indicesWithin(faceIndices, faceCount * 3, positions->elementCount)) {
    logMessage("%s - voxel %d: a face names a vertex past its %u vertices, the voxel is skipped", fileName, voxelIndex,
               positions->elementCount);
    return false;
  }
  GeomMeshData& mesh = out.mesh;
  char name[32];
  std::snprintf(name, sizeof name, "Voxel %d", voxelIndex);
  mesh.name = ZUtils::RefString(name);
  mesh.faceCount = int32_t(faceCount);
  mesh.vertexChannels.append({kChannelPositions, int32_t(positions->elementCount),
                              static_cast<const float*>(positions->data), faceIndices});

  const ZUtils::MeshChannel* normals = voxel.getChannel(ZUtils::kChannelNormals);
  const ZUtils::MeshChannel* normalFaces =
      normals ? voxel.getChannel(normals->dependentId) : voxel.getChannel(ZUtils::kChannelNormalFaces);
  // Normal faces run parallel to the position faces, one index triple for each, so a different
  // count makes them unusable. Bad normals cost only the normals, not the voxel.
  if (usable12(normals) && usable12(normalFaces) && normalFaces->elementCount == faces->elementCount) {
    const auto* indices = static_cast<const int32_t*>(normalFaces->data);
    if (normals->elementCount <= uint32_t(INT32_MAX) && indicesWithin(indices, faceCount * 3, normals->elementCount))
      mesh.vertexChannels.append(
          {kChannelNormals, int32_t(normals->elementCount), static_cast<const float*>(normals->data), indices});
    else
      logMessage("%s - voxel %d: a normal face names a normal past its %u normals, normals dropped", fileName,
                 voxelIndex, normals->elementCount);
  }

  auto usableSet = [&](int k) {
    const ZUtils::MeshChannel* values = voxel.getChannel(uint16_t(ZUtils::kChannelMapBase + k));
    const ZUtils::MeshChannel* uvFaces = voxel.getChannel(uint16_t(ZUtils::kChannelMapFacesBase + k));
    return usable12(values) && usable12(uvFaces) && uvFaces->elementCount == faces->elementCount;
  };
  int set = -1;
  // Takes the first usable set from the host's first channel up to 9, and set 0 only as a last
  // resort. If the host starts at 1 and sets 0 and 3 are usable, 3 wins.
  for (int k = firstUVChannelOf(hostKind); k <= 9 && set < 0; ++k)
    if (usableSet(k)) set = k;
  if (set < 0 && usableSet(0)) set = 0;
  if (set >= 0) {
    const ZUtils::MeshChannel* values = voxel.getChannel(uint16_t(ZUtils::kChannelMapBase + set));
    const ZUtils::MeshChannel* uvFaces = voxel.getChannel(uint16_t(ZUtils::kChannelMapFacesBase + set));
    const auto* indices = static_cast<const int32_t*>(uvFaces->data);
    if (values->elementCount <= uint32_t(INT32_MAX) && indicesWithin(indices, faceCount * 3, values->elementCount))
      mesh.vertexChannels.append(
          {kChannelUVs, int32_t(values->elementCount), static_cast<const float*>(values->data), indices});
    else
      logMessage("%s - voxel %d: a face of UV set %d names a value past its %u values, UVs dropped", fileName,
                 voxelIndex, set, values->elementCount);
  }

  const ZUtils::MeshChannel* faceInfo = voxel.getChannel(ZUtils::kChannelFaceInfo);
  if (usable12(faceInfo)) {
    // Faces without a record keep material id 0: with 10 faces and 8 records, faces 8 and 9 do.
    // Surplus records are ignored.
    out.materialIds.assign(size_t(faceCount), 0);
    const auto* records = static_cast<const int32_t*>(faceInfo->data);
    const int64_t n = std::min<int64_t>(faceCount, faceInfo->elementCount);
    // The id is the third integer of each record, so face 2 reads records[8].
    for (int64_t f = 0; f < n; ++f) out.materialIds[size_t(f)] = records[3 * f + 2];
    // The mesh keeps a pointer into the vector, which must not be resized from here on.
    mesh.faceChannels.append({kFaceChannelMaterialIds, out.materialIds.data()});
  }
  out.vertexCount = positions->elementCount;
  out.faceCount = faceCount;
  return true;
}

// Each worker opens the file for itself and draws jobs until the list or the stop flag ends the
// loop. A worker that cannot open the file leaves before claiming a job, so the others can still
// take them all. The return value is 0 either way.
int MultiThreadedLoadVoxels::run(std::atomic<int32_t>* stop, std::atomic<int32_t>*, int threadIndex, int) {
  VoxelLoadShared& shared = *shared_;
  std::unique_ptr<ZUtils::MeshFile> file(ZUtils::createMeshFile(shared.path.c_str()));
  if (!file) return 0;
  if (ZUtils::ErrorCode error = file->init(shared.path.c_str())) return 0;
  // Each worker writes only to its own slot, so the counters need no lock; loadProxyFile adds them
  // up afterwards.
  VoxelThreadStats& stats = shared.threadStats[size_t(threadIndex)];
  while (!stop || stop->load() == 0) {
    // fetch_add hands each entry to exactly one worker. Past the end the counter still rises, once
    // for each worker that finds the list used up.
    const int entry = shared.next.fetch_add(1);
    if (entry >= int(shared.jobs.size())) break;
    const VoxelJob& job = shared.jobs[size_t(entry)];
    auto start = std::chrono::steady_clock::now();
    // A voxel the reader refuses is skipped with its reason, as one that does not parse.
    ZUtils::ErrorCode refused;
    // Only DefMeshFile can say why it refused a voxel; for other readers the log falls back to a
    // general text.
    auto* own = dynamic_cast<ZUtils::DefMeshFile*>(file.get());
    ZUtils::MeshVoxel* voxel =
        own ? own->getVoxel(job.voxel, nullptr, nullptr, &refused) : file->getVoxel(job.voxel, nullptr, nullptr);
    stats.getVoxelNs += nanosecondsSince(start);
    if (!voxel) {
      // The reader's own reason is the chain's first cause.
      const ZUtils::ErrorRecord* cause = refused.record();
      while (cause && cause->cause) cause = cause->cause;
      logMessage("%s - voxel %d: %s, the voxel is skipped", shared.fileName.c_str(), job.voxel,
                 cause ? cause->message : "it cannot be read");
      continue;
    }
    {
      // The inner scope ends the built data before releaseVoxel, because it points into the
      // voxel's channels.
      BuiltMeshData data;
      if (buildVoxelMeshData(*voxel, job.voxel, job.hostKind, shared.fileName.c_str(), data)) {
        start = std::chrono::steady_clock::now();
        job.mesh->setData(data.mesh, nullptr, true);
        stats.addGeomDescNs += nanosecondsSince(start);
        ++stats.voxels;
        stats.vertices += uint64_t(data.vertexCount);
        stats.faces += uint64_t(data.faceCount);
      }
    }
    start = std::chrono::steady_clock::now();
    file->releaseVoxel(voxel, nullptr);
    stats.releaseVoxelNs += nanosecondsSince(start);
  }
  return 0;
}

// Loads a file once per path. On success the record is returned and context.proxy shares ownership
// of its asset, both for a fresh load and for a cached one. A null entry in loadedAssets marks a
// path that failed.
LoadedGeometry* SceneImporter::loadProxyFile(Scene& scene, const char* path, SceneImportContext& context,
                                             ZUtils::ErrorCode* error) {
  if (!path) path = "";
  auto cached = scene.loadedAssets.find(path);
  if (!cached.atEnd()) {
    std::shared_ptr<LoadedAsset> asset = cached.value();
    if (asset) {
      ImportAssetData& data = importDataOf(*asset);
      auto first = data.geometries.begin();
      if (!first.atEnd() && first.value()) {
        // Counts repeated uses only; the load that creates the asset does not pass here.
        ++data.useCount;
        context.proxy = sharedRecord(asset, first.value());
        if (error) error->reset();
        return first.value();
      }
    }
    makeError(error, -102, "Skipping file that already failed: %s.", path);
    return nullptr;
  }

  std::unique_ptr<ZUtils::MeshFile> file(ZUtils::createMeshFile(path));
  if (!file) {
    makeError(error, -100, "Failed to open mesh file %s.", path);
    // Remembers the failure, so the next request for this path ends with -102 without opening the
    // file again.
    scene.loadedAssets.insert(path, nullptr);
    return nullptr;
  }
  if (ZUtils::ErrorCode initError = file->init(path)) {
    makeError(error, -101, "Could not initialize mesh file %s", path);
    scene.loadedAssets.insert(path, nullptr);
    return nullptr;
  }
  const ZUtils::RefString namePart = ZUtils::getFileNamePart(ZUtils::normalizePath(path).c_str());
  const std::string fileName = namePart.c_str() ? namePart.c_str() : "";
  const int voxels = std::max(0, file->getNumVoxels());

  auto* record = new LoadedGeometry();
  // Every proxy record carries this fixed name; its scene meshes are named after the file.
  record->name = ZUtils::RefString("TODO");
  auto shared = std::make_unique<VoxelLoadShared>();
  shared->path = path;
  shared->fileName = fileName;
  const int32_t host = scene.stats.hostKind;
  TLASWrapper& tlas = *scene.mainTLAS;

  std::vector<VoxelScanRecord> scan;
  // The scan is indexed by voxel number below, so it is used only when its size matches the file's
  // own count. Otherwise each voxel gets a mesh of its own.
  if (scanVoxelFaceCounts(scan, path) && int(scan.size()) == voxels) {
    std::vector<int> indices;
    for (int j = 0; j < voxels; ++j) {
      // Keeps voxels with bit 0 set and bit 1 clear: flags 1 and 5 pass, while 0, 2 and 3 do not.
      if ((file->getVoxelFlags(j) & 3u) != 1u) continue;
      const ZUtils::MeshBox box = file->getVoxelBBox(j);
      for (int a = 0; a < 3; ++a) {
        // The reader's box replaces the scanned one, so the centres sorted below come from the
        // same boxes as the record's bounds.
        scan[size_t(j)].min[a] = box.min[a];
        scan[size_t(j)].max[a] = box.max[a];
      }
      grow(record->bounds, box);
      indices.push_back(j);
    }
    const std::string meshName = fileName + " - BLAS";
    SplitEvenlyCallbackVoxels receiver(meshName, shared->jobs, *record, context, tlas, host);
    // splitEvenly gets the same voxels three times, ordered by box centre along x, y and z. The
    // stable sort keeps voxels with equal centres in file order, so the order does not vary
    // between loads.
    std::vector<int> lists[3] = {indices, indices, indices};
    for (int a = 0; a < 3; ++a)
      std::stable_sort(lists[a].begin(), lists[a].end(),
                       [&](int x, int y) { return scan[size_t(x)].centre(a) < scan[size_t(y)].centre(a); });
    std::vector<int> scratch(indices.size() + 1);
    int* const heads[3] = {lists[0].data(), lists[1].data(), lists[2].data()};
    splitEvenly(scan.data(), heads, scratch.data(), int(indices.size()), receiver);
  } else {
    for (int j = 0; j < voxels; ++j) {
      if ((file->getVoxelFlags(j) & 3u) != 1u) continue;
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, " - voxel %d", j);
      BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString((fileName + suffix).c_str()), record->mesh);
      // As in onGroup, the first mesh becomes the record's.
      if (!record->mesh) record->mesh = mesh;
      context.pendingMeshes.append(mesh);
      shared->jobs.push_back({j, mesh, host});
      grow(record->bounds, file->getVoxelBBox(j));
    }
  }
  // The job list is complete, so this handle is closed before the workers open their own.
  file.reset();

  MeshLoadStats local;
  const int threads = std::max(1, ZUtils::getDefaultThreadCount());
  // Must be sized before the workers start, since each one indexes it by its thread number.
  shared->threadStats.assign(size_t(threads), VoxelThreadStats{});
  MultiThreadedLoadVoxels job(shared.get());
  if (scene.threadManager && threads > 1)
    scene.threadManager->runMultiThreaded(threads, &job, nullptr, 0);
  else
    job.run(nullptr, nullptr, 0, 1);
  // Needs all workers to have finished, because their counters are plain fields.
  for (const VoxelThreadStats& s : shared->threadStats) {
    local.voxels += uint64_t(s.voxels);
    local.uniqueVertices += s.vertices;
    local.uniqueFaces += s.faces;
    local.getVoxelNs += s.getVoxelNs;
    local.addGeomDescNs += s.addGeomDescNs;
    local.releaseVoxelNs += s.releaseVoxelNs;
  }
  // Covers only voxels that were really read and built. addGeometryInstance later multiplies these
  // counts by the number of instances.
  record->vertexCount = int64_t(local.uniqueVertices);
  record->faceCount = int64_t(local.uniqueFaces);
  std::atomic_ref<uint64_t>(scene.stats.uniqueVertices).fetch_add(local.uniqueVertices);
  std::atomic_ref<uint64_t>(scene.stats.uniqueFaces).fetch_add(local.uniqueFaces);
  scene.stats.voxels += local.voxels;
  buildLoadReport(local);
  logMessage("Loaded '%s' | %s", path, local.text);
  if (error) error->reset();

  auto asset = std::make_shared<LoadedAsset>();
  asset->fileName = ZUtils::RefString(path);
  ImportAssetData& data = importDataOf(*asset);
  data.geometries.insert(path, record);
  // A file without geometry voxels has no mesh to look up, yet it is still cached as loaded and
  // not as failed.
  if (record->mesh) data.byMesh.insert(record->mesh, record);
  scene.loadedAssets.insert(path, asset);
  context.proxy = sharedRecord(asset, record);
  return record;
}

// Wraps loadProxyFile for callers that need shared ownership: each successful path there has just
// set context.proxy. On failure the result is null and error holds the reason.
std::shared_ptr<ProxyRecord> SceneImporter::getLoadedZEMesh(Scene& scene, const char* path,
                                                            SceneImportContext& context, ZUtils::ErrorCode& error) {
  if (!loadProxyFile(scene, path, context, &error)) return nullptr;
  return context.proxy;
}

}  // namespace zedx
