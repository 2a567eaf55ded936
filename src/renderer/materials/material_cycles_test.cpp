// Scenes whose plug-ins refer back to one another: every walk of the conversion stops
// at the plug-in it already passed, says so once and keeps what it converted.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace {

// The id of a plug-in that gave no material or BRDF; it is distinct from -1, which means BRDF slot
// 0.
constexpr int32_t kNone = MaterialManager::kUnassigned;

class Cycles : public ::testing::Test {
 protected:
  void parse(const std::string& text) {
    int errors = bed_.parse(text);
    std::string all;
    // The parser's messages go into the assertion text, so a broken scene shows its cause along
    // with its source.
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    ASSERT_EQ(errors, 0) << text << all;
  }
  MaterialManager& m() { return bed_.manager(); }
  MaterialBed bed_{PROSKET_SHELLDESCS_LIB};
  zedx::testing::CapturedLog log_;
};

TEST_F(Cycles, MaterialWrappersPointingAtEachOther) {
  parse("MtlWrapper a { base_material = b; }\nMtlOverride b { base_mtl = a; }\n");
  EXPECT_EQ(bed_.materialId("a"), kNone);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in a, while loading material a."), 1);
  // A failed material still gets its list entry. The wrapper b, reached only from inside a, gets
  // none.
  EXPECT_EQ(m().materialList().count(), 1);
}

TEST_F(Cycles, BRDFHandOnsThroughBumpSingleAndLayered) {
  parse("BRDFBump x { base_brdf = y; }\nBRDFBump y { base_brdf = x; }\n"
        "BRDFLayered l { brdfs = List(s); }\nMtlSingleBRDF s { brdf = l; }\n");
  int32_t index = kNone;
  // Asked for directly as a BRDF, so the message names x both as the plug-in met again and as the
  // material being loaded.
  m().getBRDFIndex(index, bed_.instance("x"), {});
  EXPECT_EQ(index, kNone);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in x, while loading material x."), 1);
  index = kNone;
  m().getBRDFIndex(index, bed_.instance("l"), {});
  EXPECT_EQ(index, kNone);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in l, while loading material l."), 1);
  // The material walk meets the same loop (once the failed BRDF is forgotten).
  log_.clear();
  // The failure of l is stored under its key as kNone. Without this clear, a lookup of l would be
  // answered from there, with no second walk and no message.
  m().clear();
  EXPECT_EQ(bed_.materialId("s"), kNone);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in s, while loading material s."), 1);
}

TEST_F(Cycles, BumpOverABRDFThatLeadsBackKeepsTheBump) {
  parse("BitmapBuffer buf { file = \"/nonexistent/cycle.png\"; }\nTexBitmap bmp { bitmap = buf; }\n"
        "BRDFBump x { base_brdf = s; bump_tex_color = bmp; }\nMtlSingleBRDF s { brdf = x; }\n");
  int32_t index = kNone;
  m().getBRDFIndex(index, bed_.instance("x"), {});
  // The loop costs only the base: x still gets a record of its own, the first slot.
  ASSERT_EQ(index, 0);
  // The texture has an index even though its file does not exist.
  EXPECT_GE(m().brdf(0).bump.textureID, 0);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in x, while loading material x."), 1);
}

TEST_F(Cycles, MultiMaterialsContainingThemselves) {
  parse("BRDFDiffuse d { }\nMtlSingleBRDF md { brdf = d; }\n"
        "MtlMulti a { mtls_list = List(md, w); }\nMtlWrapper w { base_material = a; }\n"
        "MtlMulti p { mtls_list = List(q); }\nMtlMulti q { mtls_list = List(p, md); }\n");
  int32_t a = bed_.materialId("a");
  ASSERT_EQ(a, 0);
  // Negative ids are complements of BRDF slots: md wraps a BRDF, so its entry is ~0 = -1, slot 0.
  EXPECT_EQ(m().material(0).mtlMultiIDs[0], -1);
  // w leads back to a and yields nothing, yet its place in the list stays, so later entries keep
  // their positions.
  EXPECT_EQ(m().material(0).mtlMultiIDs[1], kNone);
  // The message names the plug-in met again, a, and the one whose conversion met it, w.
  EXPECT_EQ(log_.count("Cyclic reference to plug-in a, while loading material w."), 1);

  int32_t p = bed_.materialId("p");
  ASSERT_GE(p, 0);
  int32_t q = m().material(p).mtlMultiIDs[0];
  ASSERT_GE(q, 0);
  EXPECT_EQ(m().material(q).mtlMultiIDs[0], kNone);
  // md was converted for a above, so its key is found and the same BRDF slot 0 is shared.
  EXPECT_EQ(m().material(q).mtlMultiIDs[1], -1);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in p, while loading material q."), 1);
}

TEST_F(Cycles, TextureChainsAndNormalBumps) {
  parse("TexInvert i1 { texture = i2; }\nTexInvert i2 { texture = i1; }\nBRDFDiffuse d { color_tex = i1; }\n"
        "BRDFDiffuse base { }\n"
        "TexNormalBump n1 { bump_tex_color = n2; map_type = 6; }\n"
        "TexNormalBump n2 { bump_tex_color = n1; map_type = 6; }\n"
        "BRDFBump b { base_brdf = base; bump_tex_color = n1; map_type = 6; }\n");
  // The diffuse BRDF survives its looping texture and takes slot 0, written ~0 = -1.
  EXPECT_EQ(bed_.materialId("d"), -1);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in i1, while loading material d."), 1);
  // The network's own graph cannot be used; the constants stay.
  EXPECT_EQ(m().brdfSide(0)->graph, nullptr);
  // The next BRDF slot is 1, and ~1 = -2.
  EXPECT_EQ(bed_.materialId("b"), -2);
  EXPECT_EQ(log_.count("Cyclic reference to plug-in n1, while loading material b."), 1);
  // The looping normal map is dropped and the bump input keeps its default of no texture.
  EXPECT_EQ(m().brdf(1).bump.textureID, -1);
  // Records without a graph must still upload; their node offsets are written as -1.
  ASSERT_TRUE(bed_.upload());
}

}  // namespace
