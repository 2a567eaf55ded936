// Loading the descriptor library through the folder scan, and its descriptors.

#include <gtest/gtest.h>

#include <cstdint>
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
  EXPECT_EQ(host.lib->enumerate(&all), 9);
  EXPECT_EQ(host.lib->enumerate(nullptr), 9);
  std::vector<std::string> expected = {"BitmapBuffer", "BRDFZethMtl",       "GeomStaticMesh",
                                       "LightOmni",    "MtlSingleBRDF",     "Node",
                                       "RenderView",   "SettingsUnitsInfo", "TexBitmap"};
  EXPECT_EQ(all.names, expected);

  Names first;
  first.stopAt = 1;
  EXPECT_EQ(host.lib->enumerate(&first), 1);  // the refused one is counted

  // The system library comes last and is empty; every descriptor is counted.
  EXPECT_EQ(host.manager->enumPluginDescs(nullptr), 9);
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

const ZUtils::ZethParameterDef* paramOf(TestHost& host, const char* type, const char* name) {
  auto* desc = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc(type));
  if (!desc || !desc->paramListDesc) return nullptr;
  return desc->paramListDesc->findParamDef(name);
}

TEST(DescriptorLibrary, TextureBitmapAndMaterialTypes) {
  TestHost host;
  struct TypeCase {
    const char* type;
    PluginID id;
    InterfaceID iface;
    int count;
  } types[] = {{"TexBitmap", 2004120521, EXT_TEXTURE_COLOR, 30},
               {"BRDFZethMtl", 2009042303, EXT_BRDF, 96},
               {"BitmapBuffer", 2004120511, EXT_BITMAP_BUFFER, 19}};
  for (const TypeCase& c : types) {
    auto* desc = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc(c.type));
    ASSERT_NE(desc, nullptr) << c.type;
    EXPECT_EQ(desc->getPluginID(), c.id) << c.type;
    EXPECT_TRUE(desc->supportsInterface(c.iface)) << c.type;
    EXPECT_FALSE(desc->supportsInterface(EXT_MATERIAL)) << c.type;
    ASSERT_NE(desc->paramListDesc, nullptr) << c.type;
    EXPECT_EQ(desc->paramListDesc->getNumParams(), c.count) << c.type;
  }

  // Defaults that scenes leaving the parameter out fall back on.
  struct IntCase {
    const char* type;
    const char* name;
    ZUtils::ZethParameterType kind;
    int value;
  } ints[] = {{"TexBitmap", "tile", ZUtils::paramInt, 1},
              {"TexBitmap", "invert", ZUtils::paramBool, 0},
              {"TexBitmap", "invert_alpha", ZUtils::paramBool, 1},
              {"BRDFZethMtl", "brdf_type", ZUtils::paramInt, 4},
              {"BRDFZethMtl", "reflect_depth", ZUtils::paramInt, 5},
              {"BRDFZethMtl", "refr_imap_min_rate", ZUtils::paramInt, -1},
              {"BRDFZethMtl", "option_double_sided", ZUtils::paramBool, 1},
              {"BRDFZethMtl", "option_glossy_fresnel", ZUtils::paramBool, 0},
              {"BitmapBuffer", "frame_number", ZUtils::paramInt, INT32_MIN},
              {"BitmapBuffer", "filter_type", ZUtils::paramInt, 1},
              {"BitmapBuffer", "load_file", ZUtils::paramBool, 1}};
  for (const IntCase& c : ints) {
    const ZUtils::ZethParameterDef* def = paramOf(host, c.type, c.name);
    ASSERT_NE(def, nullptr) << c.type << "." << c.name;
    EXPECT_EQ(def->type, c.kind) << c.type << "." << c.name;
    EXPECT_EQ(def->defaultValue.i, c.value) << c.type << "." << c.name;  // bools held as 0 or 1
  }
  struct FloatCase {
    const char* type;
    const char* name;
    ZUtils::ZethParameterType kind;
    float value;
  } floats[] = {{"BRDFZethMtl", "fresnel_ior", ZUtils::paramTextureFloat, 1.6f},
                {"BRDFZethMtl", "reflect_dim_distance", ZUtils::paramFloat, 1e18f},
                {"BRDFZethMtl", "gtr_gamma", ZUtils::paramTextureFloat, 2},
                {"BitmapBuffer", "ifl_playback_rate", ZUtils::paramFloat, 1},
                {"TexBitmap", "w", ZUtils::paramFloat, 1}};
  for (const FloatCase& c : floats) {
    const ZUtils::ZethParameterDef* def = paramOf(host, c.type, c.name);
    ASSERT_NE(def, nullptr) << c.type << "." << c.name;
    EXPECT_EQ(def->type, c.kind) << c.type << "." << c.name;
    EXPECT_FLOAT_EQ(def->defaultValue.f, c.value) << c.type << "." << c.name;
  }

  EXPECT_EQ(paramOf(host, "BRDFZethMtl", "diffuse")->defaultValue.ac, (ZUtils::AColor{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(paramOf(host, "BRDFZethMtl", "fog_color")->type, ZUtils::paramColor);
  EXPECT_FALSE(paramOf(host, "BRDFZethMtl", "fog_color_tex")->hasDefault);
  EXPECT_EQ(paramOf(host, "BRDFZethMtl", "channels")->count, 0);
  EXPECT_EQ(paramOf(host, "BRDFZethMtl", "volume")->pluginInterface, EXT_VOLUME);
  EXPECT_FALSE(paramOf(host, "BRDFZethMtl", "refl_imap_samples")->hasDescription);

  auto* bitmap = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc("TexBitmap"));
  EXPECT_EQ(bitmap->paramListDesc->findParamIndex("tile"), 14);  // between uvwgen and placement_type
  EXPECT_EQ(bitmap->paramListDesc->getParamDef(29)->name, "bitmap");
  EXPECT_EQ(bitmap->paramListDesc->getParamDef(29)->pluginInterface, EXT_BITMAP_BUFFER);
  EXPECT_TRUE(paramOf(host, "TexBitmap", "out_alpha")->isOutput);

  const ZUtils::ZethParameterDef* space = paramOf(host, "BitmapBuffer", "color_space");
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->name, "transfer_function");
  EXPECT_TRUE(paramOf(host, "BitmapBuffer", "rgb_color_space")->defaultValue.stringIsNull);
  const ZUtils::ZethParameterDef* file = paramOf(host, "BitmapBuffer", "file");
  EXPECT_FALSE(file->defaultValue.stringIsNull);
  EXPECT_EQ(file->defaultValue.s, "");
  EXPECT_EQ(paramOf(host, "BitmapBuffer", "psd_group_name")->count, 0);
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
