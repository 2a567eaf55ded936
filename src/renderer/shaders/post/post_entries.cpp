// The pixel and compute entries of the post kernels: bindings are resolved once per
// pixel (pixel entry) or once per 8 x 8 group (compute entry), then the kernel runs.
#include "renderer/shaders/post/post_kernels.h"

#include <algorithm>
#include <vector>

namespace post {

namespace {

using swd::ShaderContext;

// Copies the record bound at slot 0, so a kernel reads a local value. With no buffer bound it
// returns T{}, whose scalar fields such as enabled are 0.
template <class T>
T constantsOf(const ShaderContext& c) {
  const T* data = c.cbuffer<T>(0).data;
  return data ? *data : T{};
}

// Loop counters named t in the span functions hide this helper inside their loops.
Texture2D<float4> t(const ShaderContext& c, uint32_t reg) { return c.srv<Texture2D<float4>>(reg); }

// The resolve overloads are chosen by the type of their second parameter, a pointer that is never
// read, so the templates below can pass null. The initializers go in by position: the register
// order here must follow the member order of the views.
CombineViews resolve(const ShaderContext& c, CombineViews*) {
  return {t(c, 0), t(c, 1), t(c, 2), t(c, 3), t(c, 4), t(c, 5), t(c, 6), t(c, 7), c.sampler(0)};
}
TAAViews resolve(const ShaderContext& c, TAAViews*) { return {t(c, 0), t(c, 1), t(c, 2), c.sampler(0), c.sampler(1)}; }
BloomDownViews resolve(const ShaderContext& c, BloomDownViews*) { return {t(c, 0), c.sampler(0), c.sampler(1)}; }
BloomUpViews resolve(const ShaderContext& c, BloomUpViews*) { return {t(c, 0), t(c, 1), c.sampler(0), c.sampler(1)}; }
FinalViews resolve(const ShaderContext& c, FinalViews*) {
  // Registers 0 to 15 fill the leading members by position. The last three initializers stay
  // empty, and the members that are not textures are set by name below.
  FinalViews v{t(c, 0),  t(c, 1),  t(c, 2),  t(c, 3),  t(c, 4),  t(c, 5),  t(c, 6),  t(c, 7), t(c, 8),
               t(c, 9),  t(c, 10), t(c, 11), t(c, 12), t(c, 13), t(c, 14), t(c, 15), {},      {}, {}};
  // A structured buffer rather than a texture, so t() cannot fetch it.
  v.lutData = c.srv<StructuredBuffer<float3>>(16);
  v.point = c.sampler(0);
  v.bilinear = c.sampler(1);
  return v;
}
ComposeViews resolve(const ShaderContext& c, ComposeViews*) {
  return {t(c, 0), t(c, 1), t(c, 2), t(c, 3), c.sampler(0), c.sampler(1)};
}
TileMaxViews resolve(const ShaderContext& c, TileMaxViews*) { return {t(c, 0), c.sampler(0)}; }
NeighbourMaxViews resolve(const ShaderContext& c, NeighbourMaxViews*) { return {t(c, 0), c.sampler(0)}; }
MotionBlurViews resolve(const ShaderContext& c, MotionBlurViews*) {
  return {t(c, 0), t(c, 1), t(c, 2), t(c, 3), c.sampler(0)};
}
TemporalViews resolve(const ShaderContext& c, TemporalViews*) {
  return {t(c, 0), t(c, 1), t(c, 2), t(c, 3), t(c, 4), t(c, 5), t(c, 6), c.sampler(0)};
}
SpatialViews resolve(const ShaderContext& c, SpatialViews*) {
  return {t(c, 0), t(c, 1), t(c, 2), t(c, 3), t(c, 4), c.sampler(0)};
}

// Varyings: 1 where the kernel reads its texture coordinate, 0 where it reads the pixel
// alone (the rasteriser then interpolates nothing for it).
template <class Views, class Constants,
          void (*Kernel)(const Views&, const Constants&, const PassPixel&, float4*), int Targets,
          int Varyings = 1>
void pixelMain(swd::PixelContext& c) {
  const Views views = resolve(c, static_cast<Views*>(nullptr));
  const Constants constants = constantsOf<Constants>(c);
  // With Varyings 0 the inputs are not touched, which matters because such an entry is registered
  // with no varyings to read.
  const float2 uv = Varyings ? float2(c.inputs[0].x, c.inputs[0].y) : float2(0.0f, 0.0f);
  // Truncation turns a pixel centre into its index: 12.5 becomes column 12.
  PassPixel p{uint2(uint32_t(c.position.x), uint32_t(c.position.y)), uv};
  // Every element is copied to a target afterwards, so a kernel has to write all Targets of them
  // on each of its paths.
  float4 out[Targets];
  Kernel(views, constants, p, out);
  for (int i = 0; i < Targets; ++i) c.targets[i] = out[i];
}

// The same over a run of a row: the views resolved once for the run.
template <class Views, class Constants,
          void (*Kernel)(const Views&, const Constants&, const PassPixel&, float4*), int Targets,
          int Varyings = 1>
void pixelSpanMain(swd::PixelSpanContext& c) {
  const Views views = resolve(c, static_cast<Views*>(nullptr));
  const Constants constants = constantsOf<Constants>(c);
  for (uint32_t i = 0; i < c.count; ++i) {
    // The inputs lie pixel after pixel, c.varyings vectors each, and the coordinate is the first
    // of them: with 2 varyings, pixel 3 reads element 6. The cast makes the product 64-bit.
    const float2 uv = Varyings
                          ? float2(c.inputs[size_t(i) * c.varyings].x, c.inputs[size_t(i) * c.varyings].y)
                          : float2(0.0f, 0.0f);
    PassPixel p{uint2(uint32_t(c.positions[i].x), uint32_t(c.positions[i].y)), uv};
    float4 out[Targets];
    Kernel(views, constants, p, out);
    swd::PixelTarget* targets = c.targetsOf(i);
    for (int t = 0; t < Targets; ++t) targets[t] = out[t];
  }
}

// The wavelet step's run form, which shares the demodulated taps among the run's pixels.
void spatialPixelSpan(swd::PixelSpanContext& c) {
  const SpatialViews views = resolve(c, static_cast<SpatialViews*>(nullptr));
  const SpatialConstants constants = constantsOf<SpatialConstants>(c);
  // Kept per thread and only ever grown, so a run allocates only when it is longer than those
  // before it on this thread. Elements past c.count may hold results of an earlier run.
  thread_local std::vector<float4> out;
  if (out.size() < c.count) out.resize(c.count);
  // One row, a start column and a count describe the whole run, so positions and inputs are not
  // read. The compute form below leaves the last two arguments to their defaults.
  spatialRun(views, constants, uint32_t(c.x), uint32_t(c.y), c.count, out.data(), 0, c.draw);
  for (uint32_t i = 0; i < c.count; ++i) c.targetsOf(i)[0] = out[i];
}

// The temporal pass's run form, which reads each neighbourhood texel once.
void temporalPixelSpan(swd::PixelSpanContext& c) {
  const TemporalViews views = resolve(c, static_cast<TemporalViews*>(nullptr));
  const TemporalConstants constants = constantsOf<TemporalConstants>(c);
  thread_local std::vector<float4> out;
  // Three results a pixel, side by side: pixel 2 has elements 6, 7 and 8, which go to its targets
  // 0, 1 and 2.
  if (out.size() < size_t(c.count) * 3) out.resize(size_t(c.count) * 3);
  temporalRun(views, constants, uint32_t(c.x), uint32_t(c.y), c.count, out.data());
  for (uint32_t i = 0; i < c.count; ++i)
    for (int t = 0; t < 3; ++t) c.targetsOf(i)[t] = out[size_t(i) * 3 + t];
}

// Run forms that take the pixels' texture coordinates.
template <class Views, class Constants,
          void (*Run)(const Views&, const Constants&, uint32_t, uint32_t, uint32_t, const float2*, float4*),
          int Targets>
void uvPixelSpan(swd::PixelSpanContext& c) {
  const Views views = resolve(c, static_cast<Views*>(nullptr));
  const Constants constants = constantsOf<Constants>(c);
  // Both buffers are reused by later runs on the thread. Each instantiation of the template has
  // its own pair, so passes of different Targets do not share them.
  thread_local std::vector<float2> uvs;
  thread_local std::vector<float4> out;
  if (uvs.size() < c.count) uvs.resize(c.count);
  if (out.size() < size_t(c.count) * Targets) out.resize(size_t(c.count) * Targets);
  for (uint32_t i = 0; i < c.count; ++i) {
    // Packs the first varying of each pixel into a dense array, since the inputs are c.varyings
    // vectors apart and Run takes consecutive float2s.
    const float4& uv = c.inputs[size_t(i) * c.varyings];
    uvs[i] = float2(uv.x, uv.y);
  }
  // Run has to fill c.count * Targets elements, a pixel's targets together, because the loop below
  // reads them all back in that order.
  Run(views, constants, uint32_t(c.x), uint32_t(c.y), c.count, uvs.data(), out.data());
  for (uint32_t i = 0; i < c.count; ++i)
    for (int t = 0; t < Targets; ++t) c.targetsOf(i)[t] = out[size_t(i) * Targets + t];
}

// Run forms over the pixels of a run alone.
template <class Views, class Constants,
          void (*Run)(const Views&, const Constants&, uint32_t, uint32_t, uint32_t, float4*), int Targets = 1>
void runPixelSpan(swd::PixelSpanContext& c) {
  // Unlike uvPixelSpan this never reads c.inputs, so it also suits entries registered with 0
  // varyings.
  const Views views = resolve(c, static_cast<Views*>(nullptr));
  const Constants constants = constantsOf<Constants>(c);
  thread_local std::vector<float4> out;
  if (out.size() < size_t(c.count) * Targets) out.resize(size_t(c.count) * Targets);
  Run(views, constants, uint32_t(c.x), uint32_t(c.y), c.count, out.data());
  for (uint32_t i = 0; i < c.count; ++i)
    for (int t = 0; t < Targets; ++t) c.targetsOf(i)[t] = out[size_t(i) * Targets + t];
}

// The motion blur's run form: lane groups of pixels.
void motionBlurPixelSpan(swd::PixelSpanContext& c) {
  const MotionBlurViews views = resolve(c, static_cast<MotionBlurViews*>(nullptr));
  const MotionBlurConstants constants = constantsOf<MotionBlurConstants>(c);
  thread_local std::vector<float4> out;
  // No room for a whole last lane group is needed: motionBlurRun writes exactly c.count texels, a
  // run of 10 in groups of 8 as 8 and then 2.
  if (out.size() < c.count) out.resize(c.count);
  // Lanes 0 lets motionBlurRun choose, 8 where the processor has AVX2 and 4 otherwise. A draw that
  // is not 0 lets it keep the sample rows it built for later runs of the same draw on this thread;
  // 0 would start them afresh each run.
  motionBlurRun(views, constants, uint32_t(c.x), uint32_t(c.y), c.count, out.data(), 0, c.draw);
  for (uint32_t i = 0; i < c.count; ++i) c.targetsOf(i)[0] = out[i];
}

// And the wavelet's compute form: the group's rows as runs.
void spatialComputeGroup(swd::ComputeGroupContext& c) {
  const SpatialViews views = resolve(c, static_cast<SpatialViews*>(nullptr));
  const SpatialConstants constants = constantsOf<SpatialConstants>(c);
  const swd::RWTexture2D<float4> target = c.uav<swd::RWTexture2D<float4>>(0);
  uint32_t w = 0, h = 0;
  target.GetDimensions(w, h);
  const uint32_t x0 = c.groupID.x * c.numThreads.x;
  // Has to come before the subtraction below, which is unsigned and would wrap for a group wholly
  // right of the target.
  if (x0 >= w) return;
  // Clips the group to the target: at width 100, group 12 of 8 columns starts at 96 and keeps 4.
  const uint32_t n = std::min(c.numThreads.x, w - x0);
  float4 out[64];
  for (uint32_t row = 0; row < c.numThreads.y; ++row) {
    const uint32_t y = c.groupID.y * c.numThreads.y + row;
    // Rows only go down from here, so the first one past the target ends the group.
    if (y >= h) break;
    // Pieces of at most 64 pixels, the size of out, keep a wider group within the buffer: 100
    // columns would go as 64 and 36.
    for (uint32_t x = 0; x < n; x += 64) {
      const uint32_t count = std::min(n - x, 64u);
      spatialRun(views, constants, x0 + x, y, count, out);
      for (uint32_t i = 0; i < count; ++i) target[uint2(x0 + x + i, y)] = out[i];
    }
  }
}

// The compute form of a pixel kernel: it runs the same Kernel, but derives the pixel and its
// texture coordinate from the thread's index, as there are no interpolated inputs.
template <class Views, class Constants, void (*Kernel)(const Views&, const Constants&, const PassPixel&, float4*),
          int Targets>
void computeMain(swd::ComputeGroupContext& c) {
  const Views views = resolve(c, static_cast<Views*>(nullptr));
  const Constants constants = constantsOf<Constants>(c);
  swd::RWTexture2D<float4> targets[Targets];
  // Target i is bound at UAV register i, the order in which the pixel form writes its render
  // targets.
  for (int i = 0; i < Targets; ++i) targets[i] = c.uav<swd::RWTexture2D<float4>>(uint32_t(i));
  uint32_t w = 0, h = 0;
  // The first target alone sets the bounds and the texture coordinates, so the others are expected
  // to have its size.
  targets[0].GetDimensions(w, h);
  // An empty target would divide by zero; with 1 in its place the test below still turns every
  // thread away.
  const float invW = 1.0f / float(w ? w : 1), invH = 1.0f / float(h ? h : 1);
  c.forEachThread([&](const swd::uint3& dt, const swd::uint3&, uint32_t) {
    // Groups are whole, so the last ones may reach past the edge: 13 groups of 8 cover 104 columns
    // of a target 100 wide, and threads 100 to 103 write nothing.
    if (dt.x >= w || dt.y >= h) return;
    // The half puts the coordinate at the texel's centre: column 0 of 100 gives 0.005. It is
    // filled in for every pass, even those whose pixel form passes zeroes.
    PassPixel p{uint2(dt.x, dt.y), float2((float(dt.x) + 0.5f) * invW, (float(dt.y) + 0.5f) * invH)};
    float4 out[Targets];
    Kernel(views, constants, p, out);
    for (int i = 0; i < Targets; ++i) targets[i][uint2(dt.x, dt.y)] = out[i];
  });
}

// Passes the position through with w 1 and no transform, so the vertices have to be in clip space
// already.
void postVertex(swd::VertexContext& c) {
  c.position = {c.inputs[0].x, c.inputs[0].y, c.inputs[0].z, 1.0f};
  // Becomes inputs[0] of the pixel entries, which read the texture coordinate from its x and y.
  c.outputs[0] = {c.inputs[1].x, c.inputs[1].y, 0.0f, 0.0f};
}

const swd::ShaderEntry kVertexEntries[] = {swd::vertexEntry("postVertex", postVertex, 1)};

// Defines the array k<Name>Entries with the pixel entry first and the compute entry second, the
// order shadersOf relies on. The names are pasted from Name, as in TAAPixel and TAACompute. The
// wavelet's array is written out by hand because its compute entry is not computeMain.
#define POST_PASS_READING(Name, Views, Constants, Kernel, Targets, Span, Varyings)                 \
  const swd::ShaderEntry k##Name##Entries[] = {                                                    \
      swd::pixelEntry(#Name "Pixel", pixelMain<Views, Constants, Kernel, Targets, Varyings>, Span, \
                      Varyings),                                                                   \
      swd::computeGroupEntry(#Name "Compute", computeMain<Views, Constants, Kernel, Targets>,      \
                             kComputeGroupSide, kComputeGroupSide)};
#define POST_PASS_SPAN(Name, Views, Constants, Kernel, Targets, Span) \
  POST_PASS_READING(Name, Views, Constants, Kernel, Targets, Span, 1)
// Passes whose kernels read the pixel, not its texture coordinate.
#define POST_PASS_OF_PIXELS(Name, Views, Constants, Kernel, Targets, Span) \
  POST_PASS_READING(Name, Views, Constants, Kernel, Targets, Span, 0)
#define POST_PASS(Name, Views, Constants, Kernel, Targets) \
  POST_PASS_SPAN(Name, Views, Constants, Kernel, Targets, (pixelSpanMain<Views, Constants, Kernel, Targets>))

// The parentheses round a span argument keep the commas of its template list from splitting the
// macro's arguments. A span form given to POST_PASS_OF_PIXELS must not read the inputs, as the
// entry declares 0 varyings.
POST_PASS_OF_PIXELS(Combine, CombineViews, CombineConstants, combineKernel, 2,
                    (runPixelSpan<CombineViews, CombineConstants, combineRun, 2>))
POST_PASS_SPAN(TAA, TAAViews, TAAConstants, taaKernel, 2, (uvPixelSpan<TAAViews, TAAConstants, taaRun, 2>))
POST_PASS_SPAN(BloomDown, BloomDownViews, BloomDownConstants, bloomDownKernel, 1,
               (uvPixelSpan<BloomDownViews, BloomDownConstants, bloomDownRun, 1>))
POST_PASS_SPAN(BloomUp, BloomUpViews, BloomUpConstants, bloomUpKernel, 1,
               (uvPixelSpan<BloomUpViews, BloomUpConstants, bloomUpRun, 1>))
POST_PASS_SPAN(Final, FinalViews, FinalConstants, finalKernel, 1,
               (uvPixelSpan<FinalViews, FinalConstants, finalRun, 1>))
POST_PASS_SPAN(Compose, ComposeViews, ComposeConstants, composeKernel, 1,
               (uvPixelSpan<ComposeViews, ComposeConstants, composeRun, 1>))
POST_PASS_OF_PIXELS(TileMax, TileMaxViews, TileMaxConstants, tileMaxKernel, 1,
                    (runPixelSpan<TileMaxViews, TileMaxConstants, tileMaxRun>))
POST_PASS_OF_PIXELS(NeighbourMax, NeighbourMaxViews, NeighbourMaxConstants, neighbourMaxKernel, 1,
                    (pixelSpanMain<NeighbourMaxViews, NeighbourMaxConstants, neighbourMaxKernel, 1, 0>))
POST_PASS_OF_PIXELS(MotionBlur, MotionBlurViews, MotionBlurConstants, motionBlurKernel, 1,
                    motionBlurPixelSpan)
POST_PASS_OF_PIXELS(Temporal, TemporalViews, TemporalConstants, temporalKernel, 3, temporalPixelSpan)
const swd::ShaderEntry kSpatialEntries[] = {
    swd::pixelEntry("SpatialPixel", pixelMain<SpatialViews, SpatialConstants, spatialKernel, 1, 0>,
                    spatialPixelSpan, 0),
    swd::computeGroupEntry("SpatialCompute", spatialComputeGroup, kComputeGroupSide, kComputeGroupSide)};
#undef POST_PASS
#undef POST_PASS_OF_PIXELS
#undef POST_PASS_SPAN
#undef POST_PASS_READING

// Makes one library for each entry, found by its name in the shared array. Taking the array by
// reference with its size makes any number of entries but two a compile error.
constexpr PassShaders shadersOf(const swd::ShaderEntry (&entries)[2]) {
  return {swd::makeLibrary(entries, entries[0].name), swd::makeLibrary(entries, entries[1].name)};
}

}  // namespace

const swd::ShaderLibrary kPostVertexShader = swd::makeLibrary(kVertexEntries);
// The entry arrays are defined above in this same file, so even if initialised at run time they
// are ready before these read them.
const PassShaders kCombineShaders = shadersOf(kCombineEntries);
const PassShaders kTAAShaders = shadersOf(kTAAEntries);
const PassShaders kBloomDownShaders = shadersOf(kBloomDownEntries);
const PassShaders kBloomUpShaders = shadersOf(kBloomUpEntries);
const PassShaders kFinalShaders = shadersOf(kFinalEntries);
const PassShaders kComposeShaders = shadersOf(kComposeEntries);
const PassShaders kTileMaxShaders = shadersOf(kTileMaxEntries);
const PassShaders kNeighbourMaxShaders = shadersOf(kNeighbourMaxEntries);
const PassShaders kMotionBlurShaders = shadersOf(kMotionBlurEntries);
const PassShaders kTemporalShaders = shadersOf(kTemporalEntries);
const PassShaders kSpatialShaders = shadersOf(kSpatialEntries);

}  // namespace post
