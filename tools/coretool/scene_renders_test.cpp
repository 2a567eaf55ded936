// Scene files rendered by `coretool render FILE` at 64 x 64 against their committed
// reference images (data/renders/scene_<name>.png): a 3ds Max studio (checker floor,
// multi-material, glass, wrapper, rectangle, omni and spot lights, colour environment),
// a Maya outdoor scene (sun and sky, physical camera, layered and two-sided materials)
// and instancers (material overrides, a hidden item, a nested Instancer2).
// PROSKET_UPDATE_REFERENCES=1 rewrites the references from this build.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "renderer/gpu/testing/reference_image.h"

namespace {

class SceneRenders : public ::testing::TestWithParam<const char*> {};

TEST_P(SceneRenders, MatchTheirReferences) {
  const std::string name = GetParam();
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("scene-" + name + "-" + std::to_string(::getpid()) + ".png");
  const std::string command = std::string("'") + CORETOOL + "' render '" + PROSKET_DATA_DIR + "/scenes/render/" +
                              name + ".zescene' --plugins '" + CORETOOL_PLUGINS +
                              "' --frames 16 --width 64 --height 64 --png '" + out.string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  zedx::testing::PixelSink image;
  ZUtils::ImageInfo info;
  ZUtils::ErrorCode e = ZUtils::LoadPNGFile(out.c_str(), &image, &info);
  std::filesystem::remove(out);
  ASSERT_FALSE(e.failed()) << out;
  zedx::testing::expectMatchesReference(image.bgra, 64, 64,
                                        std::string(PROSKET_DATA_DIR) + "/renders/scene_" + name + ".png", name);
}

INSTANTIATE_TEST_SUITE_P(Files, SceneRenders, ::testing::Values("studio", "outdoor", "instancer"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
