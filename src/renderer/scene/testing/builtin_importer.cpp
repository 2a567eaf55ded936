/*
 * Turns a scene name, taken from a file's stem, into meshes, instances, materials, tree nodes,
 * bounds and a camera. The name first selects a list of objects, and build then walks that list,
 * so its order is also the order of the instances. Material and procedural scenes take their
 * objects, views and records from helpers of their own. parseScene and createPlugins both go
 * through build, while a proxy adds just a mesh and its bounds. Each override here also logs
 * itself in `calls`.
 */
#include "renderer/scene/testing/builtin_importer.h"

#include <cstring>
#include <memory>

#include "foundation/paths.h"
#include "plugin/plugin_manager_impl.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/builtin_materials.h"
#include "renderer/scene/testing/builtin_procedurals.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace zedx::testing {
namespace {

constexpr int32_t kBenchSegments = 256;
constexpr int32_t kBenchInstances = 8;

// The bench's spheres, shaded as diffuse or with the material scenes' records.
bool benchLike(const std::string& name) { return name == "bench" || name == "bench-materials"; }
// The analytic scenes' spheres are finely cut: their answers are for a true sphere.
bool fineSpheres(const std::string& name) { return benchLike(name) || name == "sphere" || name == "sphere-floor"; }

// Cuts at the last dot only: "dir/walk.v2.zescene" gives "walk.v2", which names no scene. A name
// without a dot stays whole.
std::string stemOf(const char* path) {
  const ZUtils::RefString file = ZUtils::getFileNamePart(path);
  std::string stem = file.c_str() ? file.c_str() : "";
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  return stem;
}

ZUtils::Transform translation(const ZUtils::Vector& offset) {
  ZUtils::Transform tm;
  tm.offs = offset;
  return tm;
}

ZUtils::Transform scaling(const ZUtils::Vector& size) {
  ZUtils::Transform tm;
  tm.m.v[0] = {size.x, 0, 0};
  tm.m.v[1] = {0, size.y, 0};
  tm.m.v[2] = {0, 0, size.z};
  return tm;
}

// The mesh of an object, made around its own origin; the instance places it.
void makeMesh(BLASWrapper& mesh, const std::string& scene, const BuiltinObject& object) {
  const std::string name = object.name;
  if (name == "floor" || object.shape == BuiltinObject::kPlane) {
    // The mesh takes full sizes, so a half size of 10 makes a floor 20 units wide.
    createRectangleMesh(mesh, 2 * object.halfSize.x, 2 * object.halfSize.y, 1, 0);
  } else if (object.shape == BuiltinObject::kBox) {
    const ZUtils::Transform size =
        scaling({2 * object.halfSize.x, 2 * object.halfSize.y, 2 * object.halfSize.z});
    // A unit cube stretched to the full size: the walk's step, with half size {1, 1, 0.1}, becomes
    // 2 x 2 x 0.2.
    createCubeMesh(mesh, 1.0f, &size);
  } else if (object.shape == BuiltinObject::kSphere) {
    createSphereMesh(mesh, object.halfSize.x, fineSpheres(scene) ? kBenchSegments : 48);
  } else if (name == "cylinder") {
    // Both shapes stand on their base at z 0: centre them.
    const ZUtils::Transform down = translation({0, 0, -object.halfSize.z});
    // The primitives' cylinder is 1 high and moves down by 0.5 here; its instance at z 0.5 lifts
    // it back onto the floor. Without the shift it would float half its height above its bounds.
    createCylinderMesh(mesh, object.halfSize.x, 2 * object.halfSize.z, true, true, &down);
  } else if (name == "cone") {
    const ZUtils::Transform down = translation({0, 0, -object.halfSize.z});
    createConeMesh(mesh, object.halfSize.x, 2 * object.halfSize.z, &down);
  } else {
    // The half size's x is the outer reach and z the tube's radius. With 0.6 and 0.2 the ring's
    // radius is 0.4, so the torus ends at 0.4 + 0.2 = 0.6, where its bounds do.
    createTorusMesh(mesh, 32, object.halfSize.x - object.halfSize.z, object.halfSize.z);
  }
}

void setCamera(Scene& scene, const std::string& name) {
  ViewParams& view = scene.view.params;
  // "bench-materials" counts as a material scene too, but it must keep the bench's view: the
  // material camera looks straight down from z 3, not across the rows of spheres.
  if (isMaterialScene(name) && !benchLike(name)) return materialSceneCamera(view, name);
  if (isProceduralsScene(name)) return proceduralsCamera(view, name);
  // The view looks along -axisZ, here +y, with z up.
  view.axisX = {1, 0, 0};
  view.axisY = {0, 0, 1};
  view.axisZ = {0, -1, 0};
  // The walk starts at eye height, facing its wall across the step.
  view.position = name == "walk" ? ZUtils::Vector3f{0, -1, 1.7f} : ZUtils::Vector3f{0, benchLike(name) ? -12.0f : -8.0f, 1};
  view.fov = 60.0f;
  view.changed = 1;
}

// The id of the text's instance `instance` (a BRDF or a material) after conversion;
// the unset id when the text does not parse or names no such instance. The conversion
// copies what it reads: the parsed scene goes with this call. The manager knows
// materials by instance name: each text's material needs a name of its own.
int32_t convertEmbeddedMaterial(Scene& scene, const char* text, const char* instance) {
  if (!scene.pluginManager) return kUnsetMaterialIndex;
  auto parsed = std::make_unique<ZUtils::ZethScene>(scene.pluginManager, nullptr, ZUtils::ZethScene::modeParsing);
  if (parsed->parseText(text, std::strlen(text), "/builtin/material.zescene") != 0) return kUnsetMaterialIndex;
  ZUtils::ZethPlugin* plugin = ZUtils::zethPluginOf(parsed->findInstanceByName(instance));
  if (!plugin) return kUnsetMaterialIndex;
  PluginLoadContext context;
  // Goes in unassigned and is checked on return: an id still unassigned means that the conversion
  // gave no material, and the caller gets the unset id.
  int32_t id = MaterialManager::kUnassigned;
  scene.materials->getMaterialIndex(id, plugin, context);
  scene.materials->dirty = 1;
  return id == MaterialManager::kUnassigned ? kUnsetMaterialIndex : id;
}

}  // namespace

