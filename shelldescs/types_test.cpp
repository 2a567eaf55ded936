// The library's types against the second transcription of their families, and the
// edge cases of their parameter lists, through the plug-in manager as a host sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "plugin/parameter_readers.h"
#include "types_test_host.h"
#include "zeth/scene.h"

namespace fs = std::filesystem;

namespace {

using ZUtils::ZethParameterDef;
using ZUtils::ZethPluginDesc;

// The tests load the library and compare its registered types with text tables named by build
// macros and with rows written here. Each test builds its own Loaded host, whose descs hold the
// descriptors in registration order, so no test depends on another. Much of the comparing is done
// on printed text: typeLine gives a type's id, interfaces and parameter count, parameterLines its
// rows. Exact floats, second names and null strings are checked in the definitions instead. Some
// tests also create instances, through the manager or by parsing a scene, to see what they answer.
// The totals are written out in several tests, so adding a type means changing the tables and
// these figures together.
struct CountRow {
  std::string family, type;
  int parameters;
  // Line of the counts file the row came from, kept so that a failure can point back at it.
  int line;
};

// The type lines of the tables, by type: the file (family) each is defined in.
std::map<std::string, std::string> familiesOfTheTables() {
  // Keyed by type, so a name defined in two files keeps whichever file the directory walk reaches
  // last; the walk's order is unspecified.
  std::map<std::string, std::string> family;
  for (const auto& entry : fs::directory_iterator(PROSKET_TYPES_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string head, name;
      // Two words are needed and the first must be "type", so parameter lines and comments drop
      // out. registration_order.txt lies in the same directory and is read too, but its lines are
      // a single name and fail the second extraction. A type line in brdf_hair.txt maps its name
      // to "brdf_hair".
      if (words >> head >> name && head == "type") family[name] = entry.path().stem().string();
    }
  }
  return family;
}

// Checks both ways: a listed type must be registered, defined in the table of its family and have
// the listed number of parameters, and a registered type must be listed exactly once. The counts
// file has two kinds of line, "family NAME TYPES" and "FAMILY TYPE PARAMETERS".
TEST(DescriptorTypes, EveryTypeMatchesTheSummaryOfItsFamily) {
  Loaded host;
  ASSERT_NE(host.lib, nullptr);
  std::ifstream in(PROSKET_EXPECTED_COUNTS);
  // Stops here with the path; an unopened file would otherwise read as empty and fail much later
  // on the totals.
  ASSERT_TRUE(in) << PROSKET_EXPECTED_COUNTS;
  std::vector<CountRow> rows;
  std::map<std::string, int> familySize;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before comments and blank lines are skipped, so the number matches the one an editor
    // shows.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first, second;
    int count = -1;
    // A line with fewer than three fields, or with a third that is no number, ends the test
    // instead of becoming a half-filled row.
    ASSERT_TRUE(words >> first >> second >> count) << "expected_counts.txt:" << number;
    // The word "family" in first place marks a summary, so no family can itself bear that name.
    // For example, "family brdf_hair 5" stores 5 under brdf_hair and adds no row.
    if (first == "family")
      familySize[second] = count;
    else
      rows.push_back({first, second, count, number});
  }

  std::map<std::string, std::string> definedIn = familiesOfTheTables();
  std::map<std::string, int> listed, perFamily;
  for (const CountRow& r : rows) {
    SCOPED_TRACE("expected_counts.txt:" + std::to_string(r.line) + " " + r.type);
    // The increment comes first: the first listing gives 1 and passes, a second gives 2 and fails.
    EXPECT_EQ(++listed[r.type], 1) << "listed twice";
    ++perFamily[r.family];
    // Looking up a type that no table defines inserts an empty family name, which cannot equal the
    // word read from the counts file, so a missing definition fails here as well.
    EXPECT_EQ(definedIn[r.type], r.family) << "defined in another table";
    ZethPluginDesc* desc = host.type(r.type);
    // The assertions end the whole test, not just this row, because the lines after them go
    // through the pointers.
    ASSERT_NE(desc, nullptr) << "not registered";
    ASSERT_NE(desc->paramListDesc, nullptr);
    EXPECT_EQ(desc->paramListDesc->getNumParams(), r.parameters);
  }
  // The summary's figure must equal the number of rows counted for that family. The lookup also
  // inserts a zero for a family without rows, so afterwards perFamily holds every summarised
  // family.
  for (const auto& [family, size] : familySize) EXPECT_EQ(perFamily[family], size) << family;
  // The other direction: a registered type that no row names is found here with a count of 0.
  for (PluginDesc* d : host.descs)
    EXPECT_EQ(listed[d->getName()], 1) << d->getName() << " is not in expected_counts.txt";
  // Every family is complete: the summaries cover the whole library.
  EXPECT_EQ(familySize.size(), 50u);
  // Together with the line above this rules out a row whose family has no summary: perFamily
  // already contains all the summarised families, so a stray one would make it 51.
  EXPECT_EQ(perFamily.size(), 50u);
  EXPECT_EQ(rows.size(), 496u);
  EXPECT_EQ(host.descs.size(), 496u);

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
  // Runs after the size checks because a misspelt family would be inserted into familySize by the
  // lookup; its 0 then fails against the expected size.
  for (const auto& [family, size] : brdfRange) EXPECT_EQ(familySize[family], size) << family;
}

