// The node-table walk: the lane layout of the local results, the end of a graph,
// record sizes, reads and writes outside the buffers, the width every type writes,
// unknown types, the miss entry and the sub-graph calls of TexTriPlanar.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/shaders/graph/graph_layout.h"
#include "renderer/shaders/graph/testing/eval_bed.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx::graph {
namespace {

using testing::CompiledGraph;
using testing::EvalBed;
using testing::planeContext;
using testing::ResultBuffer;

constexpr uint32_t kUntouched = 0xDEADBEEFu;

int32_t bits(float f) {
  return std::bit_cast<int32_t>(f);
}

// TexFloatToColor of a constant, then TexInvertFloat of it: two records and the end.
std::vector<int32_t> smallTable() {
  return {65, 5, 0, 0, bits(0.25f),        // TexInvertFloat 0.25 -> slot 0
          6,  6, 1, 1, 0,          0,      // TexFloatToColor of slot 0 -> slots 1..4
          -1};
}

GraphResources resourcesOf(const std::vector<int32_t>& words, const LocalResults& results) {
  GraphResources r;
  r.nodes = words.data();
  r.nodeCount = int32_t(words.size());
  r.results = results;
  return r;
}

TEST(GraphWalk, ResultsAreLaidOutAsLanes) {
  const std::vector<int32_t> words = smallTable();
  ResultBuffer buffer(5, 96);
  GraphResources r = resourcesOf(words, buffer.view);
  const int32_t paths[] = {0, 1, 31, 32, 63, 95};
  for (int32_t p : paths) evalShadingGraph(r, planeContext(0, 0), p, 0);
  const int32_t perWarp = buffer.view.sizePerWarp;
  ASSERT_EQ(perWarp, 5 * 32);
  std::vector<bool> expected(buffer.words.size(), false);
  for (int32_t p : paths) {
    for (int32_t k = 0; k < 5; ++k) {
      size_t at = size_t(p / 32) * perWarp + size_t(k) * 32 + p % 32;
      expected[at] = true;
      float want = k == 0 ? 0.75f : k == 4 ? 1.0f : 0.75f;
      EXPECT_EQ(std::bit_cast<float>(buffer.words[at]), want) << "path " << p << " slot " << k;
      EXPECT_EQ(localResult(buffer.view, p, k), want);
    }
  }
  for (size_t i = 0; i < buffer.words.size(); ++i) {
    if (!expected[i]) {
      EXPECT_EQ(buffer.words[i], kUntouched) << "word " << i;
    }
  }
}

TEST(GraphWalk, EndWordSizesAndBoundsEndTheWalk) {
  struct Row {
    const char* what;
    std::vector<int32_t> words;
    float slot1;  // what slot 1 holds afterwards (NaN: untouched)
  };
  const float untouched = std::bit_cast<float>(kUntouched);
  const std::vector<Row> rows = {
      {"records after the end word are not walked", {65, 5, 1, 0, bits(0.25f), -1, 65, 5, 1, 0, bits(0.5f)}, 0.75f},
      {"a size of 0 ends the walk", {65, 0, 1, 0, bits(0.25f), -1}, untouched},
      {"a negative size ends the walk", {65, -3, 1, 0, bits(0.25f), -1}, untouched},
      {"a record running past the table is not walked", {65, 9, 1, 0, bits(0.25f)}, untouched},
      {"no end word: the table's end ends the walk", {65, 5, 1, 0, bits(0.25f)}, 0.75f},
      // A link to a slot beyond the path slot's results reads 0.
      {"a link outside the results reads 0", {65, 5, 1, 1, 4000, -1}, 1.0f},
      // A result slot beyond the results is dropped.
      {"a write outside the results is dropped", {65, 5, 4000, 0, bits(0.25f), -1}, untouched},
  };
  for (const Row& row : rows) {
    ResultBuffer buffer(4, 1);
    GraphResources r = resourcesOf(row.words, buffer.view);
    evalShadingGraph(r, planeContext(0, 0), 0, 0);
    float got = std::bit_cast<float>(buffer.words[32]);
    EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(row.slot1)) << row.what;
  }
  // A first word outside the table, a negative one and a missing table evaluate nothing.
  ResultBuffer buffer(4, 1);
  std::vector<int32_t> words = smallTable();
  GraphResources r = resourcesOf(words, buffer.view);
  evalShadingGraph(r, planeContext(0, 0), 0, 1000);
  evalShadingGraph(r, planeContext(0, 0), 0, -1);
  r.nodes = nullptr;
  evalShadingGraph(r, planeContext(0, 0), 0, 0);
  for (uint32_t w : buffer.words) EXPECT_EQ(w, kUntouched);
}