std::vector<BuiltinObject> builtinObjects(const std::string& name) {
  using B = BuiltinObject;
  // Must come before the material scenes' test, which accepts this name as well:
  // materialSceneObjects has no entry for it and would return an empty list, making the scene
  // unknown.
  if (name == "bench-materials") return builtinObjects("bench");
  if (isMaterialScene(name)) return materialSceneObjects(name);
  if (isProceduralsScene(name)) return proceduralsObjects();
  if (name == "primitives")
    return {
        {"floor", B::kPlane, {0, 0, 0}, {10, 10, 0}, {0.6f, 0.6f, 0.6f}},
        {"cube", B::kBox, {-3, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.8f, 0.1f, 0.1f}},
        {"sphere", B::kSphere, {-1.5f, 0, 0.6f}, {0.6f, 0.6f, 0.6f}, {0.1f, 0.7f, 0.1f}},
        {"cylinder", B::kOther, {0, 0, 0.5f}, {0.4f, 0.4f, 0.5f}, {0.1f, 0.2f, 0.8f}},
        {"cone", B::kOther, {1.5f, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.9f, 0.8f, 0.1f}},
        {"torus", B::kOther, {3, 0, 0.5f}, {0.6f, 0.6f, 0.2f}, {0.7f, 0.1f, 0.7f}},
    };
  // Each box rests on the floor because its centre's z equals its half height. The step's top is
  // at 0.1 + 0.1 = 0.2 and the ledge's at 0.5 + 0.5 = 1.
  if (name == "walk")
    return {
        {"floor", B::kPlane, {0, 0, 0}, {10, 10, 0}, {0.6f, 0.6f, 0.6f}},
        {"step", B::kBox, {0, 2, 0.1f}, {1, 1, 0.1f}, {0.7f, 0.5f, 0.3f}},
        {"wall", B::kBox, {0, 6, 1.5f}, {2, 0.1f, 1.5f}, {0.8f, 0.8f, 0.7f}},
        {"ledge", B::kBox, {3, 2, 0.5f}, {1, 1, 0.5f}, {0.4f, 0.4f, 0.5f}},
    };
  if (name == "lights")
    return {{"floor", B::kPlane, {0, 0, 0}, {kLightsPlaneHalfSize, kLightsPlaneHalfSize, 0},
             {kLightsPlaneAlbedo, kLightsPlaneAlbedo, kLightsPlaneAlbedo}}};
  if (name == "lights-edge")  // and a dark board at z 1 over x < 0, y in [0.75, 3.75]: a shadow edge
    return {{"floor", B::kPlane, {0, 0, 0}, {kLightsPlaneHalfSize, kLightsPlaneHalfSize, 0},
             {kLightsPlaneAlbedo, kLightsPlaneAlbedo, kLightsPlaneAlbedo}},
            {"board", B::kPlane, {-5, 2.25f, 1}, {5, 1.5f, 0}, {0, 0, 0}}};
  if (name == "sphere") return {{"sphere", B::kSphere, {0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}}};
  if (name == "sphere-floor")
    return {{"floor", B::kPlane, {0, 0, 0}, {10, 10, 0}, {kSphereFloorAlbedo, kSphereFloorAlbedo, kSphereFloorAlbedo}},
            {"sphere", B::kSphere, {0, 0, kSphereFloorHeight}, {kSphereFloorRadius, kSphereFloorRadius, kSphereFloorRadius},
             {0.5f, 0.5f, 0.5f}}};
  if (name == "bench") {
    std::vector<BuiltinObject> spheres;
    // Two rows of four, centred on x 0. Sphere 5 lies at x 1 * 2.5 - 3.75 = -1.25 and y 2.5.
    // Radius 1 at a spacing of 2.5 leaves gaps of 0.5.
    for (int i = 0; i < kBenchInstances; ++i)
      spheres.push_back({"sphere", B::kSphere, {float(i % 4) * 2.5f - 3.75f, float(i / 4) * 2.5f, 1}, {1, 1, 1},
                         {0.2f + 0.1f * float(i), 0.5f, 0.5f}});
    return spheres;
  }
  return {};
}

