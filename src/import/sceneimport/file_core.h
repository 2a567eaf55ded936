#pragma once
// A core over the scene importer for tests that render scene files: the descriptor library,
// the built-in default document's settings and plain estimates, texts loaded as files of
// the rig's folder, and the noise-based comparison of a mean.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "import/sceneimport/scene_importer.h"
#include "plugin/plugin_manager_impl.h"
#include "renderer/lights/light_records.h"
#include "renderer/scene/testing/accumulation.h"

namespace zedx::testing {

constexpr int kSize = 16;
constexpr double kPi = 3.14159265358979;

inline std::string sceneText(const std::string& name) {
  std::ifstream in(std::string(PROSKET_DATA_DIR) + "/scenes/render/" + name + ".zescene", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A core over the scene importer with the descriptor library, the built-in default
// document's settings and plain estimates (no light cache, no adaptive stop, no chain).
class FileCore {
 public:
  FileCore() : rig_(kSize, kSize, 1, &importer_), core(rig_.core) {
    core->scene().loadPluginLibraries(PROSKET_SHELLDESCS_LIB);
    rig_.plainSettings();
    CoreSettings* s = core->readSettings();
    applyBuiltInDefaults(*s);
    s->lightCache = 0;
    s->noiseThreshold = 0;
    core->applySettings();
  }
  // Loads the text as a file of the rig's folder; `handOver` then gives the core the
  // scene's settings.
  bool load(const std::string& text, bool handOver = true) {
    const std::string path = write("scene.zescene", text);
    if (!core->loadScene(path.c_str(), 255, nullptr, nullptr, 0)) return false;
    if (handOver) core->adoptSceneSettings(TesmorCore::kSceneAll);
    return true;
  }
  // A file of the rig's folder, for the texts that name it.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = rig_.path(name.c_str());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing::Accumulation render(int frames) {
    rig_.frames(frames);
    return testing::readAccumulation(core->scene(), kSize, kSize);
  }
  const HLSLLightData* record(int32_t type) {
    const auto& records = core->scene().gpuLights.records();
    for (int32_t i = 0; i < records.count(); ++i)
      if ((records[i].typeAndFlags & 0xF) == type) return &records[i];
    return nullptr;
  }

 private:
  SceneImporter importer_;
  testing::CoreRig rig_;

 public:
  std::unique_ptr<TesmorCore>& core;
};

// Three noise estimates, with a floor for a noiseless estimator's rounding.
inline void expectMean(const testing::Accumulation& a, const double expected[3], const std::string& what) {
  ASSERT_FALSE(a.pixels.empty()) << what;
  const swd::float3 m = a.mean(), n = a.noise();
  const float mean[3] = {m.x, m.y, m.z}, noise[3] = {n.x, n.y, n.z};
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(mean[c], expected[c], std::max(3.0 * noise[c], 2e-3 * expected[c])) << what << ", channel " << c;
}

}  // namespace zedx::testing
