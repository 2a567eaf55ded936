// The library's types against the second transcription of their families, and the
// edge cases of their parameter lists, through the plug-in manager as a host sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "types_test_host.h"

namespace fs = std::filesystem;

namespace {

using ZUtils::ZethParameterDef;
using ZUtils::ZethPluginDesc;

struct CountRow {
  std::string family, type;
  int parameters;
  int line;
};

// The type lines of the tables, by type: the file (family) each is defined in.
std::map<std::string, std::string> familiesOfTheTables() {
  std::map<std::string, std::string> family;
  for (const auto& entry : fs::directory_iterator(PROSKET_TYPES_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string head, name;
      if (words >> head >> name && head == "type") family[name] = entry.path().stem().string();
    }
  }
  return family;
}

TEST(DescriptorTypes, EveryTypeMatchesTheSummaryOfItsFamily) {
  Loaded host;
  ASSERT_NE(host.lib, nullptr);
  std::ifstream in(PROSKET_EXPECTED_COUNTS);
  ASSERT_TRUE(in) << PROSKET_EXPECTED_COUNTS;
  std::vector<CountRow> rows;
  std::map<std::string, int> familySize;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first, second;
    int count = -1;
    ASSERT_TRUE(words >> first >> second >> count) << "expected_counts.txt:" << number;
    if (first == "family")
      familySize[second] = count;
    else
      rows.push_back({first, second, count, number});
  }

  std::map<std::string, std::string> definedIn = familiesOfTheTables();
  std::map<std::string, int> listed, perFamily;
  for (const CountRow& r : rows) {
    SCOPED_TRACE("expected_counts.txt:" + std::to_string(r.line) + " " + r.type);
    EXPECT_EQ(++listed[r.type], 1) << "listed twice";
    ++perFamily[r.family];
    EXPECT_EQ(definedIn[r.type], r.family) << "defined in another table";
    ZethPluginDesc* desc = host.type(r.type);
    ASSERT_NE(desc, nullptr) << "not registered";
    ASSERT_NE(desc->paramListDesc, nullptr);
    EXPECT_EQ(desc->paramListDesc->getNumParams(), r.parameters);
  }
  for (const auto& [family, size] : familySize) EXPECT_EQ(perFamily[family], size) << family;
  for (PluginDesc* d : host.descs)
    EXPECT_EQ(listed[d->getName()], 1) << d->getName() << " is not in expected_counts.txt";

  // The BRDF range, bitmap buffers and filters, family by family in their Parts' order.
  const std::pair<const char*, int> brdfRange[] = {{"bitmap_buffers_filters", 13},
                                                   {"brdf_zeth_mtl", 1},
                                                   {"brdf_toon", 1},
                                                   {"brdf_subsurface", 8},
                                                   {"brdf_glossy", 10},
                                                   {"brdf_diffuse_bump", 8},
                                                   {"brdf_hair", 5},
                                                   {"brdf_car_paint", 7},
                                                   {"brdf_cloth_surface", 2}};
  for (const auto& [family, size] : brdfRange) EXPECT_EQ(familySize[family], size) << family;
}

TEST(DescriptorTypes, RegisteredInTheListsOrderAndEnumeratedNewestFirst) {
  Loaded host;
  std::ifstream in(std::string(PROSKET_TYPES_DIR) + "/registration_order.txt");
  std::map<std::string, int> position;
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') position[line] = n++;
  ASSERT_EQ(n, 496);
  for (size_t i = 1; i < host.descs.size(); ++i)
    EXPECT_LT(position.at(host.descs[i - 1]->getName()), position.at(host.descs[i]->getName()))
        << host.descs[i]->getName();
  ASSERT_FALSE(host.descs.empty());
  EXPECT_STREQ(host.descs.back()->getName(), "FilterArea");  // registered last, enumerated first
}

