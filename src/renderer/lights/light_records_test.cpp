// The light table's free list, the groups of equal lights and the small utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "renderer/lights/light_records.h"

namespace zedx {
namespace {

// Seven allocations give 0 to 6. Two removals leave five live; reusing 5 and 3 brings back seven,
// and with the free list empty the next index is 7, making eight.
TEST(LightTable, FreedIndicesComeBackLastFreedFirstAndTheHighestStays) {
  LightTable t;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t.allocate(), i);
  EXPECT_TRUE(t.remove(3));
  EXPECT_TRUE(t.remove(5));
  EXPECT_FALSE(t.remove(5));  // already deleted
  EXPECT_FALSE(t.remove(9));  // out of range
  EXPECT_EQ(t.liveCount(), 5);
  EXPECT_TRUE(t[3]->entry.deleted);
  EXPECT_EQ(t.allocate(), 5);
  EXPECT_EQ(t.allocate(), 3);
  // Freeing doesn't lower the highest index, so it is still 6 here.
  EXPECT_EQ(t.highestIndex(), 6);
  EXPECT_FALSE(t[3]->entry.deleted);
  EXPECT_EQ(t.allocate(), 7);
  EXPECT_EQ(t.liveCount(), 8);
  t.clear();
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.highestIndex(), -1);
  EXPECT_EQ(t.allocate(), 0);
}

TEST(LightTable, ResetGivesBackWhatARecordHoldsAndForgetsItsShape) {
  LightTable t;
  const int32_t i = t.allocate();
  LightEx& r = *t[i];
  r.name = ZUtils::RefString("lamp");
  r.shapeInstance = 4;
  r.materialId = 3;
  r.entry.light.intensity = 9;
  // The record takes ownership of this raw allocation; `reset` deletes it.
  r.sunCachedData = new SunCachedData;
  // Setting `shapeInstance` doesn't fill the map, so the test enters the pair by hand, as a user
  // of the table has to.
  t.shapeToLight.insert(4, i);
  ASSERT_TRUE(t.remove(i));
  // Reading `r` after the removal is valid, since the record is reset in its slot and not
  // destroyed.
  EXPECT_STREQ(r.name.text(), "");
  EXPECT_EQ(r.shapeInstance, -1);
  EXPECT_EQ(r.materialId, kNoLightMaterial);
  EXPECT_EQ(r.entry.light.intensity, 1.0f);
  EXPECT_EQ(r.sunCachedData, nullptr);
  EXPECT_FALSE(t.shapeToLight.contains(4));
}

LightEntry spot(float intensity) {
  LightEntry e;
  initLightEntry(e);
  e.light.type = kLightSpot;
  e.light.intensity = intensity;
  return e;
}

// Replaces the whole entry, including the `deleted` flag that `allocate` has just cleared, so `e`
// has to be a live entry.
int32_t add(LightTable& t, const LightEntry& e, const char* name) {
  const int32_t i = t.allocate();
  t[i]->entry = e;
  t[i]->name = ZUtils::RefString(name);
  return i;
}

// Indices 0, 2 and 3 share intensity 2, index 1 stands alone with 3, and 4 and 5 differ only in
// name and `iesFile`.
TEST(LightGroups, EqualLightsGroupInIndexOrderWhateverTheirNamesAndFiles) {
  LightTable t;
  add(t, spot(2), "a");
  add(t, spot(3), "lonely");
  add(t, spot(2), "b");
  add(t, spot(2), "c");
  LightEntry ies1 = spot(1), ies2 = spot(1);
  ies1.light.type = ies2.light.type = kLightIES;
  ies1.light.iesFile = ZUtils::RefString("one.ies");
  ies2.light.iesFile = ZUtils::RefString("two.ies");
  add(t, ies1, "i1");
  add(t, ies2, "i2");
  buildLightGroups(t.groups, t);
  ASSERT_EQ(t.groups.size(), 2u);
  EXPECT_EQ(t.groups[0], (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(t.groups[1], (std::vector<int32_t>{4, 5}));
  // A deleted member leaves its group at the next rebuild.
  t.remove(2);
  buildLightGroups(t.groups, t);
  // With 2 deleted, index 0 searches on and pairs with 3.
  EXPECT_EQ(t.groups[0], (std::vector<int32_t>{0, 3}));
}

// The two lights have the same bits, but NaN compares unequal to itself, so no pair is opened.
TEST(LightGroups, ANaNColourEqualsNothingNotEvenItsCopy) {
  LightTable t;
  LightEntry e = spot(1);
  e.light.color[1] = std::numeric_limits<float>::quiet_NaN();
  add(t, e, "a");
  add(t, e, "b");
  buildLightGroups(t.groups, t);
  EXPECT_TRUE(t.groups.empty());
  // Holds only through the address test, which runs before the colours are compared.
  EXPECT_TRUE(lightRecordsEqual(t[0]->entry, t[0]->entry));  // the same entry
  LightParams p = defaultLightParams(), q = p;
  q.sunAzimuth = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(LightParams::equals(q, q));
  EXPECT_FALSE(LightParams::equals(p, q));
}

// The cases sit on and just past the bounds, where a change between `>` and `>=` would show.
TEST(LightUtilities, FormatQuantity) {
  const struct {
    int64_t value;
    bool decimal;
    const char* text;
  } cases[] = {{1024, false, "1024.00"},          {1025, false, "1.00 K"},
               {1 << 20, false, "1.00 M"},        {(int64_t{1} << 30) + 1, false, "1.00 G"},
               {1000, true, "1000.00"},           {1500, true, "1.50 thousand"},
               {1000000, true, "1.00 million"},   {1000000000, true, "1000.00 million"},
               {2500000000, true, "2.50 billion"}};
  for (const auto& c : cases) {
    char buffer[64];
    // The result is the text's length without the terminator.
    EXPECT_EQ(formatQuantity(buffer, sizeof buffer, c.value, c.decimal), int(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
  // Four bytes can't hold the seven characters of "1024.00", and the formatter reports that as -1.
  char small[4];
  EXPECT_EQ(formatQuantity(small, sizeof small, 1024, false), -1);
}

// The first value equals the constant in the code, so the strict `<` sends it to the power branch;
// 0.04 falls just below and is divided.
TEST(LightUtilities, SrgbToLinearTakesThePowerBranchAtTheThreshold) {
  float c[3] = {0.04045f, 0.04f, 1.0f};
  srgbToLinear(c);
  EXPECT_FLOAT_EQ(c[0], std::pow((0.04045f + 0.055f) / 1.055f, 2.4f));
  EXPECT_FLOAT_EQ(c[1], 0.04f / 12.92f);
  EXPECT_FLOAT_EQ(c[2], 1.0f);
}

TEST(LightUtilities, StrEqual) {
  const char* a = "lamp";
  // A separate buffer with the same characters, so the pointers differ and the text itself has to
  // be compared.
  std::string b = "lamp";
  EXPECT_TRUE(strEqual(nullptr, nullptr));
  EXPECT_FALSE(strEqual(nullptr, ""));
  EXPECT_FALSE(strEqual("", nullptr));
  EXPECT_TRUE(strEqual(a, b.c_str()));
  EXPECT_FALSE(strEqual("lamp", "lamps"));
}

}  // namespace
}  // namespace zedx
