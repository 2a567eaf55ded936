// The texture types: the parameter blocks their users begin with (against the
// blocks' own transcription in testdata/), the lists they share, their interface
// sets and the edge cases of their tables, and bare instances in a scene.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "plugin/parameter_readers.h"
#include "types_test_host.h"
#include "zeth/scene.h"

namespace {

using ZUtils::ZethPluginDesc;

// testdata/texture_block_users.txt: the rows each block form adds, and its users.
struct BlockUsers {
  // Row texts are kept whole, in file order, because prefix() builds a list that is compared index
  // by index. Keys are the form names common, mapped, wrap and tile; the last two hold the single
  // extra row that sets them apart from mapped.
  std::map<std::string, std::vector<std::string>> rows;  // by form
  std::map<std::string, std::string> formOf;             // by type
  std::map<std::string, int> declared;                   // users per form, as the file says

  // The rows a type of the form begins with.
  std::vector<std::string> prefix(const std::string& form) const {
    // Each form starts from a copy of the common rows, and at() throws for a form the file never
    // gave rows to, so a gap in the test data cannot pass as an empty block. For wrap the result
    // is 13 common rows, uvwgen at 13, the wrap row at 14 and the other 14 mapped rows at 15 to
    // 28, which makes 29.
    std::vector<std::string> out = rows.at("common");
    if (form == "common") return out;
    const std::vector<std::string>& mapped = rows.at("mapped");
    // The mapped rows are split after their first one because the extra row of wrap and tile sits
    // between uvwgen and the rest. Appending it at the end would give the right length but shift
    // every row from 14 on.
    out.push_back(mapped.front());  // uvwgen
    // Only row 0 of the form's own list is used, so a form other than common and mapped adds
    // exactly one row.
    if (form != "mapped") out.push_back(rows.at(form).at(0));
    out.insert(out.end(), mapped.begin() + 1, mapped.end());
    return out;
  }
};

// Parses the file into the three maps in one pass. A line without indent is a header of section,
// form and count, and the indented lines below it belong to that header until the next one. Under
// a rows header they are parameter rows; under any other header they are type names mapped to the
// current form.
BlockUsers readBlockUsers() {
  BlockUsers b;
  std::ifstream in(PROSKET_BLOCK_USERS);
  // EXPECT and not ASSERT, since the fatal macros return without a value and so do not compile in
  // a function that returns one. With an unreadable file the maps stay empty, and the caller's
  // size check then stops the test.
  EXPECT_TRUE(in) << PROSKET_BLOCK_USERS;
  // Both live outside the loop because an indented line carries neither; it relies on the values
  // the last header left here.
  std::string section, form;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Exactly two characters are stripped and the remainder is kept verbatim, including further
    // spaces, since the rows are later compared as whole strings.
    if (line.compare(0, 2, "  ") == 0) {
      if (section == "rows")
        b.rows[form].push_back(line.substr(2));
      else
        b.formOf[line.substr(2)] = form;
      continue;
    }
    // Extraction order matters: section and form overwrite the state the indented lines depend on.
    // A header with no number leaves count at 0, which does no harm for rows headers because their
    // count is not stored.
    std::istringstream words(line);
    int count = 0;
    words >> section >> form >> count;
    if (section == "users") b.declared[form] = count;
  }
  return b;
}

