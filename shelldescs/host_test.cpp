// Loading the descriptor library through the folder scan, and its descriptors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/pmem_stream.h"
#include "test_host.h"
#include "zeth/failing_allocator.h"
#include "zeth/zeth_plugin.h"

namespace fs = std::filesystem;

namespace {

// The types the library registers.
constexpr int kTypes = 496;

// Collects the names it is shown. visit answers 0, which ends the walk, once stopAt names are
// held; the default -1 equals no size, so the walk then runs to its end.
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
  EXPECT_EQ(host.lib->enumerate(&all), kTypes);
  // Without a callback the library answers its stored counter, with one it counts the nodes it
  // walks. Equal results show that the list and the counter stayed in step.
  EXPECT_EQ(host.lib->enumerate(nullptr), kTypes);
  // The last registered first: the filters, then back through the list to the first type.
  ASSERT_EQ(all.names.size(), static_cast<size_t>(kTypes));
  // finishRegistration puts a new node at the head of the list, so the walk meets the type
  // registered last, FilterArea, first and the one registered first, PluginParameterStore, last.
  std::vector<std::string> newest(all.names.begin(), all.names.begin() + 4);
  EXPECT_EQ(newest, (std::vector<std::string>{"FilterArea", "FilterBox", "FilterTriangle", "FilterLanczos"}));
  std::vector<std::string> oldest(all.names.end() - 4, all.names.end());
  EXPECT_EQ(oldest,
            (std::vector<std::string>{"ZethClipper", "ZethScene", "ZethSceneAsset", "PluginParameterStore"}));

  Names first;
  first.stopAt = 1;
  EXPECT_EQ(host.lib->enumerate(&first), 1);  // the refused one is counted

  // The system library comes last and is empty; every descriptor is counted.
  EXPECT_EQ(host.manager->enumPluginDescs(nullptr), kTypes);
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
    // Zero ends the id lists that isInIdList walks, so it cannot stand for an interface in them.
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
  // The owner is compared as a PluginBase pointer, because a base inside the object may lie at
  // another address than the object's other bases.
  EXPECT_EQ(params->getOwner(), static_cast<PluginBase*>(p));
  EXPECT_STREQ(params->getName(), "EXT_ZETH_PLUGIN");
  // The type claims EXT_MATERIAL without implementing it, so the answer is the marker of
  // claimedInterfaceMarker. It may be compared but never dereferenced, as no object is there.
  // EXT_LIGHT is not claimed and gives a plain null.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p->newInterface(EXT_MATERIAL)), 0xDEADu);
  EXPECT_EQ(p->newInterface(EXT_LIGHT), nullptr);
  EXPECT_STREQ(getPluginTypeName(p), "MtlSingleBRDF");
  EXPECT_EQ(getPluginTypeId(p), 2004101810u);

  auto* zp = ZUtils::zethPluginOf(p);
  ASSERT_NE(zp, nullptr);
  // The description knows all six parameters from the start, while the instance's own list holds a
  // parameter only after it was set. A null from getParameter therefore does not mean that the
  // type lacks the parameter.
  EXPECT_EQ(zp->paramList->getDesc()->getNumParams(), 6);
  EXPECT_EQ(zp->getParameter("filter"), nullptr);  // nothing set yet
  host.manager->deletePlugin(p);
  // ZethPluginDesc accepts null in these three calls: deleting null does nothing, and the
  // registration calls check the host before they use it.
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
    // The downcast holds because finishRegistration lists DummyClassDesc objects, which derive
    // from ZethPluginDesc. A type that is not found stays null through the cast and stops at the
    // assertion below.
    auto* desc = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc(c.type));
    ASSERT_NE(desc, nullptr) << c.type;
    ASSERT_NE(desc->paramListDesc, nullptr) << c.type;
    EXPECT_EQ(desc->paramListDesc->getNumParams(), c.count) << c.type;
  }
  auto* light = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc("LightOmni"));
  // LightOmni has 36 parameters, so index 35 is the last one. A parameter added or lost anywhere
  // before decay shifts it and fails here.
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