bool BuiltinImporter::build(Scene& scene, const std::string& name, SceneImportContext& context) {
  const std::vector<BuiltinObject> objects = builtinObjects(name);
  // Tested before anything is changed, so an unknown name leaves the scene and the context as they
  // were.
  if (objects.empty()) return false;
  TLASWrapper& tlas = *scene.mainTLAS;
  const bool geometry = context.importMask == kImportAll || (context.importMask & kImportGeometry);
  if (context.importMask == kImportAll || (context.importMask & kImportCamera)) setCamera(scene, name);
  // An import without geometry still succeeds; the camera, if asked for, is already set.
  if (!geometry) return true;

  const int32_t group = scene.objectTree.addObject(ZUtils::Transform{}, ZUtils::Vector{}, ZUtils::RefString(name.c_str()),
                                                   -1, -1);
  context.rootNode = group;
  BLASWrapper* shared = nullptr;  // the bench's one sphere
  int objectIndex = -1;
  for (const BuiltinObject& object : objects) {
    ++objectIndex;
    // Outside the bench `shared` stays null and each object gets a mesh of its own. On the bench
    // the first pass fills it, so the one mesh is made and put among the pending meshes once.
    BLASWrapper* mesh = shared;
    if (!mesh) {
      mesh = tlas.addMesh(ZUtils::RefString(object.name));
      makeMesh(*mesh, name, object);
      context.pendingMeshes.append(mesh);
      if (benchLike(name)) shared = mesh;
    }
    int32_t brdf = MaterialManager::kUnassigned;
    // Stays unset when the scene has no material manager; the geometry is built all the same.
    uint32_t ref = encodeMaterialRef(kUnsetMaterialIndex);
    const char* text = materialSceneText(name);
    std::string instanceName = "material";
    const std::string procedural = proceduralMaterialText(name, objectIndex);
    // A procedural text takes precedence over the scene's. `text` points into `procedural`, so
    // that string must live until the conversion below is done. The name carries the object's
    // index to keep the materials apart.
    if (!procedural.empty()) text = procedural.c_str(), instanceName = proceduralMaterialName(objectIndex);
    if (text && scene.materials) {
      // Parsed over the scene's plug-in types and converted as a scene file's would be.
      ref = encodeMaterialRef(convertEmbeddedMaterial(scene, text, instanceName.c_str()));
    } else if (scene.materials) {
      scene.materials->allocateBRDF(brdf);
      scene.materials->brdf(brdf).diffuseColor.color = {object.color.r, object.color.g, object.color.b};
      // Runs after the plain colour is set because it may replace it: the "furnace-glass" sphere
      // starts white and ends with a black diffuse colour.
      if (isMaterialScene(name))
        scene.materials->getMaterialFlags(~brdf) |= materialSceneBRDF(scene, brdf, name, object, objectIndex);
      scene.materials->dirty = 1;
      // The record is reached by the plain index, but the flags and the reference take its
      // complement: BRDF 0 goes in as -1, BRDF 5 as -6.
      ref = encodeMaterialRef(~brdf);
    }
    const ZUtils::Transform world = translation(object.center);
    const int32_t instance = tlas.addInstance(mesh, &world, ref);
    // Added once per instance, not per mesh: the bench's sphere gets eight uses.
    if (context.asset) context.asset->addUse(mesh);
    scene.objectTree.addObject(world, ZUtils::Vector{}, ZUtils::RefString(object.name), group, instance);
    const ZUtils::Vector& c = object.center;
    const ZUtils::Vector& h = object.halfSize;
    // Instances are moved but never turned, so two opposite corners are enough. A sphere's half
    // size holds its radius on all three axes.
    context.bounds.add({c.x - h.x, c.y - h.y, c.z - h.z});
    context.bounds.add({c.x + h.x, c.y + h.y, c.z + h.z});
  }
  return true;
}