TEST(DescriptorTypes, EdgeCasesOfTheBrdfRange) {
  Loaded host;
  struct Id {
    const char* type;
    PluginID id;
  } ids[] = {{"BRDFHOPS", 1104131541}, {"BRDFCSV", 2811111610}, {"BRDFToonMtl", 201802191551}};
  for (const Id& c : ids) {
    ASSERT_NE(host.type(c.type), nullptr) << c.type;
    EXPECT_EQ(host.type(c.type)->getPluginID(), c.id) << c.type;
  }

  // Rows as the printer shows them: name, kind, count, default, description, hints.
  struct Row {
    const char* type;
    const char* param;
    const char* printed;
  } rows[] = {
      {"BRDFBlinn", "reflectionGlossiness_tex",
       "reflectionGlossiness_tex texture_float one -1 null \"attributes=(partOf3dsMaxTriple), "
       "overrides=(reflectionGlossiness;reflectionGlossiness_tex_mult)\""},
      {"BRDFBlinn", "hilightGlossiness_tex",
       "hilightGlossiness_tex texture_float one none null \"attributes=(partOf3dsMaxTriple), "
       "overrides=(hilightGlossiness;hilightGlossiness_tex_mult)\""},
      // Below its own minimum: registered as given, never clamped.
      {"BRDFFlakes2", "trace_depth",
       "trace_depth int one -1 \"The maximum reflection depth (-1 is controlled by the global options)\" "
       "\"minValue=(1), maxValue=(1000)\""},
      {"BRDFPhong", "trace_depth",
       "trace_depth int one -1 \"The maximum reflection depth (-1 is controlled by the global options)\" "
       "null"},
      {"BRDFSkinComplex", "primary_reflecton_color",
       "primary_reflecton_color texture one (1, 1, 1, 1) null null"},
      {"BRDFSkinComplex", "primary_reflection_color", ""},
      {"BRDFBump", "bump_tex",
       "bump_tex plugin(any) one none \"Bump texture; this is deprecated, use bump_tex_color or "
       "bump_tex_float\" null"},
      {"BRDFToonMtl", "light_blend_mode",
       "light_blend_mode int one 1 null \"enum=(0:None; 1:Normal; 2:Over; 3:Add; 4:Subtract; 5:Multiply; "
       "6:Lighten; 7:Darken; 8:Saturate; 9:Desaturate; 10:Illuminate)\""},
      {"FilterMitNet", "blur",
       "blur float one 0.333333 \"The 'B' value in the filter polynomial. Larger values reduce ringing but "
       "may "
       "cause the image to appear softer.\" null"},
      {"BRDFScanned", "uvwgen", "uvwgen plugin(EXT_UVW_GENERATOR) one none \"\" null"},
      {"BRDFScanned", "file",
       "file string one \"\" null \"fileAsset=(zescan), fileAssetNames=(Scanned material), "
       "fileAssetOp=(load), "
       "gpuSupport=(full)\""},
      {"BRDFThunderLoom", "bend_on", "bend_on bool list false \"\" null"},
      {"BRDFThunderLoom", "specular_color",
       "specular_color texture list (0.4, 0.4, 0.4, 1) \"Color of the specular reflections. This will "
       "implicitly "
       "affect the strength of the diffuse reflections.\" null"},
      {"BRDFAlSurface", "sss_density_scale",
       "sss_density_scale float one 1 \"Scale for the SSS effect; smaller values make light go deeper into "
       "the "
       "object\" \"minValue=(0.000001f)\""},
      {"BRDFLight", "color", "color texture one (0, 0, 0, 0) null null"},
      {"BRDFSampled", "transparency",
       "transparency color one (0.5, 0.5, 0.5) null \"attributes=(partOf3dsMaxTriple), "
       "overridenBy=(transparency_tex)\""},
      {"BRDFHOPS", "doubleSided", "doubleSided int one 1 null null"},
      {"BRDFCarPaint", "doubleSided", "doubleSided bool one true null null"},
      {"BakeView", "target_nodes",
       "target_nodes plugin(EXT_ZETH_PLUGIN) list none \"The target objects for projection baking\" "
       "\"attributes=(objectSet),gpuSupport=(none)\""},
      {"BakeView", "transform", "transform transform(1) one identity null null"},
  };
  for (const Row& r : rows) EXPECT_EQ(host.row(r.type, r.param), r.printed) << r.type << "." << r.param;

  // color_space is a second name of transfer_function in both bitmap buffers.
  for (const char* buffer : {"BitmapBuffer", "RawBitmapBuffer"}) {
    const ZethParameterDef* space = host.type(buffer)->paramListDesc->findParamDef("color_space");
    ASSERT_NE(space, nullptr) << buffer;
    EXPECT_EQ(space->name, "transfer_function") << buffer;
    EXPECT_EQ(host.type(buffer)->paramListDesc->findParamIndex("color_space"), 2) << buffer;
  }
}

