// Scene texts of materials, mutated as text: parsed over the descriptor library,
// every node's material (or, without nodes, every material and BRDF plug-in) and
// every rectangle light's texture converted, both tables uploaded on one software
// adapter, then the manager cleared. Cyclic references are expected; no input may
// crash, hang or leave a record the tables do not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "renderer/materials/testing/graph_bed.h"

#include "foundation/exception_msg.h"
#include "plugin/parameter_readers.h"
#include "renderer/materials/material_manager.h"

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"

namespace {

const int kOneAdapter = setenv("SWD_ADAPTERS", "1", 1);

struct Rig {
  // No texture manager: bitmap paths from the input are never opened.
  GraphBed graphs{PROSKET_SHELLDESCS_LIB};
  zedx::SoftwareDevices devices;
  NameIndexPool names;
  std::unique_ptr<MaterialManager> manager;
  Rig() {
    graphs.manager().setDevices(devices.devices());
    manager = std::make_unique<MaterialManager>(devices.devices(), &names, nullptr, &graphs.manager());
  }
};

class Collect : public EnumPluginCallback {
 public:
  int visit(Plugin* plugin) override {
    ZUtils::ZethPlugin* p = ZUtils::zethPluginOf(plugin);
    if (!p) return 1;
    const char* type = getPluginTypeName(plugin);
    if (type && std::strcmp(type, "Node") == 0) {
      ++nodes;
      if (ZUtils::ZethPlugin* m = zedx::getPluginParam(p, "material")) nodeMaterials.push_back(m);
    } else if (type && std::strcmp(type, "LightRectangle") == 0) {
      lights.push_back(p);
    } else if (plugin->newInterface(EXT_MATERIAL) || plugin->newInterface(EXT_BRDF)) {
      materials.push_back(p);
    }
    return 1;
  }
  std::vector<ZUtils::ZethPlugin*> nodeMaterials, materials, lights;
  int nodes = 0;
};

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "material fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig;
  if (kOneAdapter != 0 || size > 1 << 16) return 0;
  if (rig->graphs.parse(std::string(reinterpret_cast<const char*>(data), size)) > 1000) return 0;
  Collect collect;
  rig->graphs.scene()->enumInstances(&collect);
  MaterialManager& m = *rig->manager;
  PluginLoadContext context;
  try {
    for (ZUtils::ZethPlugin* p : collect.nodes ? collect.nodeMaterials : collect.materials) {
      int32_t id = MaterialManager::kUnassigned;
      m.getMaterialIndex(id, p, context);
      check(id == MaterialManager::kUnassigned || (id >= 0 && id < m.materialCount()) ||
                (id < 0 && ~id < m.brdfCount()),
            "an id outside the tables");
      (void)m.getRecord(id);
    }
    for (ZUtils::ZethPlugin* light : collect.lights) {
      int32_t index = MaterialManager::kUnassigned;
      m.createLightMaterial(index, light, context);
      check(index == MaterialManager::kUnassigned || index < m.brdfCount(), "a light BRDF outside the table");
    }
    for (int32_t i = 0; i < m.materialCount(); ++i)
      for (int32_t id : m.material(i).mtlMultiIDs)
        check(id == MaterialManager::kUnassigned || (id >= 0 && id < m.materialCount()) ||
                  (id < 0 && ~id < m.brdfCount()),
              "a sub-material outside the tables");
    bool ok = rig->graphs.manager().upload() && m.upload();
    check(ok, "the upload failed");
    for (int d = 0; d < rig->devices.count(); ++d) {
      rig->devices[d].cmdWrapper->executeAndSignal();
      rig->devices[d].cmdWrapper->waitForGpu();
    }
  } catch (const ZUtils::ExceptionMsg&) {
    // Out of memory on a huge list is a clean failure.
  }
  m.clear();
  rig->graphs.manager().clear();
  return 0;
}
