// The plug-in folder beside the program, loaded when the scene is made. Built once beside
// the other tests (no folder) and copied beside a folder holding the descriptor library
// (PROSKET_EXPECT_PLUGINS set).
// The plug-in headers come before the Direct3D ones.
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

TEST(ScenePlugins, TheFolderBesideTheProgramIsLoadedOrNamed) {
  testing::CapturedLog log;
  char pattern[260];
  pluginPatternBesideProgram(pattern, int(sizeof pattern));
  ASSERT_NE(std::string(pattern).find("/plugins/*.*"), std::string::npos);
  testing::SceneRig rig;
  Scene& s = rig.scene();
  if (std::getenv("PROSKET_EXPECT_PLUGINS")) {
    DefaultPluginManager reference;
    ASSERT_NE(reference.loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr), nullptr);
    const int types = reference.enumPluginDescs(nullptr);
    ASSERT_GT(types, 400);
    EXPECT_EQ(s.pluginManager->enumPluginDescs(nullptr), types);
    EXPECT_EQ(log.count("Loading " + std::to_string(types) + " Zeth plugins took "), 1);
    EXPECT_EQ(log.count("Error: Failed to load Zeth plugins"), 0);
    EXPECT_NE(s.pluginManager->findPluginDesc("BRDFDiffuse"), nullptr);
  } else {
    EXPECT_EQ(log.count(std::string("Error: Failed to load Zeth plugins from ") + pattern + "!"), 1);
    EXPECT_EQ(log.count(" Zeth plugins took "), 0);
  }
  // Either way a working scene.
  ASSERT_TRUE(rig.buildSmallScene());
  EXPECT_EQ(s.mainTLAS->tlasInstanceCount(), 3);
}

}  // namespace
}  // namespace zedx
