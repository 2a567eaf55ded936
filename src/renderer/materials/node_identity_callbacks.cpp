// isIdentity: whether a node only passes one of its parameters through. Each
// condition is tested in turn; the first that fails answers false, and only a
// true answer writes the parameter index.
#include "renderer/materials/node_callbacks.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/node_value_tests.h"
#include "renderer/materials/shading_node_instance.h"

using namespace NodeValueTests;

namespace {

// Writes the index and answers true in one call, so a callback can end in a single return. The
// callbacks reach it only after their last test, which is why a false answer leaves *paramIndex as
// the caller had it.
bool passes(int32_t index, int32_t* paramIndex) {
  *paramIndex = index;
  return true;
}

}  // namespace

// For types that pass on parameter 0 whatever their values are; the graph, node and values are not
// read.
bool isIdentityAlways(ShadingGraph*, const ShadingNodeInstance*, const ShadingNodeParamValue*, int32_t,
                      int32_t* paramIndex) {
  return passes(0, paramIndex);
}

// A curve of fewer than two points, or the straight line from (0, 0) to (1, 1)
// with its end tangents and no tangents at the ends.
bool isIdentityTexBezierCurve(ShadingGraph*, const ShadingNodeInstance*, const ShadingNodeParamValue* values,
                              int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::TexBezierCurve;
  // Both counts are in array elements, not in points: points holds six floats to a point, types
  // one integer to a point.
  const ShadingNodeParamValue& points = values[P::points];
  const ShadingNodeParamValue& types = values[P::types];
  // Five floats or fewer hold no whole point, and such a curve passes before any other setting is
  // looked at. Six to eleven floats, a single point, answer false on the next line.
  if (points.count < 6) return passes(P::input_float, paramIndex);
  // 12 to 17 floats are exactly two whole points, since 17 / 6 is 2 and the leftover floats belong
  // to no point; 18 would be a third point.
  if (points.count < 12 || points.count > 17) return false;
  if (!values[P::use_end_tangents].asBool() || values[P::out_of_range_type].asInt() != 0) return false;
  const float* p = points.floats();
  // x and y lead each group of six, so p[6] and p[7] are the second point. The compare is exact.
  // The other four floats of a point are not looked at, because the types tested below must both
  // be 0.
  if (p[0] != 0 || p[1] != 0 || p[6] != 1 || p[7] != 1) return false;
  // Types the scene did not give are no tangents.
  if (types.count > 0 && types.ints()[0] != 0) return false;
  if (types.count > 1 && types.ints()[1] != 0) return false;
  return passes(P::input_float, paramIndex);
}

bool isIdentityTexOutput(ShadingGraph* graph, const ShadingNodeInstance*, const ShadingNodeParamValue* values,
                         int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::TexOutput;
  // These helpers look at red, green and blue only, so a multiplier of (1, 1, 1, 0.5) still
  // passes.
  if (!constantRGBEquals(graph, values[P::color_mult], 1, 1, 1)) return false;
  if (!constantRGBEquals(graph, values[P::color_offset], 0, 0, 0)) return false;
  const ShadingConstant* mult = constantOf(graph, values[P::output_mult]);
  // The null test has to come first, because a parameter that names no constant has nothing to
  // read. Unlike the two colours above, all four components count here, so an alpha of 0.5 fails.
  if (!mult || mult->v[0] != 1 || mult->v[1] != 1 || mult->v[2] != 1 || mult->v[3] != 1) return false;
  if (values[P::invert].asBool() || values[P::output_clamp].asBool()) return false;
  if (values[P::alpha_from_intensity].asInt() != 0) return false;
  return passes(P::texmap, paramIndex);
}

bool isIdentityUVWGenRandomizer(ShadingGraph*, const ShadingNodeInstance*,
                                const ShadingNodeParamValue* values, int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::UVWGenRandomizer;
  // Mode 0 passes the input on whatever ranges are stored, so the ranges matter only from here on.
  if (values[P::mode].asInt() == 0) return passes(P::input, paramIndex);
  // Offsets and rotation are neutral at 0, the scales below at 100. Both ends of each range must
  // be neutral, otherwise the range still has a spread.
  for (int32_t i : {P::variance_u_min, P::variance_u_max, P::variance_v_min, P::variance_v_max,
                    P::variance_rot_min, P::variance_rot_max})
    if (!within(values[i].asFloat(), 0)) return false;
  if (!within(values[P::variance_uscale_min].asFloat(), 100) ||
      !within(values[P::variance_uscale_max].asFloat(), 100))
    return false;
  // The v scale range counts only while it is unlocked. With the lock on, it may hold anything,
  // such as 0, and the node still passes.
  if (values[P::variance_vscale_unlocked].asInt() != 0 &&
      (!within(values[P::variance_vscale_min].asFloat(), 100) ||
       !within(values[P::variance_vscale_max].asFloat(), 100)))
    return false;
  return passes(P::input, paramIndex);
}

