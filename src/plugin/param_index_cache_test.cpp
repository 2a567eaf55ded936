// Lookups through the index cache answer what the description answers, whatever
// the address or text of the name, and the readers answer alike inside a scope.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/param_index_cache.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_manager_impl.h"
#include "zeth/scene.h"

namespace zedx {
namespace {

// The two descriptions hold "a" and "b" at opposite indices, 0 and 1 against 1 and 0, so an answer
// taken from the wrong description shows up. The names also cover an alias, an unknown name, an
// empty one and null.
TEST(ParamIndexCache, AnswersWhatTheDescriptionAnswers) {
  ZUtils::ZethParameterListDesc one, two;
  one.addParamInt("a", 1, -1, nullptr, nullptr);
  one.addParamFloat("b", 2, -1, nullptr, nullptr);
  ASSERT_EQ(one.setParamAliases("b", "bee"), 1);
  // Sixty characters exceed the 48 bytes an entry has for text, so this name is never stored and
  // both passes ask the description.
  const std::string longName(60, 'x');
  one.addParamInt(longName.c_str(), 3, -1, nullptr, nullptr);
  two.addParamInt("b", 4, -1, nullptr, nullptr);
  two.addParamInt("a", 5, -1, nullptr, nullptr);

  ParamIndexCache cache;
  const char* names[] = {"a", "b", "bee", "c", "", longName.c_str(), nullptr};
  for (int pass = 0; pass < 2; ++pass)  // filled, then answered from the entries
    for (const char* name : names) {
      SCOPED_TRACE(name ? name : "(null)");
      EXPECT_EQ(cache.find(&one, name), one.findParamIndex(name));
      EXPECT_EQ(cache.find(&two, name), two.findParamIndex(name));
    }
  EXPECT_EQ(cache.find(nullptr, "a"), -1);

  // One address holding another name: the text decides, not the address.
  char buffer[16];
  // The buffer keeps its address while its text changes, so each lookup lands on the slot the
  // previous one filled and has to reject it by text.
  std::strcpy(buffer, "a");
  EXPECT_EQ(cache.find(&two, buffer), 1);
  std::strcpy(buffer, "b");
  EXPECT_EQ(cache.find(&two, buffer), 0);
  std::strcpy(buffer, "c");
  EXPECT_EQ(cache.find(&two, buffer), -1);
  // After clearing, the answer has to come from the description again.
  cache.clear();
  EXPECT_EQ(cache.find(&one, "b"), 1);
}

// Each scope restores what was active when it began, so leaving the inner block gives outer back
// and leaving the outer one gives null.
TEST(ParamIndexCache, ScopesNestAndEnd) {
  ParamIndexCache outer, inner;
  EXPECT_EQ(ParamIndexCache::active(), nullptr);
  {
    ParamIndexCache::Scope a(&outer);
    EXPECT_EQ(ParamIndexCache::active(), &outer);
    {
      ParamIndexCache::Scope b(&inner);
      EXPECT_EQ(ParamIndexCache::active(), &inner);
      // A null scope changes nothing on entry, and on exit it restores the same inner cache.
      ParamIndexCache::Scope keep(nullptr);
      EXPECT_EQ(ParamIndexCache::active(), &inner);
    }
    EXPECT_EQ(ParamIndexCache::active(), &outer);
  }
  EXPECT_EQ(ParamIndexCache::active(), nullptr);
}

// Every reader over set values, defaults, aliases, empty lists and unknown names,
// without a cache and then twice through one.
TEST(ParamIndexCache, ReadersAnswerAlikeThroughTheCache) {
  DefaultPluginManager* plugins = newDefaultPluginManager();
  ASSERT_NE(plugins->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr), nullptr);
  {
    const std::string text =
        "UVWGenChannel uv { uvw_channel = 3; wrap_u = 1; }\n"
        "TexChecker chk { uvwgen = uv; white_color = AColor(0.25, 0.5, 0.75, 1); }\n"
        "TexBitmap bmp { uv_noise_amount = 0.5; }\n"
        "BRDFDiffuse d { color_tex = chk::color; roughness = 0.3; }\n";
    // The scene lives in its own block so that it is destroyed before the plug-in manager it uses
    // is released.
    ZUtils::ZethScene scene(plugins, nullptr, ZUtils::ZethScene::modeParsing);
    ASSERT_EQ(scene.parseText(text.data(), text.size(), "/tmp/param_index_cache.zescene"), 0);
    struct Read {
      const char* instance;
      const char* name;
    };
    const Read reads[] = {{"uv", "uvw_channel"}, {"uv", "wrap_u"}, {"uv", "wrap_v"}, {"uv", "nothing"},
                          {"chk", "white_color"}, {"chk", "black_color"}, {"chk", "uvwgen"},
                          {"bmp", "uv_noise_amount"}, {"bmp", "bitmap"}, {"bmp", "placement_type"},
                          {"d", "color_tex"}, {"d", "roughness"}, {"d", "color_tex_mult"}};
    // Runs all the typed readers on each pair, including those that do not fit the parameter's
    // type, and joins the results into one string. A single comparison then covers values, links,
    // output names and whether the parameter is set or declared.
    auto readAll = [&] {
      std::string out;
      for (const Read& r : reads) {
        ZethPlugin* p = ZUtils::zethPluginOf(scene.findInstanceByName(r.instance));
        const char* output = nullptr;
        ZethPlugin* linked = getPluginParam(p, r.name, &output);
        AColor c = getAColorParam(p, r.name);
        Vector v = getVectorParam(p, r.name);
        out += std::string(r.instance) + "." + r.name + " " + std::to_string(getIntParam(p, r.name)) + " " +
               std::to_string(getFloatParam(p, r.name)) + " " + std::to_string(c.r) + "," + std::to_string(c.g) +
               "," + std::to_string(c.b) + "," + std::to_string(c.a) + " " + std::to_string(v.x) + " " +
               getStringParam(p, r.name).c_str() + " " + (linked ? linked->getInstanceName() : "-") + " " +
               (output ? output : "-") + " " + (findParameter(p, r.name) ? "set" : "unset") + " " +
               (findParamDef(getParamListDesc(p), r.name) ? "declared" : "undeclared") + "\n";
      }
      return out;
    };
    // No scope is active yet, so this is the answer of the direct lookups, the reference for the
    // cached runs.
    const std::string plain = readAll();
    // Checks that the reference holds real values; otherwise the comparisons below could agree on
    // nothing useful.
    EXPECT_NE(plain.find("uv.uvw_channel 3 "), std::string::npos) << plain;
    EXPECT_NE(plain.find("d.color_tex "), std::string::npos) << plain;
    ParamIndexCache cache;
    ParamIndexCache::Scope scope(&cache);
    // The first run fills the entries; the second can be answered from them, as the names are the
    // same literals at the same addresses.
    EXPECT_EQ(readAll(), plain);
    EXPECT_EQ(readAll(), plain);
  }
  plugins->release();
}

}  // namespace
}  // namespace zedx
