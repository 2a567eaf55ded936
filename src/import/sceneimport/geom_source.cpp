// Geometry sources of nodes: static meshes read on the asynchronous task manager, proxy
// files through the proxy loader, wrappers followed down to their mesh.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/asset_search_paths.h"
#include "plugin/parameter_readers.h"
#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/mesh_data_builder.h"
#include "import/sceneimport/scene_importer.h"
#include "import/sceneimport/static_mesh_task.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/materials/plugin_load_context.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

// Wrappers deeper than this are a loop of plug-ins naming each other.
constexpr int kMaxWrapperDepth = 64;

// Returns either the plug-in's own storage or the data of `copy`, so both must outlive the
// pointer. A missing or empty value gives null and a count of 0.
template <typename T>
const T* arrayOf(ZUtils::ZethPluginParameter* value, int32_t& count, std::vector<T>& copy,
                 T (*read)(ZUtils::ZethPluginParameter*, int)) {
  count = 0;
  if (!value) return nullptr;
  int n = 0;
  const T* shared = nullptr;
  if constexpr (std::is_same_v<T, ZUtils::Vector>)
    shared = value->getVectorArray(&n, 0);
  else
    shared = value->getIntArray(&n, 0);
  if (shared && n > 0) {
    count = n;
    return shared;
  }
  // Not stored as a typed array: the values one by one (-1 is one value).
  int values = value->getCount(0);
  if (values == -1) values = 1;
  if (values < 1) return nullptr;
  copy.resize(size_t(values));
  for (int i = 0; i < values; ++i) copy[size_t(i)] = read(value, i);
  count = values;
  return copy.data();
}

ZUtils::Vector readVector(ZUtils::ZethPluginParameter* value, int i) { return value->getVector(i, 0); }
int32_t readInt(ZUtils::ZethPluginParameter* value, int i) { return value->getInt(i, 0); }

}  // namespace

// The parameters point into this object's vectors or into the plug-in, so both have to stay alive
// while they are used. Without vertices or faces there is no mesh, and the remaining arrays are
// not read.
void StaticMeshArrays::read(ZUtils::ZethPlugin* plugin) {
  arrayIds.clear();
  params.vertices = arrayOf(findParameter(plugin, "vertices"), params.vertexCount, vertices, &readVector);
  params.faces = arrayOf(findParameter(plugin, "faces"), params.faceIndexCount, faces, &readInt);
  if (!params.vertices || !params.faces) return;
  params.materialIds = arrayOf(findParameter(plugin, "face_mtlIDs"), params.materialIdCount, materialIds, &readInt);
  params.normals = arrayOf(findParameter(plugin, "normals"), params.normalCount, normals, &readVector);
  params.normalFaces = arrayOf(findParameter(plugin, "faceNormals"), params.normalFaceCount, normalFaces, &readInt);
  ZUtils::ZethPluginParameter* channels = findParameter(plugin, "map_channels");
  const int n = channels ? std::abs(channels->getCount(0)) : 0;
  // All slots exist before the loop, so no growth moves the copies that the channels point to.
  uvCopies.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    ZUtils::ZethPluginParameter* channel = channels->getListItem(i, 0);
    if (!channel) continue;
    // A channel is a list of id, values and faces; a missing id counts as 0.
    ZUtils::ZethPluginParameter* id = channel->getListItem(0, 0);
    MeshChannelArrays arrays;
    arrays.id = id ? id->getInt(0, 0) : 0;
    arrays.values = arrayOf(channel->getListItem(1, 0), arrays.valueCount, uvCopies[size_t(i)].values, &readVector);
    arrays.faces = arrayOf(channel->getListItem(2, 0), arrays.faceIndexCount, uvCopies[size_t(i)].faces, &readInt);
    params.uvChannels.push_back(arrays);
  }
}

// Reads the arrays, builds the mesh data and then fills in the record, the statistics and the
// mesh. When the build refuses the arrays, all three are left as they were. The built data has to
// live until the mesh has taken it, because its face channel points at the material ids held
// there.
void AsyncTask_LoadGeomStaticMesh::run() {
  StaticMeshArrays arrays;
  arrays.read(plugin_);
  BuiltMeshData data;
  // Tasks may run side by side and share these statistics, hence the atomic access here and for
  // the totals below.
  const int32_t host = std::atomic_ref<int32_t>(stats_->hostKind).load();
  if (!buildStaticMeshData(arrays.params, host, plugin_->getInstanceName(), data)) return;
  record_->vertexCount = data.vertexCount;
  record_->faceCount = data.faceCount;
  record_->bounds = data.mesh.computeBounds();
  std::atomic_ref<uint64_t>(stats_->uniqueVertices).fetch_add(uint64_t(data.vertexCount));
  std::atomic_ref<uint64_t>(stats_->uniqueFaces).fetch_add(uint64_t(data.faceCount));
  mesh_->setData(data.mesh, nullptr, false);
}

