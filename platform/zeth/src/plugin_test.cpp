// The object model's interface lists, names and the parameter model's descriptions.

#include "zeth/plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zeth/parameters.h"

namespace {

std::vector<int> released;

struct Iface : PluginInterface {
  Iface(int tag, InterfaceID id) : tag(tag), id(id) {}
  InterfaceID getId() override { return id; }
  PluginBase* getOwner() override { return nullptr; }
  void release() override { released.push_back(tag); }
  int tag;
  InterfaceID id;
};

TEST(PluginBase, InterfaceListNewestFirstAndOwnedReleasedOldestFirst) {
  released.clear();
  Iface a(1, 10), b(2, 10), c(3, 20);
  {
    PluginBase object;
    EXPECT_EQ(object.newInterface(10), nullptr);
    object.addInterface(&a, 1);
    object.addInterface(&b, 1);
    object.addInterface(&c, 0);
    EXPECT_EQ(object.newInterface(10), &b);
    EXPECT_EQ(object.newInterface(20), &c);
    // The same pointer twice: removing takes only the newest node.
    object.addInterface(&a, 1);
    EXPECT_TRUE(object.removeInterface(&a));
    EXPECT_EQ(object.newInterface(10), &b);
    Iface stranger(9, 10);
    EXPECT_FALSE(object.removeInterface(&stranger));
    EXPECT_TRUE(released.empty());  // removing never releases
  }
  EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

TEST(Plugin, NamesAreCopiesAndNullClears) {
  Plugin p;
  EXPECT_EQ(p.id, -1);
  char name[] = "first";
  p.setName(name);
  name[0] = 'X';
  EXPECT_STREQ(p.getInstanceName(), "first");
  p.setName("second");
  EXPECT_STREQ(p.getInstanceName(), "second");
  p.setName(nullptr);
  EXPECT_EQ(p.getInstanceName(), nullptr);
  EXPECT_EQ(getPluginTypeName(&p), nullptr);
  EXPECT_EQ(getPluginTypeId(&p), 0u);
}

TEST(ParameterListDesc, KeepsOrderDefaultsAndAliases) {
  ZUtils::ZethParameterListDesc d;
  d.addParamInt("a", 3, -1, nullptr, nullptr);
  d.addParamColor("c", ZUtils::Color{1, 2, 3}, -1, "colour", "displayName=(C)");
  d.addParamTexture("t", -1, nullptr, nullptr);
  d.addParamString("s", nullptr, 0, nullptr, nullptr);
  d.addParamInt("a", 4, -1, nullptr, nullptr);  // a second registration of one name stays
  EXPECT_EQ(d.setParamAliases("c", "colour"), 1);
  EXPECT_EQ(d.setParamAliases("missing", "x"), 0);
  ASSERT_EQ(d.getNumParams(), 5);
  EXPECT_EQ(d.findParamDef("a")->defaultValue.i, 3);
  EXPECT_EQ(d.findParamIndex("colour"), 1);
  EXPECT_EQ(d.findParamDef("c")->hints, "displayName=(C)");
  EXPECT_FALSE(d.findParamDef("t")->hasDefault);
  EXPECT_TRUE(d.findParamDef("s")->defaultValue.stringIsNull);
  EXPECT_TRUE(d.findParamDef("s")->isList());
  EXPECT_EQ(d.findParamDef(nullptr), nullptr);

  ZUtils::ZethParameterList* list = d.newParameterList();
  auto* v = new ZUtils::ZethPluginParameter("colour", ZUtils::paramColor, false);
  v->values().kind = ZUtils::paramColor;
  v->values().colors.push_back({0.5f, 0.5f, 0.5f});
  EXPECT_EQ(list->setParameter(v), 1);  // found through the alias
  EXPECT_EQ(list->getParam("c"), v);
  EXPECT_EQ(list->getParam(1), v);
  EXPECT_EQ(v->getAColor(0, 0), (ZUtils::AColor{0.5f, 0.5f, 0.5f, 1}));
  ZUtils::ZethPluginParameter unknown("nope", ZUtils::paramInt, false);
  EXPECT_EQ(list->setParameter(&unknown), 0);
  d.deleteParameterList(list);
}

// Lookups go through an index built as definitions are added; it must answer what
// a scan of the list would, however many names there are.
TEST(ParameterListDesc, LookupsAnswerTheFirstNameThenTheEarliestAlias) {
  ZUtils::ZethParameterListDesc d;
  ASSERT_EQ(d.findParamIndex("a"), -1);  // nothing added yet
  for (int i = 0; i < 300; ++i) d.addParamInt(("p" + std::to_string(i)).c_str(), i, -1, nullptr, nullptr);
  d.addParamInt("p7", 70, -1, nullptr, nullptr);  // registered twice: the first stays
  EXPECT_EQ(d.setParamAliases("p9", "shared"), 1);
  EXPECT_EQ(d.setParamAliases("p3", "shared"), 1);  // an earlier definition's alias wins
  EXPECT_EQ(d.setParamAliases("p5", "p200"), 1);    // an alias never hides a name
  EXPECT_EQ(d.setParamAliases("p7", "late"), 1);    // the repeated name's alias: the first p7
  d.addParamInt("late", 1, -1, nullptr, nullptr);   // a later name outranks the alias
  d.addParamFloat("", 0, -1, nullptr, nullptr);

  for (int i = 0; i < 300; ++i) EXPECT_EQ(d.findParamIndex(("p" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(d.findParamDef("p7")->defaultValue.i, 7);
  EXPECT_EQ(d.findParamIndex("shared"), 3);
  EXPECT_EQ(d.findParamIndex("p200"), 200);
  EXPECT_EQ(d.findParamIndex("late"), 301);
  EXPECT_EQ(d.findParamIndex(""), 302);
  EXPECT_EQ(d.findParamIndex("p300"), -1);
  EXPECT_EQ(d.findParamIndex("p"), -1);
  EXPECT_EQ(d.findParamIndex(nullptr), -1);
}

// A list may declare an output and a value of one name (a texture's result and
// its own colour input): the name means the value, the reference the output.
TEST(ParameterListDesc, AValueOutranksAnOutputOfItsNameWhereverItStands) {
  ZUtils::ZethParameterListDesc d;
  d.addOutputParamTexture("color", "result", nullptr);
  d.addOutputParamTextureFloat("alpha", nullptr, nullptr);
  d.addParamColor("color", {1, 1, 1}, -1, "input", nullptr);
  d.addParamColor("color", {0, 0, 0}, -1, "a repeat", nullptr);  // among values the first stays
  d.addParamFloat("gain", 1, -1, nullptr, nullptr);
  d.addOutputParamTextureFloat("gain", nullptr, nullptr);  // an output after its value
  // Growing the index re-ranks every name the same way.
  for (int i = 0; i < 100; ++i) d.addParamInt(("p" + std::to_string(i)).c_str(), i, -1, nullptr, nullptr);

  EXPECT_EQ(d.findParamIndex("color"), 2);
  EXPECT_EQ(d.findParamDef("color")->description, "input");
  EXPECT_EQ(d.findParamIndex("gain"), 4);
  EXPECT_EQ(d.findParamIndex("alpha"), 1);  // an output alone is still found
  EXPECT_EQ(d.findOutputDef("color"), d.getParamDef(0));
  EXPECT_EQ(d.findOutputDef("gain"), d.getParamDef(5));
  EXPECT_EQ(d.findOutputDef("alpha"), d.getParamDef(1));
  EXPECT_EQ(d.findOutputDef("p7"), nullptr);
  EXPECT_EQ(d.findOutputDef("nope"), nullptr);
  EXPECT_EQ(d.findOutputDef(nullptr), nullptr);

  // Values set by name go to the value definition.
  ZUtils::ZethParameterList* list = d.newParameterList();
  auto* v = new ZUtils::ZethPluginParameter("color", ZUtils::paramColor, false);
  v->values().kind = ZUtils::paramColor;
  v->values().colors.push_back({0.2f, 0.3f, 0.4f});
  EXPECT_EQ(list->setParameter(v), 1);
  EXPECT_EQ(list->getParam(2), v);
  EXPECT_EQ(list->getParam(0), nullptr);
  d.deleteParameterList(list);
}

TEST(PluginParameter, AnimatedListCountsItsLengthAndInterpolates) {
  ZUtils::ZethPluginParameter p("f", ZUtils::paramFloat, true);
  for (double t : {0.0, 10.0}) {
    ZUtils::ZethValues& v = p.addKey(t);
    v.kind = ZUtils::paramFloat;
    v.floats = {float(t), float(t) * 2, 1};
  }
  EXPECT_EQ(p.getCount(5), 3);
  EXPECT_FLOAT_EQ(p.getFloat(1, 5), 10);
  // A time that is no number reads the first key rather than past the last.
  EXPECT_FLOAT_EQ(p.getFloat(0, std::nan("")), 0);
  EXPECT_FLOAT_EQ(p.getFloat(1, std::numeric_limits<double>::infinity()), 20);
  EXPECT_EQ(p.getCount(std::nan("")), 3);
  ZUtils::ZethPluginParameter single("s", ZUtils::paramFloat, false);
  single.addKey(0).floats = {1};
  single.addKey(10).floats = {2};
  single.values().kind = single.keys()[1].values.kind = ZUtils::paramFloat;
  EXPECT_EQ(single.getCount(0), -1);
  EXPECT_FLOAT_EQ(single.getFloat(0, std::nan("")), 1);
  EXPECT_FLOAT_EQ(p.getFloat(1, -1), 0);
  EXPECT_FLOAT_EQ(p.getFloat(1, 11), 20);
  auto* anim = static_cast<ZUtils::ZethAnimatedParam*>(p.newInterface(EXT_ANIMATED_PARAM));
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->getKeyCount(), 2);
  EXPECT_EQ(p.newInterface(EXT_ZETH_PLUGIN), nullptr);
  EXPECT_EQ(p.getString(0, 0), nullptr);
  EXPECT_EQ(p.getPlugin(0, 0, nullptr), nullptr);
}

}  // namespace
