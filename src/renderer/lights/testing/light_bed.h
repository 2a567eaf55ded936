#pragma once

// Light plug-ins parsed from small .zescene texts over the descriptor library, a
// light table and an importer over them, with a scene double that records what the
// import asks of the GPU scene; and the log lines written meanwhile.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "plugin/plugin_manager_impl.h"
#include "renderer/lights/light_import.h"
#include "renderer/lights/photometric_file_manager.h"
#include "zeth/scene.h"

namespace zedx::testing {

// Every log line while it lives (the global handler is put back afterwards).
class LogCapture {
 public:
  LogCapture() : saved_(globalLogHandler()) { globalLogHandler() = {&LogCapture::take, this}; }
  ~LogCapture() { globalLogHandler() = saved_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
  bool has(const std::string& text) const {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  static void take(void* self, const char* text, int, int) {
    std::string line(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    static_cast<LogCapture*>(self)->lines.push_back(line);
  }
  LogHandler saved_;
};

// The scene as the import sees it: instances of shared shape meshes, object-tree
// nodes, groups, materials and animation targets, all recorded.
class FakeLightScene : public LightSceneHooks {
 public:
  struct Instance {
    int32_t mesh;
    bool live;
  };
  struct Object {
    ZUtils::Transform transform;
    ZUtils::Vector pivot;
    std::string name;
    int32_t parent;
    int32_t id;
  };

  int32_t addShapeInstance(LightShape shape, int32_t segments) override {
    instances.push_back({meshFor(shape, segments), true});
    return int32_t(instances.size()) - 1;
  }
  bool updateShapeInstance(int32_t id, LightShape shape, int32_t segments) override {
    ++updates;
    const int32_t mesh = meshFor(shape, segments);
    const bool moved = instances[id].mesh != mesh;
    instances[id].mesh = mesh;
    return moved;
  }
  void removeShapeInstance(int32_t id) override { instances[id].live = false; }
  uint32_t createLightMaterial(ZUtils::ZethPlugin* light) override {
    ++materialRequests;
    return materialAnswer;
  }
  int32_t addObject(const ZUtils::Transform& transform, const ZUtils::Vector& pivot, const char* name,
                    int32_t parent, int32_t id) override {
    objects.push_back({transform, pivot, name ? name : "", parent, id});
    return id;
  }
  int32_t getOrCreateGroup(const char* path) override {
    auto found = groups.find(path);
    if (found != groups.end()) return found->second;
    const int32_t id = 1000 + int32_t(groups.size());
    groups.emplace(path, id);
    return id;
  }
  void addLightAnimation(int32_t lightIndex, int32_t shapeInstance, AnimatedTransform* track) override {
    animations.push_back({lightIndex, shapeInstance});
  }

  int32_t meshFor(LightShape shape, int32_t segments) {
    const std::pair<int, int> key{int(shape), shape == LightShape::kSphere ? segments : 0};
    auto found = meshes.find(key);
    if (found != meshes.end()) return found->second;
    const int32_t id = int32_t(meshes.size());
    meshes.emplace(key, id);
    return id;
  }

  std::vector<Instance> instances;
  std::map<std::pair<int, int>, int32_t> meshes;
  std::vector<Object> objects;
  std::map<std::string, int32_t> groups;
  std::vector<std::pair<int32_t, int32_t>> animations;
  int updates = 0;
  int materialRequests = 0;
  uint32_t materialAnswer = kNoLightMaterial;
};

class LightBed {
 public:
  explicit LightBed(const char* library, PhotometricFileManager* profiles = nullptr)
      : plugins_(newDefaultPluginManager()), importer_(lights, profiles, nullptr, nullptr, scene) {
    plugins_->loadLibrary(library, nullptr, nullptr);
  }
  ~LightBed() {
    lights.clear();
    scene_.reset();
    plugins_->release();
  }
  LightBed(const LightBed&) = delete;
  LightBed& operator=(const LightBed&) = delete;

  // A new scene of the text; answers its parse error count.
  int parse(const std::string& text) {
    map.clear();
    scene_ = std::make_unique<ZUtils::ZethScene>(plugins_, nullptr, ZUtils::ZethScene::modeParsing);
    const int errors = scene_->parseText(text.data(), text.size(), "/tmp/light_bed.zescene");
    map.fillFromPlugman(scene_->getPluginManager());
    return errors;
  }
  ZUtils::ZethPlugin* instance(const char* name) const {
    return scene_ ? ZUtils::zethPluginOf(scene_->findInstanceByName(name)) : nullptr;
  }
  // Loads the named plug-in as a new light (or into index); -1 when skipped.
  int32_t load(const char* name, int32_t index = -1) {
    bool changed = false, added = false;
    lastInstanceChanged = lastInstancesChanged = false;
    // The index a new light takes: the last freed, else the next never used.
    const ZE::Table<int32_t>& freed = lights.freeList();
    const int32_t next = freed.count() ? freed[freed.count() - 1] : lights.nextUnused();
    if (!importer_.loadLight(index, instance(name), context, &changed, &added)) return -1;
    lastInstanceChanged = changed;
    lastInstancesChanged = added;
    return index != -1 ? index : next;
  }
  // Every plug-in answering the light interface, in enumeration order, as new lights.
  void loadAll() {
    ZE::Table<ZUtils::ZethPlugin*> all;
    map.getInstances(all, EXT_LIGHT);
    for (ZUtils::ZethPlugin* p : all) importer_.loadLight(-1, p, context, nullptr, nullptr);
  }
  void loadEnvironment(bool fromMax = false, ZUtils::Vector up = {0, 0, 1}) {
    importer_.loadEnvironment(map, context, up, fromMax, environment);
  }
  Light& light(int32_t index) { return lights[index]->entry.light; }

  LightTable lights;
  FakeLightScene scene;
  LightImportContext context;
  ZethPluginMap map;
  SceneEnvironment environment;
  bool lastInstanceChanged = false;
  bool lastInstancesChanged = false;
  LightImporter& importer() { return importer_; }

 private:
  DefaultPluginManager* plugins_;
  std::unique_ptr<ZUtils::ZethScene> scene_;
  LightImporter importer_;
};

}  // namespace zedx::testing
