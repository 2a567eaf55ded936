// Any text given to the scene parser ends in instances and errors, never in a
// crash: parsed in a folder of files it can include (itself among them), its
// values read at times that are not numbers, infinite and 0.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "plugin/parameter_readers.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = newDefaultPluginManager();
    loadPluginsBesideProgram(made, nullptr);
    return made;
  }();
  return m;
}

// The folder the input is parsed in: files it may include, one of which includes
// the input back and one itself.
const std::string& inputPath() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("prosket_scene_fuzz_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.zescene") << "Node from_a { geometry = mesh_b; }\ninclude \"b.zescene\"\n";
    std::ofstream(dir / "b.zescene") << "GeomStaticMesh mesh_b { faces = ListInt(0, 1, 2); }\n";
    std::ofstream(dir / "self.zescene") << "include \"self.zescene\"\nLightOmni self_lamp { decay = 1; }\n";
    std::ofstream(dir / "back.zescene") << "include \"input.zescene\"\n";
    std::ofstream(dir / "input.zescene") << "\n";
    std::error_code ignored;
    fs::create_symlink(dir / "a.zescene", dir / "link.zescene", ignored);
    static fs::path made = dir;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(made, e);
    });
    return (dir / "input.zescene").string();
  }();
  return path;
}

struct Touch : EnumPluginCallback {
  int visit(Plugin* p) override {
    ZUtils::ZethPlugin* zp = ZUtils::zethPluginOf(p);
    if (!zp || !zp->paramList) return 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < zp->paramList->getNumParams(); ++i) {
      ZUtils::ZethPluginParameter* v = zp->paramList->getParam(i);
      if (!v) continue;
      for (double t : {0.0, nan, inf, -inf}) {
        int n = v->getCount(t);
        for (int e : {0, n < 0 ? -n - 1 : n - 1, n}) {
          v->getInt(e, t);
          v->getFloat(e, t);
          v->getVector(e, t);
          v->getAColor(e, t);
          v->getTransform(e, t);
          v->getString(e, t);
          v->getPlugin(e, t, nullptr);
          v->getListItem(e, t);
        }
      }
      ZE::Table<zedx::AnimatedTransform*> records;
      zedx::getAnimatedTransformParam(zp, v->getName(), records, {0, 2, nan});
      zedx::getAnimatedTransformParam(zp, v->getName(), records, {-1, 2, inf});
      for (zedx::AnimatedTransform* r : records) delete r;
    }
    return 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZUtils::ZethScene scene(manager(), nullptr, ZUtils::ZethScene::modeParsing);
  scene.parseText(reinterpret_cast<const char*>(data), size, inputPath().c_str());
  Touch touch;
  scene.enumInstances(&touch);
  // A second pass over the same scene replaces and appends.
  scene.parseText(reinterpret_cast<const char*>(data), size, inputPath().c_str());
  if (Plugin* first = scene.findInstanceByName("from_a")) scene.deleteInstance(first->getInstanceId(), 1);
  scene.enumInstances(&touch);
  return 0;
}
