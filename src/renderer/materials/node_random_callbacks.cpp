// initAdditionalParams that draw the tables the GPU only looks up: tile holes
// and row shifts, smoke velocities, the jitter of mapped textures and the
// cumulative feature-point distribution of cellular textures.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/checked_allocator.h"
#include "renderer/materials/node_callbacks.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/node_random.h"
#include "renderer/materials/shading_node_param_value.h"

namespace {

template <class T>
void install(ShadingNodeParamValue& value, const ZUtils::CheckedVector<T>& list) {
  value.assignElements(list.data(), static_cast<int32_t>(list.size()), sizeof(T));
}

// The last tile index of a direction. Counts come straight from the scene: NaN,
// infinities and huge values would make the conversion undefined, so the value is
// kept to [-1, 700] first (NaN gives -1, no tiles).
int32_t lastTileIndex(float tiles) {
  if (!(tiles >= -1)) return -1;
  return static_cast<int32_t>(std::min(tiles, 700.0f));
}

struct TilePreset {
  int32_t patternType;
  float lineShift;  // NaN: left as packed
  bool modify;      // row_modify and column_modify
  int32_t perRow, perColumn;
  float rowChange, columnChange;
};

}  // namespace

void initTexTiles(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexTiles;
  float rowChange = values[P::row_change].asFloat();
  float columnChange = values[P::column_change].asFloat();
  float rc = rowChange > 1e-6f ? rowChange : 1;
  float cc = columnChange > 1e-6f ? columnChange : 1;
  float horizontal = values[P::horizontal_count].asFloat();
  int32_t maxU = lastTileIndex(horizontal / rc + values[P::line_shift].asFloat());
  int32_t maxV = lastTileIndex(values[P::vertical_count].asFloat() / cc);
  float randomShift = values[P::random_shift].asFloat();
  bool shifting = std::fabs(randomShift) > 1e-6f;
  int32_t holes = values[P::holes].asInt();

  ZUtils::CheckedVector<int32_t> bitmap;
  ZUtils::CheckedVector<float> shifts;
  if (holes > 0 || shifting) {
    int32_t cells = (maxU + 1) * (maxV + 1);
    if (holes > 0 && cells > 0) bitmap.assign((cells + 31) / 32, 0);
    if (shifting && maxV >= 0) shifts.assign(maxV + 1, 0.0f);
    NodeRandom random(values[P::random_seed].asInt());
    auto holeThreshold = static_cast<float>(holes);
    // A draw for every cell and row whether used or not: the holes do not depend
    // on the shift, nor the shifts on the holes. The row stride is maxU, so the
    // last column of a row and the first of the next share a bit.
    for (int32_t r = 0; r <= maxV; ++r) {
      for (int32_t c = 0; c <= maxU; ++c) {
        float x = random.draw();
        if (holes > 0 && (c != 0 || r == 0) && holeThreshold > x * 100) {
          int32_t bit = r * maxU + c;
          bitmap[bit / 32] |= static_cast<int32_t>(1u << (bit % 32));
        }
      }
      float y = random.draw();
      if (shifting) shifts[r] = y * randomShift;
    }
  }
  values[P::max_uindex].setInt(maxU);
  values[P::max_vindex].setInt(maxV);
  install(values[P::holesBitmap], bitmap);
  install(values[P::randomLineShifts], shifts);

  static const float kKeep = NAN;
  static const TilePreset kPresets[] = {
      {1, 0, false, 0, 0, kKeep, kKeep},    {2, kKeep, true, 2, 2, 0.5f, 1},
      {3, 0, true, 2, 1, 0.5f, 1},          {4, 0.25f, false, 0, 0, kKeep, kKeep},
      {5, 0.5f, false, 0, 0, kKeep, kKeep}, {6, 0, true, 2, 1, 0.5f, 0.5f},
      {7, 0.5f, true, 2, 1, 0.5f, 0.5f},
  };
  int32_t pattern = values[P::pattern_type].asInt();
  for (const TilePreset& preset : kPresets) {
    if (preset.patternType != pattern) continue;
    if (!std::isnan(preset.lineShift)) values[P::line_shift].setFloat(preset.lineShift);
    values[P::row_modify].setBool(preset.modify);
    values[P::column_modify].setBool(preset.modify);
    if (preset.modify) {
      values[P::per_row].setInt(preset.perRow);
      values[P::row_change].setFloat(preset.rowChange);
      values[P::per_column].setInt(preset.perColumn);
      values[P::column_change].setFloat(preset.columnChange);
    }
  }
  float horizontalGap = values[P::horizontal_gap].asFloat() * 0.01f;
  values[P::horizontal_gap_final].setFloat(horizontalGap);
  values[P::vertical_gap_final].setFloat(values[P::vertical_gap].asFloat() * 0.01f);
  values[P::edge_roughness_final].setFloat(values[P::edge_roughness].asFloat() * 0.001f);
  values[P::numwide].setFloat(1 / (1 / (horizontalGap + horizontal)));
}

