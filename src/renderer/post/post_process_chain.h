#pragma once
// The passes that turn the path tracer's per-frame outputs into the displayed image:
// both denoisers, the combine, temporal anti-aliasing, bloom, motion blur, the final
// pass (exposure, highlight burn, colour table) and the composition, with a pair of
// timestamps around its own GPU work. All on device 0's direct list.

#include <swd/d3d12.h>

#include <cstdint>
#include <vector>

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/full_screen_pass.h"
#include "renderer/gpu/pass_texture.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/post/temporal_denoiser.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {

class CommandWrapper;
class Device;

struct PostParameters {
  int32_t temporalDenoising = 1;
  int32_t spatialDenoising = 1;
  int32_t spatialIterations = 5;
  int32_t temporalAA = 1;
  int32_t bloom = 1;
  float bloomIntensity = 0.5f;
  float bloomThreshold = 1.0f;
  int32_t bloomIterations = 5;
  int32_t overscanH = 0;
  int32_t overscanV = 0;
  float spatialStrength = 0.5f;
  int32_t motionBlur = 0;
  float moblurExposureTime = 0.02f;
  int32_t debugTex = 0;
  int32_t accumulatedFrames = 0;
  float denoiserAmount = 1.0f;
  float denoiserBlend = 1.0f;
};
static_assert(sizeof(PostParameters) == 17 * 4);

// One output set of the tracer.
struct PostOutputSet {
  ID3D12Resource* normalDepth = nullptr;
  ID3D12Resource* velocity = nullptr;
  ID3D12Resource* albedo = nullptr;
  ID3D12Resource* rgb = nullptr;
  ID3D12Resource* additional = nullptr;
  ID3D12Resource* overlay = nullptr;
  ID3D12Resource* checkerNormalDepth = nullptr;
  ID3D12Resource* checkerVelocity = nullptr;
  ID3D12Resource* checkerRgb = nullptr;
  ID3D12Resource* noiseLevel = nullptr;
};

// The scene's colour table as the final pass binds it.
struct ColorTableInfo {
  ID3D12Resource* buffer = nullptr;  // "LUT Data", float3 entries
  uint32_t entryCount = 0;
  int32_t frameCounter = 0;
};

struct ComposeFlags {
  bool blend = false;
  bool activePixels = false;
  bool rasterGizmos = false;
  float noiseThreshold = 0.0f;
};

// The record with every float that is not a finite number replaced by its default (a
// document or the live link may carry one); finite values as they are.
PostParameters finiteParameters(const PostParameters& parameters);
// The same for the image options the chain reads (exposure, burn, exposure colour and the
// colour table's amount, domain and scale), with the core's defaults.
HLSLImageOptions finiteImageOptions(const HLSLImageOptions& options);

// Motion-blur tiles: a render under one tile keeps a single tile.
inline constexpr uint32_t kMotionBlurTile = 40;
inline uint32_t motionBlurTiles(uint32_t size) { return size / kMotionBlurTile > 0 ? size / kMotionBlurTile : 1; }

// Bloom level sizes for a render size: halving, never below 2, ending before 2 x 2.
std::vector<std::pair<uint32_t, uint32_t>> bloomLevels(uint32_t width, uint32_t height);

class PostProcessChain {
 public:
  PostProcessChain() = default;
  PostProcessChain(const PostProcessChain&) = delete;
  PostProcessChain& operator=(const PostProcessChain&) = delete;
  ~PostProcessChain() { destroy(); }

  void init(CommandWrapper* wrapper, PipelineHelper* helper, uint32_t width, uint32_t height, int32_t& slotCounter);
  bool resize(uint32_t width, uint32_t height, int32_t& slotCounter);
  void destroy();
  void setParameters(const PostParameters& parameters);
  void prepareForTracing();
  void bindInputs(const PostOutputSet& outputs);
  void runTemporalPasses(uint32_t sampleIndex, const HLSLImageOptions& imageOptions, const ColorTableInfo& table,
                         float framesPerSecond);
  void compose(const ComposeFlags& flags, PassTexture* rasterGizmos, ID3D12Resource* presentation,
               ID3D12Resource* second);
  double endFrame();
  // The first frame after a scene load or clear: histories to zero.
  void clearHistories();

  bool active() const { return params.bloom || params.motionBlur || params.denoiserAmount > 0.0f; }
  bool blending() const { return params.denoiserBlend > 0.00001f; }
  // The TAA output written this frame.
  PassTexture& taaResult() { return blending() ? taaOutput[0] : taaOutput[1]; }
  // The bloom steps down (and up) a frame draws: the iterations, held to the levels.
  int bloomDraws() const;

  PostParameters params;
  int frameParity = 0;
  uint32_t width = 0, height = 0;
  PassLog* log = nullptr;

  TemporalDenoiser rgbDenoiser, checkerDenoiser;
  PassTexture albedoInput, additionalInput, overlayInput, noiseLevelInput;
  PassTexture taaHistory[2], mbTemp[2], postTemp, taaOutput[2], velocityTemp, finalResult;
  std::vector<PassTexture> bloomDown, bloomUp;
  PassTexture composeTargets[2];

 private:
  FullScreenPass makePass(const post::PassShaders& shaders, uint32_t inputs, uint32_t constants,
                          std::initializer_list<DXGI_FORMAT> targets, std::initializer_list<PassStaticSampler> samplers,
                          uint32_t viewportW, uint32_t viewportH);
  void draw(const char* name, FullScreenPass& pass);
  template <class T>
  void setConstants(FullScreenPass& pass, const T& constants);
  void setViewport(FullScreenPass& pass, uint32_t w, uint32_t h);
  void runCombineAndTAA(uint32_t sampleIndex, float framesPerSecond);
  void runMotionBlur(float framesPerSecond);
  void runBloom();
  void runFinalPass(const HLSLImageOptions& imageOptions, const ColorTableInfo& table);
  void nameTextures();

  CommandWrapper* cmdWrapper_ = nullptr;
  Device* device_ = nullptr;
  PipelineHelper* helper_ = nullptr;
  ComRef<ID3D12Resource> vertexBuffer_;
  D3D12_VERTEX_BUFFER_VIEW vertexBufferView_{};
  ComRef<ID3D12Resource> timestampReadback_;
  ComRef<ID3D12QueryHeap> queryHeap_;
  uint64_t timestampFrequency_ = 1;
  FullScreenPass combinePass_, taaPass_, bloomDownPass_, bloomUpPass_, finalPass_, composePass_, tileMaxPass_,
      neighbourMaxPass_, motionBlurPass_;
  int32_t frameIndex_ = 0;
};

}  // namespace zedx
