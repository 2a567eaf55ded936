// Two implementations of one meaning: a BRDF's diffuse input as the material manager
// folds it into a texture record and as its shading graph evaluates, for every chain
// the fold expresses exactly (the other parameters neutral), at 1,000 random uvs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "renderer/materials/testing/material_bed.h"
#include "renderer/shaders/graph/testing/eval_bed.h"
#include "renderer/textures/testing/texture_files.h"

namespace zedx::graph {
namespace {

using swd::float2;
using swd::float3;
using swd::float4;

// The bitmap the tests sample: smooth, positive, periodic as the wrapping sampler.
float4 texel(const float2& uv) {
  // Subtracting the floor wraps negative coordinates too: -0.25 becomes 0.75.
  float u = uv.x - std::floor(uv.x), v = uv.y - std::floor(uv.y);
  return {0.1f + 0.8f * u, 0.2f + 0.6f * v * v, 0.5f + 0.4f * std::sin(6.2831853f * u * v), 1.0f};
}

float srgbDecode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The record's meaning for a sampled bitmap, in the order the fold applies its steps
// to constants.
float3 evalRecord(const HLSLTextureData& r, const float2& uv) {
  // Without a bitmap the constant stands alone; texMult and resultMult are not applied to it.
  if (r.textureID < 0) return r.color;
  float2 p(uv.x * r.repeatUV.x + r.offsetUV.x, uv.y * r.repeatUV.y + r.offsetUV.y);
  // Crop clamps after repeat and offset. texel still wraps, so a coordinate clamped to 1 samples
  // where 0 does, and the graph has to agree there too.
  if (r.flagsAndColorspace & kTexCropU) p.x = std::fmin(std::fmax(p.x, 0.0f), 1.0f);
  if (r.flagsAndColorspace & kTexCropV) p.y = std::fmin(std::fmax(p.y, 0.0f), 1.0f);
  float3 c = texel(p).xyz();
  // 1 is a power curve with invGamma as its exponent, 2 is sRGB; other values leave the texel as
  // it is.
  const int32_t space = r.flagsAndColorspace & kTexColorSpaceMask;
  for (int k = 0; k < 3; ++k) {
    if (space == 1) c[k] = std::pow(std::fmax(c[k], 0.0f), r.invGamma);
    else if (space == 2) c[k] = srgbDecode(c[k]);
  }
  if (r.flagsAndColorspace & kTexIntensity) c = float3((c.x + c.y + c.z) / 3.0f);
  // Invert comes before the correction, as in the chain of ColorCorrection over TexInvert;
  // swapping the two would flip the sign of the brightness.
  if (r.flagsAndColorspace & kTexInvert) c = float3(1.0f) - c;
  // Contrast scales the distance from 0.5: 0.7 with contrast 1.5 and brightness 0.1 gives 0.2 *
  // 1.5 + 0.5 + 0.1 = 0.9.
  if (r.flagsAndColorspace & kTexColorCorrect)
    c = (c - float3(0.5f)) * r.ccContrast + float3(0.5f) + float3(r.ccBrightness);
  // A blend from the constant to the texel: texMult 1 keeps only the texel, 0.25 keeps three
  // quarters of the constant.
  c = r.color * (1.0f - r.texMult) + c * r.texMult;
  return c * r.resultMult;
}

struct Chain {
  const char* what;
  std::string scene;  // its top texture is "top"
};

// The three buffers name one file and differ only in how its texels are decoded. Each scene must
// define top, which the test feeds to its BRDF.
std::vector<Chain> chains(const std::string& png) {
  const std::string buf = "BitmapBuffer buf { file = \"" + png + "\"; color_space = 0; }\n"
                          "BitmapBuffer gam { file = \"" + png + "\"; color_space = 1; gamma = 2.2; }\n"
                          "BitmapBuffer srgb { file = \"" + png + "\"; color_space = 2; }\n";
  // ch maps (u, v) to (2u + 0.25, 3v - 0.5). crop maps it to (0.5u + 0.1, 0.75v + 0.2); over the
  // test's range of -1.5 to 2.5 its u runs from -0.65 to 1.35 and so meets both clamps.
  const std::string ch =
      "UVWGenChannel ch { uvw_channel = 1; uvw_transform = Transform(Matrix(Vector(2, 0, 0), Vector(0, 3, 0), "
      "Vector(0, 0, 1)), Vector(0.25, -0.5, 0)); }\n"
      "UVWGenChannel crop { uvw_channel = 1; crop_u = 1; crop_v = 1; uvw_transform = Transform(Matrix(Vector(0.5, 0, 0), "
      "Vector(0, 0.75, 0), Vector(0, 0, 1)), Vector(0.1, 0.2, 0)); }\n";
  const std::string bm = buf + ch + "TexBitmap bm { bitmap = buf; uvwgen = ch; }\n";
  return {
      {"bitmap with scale and offset", buf + ch + "TexBitmap top { bitmap = buf; uvwgen = ch; }\n"},
      {"bitmap with crop", buf + ch + "TexBitmap top { bitmap = buf; uvwgen = crop; }\n"},
      {"bitmap with a power curve", buf + ch + "TexBitmap top { bitmap = gam; uvwgen = ch; }\n"},
      {"bitmap in sRGB", buf + ch + "TexBitmap top { bitmap = srgb; uvwgen = ch; }\n"},
      {"ColorCorrection", bm + "ColorCorrection top { texture_map = bm; brightness = 0.1; contrast = 1.5; }\n"},
      {"ColorCorrection advanced", bm + "ColorCorrection top { texture_map = bm; lightness_mode = 1; adv_contrast = 2; }\n"},
      {"TexInvert", bm + "TexInvert top { texture = bm; }\n"},
      {"ColorCorrection over TexInvert",
       bm + "TexInvert inv { texture = bm; }\nColorCorrection top { texture_map = inv; brightness = -0.1; contrast = 2; }\n"},
      // Under the BRDF's own base and multiplier the record keeps none of its values.
      {"TexCombineColor", bm + "TexCombineColor top { color = Color(0.3, 0.1, 0.9); texture = bm; "
                               "texture_multiplier = 1; result_multiplier = 1; }\n"},
      {"TexCombineFloat in TexFloatToColor",
       bm + "TexCombineFloat cf { value = 0; texture = bm; texture_multiplier = 1; }\nTexFloatToColor top { input = cf; }\n"},
      {"TexMaxGamma", bm + "TexMaxGamma top { input = bm; color_space = 1; gamma = 2.2; }\n"},
      {"TexMaxGamma over a power curve",
       buf + ch + "TexBitmap g { bitmap = gam; uvwgen = ch; }\nTexMaxGamma top { input = g; color_space = 1; gamma = 2; }\n"},
      {"TexOutput", bm + "TexOutput top { texmap = bm; }\n"},
  };
}

TEST(FoldedRecords, GraphAndRecordAgree) {
  // Only a file to name: both sides of the comparison take their colours from texel(), not from
  // these grey pixels.
  std::string png = zedx::testing::writePng("graph_folded.png", 4, 4, [](unsigned, unsigned) { return 0xFF808080u; });
  for (const Chain& chain : chains(png)) {
    MaterialBed bed(PROSKET_SHELLDESCS_LIB);
    ASSERT_EQ(bed.parse(chain.scene + "BRDFDiffuse d { color_tex = top; color_tex_mult = 1; }\n"), 0) << chain.what;
    const int32_t id = bed.materialId("d");
    ASSERT_LT(id, 0) << chain.what;
    ASSERT_TRUE(bed.upload()) << chain.what;
    const HLSLBRDFData& brdf = bed.brdfOf(id);
    // Both forms must exist: without a bitmap in the record or an output slot in the graph data,
    // one side would return its constant and the comparison would prove nothing.
    ASSERT_GE(brdf.diffuseColor.textureID, 0) << chain.what << ": no bitmap in the record";
    ASSERT_GE(brdf.graphData.firstNodeOffs, 0) << chain.what << ": no graph";
    ASSERT_GE(brdf.graphData.diffuseColor.outputSlot, 0) << chain.what;
    // The node table as the upload wrote it: every graph again, in order.
    ShadingWords table;
    int32_t slots = 1;
    // firstNodeOffs comes from the upload, so the graphs must land at the same offsets here, which
    // takes the same set in the same order.
    for (int32_t i = 0; i < bed.graphs().graphCount(); ++i) {
      ShadingGraph* g = bed.graphs().graph(i);
      g->invalidateOffset();
      if (g->finalized()) g->serialize(table, false);
      // The buffer has to hold the largest graph, as slots past its end drop their writes and read
      // 0.
      slots = std::max(slots, g->totalSlots());
    }
    std::vector<int32_t> words(table.begin(), table.end());
    testing::FunctionTextures textures;
    const int32_t slot = brdf.diffuseColor.textureID;
    // Any other texture slot answers 0, so a graph that fetches the wrong one shows up as a
    // difference.
    textures.f = [slot](int32_t s, const float2& uv) { return s == slot ? texel(uv) : float4(0.0f); };
    testing::ResultBuffer buffer(slots, 1);
    GraphResources r;
    r.nodes = words.data();
    r.nodeCount = int32_t(words.size());
    r.noise = testing::sceneNoiseTable();
    r.textures = &textures;
    r.results = buffer.view;
    // The fixed seed gives each chain the same uvs, and the range leaves the unit square on both
    // sides to cover wrapping.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.5f, 2.5f);
    float worst = 0.0f;
    for (int i = 0; i < 1000; ++i) {
      float2 uv(d(rng), d(rng));
      // Each evaluation overwrites path slot 0's results, so the colour is read before the next
      // one.
      evalShadingGraph(r, testing::planeContext(uv.x, uv.y), 0, brdf.graphData.firstNodeOffs);
      float3 graph = readGraphColor(buffer.view, 0, brdf.graphData.diffuseColor);
      float3 record = evalRecord(brdf.diffuseColor, uv);
      for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(graph[k] - record[k]));
    }
    EXPECT_LE(worst, 1e-5f) << chain.what;
  }
}

}  // namespace
}  // namespace zedx::graph