// Numbers the names of the order file from 0 and requires the registered types to appear with
// rising numbers. Comparing neighbours is enough, since a strictly rising sequence is ordered as a
// whole.
TEST(DescriptorTypes, RegisteredInTheListsOrderAndEnumeratedNewestFirst) {
  Loaded host;
  std::ifstream in(std::string(PROSKET_TYPES_DIR) + "/registration_order.txt");
  std::map<std::string, int> position;
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') position[line] = n++;
  // A missing or unreadable file leaves n at 0 and stops the test before the lookups below can
  // throw.
  ASSERT_EQ(n, 496);
  // Starts at 1 because it looks back one place, which also lets an empty list pass through. The
  // lookup uses at(), which throws for a type absent from the file and so fails the test, where
  // operator[] would quietly give it position 0.
  for (size_t i = 1; i < host.descs.size(); ++i)
    EXPECT_LT(position.at(host.descs[i - 1]->getName()), position.at(host.descs[i]->getName()))
        << host.descs[i]->getName();
  // Needed before back(), which is undefined on an empty vector.
  ASSERT_FALSE(host.descs.empty());
  EXPECT_STREQ(host.descs.back()->getName(), "FilterArea");  // registered last, enumerated first
  // Every listed name is a registered type.
  for (const auto& [name, place] : position) EXPECT_NE(host.type(name), nullptr) << name;
}

// Figures of the whole library, each from every descriptor.
TEST(DescriptorTypes, TheWholeLibrary) {
  // Enumeration is checked first, with and without a callback, and then one pass over the
  // descriptors gathers the totals.
  Loaded host;
  struct Visits : EnumPluginDescCallback {
    std::vector<std::string> names;
    // Answers 1 at each visit, and with that answer the walk is expected to reach all 496 types.
    int visit(PluginDesc* desc) override {
      names.emplace_back(desc->getName());
      return 1;
    }
  } visits;
  // Without a callback nothing is visited, yet the same count is expected back.
  EXPECT_EQ(host.lib->enumerate(nullptr), 496);
  EXPECT_EQ(host.lib->enumerate(&visits), 496);
  // Must hold before front() and back() are used. The order is the reverse of registration:
  // FilterArea, registered last, comes first.
  ASSERT_EQ(visits.names.size(), 496u);
  EXPECT_EQ(visits.names.front(), "FilterArea");
  EXPECT_EQ(visits.names.back(), "PluginParameterStore");

  std::set<std::string> interfaceSets;
  int wide = 0, empty = 0, registrations = 0;
  for (PluginDesc* d : host.descs) {
    // The line reads "type NAME ID INTERFACES COUNT" and the interfaces are joined by commas
    // without spaces, so the fourth word is the whole set. For MtlMulti that is
    // "EXT_MATERIAL,EXT_BRDF,EXT_VOLUME". The text is what is compared, so "none" counts as one of
    // the 26 and another order of the same names would count as a new set.
    std::istringstream words(typeLine(d));
    std::string type, name, id, interfaces;
    words >> type >> name >> id >> interfaces;
    interfaceSets.insert(interfaces);
    // Adds 1 for an id that does not fit in 32 bits. BRDFToonMtl's 201802191551 is above
    // 4294967295 and counts; MtlMulti's 2005052701 does not.
    wide += d->getPluginID() > 0xFFFFFFFFu;
    const auto* params = static_cast<ZethPluginDesc*>(d)->paramListDesc;
    ASSERT_NE(params, nullptr) << name;
    // Counts lists that exist but have no parameters, as FilterPoint's does; a missing list has
    // already ended the test above.
    empty += params->getNumParams() == 0;
    // Sums rows, not distinct names: a name registered twice in one list adds 2.
    registrations += params->getNumParams();
  }
  EXPECT_EQ(interfaceSets.size(), 26u);
  EXPECT_EQ(wide, 31);
  EXPECT_EQ(empty, 13);
  EXPECT_EQ(registrations, 8307);
}