TEST(DescriptorTypes, SharedListsAreEqualRowForRowTextsIncluded) {
  Loaded host;
  struct Prefix {
    const char* type;
    const char* of;
    int rows;
  } prefixes[] = {{"BRDFToonMtl", "BRDFZethMtl", 96},     {"BRDFPhong", "BRDFCookTorrance", 30},
                  {"BRDFMirror", "BRDFCookTorrance", 15}, {"BRDFGGX", "BRDFCookTorrance", 34},
                  {"BRDFWard", "BRDFCookTorrance", 34},   {"BRDFBlinn", "BRDFCookTorrance", 34},
                  {"BRDFGlass", "BRDFGlassGlossy", 17},   {"BRDFCSV", "BRDFHOPS", 16},
                  {"BitmapBuffer", "RawBitmapBuffer", 10}};
  for (const Prefix& p : prefixes) {
    auto* a = host.type(p.type);
    auto* b = host.type(p.of);
    ASSERT_TRUE(a && b) << p.type;
    ASSERT_GE(a->paramListDesc->getNumParams(), p.rows) << p.type;
    std::istringstream left(parameterLines(*a->paramListDesc)), right(parameterLines(*b->paramListDesc));
    for (int i = 0; i < p.rows; ++i) {
      std::string l, r;
      std::getline(left, l);
      std::getline(right, r);
      EXPECT_EQ(l, r) << p.type << " against " << p.of;
    }
  }
  // The toon list goes on past the principal material's with its own rows.
  EXPECT_EQ(host.type("BRDFToonMtl")->paramListDesc->findParamIndex("diffuse_positions"), 96);
  EXPECT_EQ(host.type("BRDFGGX")->paramListDesc->findParamIndex("gtr_gamma"), 34);
}

TEST(DescriptorTypes, InterfacesAndEmptyLists) {
  Loaded host;
  struct Case {
    const char* type;
    const char* line;
  } cases[] = {{"ZEScansZoneElement", "type ZEScansZoneElement 2012111433 EXT_RENDER_CHANNEL 2"},
               {"TexNormalBump", "type TexNormalBump 2020032502 EXT_TEXTURE_COLOR 15"},
               {"BakeView", "type BakeView 2007070101 EXT_RENDER_VIEW 23"},
               {"RawBitmapBuffer", "type RawBitmapBuffer 2010101801 EXT_BITMAP_BUFFER 15"},
               {"FilterPoint", "type FilterPoint 2014080107 none 0"},
               {"FilterCatmullRom", "type FilterCatmullRom 2005052605 none 0"},
               {"BRDFToonMtl", "type BRDFToonMtl 201802191551 EXT_BRDF 137"}};
  for (const Case& c : cases) EXPECT_EQ(typeLine(host.type(c.type)), c.line);

  // An empty list is still a list: instances exist and hold no values.
  ZethPluginDesc* point = host.type("FilterPoint");
  ASSERT_NE(point->paramListDesc, nullptr);
  Plugin* filter = host.manager->newPlugin("FilterPoint", nullptr, 0);
  ASSERT_NE(filter, nullptr);
  auto* params = ZUtils::zethPluginOf(filter);
  ASSERT_NE(params, nullptr);
  ASSERT_NE(params->paramList, nullptr);
  EXPECT_EQ(params->paramList->getNumParams(), 0);
  EXPECT_EQ(params->getParameter("size"), nullptr);
  EXPECT_EQ(filter->newInterface(EXT_BRDF), nullptr);
  host.manager->deletePlugin(filter);

  Plugin* channel = host.manager->newPlugin("ZEScansPMaskElement", nullptr, 0);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(channel->newInterface(EXT_RENDER_CHANNEL)), 0xDEADu);
  EXPECT_EQ(channel->newInterface(EXT_BRDF), nullptr);
  host.manager->deletePlugin(channel);
}

}  // namespace
