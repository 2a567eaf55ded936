// Instancer conversion from bytes: each input is scene text (Instancer2s, Instancers and the
// nodes that hold them, their items, nesting and references to themselves and each other)
// after a fixed prelude of a mesh, a material and a hidden node, loaded by the scene importer
// into one scene on the software adapters that every input reuses.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/log.h"
#include "import/sceneimport/scene_importer.h"
#include "plugin/plugin_manager_impl.h"
#include "renderer/scene/testing/scene_rig.h"

namespace {

constexpr const char* kPrelude =
    "GeomStaticMesh fuzz_tri { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); "
    "faces = ListInt(0,1,2); }\n"
    "BRDFDiffuse fuzz_brdf { color = Color(0.5,0.5,0.5); }\nMtlSingleBRDF fuzz_mtl { brdf = fuzz_brdf; }\n"
    "Node fuzz_item { geometry = fuzz_tri; material = fuzz_mtl; visible = 0; }\n";

void quiet(void*, const char*, int, int) {}

struct Bed {
  Bed() : rig(&importer) {
    globalLogHandler() = {&quiet, nullptr};
    rig.scene().pluginManager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/instancer_fuzz_" +
           std::to_string(getpid()) + ".zescene";
  }
  zedx::SceneImporter importer;
  zedx::testing::SceneRig rig;
  std::string path;
};

Bed& bed() {
  static Bed* made = new Bed;
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bed& b = bed();
  {
    std::ofstream out(b.path, std::ios::binary | std::ios::trunc);
    out << kPrelude;
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  int32_t root = -1;
  float bounds[6] = {};
  b.rig.scene().loadScene(b.path.c_str(), zedx::kImportAll, false, nullptr, nullptr, &root, bounds, false);
  b.rig.scene().deleteSceneThread.waitIdle();
  return 0;
}