// Compares whole printed rows, texts and hints included, so a change of a single character in a
// description fails. An expected "" means the parameter must not exist: BRDFSkinComplex registers
// primary_reflecton_color, spelt that way, and must not know primary_reflection_color. Correcting
// the spelling in the table would break this on purpose, since scenes find parameters by name.
TEST(DescriptorTypes, EdgeCasesOfTheBrdfRange) {
  Loaded host;
  // BRDFToonMtl's id needs more than 32 bits, so an id cut short on its way through registration
  // would show up here.
  host.expectIds({{"BRDFHOPS", 1104131541}, {"BRDFCSV", 2811111610}, {"BRDFToonMtl", 201802191551}});

  // Rows as the printer shows them: name, kind, count, default, description, hints.
  host.expectRows({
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
  });

  // color_space is a second name of transfer_function in both bitmap buffers.
  for (const char* buffer : {"BitmapBuffer", "RawBitmapBuffer"}) {
    // A lookup by the second name must land on the definition of the first, hence the name
    // compared below. This cannot be checked with row(), which leaves alias lines out.
    const ZethParameterDef* space = host.type(buffer)->paramListDesc->findParamDef("color_space");
    ASSERT_NE(space, nullptr) << buffer;
    EXPECT_EQ(space->name, "transfer_function") << buffer;
    // The second name has no place of its own; it answers with the index of transfer_function, 2.
    EXPECT_EQ(host.type(buffer)->paramListDesc->findParamIndex("color_space"), 2) << buffer;
  }
}