void initTexSmoke(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexSmoke;
  int32_t iterations = std::min(values[P::iterations].asInt(), 19);
  values[P::iterations].setInt(iterations);
  if (values[P::size].asFloat() == 0) values[P::size].setFloat(1);
  // With no iterations the one vector the GPU may read is zero.
  ZUtils::CheckedVector<ShadingTriple> velocities(std::max(iterations, 1), ShadingTriple{0, 0, 0});
  NodeRandom random(1);
  for (int32_t i = 0; i < iterations; ++i) {
    float a = random.draw();
    float b = random.draw();
    float c = random.draw();
    velocities[i] = {2 * c - 1, 2 * b - 1, 2 * a - 1};
  }
  install(values[P::vel], velocities);
}

void initMappedTexture(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::MappedTexture;
  float jitter = values[P::jitter].asFloat();
  ZUtils::CheckedVector<float> cache;
  if (values[P::placement_type].asInt() == 2 && jitter != 0) {
    const float alpha = -0.40142572f;  // -23 degrees
    double ca = std::cos(alpha), sa = std::sin(alpha);
    double pi = static_cast<double>(std::numbers::pi_v<float>);
    float uScale = (1 - values[P::w].asFloat()) * jitter;
    float vScale = (1 - values[P::h].asFloat()) * jitter;
    cache.assign(128, 0.0f);
    for (int32_t i = -4; i < 4; ++i) {
      for (int32_t j = -4; j < 4; ++j) {
        double x = i * ca - j * sa;
        double f = std::fmod(x, 1.0);
        if (f < 0) f += 1;
        double v = std::sin(f * 227 * pi);
        int32_t seed = static_cast<int32_t>(std::floor(v * 16777215)) & 0xFFFFFF;
        NodeRandom random(seed);
        float ju = random.draw();
        float jv = random.draw();
        int32_t k = (i + 4) * 8 + (j + 4);
        cache[2 * k] = ju * uScale;
        cache[2 * k + 1] = jv * vScale;
      }
    }
  }
  install(values[P::jitter_cache], cache);
}

void initTexCellular(ShadingGraph*, ShadingNodeParamValue* values, int32_t) {
  namespace P = NodeParam::TexCellular;
  float roughness = values[P::fractal_roughness].asFloat();
  values[P::scale_step].setFloat(2 * (1 - roughness) + roughness);
  double lambda = std::max(static_cast<double>(values[P::density].asFloat()), 0.05);
  double e = std::exp(lambda);
  ZUtils::CheckedVector<float> probabilities(11);
  double cumulative = 0;
  double factorial = 1;
  for (int32_t k = 0; k <= 10; ++k) {
    if (k > 0) factorial *= k;
    double p = 1 / ((1 / std::pow(lambda, k)) * e * factorial);
    cumulative = k > 0 ? cumulative + p : p;
    probabilities[k] = static_cast<float>(cumulative);
  }
  probabilities[10] = 1;
  install(values[P::probabilities], probabilities);
  float size = values[P::size].asFloat();
  float spread = values[P::spread].asFloat();
  values[P::size_rcp].setFloat(size > 1e-9f ? 1 / size : 1000000000.0f);
  values[P::spread_rcp].setFloat(spread > 0 ? 1 / spread : 10);
}
