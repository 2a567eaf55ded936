// initAdditionalParams with closed formulas: values the GPU would otherwise
// derive at every shading point, computed once when the graph is finalised.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "renderer/materials/affine_inverse.h"
#include "renderer/materials/node_callbacks.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/node_value_tests.h"

using namespace NodeValueTests;

void initUVWGenChannel(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::UVWGenChannel;
  // Twelve floats: elements 0 to 8 are the 3x3 part with its diagonal at 0, 4 and 8, and 9 to 11
  // are the offset.
  const float* m = values[P::uvw_transform].matrix();
  // A scale and offset in U and V only.
  values[P::fast_uvw_transform].setBool(m[1] == 0 && m[2] == 0 && m[3] == 0 && m[5] == 0 && m[6] == 0 &&
                                        m[7] == 0 && m[11] == 0 && m[8] == 1);
  // Multiplier and offset are stored whether or not the flag above is true. They describe the
  // whole transform only when it is, since a rotation would be lost here.
  values[P::fast_uvw_mult].setComponents(m[0], m[4], 0, 0);
  values[P::fast_uvw_offs].setComponents(m[9], m[10], 0, 0);
  // Independent of fast_uvw_transform: a rotated uvw_transform can still have fast_mode set,
  // because only wrapping, cropping, coverage and tex_transform are tested.
  values[P::fast_mode].setBool(
      values[P::wrap_u].asInt() == 1 && values[P::wrap_v].asInt() == 1 && values[P::wrap_w].asInt() == 0 &&
      values[P::crop_u].asInt() == 0 && values[P::crop_v].asInt() == 0 && values[P::crop_w].asInt() == 0 &&
      values[P::wrap_mode].asInt() == 1 && componentsEqual(values[P::coverage], 1, 1, 1) &&
      isIdentityTransform(values[P::tex_transform].matrix()));
}

void initUVWGenObject(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::UVWGenObject;
  // An identity matrix clears the flag, so the transform need not be applied at all.
  values[P::apply_uvw_tm].setBool(!isIdentityTransform(values[P::uvw_transform].matrix()));
}

void initTexFalloff(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexFalloff;
  const float* d = values[P::explicit_dir].components();
  float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  float largest = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
  // Keeps the division away from a zero length. A zero vector, or one so small that its squares
  // underflow to 0, fails the test and is copied unchanged instead of becoming NaN. (0, 3, 4) has
  // length 5 and gives (0, 0.6, 0.8).
  if (length * 1e18f > largest)
    values[P::explicit_dir_norm].setComponents(d[0] / length, d[1] / length, d[2] / length, 0);
  else
    values[P::explicit_dir_norm].setComponents(d[0], d[1], d[2], 0);
}

namespace {

// The hue in degrees of an RGB colour; 0 for a grey or a division too close to zero.
float hueDegrees(float r, float g, float b) {
  float mx = std::max({r, g, b});
  float mn = std::min({r, g, b});
  float delta = mx - mn;
  // Divides only when the quotient stays below a million in size. The negated comparison also
  // refuses NaN. On refusal the output is untouched, so hue stays 0 and the sector offset below is
  // not added.
  auto divide = [delta](float numerator, float& out) {
    if (!(delta * 1000000 > std::fabs(numerator))) return false;
    out = numerator / delta;
    return true;
  };
  float hue = 0;
  // The hue is counted in sixths of the circle: red is centred on 0, green on 2 and blue on 4.
  // Pure blue gives 0 + 4, which is 240 degrees.
  if (mx == mn) {
    hue = 0;
  } else if (r == mx) {
    if (!divide(g - b, hue)) hue = 0;
  } else if (g == mx) {
    if (divide(b - r, hue)) hue += 2;
  } else {
    if (divide(r - g, hue)) hue += 4;
  }
  hue *= 60;
  // Only the red sector can go negative, when blue exceeds green: (1, 0, 0.5) gives -0.5, then
  // -30, and ends as 330.
  if (hue < 0)
    hue += 360;
  else if (hue >= 360)
    hue -= 360;
  return hue;
}

bool isFinite(float x) {
  return std::isfinite(x);
}

}  // namespace

void initColorCorrection(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::ColorCorrection;
  const float* tint = values[P::hue_tint].components();
  values[P::hue_tint_value].setFloat(hueDegrees(tint[0], tint[1], tint[2]));
  // Any one nonzero setting is enough to require the HSL step.
  values[P::have_hsl_correction].setBool(values[P::hue_shift].asFloat() != 0 ||
                                         values[P::saturation].asFloat() != 0 ||
                                         values[P::tint_strength].asFloat() != 0);
  float brightness = values[P::adv_brightness].asFloat();
  // Stays 0 for a mode that is not handled below.
  float base = 0;
  switch (values[P::adv_exposure_mode].asInt()) {
    case 0:
      base = brightness;
      break;
    case 1:
      // -1 marks a power that cannot be used. It cannot be mistaken for a result, since a power of
      // 2 is never negative. In mode 0, however, -1 is simply a brightness of -1.
      base = isFinite(brightness) ? std::pow(2.0f, brightness) : -1;
      break;
    case 2: {
      float per = values[P::adv_printer_lights_per].asFloat();
      // Rejects a negative base, and a zero base with an exponent of 0 or less, before std::pow
      // sees them. A zero base with exponent 2 is valid and gives 0.
      bool undefined = !isFinite(brightness) || !isFinite(per) || per < 0 || (per == 0 && brightness <= 0);
      base = undefined ? -1 : std::pow(per, brightness);
      break;
    }
    default:
      break;
  }
  values[P::precomputed_base].setFloat(base);
}

