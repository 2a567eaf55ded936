// The bitmap, its common-texture wrapper and the output correction. Semantics:
// node_semantics.md.
#include <cmath>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

namespace {

// Outputs nouvw_color, or transparent black when that is not given, if the slot is negative, if
// uvw.z is -1 or if u or v is NaN or infinite, so the fetch is not reached with such values.
void texBitmap(const Node& n) {
  namespace L = GraphLayout::TexBitmap;
  const float4 none = n.given(L::nouvw_color) ? n.texA(L::nouvw_color) : float4(0.0f);
  const float3 uvw = n.texV(L::uvwgen);
  const int32_t slot = n.i(L::bitmap_tex_id);
  if (slot < 0 || uvw.z == -1.0f || !std::isfinite(uvw.x) || !std::isfinite(uvw.y)) {
    n.out(none);
    return;
  }
  // With the Maya flag v is mirrored, so 0.25 samples at 0.75.
  float2 uv(uvw.x, n.b(L::bitmap_maya_compatible) ? 1.0f - uvw.y : uvw.y);
  float4 c = n.fetch(slot, uv);
  switch (n.i(L::bitmap_color_space)) {
    case 1: {  // a power curve by the buffer's inverse gamma, as the folded records apply it
      float g = n.f(L::bitmap_inv_gamma);
      // Gamma 1 skips the loop, so negative channels then stay as they are; otherwise they are
      // raised to 0 first, because pow of a negative base with a fractional exponent is NaN.
      if (g != 1.0f)
        for (int k = 0; k < 3; ++k) c[k] = std::pow(std::fmax(c[k], 0.0f), g);
      break;
    }
    case 2:
      for (int k = 0; k < 3; ++k) c[k] = srgbToLinear(std::fmax(c[k], 0.0f));
      break;
    default:
      break;
  }
  if (n.b(L::bitmap_force_alpha_to_one)) c.w = 1.0f;
  n.out(c);
}

// Outputs 0 and 1 the colour, 2 the transparency as a colour, 3 alpha, 4 intensity.
void writeCommonOutputs(const Node& n, const float4& c) {
  switch (n.outputId()) {
    case 2: n.out(float4(1.0f - c.w, 1.0f - c.w, 1.0f - c.w, 1.0f)); return;
    case 3: n.out(c.w); return;
    case 4: n.out(intensity(c.xyz())); return;
    default: n.out(c); return;
  }
}

// Alpha is derived from the incoming colour, before the inversion and the colour multiplier and
// offset, whereas texOutput derives it after them; moving the step would change alpha.
void commonTexture(const Node& n) {
  namespace L = GraphLayout::CommonTexture;
  float4 c = n.texA(L::input__);
  if (n.b(L::skip_modifications)) {
    writeCommonOutputs(n, c);
    return;
  }
  const int32_t fromIntensity = n.i(L::alpha_from_intensity);
  if (fromIntensity == 1) c.w = intensity(c.xyz());
  else if (fromIntensity == 2) c.w = 1.0f;
  if (n.b(L::invert)) {
    c = float4(float3(1.0f) - c.xyz(), c.w);
    // invert_alpha counts only when invert is set too.
    if (n.b(L::invert_alpha)) c.w = 1.0f - c.w;
  }
  float4 mult = n.texA(L::color_mult), offs = n.texA(L::color_offset);
  c = float4(c.xyz() * mult.xyz() + offs.xyz(), c.w * n.texF(L::alpha_mult) + n.texF(L::alpha_offset));
  writeCommonOutputs(n, c);
}

void texOutput(const Node& n) {
  namespace L = GraphLayout::TexOutput;
  float4 c = n.texA(L::texmap);
  if (n.b(L::invert)) c = float4(float3(1.0f) - c.xyz(), c.w);
  float4 mult = n.texA(L::color_mult), offs = n.texA(L::color_offset);
  c = float4(c.xyz() * mult.xyz() + offs.xyz(), c.w);
  const int32_t fromIntensity = n.i(L::alpha_from_intensity);
  if (fromIntensity == 1) c.w = intensity(c.xyz());
  else if (fromIntensity == 2) c.w = 1.0f;
  // output_mult scales alpha as well, so an alpha just set to 1 ends as the multiplier's alpha;
  // the clamp comes last to bound the final product.
  if (n.given(L::output_mult)) c = c * n.texA(L::output_mult);
  if (n.b(L::output_clamp)) c = clamp01(c);
  writeCommonOutputs(n, c);
}

}  // namespace

// A type outside these three returns without writing an output.
void evalBitmapNode(const Node& n) {
  switch (n.typeId()) {
    case GraphLayout::TexBitmap::kTypeId: texBitmap(n); return;
    case GraphLayout::CommonTexture::kTypeId: commonTexture(n); return;
    case GraphLayout::TexOutput::kTypeId: texOutput(n); return;
    default: return;
  }
}

}  // namespace zedx::graph
