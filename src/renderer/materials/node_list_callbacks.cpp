// initAdditionalParams that rewrite lists once so that the GPU walks short,
// ordered, gap-free arrays: the Bezier table, sorted gradient, ramp and remap
// keys, and layer lists without their missing entries.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/checked_allocator.h"
#include "foundation/log.h"
#include "renderer/materials/bezier_curve.h"
#include "renderer/materials/gradient_keys.h"
#include "renderer/materials/node_callbacks.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/node_value_tests.h"

using namespace NodeValueTests;

namespace {

template <class T>
using List = ZUtils::CheckedVector<T>;

// Replaces the parameter's array and count with those of the list. T must be the type that the
// parameter's accessor reads, since only the element size is passed on. An empty list is installed
// too and leaves a count of 0.
template <class T>
void install(ShadingNodeParamValue& value, const List<T>& list) {
  value.assignElements(list.data(), static_cast<int32_t>(list.size()), sizeof(T));
}

// The scene's count of table entries per unit of x, kept to what a table can hold.
int32_t clampedBezierCount(int32_t count) {
  if (count >= 1 && count <= 1000) return count;
  // One flag for the whole process: exchange lets exactly one caller see false, so even nodes
  // prepared on several threads log a single line.
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true))
    logMessage("Warning: TexBezierCurve \"num_bezier_points\" %d is outside [1, 1000]; it is clamped.",
               count);
  // Out-of-range counts go to the nearer end: 2000000000 becomes 1000 and -5 becomes 1.
  return std::clamp(count, 1, 1000);
}

}  // namespace

// Finds the x range of the points, sizes a table from that range and the requested density, then
// samples the curve into it at even steps. The point count and the range are stored for every
// curve, with or without a table.
void initTexBezierCurve(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexBezierCurve;
  const ShadingNodeParamValue& pointList = values[P::points];
  const ShadingNodeParamValue& typeList = values[P::types];
  // Six floats to a point; the division drops an incomplete last point.
  int32_t n = pointList.count / 6;
  const float* points = pointList.floats();
  // Without points both stay 0, so the span is 0 and no table is made.
  float minX = 0, maxX = 0;
  for (int32_t i = 0; i < n; ++i) {
    float x = points[i * 6];
    // The first point seeds both bounds; starting from 0 would wrongly stretch a curve that runs
    // from 2 to 4. All points are scanned because they need not be sorted by x.
    if (i == 0 || x < minX) minX = x;
    if (i == 0 || x > maxX) maxX = x;
  }
  float d = maxX - minX;
  int32_t s = 0;
  // A span under 1e-9 leaves s at 0, and precomputed then keeps what it held.
  if (!(d < 1e-9)) {
    // Three entries for each requested point: a count of 8 over a span of 1 gives 24.
    s = 3 * clampedBezierCount(values[P::num_bezier_points].asInt());
    // Wider curves get more entries in proportion, up to a span of 50; narrower ones are not cut
    // down. A count of 8 gives 96 over a span of 4 and 1200 over 100. The largest table is 3 *
    // 1000 * 50 = 150000 entries.
    if (d > 1) s = static_cast<int32_t>(static_cast<float>(s) * std::min(d, 50.0f));
  }
  if (s > 0) {
    // One type per point; those the scene did not give are no tangents.
    List<int32_t> types(n, 0);
    // The copy stops at the shorter of the two lengths, so a long types list cannot overrun the n
    // entries and a negative count copies nothing.
    std::copy_n(typeList.ints(), std::min(n, std::max(typeList.count, 0)), types.begin());
    List<float> table(s);
    for (int32_t i = 0; i < s; ++i) {
      // Dividing by s - 1 puts the first sample on minX and the last on maxX. s is at least 3
      // here, so the divisor is not 0. With 12 entries over [0, 1], entry 6 lies at 6 / 11.
      float x = static_cast<float>(i) / static_cast<float>(s - 1) * d + minX;
      table[i] = evaluateBezierCurve(points, types.data(), x, minX, maxX, n);
    }
    install(values[P::precomputed], table);
  }
  values[P::numPoints].setInt(n);
  values[P::minx].setFloat(minX);
  values[P::maxx].setFloat(maxX);
}