// Every type writes exactly the width of the output a record selects, whatever its
// parameters hold (here all zero), and stays inside its slots.
TEST(GraphWalk, EveryTypeWritesExactlyItsOutputWidth) {
  EvalBed bed;
  const ShadingGraphManager& m = bed.graphs().manager();
  ASSERT_EQ(m.nodeTypeCount(), 96);
  for (int32_t t = 0; t < m.nodeTypeCount(); ++t) {
    const ShadingNodeType* type = m.nodeType(t);
    for (int32_t o = 0; o < type->outputCount; ++o) {
      const int32_t width = type->outputTemplates[o].width;
      std::vector<int32_t> words(size_t(type->staticSize), 0);
      words[0] = type->typeId;
      words[1] = type->staticSize;
      words[2] = 8;
      if (type->outputCount > 1) words[3] = o;
      if (type->outputCount > 1 && type->outputsDifferInWidth) words[4] = width;
      words.push_back(-1);
      ResultBuffer buffer(16, 1);
      GraphResources r = resourcesOf(words, buffer.view);
      r.noise = testing::sceneNoiseTable();
      evalShadingGraph(r, planeContext(0.5f, 0.5f), 0, 0);
      for (int32_t k = 0; k < 16; ++k) {
        bool inside = k >= 8 && k < 8 + width;
        uint32_t w = buffer.words[size_t(k) * 32];
        if (inside) {
          EXPECT_NE(w, kUntouched) << type->name << " output " << o << " slot " << k;
        } else {
          EXPECT_EQ(w, kUntouched) << type->name << " output " << o << " slot " << k;
        }
      }
    }
  }
}

#ifdef NDEBUG
TEST(GraphWalk, UnknownTypeAnswersZero) {
  for (int32_t id : {96, 1000, -5}) {
    std::vector<int32_t> words = {id, 4, 1, 0, 65, 5, 2, 0, bits(0.25f), -1};
    ResultBuffer buffer(4, 1);
    GraphResources r = resourcesOf(words, buffer.view);
    evalShadingGraph(r, planeContext(0, 0), 0, 0);
    EXPECT_EQ(localResult(buffer.view, 0, 1), 0.0f) << id;
    // The walk goes on past it.
    EXPECT_EQ(localResult(buffer.view, 0, 2), 0.75f) << id;
  }
}
#else
TEST(GraphWalkDeathTest, UnknownTypeAsserts) {
  std::vector<int32_t> words = {96, 4, 1, 0, -1};
  ResultBuffer buffer(4, 1);
  GraphResources r = resourcesOf(words, buffer.view);
  EXPECT_DEATH(evalShadingGraph(r, planeContext(0, 0), 0, 0), "unknown shading node type");
}
#endif

// A TexTriPlanar record into slot 0, blending its three axes, each a sub-graph call at
// `offset`.
std::vector<int32_t> triPlanarCalling(int32_t offset) {
  namespace L = GraphLayout::TexTriPlanar;
  std::vector<int32_t> tri(size_t(L::kSize), 0);
  tri[0] = L::kTypeId;
  tri[1] = L::kSize;
  tri[5] = 1;
  tri[size_t(L::texture_mode.at)] = 1;
  tri[size_t(L::texture_x.at)] = tri[size_t(L::texture_y.at)] = tri[size_t(L::texture_z.at)] = offset;
  tri[size_t(L::blend.at)] = bits(1.0f);
  tri[size_t(L::scale.at)] = bits(1.0f);
  tri[size_t(L::scale.setWord)] |= L::scale.setMask;
  return tri;
}

// A sub-graph that calls itself through all three axes ends at the call depth, and a
// table of many such records within the record budget.
TEST(GraphWalk, SelfCallingSubGraphsEnd) {
  std::vector<int32_t> words = {0, 2};
  for (int copy = 0; copy < 40; ++copy) {
    std::vector<int32_t> tri = triPlanarCalling(0);
    words.insert(words.end(), tri.begin(), tri.end());
  }
  words.push_back(-1);
  ResultBuffer buffer(1 + (kMaxCallDepth + 1) * (1 + kCallLevelSlots) + 4, 1);
  GraphResources r = resourcesOf(words, buffer.view);
  ShadingContext c = planeContext(0.25f, 0.5f);
  c.normal = swd::normalize(swd::float3(1, 1, 1));
  evalShadingGraph(r, c, 0, 2);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(localResult(buffer.view, 0, k))) << k;
}