// Pins the size of each of the 34 families as the counts file declares it. The numbers add up to
// 260, the total that the bare instance test finds by counting type lines in the same file, so a
// type added to a family means changing both places.
TEST(TextureTypes, FamiliesHoldTheirPartsTypes) {
  std::ifstream in(PROSKET_EXPECTED_COUNTS);
  std::map<std::string, int> size;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string head, family;
    int n = 0;
    // Only lines of the form "family name number" are taken. The same file also holds lines that
    // start with a family name followed by a type, and these are skipped here because their first
    // word is not "family".
    if (words >> head >> family >> n && head == "family") size[family] = n;
  }
  const std::pair<const char*, int> families[] = {{"textures_lights_sky_distance", 10},
                                                  {"textures_xsi_color_ops", 13},
                                                  {"textures_xsi_mapped", 10},
                                                  {"textures_geometry_samplers", 9},
                                                  {"textures_curves_math", 10},
                                                  {"textures_operators", 10},
                                                  {"textures_switches", 9},
                                                  {"textures_curves_ramps", 6},
                                                  {"textures_procedural_billboard", 6},
                                                  {"textures_shading_state", 5},
                                                  {"textures_external_data", 7},
                                                  {"textures_bitmap", 7},
                                                  {"textures_layered_multi", 7},
                                                  {"textures_patterns", 8},
                                                  {"textures_softbox", 1},
                                                  {"textures_operators_particles", 9},
                                                  {"textures_modo_processing", 19},
                                                  {"textures_modo_uvw_materials", 10},
                                                  {"textures_maya_procedural", 6},
                                                  {"textures_hair_fluid", 9},
                                                  {"textures_particle_user_data", 7},
                                                  {"textures_maya_utility", 12},
                                                  {"textures_maya_placement", 2},
                                                  {"textures_max_utility", 10},
                                                  {"textures_composite_logic", 12},
                                                  {"textures_procedural_physical", 6},
                                                  {"textures_vertex_color_stencil", 5},
                                                  {"textures_conversion_wrappers", 8},
                                                  {"textures_max_gradients_tiles", 4},
                                                  {"textures_max_noise", 7},
                                                  {"textures_max_compositing", 8},
                                                  {"textures_color_correction", 3},
                                                  {"textures_bercon_wood_noise", 2},
                                                  {"textures_bercon_tile_grad", 3}};
  // operator[] yields 0 for a family the file lacks, and since every expected size is at least 1,
  // a missing family or an unreadable file shows up as a failure and not as a crash.
  for (const auto& [family, n] : families) EXPECT_EQ(size[family], n) << family;
}

TEST(TextureTypes, BlockUsersBeginWithTheBlocksTextsIncluded) {
  Loaded host;
  BlockUsers blocks = readBlockUsers();
  // formOf is keyed by type, so a type listed twice counts once and makes this total fall short.
  // 81 is the sum of the users per form below: 40 + 13 + 3 + 25.
  ASSERT_EQ(blocks.formOf.size(), 81u);
  const std::map<std::string, int> users = {{"mapped", 40}, {"wrap", 13}, {"tile", 3}, {"common", 25}};
  EXPECT_EQ(blocks.declared, users);
  // Own parameters start where the block ends: 13, 28 or 29 counting from 0.
  const std::map<std::string, size_t> ownFrom = {{"common", 13}, {"mapped", 28}, {"wrap", 29}, {"tile", 29}};
  // Checks each listed type against the block of its form. The ASSERTs inside end the whole test
  // at the first bad type, while a differing row is only recorded and the loop goes on.
  for (const auto& [type, form] : blocks.formOf) {
    ASSERT_NE(host.type(type), nullptr) << type;
    std::vector<std::string> expected = blocks.prefix(form);
    // Tests the transcription before it is used: a row lost from the data file is reported here by
    // form, not as a string of mismatches in every type that uses it.
    ASSERT_EQ(expected.size(), ownFrom.at(form)) << form;
    std::vector<std::string> rows = host.rows(type);
    // The type may have rows of its own after the block, so only a minimum is required. It must be
    // fatal, as the next loop indexes rows up to the length of the block.
    ASSERT_GE(rows.size(), expected.size()) << type;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << type << " row " << i;
  }

  // And no type outside the list begins with the common block.
  const std::string first = blocks.rows.at("common").front();
  // The reverse direction: going through every loaded descriptor catches a type that starts with
  // the block but was left out of the list. The first row alone serves as the mark, compared as
  // full text, so another parameter that merely has the same name does not count.
  for (PluginDesc* d : host.descs) {
    std::vector<std::string> rows = host.rows(d->getName());
    // The empty check has to come first, since some types have no parameters at all, such as
    // TexParticleId, and front() on an empty vector is undefined.
    if (!rows.empty() && rows.front() == first) {
      EXPECT_EQ(blocks.formOf.count(d->getName()), 1u) << d->getName();
    }
  }
}

