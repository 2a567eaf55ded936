// Loads back to back: the parsed scene of one load is deleted on the deletion thread while
// the next parses over the same plug-in manager; static meshes fill on the task threads.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <string>

namespace zedx {
namespace {

TEST(SceneImportThreads, LoadsBackToBackShareThePluginManagerSafely) {
  testing::ImportBed bed;
  std::string text;
  for (int m = 0; m < 20; ++m) {
    const std::string name = "mesh" + std::to_string(m);
    text += "GeomStaticMesh " + name + " { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,2); }\n";
    text += "Node n" + std::to_string(m) + " { geometry = " + name + "; }\n";
  }
  const std::string path = bed.write("many.zescene", text);
  for (int load = 0; load < 4; ++load) {
    ASSERT_TRUE(bed.load(path).ok()) << load;
    EXPECT_EQ(bed.scene().stats.uniqueFaces, 20u) << load;
    EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 20) << load;
  }
  bed.scene().deleteSceneThread.waitIdle();
  EXPECT_EQ(bed.scene().deleteSceneThread.finishedRuns(), 4);
}

}  // namespace
}  // namespace zedx
