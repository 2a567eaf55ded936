// Light import and the environment on the GPU scene: the import's view of the scene (the
// unit meshes of emitting shapes and their instances in the main structure, the object
// tree, light materials, animation targets) over the scene's own members, and the load
// record's parts the import reads.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "renderer/lights/light_import.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

// The instance word of a light's shape before the light's own is written.
constexpr uint32_t kShapeInstanceWord = 0x08000000;

class SceneLightHooks final : public LightSceneHooks {
 public:
  SceneLightHooks(Scene& scene, SceneImportContext& progress) : scene_(scene), progress_(progress) {}

  // A mesh comes back from shapeMesh only when the main structure exists, so mainTLAS needs no
  // check of its own here. -1 tells the import that the light has no instance.
  int32_t addShapeInstance(LightShape shape, int32_t segments) override {
    BLASWrapper* mesh = shapeMesh(shape, segments);
    return mesh ? scene_.mainTLAS->addInstance(mesh, nullptr, kShapeInstanceWord) : -1;
  }

  // Keeps the instance id and swaps the mesh under it. The transform is reset to the default one
  // and the word to the shape's starting value, so the light's own have to be written again
  // afterwards.
  bool updateShapeInstance(int32_t id, LightShape shape, int32_t segments) override {
    BLASWrapper* mesh = shapeMesh(shape, segments);
    if (!mesh) return false;
    return scene_.mainTLAS->updateInstance(id, mesh, ZUtils::Transform{}, kShapeInstanceWord) != nullptr;
  }

  void removeShapeInstance(int32_t id) override {
    if (scene_.mainTLAS) scene_.mainTLAS->removeInstance(id);
  }

  uint32_t createLightMaterial(ZUtils::ZethPlugin* light) override {
    if (!scene_.materials) return kNoLightMaterial;
    PluginLoadContext context;
    context.assetNumber = progress_.assetId;
    // The import's own search folders win; the scene's serve only when the load brought none. The
    // live link renderer is likewise handed on only for a live link load.
    context.resolver = progress_.assetFolders ? progress_.assetFolders : &scene_.assetFolders;
    context.liveLink = progress_.fromLiveLink ? progress_.liveLinkRenderer : nullptr;
    // Passed in as kUnassigned, which asks for a new index rather than naming an existing
    // material.
    int32_t index = MaterialManager::kUnassigned;
    scene_.materials->createLightMaterial(index, light, context);
    return uint32_t(index);
  }

  int32_t addObject(const ZUtils::Transform& transform, const ZUtils::Vector& pivot, const char* name,
                    int32_t parent, int32_t id) override {
    return scene_.objectTree.addObject(transform, pivot, ZUtils::RefString(name ? name : ""), parent, id);
  }

  int32_t getOrCreateGroup(const char* path) override { return scene_.objectTree.getOrCreateGroup(path); }

  // The scene's list and the sampled track both point at this one target: the track to drive it,
  // the list so the scene can find it. The cast picks the destination base that the track's link
  // expects.
  void addLightAnimation(int32_t lightIndex, int32_t shapeInstance, AnimatedTransform* track) override {
    auto* target = new AnimDstLightTransform(lightIndex, shapeInstance);
    scene_.lightTargets.append(target);
    track->next = static_cast<AnimDestination<ZUtils::Transform>*>(target);
  }

 private:
  // The shared unit mesh of a shape, made (and listed among the load's new meshes) on
  // first use.
  BLASWrapper* shapeMesh(LightShape shape, int32_t segments) {
    TLASWrapper* tlas = scene_.mainTLAS;
    if (!tlas) return nullptr;
    LightShapeMeshes& meshes = scene_.lightShapes;
    // Any shape other than a rectangle gets a sphere; the segment count matters for spheres alone.
    return shape == LightShape::kRectangle ? meshes.rectangleMesh(*tlas, progress_.pendingMeshes)
                                           : meshes.sphereMesh(*tlas, segments, progress_.pendingMeshes);
  }

  Scene& scene_;
  SceneImportContext& progress_;
};

// The light import keeps its bounds as six floats; they go back into the record after.
struct LightBounds {
  // Copies the box in, and the destructor copies it back, so the record sees the grown bounds only
  // when this object goes out of scope.
  explicit LightBounds(BoundingBox& box) : box_(box) {
    values[0] = box.min.x, values[1] = box.min.y, values[2] = box.min.z;
    values[3] = box.max.x, values[4] = box.max.y, values[5] = box.max.z;
  }
  ~LightBounds() {
    box_.min = {values[0], values[1], values[2]};
    box_.max = {values[3], values[4], values[5]};
  }
  // A copy would write the same box back a second time, perhaps with older values.
  LightBounds(const LightBounds&) = delete;
  LightBounds& operator=(const LightBounds&) = delete;
  float values[6];

 private:
  BoundingBox& box_;
};

// The result borrows rather than owns: it points into bounds, the progress record and its name
// text, so it must not outlive them. With no frames animatedValues is null, and the import then
// samples no animation.
LightImportContext importContext(SceneImportContext& progress, LightBounds& bounds) {
  LightImportContext context;
  context.parentTransform = progress.transform;
  context.liveLinkUpdate = progress.fromLiveLink != 0;
  context.liveLink = progress.liveLinkRenderer;
  context.bounds = bounds.values;
  context.frames = progress.frames;
  context.animatedValues = progress.frames.count > 0 ? &progress.animatedValues : nullptr;
  context.rootObject = progress.rootNode;
  context.rootPath = progress.name.text();
  return context;
}

}  // namespace

bool Scene::loadLight(int32_t index, ZUtils::ZethPlugin* plugin, SceneImportContext& progress,
                      bool* instanceChanged, bool* instancesChanged) {
  SceneLightHooks hooks(*this, progress);
  ZUtils::AssetSearchPaths* folders = progress.assetFolders ? progress.assetFolders : &assetFolders;
  LightImporter importer(lights, iesCache, textureManager, folders, hooks);
  LightBounds bounds(progress.bounds);
  const bool loaded =
      importer.loadLight(index, plugin, importContext(progress, bounds), instanceChanged, instancesChanged);
  // Only ever raised here: a skipped or failed light leaves an earlier change pending.
  if (loaded) lightsChanged = true;
  return loaded;
}

void Scene::loadEnvironment(const ZethPluginMap& plugins, SceneImportContext& progress,
                            const ZUtils::Vector& up, bool fromMax) {
  SceneLightHooks hooks(*this, progress);
  ZUtils::AssetSearchPaths* folders = progress.assetFolders ? progress.assetFolders : &assetFolders;
  LightImporter importer(lights, iesCache, textureManager, folders, hooks);
  SceneEnvironment out;
  // Seeded with the scene's present multipliers, scale in slot 0 and colour in slots 1 to 3, so
  // what the import leaves alone comes back unchanged.
  out.globalLightScale = lightMultipliers[0];
  for (int i = 0; i < 3; ++i) out.globalLightColor[i] = lightMultipliers[1 + i];
  {
    // The inner block ends the copy's life here, so the record has its bounds back before the
    // results are stored.
    LightBounds bounds(progress.bounds);
    importer.loadEnvironment(plugins, importContext(progress, bounds), up, fromMax, out);
  }
  environment.assign(out.env);
  lightMultipliers[0] = out.globalLightScale;
  for (int i = 0; i < 3; ++i) lightMultipliers[1 + i] = out.globalLightColor[i];
  lightsChanged = true;
}

}  // namespace zedx
