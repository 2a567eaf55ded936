// Shading graphs built from texture networks parsed over the descriptor library:
// sharing, bump copies, wrappers, substitutes, pass-through, packing, bitmaps, then
// finalisation and the node words of small networks, slot fits, the log and cycles.
#include "renderer/materials/shading_graph.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "renderer/materials/testing/graph_bed.h"

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/materials/node_params.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace {

using zedx::testing::CapturedLog;

// The word tests compare floats by their bit pattern, because a node record stores a constant's
// float inside an int32_t word. Comparing bits also makes the match exact.
int32_t bits(float f) {
  return std::bit_cast<int32_t>(f);
}

// GoogleTest makes a new fixture for each test, so every test starts with its own bed, scene and
// graph manager, and no graph or pooled room passes from one test to the next.
class Graphs : public ::testing::Test {
 protected:
  // ASSERT_EQ returns from the function it stands in, so a parse error ends this helper and not
  // the calling test. It can be called again after a graph was built; later tests do so to add or
  // redefine instances.
  void parse(const std::string& text) {
    int errors = bed_.parse(text);
    std::string all;
    // The scene's messages are gathered before the assertion, so that a failure prints the network
    // text followed by what the parser said about it.
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    ASSERT_EQ(errors, 0) << text << all;
  }
  // Gives the first node flagged as a root in creation order, or null when none is. A graph can
  // hold several roots, so this suits tests that expect one.
  ShadingNodeInstance* root(ShadingGraph* g) {
    for (int32_t i = 0; i < g->nodeCount(); ++i)
      if (g->node(i)->isRoot) return g->node(i);
    return nullptr;
  }
  // Returns a reference into the node itself, so a test can overwrite a link or a set flag through
  // it as well as read it.
  static ShadingNodeParamValue& value(ShadingNodeInstance* n, const char* name) {
    int32_t i = n->findParam(name);
    EXPECT_GE(i, 0) << name;
    return n->params[i];
  }
  // Serialises into an empty word table, so offsets found in the result count from the start of
  // this graph. Lists from graphs built alike can therefore be compared directly.
  std::vector<int32_t> words(ShadingGraph* g) {
    ShadingWords w;
    g->serialize(w, false);
    return std::vector<int32_t>(w.begin(), w.end());
  }
  // Compares type names by content and gives the first match in node order. It also finds nodes
  // that nothing links to any more, which some tests look for.
  static ShadingNodeInstance* find(ShadingGraph* g, const char* type) {
    for (int32_t i = 0; i < g->nodeCount(); ++i)
      if (std::strcmp(g->node(i)->type->name, type) == 0) return g->node(i);
    return nullptr;
  }
  int countType(ShadingGraph* g, const char* type) {
    int n = 0;
    for (int32_t i = 0; i < g->nodeCount(); ++i) n += std::strcmp(g->node(i)->type->name, type) == 0;
    return n;
  }

  GraphBed bed_{PROSKET_SHELLDESCS_LIB};
};

// Both inputs of the operator name the same texture with the same output, so the graph must hold
// one leaf for them: two nodes in total, not three.
TEST_F(Graphs, SharedOutputsMakeOneNodeAndALaterRootRequestMarksIt) {
  parse("TexFloatToColor leaf { input = 0.5; }\n"
        "TexAColorOp op { color_a = leaf; color_b = leaf; }\n");
  ShadingGraph* g = bed_.build("op", "sum");
  ShadingNodeInstance* op = root(g);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->type->name, std::string("TexAColorOp"));
  EXPECT_EQ(value(op, "color_a").link, value(op, "color_b").link);
  // A link of zero or more is a node index; negative links stand for constants, which constantOf
  // resolves, or for no link at all.
  ShadingNodeInstance* leaf = g->node(value(op, "color_a").link);
  EXPECT_FALSE(leaf->isRoot);
  GraphBuildContext context;
  // A fresh context still gets the existing node back, so sharing does not hang on the context of
  // the first build. Asking for it as a root sets the flag on the shared node instead of adding a
  // copy.
  EXPECT_EQ(g->addMappedTexture(bed_.instance("leaf"), nullptr, 11, true, context), leaf);
  EXPECT_TRUE(leaf->isRoot);
  EXPECT_EQ(g->nodeCount(), 2);
}