// Each entry says that the first rows of one type equal those of another in name, kind, default
// and texts. Some cover a whole list: 52 is all of LightDirectMax and 29 is all of
// TexCustomBitmap, while TexBitmap goes on with a thirtieth row. Changing a shared row for one
// type only breaks the pair.
TEST(TextureTypes, SharedListsAreEqualRowForRow) {
  Loaded host;
  struct Prefix {
    const char* type;
    const char* of;
    size_t rows;
  } prefixes[] = {{"LightSpotMax", "LightDirectMax", 52},
                  {"LightOmniMax", "LightDirectMax", 47},
                  {"SunLight", "TexSky", 16},
                  {"TexMulti", "TexMultiFloat", 10},
                  {"TexXSIWeightmapColorLookup", "TexXSIVertexColorLookup", 4},
                  {"TexXSIWeightmapLookup", "TexXSIVertexColorLookup", 4},
                  {"TexCustomBitmap", "TexBitmap", 29}};
  for (const Prefix& p : prefixes) {
    std::vector<std::string> a = host.rows(p.type), b = host.rows(p.of);
    // Both lengths are checked fatally because begin() + rows past the end of either vector would
    // be undefined.
    ASSERT_GE(a.size(), p.rows) << p.type;
    ASSERT_GE(b.size(), p.rows) << p.of;
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + p.rows),
              std::vector<std::string>(b.begin(), b.begin() + p.rows))
        << p.type << " against " << p.of;
  }
  // LightOmniMax leaves the shared list after 47 rows and ends with its own. The trailing space is
  // part of the 14 characters compared, so a longer name with the same start would not match.
  EXPECT_EQ(host.rows("LightOmniMax").back().substr(0, 14), "shadowRadius2 ");
  // The two multi textures part over this parameter: same name, but a colour texture with a colour
  // default in one and a float texture with default 0 in the other. It therefore cannot lie within
  // their 10 shared rows.
  EXPECT_EQ(host.row("TexMulti", "default_texture"),
            "default_texture texture one (0.5, 0.5, 0.5, 1) \"The default texture color\" null");
  EXPECT_EQ(host.row("TexMultiFloat", "default_texture"),
            "default_texture texture_float one 0 \"The default float texture color\" null");
  EXPECT_EQ(host.row("SunLight", "enabled"), "enabled bool one true null null");
  // Indices count from 0, so the 16 rows shared with TexSky take 0 to 15 and enabled is the first
  // row SunLight adds.
  EXPECT_EQ(host.type("SunLight")->paramListDesc->findParamIndex("enabled"), 16);
}

