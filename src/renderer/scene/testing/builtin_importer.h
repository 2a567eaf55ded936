#pragma once
// An importer for tests and tools that needs no scene files: parseScene builds the scene
// named by the file's stem as a converter would (meshes into the pending meshes,
// instances with their own BRDFs, object-tree nodes under one group, bounds, camera).
//   "primitives"  floor, cube, sphere, cylinder, cone, torus
//   "bench"       about a million triangles in eight instances of one sphere
//   "walk"        floor, step, wall, ledge
//   "lights"      a large diffuse plane at z 0, lit by `lights`
//   "lights-edge" the same with a black board at z 1 over x < 0 (y 0.75 to 3.75)
//   "procedurals" one plane per procedural texture type (builtin_procedurals.h)
//   "sphere"      a sphere of radius 1 and albedo 0.5 at the origin, alone
//   "sphere-floor" the floor (albedo kSphereFloorAlbedo) under a sphere of radius
//                 kSphereFloorRadius centred kSphereFloorHeight above the origin
// Proxy files: the stem "missing" cannot be opened, "empty" has no mesh, any other is a
// unit cube. The live link's scene is "primitives"; every converter call is recorded.

#include <atomic>
#include <string>
#include <vector>

#include "renderer/scene/import_services.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/builtin_lights.h"

namespace zedx::testing {

inline constexpr float kSphereFloorAlbedo = 0.6f;
inline constexpr float kSphereFloorRadius = 1.0f;
inline constexpr float kSphereFloorHeight = 2.0f;

// One object of a built-in scene, for tests that compute what a ray hits.
struct BuiltinObject {
  const char* name;
  enum Shape { kPlane, kBox, kSphere, kOther } shape;
  ZUtils::Vector center;    // world
  ZUtils::Vector halfSize;  // boxes; x is the radius of a sphere
  ZUtils::Color color;
};

// The objects of a built-in scene in instance order; empty for an unknown name.
std::vector<BuiltinObject> builtinObjects(const std::string& name);

class BuiltinImporter : public ImportServices {
 public:
  ZUtils::ZethPluginRenderer* createPluginRenderer(Scene&) override { return nullptr; }
  ZUtils::ZethDistributedRenderer* createDistributedRenderer(ZUtils::ZethScene*) override { return nullptr; }
  bool clientConnected(ZUtils::ZethDistributedRenderer*) override { return false; }
  ZUtils::ErrorCode doneServer() override { return ZUtils::ErrorCode(); }

  ZUtils::ErrorCode parseScene(Scene& scene, const char* path, SceneImportContext& context) override;
  ZUtils::ErrorCode createPlugins(Scene& scene, ZUtils::ZethScene* parsed, const char* path,
                                  SceneImportContext& context) override;
  std::shared_ptr<ProxyRecord> getLoadedZEMesh(Scene& scene, const char* path, SceneImportContext& context,
                                               ZUtils::ErrorCode& error) override;
  void releasePendingNodes(ZUtils::ZethDistributedRenderer* renderer) override;

  // Builds a named scene into the context; false for an unknown name.
  static bool build(Scene& scene, const std::string& name, SceneImportContext& context);

  // What was called, in order ("parseScene primitives", "createPlugins", ...).
  std::vector<std::string> calls;
  // When set, parseScene converts the scene and then fails with this text.
  std::string failAfterConvert;
  std::shared_ptr<ProxyRecord> lastProxy;
  // The lights the "lights" scene gets.
  std::vector<BuiltinLight> lights;
};

}  // namespace zedx::testing