// One graph takes the same network three times, once for each bump mode. Nodes of different modes
// must not be shared: one operator and two checkers per mode give 3 and 6.
TEST_F(Graphs, BumpCopiesFlagOnlyTheChannelNodesOfChannelInstances) {
  parse("UVWGenChannel uv { wrap_u = 1; }\n"
        "UVWGenPlanarWorld world { }\n"
        "TexChecker c1 { uvwgen = uv; }\n"
        "TexChecker c2 { uvwgen = world; }\n"
        "TexAColorOp op { color_a = c1; color_b = c2; }\n");
  ShadingGraph* g = bed_.manager().createGraph();
  for (int32_t mode = 0; mode < 3; ++mode) {
    // The context is made anew in each round, so the mode is the one thing that differs between
    // the three requests.
    GraphBuildContext context;
    context.bumpMode = mode;
    ASSERT_NE(g->addMappedTexture(bed_.instance("op"), "sum", 11, true, context), nullptr);
  }
  EXPECT_EQ(countType(g, "TexAColorOp"), 3);
  EXPECT_EQ(countType(g, "TexChecker"), 6);
  int channels = 0, planar = 0;
  std::vector<int> flags;
  namespace P = NodeParam::UVWGenChannel;
  for (int32_t i = 0; i < g->nodeCount(); ++i) {
    ShadingNodeInstance* n = g->node(i);
    if (std::strcmp(n->type->name, "UVWGenChannel") != 0) continue;
    // The planar world generator also becomes a node of type UVWGenChannel, so the type name can't
    // separate the two kinds; this parameter does. Its copies keep a zero flag and offset in all
    // three modes.
    if (n->params[P::is_UVWGenPlanarWorld].asBool()) {
      ++planar;
      EXPECT_EQ(n->params[P::bump_flags__].asInt(), 0);
      EXPECT_EQ(n->params[P::bump_sampling_offset__].asFloat(), 0.0f);
      continue;
    }
    ++channels;
    flags.push_back(n->params[P::bump_flags__].asInt());
    // The flag just pushed decides the expected offset: 0 for mode 0 and 0.0009765625, which is
    // 1/1024, for modes 1 and 2. That is a power of two, so a float holds it exactly and plain
    // equality works.
    EXPECT_EQ(n->params[P::bump_sampling_offset__].asFloat(), flags.back() ? 0.0009765625f : 0.0f);
  }
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(planar, 3);
  // Flags are collected in node order, so this also checks that the copies were added in the order
  // of the requests, with each flag equal to its mode.
  EXPECT_EQ(flags, (std::vector<int>{0, 1, 2}));
}

// A texture asked for without an output name may get a CommonTexture node around it. With default
// settings that wrapper changes nothing and must vanish, leaving one node with a four-component
// result.
TEST_F(Graphs, IdentityWrappersLeaveTheTextureNodeWithTheRequestedOutput) {
  parse("TexChecker c { }\nTexFalloff f { }\n");
  ShadingGraph* g = bed_.build("c");
  ASSERT_EQ(g->nodeCount(), 1);
  EXPECT_EQ(g->node(0)->type->name, std::string("TexChecker"));
  EXPECT_EQ(g->node(0)->outputId, 0);
  EXPECT_EQ(g->node(0)->resultSize, 4);
  // The dropped wrappers take the constants of their packing with them: every
  // constant left is one the checker links.
  std::vector<bool> linked(size_t(g->constantCount()), false);
  const ShadingNodeInstance& checker = *g->node(0);
  // constantOf gives null for a parameter that has no constant, which skips it. The index comes
  // from the distance to constant 0, so this relies on the graph keeping its constants in one
  // contiguous array.
  for (int32_t i = 0; i < checker.type->paramCount; ++i)
    if (const ShadingConstant* c = g->constantOf(checker.params[i].link)) linked[size_t(c - &g->constant(0))] = true;
  // Without this check the loop below would pass on a graph that holds no constants.
  EXPECT_GT(g->constantCount(), 0);
  for (int32_t i = 0; i < g->constantCount(); ++i) EXPECT_TRUE(linked[size_t(i)]) << "constant " << i;

  // An output CommonTexture lacks skips the wrapper even when it would not be an identity.
  parse("TexFalloff f { invert = 1; }\n");
  // The named output is a single float, hence a result size of 1 and output 1, although invert is
  // set on the instance.
  ShadingGraph* named = bed_.build("f", "blend_output", 9);
  ASSERT_EQ(named->nodeCount(), 1);
  EXPECT_EQ(named->node(0)->outputId, 1);
  EXPECT_EQ(named->node(0)->resultSize, 1);
  // The same instance without an output name keeps its wrapper, since inverting is no identity.
  // The wrapper is the root and reads the falloff at node 0.
  ShadingGraph* wrapped = bed_.build("f");
  ASSERT_EQ(wrapped->nodeCount(), 2);
  EXPECT_EQ(root(wrapped)->type->name, std::string("CommonTexture"));
  EXPECT_EQ(value(root(wrapped), "input__").link, 0);
}

// Red and blue have 12 floats and green has 4. The green curve must take over red's whole list:
// its count is 12, and element 7 is red's 1.0, not blue's 0.5.
TEST_F(Graphs, BezierColorWithShortGreenPointsUsesTheRedCurve) {
  parse("TexBezierCurveColor b {\n"
        "  points_r = ListFloat(0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0);\n"
        "  points_g = ListFloat(0, 0, 1, 1);\n"
        "  points_b = ListFloat(0, 0, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 0);\n"
        "}\n");
  ShadingGraph* g = bed_.build("b");
  ShadingNodeInstance* result = root(g);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->type->name, std::string("Float3ToAColor"));
  // Follows a parameter's link to the curve node behind it; the parameters read through it here
  // must be linked to nodes, not to constants.
  auto curve = [&](const char* param) { return g->node(value(result, param).link); };
  EXPECT_EQ(value(curve("float1"), "points").count, 12);
  EXPECT_EQ(value(curve("float2"), "points").count, 12);
  EXPECT_EQ(value(curve("float2"), "points").floats()[7], 1.0f);
  EXPECT_EQ(value(curve("float3"), "points").floats()[7], 0.5f);
  ShadingNodeInstance* alpha = g->node(value(result, "alpha").link);
  // A node stands for one output of its texture, so the alpha link must lead to a node that has
  // the alpha output selected.
  EXPECT_EQ(alpha->outputId, alpha->type->findOutput("alpha"));
}