TEST(TextureTypes, InterfaceSetsAndIds) {
  Loaded host;
  // Each expected line reads: the word type, the name, the plugin ID in decimal, the interfaces
  // joined by commas or none, and the number of parameters. Outputs count as parameters too, as
  // the rows of TexSampler show.
  host.expectTypeLines({
      {"LightDirectMax", "type LightDirectMax 2009032103 EXT_LIGHT,EXT_UVW_GENERATOR 52"},
      {"LightAmbientMax", "type LightAmbientMax 2010050801 EXT_LIGHT 5"},
      {"VolumeAerialPerspective", "type VolumeAerialPerspective 2015060311 EXT_VOLUME 9"},
      {"TexCurvature", "type TexCurvature 201308280 EXT_TEXTURE_COLOR 7"},
      {"TexXSIVertexColorLookup", "type TexXSIVertexColorLookup 2011102718 EXT_TEXTURE_COLOR 4"},
      {"TexXSIWeightmapColorLookup",
       "type TexXSIWeightmapColorLookup 2011050811 EXT_TEXTURE_COLOR,EXT_TEXTURE_FLOAT 4"},
      {"TexXSIWeightmapLookup",
       "type TexXSIWeightmapLookup 2011020811 EXT_TEXTURE_COLOR,EXT_TEXTURE_FLOAT 4"},
      {"TexRemap", "type TexRemap 200704170 EXT_TEXTURE_COLOR,EXT_TEXTURE_FLOAT 38"},
      {"TexSampler", "type TexSampler 2005072201 EXT_TEXTURE_FLOAT 58"},
      {"TexRgbaSplit", "type TexRgbaSplit 2012120657 none 4"},
      {"TexParticleSampler", "type TexParticleSampler 2010051401 none 18"},
      {"UVWGenSwitch", "type UVWGenSwitch 2011120246 EXT_UVW_GENERATOR 3"},
      {"ExtMapChannels", "type ExtMapChannels 2017140716 EXT_MAP_CHANNELS 1"},
      {"TexSwitchMatrix", "type TexSwitchMatrix 2010100105 EXT_TEXTURE_MATRIX 3"},
      {"TexVectorOp", "type TexVectorOp 2005072202 EXT_TEXTURE_VECTOR 13"},
      {"TexPtex", "type TexPtex 20100607000 EXT_TEXTURE_COLOR 31"},
      {"TexVoxelData", "type TexVoxelData 538051842 EXT_TEXTURE_FLOAT 9"},
      {"TexRemapFloat", "type TexRemapFloat 538121488 EXT_TEXTURE_FLOAT 3"},
      {"TexInvert", "type TexInvert 20050418401 EXT_TEXTURE_COLOR 3"},
      {"TexParticleId", "type TexParticleId 2012071249 EXT_TEXTURE_INT 0"},
      {"TexParticleDiffuse", "type TexParticleDiffuse 2008062501 EXT_TEXTURE_COLOR 0"},
  });
  // The ID is larger than 4294967295, the most 32 bits can hold. Narrowed anywhere on the way it
  // would come out as 2920737816, so the literal and the getter both have to stay 64 bits wide.
  EXPECT_EQ(host.type("TexPtex")->getPluginID(), 20100607000ull);  // whole, not cut to 32 bits
  // The same ID as in the table above, written in hexadecimal: 0x20120502 is 538051842.
  EXPECT_EQ(host.type("TexVoxelData")->getPluginID(), 0x20120502ull);

  // The sampler's outputs are of every kind, yet it answers the float interface only.
  Plugin* sampler = host.manager->newPlugin("TexSampler", nullptr, 0);
  // Fatal, because the calls below go through the pointer.
  ASSERT_NE(sampler, nullptr);
  // The returned pointer is only compared as an integer with a marker value and is not
  // dereferenced, so it need not point to a real object.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sampler->newInterface(EXT_TEXTURE_FLOAT)), 0xDEADu);
  EXPECT_EQ(sampler->newInterface(EXT_TEXTURE_VECTOR), nullptr);
  EXPECT_EQ(sampler->newInterface(EXT_TEXTURE_COLOR), nullptr);
  // The instance came from the manager and goes back through it. The checks above are non-fatal,
  // so this line is reached even when one of them fails.
  host.manager->deletePlugin(sampler);
  // The descriptor can be asked without making an instance. These two types have the same 4 rows,
  // so the interface set is what tells them apart.
  EXPECT_FALSE(host.type("TexXSIVertexColorLookup")->supportsInterface(EXT_TEXTURE_FLOAT));
  EXPECT_TRUE(host.type("TexXSIWeightmapLookup")->supportsInterface(EXT_TEXTURE_FLOAT));
}

