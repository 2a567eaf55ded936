#pragma once

// Texture networks parsed from small .zescene texts over the descriptor library,
// and a graph manager over them, for the graph tests, the fuzzer and the benchmark.

#include <cstring>
#include <memory>
#include <string>

#include "plugin/plugin_manager_impl.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/shading_node_instance.h"
#include "renderer/materials/texture_pass_through.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

class GraphBed {
 public:
  explicit GraphBed(const char* library, zedx::TextureManager* textures = nullptr) {
    plugins_ = newDefaultPluginManager();
    plugins_->loadLibrary(library, nullptr, nullptr);
    manager_ = std::make_unique<ShadingGraphManager>(plugins_, textures);
    manager_->registerAllNodeTypes();
    manager_->resolveCommonParamIndices();
    buildTexturePassThroughTable();
  }
  ~GraphBed() {
    manager_.reset();
    scene_.reset();
    plugins_->release();
  }
  GraphBed(const GraphBed&) = delete;
  GraphBed& operator=(const GraphBed&) = delete;

  // A new scene of the text; answers its parse error count.
  int parse(const std::string& text) {
    scene_ = std::make_unique<ZUtils::ZethScene>(plugins_, nullptr, ZUtils::ZethScene::modeParsing);
    return scene_->parseText(text.data(), text.size(), "/tmp/graph_bed.zescene");
  }
  ZUtils::ZethPlugin* instance(const char* name) const {
    return scene_ ? ZUtils::zethPluginOf(scene_->findInstanceByName(name)) : nullptr;
  }
  ShadingGraphManager& manager() { return *manager_; }
  DefaultPluginManager* plugins() { return plugins_; }
  ZUtils::ZethScene* scene() { return scene_.get(); }

  // A new graph of the manager with the named instance's output built as its root.
  ShadingGraph* build(const char* name, const char* output = nullptr, int32_t code = 11, int32_t bumpMode = 0) {
    ShadingGraph* g = manager_->createGraph();
    GraphBuildContext context;
    context.bumpMode = bumpMode;
    g->addMappedTexture(instance(name), output, code, true, context);
    return g;
  }

 private:
  DefaultPluginManager* plugins_ = nullptr;
  std::unique_ptr<ShadingGraphManager> manager_;
  std::unique_ptr<ZUtils::ZethScene> scene_;
};