// The unsupported texture is referred to by three parameters but must be listed once. The second
// half covers a colour texture that is replaced by the average of its two colours.
TEST_F(Graphs, UnsupportedNamesAreListedOnceAndPassThroughMeansAverage) {
  parse("TexCustomBitmap u { }\n"
        "TexAColorOp op { color_a = u; color_b = u; mult_a = u; }\n"
        "TexDent n { color1 = AColor(1, 0, 0, 1); color2 = AColor(0, 0, 1, 0); }\n"
        "TexAColorOp op2 { mult_a = n; }\n");
  ShadingGraph* g = bed_.build("op", "sum");
  ASSERT_EQ(g->unsupportedTypes().count(), 1);
  EXPECT_STREQ(g->unsupportedTypes()[0].text(), "TexCustomBitmap");
  // An empty or null type name gives no node and is not an unsupported type either, so the list
  // keeps its one entry.
  EXPECT_EQ(g->addNode(""), nullptr);
  EXPECT_EQ(g->addNode(nullptr), nullptr);
  EXPECT_EQ(g->unsupportedTypes().count(), 1);

  ShadingGraph* mean = bed_.build("op2", "sum");
  // The colour texture is no float texture: its node stays, unread.
  EXPECT_LT(value(root(mean), "mult_a").link, 0);
  // The rejected link is negative, so the node can't be reached from the root; it has to be looked
  // up by type.
  ShadingNodeInstance* tf = find(mean, "TexFloat");
  ASSERT_NE(tf, nullptr);
  // A float mean reads each parameter as a float; colours read as floats give 0.
  const ShadingConstant* c = mean->constantOf(value(tf, "input").link);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->v[0], 0.0f);
  ShadingGraph* colour = bed_.build("n");
  ShadingNodeInstance* ta = root(colour);
  EXPECT_EQ(ta->type->name, std::string("TexAColor"));
  c = colour->constantOf(value(ta, "texture").link);
  // The mean of (1, 0, 0, 1) and (0, 0, 1, 0) is (0.5, 0, 0.5, 0.5). Alpha is averaged like the
  // colour channels.
  EXPECT_EQ(c->v[0], 0.5f);
  EXPECT_EQ(c->v[2], 0.5f);
  EXPECT_EQ(c->v[3], 0.5f);
}

// An amount of 1.0000005 counts as one, so no multiplying node is made. The amount is compared
// with a tolerance, not for equality.
TEST_F(Graphs, ScaledTextureWithAnAmountOfOneIsTheTextureItself) {
  parse("TexFloatToColor t { input = 0.5; }\n"
        "TexAColorOp holder { color_a = t; mult_a = 1.0000005; mult_b = 0.5; }\n");
  GraphBuildContext context;
  ShadingGraph* g = bed_.manager().createGraph();
  ShadingNodeInstance* n = g->addScaledTexture(bed_.instance("holder"), "color_a", "mult_a", context, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type->name, std::string("TexFloatToColor"));
  EXPECT_TRUE(n->isRoot);
  ShadingGraph* scaled = bed_.manager().createGraph();
  // The amount is read from the holder's mult_b, but the new operator takes it as its own mult_a
  // and gives result_a. The parameter names passed in refer to the holder, not to the node that is
  // built.
  n = scaled->addScaledTexture(bed_.instance("holder"), "color_a", "mult_b", context, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type->name, std::string("TexAColorOp"));
  EXPECT_EQ(n->outputId, n->type->findOutput("result_a"));
  EXPECT_EQ(scaled->constantOf(value(n, "mult_a").link)->v[0], 0.5f);
}