void initTexGradRamp(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexGradRamp;
  float low = values[P::noise_treshold_low].asFloat();
  float high = values[P::noise_treshold_high].asFloat();
  // Puts the thresholds in order, so that the half width computed below from high - low does not
  // come out negative.
  if (low > high) {
    std::swap(low, high);
    values[P::noise_treshold_low].setFloat(low);
    values[P::noise_treshold_high].setFloat(high);
  }
  float size = values[P::noise_size].asFloat();
  // A size of 0 gives a final size of 0 instead of a division by zero.
  values[P::noise_size_final].setFloat(size != 0 ? 20 / size : 0);
  values[P::noise_smooth_final].setFloat((high - low) * 0.5f * values[P::noise_smooth].asFloat());

  ShadingNodeParamValue& positions = values[P::positions];
  ShadingNodeParamValue& colors = values[P::colors];
  ShadingNodeParamValue& interpolation = values[P::interpolation];
  // Entries beyond the shorter list are dropped: three positions and five colours make three keys.
  int32_t n = std::max(std::min(positions.count, colors.count), 0);
  List<GradientKey> keys(n);
  for (int32_t i = 0; i < n; ++i) {
    keys[i].position = positions.floats()[i];
    keys[i].value = colors.links()[i];
    // Short interpolation lists give their first entry to every key.
    if (interpolation.count <= 0)
      keys[i].integer = 1;
    else
      keys[i].integer = interpolation.ints()[interpolation.count >= n ? i : 0];
  }
  // Position, colour and interpolation travel in one key, so sorting by position cannot separate
  // them. The last index is inclusive; with no keys it is -1, an empty range.
  sortGradientKeys(keys.data(), 0, n - 1);
  List<float> newPositions(n);
  List<ShadingLinkElement> newColors(n);
  List<int32_t> newInterpolation(n);
  for (int32_t i = 0; i < n; ++i) {
    newPositions[i] = keys[i].position;
    newColors[i] = keys[i].value;
    newInterpolation[i] = keys[i].integer;
  }
  // All three lists are written back with the same length n, so one index serves them all.
  install(positions, newPositions);
  install(colors, newColors);
  install(interpolation, newInterpolation);
}

namespace {

// Keys of a ramp or remap curve; a position fed by a node marks the curve textured.
List<GradientKey> linkedKeys(const ShadingGraph* graph, const ShadingNodeParamValue& positions,
                             const ShadingNodeParamValue& values, const ShadingNodeParamValue* types,
                             int32_t n, bool& textured) {
  // The lists are read up to n without a check, so the caller must pass an n no longer than the
  // shortest of them.
  List<GradientKey> keys(n);
  for (int32_t i = 0; i < n; ++i) {
    GradientKey& key = keys[i];
    // The whole element is kept next to the number, so that installLinkedKeys can write back the
    // original link and not just the position used for sorting.
    key.positionElement = positions.links()[i];
    key.value = values.links()[i];
    key.integer = types ? types->ints()[i] : 0;
    if (key.positionElement.link >= 0) {
      // The flag is only ever set here, not cleared, so the caller must start it as false.
      // initTexRemap relies on this to carry it from one curve to the next.
      textured = true;
      // A node's value is not known yet, so 0 is a filler. It is not sorted on, because both
      // callers skip the sort once textured is set.
      key.position = 0;
    } else {
      key.position = elementConstant(graph, key.positionElement);
    }
  }
  return keys;
}

// The reverse of linkedKeys: splits the keys into parallel lists again. The lists come out equally
// long, which trims surplus entries even if nothing was sorted.
void installLinkedKeys(const List<GradientKey>& keys, ShadingNodeParamValue& positions,
                       ShadingNodeParamValue& values, ShadingNodeParamValue* types) {
  size_t n = keys.size();
  List<ShadingLinkElement> newPositions(n), newValues(n);
  List<int32_t> newTypes(n);
  for (size_t i = 0; i < n; ++i) {
    newPositions[i] = keys[i].positionElement;
    newValues[i] = keys[i].value;
    newTypes[i] = keys[i].integer;
  }
  install(positions, newPositions);
  install(values, newValues);
  // Ramps pass no types; their keys carry 0 there, which is not written anywhere.
  if (types) install(*types, newTypes);
}

}  // namespace