void initTexTriPlanar(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexTriPlanar;
  ShadingNodeParamValue& x = values[P::texture_x];
  // Mode 0 overrides Y and Z even when they have sub-graphs of their own. In other modes X only
  // fills an axis that has none.
  bool sameForAll = values[P::texture_mode].asInt() == 0;
  for (int32_t axis : {P::texture_y, P::texture_z}) {
    ShadingNodeParamValue& v = values[axis];
    if (sameForAll || !v.value.subGraph) {
      v.value.subGraph = x.value.subGraph;
      // isSet must follow the pointer: if X has no sub-graph either, the axis counts as not set.
      v.isSet = x.value.subGraph != nullptr;
    }
  }
  values[P::hasRandomElements].setBool(
      values[P::random_texture_offset].asBool() || values[P::random_texture_rotation].asBool() ||
      values[P::random_axis].asBool() || values[P::random_frame_rotation].asBool());
  const float* rotation = values[P::texture_rotation].components();
  // Degrees to radians, with pi / 180 as the factor.
  values[P::texture_rotation_rad].setComponents(rotation[0] * 0.017453292f, rotation[1] * 0.017453292f,
                                                rotation[2] * 0.017453292f, 0);
  float* inverse = values[P::node_ref_transform_inv].matrix();
  if (values[P::ref_space].asInt() != 0) {
    // The inversion works in place, so the matrix is copied first and node_ref_transform keeps its
    // value.
    std::memcpy(inverse, values[P::node_ref_transform].matrix(), 12 * sizeof(float));
    invertAffineTransform(inverse);
  } else {
    // Written explicitly so that a node initialised again with ref_space 0 does not keep the
    // inverse from the earlier run.
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(inverse, kIdentity, sizeof kIdentity);
  }
}

void initUVWGenRandomizer(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::UVWGenRandomizer;
  // One row per stepped quantity. All members but scale are parameter indices; scale is the full
  // range that the steps divide.
  struct Steps {
    int32_t steps;
    float scale;
    int32_t size;
    int32_t inverse;
  };
  static const Steps kSteps[] = {
      {P::variance_u_steps, 1, P::variance_u_step_size, P::variance_u_step_size_inv},
      {P::variance_v_steps, 1, P::variance_v_step_size, P::variance_v_step_size_inv},
      {P::variance_rot_steps, 360, P::variance_rot_step_size, P::variance_rot_step_size_inv},
      {P::variance_uscale_steps, 100, P::variance_uscale_step_size, P::variance_uscale_step_size_inv},
      {P::variance_vscale_steps, 100, P::variance_vscale_step_size, P::variance_vscale_step_size_inv},
  };
  for (const Steps& s : kSteps) {
    float steps = values[s.steps].asFloat();
    if (steps > 0) {
      // Four rotation steps give 360 / 4 = 90 degrees each, with 1 / 90 as the inverse.
      float size = s.scale / steps;
      values[s.size].setFloat(size);
      values[s.inverse].setFloat(1 / size);
    } else {
      // A size of 0 stands for no stepping. The inverse keeps the value it had, so it means
      // something only when the size is not 0.
      values[s.size].setFloat(0);
    }
  }
  float blend = values[P::tile_blend].asFloat();
  // As with the steps, tile_blend_inv is left alone when there is no blend, and is valid only for
  // tile_blend above 0.
  if (blend > 0) values[P::tile_blend_inv].setFloat(1 / blend);
}

void initTexGradient(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexGradient;
  float low = values[P::noise_low].asFloat();
  float high = values[P::noise_high].asFloat();
  // The ordered pair is written back to the inputs, so the range high - low below is not negative
  // and a second run finds nothing to swap.
  if (low > high) {
    std::swap(low, high);
    values[P::noise_low].setFloat(low);
    values[P::noise_high].setFloat(high);
  }
  float size = values[P::noise_size].asFloat();
  // A size of 4 gives 5; a size of 0 gives 0 in place of a division by zero.
  values[P::noise_size_final].setFloat(size != 0 ? 20 / size : 0);
  // Half the range times the smoothness: 0.2 to 0.8 with smoothness 2 gives 0.6.
  values[P::noise_smooth_final].setFloat((high - low) * 0.5f * values[P::noise_smooth].asFloat());
}

// TexSpeckle and TexMarbleMax keep "size" at the same place.
static_assert(int(NodeParam::TexSpeckle::size) == int(NodeParam::TexMarbleMax::size));