// The printed rows of a type's list, one a parameter, its index included.
std::vector<std::string> rowsOf(Loaded& host, const char* type) {
  std::vector<std::string> rows;
  ZethPluginDesc* desc = host.type(type);
  // An unknown type gives no rows rather than a failure, so callers check the size before they
  // index.
  if (!desc || !desc->paramListDesc) return rows;
  std::istringstream lines(parameterLines(*desc->paramListDesc));
  // Lines are kept whole with their leading index, unlike Loaded::rows, which strips it and drops
  // alias lines. Two rows compared from here must therefore agree in position as well as in
  // content.
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  // compare() clamps the length to the text, so a text shorter than the prefix comes out unequal
  // instead of reading past its end. The "" that row() gives for a missing parameter thus fails
  // against any non-empty prefix.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Covers what is easily tidied away by mistake: defaults outside their hinted range, parameters of
// one name whose kind or default differs between types, exact float values, and names that occur
// twice in a list.
TEST(DescriptorTypes, EdgeCasesOfTheSceneTypes) {
  Loaded host;
  host.expectIds({{"SettingsPtexBaker", 20120426000},
                  {"MtlZEmat", 201206051320},
                  {"MaterialOverrider", 201711131435},
                  {"ZethClipper", 201406091543},
                  {"ZethScene", 0x24072013},
                  {"SettingsVertexBaker", 20111124000},
                  {"CdrShaderParticleTex", 20160811011}});

  // Rows as the printer shows them, up to where the texts begin (or whole).
  struct Row {
    const char* type;
    const char* param;
    // Compared as a prefix. The closing space ends the default, so "img_width int one 640 " does
    // not accept 6400. Rows given whole are prefixes too, and would not notice text added after
    // them.
    const char* printed;
  } rows[] = {
      {"SettingsOutput", "img_width", "img_width int one 640 "},
      {"SettingsOutput", "anim_end", "anim_end double one 1 "},
      {"SettingsOutput", "frames", "frames mixed list none "},
      {"SettingsEXR", "display_window", "display_window int 4 0 "},
      {"SettingsEXR", "data_window_offset", "data_window_offset int 2 0 "},
      // Above the hinted maximum, as registered.
      {"SettingsPhotonMap", "search_distance",
       "search_distance float one 1e+18 \"The search distance for photons\" \"minValue=(0), "
       "maxValue=(1000000), enable=(::auto_search_distance=0)\""},
      {"SettingsCaustics", "search_distance", "search_distance float one 1e+18 "},
      {"SettingsImageSampler", "min_shade_rate",
       "min_shade_rate int one 0 \"The minimum shading rate\" \"minValue=(1)\""},
      {"SphericalHarmonicsRenderer", "file_name", "file_name string one \"C:\\\\temp\" "},
      {"SceneMetadata", "tags", "tags string list null "},
      {"SettingsPtexBaker", "texture_name", "texture_name string one null "},
      {"MtlMulti", "shader_sets_list", "shader_sets_list string list null "},
      {"MtlUVWSelect", "uvwgen_ids", "uvwgen_ids string list \"\" "},
      {"RenderChannelCryptomatte", "write_metadata", "write_metadata int one 2 "},
      {"RenderChannelCryptomatte", "name", "name string one \"ZethCryptomatte\" "},
      {"RenderChannelExtraTex", "texmap", "texmap texture one (0, 0, 0, 1) "},
      {"RenderChannelExtraTexInt", "texmap", "texmap texture_int one 0 "},
      {"RenderView", "clipping_far", "clipping_far float one 1e+18 "},
      {"LightRectangle", "tex_resolution", "tex_resolution int one 512 "},
      {"LightDome", "tex_resolution", "tex_resolution int one 512 "},
      {"LightMesh", "tex_resolution", "tex_resolution int one 256 "},
      {"MayaLightDirect", "bumped_below_surface_check", "bumped_below_surface_check bool one true "},
      {"LightSpot", "bumped_below_surface_check", "bumped_below_surface_check bool one false "},
      {"LightSpot", "barnDoorTop", "barnDoorTop float one 0.349066 "},
      {"CdrShaderSim", "cell_aspect", "cell_aspect float 3 1 "},
      {"CdrShaderCache", "smooth_randomize", "smooth_randomize float 32 0 "},
      {"CdrShaderFoam", "ptAlpha", "ptAlpha float one 0.111 "},
      {"CdrShaderFoam", "lightcache", "lightcache int one 1 "},
      {"CdrShaderSim", "lightcache", "lightcache bool one true "},
      {"CdrShaderTex", "color", "color output_texture - - "},
      {"GeomStaticSmoothedMesh", "water_level", "water_level float one -1e+30 "},
      {"GeomDisplacedMesh", "water_level", "water_level float one -1e+30 "},
      {"GeomStaticSmoothedMesh", "preserve_map_borders", "preserve_map_borders int one -1 "},
      {"GeomDisplacedMesh", "displace_2d_transform", "displace_2d_transform transform one identity "},
      {"GeomStaticNURBS", "reference_transform", "reference_transform transform(1) one identity "},
      {"LightInstancer", "colors", "colors color list (-1, -1, -1) "},
      {"CameraDome", "fov", "fov float one 0.785398 "},
      {"CameraPhysical", "fov", "fov float one 1.570796 "},
      {"CameraPhysical", "exposure", "exposure int one 1 "},
      {"CameraLensSystem", "exposure", "exposure bool one true \"Use the physical exposure\" null"},
  };
  for (const Row& r : rows) {
    std::string printed = host.row(r.type, r.param);
    EXPECT_TRUE(startsWith(printed, r.printed)) << r.type << "." << r.param << ": " << printed;
  }

  // Floats are the nearest to the decimal registered, not the values they stand for.
  const float pi = 3.14159265358979f;
  // The comparison is exact, as a tolerance would hide the difference meant here. 20 degrees is
  // about 0.34906585 in radians, while the registered decimal is 0.349066; they are some 1.5e-7
  // apart, which a float can still tell at this size.
  struct Float {
    const char* type;
    const char* param;
    float value;
    // A tempting but wrong value, which must compare unequal: the computed angle, or a rounder
    // decimal such as 0.35.
    float notThis;
  } floats[] = {{"LightSpot", "barnDoorLeft", 0.349066f, 20 * pi / 180},
                {"LightSpot", "barnDoorLeft", 0.349066f, 0.35f},
                {"CameraDome", "fov", 0.785398f, pi / 4},
                {"CameraLensSystem", "fov", 1.570796f, pi / 2},
                {"UVWGenProjection", "u_angle", 3.141593f, pi}};
  for (const Float& f : floats) {
    const ZethParameterDef* def = host.type(f.type)->paramListDesc->findParamDef(f.param);
    ASSERT_NE(def, nullptr) << f.type << "." << f.param;
    EXPECT_EQ(def->defaultValue.f, f.value) << f.type << "." << f.param;
    EXPECT_NE(def->defaultValue.f, f.notThis) << f.type << "." << f.param;
  }

  // Names registered twice, on purpose: both rows are there, a lookup finds the first.
  struct Repeat {
    const char* type;
    const char* param;
    // Indices of the two rows that share the name, the lower one first.
    int first, second;
  } repeats[] = {{"InfoRenderEngine", "host", 7, 9},
                 {"InfoRenderEngine", "host_version", 8, 10},
                 {"GeomParticleSystem", "age_pp", 8, 22}};
  // Both places must hold the name with the same kind, and a search by name must stop at the lower
  // index: for "host" it gives 7, never 9.
  for (const Repeat& r : repeats) {
    const auto& params = *host.type(r.type)->paramListDesc;
    EXPECT_EQ(params.getParamDef(r.first)->name, r.param) << r.type;
    EXPECT_EQ(params.getParamDef(r.second)->name, r.param) << r.type;
    EXPECT_EQ(params.getParamDef(r.first)->type, params.getParamDef(r.second)->type) << r.type;
    EXPECT_EQ(params.findParamIndex(r.param), r.first) << r.type;
  }
  EXPECT_EQ(host.row("InfoRenderEngine", "host"),
            "host string one \"\" \"The host application, such as \\\"3ds Max\\\" or \\\"Maya\\\"\" null");
  // The last row is the second host_version at index 10, which shows that printing keeps both of a
  // repeated pair.
  EXPECT_EQ(rowsOf(host, "InfoRenderEngine").back(), "  10 host_version string one \"\" \"\" null");

  // CdrShaderSim's three placements are transforms with the placement flag.
  int placements = 0;
  // Adds 1 for each row with the flagged kind. A transform without the flag prints as "transform
  // one identity", without "(1)", and is not counted.
  for (const std::string& r : rowsOf(host, "CdrShaderSim"))
    placements += r.find(" transform(1) one identity ") != std::string::npos;
  EXPECT_EQ(placements, 3);
  EXPECT_EQ(host.type("CdrShaderSim")->paramListDesc->getNumParams(), 170);
}

// Checks the interfaces in three places that must agree: the printed type line, the descriptor's
// supportsInterface and the answers of a live instance.
TEST(DescriptorTypes, SceneTypesAnswerTheirInterfaces) {
  Loaded host;
  // The last figure is the number of parameters. "none" stands for no interface beyond the common
  // one, which the loop below still requires of every type.
  host.expectTypeLines({
      {"ZethClipper", "type ZethClipper 201406091543 EXT_GEOMETRY_SOURCE,EXT_SCENE_NODE 15"},
      {"MtlMulti", "type MtlMulti 2005052701 EXT_MATERIAL,EXT_BRDF,EXT_VOLUME 12"},
      {"MtlGLSL", "type MtlGLSL 2010021566 EXT_MATERIAL,EXT_BRDF,EXT_TEXTURE_COLOR 14"},
      {"CdrShaderSimVol", "type CdrShaderSimVol 20110223041 EXT_GEOMETRY_SOURCE,EXT_SCENE_NODE,EXT_VOLUME 2"},
      {"SettingsLightLinker", "type SettingsLightLinker 2011072200 EXT_LIGHT_LINKER 4"},
      {"TexOpenVDB", "type TexOpenVDB 2015051901 EXT_TEXTURE_COLOR,EXT_TEXTURE_FLOAT 10"},
      {"Instancer", "type Instancer 2008071602 EXT_SCENE_NODE 26"},
      {"Instancer2", "type Instancer2 2012150649 EXT_GEOMETRY_SOURCE 26"},
      {"MaterialOverrider", "type MaterialOverrider 201711131435 none 8"},
      {"RenderChannelLightMix", "type RenderChannelLightMix 2020051501 EXT_RENDER_CHANNEL 0"},
      {"RenderChannelBackToBeauty", "type RenderChannelBackToBeauty 2020061543 EXT_RENDER_CHANNEL 0"},
      {"OutputTest", "type OutputTest 2009092501 none 0"},
      {"GeomPlane", "type GeomPlane 2009031907 EXT_GEOMETRY_SOURCE 0"},
      {"GeomImagePlane", "type GeomImagePlane 2012061401 EXT_GEOMETRY_SOURCE 0"},
      {"CustomGlsl", "type CustomGlsl 2012112814 none 0"},
  });

  for (PluginDesc* d : host.descs) {
    // EXT_ZETH_PLUGIN is common to all types and does not appear in the type lines, so it is
    // tested apart; the id 0 must be refused by all.
    EXPECT_TRUE(d->supportsInterface(EXT_ZETH_PLUGIN)) << d->getName();
    EXPECT_FALSE(d->supportsInterface(0)) << d->getName();
  }

  // Instances answer 0xDEAD for the type's further ids and null for the others.
  struct Answers {
    const char* type;
    // Ids that must be answered with the marker, and ids that must be answered with null. An empty
    // marked list, as for MaterialOverrider, leaves only the refusals to check.
    std::vector<InterfaceID> marked, unmarked;
  } answers[] = {
      {"ZethClipper", {EXT_SCENE_NODE, EXT_GEOMETRY_SOURCE}, {EXT_LIGHT, EXT_VOLUME, EXT_MATERIAL, 0}},
      {"CdrShaderSim", {EXT_SCENE_NODE, EXT_LIGHT}, {EXT_GEOMETRY_SOURCE, EXT_VOLUME}},
      {"CdrShaderSimVol", {EXT_SCENE_NODE, EXT_GEOMETRY_SOURCE, EXT_VOLUME}, {EXT_LIGHT}},
      {"MtlMulti", {EXT_BRDF, EXT_MATERIAL, EXT_VOLUME}, {EXT_SCENE_NODE}},
      {"RenderChannelLightMix", {EXT_RENDER_CHANNEL}, {EXT_RENDER_VIEW}},
      {"RenderView", {EXT_RENDER_VIEW}, {EXT_RENDER_CHANNEL}},
      {"LightDome", {EXT_SCENE_NODE, EXT_LIGHT}, {EXT_GEOMETRY_SOURCE}},
      {"LightIES", {EXT_LIGHT}, {EXT_SCENE_NODE}},
      {"SettingsLightLinker", {EXT_LIGHT_LINKER}, {EXT_LIGHT}},
      {"MaterialOverrider", {}, {EXT_MATERIAL, EXT_BRDF}},
  };
  for (const Answers& a : answers) {
    // Made through the manager by type name, the way a host does it, and given back to the same
    // manager at the end of the loop.
    Plugin* p = host.manager->newPlugin(a.type, nullptr, 0);
    ASSERT_NE(p, nullptr) << a.type;
    EXPECT_NE(p->newInterface(EXT_ZETH_PLUGIN), nullptr) << a.type;
    // 0xDEAD is a mark, not the address of an object, so it is compared as an integer and must not
    // be called through.
    for (InterfaceID id : a.marked)
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p->newInterface(id)), 0xDEADu) << a.type << " " << id;
    for (InterfaceID id : a.unmarked) EXPECT_EQ(p->newInterface(id), nullptr) << a.type << " " << id;
    host.manager->deletePlugin(p);
  }
}