// Follows the "mesh" parameter of each wrapper down to a static mesh or a mesh file and loads
// that. The transform comes back as the identity except for a mesh file, which brings its axis
// flip and scale. Null without an error of its own means that the chain ended in nothing or in
// another type.
LoadedGeometry* SceneImporter::loadGeomSource(Scene& scene, ZUtils::ZethPlugin* geometry, SceneImportContext& context,
                                              ZUtils::Transform& transform, ZUtils::ErrorCode& error) {
  std::vector<ZUtils::ZethPlugin*> wrappers;
  for (int depth = 0; geometry; ++depth) {
    const char* type = getPluginTypeName(geometry);
    if (type && (std::strcmp(type, "GeomStaticMesh") == 0 || std::strcmp(type, "GeomMeshFile") == 0)) break;
    // A plug-in without a "mesh" parameter ends the walk, as does the depth limit; being neither
    // of the two mesh types, it leads to the null return below.
    if (!findParamDef(getParamListDesc(geometry), "mesh") || depth == kMaxWrapperDepth) break;
    // A wrapper met again closes a cycle: the node's reason names its wrappers.
    if (const auto again = std::find(wrappers.begin(), wrappers.end(), geometry); again != wrappers.end()) {
      std::string names;
      // Starts at the wrapper met again, so those that only lead into the cycle are left out: with
      // A, B, C and C naming B, the text is "'B' and 'C'". A single name gets the "wraps itself"
      // wording.
      for (auto w = again; w != wrappers.end(); ++w) {
        if (w != again) names += w + 1 == wrappers.end() ? " and " : ", ";
        names += std::string("'") + ((*w)->getInstanceName() ? (*w)->getInstanceName() : "") + "'";
      }
      ZUtils::ErrorCode::make(error, "loadGeomSource", -1, "geometry wrapper%s %s %s", again + 1 == wrappers.end() ? "" : "s",
                              names.c_str(), again + 1 == wrappers.end() ? "wraps itself" : "form a cycle");
      transform = ZUtils::Transform{};
      return nullptr;
    }
    wrappers.push_back(geometry);
    geometry = getPluginParam(geometry, "mesh");
  }
  transform = ZUtils::Transform{};
  if (!geometry) return nullptr;
  const char* type = getPluginTypeName(geometry);
  if (!type) return nullptr;
  if (std::strcmp(type, "GeomStaticMesh") == 0) return getStaticMesh(scene, geometry, context);
  if (std::strcmp(type, "GeomMeshFile") != 0) return nullptr;

  const ZUtils::RefString file = getStringParam(geometry, "file");
  // The folders of the import, where it has its own, take the place of the scene's.
  ZUtils::AssetSearchPaths* folders = context.assetFolders ? context.assetFolders : &scene.assetFolders;
  // No name is no file, not the folder the search would make of it.
  const char* name = file.c_str() ? file.c_str() : "";
  const ZUtils::RefString resolved = *name ? ZUtils::AssetSearchPaths::resolvePath(*folders, name) : ZUtils::RefString("");
  const int flip = getIntParam(geometry, "flip_axis");
  const float scale = getFloatParam(geometry, "scale");
  // Both flips are quarter turns about x and undo each other: 1 takes the y axis to z and z to -y,
  // 2 takes y to -z and z to y. Other values leave the identity.
  if (flip == 1) {
    transform.m.v[0] = {1, 0, 0};
    transform.m.v[1] = {0, 0, 1};
    transform.m.v[2] = {0, -1, 0};
  } else if (flip == 2) {
    transform.m.v[0] = {1, 0, 0};
    transform.m.v[1] = {0, 0, -1};
    transform.m.v[2] = {0, 1, 0};
  }
  // Applied after the flip and also without one; flip 1 with a scale of 2 makes the second column
  // (0, 0, 2).
  for (ZUtils::Vector& column : transform.m.v) column = {column.x * scale, column.y * scale, column.z * scale};
  transform.offs = {0, 0, 0};
  return loadProxyFile(scene, resolved.c_str() ? resolved.c_str() : "", context, &error);
}

// Gives one record for each instance name within the asset, so nodes sharing a mesh share its
// record and only the first starts a task. With a task manager the record may come back before its
// counts and bounds are filled in.
LoadedGeometry* SceneImporter::getStaticMesh(Scene& scene, ZUtils::ZethPlugin* mesh, SceneImportContext& context) {
  if (!context.asset) context.asset = std::make_shared<LoadedAsset>();
  ImportAssetData& data = importDataOf(*context.asset);
  const char* name = mesh->getInstanceName() ? mesh->getInstanceName() : "";
  auto found = data.geometries.find(name);
  if (!found.atEnd()) return found.value();
  // Looked at only after the search, so a mesh already recorded is still found without a main
  // TLAS.
  if (!scene.mainTLAS) return nullptr;

  auto* record = new LoadedGeometry();
  record->name = ZUtils::RefString(name);
  record->mesh = scene.mainTLAS->addMesh(record->name);
  context.pendingMeshes.append(record->mesh);
  ++scene.stats.meshes;
  auto* task = new AsyncTask_LoadGeomStaticMesh(mesh, record->mesh, record, &scene.stats);
  ++staticMeshTasks_;
  // Without a task manager the mesh is read here, before the function returns.
  if (scene.asyncTasks) {
    scene.asyncTasks->submit(task);
  } else {
    task->run();
    task->finish();
  }
  if (TesmorZethDistributedRenderer* live = liveLinkOf(context))
    live->setDependency(mesh, kDependencyGeometry, record->mesh->meshId());
  // The same record is entered under its name and under its mesh, so that later lookups can start
  // from either.
  data.geometries.insert(name, record);
  data.byMesh.insert(record->mesh, record);
  return record;
}

}  // namespace zedx
