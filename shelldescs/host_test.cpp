// Loading the descriptor library through the folder scan, and its descriptors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_host.h"
#include "zeth/zeth_plugin.h"

namespace fs = std::filesystem;

namespace {

struct Names : EnumPluginDescCallback {
  std::vector<std::string> names;
  int stopAt = -1;
  int visit(PluginDesc* desc) override {
    names.emplace_back(desc->getName());
    return static_cast<int>(names.size()) != stopAt;
  }
};

TEST(DescriptorLibrary, FoundBesideTheHostAndEnumeratedNewestFirst) {
  TestHost host;
  ASSERT_NE(host.lib, nullptr);
  EXPECT_STREQ(host.lib->getName(), "Dummy Library");
  EXPECT_STREQ(host.lib->getDescription(), "");
  EXPECT_EQ(host.lib->newInterface(EXT_ZETH_PLUGIN), nullptr);

  Names all;
  EXPECT_EQ(host.lib->enumerate(&all), 6);
  EXPECT_EQ(host.lib->enumerate(nullptr), 6);
  std::vector<std::string> expected = {"GeomStaticMesh", "LightOmni",  "MtlSingleBRDF",
                                       "Node",           "RenderView", "SettingsUnitsInfo"};
  EXPECT_EQ(all.names, expected);

  Names first;
  first.stopAt = 1;
  EXPECT_EQ(host.lib->enumerate(&first), 1);  // the refused one is counted

  // The system library comes last and is empty; every descriptor is counted.
  EXPECT_EQ(host.manager->enumPluginDescs(nullptr), 6);
  EXPECT_TRUE(host.progress.has("1 plugin(s) loaded successfully"));
}

TEST(DescriptorLibrary, DescriptorsAnswerTheirInterfacesAndCreateInstances) {
  TestHost host;
  PluginDesc* node = host.manager->findPluginDesc("Node");
  PluginDesc* units = host.manager->findPluginDescById(2007041202);
  PluginDesc* mtl = host.manager->findPluginDesc("MtlSingleBRDF");
  ASSERT_TRUE(node && units && mtl);
  EXPECT_STREQ(units->getName(), "SettingsUnitsInfo");
  EXPECT_EQ(node->getPluginID(), 2004101811u);
  EXPECT_STREQ(node->getTag(), "Dummy");
  EXPECT_EQ(node->queryReservedA(), 0);
  EXPECT_EQ(node->queryReservedB(), 0);
  EXPECT_EQ(node->getAliases(), nullptr);

  for (PluginDesc* d : {node, units, mtl}) {
    EXPECT_TRUE(d->supportsInterface(EXT_ZETH_PLUGIN));
    EXPECT_FALSE(d->supportsInterface(0));
    EXPECT_FALSE(d->supportsInterface(EXT_LIGHT));
  }
  EXPECT_TRUE(node->supportsInterface(EXT_SCENE_NODE));
  EXPECT_TRUE(mtl->supportsInterface(EXT_BRDF));
  EXPECT_TRUE(mtl->supportsInterface(EXT_MATERIAL));
  EXPECT_FALSE(units->supportsInterface(EXT_SCENE_NODE));

  Plugin* p = host.manager->newPlugin("MtlSingleBRDF", nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getPluginDesc(), mtl);
  PluginInterface* params = p->newInterface(EXT_ZETH_PLUGIN);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->getOwner(), static_cast<PluginBase*>(p));
  EXPECT_STREQ(params->getName(), "EXT_ZETH_PLUGIN");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p->newInterface(EXT_MATERIAL)), 0xDEADu);
  EXPECT_EQ(p->newInterface(EXT_LIGHT), nullptr);
  EXPECT_STREQ(getPluginTypeName(p), "MtlSingleBRDF");
  EXPECT_EQ(getPluginTypeId(p), 2004101810u);

  auto* zp = ZUtils::zethPluginOf(p);
  ASSERT_NE(zp, nullptr);
  EXPECT_EQ(zp->paramList->getDesc()->getNumParams(), 6);
  EXPECT_EQ(zp->getParameter("filter"), nullptr);  // nothing set yet
  host.manager->deletePlugin(p);
  mtl->deletePlugin(nullptr);
  mtl->registerPlugin(nullptr);
  mtl->unregisterPlugin(nullptr);
}

TEST(DescriptorLibrary, ParameterCountsOfTheFirstTypes) {
  TestHost host;
  struct Case {
    const char* type;
    int count;
  } cases[] = {{"Node", 18},       {"GeomStaticMesh", 30}, {"SettingsUnitsInfo", 6},
               {"RenderView", 27}, {"LightOmni", 36},      {"MtlSingleBRDF", 6}};
  for (const Case& c : cases) {
    auto* desc = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc(c.type));
    ASSERT_NE(desc, nullptr) << c.type;
    ASSERT_NE(desc->paramListDesc, nullptr) << c.type;
    EXPECT_EQ(desc->paramListDesc->getNumParams(), c.count) << c.type;
  }
  auto* light = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc("LightOmni"));
  const ZUtils::ZethParameterDef* decay = light->paramListDesc->getParamDef(35);
  EXPECT_EQ(decay->name, "decay");
  EXPECT_FLOAT_EQ(decay->defaultValue.f, 2);
  const ZUtils::ZethParameterDef* transform = light->paramListDesc->findParamDef("transform");
  EXPECT_EQ(transform->type, ZUtils::paramTransform);
  EXPECT_EQ(transform->transformFlag, 1);
  auto* view = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc("RenderView"));
  EXPECT_EQ(view->paramListDesc->findParamDef("stereo_on")->hints,
            "enum=(0:disbled; 1:enabled, side-by-side; 2:enabled, top-bottom)");
  auto* mesh = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc("GeomStaticMesh"));
  const ZUtils::ZethParameterDef* names = mesh->paramListDesc->findParamDef("map_channels_names");
  EXPECT_TRUE(names->defaultValue.stringIsNull);
  EXPECT_EQ(mesh->paramListDesc->findParamDef("map_channels")->type, ZUtils::paramList);
}