bool isIdentityCommonTexture(ShadingGraph* graph, const ShadingNodeInstance* node,
                             const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex) {
  namespace P = NodeParam::CommonTexture;
  // Only outputs 0 and 1 can pass the input through; others, such as 3 or -1, answer false before
  // any value is read.
  if (outputId != 0 && outputId != 1) return false;
  int32_t alphaFromIntensity = values[P::alpha_from_intensity].asInt();
  // Setting 2 is harmless only for a node whose source is a bitmap. A null node counts as no
  // bitmap, so it fails here instead of being dereferenced.
  if (alphaFromIntensity != 0 && !(alphaFromIntensity == 2 && node && node->sourceIsBitmap)) return false;
  if (values[P::invert].asBool()) return false;
  if (!constantRGBEquals(graph, values[P::color_mult], 1, 1, 1)) return false;
  if (!constantRGBEquals(graph, values[P::color_offset], 0, 0, 0)) return false;
  // Alpha has its own multiplier and offset, which the RGB tests above do not cover.
  if (!constantEquals(graph, values[P::alpha_mult], 1)) return false;
  if (!constantEquals(graph, values[P::alpha_offset], 0)) return false;
  return passes(P::input__, paramIndex);
}

bool isIdentityMappedTexture(ShadingGraph*, const ShadingNodeInstance*, const ShadingNodeParamValue* values,
                             int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::MappedTexture;
  // With wrap off the node is not a pass-through, even when its placement is neutral.
  if (!values[P::wrap].asBool()) return false;
  int32_t placement = values[P::placement_type].asInt();
  // Placement 1 uses the rectangle, which must be the unit square at the origin within the
  // tolerance of within(). Placement 0 ignores it, so u = 5 and w = 5 still pass there. Other
  // placements fail.
  if (placement == 1) {
    if (!within(values[P::u].asFloat(), 0) || !within(values[P::v].asFloat(), 0) ||
        !within(values[P::w].asFloat(), 1) || !within(values[P::h].asFloat(), 1))
      return false;
  } else if (placement != 0) {
    return false;
  }
  if (values[P::uv_noise_on].asBool()) return false;
  return passes(P::uvwgen, paramIndex);
}

bool isIdentityColorCorrect(ShadingGraph*, const ShadingNodeInstance*, const ShadingNodeParamValue* values,
                            int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::ColorCorrect;
  // The pre_ values count only while preprocess is on. Neutral is 1 for gamma and contrast and 0
  // for brightness, so values left at 0 make the node fail as soon as the stage is switched on.
  if (values[P::preprocess].asBool()) {
    if (values[P::pre_mono].asBool() || values[P::pre_unmult_alpha].asBool()) return false;
    if (values[P::pre_gamma].asFloat() != 1 || values[P::pre_invert].asBool()) return false;
    if (values[P::pre_contrast].asFloat() != 1 || values[P::pre_brightness].asFloat() != 0) return false;
    if (values[P::pre_clamp].asBool()) return false;
  }
  // Each of these switches turns on a whole stage, so one that is on is enough to fail; the
  // settings inside the stage are not examined.
  for (int32_t i : {P::hsl_on, P::hsv_on, P::rgba_on, P::postprocess})
    if (values[i].asBool()) return false;
  // Without a texture set there is no parameter to pass through, even if no stage is on.
  if (!values[P::texture_map].isSet) return false;
  return passes(P::texture_map, paramIndex);
}

bool isIdentityTexFloatCorrect(ShadingGraph* graph, const ShadingNodeInstance*,
                               const ShadingNodeParamValue* values, int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::TexFloatCorrect;
  if (!constantEquals(graph, values[P::gain], 1)) return false;
  if (!constantEquals(graph, values[P::offset], 0)) return false;
  // A gamma of 0 is accepted as well as 1; a gamma of 2 fails.
  if (!constantEquals(graph, values[P::gamma], 1) && !constantEquals(graph, values[P::gamma], 0))
    return false;
  if (values[P::clamp].asInt() != 0) return false;
  return passes(P::in_float, paramIndex);
}

bool isIdentityTexFloatMask(ShadingGraph* graph, const ShadingNodeInstance*,
                            const ShadingNodeParamValue* values, int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::TexFloatMask;
  const ShadingConstant* mask = constantOf(graph, values[P::mask]);
  // Written as a negated <= so that a NaN mask fails too. The limit itself passes: 1e-10 is an
  // identity, 2e-10 is not.
  if (!mask || !(mask->v[0] <= 1e-10f)) return false;
  return passes(P::in_float, paramIndex);
}

bool isIdentityTexNormalMapFlip(ShadingGraph*, const ShadingNodeInstance*,
                                const ShadingNodeParamValue* values, int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::TexNormalMapFlip;
  // One flag that is on is enough to alter the normal.
  for (int32_t i : {P::flip_red, P::flip_green, P::swap_redgreen})
    if (values[i].asBool()) return false;
  return passes(P::texmap, paramIndex);
}

bool isIdentityTexRGBTintMax(ShadingGraph*, const ShadingNodeInstance*, const ShadingNodeParamValue* values,
                             int32_t, int32_t* paramIndex) {
  namespace P = NodeParam::TexRGBTintMax;
  // Each tint must be its own pure axis, so that the three weighted channels add up to the
  // unchanged colour; a blue of (0, 0, 0.5) fails.
  if (!componentsEqual(values[P::red], 1, 0, 0) || !componentsEqual(values[P::green], 0, 1, 0) ||
      !componentsEqual(values[P::blue], 0, 0, 1))
    return false;
  return passes(P::texture, paramIndex);
}

bool isIdentityTexRemap(ShadingGraph*, const ShadingNodeInstance*, const ShadingNodeParamValue*, int32_t,
                        int32_t*) {
  // No remap is taken for an identity, not even one without keys, and the index is left unwritten.
  return false;
}