void initSizeOneWhenZero(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  // The index comes from TexSpeckle but serves TexMarbleMax too, as asserted above.
  ShadingNodeParamValue& size = values[NodeParam::TexSpeckle::size];
  // Only an exact 0 is replaced, in the input itself; a negative size passes through.
  if (size.asFloat() == 0) size.setFloat(1);
}

void initTexStucco(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  ShadingNodeParamValue& size = values[NodeParam::TexStucco::size];
  if (size.asFloat() == 0) size.setFloat(0.0001f);
}

// The ratio is not guarded: a persistence of 0 gives what IEEE division gives.
void initTexNoise(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexNoise;
  values[P::amplitude_ratio_final].setFloat(values[P::amplitude_ratio].asFloat() /
                                            values[P::persistence].asFloat());
  values[P::frequency_mult_final].setFloat(values[P::frequency_mult].asFloat() *
                                           values[P::frequency1].asFloat());
  values[P::amplitude_mult_final].setFloat(values[P::amplitude_mult].asFloat() *
                                           values[P::amplitude1].asFloat());
}

void initTexRock(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexRock;
  // The lower bound keeps the result positive: a grain size of 0 gives 2e-9.
  values[P::grain_size_mod].setFloat(2 * std::max(values[P::grain_size].asFloat(), 1e-9f));
  float a = values[P::mix_ratio].asFloat();
  if (a <= 0.3f)
    a = a / 0.3f * 0.4f;
  else if (a >= 0.7f)
    a = (a - 0.7f) * 0.4f / 0.3f + 0.6f;
  // Two straight pieces that meet at 0.55 for a = 0.5, so there is no jump between them. A
  // mix_ratio of 0.15 becomes 0.2 above and 0.22 here; 0.85 becomes 0.8 and then 0.82.
  values[P::threshold].setFloat(a < 0.5f ? 2 * a * 0.55f : 2 * (a - 0.5f) * 0.45f + 0.55f);
}

void initUVWGenMayaPlace2dTexture(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::UVWGenMayaPlace2dTexture;
  // One connected map among the twelve is enough to clear no_textures.
  bool textured = false;
  for (int32_t i : {P::coverage_u_tex, P::coverage_v_tex, P::translate_frame_u_tex, P::translate_frame_v_tex,
                    P::rotate_frame_tex, P::repeat_u_tex, P::repeat_v_tex, P::offset_u_tex, P::offset_v_tex,
                    P::rotate_uv_tex, P::noise_u_tex, P::noise_v_tex})
    textured = textured || values[i].isSet;
  values[P::no_textures].setBool(!textured);
  float frame = values[P::rotate_frame].asFloat();
  float uv = values[P::rotate_uv].asFloat();
  // The sines and cosines come from the constant angles, whether or not a map is connected to the
  // rotation.
  values[P::sin_rotate_frame].setFloat(std::sin(frame));
  values[P::cos_rotate_frame].setFloat(std::cos(frame));
  values[P::sin_rotate_uv].setFloat(std::sin(uv));
  values[P::cos_rotate_uv].setFloat(std::cos(uv));
}

// Unconnected entries of the colour lists read one shared zero constant.
void initTexPlusMinusAverage(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexPlusMinusAverage;
  // Zero means "not created yet". This works because constants have negative links, so no real
  // constant can be 0. A node with all entries connected adds nothing to the graph.
  int32_t zero = 0;
  for (int32_t list : {P::input2D, P::input3D}) {
    ShadingNodeParamValue& v = values[list];
    for (int32_t i = 0; i < v.count; ++i) {
      // A connected entry already has its link and must keep it.
      if (v.links()[i].connected) continue;
      if (zero == 0) zero = graph->addAColorConstant(0, 0, 0, 0);
      v.links()[i].link = zero;
    }
  }
}

void initCommonTexture(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId) {
  namespace P = NodeParam::CommonTexture;
  bool invert = values[P::invert].asBool();
  // Inversion changes the colour whatever the multiplier and offset are, so it rules out skipping
  // at once.
  bool colorUntouched = !invert && constantRGBEquals(graph, values[P::color_mult], 1, 1, 1) &&
                        constantRGBEquals(graph, values[P::color_offset], 0, 0, 0);
  // Alpha is inverted only when both flags are set; invert_alpha alone leaves it untouched.
  bool alphaUntouched =
      values[P::alpha_from_intensity].asInt() == 0 && !(invert && values[P::invert_alpha].asBool()) &&
      constantEquals(graph, values[P::alpha_mult], 1) && constantEquals(graph, values[P::alpha_offset], 0);
  // An output that carries just colour or just alpha can ignore changes to the other part. The
  // remaining outputs, such as 0, 1 or -1, may skip only if both are untouched.
  bool skip;
  if (outputId == 4)
    skip = colorUntouched;
  else if (outputId == 2 || outputId == 3)
    skip = alphaUntouched;
  else
    skip = colorUntouched && alphaUntouched;
  values[P::skip_modifications].setBool(skip);
}