TEST(FolderScan, SkipsFilesThatAreNotLibrariesAndLibrariesWithoutTheExport) {
  fs::path dir = fs::temp_directory_path() / ("prosket_scan_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "plugins");
  fs::copy_file(programFolder() + "/plugins/libshelldescs.so", dir / "plugins" / "libshelldescs.so");
  fs::copy_file(PROSKET_NOEXPORT_LIB, dir / "plugins" / "libnoexport.so");
  std::ofstream(dir / "plugins" / "readme.txt") << "not a library\n";

  DefaultPluginManager* manager = newDefaultPluginManager();
  CollectedProgress progress;
  std::string pattern = (dir / "plugins" / "*.*").string();
  PluginLibDesc* lib = manager->loadLibraries(pattern.c_str(), nullptr, &progress);
  ASSERT_NE(lib, nullptr);
  std::string folder = fs::canonical(dir / "plugins").string() + "/";
  EXPECT_TRUE(progress.has("loadLibrary(" + pattern + ")"));
  EXPECT_TRUE(progress.has("Error getting library description \"" + folder + "libnoexport.so\""));
  bool textReported = false;
  for (const auto& l : progress.lines)
    if (l.text.rfind("Error loading plugin library \"" + folder + "readme.txt\": ", 0) == 0 &&
        l.text.find("LoadLibrary failed (") != std::string::npos)
      textReported = l.level == ZUtils::progressError;
  EXPECT_TRUE(textReported);
  EXPECT_TRUE(progress.has("Found plugin \"Node\""));
  EXPECT_TRUE(progress.has("Plugin library \"" + folder + "libshelldescs.so\" loaded"));
  EXPECT_TRUE(progress.has("1 plugin(s) loaded successfully"));
  EXPECT_EQ(progress.ends, 1);
  EXPECT_NE(manager->findPluginDesc("LightOmni"), nullptr);
  EXPECT_NE(manager->getLibraryProc("libshelldescs.so", "getLibDesc"), nullptr);
  EXPECT_EQ(manager->getLibraryProc("LIBSHELLDESCS.so", "getLibDesc"), nullptr);
  EXPECT_EQ(manager->enumLibraries(nullptr), 2);
  manager->release();
  fs::remove_all(dir);

  // A folder that cannot be read gives no message and no library.
  DefaultPluginManager* empty = newDefaultPluginManager();
  CollectedProgress quiet;
  EXPECT_EQ(empty->loadLibraries("/nonexistent/prosket/plugins/*.*", nullptr, &quiet), nullptr);
  EXPECT_TRUE(quiet.lines.empty());
  empty->release();
}

TEST(PluginManager, NumbersInstances) {
  TestHost host;
  PluginID node = 2004101811;
  Plugin* a = host.manager->newPluginById(node, nullptr, 0);
  Plugin* b = host.manager->newPluginById(node, nullptr, 0);
  EXPECT_EQ(a->getInstanceId(), 1u);
  EXPECT_EQ(b->getInstanceId(), 2u);
  host.manager->setLastPluginId(10);
  EXPECT_EQ(host.manager->newPluginById(node, nullptr, 0)->getInstanceId(), 11u);
  EXPECT_EQ(host.manager->newPluginById(12345, nullptr, 0), nullptr);  // consumes 12
  EXPECT_EQ(host.manager->lastPluginId(), 12);
  EXPECT_EQ(host.manager->newPluginById(node, nullptr, 5)->getInstanceId(), 5u);
  EXPECT_EQ(host.manager->lastPluginId(), 12);
  EXPECT_EQ(host.manager->newPluginById(node, nullptr, 5), nullptr);  // taken
  EXPECT_EQ(host.manager->findPluginById(2), b);
  host.manager->changePluginId(b, 40);
  EXPECT_EQ(host.manager->findPluginById(2), nullptr);
  EXPECT_EQ(host.manager->findPluginById(40), b);
  EXPECT_EQ(host.manager->enumPlugins(nullptr), 4);

  LocalPluginManager* local = newLocalPluginManager(host.manager);
  EXPECT_EQ(local->newPluginById(node, nullptr, 0)->getInstanceId(), 1u);
  EXPECT_EQ(local->unloadAllLibraries(nullptr), 0);
  EXPECT_NE(local->findPluginDesc("Node"), nullptr);
  EXPECT_EQ(local->getParentManager(), host.manager);
  local->deleteAllPlugins();
  local->release();
}

}  // namespace
