// The pass-through table: its four kinds of entries and exact lookups.
#include "renderer/materials/texture_pass_through.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first expectation holds only while nothing in the process has built the table, which cannot
// be emptied again. This test therefore has to stay ahead of the others that build it.
TEST(TexturePassThrough, EmptyUntilBuiltThenTheTableOfEveryKind) {
  EXPECT_EQ(findTexturePassThrough("TexChecker").firstParam, nullptr);
  buildTexturePassThroughTable();
  // The kinds are told apart in this order, so an entry counts once, and 60 + 133 + 39 + 20 gives
  // the 252 entries. Counting goes through the lookup, which also proves that each listed name is
  // found.
  int none = 0, single = 0, mean = 0, list = 0;
  for (int i = 0; i < kTexturePassThroughEntryCount; ++i) {
    TexturePassThrough e = findTexturePassThrough(kTexturePassThroughEntries[i].typeName);
    if (!e.firstParam) ++none;
    else if (e.secondParam) ++mean;
    else if (e.listIndex >= 0) ++list;
    else ++single;
  }
  EXPECT_EQ(kTexturePassThroughEntryCount, 252);
  EXPECT_EQ(none, 60);
  EXPECT_EQ(single, 133);
  EXPECT_EQ(mean, 39);
  EXPECT_EQ(list, 20);
}

TEST(TexturePassThrough, EntriesAsTheCallersReadThem) {
  // The second call must change nothing.
  buildTexturePassThroughTable();
  buildTexturePassThroughTable();
  TexturePassThrough hair = findTexturePassThrough("texRenderHair");
  EXPECT_STREQ(hair.firstParam, "a_color_tex");
  EXPECT_STREQ(hair.secondParam, "b_color_tex");
  // Differs from the name above by the case of one letter, so the lookup has to return the default
  // entry.
  TexturePassThrough capital = findTexturePassThrough("TexRenderHair");
  EXPECT_EQ(capital.firstParam, nullptr);
  EXPECT_EQ(capital.listIndex, -1);
  EXPECT_EQ(findTexturePassThrough(nullptr).firstParam, nullptr);
  TexturePassThrough forest = findTexturePassThrough("TexForestColor");
  EXPECT_STREQ(forest.firstParam, "maps_list");
  EXPECT_EQ(forest.listIndex, 0);
  EXPECT_STREQ(forest.fallbackParam, "default_color");
  TexturePassThrough layered = findTexturePassThrough("TexLayered");
  EXPECT_EQ(layered.listIndex, 0);
  EXPECT_EQ(layered.fallbackParam, nullptr);
  // A bitmap is known, and never stood in for.
  TexturePassThrough bitmap = findTexturePassThrough("TexBitmap");
  EXPECT_EQ(bitmap.firstParam, nullptr);
  TexturePassThrough flagstone = findTexturePassThrough("TexXSIFlagstone");
  // The order is checked as stored, although a mean does not depend on it.
  EXPECT_STREQ(flagstone.firstParam, "color2");
  EXPECT_STREQ(flagstone.secondParam, "color1");
  EXPECT_STREQ(findTexturePassThrough("TexTriPlanar").firstParam, "texture_x");
}

}  // namespace
