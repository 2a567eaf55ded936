#pragma once
// What the path tracer sees where rays leave the scene: a constant colour (mode 0), a
// latitude–longitude image (mode 1: rotated, optionally mirrored and clamped to one) or
// the baked sky (mode 2, in the sky texture's own layout), times the intensity. With
// importance sampling, directions are drawn from the texture's importance map.
//
// Texture coordinates: v = 0 is the bottom row (looking straight down), u runs against
// the azimuth: u = 1 − φ / 2π, v = 1 − θ / π, with θ measured from +z. The sky texture
// puts its layout directions on texel centres, half a texel on from the image mapping.
#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/lightsampling/power_heuristic.h"

namespace zedx {

class TextureSource;

enum EnvMode : int32_t { kEnvColor = 0, kEnvImage = 1, kEnvSky = 2 };

// The environment fields of the tracer's options block.
struct EnvironmentOptions {
  swd::float4 envColor{0, 0, 0, 1};
  float envIntensity = 1;
  int32_t envMode = kEnvColor;
  int32_t envClampTexToOne = 0;
  int32_t envTexID = -1;
  int32_t envUseImportanceSampling = 0;
  int32_t envImpMapTexID = -1;
  int32_t envImpMapResX = 0;
  int32_t envImpMapResY = 0;
  float envTexRotation = 0;  // degrees
  int32_t envFlipHorizontally = 0;

  // From any record with these field names (the tracer's HLSLOptions).
  template <class Options>
  static EnvironmentOptions from(const Options& o) {
    EnvironmentOptions e;
    e.envColor = {o.envColor[0], o.envColor[1], o.envColor[2], o.envColor[3]};
    e.envIntensity = o.envIntensity;
    e.envMode = o.envMode;
    e.envClampTexToOne = o.envClampTexToOne;
    e.envTexID = o.envTexID;
    e.envUseImportanceSampling = o.envUseImportanceSampling;
    e.envImpMapTexID = o.envImpMapTexID;
    e.envImpMapResX = o.envImpMapResX;
    e.envImpMapResY = o.envImpMapResY;
    e.envTexRotation = o.envTexRotation;
    e.envFlipHorizontally = o.envFlipHorizontally;
    return e;
  }
};

inline constexpr int kSkyTexels = 768;

// The texture coordinate of a world direction, and back (exact inverses).
swd::float2 envDirectionToUV(const EnvironmentOptions& o, swd::float3 dir);
swd::float3 envUVToDirection(const EnvironmentOptions& o, swd::float2 uv);

// Radiance arriving from a direction (the ray's, unit length). Modes 1 and 2 without a
// loaded texture give the colour.
swd::float3 environmentRadiance(const EnvironmentOptions& o, swd::float3 dir, const TextureSource& textures);

// The importance map of a W × H texture, in the layout the scene's map builder (the
// passes of entry 4) writes: W + 32 columns by H + 4 rows of floats. Rows 0 to H − 1 hold,
// in columns 0 to W − 1, the row's cumulative distribution (the last column 1), in column
// W the row's weight, in column W + 1 the cumulative distribution over the rows (the last
// row 1) and in column W + 2 the row's probability; row H column W + 1 holds the total
// weight; the other spare texels are 0. A texel weighs the largest luminance of it and its
// eight neighbours (what a bilinear lookup can reach), times sin θ of its row in mode 0
// (environments); mode 1 (light textures) leaves the luminance alone.
struct ImportanceMapView {
  const float* texels = nullptr;
  int width = 0, height = 0;  // of the source texture
  int stride = 0;             // floats per row; 0: W + 32 (a tightly packed map)
  int rowStride() const { return stride > 0 ? stride : width + 32; }
  float at(int x, int y) const { return texels[size_t(y) * size_t(rowStride()) + size_t(x)]; }
  float rowWeight(int y) const { return at(width, y); }
  float marginal(int y) const { return at(width + 1, y); }
  float rowProbability(int y) const { return at(width + 2, y); }
  float total() const { return at(width + 1, height); }
};
inline constexpr int kImportanceMapExtraColumns = 32;
inline constexpr int kImportanceMapExtraRows = 4;

float texelLuminance(swd::float3 c);
// Builds the map on the CPU from texels (RGB floats, row y at y × W × channels).
void buildImportanceMap(const float* texels, int width, int height, int channels, int mode, float* out);

struct EnvSample {
  swd::float2 uv;
  swd::float3 direction;
  float pdf = 0;  // per solid angle for environments, per unit uv area for light textures
};
// Draws (u1, u2) in [0, 1)² from the map: the row by the marginal, the column by the row.
swd::float2 sampleImportanceMapUV(const ImportanceMapView& map, float u1, float u2, float* pdfUV);
float importanceMapPdfUV(const ImportanceMapView& map, swd::float2 uv);
// Environment directions and their solid-angle pdf (the Jacobian 2π² sin θ).
EnvSample sampleEnvironment(const EnvironmentOptions& o, const ImportanceMapView& map, float u1, float u2);
float environmentPdf(const EnvironmentOptions& o, const ImportanceMapView& map, swd::float3 dir);
// Uniform directions over the sphere, for a constant environment.
EnvSample sampleSphereUniform(float u1, float u2);


// Debug drawings of the environment's map: pixel (x, y) of an output of w × h pixels
// shows the sampling density under it (with showDiff: |density − luminance / mean
// luminance| × multiplier); samples mark their pixel.
swd::float3 debugImportanceMapPixel(const ImportanceMapView& map, const float* texels, int channels, int x, int y,
                                    int w, int h, bool showDiff, float diffMultiplier);
// Sample i of n at its output pixel, as the drawing places it.
void debugImportanceSamplePixel(const ImportanceMapView& map, int i, int n, int w, int h, int* px, int* py);

}  // namespace zedx