// Types the tables compose from others register the other's rows, texts included.
TEST(DescriptorTypes, ComposedSceneTypesRegisterTheRowsTheyUse) {
  Loaded host;
  struct Same {
    const char* type;
    const char* of;
    // The rows compared run from "from" up to but not including from + rows. CameraLensSystem has
    // two entries, 0 to 17 and 19 to 42, which leave row 18 out; MayaLightDirect leaves out row 11
    // in the same way.
    int from, rows;
  } same[] = {{"ZethScene", "ZethSceneAsset", 0, 65},
              {"SettingsColorMapping", "SettingsColorMappingModo", 0, 11},
              {"MtlWrapper", "MtlWrapperMaya", 0, 30},
              {"LightDirect", "LightDirectModo", 0, 34},
              {"LightIES", "LightIESMax", 0, 42},
              {"RenderChannelCoat", "RenderChannelCoatReflection", 0, 11},
              {"RenderChannelSheenReflection", "RenderChannelCoatReflection", 0, 11},
              {"RenderChannelSheen", "RenderChannelCoatReflection", 0, 11},
              {"RenderChannelLightSelect", "RenderChannelCoatReflection", 0, 11},
              {"Instancer", "Instancer2", 0, 25},
              {"GeomMeshLoader", "GeomMeshLoader1", 0, 4},
              {"GeomMeshTest", "GeomMeshLoader1", 0, 4},
              {"GeomBifrost", "TexOpenVDB", 0, 6},
              {"VolumeFog", "VolumeScatterFog", 0, 7},
              {"CameraLensSystem", "CameraPhysical", 0, 18},
              {"CameraLensSystem", "CameraPhysical", 19, 24},
              // Every light begins with the common block.
              {"LightDome", "LightOmni", 0, 27},
              {"LightIESMax", "LightOmni", 0, 27},
              {"MayaLightDirect", "LightOmni", 0, 11},
              {"MayaLightDirect", "LightOmni", 12, 23}};
  for (const Same& s : same) {
    std::vector<std::string> a = rowsOf(host, s.type), b = rowsOf(host, s.of);
    // Both lists must reach the end of the range before they are indexed, since operator[] does
    // not check.
    ASSERT_GE(a.size(), static_cast<size_t>(s.from + s.rows)) << s.type;
    ASSERT_GE(b.size(), static_cast<size_t>(s.from + s.rows)) << s.of;
    for (int i = s.from; i < s.from + s.rows; ++i) EXPECT_EQ(a[i], b[i]) << s.type << " against " << s.of;
  }
  // The loop found rows 0 to 24 equal and both lists have 26, so row 25 is the only one that
  // differs: use_time_instancing, false by default in Instancer and true in Instancer2.
  EXPECT_NE(rowsOf(host, "Instancer")[25], rowsOf(host, "Instancer2")[25]);
  EXPECT_TRUE(
      startsWith(host.row("Instancer", "use_time_instancing"), "use_time_instancing bool one false "));
  EXPECT_TRUE(
      startsWith(host.row("Instancer2", "use_time_instancing"), "use_time_instancing bool one true "));
  // The 27 common light rows fill 0 to 26, so this is the first row of the type's own; LightIES
  // has no "intensity" at all.
  EXPECT_EQ(host.type("LightIES")->paramListDesc->findParamIndex("storeWithIrradianceMap"), 27);
  EXPECT_EQ(host.type("LightIES")->paramListDesc->findParamDef("intensity"), nullptr);
  // The fluid textures take the texture block's rows without the GPU-support items.
  EXPECT_EQ(host.type("CdrShaderTex")->paramListDesc->findParamDef("compatibility_with")->hints,
            "enum=(0:Max;1:Maya); startRollout=(Common)");
  for (const std::string& r : rowsOf(host, "CdrShaderFoamTex"))
    EXPECT_EQ(r.find("gpuSupport"), std::string::npos) << r;
}

