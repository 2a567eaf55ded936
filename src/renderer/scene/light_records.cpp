/*
 * Hands emitting lights their shared unit meshes and forwards the scene's light calls to its
 * table. A mesh is created on first request, remembered, and appended to made, which tells the
 * caller which meshes are new.
 */
#include "renderer/scene/light_records.h"

#include <cstdlib>

#include "foundation/log.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/scene.h"

namespace zedx {

BLASWrapper* LightShapeMeshes::rectangleMesh(TLASWrapper& tlas, ZE::Table<BLASWrapper*, -1>& made) {
  if (!rectangle) {
    rectangle = tlas.addMesh(ZUtils::RefString("UnitLightRect"));
    createRectangleMesh(*rectangle, 1.0f, 1.0f, 1, 0);
    made.append(rectangle);
  }
  return rectangle;
}

BLASWrapper* LightShapeMeshes::sphereMesh(TLASWrapper& tlas, int32_t segments,
                                          ZE::Table<BLASWrapper*, -1>& made) {
  const int32_t n = clampSphereSegments(segments);
  if (auto found = spheres.find(n); !found.atEnd()) return found.value();
  // The first sphere is made whatever its face count, so the search below has at least one
  // candidate.
  if (sphereFaces + sphereFaceCount(n) > kSphereFaceBudget && madeSphereCounts.count() > 0) {
    // The nearest count made so far, the finer of two as near.
    int32_t nearest = madeSphereCounts[0];
    // With 16 and 32 made, a request for 24 is 8 from both and takes 32.
    for (int32_t count : madeSphereCounts)
      if (std::abs(count - n) < std::abs(nearest - n) ||
          (std::abs(count - n) == std::abs(nearest - n) && count > nearest))
        nearest = count;
    logMessage(
        "Warning: sphere lights of %d segments share the mesh of %d segments (the sphere meshes' budget of "
        "%lld faces is spent)",
        n, nearest, (long long)kSphereFaceBudget);
    BLASWrapper* shared = spheres.find(nearest).value();
    // Later requests for n now return early without another warning. n stays out of
    // madeSphereCounts, which lists only counts with their own mesh.
    spheres.insert(n, shared);
    return shared;
  }
  BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString("UnitSphere"));
  createSphereMesh(*mesh, 1.0f, n);
  spheres.insert(n, mesh);
  madeSphereCounts.append(n);
  sphereFaces += sphereFaceCount(n);
  made.append(mesh);
  return mesh;
}

int32_t Scene::allocateLight() {
  return lights.allocate();
}

void Scene::resetLight(LightRecord& record) {
  LightTable::reset(record);
}

void Scene::clearLights() {
  lights.clear();
  // Forgets the mesh pointers without removing the meshes from their structure.
  lightShapes.clear();
}

}  // namespace zedx