ZUtils::ErrorCode BuiltinImporter::parseScene(Scene& scene, const char* path, SceneImportContext& context) {
  const std::string stem = stemOf(path);
  // Logged before the build, so a scene that cannot be opened is recorded too.
  calls.push_back("parseScene " + stem);
  ZUtils::ErrorCode error;
  if (!build(scene, stem, context)) {
    ZUtils::ErrorCode::make(error, "BuiltinImporter::parseScene", -1, "Cannot open scene file %s", path);
    return error;
  }
  const bool lit = stem == "lights" || stem == "lights-edge";
  if (lit && (context.importMask == kImportAll || (context.importMask & kImportGeometry)))
    addBuiltinLights(scene, context, lights);
  // By now the scene and the context are filled, so the caller gets the error together with a
  // converted scene.
  if (!failAfterConvert.empty())
    ZUtils::ErrorCode::make(error, "BuiltinImporter::parseScene", -1, "%s", failAfterConvert.c_str());
  return error;
}

ZUtils::ErrorCode BuiltinImporter::createPlugins(Scene& scene, ZUtils::ZethScene*, const char*,
                                                 SceneImportContext& context) {
  calls.push_back("createPlugins");
  // The parsed scene and the path are not used, and the result can be dropped because "primitives"
  // is a known name.
  build(scene, "primitives", context);
  return ZUtils::ErrorCode();
}

std::shared_ptr<ProxyRecord> BuiltinImporter::getLoadedZEMesh(Scene& scene, const char* path,
                                                              SceneImportContext& context, ZUtils::ErrorCode& error) {
  const std::string stem = stemOf(path);
  calls.push_back("getLoadedZEMesh " + stem);
  // Returns before `lastProxy` is set, which therefore still holds the proxy of the last
  // successful call.
  if (stem == "missing") {
    ZUtils::ErrorCode::make(error, "BuiltinImporter::getLoadedZEMesh", -1, "Cannot open proxy file %s", path);
    return nullptr;
  }
  auto proxy = std::make_shared<ProxyRecord>();
  // The bounds of the unit cube, given to an "empty" proxy as well although it gets no mesh.
  proxy->bounds.add({-0.5f, -0.5f, -0.5f});
  proxy->bounds.add({0.5f, 0.5f, 0.5f});
  if (stem != "empty") {
    proxy->mesh = scene.mainTLAS->addMesh(ZUtils::RefString(stem.c_str()));
    createCubeMesh(*proxy->mesh, 1.0f);
    context.pendingMeshes.append(proxy->mesh);
  }
  // Shares ownership with the caller, so the record outlives the caller's own pointer until the
  // next proxy replaces it.
  lastProxy = proxy;
  return proxy;
}

void BuiltinImporter::releasePendingNodes(ZUtils::ZethDistributedRenderer*) { calls.push_back("releasePendingNodes"); }

}  // namespace zedx::testing
