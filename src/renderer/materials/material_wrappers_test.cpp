// Material plug-ins walked to their BRDF, multi-materials, the live-link branch and
// the reload of a material slot.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace {

// An id has two ranges. Zero and up is the index of a material record, while a negative id names a
// BRDF directly as -(index + 1), so BRDF 0 is -1 and BRDF 1 is -2. "Nothing found" therefore needs
// this separate value, and a test for id < 0 would not detect it.
constexpr int32_t kNone = MaterialManager::kUnassigned;

class FakeLiveLink : public LiveLinkState {
 public:
  DependencyNode* getDependencyNode(ZUtils::ZethPlugin* plugin) override {
    // Nodes are keyed by instance name, and plug-ins without a name share one key. operator[]
    // creates the node on first request, and std::map keeps its address stable as others are
    // added, so the returned pointer stays usable.
    return &nodes[plugin->getInstanceName() ? plugin->getInstanceName() : ""];
  }
  std::map<std::string, DependencyNode> nodes;
};

class Wrappers : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, so the calling test runs on with whatever was parsed.
  // The scene's own error texts are joined into the message because the error count alone does not
  // tell which line was refused.
  void parse(const std::string& text) {
    int errors = bed_.parse(text);
    std::string all;
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    ASSERT_EQ(errors, 0) << text << all;
  }
  MaterialManager& m() { return bed_.manager(); }
  // gtest builds a new fixture for each test, so record and BRDF indices start from 0 in each one.
  MaterialBed bed_{PROSKET_SHELLDESCS_LIB};
};

TEST_F(Wrappers, WrapperChainsEndAtTheirBRDF) {
  parse("BRDFZethMtl front { diffuse = AColor(1, 0, 0, 1); }\nBRDFZethMtl back { }\n"
        "MtlSingleBRDF fs { brdf = front; }\nMtlSingleBRDF bs { brdf = back; }\n"
        "Mtl2Sided two { front = fs; back = bs; }\n"
        "MtlRenderStats stats { base_mtl = two; }\nMtlOverride over { base_mtl = stats; }\n"
        "MtlMaterialID mid { base_mtl = over; }\nMtlRoundEdges round { base_mtl = mid; }\n"
        "MtlWrapper wrap { base_material = round; }\n");
  // The walk goes wrap, round, mid, over, stats, two, fs and ends at front. None of the wrappers
  // leaves a record of its own: the result is the id of BRDF 0.
  int32_t id = bed_.materialId("wrap");
  EXPECT_EQ(id, -1);
  // The back side is not converted.
  EXPECT_EQ(m().brdfCount(), 1);
  EXPECT_EQ(bed_.brdfOf(id).diffuseColor.color.x, 1);
  // An inner wrapper converted before hands its id to the outer one.
  EXPECT_EQ(bed_.materialId("two"), -1);
  EXPECT_EQ(m().brdfCount(), 1);
}

TEST_F(Wrappers, ABRDFGivenAsTheMaterialIsItsOwnBRDF) {
  parse("BRDFDiffuse d { }\n");
  EXPECT_EQ(bed_.materialId("d"), -1);
  ASSERT_EQ(m().materialList().count(), 1);
  // The list entry carries the same negative id that the lookup returned.
  EXPECT_EQ(m().materialList()[0].id, -1);
}

TEST_F(Wrappers, MultiMaterialsMapFaceIds) {
  zedx::testing::CapturedLog log;
  parse("BRDFDiffuse a { }\nBRDFDiffuse b { }\nBRDFDiffuse c { }\n"
        "MtlSingleBRDF ma { brdf = a; }\nMtlSingleBRDF mb { brdf = b; }\nMtlSingleBRDF mc { brdf = c; }\n"
        "MtlMulti listed { mtls_list = List(ma, mb, mc); ids_list = ListInt(3, 3, 40); wrap_id = 1; }\n"
        "MtlMulti plain { mtls_list = List(ma, mb); }\n"
        "MtlWrapper wrapped { base_material = plain; }\n");
  // ids_list pairs with mtls_list by position: ma gets face id 3, mb repeats 3 and mc asks for 40.
  int32_t listed = bed_.materialId("listed");
  ASSERT_EQ(listed, 0);
  const HLSLMaterialData& r = m().material(0);
  // Bit 1 is set here but not on "plain", which gives neither ids_list nor wrap_id.
  EXPECT_EQ(r.flags, 1 | 2);
  // The largest id is taken from the list as given, so it is 40 even though that entry has no slot
  // in the table of 32.
  EXPECT_EQ(r.maxMtlMultiID, 40);
  EXPECT_EQ(r.mtlMultiIDs[3], -1);
  EXPECT_EQ(r.brdfID, kNone);
  for (int v = 0; v < 32; ++v)
    if (v != 3) {
      EXPECT_EQ(r.mtlMultiIDs[v], kNone) << v;
    }
  EXPECT_EQ(log.count("MtlMulti has material ID (value 40) outside of allowed range [0, 31]."), 1);
  // The second "3" is not converted: the first sub-material given wins.
  EXPECT_EQ(m().brdfCount(), 1);

  int32_t wrapped = bed_.materialId("wrapped");
  // The wrapper resolves to the record of "plain", the second one made after "listed".
  EXPECT_EQ(wrapped, 1);
  const HLSLMaterialData& p = m().material(1);
  EXPECT_EQ(p.flags, 1);
  EXPECT_EQ(p.maxMtlMultiID, -1);
  // Without ids_list the position in mtls_list is the face id, so ma answers to 0 and mb to 1, and
  // the maximum stays -1.
  EXPECT_EQ(p.mtlMultiIDs[0], -1);
  EXPECT_EQ(p.mtlMultiIDs[1], -2);
  // "ma" was shared: converted once, listed once.
  EXPECT_EQ(m().brdfCount(), 2);
  int entries = 0;
  for (const auto& e : m().materialList()) entries += e.name == ZUtils::RefString("ma");
  EXPECT_EQ(entries, 1);
}