// One operator covers three kinds of input: a plain colour, an object of the wrong kind and a
// named output. The link to a generator is then tried again on a parameter that does accept one.
TEST_F(Graphs, PackingKeepsPlainValuesAndDefaultsOnlyWhatLacksTheInterface) {
  parse("TexFloatToColor f { input = 0.5; }\n"
        "UVWGenChannel uv { }\n"
        "TexAColorOp split { color_a = f; }\n"
        "TexAColorOp op { color_a = AColor(0.25, 0.5, 0.75, 1); color_b = uv; mult_a = split::red; }\n"
        "TexBitmap bm { uvwgen = uv; }\n");
  ShadingGraph* g = bed_.build("op", "sum");
  ShadingNodeInstance* op = root(g);
  // The stored colour stands (the folded record of the input uses it too).
  ShadingNodeParamValue& a = value(op, "color_a");
  EXPECT_TRUE(a.isSet);
  const ShadingConstant* c = g->constantOf(a.link);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->v[0], 0.25f);
  EXPECT_EQ(c->v[2], 0.75f);
  // A UVW generator is no colour texture: its node stays unread and the default applies.
  ShadingNodeParamValue& b = value(op, "color_b");
  EXPECT_FALSE(b.isSet);
  ASSERT_LT(b.link, 0);
  EXPECT_EQ(g->constantOf(b.link)->v[0], 0.0f);
  // The generator was turned into a node before its link was refused, and the refusal does not
  // remove it.
  EXPECT_EQ(countType(g, "UVWGenChannel"), 1);
  // A named output keeps its link whatever the object answers.
  EXPECT_GE(value(op, "mult_a").link, 0);
  // A vector texture linked to a UVW generator keeps it.
  ShadingGraph* bitmap = bed_.build("bm");
  // Searches by type rather than taking the root, so the check does not depend on whether a
  // wrapper stands around the bitmap.
  ShadingNodeInstance* tex = nullptr;
  for (int32_t i = 0; i < bitmap->nodeCount(); ++i)
    if (std::strcmp(bitmap->node(i)->type->name, "TexBitmap") == 0) tex = bitmap->node(i);
  ASSERT_NE(tex, nullptr);
  EXPECT_GE(value(tex, "uvwgen").link, 0);
}

TEST_F(Graphs, BitmapSlotsReferencesGammaAndAlpha) {
  zedx::testing::TextureBed textures(0);
  // This test needs a bed with a texture manager, so it makes its own and leaves the fixture's
  // alone. The bed is declared after the textures and is therefore destroyed before them, while
  // the manager its graphs refer to still exists.
  GraphBed bed(PROSKET_SHELLDESCS_LIB, textures.manager.get());
  std::string png = zedx::testing::writePng("graph_bitmap.png", 2, 2, [](unsigned, unsigned) { return 0xFF808080u; });
  // Buffer and textures are set up in pairs: a and b share one file and differ in
  // compatibility_with, c has a buffer without a file, and d has no buffer at all.
  std::string text = "BitmapBuffer buf { file = \"" + png + "\"; gamma = 2.2; color_space = 2; }\n"
                     "BitmapBuffer nofile { gamma = 0; }\n"
                     "TexBitmap a { bitmap = buf; alpha_from_intensity = 2; }\n"
                     "TexBitmap b { bitmap = buf; compatibility_with = 1; alpha_from_intensity = 2; }\n"
                     "TexBitmap c { bitmap = nofile; }\n"
                     "TexBitmap d { }\n";
  ASSERT_EQ(bed.parse(text), 0);
  namespace P = NodeParam::TexBitmap;
  auto bitmapNode = [](ShadingGraph* g) {
    for (int32_t i = 0; i < g->nodeCount(); ++i)
      if (g->node(i)->type->typeId == 1) return g->node(i);
    // The cast gives both returns of the lambda the same type; a bare nullptr would make the
    // deduced return types clash.
    return static_cast<ShadingNodeInstance*>(nullptr);
  };
  ShadingGraph* ga = bed.build("a");
  ShadingNodeInstance* na = bitmapNode(ga);
  ASSERT_NE(na, nullptr);
  int slot = na->params[P::bitmap_tex_id].asInt();
  EXPECT_GE(slot, 0);
  ASSERT_EQ(ga->textureCount(), 1);
  EXPECT_EQ(ga->texture(0).slot(), slot);
  // Taken while graph a already holds its reference, so the later counts are measured against this
  // and not against a fixed number.
  int32_t held = textures.manager->describeSlot(slot).refCount;
  EXPECT_FLOAT_EQ(na->params[P::bitmap_inv_gamma].asFloat(), 1 / 2.2f);
  EXPECT_EQ(na->params[P::bitmap_color_space].asInt(), 2);
  EXPECT_TRUE(na->params[P::bitmap_force_alpha_to_one].asBool());
  ShadingNodeInstance* nb = bitmapNode(bed.build("b"));
  EXPECT_EQ(nb->params[P::bitmap_tex_id].asInt(), slot);
  // Both nodes ask for alpha_from_intensity 2, but with compatibility_with set to 1 that no longer
  // forces alpha to one. The slot is still shared, and the second graph adds one reference to it.
  EXPECT_FALSE(nb->params[P::bitmap_force_alpha_to_one].asBool());
  EXPECT_EQ(textures.manager->describeSlot(slot).refCount, held + 1);
  // No file: no slot, no reference, and a gamma of 0 is no infinite exponent.
  ShadingGraph* gc = bed.build("c");
  ShadingNodeInstance* nc = bitmapNode(gc);
  EXPECT_EQ(nc->params[P::bitmap_tex_id].asInt(), -1);
  EXPECT_EQ(gc->textureCount(), 0);
  EXPECT_EQ(nc->params[P::bitmap_inv_gamma].asFloat(), 1.0f);
  ShadingNodeInstance* nd = bitmapNode(bed.build("d"));
  EXPECT_EQ(nd->params[P::bitmap_tex_id].asInt(), -1);
  // Without any buffer the inverse gamma stays 0, unlike the 1 that a buffer with a gamma of 0
  // gives.
  EXPECT_EQ(nd->params[P::bitmap_inv_gamma].asFloat(), 0.0f);
  ZE::Table<zedx::TextureHandle> handles;
  // Collecting moves the handle out of the graph: the table has one, the graph has none, and the
  // slot's reference count does not change.
  ga->collectTextureHandles(handles);
  EXPECT_EQ(handles.count(), 1);
  EXPECT_EQ(ga->textureCount(), 0);
  EXPECT_EQ(textures.manager->describeSlot(slot).refCount, held + 1);
  bed.manager().clear();
}