TEST(TextureTypes, EdgeCasesOfTheirTables) {
  Loaded host;
  // A row reads: name, kind, one or list, default, description, then the hint text, with null
  // where a text is absent. An empty expected string means the type has no parameter of that name,
  // which pins spellings: TexLeather has spottyness and not spottiness, SunLight has shadow_color
  // and not shadowColor.
  host.expectRows({
      {"TexXSIRipple", "color1", "color1 texture one (1, 1, 1, 1) null null"},
      // The vein types' scale is a colour, although it scales coordinates.
      {"TexXSIVein", "scale", "scale color one (1, 1, 1) \"UVW coordinates scale\" null"},
      {"TexXSIFabric", "scale", "scale color one (1, 1, 1) \"UVW coordinates scale\" null"},
      {"TexXSIFlagstone", "scale", "scale color one (1, 1, 1) \"UVW coordinates scale\" null"},
      {"TexFloatOp", "mode",
       "mode int one 2 \"Which output should be used as the default output of the texture\\n0=Product; "
       "1=Ratio; "
       "2=Sum; 3=Difference; 4=Power; 5=Sin; 6=Cos; 7=Min; 8=Max; 9=abs; 10=ceil; 11=exp; 12=floor; 13=log; "
       "14=log10; 15=sqrt; 16=fmod; 17=average; 18=tan; 19=asin; 20=acos; 21=atan; 22=atan2\" "
       "\"enum=(0:Product;1:Ratio;2:Sum;3:Difference;4:Power;5:Sin;6:Cos;7:Min;8:Max;9:abs;10:ceil;11:exp;"
       "12:floor;13:log;14:log10;15:sqrt;16:fmod;17:average;18:tan;19:asin;20:acos;21:atan;22:atan2)\""},
      {"TexAColorOp", "result_alpha",
       "result_alpha texture_float one 1 \"The alpha for the result; if not specified, the resulting alpha "
       "taken "
       "from the first color)\" null"},
      // Default 0 (result_a); the enum stops at 9 while the text goes on to 11.
      {"TexAColorOp", "mode",
       "mode int one 0 \"Which output should be used as the default output of the texture (0 - result_a, "
       "1 - result_b, 2 - product, 3 - sum, 4 - difference, 5 - power, 6 - division, 7 - Minimum, 8 - "
       "Maximum, 9 - absolute difference), 10 - Lower intensity color, 11 - Greater intensity color\" "
       "\"enum=(0:result_a;1:result_b;2:product;3:sum;4:difference;5:power;6:division;7:minimum;8:maximum;"
       "9:absolute difference)\""},
      {"TexColorSwitch", "switch_value",
       "switch_value texture_int one 0 \"Accepts a varying set of integer values that control which Case's "
       "Input "
       "gets evaluated\" null"},
      {"TexColorSwitch", "color7", "color7 texture one none null null"},
      {"TexColorSwitch", "value7", "value7 int one 7 null null"},
      {"TexColor8Mix", "inuse7", "inuse7 bool one false null null"},
      {"TexSwitchMatrix", "default_texture", "default_texture texture_matrix one identity null null"},
      {"TexSwitchTransform", "default_texture", "default_texture texture_transform one identity null null"},
      {"TexDirt", "black_color",
       "black_color texture one (0, 0, 0, 0) \"Specifies the color that is returned by the texture for "
       "occluded "
       "areas (areas where a surface's ambient lighting is limited or blocked).\" null"},
      // Below its own minimum, registered as given.
      {"TexPtex", "a_channel",
       "a_channel int one -1 \"The index of the channel which will be used as a alpha channel.\" "
       "\"minValue=(0)\""},
      {"TexOCIO", "context_keys", "context_keys string list null \"List of context key names\" null"},
      {"TexForestColor", "tint_mode",
       "tint_mode int one 0 null \"enum = (0:Calculate Tint using gradient map; 1:Claculate Tint using "
       "texture)\""},
      {"TexSoftbox", "grad_vert_pos", "grad_vert_pos mixed one none \"Vertical gradient positions\" null"},
      {"TexSoftbox", "grad_vert",
       "grad_vert plugin(EXT_REMAP_FLOAT_TO_COLOR) one none \"The V Vignette gradient.\" null"},
      {"TexLeather", "spottyness", "spottyness texture_float one 0.5 null \"minValue=(0)\""},
      {"TexLeather", "spottiness", ""},
      {"TexNoise", "inflection", "inflection int one 0 \"1: inflected, 0: not inflected\" null"},
      {"SunLight", "shadow_color", "shadow_color color one (0, 0, 0) null null"},
      {"SunLight", "shadowColor", ""},
      {"SunLight", "blend_angle",
       "blend_angle float one 5.739171 null \"minValue=(0.0), maxValue=(90.0), quantityType=(angle), "
       "units=(degrees)\""},
      {"TexCellular", "fractal_iterations",
       "fractal_iterations float one 3 null \"enable=((::type=0; ::type=1), ::fractal=1), minValue=(1), "
       "maxValue=(100)\""},
      {"LightDirectMax", "hotspot",
       "hotspot float one 0 \"The hotspot, in radians\" \"minValue=(0), maxValue=(3.14159265359)\""},
      {"LightDirectMax", "transform", "transform transform(1) one identity null null"},
      {"TexSampler", "transform",
       "transform transform one identity \"The relative coordinate system to use.\" null"},
      {"TexSampler", "camToWorld",
       "camToWorld output_texture_transform - - \"The transformation from camera to world space\" null"},
      {"TexInvert", "invert_alpha", "invert_alpha bool one false null null"},
      {"TexBitmap", "bitmap",
       "bitmap plugin(EXT_BITMAP_BUFFER) one none \"A BitmapBuffer or RawBitmapBuffer providing the pixel "
       "values\" null"},
      {"TexCustomBitmap", "bitmap", ""},
  });
  // A list of mixed kinds, with no default.
  EXPECT_EQ(host.row("ExtMapChannels", "map_channels").substr(0, 30), "map_channels mixed list none \"");

  // Positions count from 0 and fix the order of registration, which the row texts alone do not
  // show. TexXSIFlagstone has color2 at 28 ahead of color1 at 29, and TexBitmap has tile at 14,
  // right after uvwgen, with bitmap at 29 as the first row past its 29-row block.
  host.expectPlaces({{"TexXSIFlagstone", "color2", 28},
                     {"TexXSIFlagstone", "color1", 29},
                     {"TexBitmap", "bitmap", 29},
                     {"TexBitmap", "tile", 14},
                     {"TexColorSwitch", "value3", 22},
                     {"TexColor8Mix", "inuse7", 48},
                     {"TexNoise", "persistence", 29},
                     {"TexSoftbox", "base_color", 28},
                     {"TexFloatOp", "mode", 25},
                     {"TexSampler", "uv_set_name", 51}});

  // Totals close the lists from the other end. The last inuse7 of TexColor8Mix is at 48, so 49
  // rows mean nothing follows it; in TexColorSwitch value7 falls at 30, hence 31. The two particle
  // types must load with an empty list.
  struct Count {
    const char* type;
    size_t rows;
  } counts[] = {{"TexColor8Mix", 49}, {"TexColorSwitch", 31}, {"TexCustomBitmap", 29},
                {"TexBitmap", 30},    {"TexParticleId", 0},   {"TexParticleDiffuse", 0}};
  for (const Count& c : counts) EXPECT_EQ(host.rows(c.type).size(), c.rows) << c.type;
  EXPECT_EQ(host.rows("TexBitmap").back().substr(0, 7), "bitmap ");
}

