#pragma once
// A scene on the software adapters with the scene importer and the descriptor library,
// scene files written to a folder of the test's own, the load's progress reports and
// parsed plug-in maps for the converters called one by one.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/testing/scene_rig.h"
#include "zeth/scene.h"

namespace zedx::testing {

// A unit triangle in the xy plane, "tri".
inline constexpr const char kTriangleMesh[] =
    "GeomStaticMesh tri { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,2); }\n";

struct ProgressReport {
  std::string text;
  int current;
  int total;
};

class ImportBed {
 public:
  ImportBed() : rig(&importer) {
    rig.scene().pluginManager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sceneimportXXXXXX";
    folder = mkdtemp(pattern.data()) ? pattern : "/tmp";
  }
  ~ImportBed() {
    rig.scene().deleteSceneThread.waitIdle();
    std::system(("rm -rf '" + folder + "'").c_str());
  }
  ImportBed(const ImportBed&) = delete;
  ImportBed& operator=(const ImportBed&) = delete;

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ZUtils::ErrorCode load(const std::string& path, uint32_t mask = kImportAll) {
    return scene().loadScene(path.c_str(), mask, false, &ImportBed::onProgress, this, &rootNode, bounds, false);
  }
  bool reported(const std::string& text, int current, int total) const {
    for (const ProgressReport& r : progress)
      if (r.text == text && r.current == current && r.total == total) return true;
    return false;
  }
  int reportIndex(const std::string& prefix) const {
    for (size_t i = 0; i < progress.size(); ++i)
      if (progress[i].text.rfind(prefix, 0) == 0) return int(i);
    return -1;
  }
  Scene& scene() { return rig.scene(); }

  SceneImporter importer;
  SceneRig rig;
  std::string folder;
  std::vector<ProgressReport> progress;
  int32_t rootNode = -1;
  float bounds[6] = {};

 private:
  static void onProgress(void* self, const char* text, int current, int total) {
    static_cast<ImportBed*>(self)->progress.push_back({text, current, total});
  }
};

// A text parsed over a plug-in manager, with its plug-in map.
class ParsedText {
 public:
  ParsedText(PluginManager* manager, const std::string& text)
      : scene_(manager, nullptr, ZUtils::ZethScene::modeParsing) {
    errors = scene_.parseText(text.data(), text.size(), "/tmp/parsed.zescene");
    map.fillFromPlugman(scene_.getPluginManager());
  }
  ZUtils::ZethPlugin* operator[](const char* name) { return ZUtils::zethPluginOf(scene_.findInstanceByName(name)); }

  int errors = 0;
  ZethPluginMap map;

 private:
  ZUtils::ZethScene scene_;
};

}  // namespace zedx::testing