TEST_F(Wrappers, GlassInAMultiMaterialMakesItsInstancesNonOpaque) {
  parse("BRDFGlass glass { }\nBRDFDiffuse d { }\nMtlSingleBRDF mg { brdf = glass; }\n"
        "MtlSingleBRDF md { brdf = d; }\nMtlMulti multi { mtls_list = List(md, mg); }\n"
        "MtlMulti outer { mtls_list = List(multi); }\n");
  int32_t id = bed_.materialId("outer");
  ASSERT_GE(id, 0);
  // A multi-material inside another keeps its own record, so the slot holds a non-negative id
  // instead of an encoded BRDF.
  int32_t inner = m().material(id).mtlMultiIDs[0];
  ASSERT_GE(inner, 0);
  EXPECT_EQ(m().material(inner).flags, 1 | 8);
  EXPECT_EQ(m().getMaterialFlags(inner) & kSideRefraction, kSideRefraction);
  // The outer record copies bits 2 and 3 and the union of the side flags.
  EXPECT_EQ(m().material(id).flags, 1 | 8);
  EXPECT_EQ(m().getMaterialFlags(id), kSideRefraction);
  EXPECT_NE(m().getRecord(id)[0] & 3, 0);
}

TEST_F(Wrappers, ChainsWithoutABRDFAndUnsupportedTypes) {
  zedx::testing::CapturedLog log;
  parse("MtlWrapper bare { }\nBRDFLayered emptyLayers { }\nMtlOverride odd { base_mtl = mdl; }\nMtlMDL mdl { }\n");
  EXPECT_EQ(bed_.materialId("bare"), kNone);
  EXPECT_EQ(bed_.materialId("emptyLayers"), kNone);
  // A chain that simply ends is silent. This has to be checked before "odd" is looked up, since
  // that lookup does log.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(bed_.materialId("odd"), kNone);
  // The message names both the plug-in that stopped the walk and the material the walk started
  // from.
  EXPECT_EQ(log.count("Unsupported or unexpected plug-in type MtlMDL (plug-in mdl), while loading material odd."), 1);
}

TEST_F(Wrappers, ReloadingAMaterialSlotAsAWrapperKeepsTheIndexAndSetsTheBRDF) {
  parse("BRDFDiffuse a { }\nMtlSingleBRDF ma { brdf = a; }\nMtlMulti slot { mtls_list = List(ma); }\n");
  int32_t id = bed_.materialId("slot");
  ASSERT_EQ(id, 0);
  parse("BRDFDiffuse z { color = Color(0, 0, 1); }\nMtlWrapper slot { base_material = inner; }\n"
        "MtlSingleBRDF inner { brdf = z; }\n");
  PluginLoadContext context;
  // The second parse redefined "slot" as a wrapper. Loading into the existing id rewrites record 0
  // in place, so whatever refers to index 0 keeps working.
  m().loadMaterial(id, bed_.instance("slot"), context);
  const HLSLMaterialData& r = m().material(0);
  EXPECT_EQ(r.flags, 0);
  // brdfID is a plain index, not the negative form: a took BRDF 0 before the reload, so z is BRDF
  // 1.
  EXPECT_EQ(r.brdfID, 1);
  EXPECT_EQ(m().brdf(1).diffuseColor.color.z, 1);
  EXPECT_EQ(m().materialCount(), 1);
}

TEST_F(Wrappers, LiveLinkMarksDependencyNodesAndListsNothing) {
  FakeLiveLink live;
  bed_.liveLink = &live;
  parse("BRDFDiffuse a { }\nMtlSingleBRDF ma { brdf = a; }\nMtlMulti multi { mtls_list = List(ma); }\n"
        "MtlWrapper w { base_material = multi; }\nBRDFHair bad { }\n");
  int32_t id = bed_.materialId("w");
  EXPECT_EQ(id, 0);
  // Without live link the same kind of lookup adds entries to this list.
  EXPECT_EQ(m().materialList().count(), 0);
  EXPECT_EQ(live.nodes["multi"].kind, 4);
  // The node value is the encoded id: 0 for the record of "multi" and -1 for BRDF 0.
  EXPECT_EQ(live.nodes["multi"].value, 0);
  EXPECT_EQ(live.nodes["a"].kind, 4);
  EXPECT_EQ(live.nodes["a"].value, -1);
  // The end of the chain is registered, so the next lookup of it converts nothing.
  EXPECT_EQ(bed_.materialId("multi"), 0);
  EXPECT_EQ(m().materialCount(), 1);
  // A BRDF that converts to nothing is not cached under live link.
  zedx::testing::CapturedLog log;
  int32_t index = kNone;
  PluginLoadContext context;
  // getBRDFIndex is called directly here, so the context has to be given the live link by hand.
  context.liveLink = &live;
  m().getBRDFIndex(index, bed_.instance("bad"), context);
  m().getBRDFIndex(index, bed_.instance("bad"), context);
  EXPECT_EQ(index, kNone);
  // Two messages for two calls show that the failed conversion was tried again.
  EXPECT_EQ(log.count("plug-in type BRDFHair"), 2);
}

}  // namespace
