#pragma once

// Light import: one parsed light plug-in into a scene light record, with its IES
// profile, projector texture and emitting-shape instance; and the environment of a
// parsed scene (dome, settings, texture chain, sky and sun, the global light level).
// What the import needs of the GPU scene (meshes, instances, the object tree,
// materials, animation targets) comes through `LightSceneHooks`, which the scene
// implements, so the import runs against a test double as well.

#include <cstdint>

// The plug-in headers come before any Direct3D one, whose COM definitions make
// `interface` a macro.
#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "renderer/lights/environment.h"
#include "renderer/lights/light_records.h"
#include "renderer/materials/plugin_load_context.h"

namespace ZUtils {
struct AssetSearchPaths;
}

namespace zedx {

class PhotometricFileManager;
class TextureManager;

enum class LightShape { kRectangle, kSphere };

class LightSceneHooks {
 public:
  // A new instance of the shared shape mesh (made on first use and listed among the
  // load's new meshes) with no transform and the instance word 0x08000000.
  virtual int32_t addShapeInstance(LightShape shape, int32_t segments) = 0;
  // Rewrites an instance with the shape mesh, an identity transform and that word;
  // true when the instance moved to a different mesh.
  virtual bool updateShapeInstance(int32_t id, LightShape shape, int32_t segments) = 0;
  virtual void removeShapeInstance(int32_t id) = 0;
  // The material of a textured rectangle light; kNoLightMaterial when none is made.
  virtual uint32_t createLightMaterial(ZUtils::ZethPlugin* light) = 0;
  // A new object-tree node; answers its id.
  virtual int32_t addObject(const ZUtils::Transform& transform, const ZUtils::Vector& pivot, const char* name,
                            int32_t parent, int32_t id) = 0;
  virtual int32_t getOrCreateGroup(const char* path) = 0;
  // The light's transform is animated: the scene's animation target for it.
  virtual void addLightAnimation(int32_t lightIndex, int32_t shapeInstance, AnimatedTransform* track) = 0;

 protected:
  ~LightSceneHooks() = default;
};

// The part of a scene load the light import reads and grows.
struct LightImportContext {
  ZUtils::Transform parentTransform;
  // Set during a live-link update: lights are tracked by dependency node instead of
  // getting object-tree nodes.
  bool liveLinkUpdate = false;
  LiveLinkState* liveLink = nullptr;
  // min x, y, z then max x, y, z; null when nobody keeps the bounds.
  float* bounds = nullptr;
  // Animated transforms are sampled over these frames when a list is given.
  FrameRange frames;
  ZE::Table<AnimatedTransform*>* animatedValues = nullptr;
  int32_t rootObject = -1;
  const char* rootPath = "";
};

// The scene's environment and global light level, filled by loadEnvironment.
struct SceneEnvironment {
  EnvParams env;
  float globalLightScale = 1.0f;
  float globalLightColor[3] = {1.0f, 1.0f, 1.0f};
};

void readShapeLightFlags(Light& light, ZUtils::ZethPlugin* plugin);
void readMaxSpotParams(Light& light, ZUtils::ZethPlugin* plugin);
void readSkyParameters(Light& light, ZUtils::ZethPlugin* plugin);
// Whether the plug-in's type declares the parameter (whatever the instance sets).
bool declaresParam(ZUtils::ZethPlugin* plugin, const char* name);

class LightImporter {
 public:
  LightImporter(LightTable& lights, PhotometricFileManager* profiles, TextureManager* textures,
                ZUtils::AssetSearchPaths* resolver, LightSceneHooks& hooks)
      : lights_(lights), profiles_(profiles), textures_(textures), resolver_(resolver), hooks_(hooks) {}

  // Index -1 adds a light, any other updates that light. False for a skipped plug-in
  // (a dome, a non-simple portal).
  bool loadLight(int32_t index, ZUtils::ZethPlugin* plugin, const LightImportContext& context,
                 bool* instanceChanged, bool* instancesChanged);
  // The projector texture of the 3ds Max types.
  void loadLightTextures(LightEx& record, ZUtils::ZethPlugin* plugin);
  void readMaxLightParams(LightEx& record, ZUtils::ZethPlugin* plugin);
  // `up` is the scene's up direction; fromMax: the scene comes from "3ds Max".
  void loadEnvironment(const ZethPluginMap& plugins, const LightImportContext& context,
                       const ZUtils::Vector& up, bool fromMax, SceneEnvironment& out);

 private:
  void readIESLight(LightEx& record, ZUtils::ZethPlugin* plugin);
  void readRectangleLight(Light& light, LightEx& record, ZUtils::ZethPlugin* plugin);
  int32_t shapeInstanceFor(bool existing, int32_t current, LightShape shape, int32_t segments,
                           bool* instanceChanged, bool* instancesChanged);
  void resolveParentGroup(ZUtils::ZethPlugin* plugin, const LightImportContext& context,
                          ZUtils::RefString& name, int32_t& parent);

  LightTable& lights_;
  PhotometricFileManager* profiles_;
  TextureManager* textures_;
  ZUtils::AssetSearchPaths* resolver_;
  LightSceneHooks& hooks_;
};

}  // namespace zedx
