/*
 * Copies plain light descriptions into the scene's light records and gives rectangles and spheres
 * that ask for it a visible shape. Such a shape is an instance in the main TLAS, linked with its
 * light in both directions.
 */
#include "renderer/scene/testing/builtin_lights.h"

#include "renderer/scene/primitive_meshes.h"

namespace zedx::testing {

void addBuiltinLights(Scene& scene, SceneImportContext& context, const std::vector<BuiltinLight>& lights) {
  TLASWrapper& tlas = *scene.mainTLAS;
  for (const BuiltinLight& b : lights) {
    const int32_t index = scene.lights.allocate();
    LightEx& L = *scene.lights[index];
    Light& l = L.entry.light;
    // Defaults come first; set later, they would overwrite the values copied below.
    initLightDefaults(l);
    l.type = b.type;
    for (int i = 0; i < 3; ++i) l.color[i] = b.color[i];
    l.intensity = b.intensity;
    l.radius = b.radius;
    l.uSize = b.uSize;
    l.vSize = b.vSize;
    l.isDisc = b.disc;
    l.portal = b.portal;
    l.texResolution = b.texResolution;
    l.coneAngle = b.coneAngle;
    l.penumbraAngle = b.penumbraAngle;
    l.shadowRadius = b.shadowRadius;
    l.sky.skyModel = b.skyModel;
    L.entry.enabled = true;
    if (!b.iesFile.empty() && scene.iesCache)
      L.iesProfile = scene.iesCache->loadIESFile(b.iesFile.c_str(), nullptr);
    L.name = ZUtils::RefString("builtin light");
    L.transform.m.v[0] = b.axisX;
    L.transform.m.v[1] = b.axisY;
    L.transform.m.v[2] = b.axisZ;
    L.transform.offs = b.position;
    // A light that stops here is complete and enabled, but has no instance to be hit.
    if (!b.withShape || (b.type != kLightRectangle && b.type != kLightSphere)) continue;
    LightShapeMeshes& meshes = scene.lightShapes;
    constexpr int32_t kSegments = 48;
    BLASWrapper* mesh = b.type == kLightRectangle ? meshes.rectangleMesh(tlas, context.pendingMeshes)
                                                  : meshes.sphereMesh(tlas, kSegments, context.pendingMeshes);
    L.shapeInstance = tlas.addInstance(mesh, nullptr, kLightInstanceBit);
    // Leads from a shape's instance back to its light; `shapeInstance` holds the other direction.
    scene.lights.shapeToLight.insert(L.shapeInstance, index);
  }
  // Set even when the list is empty.
  scene.lightsChanged = true;
}

}  // namespace zedx::testing
