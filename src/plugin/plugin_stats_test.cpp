// The usage report's helpers over a parsed scene: sorted names without the settings
// types, the counter table, counts that grow with every scene, and the text order.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plugin/plugin_manager_impl.h"
#include "plugin/plugin_map.h"
#include "plugin/sort_strings.h"
#include "zeth/scene.h"

namespace zedx {
namespace {

// Copies the table into a map keyed by text, where looking up an absent counter with [] yields 0
// and so fails a nonzero expectation.
std::map<std::string, int> counts(const PluginUsageMap& usage) {
  std::map<std::string, int> out;
  for (auto it = usage.begin(); it != usage.end(); ++it) out[it.key()] = it.value();
  return out;
}

// The same text is loaded twice into one usage table, so the expected counters are twice what a
// single scene yields.
TEST(PluginStats, CountersOfAParsedSceneDoubleOnASecondLoad) {
  DefaultPluginManager* plugins = newDefaultPluginManager();
  ASSERT_NE(plugins->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr), nullptr);
  // The instances are picked to fall on both sides of the tests: a meets the fast-path conditions,
  // b misses them, c12 has two curve points and c18 has three.
  const std::string text =
      "SettingsOutput out { }\nSettingsGI gi { }\n"
      "UVWGenChannel a { wrap_u = 1; wrap_v = 1; wrap_w = 0; wrap_mode = 1; }\n"
      "UVWGenChannel b { wrap_u = 1; wrap_v = 1; wrap_w = 1; }\n"
      "UVWGenObject o { }\n"
      "TexOutput t { }\n"
      "TexBezierCurve c12 { points = ListFloat(0,0,0,0,0,0, 1,1,0,0,0,0); types = ListInt(0, 0); }\n"
      "TexBezierCurve c18 { points = ListFloat(0,0,0,0,0,0, 1,1,0,0,0,0, 0,0,0,0,0,0); types = ListInt(0, 0); }\n";
  // Declared outside the loop so that the counters survive from one load to the next; the scene
  // and the plug-in map are made anew in each pass.
  PluginUsageMap usage;
  ZE::Table<ZUtils::RefString> names;
  for (int load = 1; load <= 2; ++load) {
    ZUtils::ZethScene scene(plugins, nullptr, ZUtils::ZethScene::modeParsing);
    ASSERT_EQ(scene.parseText(text.data(), text.size(), "/tmp/stats.zescene"), 0);
    ZethPluginMap map;
    map.fillFromPlugman(plugins);
    map.getSortedTypeNames(names);
    map.accumulatePluginStats(usage);
  }
  // Still four after two loads, because getSortedTypeNames clears the table before filling it.
  ASSERT_EQ(names.count(), 4);
  EXPECT_STREQ(names[0].text(), "TexBezierCurve");
  EXPECT_STREQ(names[1].text(), "TexOutput");
  EXPECT_STREQ(names[2].text(), "UVWGenChannel");
  EXPECT_STREQ(names[3].text(), "UVWGenObject");
  std::map<std::string, int> c = counts(usage);
  // Uses count() because [] would insert the name it is asked about.
  EXPECT_EQ(c.count("SettingsOutput"), 0u);
  // Two instances per load give 2 + 2 = 4. If the first scene's instances were still listed during
  // the second load, the total would be 6.
  EXPECT_EQ(c["UVWGenChannel"], 4);
  EXPECT_EQ(c["TexBezierCurve"], 4);
  // Instance a wraps 1, 1, 0 and lands here; b wraps 1, 1, 1 and lands in "_wrap_1".
  EXPECT_EQ(c["UVWGenChannel_wrap_different"], 2);
  EXPECT_EQ(c["UVWGenChannel_wrap_1"], 2);
  EXPECT_EQ(c["UVWGenChannel_crop_0"], 4);
  EXPECT_EQ(c["UVWGenChannel_mode_1"], 2);
  // Instance b leaves wrap_mode unset and is expected to read as 0, which together with its wrap_w
  // of 1 makes it slow.
  EXPECT_EQ(c["UVWGenChannel_mode_0"], 2);
  EXPECT_EQ(c["UVWGenChannel_fast"], 2);
  EXPECT_EQ(c["UVWGenChannel_slow"], 2);
  EXPECT_EQ(c["UVWGenChannel_fast_uvw_tm"], 4);
  EXPECT_EQ(c["UVWGenChannel_uvw_tm_is_id"], 4);
  EXPECT_EQ(c["UVWGenObject_uvw_tm_is_id"], 2);
  EXPECT_EQ(c["TexOutput_Identity"], 2);
  EXPECT_EQ(c["TexBezierCurve_Identity"], 2);
  // Released after the loop, when both scenes that were built on the manager have been destroyed.
  plugins->release();
}

// Works on addUsageCount directly, without a scene: the first call creates the entry with 2 and
// the second raises it to 5.
TEST(PluginStats, NullInstancesCountForTheTypeOnly) {
  PluginUsageMap usage;
  addUsageCount(usage, "UVWGenChannel", 2);
  addUsageCount(usage, "UVWGenChannel", 3);
  EXPECT_EQ(counts(usage)["UVWGenChannel"], 5);
}

TEST(SortStrings, NullFirstPrefixFirstSignedBytes) {
  // Thirteen entries, above the limit of ten, so that the partitioning runs as well as the final
  // selection; "a" and "b" appear twice to cover equal texts.
  const char* texts[] = {"b", "ab", "a", nullptr, "\xC3\xA9", "abc", "A", "", "b", "zz", "m", "k", "a"};
  ZE::Table<ZUtils::RefString> items;
  for (const char* t : texts) {
    ZUtils::RefString s;
    if (t) s.assignCString(t);
    if (t && !t[0]) s = ZUtils::RefString::fromCString("");
    items.append(s);
  }
  sortStrings(items.items(), 0, items.count() - 1);
  EXPECT_TRUE(items[0].isNull());
  // The loop starts at 1 because entry 0 is the null string, which cannot be turned into a
  // std::string.
  std::string order;
  for (int i = 1; i < items.count(); ++i) order += std::string(items[i].text()) + "|";
  // A byte above 0x7F is negative: before the end of a text, which counts as 0.
  EXPECT_EQ(order, "\xC3\xA9||A|a|a|ab|abc|b|b|k|m|zz|");
}

}  // namespace
}  // namespace zedx