// Expected words are written out in full. A record starts with its type id and its length in
// words, and -1 ends the graph.
TEST_F(Graphs, ChainAndTwoLeavesSerialiseToTheirWords) {
  parse("TexInvertFloat inv { texture = 0.25; }\n"
        "TexFloatToColor chain { input = inv; }\n"
        "TexFloatToColor a { input = 0.5; }\n"
        "TexFloatToColor b { input = 0.75; }\n"
        "TexAColorOp op { color_a = a; color_b = b; }\n");
  ShadingGraph* chain = bed_.build("chain");
  chain->finalize("chain");
  // The inverter and the node that reads it both have slot 0, so the chain needs 4 slots and not
  // 5: an input's slot can be reused by the node that consumes it.
  EXPECT_EQ(chain->localSlots(), 4);
  EXPECT_TRUE(chain->callableAsSubGraph());
  // A record of 5 words, one of 6 and the closing -1 make 12.
  EXPECT_EQ(chain->serializedWordCount(false), 12);
  EXPECT_EQ(words(chain), (std::vector<int32_t>{65, 5, 0, 0, bits(0.25f), 6, 6, 0, 1, 0, 0, -1}));

  ShadingGraph* leaves = bed_.build("op", "sum");
  leaves->finalize("leaves");
  // Both leaves must be kept until the operator has read them, so they take slots 0 and 4, four
  // each. The operator's own result goes back to slot 0.
  EXPECT_EQ(leaves->localSlots(), 8);
  int32_t one = bits(1.0f);
  // In the operator's record the 3 marks both colours as node results, and the words for them
  // start with the leaves' slots, 0 and 4. The three ones and the 0 that follow are inline
  // constants.
  EXPECT_EQ(words(leaves), (std::vector<int32_t>{6, 6, 0, 0, bits(0.5f), 0,   //
                                                 6, 6, 4, 0, bits(0.75f), 0,  //
                                                 11, 18, 0, 5, 4, 3, 0, 0, 0, 0, 4, 0, 0, 0, one, one, one, 0, -1}));
}

// A node that passes its input through gets no record. The first graph has such a node over a
// leaf, the second has one over a constant.
TEST_F(Graphs, IdentitiesOverNodesAndConstants) {
  parse("TexFloatToColor leaf { input = 0.5; }\n"
        "TexAColor over { texture = leaf; }\n"
        "TexAColor constant { texture = AColor(0.1, 0.2, 0.3, 1); }\n"
        "TexAColorOp op { color_a = constant; }\n");
  ShadingGraph* g = bed_.build("over");
  g->finalize(nullptr);
  ShadingNodeInstance* over = root(g);
  // The wrapper is skipped in evaluation and takes the leaf's slot. The leaf becomes a root too,
  // since its result is now the graph's result.
  EXPECT_EQ(g->evalOrder().count(), 1);
  EXPECT_EQ(over->slot, 0);
  EXPECT_TRUE(g->node(0)->isRoot);
  EXPECT_FALSE(g->callableAsSubGraph());
  EXPECT_EQ(words(g), (std::vector<int32_t>{6, 6, 0, 0, bits(0.5f), 0, -1}));

  ShadingGraph* c = bed_.build("op", "sum");
  c->finalize("c");
  std::vector<int32_t> w = words(c);
  // One operator record of 18 words plus the closing -1: the folded node adds nothing.
  ASSERT_EQ(w.size(), 19u);
  EXPECT_EQ(w[0], 11);
  // Bit 0 belongs to color_a. It is clear because the input is a constant now, so words 6 to 8
  // hold the colour itself and not a slot.
  EXPECT_EQ(w[5] & 1, 0);
  EXPECT_EQ(w[6], bits(0.1f));
  EXPECT_EQ(w[8], bits(0.3f));
}