// What a reader answers for a parameter the scene left out, against the registered
// default; "" when they agree.
std::string readBackMismatch(ZUtils::ZethPlugin* instance, const ZethParameterDef& def) {
  using namespace zedx;
  // The readers look a parameter up by name, so for a name registered twice both rows are checked
  // against the same answer.
  const char* name = def.name.c_str();
  const ZUtils::ZethDefaultValue& v = def.defaultValue;
  std::ostringstream out;
  // Outputs, generic lists and plug-in links have no default to read back, so an instance left
  // bare must hold nothing for them. They return here and never reach the switch, whatever kind an
  // output has.
  if (def.isOutput || def.type == ZUtils::paramList || def.type == ZUtils::paramPlugin) {
    if (instance->getParameter(name)) out << "holds a value";
    if (def.type == ZUtils::paramPlugin && getPluginParam(instance, name)) out << "links a plug-in";
    return out.str();
  }
  switch (def.type) {
    // Booleans share the integer reader, and their default is kept in the same field, v.i.
    case ZUtils::paramInt:
    case ZUtils::paramBool:
      if (getIntParam(instance, name) != v.i) out << getIntParam(instance, name) << " != " << v.i;
      break;
    case ZUtils::paramFloat:
    case ZUtils::paramTextureFloat:
      // A default of none reads as 0. In BRDFBlinn, reflectionGlossiness_tex is registered with -1
      // and must read -1, while hilightGlossiness_tex has none and must read 0.
      if (getFloatParam(instance, name) != (def.hasDefault ? v.f : 0)) out << getFloatParam(instance, name);
      break;
    case ZUtils::paramDouble:
      // The reader answers in float, so the default is narrowed first; a double such as 0.1 would
      // otherwise differ from its own float.
      if (getFloatParam(instance, name) != static_cast<float>(v.d)) out << getFloatParam(instance, name);
      break;
    case ZUtils::paramColor:
      if (!(getColorParam(instance, name) == v.c)) out << "colour differs";
      break;
    case ZUtils::paramAColor:
    case ZUtils::paramTexture:
      // Without a default the expected colour is black with a fourth component of 1, which is not
      // the same as a registered (0, 0, 0, 0) like that of BRDFLight's color.
      if (!(getAColorParam(instance, name) == (def.hasDefault ? v.ac : ZUtils::AColor{0, 0, 0, 1})))
        out << "colour differs";
      break;
    case ZUtils::paramVector:
      if (!(getVectorParam(instance, name) == v.v)) out << "vector differs";
      break;
    case ZUtils::paramMatrix:
      // Read through the transform reader, of which only the matrix part is compared.
      if (!(getTransformParam(instance, name).m == v.t.m)) out << "matrix differs";
      break;
    case ZUtils::paramTransform:
      if (!(getTransformParam(instance, name) == v.t)) out << "transform differs";
      break;
    case ZUtils::paramString:
      // A null default and an empty one both read as "", so this case cannot tell them apart; the
      // test below looks at stringIsNull for that.
      if (getStringParam(instance, name) != ZUtils::RefString(v.s.c_str())) out << "string differs";
      break;
    default:  // texture kinds the readers take no default of: nothing may be stored
      if (instance->getParameter(name)) out << "holds a value";
  }
  return out.str();
}

