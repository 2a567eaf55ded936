// A printed scene parses back into a scene that prints the same.

#include "scene_printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_host.h"
#include "zeth/scene.h"

namespace {

// Prints text parsed as path, and checks that the printed text parses without
// errors and prints the same.
void expectStablePrint(TestHost& host, const std::string& text, const std::string& label) {
  // Each ASSERT here returns from this helper only, so the caller's loop goes on to its next
  // scene. The message after it is evaluated only on failure, which keeps front() from being
  // called on an empty error list.
  ZUtils::ZethScene first(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
  ASSERT_EQ(first.parseText(text.data(), text.size(), label.c_str()), 0)
      << label << ": " << first.errors().front().text();
  std::string printed = printScene(first);
  // Two empty prints would compare equal below, so an empty one has to fail here.
  EXPECT_FALSE(printed.empty()) << label;
  ZUtils::ZethScene second(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
  ASSERT_EQ(second.parseText(printed.data(), printed.size(), "printed.zescene"), 0)
      << label << ": " << second.errors().front().text() << "\n"
      << printed;
  EXPECT_EQ(printScene(second), printed) << label;
  EXPECT_EQ(second.instanceCount(), first.instanceCount()) << label;
}

TEST(ScenePrinter, EverySampleSceneReprintsTheSame) {
  TestHost host;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PROSKET_SCENES_DIR)) {
    if (entry.path().extension() != ".zescene") continue;
    ZUtils::ZethScene scene(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
    // Unlike in the helper, a failure here ends the whole test, leaving the remaining files
    // unvisited.
    ASSERT_EQ(scene.parseFile(nullptr, entry.path().c_str(), nullptr, 1, 0), 0) << entry.path();
    std::string printed = printScene(scene);
    // The helper gets the printed text, not the file, so each sample is parsed three times in all:
    // from the file, from its print and from the print of that.
    expectStablePrint(host, printed, entry.path().string());
    ++files;
  }
  // Without a minimum, a directory holding no scenes would pass with nothing checked.
  EXPECT_GE(files, 2);
}

TEST(ScenePrinter, ValueShapesOfTheTestsReprintTheSame) {
  TestHost host;
  // Edge values include -2147483648, the lowest 32-bit integer, and 3.4028235e38, the largest
  // float, besides negative zero, empty lists and escaped strings.
  const char* scenes[] = {
      "GeomStaticMesh n { }\nGeomStaticMesh m { shaders_names = List(n); map_channels = List(List(n), 1); "
      "}\n",
      "LightOmni a { intensity = interpolate((0, 10), (24, 30)); decay = -0; shadowBias = 1e-7; }\n",
      "LightOmni a { cutoffThreshold = 3.4028235e38; color = Color(0.1, 0.2, 0.3); color_tex = 0.25; }\n",
      "Node n { user_attributes = \"a \\\"quoted\\\" \\\\ path\\twith\\ttabs\\nand lines\"; objectID = "
      "-2147483648; }\n",
      "GeomStaticMesh m { faces = ListInt(); vertices = List(); face_mtlIDs = ListInt(1, 2); "
      "velocities = ListVector(Vector(1e-3, -2.5, 7)); map_channels_names = ListString(\"uv\", \"\"); }\n",
      "TexBitmap t { }\nLightOmni l { color_tex = t::color; intensity_tex = t::out_alpha; }\n",
      "RenderView v { transform = interpolate((0.5, Transform(Matrix(Vector(1,0,0), Vector(0,1,0), "
      "Vector(0,0,1)), "
      "Vector(0,0,0))), (1e3, Transform(Matrix(Vector(0,1,0), Vector(-1,0,0), Vector(0,0,1)), "
      "Vector(1,2,3)))); }\n",
  };
  for (const char* text : scenes) expectStablePrint(host, text, text);
}

}  // namespace