// A list input carries one bit per element, set when the element is a node result. With 33
// elements the bits spill into a second word.
TEST_F(Graphs, ThirtyThreeListElementsTakeTwoBitWords) {
  std::string refs;
  for (int i = 0; i < 33; ++i) refs += i ? ", inv" : "inv";
  parse("TexInvertFloat inv { texture = 0.25; }\n"
        "TexPlusMinusAverage pm { input1D = List(" + refs + "); }\n");
  ShadingGraph* g = bed_.build("pm");
  g->finalize("pm");
  std::vector<int32_t> w = words(g);
  ASSERT_GE(w.size(), 5u);
  // Word 1 is the length of the first record, which is also the offset of the second.
  int32_t record = w[1];  // after the inverter's record
  ASSERT_EQ(w[record], 76);
  // 15 fixed words, 2 words of bits for 33 elements and 33 element words make 50. The bits start
  // at word 15 of the record and the elements at 15 + 2 = 17.
  EXPECT_EQ(w[record + 1], 15 + 2 + 33);
  EXPECT_EQ(w[record + 6], 33);
  EXPECT_EQ(w[record + 7], 17);
  EXPECT_EQ(w[record + 8], 15);
  // All 32 bits set reads as -1; the 33rd element is bit 0 of the next word.
  EXPECT_EQ(w[record + 15], -1);
  EXPECT_EQ(w[record + 16], 1);
  EXPECT_EQ(w.back(), -1);
  EXPECT_EQ(g->serializedWordCount(false), static_cast<int32_t>(w.size()));
}

// The textures on the triplanar axes become graphs of their own. They are finalised and logged
// before the graph that calls them, under the same name.
TEST_F(Graphs, TriPlanarCallsItsSubGraphsAndLogsThemFirst) {
  parse("TexVectorOp vop { vector_a = Vector(1, 2, 3); }\n"
        "TexAColorOp red { color_a = vop::result_a; }\n"
        "TexFloatToColor a { input = 0.5; }\n"
        "TexFloatToColor b { input = 0.75; }\n"
        "TexAColorOp sum2 { color_a = a; color_b = b; }\n"
        "TexTriPlanar tri { texture_mode = 1; texture_x = red::red; texture_y = sum2::sum; }\n"
        "TexInvertFloat inv { texture = 0.25; }\n"
        "TexAColorOp top { color_a = tri; mult_a = inv; }\n");
  CapturedLog log;
  ShadingGraph* g = bed_.build("top", "sum");
  g->finalize("top");
  // Four slots for the triplanar colour and one for the inverter's float, which the operator needs
  // at the same time. Sub-graph slots are counted in totalSlots, not here.
  EXPECT_EQ(g->localSlots(), 5);
  EXPECT_EQ(g->subGraphCount(), 2);
  EXPECT_EQ(g->totalSlots(), 23);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Name: top - "), std::string::npos);
  EXPECT_NE(lines[1].find("Name: top - "), std::string::npos);
  EXPECT_EQ(lines[2], "Shading graph finalize :  3 nodes ( 3 to eval),  5 slots. Name: top.");
  log.clear();
  ASSERT_TRUE(bed_.manager().upload());
  lines = log.lines();
  // The last of the four lines is the upload's memory line, so the size of the calling graph is
  // third. Its 352 bytes are 88 words of four bytes.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "(top) Serialized shading graph size : 352 bytes");
  ShadingWords w;
  g->serialize(w, false);
  EXPECT_EQ(g->serializedWordCount(false), w.count());
  ShadingNodeInstance* tri = nullptr;
  for (int32_t i = 0; i < g->nodeCount(); ++i)
    if (g->node(i)->type->typeId == 9) tri = g->node(i);
  ASSERT_NE(tri, nullptr);
  // The triplanar record follows the inverter's; its x and y words are lead-ins.
  int32_t at = g->serializedOffset();
  while (w[at] != 9) at += w[at + 1];
  EXPECT_EQ(w[at + 5], 5);
  // The axis words lie four apart: x at 8, y at 12, z at 16. Each holds an offset into the whole
  // table, not one relative to the record.
  for (int axis : {8, 12}) {
    int32_t offset = w[at + axis];
    ASSERT_GE(offset, 0);
    EXPECT_EQ(w[offset], 0);
    EXPECT_EQ(w[offset + 1], 2);
  }
  EXPECT_NE(w[at + 8], w[at + 12]);
  // An axis without a texture of its own takes the x axis'.
  EXPECT_EQ(w[at + 16], w[at + 8]);
}