// Writes a scene with one empty block for each type, parses it, and reads every parameter back
// through the readers a plug-in would use. This ties the registered defaults to what is seen when
// a scene leaves a parameter out.
TEST(DescriptorTypes, ABareInstanceOfEveryTypeParsesAndReadsItsDefaults) {
  Loaded host;
  std::string text;
  // The number in the name is the index into descs, which leads from an instance back to its
  // descriptor. The first block has the form "TYPE bare0 { }".
  for (size_t i = 0; i < host.descs.size(); ++i)
    text += std::string(host.descs[i]->getName()) + " bare" + std::to_string(i) + " {\n}\n\n";
  ZUtils::ZethScene scene{host.manager, nullptr, ZUtils::ZethScene::modeParsing};
  // The first error is added to the message only if there is one, as front() on an empty list is
  // undefined.
  ASSERT_EQ(scene.parseText(text.data(), text.size(), "every_type.zescene"), 0)
      << (scene.errors().empty() ? "" : scene.errors().front().text().c_str());
  EXPECT_TRUE(scene.errors().empty());
  // As many instances as blocks: none was dropped, and none was created besides.
  ASSERT_EQ(scene.instanceCount(), static_cast<int>(host.descs.size()));

  int read = 0;
  for (size_t i = 0; i < host.descs.size(); ++i) {
    std::string name = "bare" + std::to_string(i);
    ZUtils::ZethPlugin* instance = ZUtils::zethPluginOf(scene.findInstanceByName(name.c_str()));
    ASSERT_NE(instance, nullptr) << name;
    // An assertion, because reading one type's parameters from an instance of another would only
    // give misleading differences.
    ASSERT_STREQ(getPluginTypeName(instance), host.descs[i]->getName());
    auto* desc = static_cast<ZethPluginDesc*>(host.descs[i]);
    // Advances read along with p, so it ends as the number of parameters checked. A type without a
    // list is passed over.
    for (int p = 0; desc->paramListDesc && p < desc->paramListDesc->getNumParams(); ++p, ++read) {
      const ZethParameterDef& def = *desc->paramListDesc->getParamDef(p);
      EXPECT_EQ(readBackMismatch(instance, def), "") << desc->getName() << "." << def.name.c_str();
    }
  }
  int registered = 0;
  for (PluginDesc* d : host.descs)
    if (auto* z = static_cast<ZethPluginDesc*>(d); z->paramListDesc)
      registered += z->paramListDesc->getNumParams();
  // The total is summed separately from the lists, so a loop that skipped parameters would be
  // noticed.
  EXPECT_EQ(read, registered);
  // Null and empty string defaults stay apart, though a reader answers "" for both.
  auto* metadata = static_cast<ZethPluginDesc*>(host.type("SceneMetadata"));
  EXPECT_TRUE(metadata->paramListDesc->findParamDef("name")->defaultValue.stringIsNull);
  EXPECT_FALSE(host.type("InfoRenderEngine")->paramListDesc->findParamDef("host")->defaultValue.stringIsNull);
}