// The range rows are distinct parameters, each with its own default.
TEST(TextureTypes, RangeRowsCountThroughTheirCases) {
  Loaded host;
  // Cases run from 0 to 7 and take two rows each, colour then value, starting at 15. Case 3 has
  // color3 at 15 + 6 = 21 and value3 at 22, the place checked in the edge case test. The default
  // of each value is its own case number, so one default repeated over the range would fail from
  // the second case on.
  for (int n = 0; n < 8; ++n) {
    const std::string value = "value" + std::to_string(n);
    EXPECT_EQ(host.row("TexColorSwitch", value), value + " int one " + std::to_string(n) + " null null");
    EXPECT_EQ(
        host.type("TexColorSwitch")->paramListDesc->findParamIndex(("color" + std::to_string(n)).c_str()),
        15 + 2 * n);
  }
  // One text serves all seven layers, so each mode row must carry the identical list. Adjacent
  // literals are joined by the compiler, and the spaces at their ends are part of the expected
  // text.
  const std::string mixModes =
      "\"enum=(0:Mix; 1:RGB Intensity; 2:Hide/Reveal; 3:Add; 4:Add Compensate (Blend); 5:Add Bound; "
      "6:Lighter; "
      "7:Darker; 8:Soft Light; 9:Hard Light; 10:Difference; 11:Hue Offset; 12:Screen)\"";
  for (int n = 1; n <= 7; ++n) {
    const std::string layer = std::to_string(n);
    // Layers are five rows apart: color1 is at 14 and color7 at 44. With inuse7 at 48, the in-use
    // flag closes its layer.
    EXPECT_EQ(host.type("TexColor8Mix")->paramListDesc->findParamIndex(("color" + layer).c_str()), 9 + 5 * n);
    const std::string mode = host.row("TexColor8Mix", "mode" + layer);
    EXPECT_EQ(mode, "mode" + layer + " int one 0 null " + mixModes);
    // Only the first layer carries descriptions.
    EXPECT_EQ(host.row("TexColor8Mix", "inuse" + layer),
              "inuse" + layer + " bool one false " +
                  (n == 1 ? "\"Computes this color, weight, and mixing mode.\" null" : "null null"));
  }
}