// Sub-graph offsets that leave no room for a call's header inside the table, up to the
// largest offset a record can hold, call nothing and give zero.
TEST(GraphWalk, SubGraphOffsetsAtOrPastTheTableEndGiveZero) {
  // The record, then a call header's first word as the table's last word.
  const int32_t end = GraphLayout::TexTriPlanar::kSize + 1;
  for (int32_t offset : {end - 1, end, end + 1, INT32_MAX - 2, INT32_MAX - 1, INT32_MAX}) {
    std::vector<int32_t> table = triPlanarCalling(offset);
    table.push_back(0);
    ResultBuffer buffer(1 + kCallLevelSlots + 4, 1);
    GraphResources r = resourcesOf(table, buffer.view);
    ShadingContext c = planeContext(0.25f, 0.5f);
    c.normal = swd::normalize(swd::float3(1, 1, 1));
    evalShadingGraph(r, c, 0, 0);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(localResult(buffer.view, 0, k), 0.0f) << "offset " << offset << " slot " << k;
  }
}

// The bump graph's three copies in one graph sample the bitmap at uv, at uv moved in u
// and at uv moved in v by the builder's sampling offset.
TEST(GraphWalk, BumpCopiesSampleShiftedUVs) {
  zedx::testing::TextureBed textures(0);
  EvalBed bed(textures.manager.get());
  std::string png = zedx::testing::writePng("graph_bump.png", 2, 2, [](unsigned, unsigned) { return 0xFF808080u; });
  bed.textures.f = [](int32_t, const swd::float2& uv) { return swd::float4(uv.x, uv.y, uv.x * uv.y, 1.0f); };
  ASSERT_EQ(bed.parse("BitmapBuffer buf { file = \"" + png + "\"; }\n"
                      "UVWGenChannel ch { uvw_channel = 1; }\n"
                      "TexBitmap t { bitmap = buf; uvwgen = ch; }\n"),
            0);
  ShadingGraph* g = bed.graphs().manager().createGraph();
  std::vector<ShadingNodeInstance*> roots;
  for (int32_t mode = 0; mode < 3; ++mode) {
    GraphBuildContext context;
    context.bumpMode = mode;
    roots.push_back(g->addMappedTexture(bed.graphs().instance("t"), nullptr, 11, true, context));
    ASSERT_NE(roots.back(), nullptr);
  }
  CompiledGraph c = testing::compileGraph(g, 11);
  ASSERT_GE(c.first, 0);
  const float d = 0.0009765625f;
  for (const swd::float2 uv : {swd::float2(0.25f, 0.5f), swd::float2(0.75f, 0.125f)}) {
    ResultBuffer buffer(c.totalSlots, 1);
    GraphResources r = bed.resources(c, buffer.view);
    evalShadingGraph(r, planeContext(uv.x, uv.y), 0, c.first);
    const swd::float2 at[3] = {uv, {uv.x + d, uv.y}, {uv.x, uv.y + d}};
    for (int copy = 0; copy < 3; ++copy) {
      const int32_t slot = roots[size_t(copy)]->slot;
      EXPECT_FLOAT_EQ(localResult(buffer.view, 0, slot), at[copy].x) << copy;
      EXPECT_FLOAT_EQ(localResult(buffer.view, 0, slot + 1), at[copy].y) << copy;
    }
  }
}

TEST(GraphWalk, MissEntryAndChannelReads) {
  EvalBed bed;
  ASSERT_EQ(bed.parse("TexAColor a { texture = AColor(0.1, 0.2, 0.3, 1); }\n"
                      "TexAColorOp op { color_a = a; color_b = AColor(0.5, 0.5, 0.5, 1); mult_a = 1; mult_b = 1; }\n"),
            0);
  CompiledGraph g = bed.compile("op", "sum");
  ASSERT_GE(g.first, 0);
  ResultBuffer buffer(g.totalSlots, 40);
  GraphResources r = bed.resources(g, buffer.view);
  EvalShadingGraphPayload payload{g.first};
  miss_EvalShadingGraph(r, planeContext(0, 0), 37, payload);
  HLSLShadingGraphDst fromSlot{{9, 9, 9}, g.rootSlot};
  swd::float3 c = readGraphColor(buffer.view, 37, fromSlot);
  EXPECT_FLOAT_EQ(c.x, 0.6f);
  EXPECT_FLOAT_EQ(c.y, 0.7f);
  EXPECT_FLOAT_EQ(c.z, 0.8f);
  EXPECT_FLOAT_EQ(readGraphFloat(buffer.view, 37, fromSlot), 0.6f);
  HLSLShadingGraphDst constant{{0.25f, 0.5f, 0.75f}, -1};
  c = readGraphColor(buffer.view, 37, constant);
  EXPECT_EQ(c.x, 0.25f);
  EXPECT_EQ(c.z, 0.75f);
  EXPECT_EQ(readGraphFloat(buffer.view, 37, constant), 0.25f);
  // Another path slot was not touched; -1 evaluates nothing.
  EXPECT_EQ(std::bit_cast<uint32_t>(localResult(buffer.view, 36, g.rootSlot)), kUntouched);
  payload.firstNodeOffs = -1;
  miss_EvalShadingGraph(r, planeContext(0, 0), 36, payload);
  EXPECT_EQ(std::bit_cast<uint32_t>(localResult(buffer.view, 36, g.rootSlot)), kUntouched);
}