// The upload copies what finalisation serialised: the table, the offsets and the
// log lines must be those of serialising every graph in order, sub-graph calls
// included wherever a graph lands in the table.
TEST_F(Graphs, TheUploadedTableIsEveryGraphSerialisedInOrder) {
  parse("TexVectorOp vop { vector_a = Vector(1, 2, 3); }\n"
        "TexAColorOp red { color_a = vop::result_a; }\n"
        "TexFloatToColor a { input = 0.5; }\n"
        "TexFloatToColor b { input = 0.75; }\n"
        "TexAColorOp sum2 { color_a = a; color_b = b; }\n"
        "TexTriPlanar tri { texture_mode = 1; texture_x = red::red; texture_y = sum2::sum; }\n"
        "TexInvertFloat inv { texture = 0.25; }\n"
        "TexAColorOp top { color_a = tri; mult_a = inv; }\n"
        "TexAColorOp cyc1 { color_a = cyc2; }\n"
        "TexAColorOp cyc2 { color_a = cyc1; }\n");
  ShadingGraphManager& manager = bed_.manager();
  // The same network is built twice with a cyclic graph in between. The second copy lands further
  // on, so its sub-graph offsets must differ from the first copy's, and the graph that can't be
  // serialised must not shift the others.
  std::vector<ShadingGraph*> graphs = {bed_.build("sum2", "sum"), bed_.build("top", "sum"), bed_.build("cyc1", "sum"),
                                       bed_.build("top", "sum"), bed_.build("inv")};
  for (size_t i = 0; i < graphs.size(); ++i) graphs[i]->finalize(("g" + std::to_string(i)).c_str());
  ASSERT_TRUE(graphs[2]->hasCycle());
  ASSERT_EQ(graphs[3]->subGraphCount(), 2);

  CapturedLog uploadLog;
  ASSERT_TRUE(manager.upload());
  std::vector<std::string> uploaded = uploadLog.lines();
  std::vector<int32_t> table(manager.nodeWords().begin(), manager.nodeWords().end());
  std::vector<int32_t> offsets;
  for (ShadingGraph* g : graphs) offsets.push_back(g->serializedOffset());

  CapturedLog serialiseLog;
  ShadingWords reference;
  for (ShadingGraph* g : graphs) {
    // The upload left an offset in each graph; it is dropped first so that the comparison below
    // sees offsets made by this pass.
    g->invalidateOffset();
    g->serialize(reference, false);
  }
  std::vector<std::string> serialised = serialiseLog.lines();
  EXPECT_EQ(table, std::vector<int32_t>(reference.begin(), reference.end()));
  for (size_t i = 0; i < graphs.size(); ++i) EXPECT_EQ(offsets[i], graphs[i]->serializedOffset()) << i;
  // A graph with a cycle adds no words and has -1 as its offset.
  EXPECT_EQ(offsets[2], -1);
  EXPECT_GT(offsets[3], offsets[1]);
  // The memory line closes the upload's lines.
  ASSERT_EQ(uploaded.size(), serialised.size() + 1);
  uploaded.pop_back();
  EXPECT_EQ(uploaded, serialised);
  // A second upload gives the same table.
  ASSERT_TRUE(manager.upload());
  EXPECT_EQ(std::vector<int32_t>(manager.nodeWords().begin(), manager.nodeWords().end()), table);
}

// Each root takes 4 slots: 256 of them fill 1024 exactly, with the last one at 255 * 4 = 1020, and
// one more would need 1028.
TEST_F(Graphs, SlotsFitUpTo1024) {
  const ShadingNodeType* type = bed_.manager().findNodeType("TexFloatToColor");
  for (int roots : {256, 257}) {
    ShadingGraph* g = bed_.manager().createGraph();
    for (int i = 0; i < roots; ++i) {
      ShadingNodeInstance* n = g->createNode(type);
      n->selectOutput(nullptr, 11);
      n->linkParam("input", g->addFloatConstant(float(i)));
      // Marking each node as a root keeps all the results to the end, so no slot can be reused and
      // the total grows with the count.
      n->isRoot = 1;
    }
    CapturedLog log;
    g->finalize("fit");
    ShadingWords w;
    if (roots == 256) {
      EXPECT_FALSE(g->doesNotFit());
      EXPECT_EQ(g->localSlots(), 1024);
      int highest = 0;
      for (int i = 0; i < roots; ++i) highest = std::max(highest, g->node(i)->slot);
      EXPECT_EQ(highest, 1020);
      EXPECT_TRUE(g->serialize(w, false));
    } else {
      EXPECT_TRUE(g->doesNotFit());
      EXPECT_NE(log.lines().back().find("Can't fit in local results, won't use. "), std::string::npos);
      EXPECT_FALSE(g->serialize(w, false));
      // A refused graph must leave the word table untouched, since other graphs are appended to
      // the same table.
      EXPECT_EQ(w.count(), 0);
    }
  }
}

// Finalisation repairs links before anything is serialised: a parameter left unlinked and one
// naming a node that doesn't exist both end up reading zero.
TEST_F(Graphs, UnlinkedAndOutOfRangeLinksBecomeZeroConstants) {
  GraphBuildContext context;
  ShadingGraph* g = bed_.manager().createGraph();
  parse("TexAColorOp op { }\n");
  ShadingNodeInstance* n = g->addOverallColorProduct(bed_.instance("op"), context);
  ASSERT_NE(n, nullptr);
  // TexAColorOp has no "overall_color": the builder leaves it unlinked.
  EXPECT_EQ(value(n, "color_a").link, kNotLinked);
  // The graph has no node 17. The set flag is raised as well, to check that the repair clears it
  // along with the link.
  value(n, "color_b").link = 17;
  value(n, "color_b").isSet = 1;
  g->finalize("repaired");
  EXPECT_FALSE(g->hasCycle());
  const ShadingConstant* a = g->constantOf(value(n, "color_a").link);
  const ShadingConstant* b = g->constantOf(value(n, "color_b").link);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->v[3], 0.0f);
  EXPECT_FALSE(value(n, "color_b").isSet);
  ShadingWords w;
  EXPECT_TRUE(g->serialize(w, false));
}