// Builds a scene with one empty instance per type, parses it and reads parameters nobody set. This
// shows that the registered defaults reach an instance, where the other tests look at descriptors.
TEST(TextureTypes, BareInstancesParseAndReadTheirDefaults) {
  Loaded host;
  // One bare instance of every type of these families.
  std::ifstream in(PROSKET_EXPECTED_COUNTS);
  std::string scene;
  int types = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string family, type;
    // Picks the lines that start with a family name. The summary lines start with the word family,
    // which is shorter than nine characters; compare() clamps the length, so they simply do not
    // match.
    if (words >> family >> type && family.compare(0, 9, "textures_") == 0) {
      // Yields for example "TexBitmap bare_TexBitmap {", a line break and "}". The name is built
      // from the type, so it is unique as long as the type is listed once, and the lookups below
      // rely on it.
      scene += type + " bare_" + type + " {\n}\n";
      ++types;
    }
  }
  // The sum of the 34 family sizes in the first test. It also keeps an unreadable counts file from
  // passing as an empty scene.
  EXPECT_EQ(types, 260);
  // The scene is declared after host, so it is destroyed first and the manager it was given
  // outlives it.
  ZUtils::ZethScene parsed(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
  // Fatal on a non-zero result, as everything after this reads from the parsed instances.
  ASSERT_EQ(parsed.parseText(scene.data(), scene.size(), "bare.zescene"), 0);
  // Compared with the number of blocks written, so a type that was skipped or two instances merged
  // under one name would show.
  EXPECT_EQ(parsed.instanceCount(), types);

  auto get = [&](const char* name) { return ZUtils::zethPluginOf(parsed.findInstanceByName(name)); };
  ZUtils::ZethPlugin* sw = get("bare_TexColorSwitch");
  ASSERT_NE(sw, nullptr);
  // The default differs from case to case, so reading 3 and 7 shows that each value parameter is
  // found by name and not confused with a neighbour in the range.
  EXPECT_EQ(zedx::getIntParam(sw, "value3"), 3);
  EXPECT_EQ(zedx::getIntParam(sw, "value7"), 7);
  EXPECT_EQ(zedx::getIntParam(sw, "switch_value"), 0);
  EXPECT_EQ(zedx::getIntParam(get("bare_TexFloatOp"), "mode"), 2);
  EXPECT_EQ(zedx::getIntParam(get("bare_TexBitmap"), "tile"), 1);
  EXPECT_EQ(zedx::getIntParam(get("bare_TexNoise"), "wrap"), 1);
  EXPECT_EQ(zedx::getIntParam(get("bare_TexBitmap"), "invert"), 0);
  // 5.739171 has no exact binary form, so the comparison allows the few units in the last place
  // that EXPECT_FLOAT_EQ tolerates.
  EXPECT_FLOAT_EQ(zedx::getFloatParam(get("bare_SunLight"), "blend_angle"), 5.739171f);
  // The parentheses around the colour are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside them would split the macro's arguments.
  EXPECT_EQ(zedx::getAColorParam(get("bare_TexDirt"), "white_color"), (ZUtils::AColor{1, 1, 1, 1}));
  EXPECT_EQ(zedx::getAColorParam(get("bare_TexCellular"), "nouvw_color"),
            (ZUtils::AColor{0.5f, 0.5f, 0.5f, 1}));
}

}  // namespace
