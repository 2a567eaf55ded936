#pragma once
// The post passes and the denoiser passes as per-pixel kernels over the shader API. Each
// kernel reads its inputs through a record of views (t0, t1, ... and the static samplers
// of its pass) and its root constants, and writes one float4 per render target. The
// libraries below wrap every kernel twice: as the pixel entry its full-screen pass draws
// and as a compute entry of the same function (inputs t0.., outputs u0.., constants b0).

#include <swd/bytecode.h>
#include <swd/shader.h>

#include "renderer/shaders/post/post_constants.h"

namespace post {

using swd::float2;
using swd::float3;
using swd::float4;
using swd::SamplerState;
using swd::StructuredBuffer;
using swd::Texture2D;
using swd::uint2;

// Where a kernel runs: the pixel and its texture coordinate (pixel centre over the target).
struct PassPixel {
  uint2 pixel;
  float2 uv;
};

struct CombineViews {
  Texture2D<float4> tex, texVel, texChecker, texCheckerVel, texAlbedo, texAdditional, texCurrColor, texBlend;
  SamplerState point;
};
void combineKernel(const CombineViews& v, const CombineConstants& k, const PassPixel& p, float4* out);
// The same over the `n` pixels of row `y` from `x`, out[2 i] and out[2 i + 1] the targets
// of pixel x + i: the rows read converted once. To the bit.
void combineRun(const CombineViews& v, const CombineConstants& k, uint32_t x, uint32_t y, uint32_t n,
                float4* out);

struct TAAViews {
  Texture2D<float4> colorTex, velocityTex, prevTex;
  SamplerState point, bilinear;
};
void taaKernel(const TAAViews& v, const TAAConstants& k, const PassPixel& p, float4* out);
// The same over the `n` pixels of row `y` from `x` with texture coordinates `uvs`,
// out[2 i] and out[2 i + 1] the targets of pixel x + i: the neighbourhood's texels read
// once for the run, the history sampled inline. To the bit.
void taaRun(const TAAViews& v, const TAAConstants& k, uint32_t x, uint32_t y, uint32_t n, const float2* uvs,
            float4* out);

struct BloomDownViews {
  Texture2D<float4> tex;
  SamplerState point, bilinear;
};
void bloomDownKernel(const BloomDownViews& v, const BloomDownConstants& k, const PassPixel& p, float4* out);
// The same over a run of a row, out[i] for pixel x + i at `uvs[i]`: the larger level's
// texels the run samples converted once. To the bit.
void bloomDownRun(const BloomDownViews& v, const BloomDownConstants& k, uint32_t x, uint32_t y, uint32_t n,
                  const float2* uvs, float4* out);

struct BloomUpViews {
  Texture2D<float4> largeTex, smallTex;
  SamplerState point, bilinear;
};
void bloomUpKernel(const BloomUpViews& v, const BloomUpConstants& k, const PassPixel& p, float4* out);
// The same over a run of a row, out[i] for pixel x + i at `uvs[i]`: the smaller level's
// texels the run samples converted once. To the bit.
void bloomUpRun(const BloomUpViews& v, const BloomUpConstants& k, uint32_t x, uint32_t y, uint32_t n,
                const float2* uvs, float4* out);

struct FinalViews {
  Texture2D<float4> tex, texCurrColor, texAlbedo, texColorHistory, texHistoryCounter, texColorVar, texNormDepthId,
      texVel, texAdditional, texCurrColorChecker, texColorHistoryChecker, texHistoryCounterChecker,
      texColorVarChecker, texNormDepthIdChecker, texVelChecker, texNoiseLevel;
  StructuredBuffer<float3> lutData;
  SamplerState point, bilinear;
};
void finalKernel(const FinalViews& v, const FinalConstants& k, const PassPixel& p, float4* out);
// The same over a run of a row, out[i] for pixel x + i at `uvs[i]`: the exposure's scale
// taken once, the source row converted once. To the bit.
void finalRun(const FinalViews& v, const FinalConstants& k, uint32_t x, uint32_t y, uint32_t n,
              const float2* uvs, float4* out);

struct ComposeViews {
  Texture2D<float4> tex, texOverlay, texNoiseLevel, texRasterGizmos;
  SamplerState linear, max;
};
void composeKernel(const ComposeViews& v, const ComposeConstants& k, const PassPixel& p, float4* out);
// The same over a run of a row, out[i] for pixel x + i at `uvs[i]`: the rows the samples
// read converted once. To the bit.
void composeRun(const ComposeViews& v, const ComposeConstants& k, uint32_t x, uint32_t y, uint32_t n,
                const float2* uvs, float4* out);

struct TileMaxViews {
  Texture2D<float4> velocity;
  SamplerState linear;
};
void tileMaxKernel(const TileMaxViews& v, const TileMaxConstants& k, const PassPixel& p, float4* out);
// The same over the `n` tiles of row `y` from `x`, out[i] for tile x + i: half velocities
// eight at a time where the processor converts them (F16C). To the bit.
void tileMaxRun(const TileMaxViews& v, const TileMaxConstants& k, uint32_t x, uint32_t y, uint32_t n,
                float4* out);

struct NeighbourMaxViews {
  Texture2D<float4> tileMax;
  SamplerState linear;
};
void neighbourMaxKernel(const NeighbourMaxViews& v, const NeighbourMaxConstants& k, const PassPixel& p, float4* out);

struct MotionBlurViews {
  Texture2D<float4> velocity, neighborMax, color, nrmDepthId;
  SamplerState linear;
};
void motionBlurKernel(const MotionBlurViews& v, const MotionBlurConstants& k, const PassPixel& p, float4* out);
// The same over the `n` pixels of row `y` from `x`, `lanes` at a time (as spatialRun),
// to the bit; `draw` as spatialRun's (the rows the samples read are kept through it).
void motionBlurRun(const MotionBlurViews& v, const MotionBlurConstants& k, uint32_t x, uint32_t y, uint32_t n,
                   float4* out, int lanes = 0, uint64_t draw = 0);

struct TemporalViews {
  Texture2D<float4> colorHistory, momentsHistory, historyCounter, texVelocity, currColor, prevNormDepthId,
      currNormDepthId;
  SamplerState point;
};
void temporalKernel(const TemporalViews& v, const TemporalConstants& k, const PassPixel& p, float4* out);
// The same over the `n` pixels of row `y` from `x`, out[3 i] to out[3 i + 2] the targets
// of pixel x + i: the neighbourhood's texels read once for the run, pixels `lanes` at a
// time where their taps line up (as spatialRun; 1: one by one). To the bit.
void temporalRun(const TemporalViews& v, const TemporalConstants& k, uint32_t x, uint32_t y, uint32_t n,
                 float4* out, int lanes = 0);

struct SpatialViews {
  Texture2D<float4> colorVar, normDepthId, historyCounter, texAlbedo, texAdditional;
  SamplerState point;
};
void spatialKernel(const SpatialViews& v, const SpatialConstants& k, const PassPixel& p, float4* out);
// The same over the `n` pixels of row `y` from `x`, out[i] for pixel x + i: each texel a
// tap reads is demodulated once for the run rather than once per pixel reading it, and
// pixels are shaded `lanes` at a time (4, or 8 where the processor has AVX2; 0: the
// widest it has, 8 with AVX-512's registers where it has them). The exponential is a
// base-2 polynomial within 2e-7 of std::exp and the taps divide by reciprocals; every
// width gives the same bits.
// `draw`, when not 0, names one draw: the views, constants and texels stay as they are
// for every call with it, so that a thread keeps tap rows across the rows it shades.
// Where the processor has FMA (and AVX2) the taps use fused multiply-adds, which give
// other bits than separate roundings (`MultiplyAdd::separate`), the same at every width.
enum class MultiplyAdd { fusedWhereAvailable, separate };
void spatialRun(const SpatialViews& v, const SpatialConstants& k, uint32_t x, uint32_t y, uint32_t n, float4* out,
                int lanes = 0, uint64_t draw = 0, MultiplyAdd arithmetic = MultiplyAdd::fusedWhereAvailable);

// History lengths the temporal pass counts up to.
inline constexpr float kMaxHistoryLength = 64.0f;

// The shared vertex shader of every pass: position from the quad, texture coordinate as
// varying 0.
extern const swd::ShaderLibrary kPostVertexShader;

// Pixel and compute libraries of each pass.
struct PassShaders {
  swd::ShaderLibrary pixel;
  swd::ShaderLibrary compute;
};
extern const PassShaders kCombineShaders, kTAAShaders, kBloomDownShaders, kBloomUpShaders, kFinalShaders,
    kComposeShaders, kTileMaxShaders, kNeighbourMaxShaders, kMotionBlurShaders, kTemporalShaders, kSpatialShaders;

// Threads per compute group of the compute entries (8 x 8 pixels).
inline constexpr uint32_t kComputeGroupSide = 8;

}  // namespace post