void initTexRamp(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexRamp;
  ShadingNodeParamValue& positions = values[P::positions];
  ShadingNodeParamValue& colors = values[P::colors];
  int32_t n = std::max(std::min(positions.count, colors.count), 0);
  bool textured = false;
  List<GradientKey> keys = linkedKeys(graph, positions, colors, nullptr, n, textured);
  // Type 7 keeps the given order, as does a ramp with a position fed by a node, whose place among
  // the others cannot be known here.
  if (values[P::type].asInt() != 7 && !textured) selectionSortGradientKeys(keys.data(), 0, n - 1);
  installLinkedKeys(keys, positions, colors, nullptr);
  values[P::has_textured_positions].setBool(textured);

  // Stores a multiple of one parameter in another, leaving the given value as it was.
  auto scaled = [values](int32_t to, int32_t from, float factor) {
    values[to].setFloat(factor * values[from].asFloat());
  };
  scaled(P::noise_amount_mod, P::noise_amount, 2);
  scaled(P::noise_frequency_mod, P::noise_frequency, 15);
  // An amount of 0.5 becomes 2 * 0.5 * 360 = 360.
  values[P::hue_noise_amount_mod].setFloat(2 * values[P::hue_noise_amount].asFloat() * 360);
  scaled(P::hue_noise_frequency_mod, P::hue_noise_frequency, 15);
  scaled(P::saturation_noise_amount_mod, P::saturation_noise_amount, 2);
  scaled(P::saturation_noise_frequency_mod, P::saturation_noise_frequency, 15);
  scaled(P::value_noise_amount_mod, P::value_noise_amount, 2);
  scaled(P::value_noise_frequency_mod, P::value_noise_frequency, 15);
  // Reads the scaled amounts, so it must follow the lines that write them. The plain noise_amount
  // has no part in it.
  values[P::do_hsv_noise].setBool(values[P::hue_noise_amount_mod].asFloat() != 0 ||
                                  values[P::saturation_noise_amount_mod].asFloat() != 0 ||
                                  values[P::value_noise_amount_mod].asFloat() != 0);
}

// Once a curve has a position fed by a node, it and every later curve keep
// their given order.
void initTexRemap(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexRemap;
  // The order of the rows matters, because a textured curve stops the sorting of the rows after
  // it.
  static const int32_t kCurves[8][3] = {
      {P::float_positions, P::float_values, P::float_types},
      {P::color_positions, P::color_colors, P::color_types},
      {P::red_positions, P::red_values, P::red_types},
      {P::green_positions, P::green_values, P::green_types},
      {P::blue_positions, P::blue_values, P::blue_types},
      {P::hue_positions, P::hue_values, P::hue_types},
      {P::saturation_positions, P::saturation_values, P::saturation_types},
      {P::value_positions, P::value_values, P::value_types},
  };
  // Declared outside the loop so that it lasts across the curves.
  bool textured = false;
  for (const auto& curve : kCurves) {
    ShadingNodeParamValue& positions = values[curve[0]];
    ShadingNodeParamValue& curveValues = values[curve[1]];
    ShadingNodeParamValue& types = values[curve[2]];
    // Here the types limit the length too: three positions with four types make three keys, and a
    // curve without types ends up empty.
    int32_t n = std::max(std::min({positions.count, curveValues.count, types.count}), 0);
    List<GradientKey> keys = linkedKeys(graph, positions, curveValues, &types, n, textured);
    if (!textured) selectionSortGradientKeys(keys.data(), 0, n - 1);
    installLinkedKeys(keys, positions, curveValues, &types);
  }
  values[P::has_textured_positions].setBool(textured);
}

namespace {

// Opacities within [0, 1]; NaN, which no layer can use, becomes 0.
float clampedOpacity(float x) {
  // The first comparison is false for NaN, which sends it to 0; 1.5 becomes 1 and -1 becomes 0.
  return x > 0 ? (x < 1 ? x : 1) : 0;
}

}  // namespace

