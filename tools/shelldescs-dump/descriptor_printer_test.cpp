// The text form of descriptors: kinds, counts, defaults and texts exactly as registered.

#include "descriptor_printer.h"

#include <gtest/gtest.h>

#include "zeth/parameters.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

// Answers EXT_ZETH_PLUGIN as well as two listed interfaces, so the type line test also shows that
// this id is left out.
class FakeDesc : public ZethPluginDesc {
 public:
  PluginID getPluginID() override { return 201802191551ULL; }
  // The tests only read the description and never create a plugin.
  Plugin* newPlugin(void*) override { return nullptr; }
  bool supportsInterface(InterfaceID id) override {
    return id == EXT_ZETH_PLUGIN || id == EXT_LIGHT || id == EXT_UVW_GENERATOR;
  }
  const char* getName() override { return "Fake"; }
};

// Registers one parameter for each case of the row format and compares the whole text, so a change
// in spacing, order or escaping fails here.
TEST(DescriptorPrinter, RowsShowKindsCountsDefaultsAndTexts) {
  ZethParameterListDesc d;
  // The smallest int checks the sign and full range, and the two blanks check that spaces inside a
  // text are kept.
  d.addParamInt("frame_number", INT32_MIN, -1, "two  blanks", nullptr);
  d.setParamAliases("frame_number", "frame");
  d.addParamFloat("blur", 0.333333f, -1, nullptr, "minValue=(0.0)");
  d.addParamFloat("far", 1e18f, 0, "", "");
  d.addParamBool("on", true, 3, nullptr, nullptr);
  // One value covers a backslash, a tab, quotes and a control byte. The hex escape stands last
  // because it would take in any hex digits that followed.
  d.addParamString("path", "C:\\temp\t\"x\"\x01", -1, nullptr, nullptr);
  d.addParamString("space", nullptr, -1, nullptr, nullptr);
  d.addParamTexture("tex", -1, nullptr, nullptr);
  // A default of all zeros must print its four numbers, unlike the texture before it, which has no
  // default and prints none.
  d.addParamTexture("exit", AColor{0, 0, 0, 0}, -1, nullptr, nullptr);
  d.addParamTransform("placed", 1, Transform{}, -1, nullptr, nullptr);
  // The matrix is the identity but the offset is not, so the short word identity must not appear.
  d.addParamTextureTransform("moved", Transform{Matrix{}, Vector{0, 0, 2}}, -1, nullptr, nullptr);
  d.addParamMatrix("scaled", Matrix{{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, -1, nullptr, nullptr);
  d.addParamPlugin("bump_tex", 0, -1, nullptr, nullptr);
  d.addParamPlugin("volume", EXT_VOLUME, 0, nullptr, nullptr);
  // An id with no name shows up in hexadecimal inside the plugin kind.
  d.addParamPlugin("odd", 0x1234, -1, nullptr, nullptr);
  d.addOutputParamTextureFloat("out_alpha", "The alpha", nullptr);
  d.addParam("map_channels", paramList, 0, nullptr, nullptr);
  EXPECT_EQ(parameterLines(d),
            "  0 frame_number int one -2147483648 \"two  blanks\" null\n"
            "  alias frame_number frame\n"
            "  1 blur float one 0.333333 null \"minValue=(0.0)\"\n"
            "  2 far float list 1e+18 \"\" \"\"\n"
            "  3 on bool 3 true null null\n"
            "  4 path string one \"C:\\\\temp\\t\\\"x\\\"\\x01\" null null\n"
            "  5 space string one null null null\n"
            "  6 tex texture one none null null\n"
            "  7 exit texture one (0, 0, 0, 0) null null\n"
            "  8 placed transform(1) one identity null null\n"
            "  9 moved texture_transform one (1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2) null null\n"
            "  10 scaled matrix one (2, 0, 0, 0, 1, 0, 0, 0, 1) null null\n"
            "  11 bump_tex plugin(any) one none null null\n"
            "  12 volume plugin(EXT_VOLUME) list none null null\n"
            "  13 odd plugin(0x1234) one none null null\n"
            "  14 out_alpha output_texture_float - - \"The alpha\" null\n"
            "  15 map_channels mixed list none null null\n");
}

TEST(DescriptorPrinter, TypeLineNamesTheInterfacesInTableOrderAndCounts) {
  FakeDesc desc;
  ZethParameterListDesc params;
  params.addParamFloat("size", 1.5f, -1, nullptr, nullptr);
  params.setParamAliases("size", "width");
  desc.paramListDesc = &params;
  EXPECT_EQ(typeLine(&desc), "type Fake 201802191551 EXT_LIGHT,EXT_UVW_GENERATOR 1");
  DumpTotals totals;
  EXPECT_EQ(printType(&desc, false, totals), "type Fake 201802191551 EXT_LIGHT,EXT_UVW_GENERATOR 1\n");
  // The first call left the rows out and this one includes them. Totals of 2 for one parameter and
  // one alias show that both calls count alike.
  printType(&desc, true, totals);
  EXPECT_EQ(totals.types, 2);
  EXPECT_EQ(totals.parameters, 2);
  EXPECT_EQ(totals.aliases, 2);
  // params was declared after desc and is destroyed first, so the pointer is cleared before it can
  // dangle.
  desc.paramListDesc = nullptr;
}

TEST(DescriptorPrinter, InterfaceNamesUseTheDescriptorLibrarysWords) {
  EXPECT_EQ(interfaceText(EXT_TEXTURE_COLOR), "EXT_TEXTURE_COLOR");
  EXPECT_EQ(interfaceText(EXT_UVW_GENERATOR), "EXT_UVW_GENERATOR");
  EXPECT_EQ(interfaceText(EXT_MATERIAL), "EXT_MATERIAL");
  // This id is in none of the name sources and reaches the hexadecimal fallback.
  EXPECT_EQ(interfaceText(0xABCDEF012345ULL), "0xABCDEF012345");
  EXPECT_EQ(quotedText(nullptr), "null");
  EXPECT_EQ(quotedText(""), "\"\"");
}

}  // namespace
