// Any text given to the scene parser ends in instances and errors, never in a crash.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "import/plugin/plugin_manager_impl.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string dir = n > 0 ? std::string(path, n) : std::string("./x");
    dir = dir.substr(0, dir.find_last_of('/'));
    DefaultPluginManager* made = newDefaultPluginManager();
    made->loadLibraries((dir + "/plugins/*.*").c_str(), nullptr, nullptr);
    return made;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZUtils::ZethScene scene(manager(), nullptr, ZUtils::ZethScene::modeParsing);
  // A path in a folder that does not exist: includes fail instead of reading files.
  scene.parseText(reinterpret_cast<const char*>(data), size, "/nonexistent/fuzz/input.zescene");
  struct Touch : EnumPluginCallback {
    int visit(Plugin* p) override {
      ZUtils::ZethPlugin* zp = ZUtils::zethPluginOf(p);
      if (zp && zp->paramList)
        for (int i = 0; i < zp->paramList->getNumParams(); ++i)
          if (ZUtils::ZethPluginParameter* v = zp->paramList->getParam(i)) {
            v->getCount(0.5);
            v->getTransform(0, 3);
            v->getPlugin(0, 0, nullptr);
          }
      return 1;
    }
  } touch;
  scene.enumInstances(&touch);
  return 0;
}
