#pragma once

// A material manager over scenes parsed from small .zescene texts: the software
// devices, a texture manager without load threads (file requests only queue), the
// shading-graph manager over the descriptor library and the scene's name table.

#include <memory>
#include <string>

#include "renderer/materials/testing/graph_bed.h"

#include "renderer/materials/material_manager.h"
#include "renderer/textures/testing/texture_testing.h"

class MaterialBed {
 public:
  explicit MaterialBed(const char* library)
      : textures_(0),
        graphs_(library, textures_.manager.get()),
        manager_(std::make_unique<MaterialManager>(textures_.devices.devices(), &names_, textures_.manager.get(),
                                                   &graphs_.manager())) {
    graphs_.manager().setDevices(textures_.devices.devices());
  }
  ~MaterialBed() { manager_.reset(); }
  MaterialBed(const MaterialBed&) = delete;
  MaterialBed& operator=(const MaterialBed&) = delete;

  int parse(const std::string& text) { return graphs_.parse(text); }
  ZUtils::ZethPlugin* instance(const char* name) const { return graphs_.instance(name); }

  // The material id of the named plug-in through getMaterialIndex.
  int32_t materialId(const char* name, int32_t asset = 0) {
    PluginLoadContext context;
    context.assetNumber = asset;
    context.liveLink = liveLink;
    int32_t id = MaterialManager::kUnassigned;
    manager_->getMaterialIndex(id, instance(name), context);
    return id;
  }
  // The BRDF record of a material id that names a BRDF.
  HLSLBRDFData& brdfOf(int32_t id) { return manager_->brdf(~id); }

  // Node table first, then the material tables, then every device's list executed.
  bool upload() {
    if (!graphs_.manager().upload()) return false;
    bool ok = manager_->upload();
    for (int d = 0; d < textures_.devices.count(); ++d) {
      textures_.devices[d].cmdWrapper->executeAndSignal();
      textures_.devices[d].cmdWrapper->waitForGpu();
    }
    return ok;
  }

  MaterialManager& manager() { return *manager_; }
  ShadingGraphManager& graphs() { return graphs_.manager(); }
  zedx::TextureManager& textures() { return *textures_.manager; }
  zedx::SoftwareDevices& devices() { return textures_.devices; }
  NameIndexPool& names() { return names_; }
  ZUtils::ZethScene* scene() { return graphs_.scene(); }
  LiveLinkState* liveLink = nullptr;

 private:
  zedx::testing::TextureBed textures_;
  GraphBed graphs_;
  NameIndexPool names_;
  std::unique_ptr<MaterialManager> manager_;
};
