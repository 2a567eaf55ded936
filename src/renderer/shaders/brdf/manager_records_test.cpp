// The shading functions over records the material manager converted from parsed
// scenes: a chain of texture operations over a 1 x 1 bitmap shades like the same chain
// over its constant, and multi-materials pick their sub-materials by face id.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <string>

#include "renderer/shaders/brdf/material_lookup.h"
#include "renderer/shaders/brdf/surface_inputs.h"
#include "renderer/shaders/brdf/testing/image_source.h"
#include "renderer/shaders/brdf/texture_input.h"

namespace zedx {
namespace {

// Parses scene text with a MaterialBed and hands the manager's records to the shading functions,
// either as one converted texture input or as whole tables. A test calls parse first, since fold
// and tables work on what the bed holds at that point.
class ManagerRecords : public ::testing::Test {
 protected:
  void parse(const std::string& text) {
    const int errors = bed_.parse(text);
    std::string all;
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    // The scene text and the parser's messages go into the failure, because the chain test
    // generates its scenes in a loop.
    ASSERT_EQ(errors, 0) << text << all;
  }
  HLSLTextureData fold(const char* owner, TextureInputNames names) {
    // Allocates only while slot_ is unassigned, so that later calls in a test can share the slot.
    if (slot_ == MaterialManager::kUnassigned) bed_.manager().allocateBRDF(slot_);
    HLSLTextureData r = MaterialManager::defaultTextureData(false);
    bed_.manager().convertTextureInput({slot_, nullptr}, r, bed_.instance(owner), names, nullptr);
    return r;
  }
  MaterialTables tables() {
    MaterialManager& m = bed_.manager();
    // An empty table gives a null pointer, because there is no element 0 to take the address of.
    // The pointers refer to the manager's records, so the scene has to be parsed before they are
    // taken.
    return {m.materialCount() ? &m.material(0) : nullptr, uint32_t(m.materialCount()),
            m.brdfCount() ? &m.brdf(0) : nullptr, uint32_t(m.brdfCount())};
  }
  int32_t slot_ = MaterialManager::kUnassigned;
  MaterialBed bed_{PROSKET_SHELLDESCS_LIB};
};

TEST_F(ManagerRecords, ChainsOverAOnePixelBitmapShadeLikeTheirConstant) {
  const char* texel = "AColor(0.2, 0.5, 0.8, 1)";
  int combinations = 0;
  // -1 leaves the colour space stage out. With the three switches below this makes 3 * 2 * 2 * 2 =
  // 24 chains, each built once over the constant and once over the bitmap.
  for (int space : {-1, 1, 2}) {
    for (bool invert : {false, true}) {
      for (bool cc : {false, true}) {
        for (bool base : {false, true}) {
          swd::float3 values[2];
          for (int leaf = 0; leaf < 2; ++leaf) {
            // The colour space sits on the bitmap's buffer, or on a gamma stage over the
            // constant: one stage either way (two stages compose sRGB into a power of 2.4).
            const std::string bufferSpace = leaf && space >= 0 ? std::to_string(space) : "0";
            // The file need not exist: the texel is supplied by the ImageSource below.
            std::string text = "BitmapBuffer buf { file = \"/nonexistent/one.png\"; color_space = " + bufferSpace +
                               "; gamma = 2.2; }\nTexBitmap bmp { bitmap = buf; }\n";
            std::string inner = leaf ? "bmp" : texel;
            int n = 0;
            // Wraps the chain so far in one more node and makes that node its new end. With invert
            // and cc over the bitmap, l0 inverts bmp, l1 corrects l0, and the owner links to l1.
            auto layer = [&](const std::string& type, const std::string& link, const std::string& params) {
              const std::string name = "l" + std::to_string(n++);
              text += type + " " + name + " { " + link + " = " + inner + "; " + params + " }\n";
              inner = name;
            };
            if (!leaf && space >= 0) layer("TexMaxGamma", "input", "color_space = " + std::to_string(space) + "; gamma = 2.2;");
            if (invert) layer("TexInvert", "texture", "");
            if (cc) layer("ColorCorrection", "texture_map", "brightness = 0.1; contrast = 1.5;");
            text += base ? "BRDFDiffuse owner { color = Color(0.9, 0.1, 0.4); color_tex = " + inner +
                               "; color_tex_mult = 0.3; }\n"
                         : "BRDFDiffuse owner { color_tex = " + inner + "; }\n";
            parse(text);
            const HLSLTextureData r =
                base ? fold("owner", {"color_tex", "color", "color_tex_mult"}) : fold("owner", {"color_tex"});
            testing::ImageSource source;
            if (leaf) {
              // The bitmap has to stay a texture in the record, since its id is what the source is
              // keyed by.
              ASSERT_GE(r.textureID, 0) << text;
              source.addConstant(r.textureID, {0.2f, 0.5f, 0.8f, 1});
            } else {
              // Over a constant the whole chain has to be folded by the manager, leaving no
              // texture share. The comparison then sets its folding against the evaluation done
              // while shading.
              ASSERT_EQ(r.texMult, 0) << text;
            }
            // The UV is arbitrary, as the source holds one constant for the texture.
            values[leaf] = evalTextureInput(r, {0.4f, 0.7f}, &source);
          }
          SCOPED_TRACE("space " + std::to_string(space) + (invert ? " invert" : "") + (cc ? " cc" : "") +
                       (base ? " base" : ""));
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(values[1][i], values[0][i], 1e-5f) << "component " << i;
          ++combinations;
        }
      }
    }
  }
  EXPECT_EQ(combinations, 24);
}

TEST_F(ManagerRecords, MultiMaterialFaceIdsPickTheirBRDFs) {
  parse("BRDFDiffuse a { color = Color(1, 0, 0); }\nBRDFDiffuse b { color = Color(0, 1, 0); }\n"
        "BRDFDiffuse c { color = Color(0, 0, 1); }\n"
        "MtlSingleBRDF ma { brdf = a; }\nMtlSingleBRDF mb { brdf = b; }\nMtlSingleBRDF mc { brdf = c; }\n"
        "MtlMulti listed { mtls_list = List(ma, mb, mc); ids_list = ListInt(3, 3, 40); wrap_id = 1; }\n"
        "MtlMulti plain { mtls_list = List(ma, mb); }\n");
  const int32_t listed = bed_.materialId("listed");
  const int32_t plain = bed_.materialId("plain");
  ASSERT_GE(listed, 0);
  ASSERT_GE(plain, 0);
  const MaterialTables t = tables();
  auto red = [&](int32_t id, int32_t face) {
    const int32_t i = lookupMaterialId(t, id, face);
    // No colour in this scene is -1, so it tells a face without a BRDF from a BRDF whose red is 0.
    if (i == kNoBRDF) return -1.0f;
    return evalTextureInput(t.brdfs[i].diffuseColor, {0, 0}, nullptr).x;
  };
  auto green = [&](int32_t id, int32_t face) {
    const int32_t i = lookupMaterialId(t, id, face);
    return i == kNoBRDF ? -1.0f : evalTextureInput(t.brdfs[i].diffuseColor, {0, 0}, nullptr).y;
  };
  // listed: entry 3 is a (the first given for 3 wins), 40 was refused; wrapped modulo 41
  EXPECT_EQ(red(listed, 3), 1.0f);
  // 44 modulo 41 is 3: the listed id 40 sets the modulus even though its entry was refused.
  EXPECT_EQ(red(listed, 44), 1.0f);
  EXPECT_EQ(red(listed, 0), -1.0f) << "no sub-material for 0";
  EXPECT_EQ(red(listed, 40), -1.0f) << "wrapped to 40, past the entries";
  // plain: ids 0 and 1, maxMtlMultiID -1, no wrap
  EXPECT_EQ(red(plain, 0), 1.0f);
  EXPECT_EQ(green(plain, 1), 1.0f);
  EXPECT_EQ(red(plain, 2), -1.0f);
  // Wrapping by 32 would turn this into face 0 and return red.
  EXPECT_EQ(red(plain, 32), -1.0f);
  // Kind 5 names nothing. Comparing addresses shows that the shared fallback itself comes back,
  // not an equal copy.
  EXPECT_EQ(&lookupBRDF(t, 0x5000000u, 0), &greyDiffuseBRDF());
}

}  // namespace
}  // namespace zedx