TEST(DescriptorTypes, SharedListsAreEqualRowForRowTextsIncluded) {
  Loaded host;
  struct Prefix {
    const char* type;
    const char* of;
    // How many rows from the start must be equal; after that the lists may differ.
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
    // Without this, getline past the end of both lists would leave two empty strings that compare
    // equal. If only the second list is too short, its empty line fails against the printed row.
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
  // The 34 shared rows fill 0 to 33, so gtr_gamma is the first row BRDFGGX adds.
  EXPECT_EQ(host.type("BRDFGGX")->paramListDesc->findParamIndex("gtr_gamma"), 34);
}

TEST(DescriptorTypes, InterfacesAndEmptyLists) {
  Loaded host;
  // BRDFToonMtl's 137 parameters are the 96 it shares with BRDFZethMtl and 41 of its own.
  host.expectTypeLines({{"ZEScansZoneElement", "type ZEScansZoneElement 2012111433 EXT_RENDER_CHANNEL 2"},
                        {"TexNormalBump", "type TexNormalBump 2020032502 EXT_TEXTURE_COLOR 15"},
                        {"BakeView", "type BakeView 2007070101 EXT_RENDER_VIEW 23"},
                        {"RawBitmapBuffer", "type RawBitmapBuffer 2010101801 EXT_BITMAP_BUFFER 15"},
                        {"FilterPoint", "type FilterPoint 2014080107 none 0"},
                        {"FilterCatmullRom", "type FilterCatmullRom 2005052605 none 0"},
                        {"BRDFToonMtl", "type BRDFToonMtl 201802191551 EXT_BRDF 137"}});

  // An empty list is still a list: instances exist and hold no values.
  ZethPluginDesc* point = host.type("FilterPoint");
  ASSERT_NE(point->paramListDesc, nullptr);
  Plugin* filter = host.manager->newPlugin("FilterPoint", nullptr, 0);
  ASSERT_NE(filter, nullptr);
  auto* params = ZUtils::zethPluginOf(filter);
  ASSERT_NE(params, nullptr);
  // The instance has a list object of its own even with nothing registered, so code may ask it for
  // a count or a name without a special case.
  ASSERT_NE(params->paramList, nullptr);
  EXPECT_EQ(params->paramList->getNumParams(), 0);
  // A name the type does not register gives null, not a default.
  EXPECT_EQ(params->getParameter("size"), nullptr);
  EXPECT_EQ(filter->newInterface(EXT_BRDF), nullptr);
  host.manager->deletePlugin(filter);

  Plugin* channel = host.manager->newPlugin("ZEScansPMaskElement", nullptr, 0);
  ASSERT_NE(channel, nullptr);
  // The same marker as in the scene types' test, again compared only as a number.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(channel->newInterface(EXT_RENDER_CHANNEL)), 0xDEADu);
  EXPECT_EQ(channel->newInterface(EXT_BRDF), nullptr);
  host.manager->deletePlugin(channel);
}

}  // namespace