// Cycles can run through plain links, sub-graphs, pass-through textures and lists. Each case must
// end in a flagged graph with nothing to evaluate, not in endless recursion.
TEST_F(Graphs, CyclicNetworksFailCleanly) {
  std::string deep;
  // This chain has no loop: d0 leads to d1 and so on down to the constant in d300. At 301 textures
  // it is so deep that it is reported as a cycle all the same.
  for (int i = 0; i < 300; ++i) deep += "TexInvertFloat d" + std::to_string(i) + " { texture = d" + std::to_string(i + 1) + "; }\n";
  deep += "TexInvertFloat d300 { texture = 0.5; }\n";
  struct Case {
    const char* name;
    std::string scene;
    const char* start;
  } cases[] = {
      {"pair", "TexInvertFloat x { texture = y; }\nTexInvertFloat y { texture = x; }\n", "x"},
      {"sub-graph", "TexTriPlanar tri { texture_x = op; }\nTexAColorOp op { color_a = tri; }\n", "op"},
      {"pass-through", "TexColorExponential e { input = f; }\nTexFloatToColor f { input = e; }\n", "f"},
      {"list", "TexLayered l { textures = List(m); }\nTexAColorOp m { color_a = l; }\n", "l"},
      {"deep", deep, "d0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parse(c.scene);
    ShadingGraph* g = bed_.build(c.start, nullptr, 9);
    // Capturing starts after the build, so the last line comes from finalisation.
    CapturedLog log;
    g->finalize(c.name);
    EXPECT_TRUE(g->hasCycle());
    EXPECT_EQ(g->evalOrder().count(), 0);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find("Cycle detected. "), std::string::npos);
    ShadingWords w;
    EXPECT_FALSE(g->serialize(w, false));
    EXPECT_EQ(w.count(), 0);
    bed_.manager().deleteGraph(g);
  }
}

// An empty graph still counts as finalised but writes no log line. A null name is allowed and
// logged as unknown.
TEST_F(Graphs, EmptyGraphsLogNothingAndUnnamedOnesAreUnknown) {
  CapturedLog log;
  ShadingGraph* empty = bed_.manager().createGraph();
  empty->finalize("empty");
  EXPECT_TRUE(empty->finalized());
  EXPECT_TRUE(log.lines().empty());
  parse("TexFloatToColor a { input = 0.5; }\n");
  ShadingGraph* g = bed_.build("a");
  g->finalize(nullptr);
  EXPECT_NE(log.lines().back().find("Name: unknown."), std::string::npos);
}

// Graphs, their tables, names and transforms live in the manager's pool: a scene built
// again after a clear takes no new memory and gives the same words, and a table that
// outgrows its room keeps what it held.
TEST_F(Graphs, RebuildingAfterAClearReusesThePoolAndGivesTheSameWords) {
  parse("UVWGenChannel uv { uvw_channel = 1; uvw_transform = Transform(Matrix(Vector(2, 0, 0), "
        "Vector(0, 2, 0), Vector(0, 0, 1)), Vector(0.5, 0, 0)); }\n"
        "TexChecker chk { uvwgen = uv; white_color = AColor(1, 0.5, 0.25, 1); }\n"
        "TexInvertFloat inv { texture = 0.25; }\n"
        "TexAColorOp op { color_a = chk; mult_a = inv; }\n");
  ShadingGraphManager& manager = bed_.manager();
  auto buildAll = [&] {
    std::vector<std::vector<int32_t>> out;
    for (int i = 0; i < 300; ++i) {
      ShadingGraph* g = bed_.build("op", "sum");
      int32_t before = g->constantCount();
      // These calls must each append one constant, even for a value already present, or the lookup
      // by before + k would be off.
      for (int k = 0; k < 40; ++k) g->addFloatConstant(float(k));  // past the first room
      // The name's string is a temporary that is gone after this statement, so the next check
      // passes because the graph keeps its own copy.
      g->finalize(("graph " + std::to_string(i)).c_str());
      EXPECT_EQ(g->name(), "graph " + std::to_string(i));
      for (int k = 0; k < 40; ++k) EXPECT_EQ(g->constant(before + k).v[0], float(k));
      out.push_back(words(g));
    }
    return out;
  };
  std::vector<std::vector<int32_t>> first = buildAll();
  ASSERT_FALSE(first[0].empty());
  // Graph 0 and graph 299 lie in different places in the pool, yet their words must not depend on
  // that.
  EXPECT_EQ(first[0], first[299]);
  manager.clear();
  // chunkCount includes chunks waiting for reuse, so the clear does not lower it. An equal count
  // after the second round means that the waiting chunks were enough.
  size_t chunks = manager.nodePool().chunkCount();
  EXPECT_EQ(buildAll(), first);
  EXPECT_EQ(manager.nodePool().chunkCount(), chunks);
  manager.clear();
}

}  // namespace