// Finds a definition by type and parameter name. A missing type or a type without a parameter list
// gives null, so the table loops below assert the result before using it; the single checks
// dereference it at once and need a name that exists.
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
    // BRDFZethMtl is no material here although it claims EXT_BRDF, whereas MtlSingleBRDF claims
    // both interfaces.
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
    // A texture parameter of float kind keeps its plain default in the same field as an ordinary
    // float, which is why one table serves both kinds.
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
  // TexBitmap has 30 parameters, so index 29 is the last.
  EXPECT_EQ(bitmap->paramListDesc->getParamDef(29)->name, "bitmap");
  EXPECT_EQ(bitmap->paramListDesc->getParamDef(29)->pluginInterface, EXT_BITMAP_BUFFER);
  EXPECT_TRUE(paramOf(host, "TexBitmap", "out_alpha")->isOutput);

  const ZUtils::ZethParameterDef* space = paramOf(host, "BitmapBuffer", "color_space");
  ASSERT_NE(space, nullptr);
  // A definition can be found under a second name but still carries its main one: asking for
  // color_space leads to the entry called transfer_function.
  EXPECT_EQ(space->name, "transfer_function");
  EXPECT_TRUE(paramOf(host, "BitmapBuffer", "rgb_color_space")->defaultValue.stringIsNull);
  const ZUtils::ZethParameterDef* file = paramOf(host, "BitmapBuffer", "file");
  // stringIsNull separates a default that is no string at all, as for rgb_color_space, from one
  // that is present, as for file. Code reading a string default has to look at this flag before
  // the text.
  EXPECT_FALSE(file->defaultValue.stringIsNull);
  EXPECT_EQ(file->defaultValue.s, "");
  EXPECT_EQ(paramOf(host, "BitmapBuffer", "psd_group_name")->count, 0);
}

TEST(DescriptorLibrary, LightParametersCarryTheirTexts) {
  TestHost host;
  auto* light = static_cast<ZUtils::ZethPluginDesc*>(host.manager->findPluginDesc("LightOmni"));
  ASSERT_NE(light, nullptr);
  // Walks by index rather than by name, so a parameter added later without a description fails
  // too, and the message names it.
  for (int i = 0; i < light->paramListDesc->getNumParams(); ++i)
    EXPECT_TRUE(light->paramListDesc->getParamDef(i)->hasDescription)
        << light->paramListDesc->getParamDef(i)->name;
  EXPECT_EQ(paramOf(host, "LightOmni", "shadowColor")->description,
            "Anything but black is not physically accurate.");
  // The sentence is searched for inside the description, so the rest of the two texts is free to
  // differ.
  for (const char* name : {"photonSubdivs", "causticSubdivs"})
    EXPECT_NE(paramOf(host, "LightOmni", name)->description.find("1000 subdivs equal 1 million photons."),
              std::string::npos)
        << name;
  EXPECT_EQ(paramOf(host, "LightOmni", "units")->hints,
            "enum=(0:Default; 1:Lumens; 2:lm/m/m/sr; 3:Watts; 4:w/m/m/sr)");
  // Enabled only while the light is, the shadow ones while it casts shadows.
  EXPECT_NE(paramOf(host, "LightOmni", "cutoffThreshold")->hints.find("enable=(::enabled!=0)"),
            std::string::npos);
  // The closing bracket belongs to the text searched for. cutoffThreshold thus passes only if its
  // condition list ends after the first condition, and shadowBias only with both conditions in
  // this order.
  EXPECT_NE(paramOf(host, "LightOmni", "shadowBias")->hints.find("enable=(::enabled!=0, ::shadows!=0)"),
            std::string::npos);
  EXPECT_FALSE(paramOf(host, "LightOmni", "scene_name")->hasHints);
  // The two hints mirror each other: color_tex says what it overrides, and color says by what it
  // is overridden. Renaming either parameter means changing the hint of the other.
  EXPECT_NE(paramOf(host, "LightOmni", "color_tex")->hints.find("overrides=(color)"), std::string::npos);
  EXPECT_NE(paramOf(host, "LightOmni", "color")->hints.find("overridenBy=(color_tex)"), std::string::npos);
}