// Works in two passes: the first counts the connected layers and looks for anything that needs
// repair, the second rebuilds all four lists. Complete lists return in between and keep their
// storage.
void initTexLayeredMax(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexLayeredMax;
  ShadingNodeParamValue& textures = values[P::textures];
  ShadingNodeParamValue& masks = values[P::masks];
  ShadingNodeParamValue& blendModes = values[P::blend_modes];
  ShadingNodeParamValue& opacities = values[P::opacities];
  int32_t n = std::max(textures.count, 0), m = std::max(masks.count, 0);
  int32_t b = std::max(blendModes.count, 0), o = std::max(opacities.count, 0);
  int32_t present = 0, masked = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!textures.links()[i].connected) continue;
    ++present;
    // Counts the kept layers that have a place in the mask list, which is the length the new mask
    // list will get.
    if (i < m) ++masked;
  }
  bool missingMask = false, badOpacity = false;
  for (int32_t i = 0; i < m; ++i) missingMask = missingMask || !masks.links()[i].connected;
  for (int32_t i = 0; i < o; ++i) {
    float x = opacities.floats()[i];
    // Negated so that NaN counts as bad as well.
    badOpacity = badOpacity || !(x >= 0 && x <= 1);
  }
  // Longer blend mode and opacity lists are accepted as they are, but the masks must match
  // exactly: if there are more masks than textures, masked falls short of m and the lists are
  // rebuilt.
  if (present == n && masked == m && b >= n && o >= n && !missingMask && !badOpacity) return;

  List<ShadingLinkElement> newTextures, newMasks;
  List<int32_t> newBlendModes;
  List<float> newOpacities;
  // 0 can mean "not made yet" because links to constants are negative.
  int32_t white = 0;  // one white constant for every missing mask
  for (int32_t i = 0; i < n; ++i) {
    if (!textures.links()[i].connected) continue;
    int32_t k = static_cast<int32_t>(newTextures.size());
    // k is the layer's place after the gaps are closed, i its place in the given lists. Layers
    // past the end of the mask list get no mask, so the new list may be shorter than the textures.
    if (k < masked && i < m) {
      ShadingLinkElement mask = masks.links()[i];
      if (!mask.connected) {
        // Made on first need, so a graph whose masks are all connected gains no constant.
        if (white == 0) white = graph->addAColorConstant(1, 1, 1, 1);
        mask.link = white;
      }
      newMasks.push_back(mask);
    }
    newTextures.push_back(textures.links()[i]);
    // Indexed by i, not k, so a layer keeps its own mode and opacity when one before it is
    // dropped. Layers beyond a list's end get 1.
    newBlendModes.push_back(i < b ? blendModes.ints()[i] : 1);
    newOpacities.push_back(i < o ? clampedOpacity(opacities.floats()[i]) : 1);
  }
  install(textures, newTextures);
  install(masks, newMasks);
  install(blendModes, newBlendModes);
  install(opacities, newOpacities);
}

// The simpler form of initTexLayeredMax, with only textures and blend modes to keep in step.
void initTexLayered(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexLayered;
  ShadingNodeParamValue& textures = values[P::textures];
  ShadingNodeParamValue& blendModes = values[P::blend_modes];
  int32_t n = std::max(textures.count, 0), b = std::max(blendModes.count, 0);
  int32_t present = 0;
  for (int32_t i = 0; i < n; ++i) present += textures.links()[i].connected ? 1 : 0;
  // Surplus blend modes are no reason to rebuild; only a gap or a list that is too short is.
  if (present == n && !(n > 0 && b < n)) return;
  List<ShadingLinkElement> newTextures;
  List<int32_t> newBlendModes;
  for (int32_t i = 0; i < n; ++i) {
    if (!textures.links()[i].connected) continue;
    newTextures.push_back(textures.links()[i]);
    // Textures {none, A, B} with modes {5, 6} become {A, B} with {6, 1}: A keeps its own 6, and B,
    // past the end, gets 1.
    newBlendModes.push_back(i < b ? blendModes.ints()[i] : 1);
  }
  install(textures, newTextures);
  install(blendModes, newBlendModes);
}