// Tri-planar projection against its three textures evaluated directly at the
// coordinates of each axis.
class TriPlanar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bed_.parse(
                  "UVWGenChannel ch { uvw_channel = 1; }\n"
                  "TexUVW ux { uvwgen = ch; }\n"
                  "TexFloatToColor f3 { input = 0.3; }\n"
                  "TexAColorOp uy { color_a = ux; color_b = f3; mult_a = 2; mult_b = 1; }\n"
                  "TexInvert uz { texture = ux; }\n"
                  "TexTriPlanar same { texture_x = ux; blend = 0; scale = 1; }\n"
                  "TexTriPlanar each { texture_mode = 1; texture_x = ux; texture_y = uy; texture_z = uz; "
                  "blend = 1; scale = 2; }\n"
                  "TexTriPlanar inner { texture_mode = 1; texture_x = uz; texture_y = uy; texture_z = ux; blend = 1; }\n"
                  "TexTriPlanar outer { texture_mode = 1; texture_x = inner; texture_y = uy; texture_z = inner; "
                  "blend = 0; }\n"
                  "TexFloatToColor pre { input = 0.125; }\n"
                  "TexAColorOp keep { color_a = pre; color_b = outer; mult_a = 1; mult_b = 1; }\n"),
              0);
  }

  // A texture graph evaluated with uvw (u, v, 0).
  swd::float4 direct(const char* name, float u, float v) {
    ShadingContext c = planeContext(u, v);
    return bed_.eval(name, nullptr, 11, c);
  }

  EvalBed bed_;
};

TEST_F(TriPlanar, DominantAxisPicksItsTexture) {
  // Normal along z: the xy projection of the object position.
  ShadingContext c = planeContext(0, 0);
  c.objectPos = {0.25f, 0.625f, 0.5f};
  c.worldPos = c.objectPos;
  swd::float4 got = bed_.eval("same", nullptr, 11, c);
  swd::float4 want = direct("ux", 0.25f, 0.625f);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6f) << k;
  // Normal along x: the yz projection.
  c.normal = {-1, 0, 0};
  got = bed_.eval("same", nullptr, 11, c);
  want = direct("ux", 0.625f, 0.5f);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6f) << k;
}

TEST_F(TriPlanar, BlendedAxesWeighTheirTextures) {
  ShadingContext c = planeContext(0, 0);
  c.objectPos = {0.25f, 0.125f, 0.375f};
  c.worldPos = c.objectPos;
  c.normal = swd::normalize(swd::float3(1, 2, 3));
  swd::float4 got = bed_.eval("each", nullptr, 11, c);
  const swd::float3 p = c.objectPos * 2.0f;
  swd::float4 x = direct("ux", p.y, p.z), y = direct("uy", p.x, p.z), z = direct("uz", p.x, p.y);
  const swd::float3 w = swd::float3(1, 2, 3) / 6.0f;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], x[k] * w.x + y[k] * w.y + z[k] * w.z, 1e-5f) << k;
}

TEST_F(TriPlanar, NestedCallsKeepTheCallersSlots) {
  ShadingContext c = planeContext(0, 0);
  c.objectPos = {0.25f, 0.125f, 0.375f};
  c.worldPos = c.objectPos;
  c.normal = {0, 0, 1};
  // outer projects onto xy and calls inner with uvw (x, y, 0): inner's point is its
  // own context's object position, so it projects that again.
  swd::float4 outer = bed_.eval("outer", nullptr, 11, c);
  swd::float4 inner = bed_.eval("inner", nullptr, 11, c);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(outer[k], inner[k], 1e-6f) << k;
  swd::float4 kept = bed_.eval("keep", "sum", 11, c);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(kept[k], outer[k] + 0.125f, 1e-6f) << k;
  EXPECT_EQ(kept.w, 1.0f);
}

}  // namespace
}  // namespace zedx::graph