TEST(FolderScan, SkipsFilesThatAreNotLibrariesAndLibrariesWithoutTheExport) {
  // The process id keeps test runs going on at the same time out of each other's folder. An id can
  // come round again, so leftovers under the same name are removed first.
  fs::path dir = fs::temp_directory_path() / ("prosket_scan_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "plugins");
  // The folder holds three kinds of file: a library that loads, a library without the getLibDesc
  // export, and a text file that is no library at all.
  fs::copy_file(programFolder() + "/plugins/libshelldescs.so", dir / "plugins" / "libshelldescs.so");
  fs::copy_file(PROSKET_NOEXPORT_LIB, dir / "plugins" / "libnoexport.so");
  std::ofstream(dir / "plugins" / "readme.txt") << "not a library\n";

  DefaultPluginManager* manager = newDefaultPluginManager();
  CollectedProgress progress;
  std::string pattern = (dir / "plugins" / "*.*").string();
  PluginLibDesc* lib = manager->loadLibraries(pattern.c_str(), nullptr, &progress);
  ASSERT_NE(lib, nullptr);
  // Messages about a file give its resolved path, while the opening line repeats the pattern as
  // passed in. Without canonical the comparisons would fail wherever the temporary folder is
  // reached through a link.
  std::string folder = fs::canonical(dir / "plugins").string() + "/";
  EXPECT_TRUE(progress.has("loadLibrary(" + pattern + ")"));
  bool textReported = false;
  // rfind with position 0 can match only at the start, which makes it a test for the prefix. The
  // loader's own reason stands further on and varies with the system, so just a fixed fragment of
  // it is looked for.
  for (const auto& l : progress.lines)
    if (l.text.rfind("Error loading plugin library \"" + folder + "readme.txt\": ", 0) == 0 &&
        l.text.find("LoadLibrary failed (") != std::string::npos)
      textReported = l.level == ZUtils::kLevelError;
  EXPECT_TRUE(textReported);
  // The levels the program's callers sort the messages by.
  struct Level {
    std::string text;
    int level;
  } levels[] = {{"loadLibrary(" + pattern + ")", 39998},
                {"Loading plugin \"" + folder + "libshelldescs.so\"", 39998},
                {"Found plugin \"Node\"", 39998},
                {"Plugin library \"" + folder + "libshelldescs.so\" loaded", 39998},
                {"Error getting library description \"" + folder + "libnoexport.so\"", 9998},
                {"1 plugin(s) loaded successfully", 20000}};
  for (const Level& l : levels) EXPECT_EQ(progress.levelOf(l.text), l.level) << l.text;
  // The end is reported once for the whole scan, not once for each of the three files.
  EXPECT_EQ(progress.ends, 1);
  EXPECT_NE(manager->findPluginDesc("LightOmni"), nullptr);
  EXPECT_NE(manager->getLibraryProc("libshelldescs.so", "getLibDesc"), nullptr);
  // Library names are matched with their case, so the capitals find nothing although that library
  // is loaded.
  EXPECT_EQ(manager->getLibraryProc("LIBSHELLDESCS.so", "getLibDesc"), nullptr);
  // The system library and libshelldescs.so make 2; the two files that failed leave no entry
  // behind.
  EXPECT_EQ(manager->enumLibraries(nullptr), 2);
  // The manager goes first, while the files it loaded libraries from still exist.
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
  // Numbering continues from the value just set: 10 gives 11.
  EXPECT_EQ(host.manager->newPluginById(node, nullptr, 0)->getInstanceId(), 11u);
  EXPECT_EQ(host.manager->newPluginById(12345, nullptr, 0), nullptr);  // consumes 12
  EXPECT_EQ(host.manager->lastPluginId(), 12);
  // An id asked for explicitly is used as it is and does not move the counter, which stays at 12.
  // Automatic numbers and chosen ones therefore have to be kept apart by the caller.
  EXPECT_EQ(host.manager->newPluginById(node, nullptr, 5)->getInstanceId(), 5u);
  EXPECT_EQ(host.manager->lastPluginId(), 12);
  EXPECT_EQ(host.manager->newPluginById(node, nullptr, 5), nullptr);  // taken
  EXPECT_EQ(host.manager->findPluginById(2), b);
  host.manager->changePluginId(b, 40);
  EXPECT_EQ(host.manager->findPluginById(2), nullptr);
  EXPECT_EQ(host.manager->findPluginById(40), b);
  // The instances left are 1, 11, 5 and the one moved from 2 to 40. The two refused requests, for
  // the unknown type and for the taken id 5, created nothing.
  EXPECT_EQ(host.manager->enumPlugins(nullptr), 4);

  LocalPluginManager* local = newLocalPluginManager(host.manager);
  // The local manager numbers its own instances from 1, although the parent already has an
  // instance 1.
  EXPECT_EQ(local->newPluginById(node, nullptr, 0)->getInstanceId(), 1u);
  // It has no libraries of its own to unload. Node is still found afterwards because the types
  // come from the parent manager.
  EXPECT_EQ(local->unloadAllLibraries(nullptr), 0);
  EXPECT_NE(local->findPluginDesc("Node"), nullptr);
  EXPECT_EQ(local->getParentManager(), host.manager);
  local->deleteAllPlugins();
  local->release();
}

// A folder of a test's plug-in libraries.
struct PluginFolder : TestFolder {
  PluginFolder() : TestFolder("plugins") {}
  std::string pattern() const { return (dir / "*.*").string(); }
  // Resolved because the manager's messages name files that way; pattern stays unresolved, as the
  // scan line repeats it unchanged.
  std::string folder() const { return fs::canonical(dir).string() + "/"; }
  void copy(const std::string& from, const char* name) { fs::copy_file(from, dir / name); }
};

const std::string kShelldescs = programFolder() + "/plugins/libshelldescs.so";

TEST(FolderScan, ALibraryUnderASecondNameLoadsOnce) {
  PluginFolder plugins;
  plugins.copy(kShelldescs, "libshelldescs.so.1.0");
  // The link's target is relative to the folder it lies in, so the folder can be reached by any
  // path.
  fs::create_symlink("libshelldescs.so.1.0", plugins.dir / "libshelldescs.so");
  // Resolving paths would see through the symbolic link but not through a hard link, which is a
  // full name of its own for the same file. Having both here means that path comparison alone
  // cannot pass this test.
  fs::create_hard_link(plugins.dir / "libshelldescs.so.1.0", plugins.dir / "zz_hardlink.so");
  DefaultPluginManager* manager = newDefaultPluginManager();
  CollectedProgress progress;
  ASSERT_NE(manager->loadLibraries(plugins.pattern().c_str(), nullptr, &progress), nullptr);
  std::string folder = plugins.folder();
  EXPECT_EQ(manager->enumPluginDescs(nullptr), kTypes);
  // The system library and a single copy of the descriptor library, despite three file names.
  EXPECT_EQ(manager->enumLibraries(nullptr), 2);
  EXPECT_EQ(progress.count("Found plugin \"Node\""), 1);
  EXPECT_EQ(progress.levelOf("1 plugin(s) loaded successfully"), 20000);
  // Of the three names, libshelldescs.so comes first in name order and is the one loaded. The
  // other two are reported at the level of ordinary progress, not as errors.
  for (const char* second : {"libshelldescs.so.1.0", "zz_hardlink.so"})
    EXPECT_EQ(progress.levelOf("Plugin library \"" + folder + second + "\" is already loaded as \"" + folder +
                               "libshelldescs.so\""),
              39998)
        << second;
  manager->release();
}

TEST(FolderScan, TwoDescriptorsOfOneIdAreBothRefused) {
  PluginFolder plugins;
  plugins.copy(PROSKET_DUPIDS_LIB, "libtwins.so");
  DefaultPluginManager* manager = newDefaultPluginManager();
  CollectedProgress progress;
  // The library as a whole still loads, even though both of its types are refused.
  ASSERT_NE(manager->loadLibraries(plugins.pattern().c_str(), nullptr, &progress), nullptr);
  // The clash is reported once from the side of each twin, with the names swapped.
  EXPECT_EQ(progress.levelOf("Duplicate plugin IDs: TwinB and TwinA"), 19998);
  EXPECT_EQ(progress.levelOf("Duplicate plugin IDs: TwinA and TwinB"), 19998);
  // Neither twin wins. This differs from addPluginDesc, where the descriptor already registered
  // keeps the id and the newcomer is added beside it.
  EXPECT_EQ(manager->findPluginDesc("TwinA"), nullptr);
  EXPECT_EQ(manager->findPluginDesc("TwinB"), nullptr);
  EXPECT_EQ(manager->findPluginDescById(4242), nullptr);
  EXPECT_EQ(manager->enumPluginDescs(nullptr), 2);  // refused ones are still counted
  manager->release();
}

// A descriptor registered directly, with the id and name it is given.
class DirectDesc : public PluginDesc {
 public:
  // Only the pointers are kept, so the strings must live as long as the descriptor does. The tests
  // pass literals, which do.
  DirectDesc(const char* name, PluginID id, const char* aliases = nullptr)
      : name_(name), id_(id), aliases_(aliases) {}
  PluginID getPluginID() override { return id_; }
  Plugin* newPlugin(void*) override { return new Plugin; }
  void deletePlugin(Plugin* plugin) override { delete plugin; }
  bool supportsInterface(InterfaceID) override { return false; }
  const char* getName() override { return name_; }
  const char* getTag() override { return "Direct"; }
  const char* getAliases() override { return aliases_; }

 private:
  const char* name_;
  PluginID id_;
  const char* aliases_;
};

TEST(PluginManager, RemovingADirectDescriptorErasesOnlyTheKeysNamingIt) {
  TestHost host;
  PluginDesc* node = host.manager->findPluginDesc("Node");
  ASSERT_NE(node, nullptr);
  // The id of Node, the name of another library type as an alias.
  DirectDesc twin("NodeTwin", node->getPluginID(), "LightOmni,,Twin2");
  // Adding answers 1 even though the id and one alias are already taken. The twin is filed under
  // its free keys, NodeTwin and Twin2, and the empty piece between the two commas must not end the
  // alias list before Twin2.
  EXPECT_EQ(host.manager->addPluginDesc(&twin, nullptr), 1);
  EXPECT_EQ(host.manager->findPluginDesc("NodeTwin"), &twin);
  EXPECT_EQ(host.manager->findPluginDesc("Twin2"), &twin);
  EXPECT_EQ(host.manager->findPluginDescById(node->getPluginID()), node);  // the first registration wins
  EXPECT_NE(host.manager->findPluginDesc("LightOmni"), &twin);
  // Removal has to compare what a key points at. Erasing by the twin's id and aliases alone would
  // take Node's id and the name LightOmni away from the library's descriptors.
  EXPECT_EQ(host.manager->removePluginDesc(&twin, nullptr), 1);
  EXPECT_EQ(host.manager->findPluginDesc("NodeTwin"), nullptr);
  EXPECT_EQ(host.manager->findPluginDesc("Twin2"), nullptr);
  EXPECT_EQ(host.manager->findPluginDescById(node->getPluginID()), node);
  EXPECT_NE(host.manager->findPluginDesc("LightOmni"), nullptr);
  Plugin* made = host.manager->newPlugin("Node", nullptr, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getPluginDesc(), node);

  // A direct descriptor of its own id is found until it is removed; adding it again moves it.
  DirectDesc own("Own", 777);
  host.manager->addPluginDesc(&own, nullptr);
  host.manager->addPluginDesc(&own, nullptr);
  // The second adding did not make a second entry: 496 library types and one direct descriptor
  // give 497.
  EXPECT_EQ(host.manager->enumPluginDescs(nullptr), kTypes + 1);
  EXPECT_EQ(host.manager->findPluginDescById(777), &own);
  // Only the direct descriptor is removed and counted; the library's 496 stay. Removal matters for
  // lifetime as well: own is declared after host and so destroyed before it, and a descriptor left
  // registered would leave the manager with a dangling pointer.
  EXPECT_EQ(host.manager->removeAllPluginDescs(nullptr), 1);
  EXPECT_EQ(host.manager->findPluginDescById(777), nullptr);
  EXPECT_EQ(host.manager->enumPluginDescs(nullptr), kTypes);
}

struct DeletingVisitor : EnumPluginCallback {
  PluginManager* manager;
  std::vector<uint64_t> seen;
  int visit(Plugin* plugin) override {
    seen.push_back(plugin->getInstanceId());
    // Deletes the instance after the one visited, which the walk must then skip.
    if (Plugin* next = manager->findPluginById(plugin->getInstanceId() + 1)) manager->deletePlugin(next);
    // The limit of ten ends a walk that would otherwise keep finding instances.
    return seen.size() < 10;
  }
};

// Answers 0 at the first library, so seen ends with one entry.
struct LibraryVisitor : EnumPluginLibCallback {
  std::vector<PluginLibDesc*> seen;
  int visit(PluginLibDesc* lib) override {
    seen.push_back(lib);
    return 0;
  }
};

TEST(PluginManager, EdgeCasesOfInstancesStateAndLibraries) {
  TestHost host;
  PluginID node = 2004101811;
  for (int i = 0; i < 6; ++i) host.manager->newPluginById(node, nullptr, 0);
  DeletingVisitor deleting;
  deleting.manager = host.manager;
  // The answer is 6 though just three are visited: 1 deletes 2, 3 deletes 4 and 5 deletes 6. The
  // walk must neither hand out a deleted instance nor lose its place, and the plain count
  // afterwards gives the 3 survivors.
  EXPECT_EQ(host.manager->enumPlugins(&deleting), 6);
  EXPECT_EQ(deleting.seen, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(host.manager->enumPlugins(nullptr), 3);

  // changePluginId onto a taken id replaces that mapping; the last id stays.
  Plugin* one = host.manager->findPluginById(1);
  Plugin* three = host.manager->findPluginById(3);
  host.manager->changePluginId(one, 3);
  EXPECT_EQ(host.manager->findPluginById(3), one);
  EXPECT_EQ(host.manager->findPluginById(1), nullptr);
  EXPECT_EQ(host.manager->lastPluginId(), 6);
  host.manager->deletePlugin(three);  // no longer filed under its id, still deleted
  // Key 3 now belongs to the other instance, so deleting the old holder of that id must not erase
  // it.
  EXPECT_EQ(host.manager->findPluginById(3), one);

  // State: the version word and the last id; another version leaves the id alone.
  PMemStream saved;
  saved.Open();
  EXPECT_TRUE(host.manager->saveState(&saved));
  // Twelve bytes are 4 for the version and 8 for the last id.
  EXPECT_EQ(saved.GetSize(), 12);
  host.manager->setLastPluginId(99);
  // Writing leaves the position at the end, so the stream is rewound before it is read.
  saved.Seek(0);
  EXPECT_TRUE(host.manager->loadState(&saved));
  EXPECT_EQ(host.manager->lastPluginId(), 6);
  PMemStream other;
  other.Open();
  // This stream gets a version word and no id after it. The load has to fail and leave the last id
  // at 6.
  uint32_t version = 257;
  int32_t written = 0;
  other.Write(&version, 4, written);
  other.Seek(0);
  EXPECT_FALSE(host.manager->loadState(&other));
  EXPECT_EQ(host.manager->lastPluginId(), 6);
  PMemStream empty;
  empty.Open();
  EXPECT_FALSE(host.manager->loadState(&empty));
  // Deleting all instances also starts the numbering again from 0, unlike deleting them one at a
  // time.
  host.manager->deleteAllPlugins();
  EXPECT_EQ(host.manager->lastPluginId(), 0);
  EXPECT_EQ(host.manager->enumPlugins(nullptr), 0);

  // Libraries: the newest first; a library path fits the buffer or is cut.
  LibraryVisitor libs;
  // The answer is the number of libraries, 2, even though the visitor stops at the first.
  // LibDesc::enumerate behaves differently and answers how many it visited.
  EXPECT_EQ(host.manager->enumLibraries(&libs), 2);
  ASSERT_EQ(libs.seen.size(), 1u);
  EXPECT_EQ(libs.seen[0], host.lib);
  Plugin* p = host.manager->newPlugin("Node", nullptr, 0);
  char path[512];
  ASSERT_TRUE(host.manager->getLibraryPath(p, path, sizeof path));
  // Index 1 is the descriptor library: the system library was there before it, and this list
  // counts from the oldest, while enumLibraries starts at the newest.
  EXPECT_EQ(std::string(path), host.manager->library(1).path);
  // Six bytes hold five characters and the terminator. A path that is cut still answers true, so
  // the caller cannot tell from the result that something is missing.
  char cut[6] = "xxxxx";
  EXPECT_TRUE(host.manager->getLibraryPath(p, cut, sizeof cut));
  EXPECT_EQ(std::string(cut), std::string(path).substr(0, 5));
  // A size of 0 leaves no room even for a terminator and still counts as success; only the missing
  // instance below is a failure.
  EXPECT_TRUE(host.manager->getLibraryPath(p, cut, 0));
  EXPECT_FALSE(host.manager->getLibraryPath(nullptr, path, sizeof path));
  EXPECT_EQ(host.manager->getLibraryProc(nullptr, "getLibDesc"), nullptr);
  EXPECT_EQ(host.manager->getLibraryProc("libshelldescs.so", nullptr), nullptr);
  // The instance is deleted while its library is still loaded, because the code and the descriptor
  // it needs for that are in the library.
  host.manager->deletePlugin(p);

  // Unloading: an unknown descriptor answers 0; the library's types go with it.
  EXPECT_EQ(host.manager->unloadLibrary(nullptr, nullptr), 0);
  EXPECT_EQ(host.manager->unloadLibrary(host.lib, nullptr), 1);
  EXPECT_EQ(host.manager->findPluginDesc("Node"), nullptr);
  EXPECT_EQ(host.manager->findPluginDescById(node), nullptr);
  // What remains is the system library, and unloadAllLibraries counts it.
  EXPECT_EQ(host.manager->enumLibraries(nullptr), 1);
  EXPECT_EQ(host.manager->unloadAllLibraries(nullptr), 1);
}

// Collects the manager's messages without allocating, for the allocation sweep.
struct QuietProgress : ZUtils::BasicProgressCallback {
  int errors = 0;
  // Stays at -1 until the closing line of a scan is seen, which tells a scan that loaded 0 from
  // one that never reported.
  int loaded = -1;
  void vmessage(int level, const char* format, va_list args) override {
    // A fixed buffer on the stack: building a std::string here could allocate and so shift the
    // numbers of the calls being failed. Longer messages are cut.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // The folder's own entries ("." and "..") fail to load every time; only the library's lines count.
    if (level == ZUtils::kLevelError &&
        (std::strstr(text, "libshelldescs.so") || std::strstr(text, "out of memory")))
      ++errors;
    // A message that does not begin with a number leaves loaded untouched, since sscanf then
    // stores nothing.
    std::sscanf(text, "%d plugin(s) loaded successfully", &loaded);
  }
};

// Allocations of a manager's creation and folder scan, failed in turn: the
// factory answers null, or the library loads whole, or it is skipped with its
// line; nothing is thrown or crashes. Each of the first and last 150
// fails in turn, and an even spread of those between (the library's registrations,
// thousands of alike calls), so that the sweep stays short as the library grows.
TEST(PluginManager, AnAllocationFailingAnywhereSkipsTheLibraryCleanly) {
  PluginFolder plugins;
  plugins.copy(kShelldescs, "libshelldescs.so");
  const std::string pattern = plugins.pattern();
  const char* types[] = {"TexBitmap", "SettingsUnitsInfo", "RenderView",  "Node",        "MtlSingleBRDF",
                         "LightOmni", "GeomStaticMesh",    "BRDFZethMtl", "BitmapBuffer"};
  int calls = 0;
  {
    // A limit of 0 matches no call, so this round fails nothing and just counts how many
    // allocations a complete creation and scan take.
    zeth::FailingAllocator counting(0);
    DefaultPluginManager* manager = newDefaultPluginManager();
    QuietProgress progress;
    manager->loadLibraries(pattern.c_str(), nullptr, &progress);
    // Read before release, so that whatever the release does stays out of the count.
    calls = counting.calls();
    manager->release();
  }
  ASSERT_GT(calls, 100);
  std::vector<int> failAt;
  // With 10300 calls the step is (10300 - 300) / 200 = 50. Under 500 calls the division gives 0 or
  // less, and max keeps the step at 1, without which the loop below would not advance.
  const int edge = 150, spread = std::max(1, (calls - 2 * edge) / 200);
  // For 10300 calls this takes 1 to 150 one by one, then 151, 201 and so on to 10101, then 10151
  // to 10300 one by one: 500 rounds in place of 10300.
  for (int n = 1; n <= calls; n += n <= edge || n > calls - edge ? 1 : spread) failAt.push_back(n);
  int nullFactories = 0, skipped = 0;
  for (int n : failAt) {
    QuietProgress progress;
    DefaultPluginManager* manager;
    PluginLibDesc* lib = nullptr;
    {
      // The failing allocator lives just for the creation and the scan. The checks and the release
      // below need memory themselves and run after it is gone.
      zeth::FailingAllocator failing(n);
      manager = newDefaultPluginManager();
      if (manager) lib = manager->loadLibraries(pattern.c_str(), nullptr, &progress);
    }
    // The failure hit the factory itself, so there is no manager to check or release.
    if (!manager) {
      ++nullFactories;
      continue;
    }
    if (lib) {
      EXPECT_EQ(progress.loaded, 1) << n;
      // A library that is handed out must be complete. Looking up types from different places in
      // it catches one that loaded with some registrations missing.
      for (const char* type : types) EXPECT_NE(manager->findPluginDesc(type), nullptr) << n << " " << type;
    } else {
      // When a registration runs out of memory, finishRegistration marks the library as failed and
      // getLibDesc answers null. The scan then has to report at least one error and finish with a
      // count of 0.
      ++skipped;
      EXPECT_GE(progress.errors, 1) << n;
      EXPECT_EQ(progress.loaded, 0) << n;
    }
    // Each round needs a fresh library. anyRegistrationFailed is never cleared once set, so a copy
    // that stayed loaded would carry one round's failure into the next.
    manager->release();
  }
  // The first allocations belong to the factory, so a sweep without a null factory did not reach
  // them.
  EXPECT_GE(nullFactories, 1);
  // Guards the sweep itself: if most rounds loaded the library after all, the failures would not
  // be landing in its registrations.
  EXPECT_GT(skipped, static_cast<int>(failAt.size()) / 2);
}

}  // namespace
