/*
 * Builds full-screen passes and the textures between them, then records one frame's passes on the
 * wrapper's command list. After init, a frame runs prepareForTracing, bindInputs, setParameters,
 * then runTemporalPasses and compose, then endFrame. The passes share state: frameParity picks
 * which of two history slots is written while the other is read, and denoiserBlend picks which of
 * two TAA outputs is written while the other keeps an older image. The first upscale texture of
 * the bloom also carries the motion blur's result, so the order of the draws matters. endFrame
 * submits the list, restarts the descriptor count and flips the parity, so it also has to close a
 * frame that only cleared.
 */
#include "renderer/post/post_process_chain.h"

#include <directx/d3dx12.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"

namespace zedx {

namespace {

constexpr PassStaticSampler kPoint{D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP};
constexpr PassStaticSampler kBilinear{D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP};
constexpr PassStaticSampler kLinear{D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP};
// A maximum-reduction filter returns the largest of the texels in its footprint instead of their
// weighted mean; only the composition uses it.
constexpr PassStaticSampler kMax{D3D12_FILTER_MAXIMUM_MIN_LINEAR_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP};
constexpr DXGI_FORMAT kRGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT;
constexpr DXGI_FORMAT kRG16F = DXGI_FORMAT_R16G16_FLOAT;
constexpr DXGI_FORMAT kRGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM;

// Sets up an input whose resource belongs to the tracer: size, format and state are noted here,
// and the resource itself comes later through bindInputs.
void resetExternal(PassTexture& t, DXGI_FORMAT format, uint32_t w, uint32_t h) {
  t = PassTexture{};
  t.format = format;
  // This must be the state the tracer's texture is really in when it is bound, because later
  // barriers start from the recorded state.
  t.state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  t.width = w;
  t.height = h;
}

// Replaces only the resource pointer. Format, size and recorded state stay, so the new resource
// has to match all three.
void bind(PassTexture& t, ID3D12Resource* resource) { t.resource = ComRef<ID3D12Resource>::retain(resource); }

// A value that is not a finite number becomes the default.
void finiteOr(float& v, float fallback) {
  if (!std::isfinite(v)) v = fallback;
}

}  // namespace

// The fallbacks come from the member initialisers of PostParameters, so a new default there takes
// effect here as well. Integers are not touched: bloomIterations is limited in bloomDraws and the
// overscan in runFinalPass.
PostParameters finiteParameters(const PostParameters& p) {
  static const PostParameters defaults;
  PostParameters f = p;
  finiteOr(f.bloomIntensity, defaults.bloomIntensity);
  finiteOr(f.bloomThreshold, defaults.bloomThreshold);
  finiteOr(f.spatialStrength, defaults.spatialStrength);
  finiteOr(f.moblurExposureTime, defaults.moblurExposureTime);
  finiteOr(f.denoiserAmount, defaults.denoiserAmount);
  finiteOr(f.denoiserBlend, defaults.denoiserBlend);
  return f;
}

HLSLImageOptions finiteImageOptions(const HLSLImageOptions& o) {
  HLSLImageOptions f = o;
  finiteOr(f.exposure, 0.0f);
  finiteOr(f.hilightBurn, 1.0f);
  finiteOr(f.lutAmount, 1.0f);
  // Three components are enough: the w of these vectors is never read by runFinalPass, which fills
  // the fourth shader component with a zero or with the separate exposure.
  for (int c = 0; c < 3; ++c) {
    finiteOr(f.cameraExposureAndColor[c], 1.0f);
    finiteOr(f.lutDomainMin[c], 0.0f);
    finiteOr(f.lutCubeSideInv[c], 0.0f);
  }
  return f;
}

// Level 0 is the render size itself, so the list is never empty. A 64 x 48 render gives 64 x 48,
// 32 x 24, 16 x 12, 8 x 6 and 4 x 3, five levels; a 4 x 4 render gives only itself, because its
// first halving is already 2 x 2.
std::vector<std::pair<uint32_t, uint32_t>> bloomLevels(uint32_t width, uint32_t height) {
  std::vector<std::pair<uint32_t, uint32_t>> levels{{width, height}};
  uint32_t w = width, h = height;
  while (true) {
    // Holding each side at 2 lets a long, thin render go on halving its longer side: 100 x 2
    // continues with 50 x 2 and ends at 3 x 2. It also guarantees that the loop reaches 2 x 2 and
    // stops.
    w = std::max(w / 2, 2u);
    h = std::max(h / 2, 2u);
    if (w == 2 && h == 2) break;
    levels.push_back({w, h});
  }
  return levels;
}

// Sets up everything that does not depend on the render size and calls resize for the rest.
// Failures in the timestamp setup at the end are thrown as HrException.
void PostProcessChain::init(CommandWrapper* wrapper, PipelineHelper* helper, uint32_t w, uint32_t h,
                            int32_t& slotCounter) {
  cmdWrapper_ = wrapper;
  helper_ = helper;
  device_ = &helper->device;
  // The quad has to exist before resize, since makePass hands its view to every pass.
  helper_->createVertexBuffer(kPostQuad, vertexBuffer_, vertexBufferView_);
  // This barrier is only recorded here; the submission near the end of resize carries it to the
  // GPU.
  cmdWrapper_->transitionBarrier(vertexBuffer_.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                 D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
  rgbDenoiser.log = checkerDenoiser.log = log;
  rgbDenoiser.init(wrapper, helper, w, h, false, "rgbDenoiser");
  checkerDenoiser.init(wrapper, helper, w, h, true, "checkerDenoiser");
  resize(w, h, slotCounter);
  // Two 64-bit timestamps take 16 bytes. A readback buffer has to stay in the copy-destination
  // state, which is also the state that resolving queries writes to.
  timestampReadback_ = createBuffer(*device_, 16, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                                    CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
  if (!timestampReadback_) throw HrException(E_OUTOFMEMORY);
  UINT64 frequency = 0;
  HRESULT hr = cmdWrapper_->getQueue()->GetTimestampFrequency(&frequency);
  if (FAILED(hr)) throw HrException(hr);
  // endFrame divides by the frequency, so a reported zero becomes one.
  timestampFrequency_ = frequency ? frequency : 1;
  // Query 0 marks the start of the frame's work and query 1 the end of the composition.
  D3D12_QUERY_HEAP_DESC queryDesc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
  hr = cmdWrapper_->getDevice()->CreateQueryHeap(&queryDesc, IID_PPV_ARGS(queryHeap_.put()));
  if (FAILED(hr)) throw HrException(hr);
}

// The order of the targets and samplers in the lists is their slot order in the pixel shader, and
// the counts fix how many inputs and constants the run methods may set. The viewport given here is
// only a starting value for passes drawn at several sizes.
FullScreenPass PostProcessChain::makePass(const post::PassShaders& shaders, uint32_t inputs, uint32_t constants,
                                          std::initializer_list<DXGI_FORMAT> targets,
                                          std::initializer_list<PassStaticSampler> samplers, uint32_t vw, uint32_t vh) {
  FullScreenPassDesc desc;
  for (DXGI_FORMAT f : targets) desc.renderTargetFormats.append(f);
  for (const PassStaticSampler& s : samplers) desc.staticSamplers.append(s);
  desc.shaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  desc.inputTextureCount = inputs;
  desc.rootConstantCount = constants;
  FullScreenPass pass = helper_->createFullScreenPass(post::kPostVertexShader, shaders.pixel, &vertexBufferView_, desc);
  setViewport(pass, vw, vh);
  return pass;
}

// Both rectangles have to change together: Direct3D 12 always clips to the scissor, so a stale one
// would cut the image or leave part of a larger target unwritten.
void PostProcessChain::setViewport(FullScreenPass& pass, uint32_t w, uint32_t h) {
  pass.viewport = {0, 0, float(w), float(h), 0, 1};
  pass.scissor = {0, 0, LONG(w), LONG(h)};
}

// Rebuilds all passes and size-dependent textures, and returns false when a texture comes back
// empty or a device call throws. Render-target views take consecutive slots from slotCounter,
// which is left after the last one used. At 64 x 48, starting from 0, the eight fixed targets take
// 3 to 10 and the five bloom levels 11 to 19, so the denoisers start at 20.
bool PostProcessChain::resize(uint32_t w, uint32_t h, int32_t& slotCounter) {
  width = w;
  height = h;
  bloomDown.clear();
  bloomUp.clear();
  // 1920 x 1080 has 48 x 27 tiles; 64 x 48 has a single one, as 64 / 40 and 48 / 40 both round
  // down to 1.
  const uint32_t tilesX = motionBlurTiles(w), tilesY = motionBlurTiles(h);
  try {
    combinePass_ = makePass(post::kCombineShaders, 8, 2, {kRGBA16F, kRG16F}, {kPoint}, w, h);
    taaPass_ = makePass(post::kTAAShaders, 3, 2, {kRGBA16F, kRGBA16F}, {kPoint, kBilinear}, w, h);
    bloomDownPass_ = makePass(post::kBloomDownShaders, 1, 2, {kRGBA16F}, {kPoint, kBilinear}, w, h);
    bloomUpPass_ = makePass(post::kBloomUpShaders, 2, 1, {kRGBA16F}, {kPoint, kBilinear}, w, h);
    // Seventeen inputs: the sixteen textures listed in runFinalPass and, last, the colour table's
    // buffer view.
    finalPass_ = makePass(post::kFinalShaders, 17, 22, {kRGBA8}, {kPoint, kBilinear}, w, h);
    composePass_ = makePass(post::kComposeShaders, 4, 4, {kRGBA8}, {kLinear, kMax}, w, h);
    // The two tile passes draw one pixel per tile, so their viewport is counted in tiles.
    tileMaxPass_ = makePass(post::kTileMaxShaders, 1, 1, {kRG16F}, {kLinear}, tilesX, tilesY);
    neighbourMaxPass_ = makePass(post::kNeighbourMaxShaders, 1, 1, {kRG16F}, {kLinear}, tilesX, tilesY);
    motionBlurPass_ = makePass(post::kMotionBlurShaders, 4, 3, {kRGBA16F}, {kLinear}, w, h);

    resetExternal(albedoInput, DXGI_FORMAT_R32G32B32A32_FLOAT, w, h);
    resetExternal(additionalInput, DXGI_FORMAT_R32G32B32A32_FLOAT, w, h);
    resetExternal(overlayInput, kRGBA8, w, h);
    resetExternal(noiseLevelInput, DXGI_FORMAT_R32_FLOAT, w, h);

    // Channels and bytes per channel have to give the format the pass declares for its target: 4
    // and 2 for kRGBA16F, 2 and 2 for kRG16F.
    auto target = [&](uint32_t tw, uint32_t th, uint32_t channels, uint32_t bytes, const std::string& name) {
      return helper_->createTexture(tw, th, channels, bytes, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                    D3D12_RESOURCE_STATE_RENDER_TARGET, name.c_str());
    };
    taaHistory[0] = target(w, h, 4, 2, "texTAAHistory[0]");
    taaHistory[1] = target(w, h, 4, 2, "texTAAHistory[1]");
    mbTemp[0] = target(tilesX, tilesY, 2, 2, "texMBTemp[0]");
    mbTemp[1] = target(tilesX, tilesY, 2, 2, "texMBTemp[1]");
    postTemp = target(w, h, 4, 2, "texPostTemp");
    taaOutput[0] = target(w, h, 4, 2, "texTAAOutput[0]");
    taaOutput[1] = target(w, h, 4, 2, "texTAAOutput[1]");
    velocityTemp = target(w, h, 2, 2, "texVelocityTemp");
    PassTexture* fixed[] = {&taaHistory[0], &taaHistory[1], &mbTemp[0],     &mbTemp[1],
                            &postTemp,      &taaOutput[0],  &taaOutput[1], &velocityTemp};
    for (PassTexture* t : fixed)
      if (t->empty()) return false;
    // Slots 0 to 2 are kept for finalResult and the two composition targets, even when the caller
    // starts counting at 0.
    slotCounter = std::max(slotCounter, 3);
    for (PassTexture* t : fixed) helper_->createRenderTargetView(*t, slotCounter++);

    const auto levels = bloomLevels(w, h);
    // bloomDown[0] stays empty on purpose: the TAA output plays the part of the full-size level,
    // so only bloomUp needs a texture there.
    bloomDown.resize(levels.size());
    bloomUp.resize(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
      auto [lw, lh] = levels[i];
      if (i > 0) {
        bloomDown[i] = target(lw, lh, 4, 2, "texBloomDownscale[" + std::to_string(i) + "]");
        if (bloomDown[i].empty()) return false;
        helper_->createRenderTargetView(bloomDown[i], slotCounter++);
      }
      bloomUp[i] = target(lw, lh, 4, 2, "texBloomUpscale[" + std::to_string(i) + "]");
      if (bloomUp[i].empty()) return false;
      helper_->createRenderTargetView(bloomUp[i], slotCounter++);
    }
    finalResult = helper_->createTexture(w, h, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                         D3D12_RESOURCE_STATE_RENDER_TARGET, "texFinalResult");
    if (finalResult.empty()) return false;
    helper_->createRenderTargetView(finalResult, 0);
  } catch (const HrException&) {
    // A device error while building gives the caller the same answer as a texture that could not
    // be created.
    return false;
  }
  // Submits what has been recorded so far and waits for it before the denoisers create their own
  // textures.
  cmdWrapper_->executeAndSignal();
  cmdWrapper_->waitForGpu();
  // The log pointer is public and may have been set or changed since init, so the denoisers get it
  // again.
  rgbDenoiser.log = checkerDenoiser.log = log;
  const bool ok = rgbDenoiser.createResources(w, h, slotCounter) && checkerDenoiser.createResources(w, h, slotCounter);
  // The log knows textures by address, and the bloom vectors have just been rebuilt with new
  // elements.
  nameTextures();
  return ok;
}

void PostProcessChain::nameTextures() {
  if (!log) return;
  log->name(&albedoInput, "albedo");
  log->name(&additionalInput, "additional");
  log->name(&overlayInput, "overlay");
  log->name(&noiseLevelInput, "noiseLevel");
  log->name(&taaHistory[0], "texTAAHistory[0]");
  log->name(&taaHistory[1], "texTAAHistory[1]");
  log->name(&mbTemp[0], "texMBTemp[0]");
  log->name(&mbTemp[1], "texMBTemp[1]");
  log->name(&postTemp, "texPostTemp");
  log->name(&taaOutput[0], "texTAAOutput[0]");
  log->name(&taaOutput[1], "texTAAOutput[1]");
  log->name(&velocityTemp, "texVelocityTemp");
  log->name(&finalResult, "texFinalResult");
  // These two names follow the slot, not the surface. When compose swaps its targets, "first
  // target" is whichever one is drawn first.
  log->name(&composeTargets[0], "first target");
  log->name(&composeTargets[1], "second target");
  for (size_t i = 0; i < bloomUp.size(); ++i) {
    log->name(&bloomDown[i], "texBloomDownscale[" + std::to_string(i) + "]");
    log->name(&bloomUp[i], "texBloomUpscale[" + std::to_string(i) + "]");
  }
}

// Puts each member back to its empty state, because the destructor calls this again after a caller
// has. The GPU must have finished with the textures by then: a recorded command list does not keep
// the resources it uses alive.
void PostProcessChain::destroy() {
  vertexBuffer_.reset();
  bloomDown.clear();
  bloomUp.clear();
  for (PassTexture* t : {&albedoInput, &additionalInput, &overlayInput, &noiseLevelInput, &taaHistory[0], &taaHistory[1],
                         &mbTemp[0], &mbTemp[1], &postTemp, &taaOutput[0], &taaOutput[1], &velocityTemp, &finalResult,
                         &composeTargets[0], &composeTargets[1]})
    *t = PassTexture{};
  for (FullScreenPass* p : {&combinePass_, &taaPass_, &bloomDownPass_, &bloomUpPass_, &finalPass_, &composePass_,
                            &tileMaxPass_, &neighbourMaxPass_, &motionBlurPass_})
    p->release();
  queryHeap_.reset();
  timestampReadback_.reset();
  rgbDenoiser.destroy();
  checkerDenoiser.destroy();
}

// The denoisers read their own copies of these settings, so a change to params reaches them only
// through this call. It has to come before runTemporalPasses, whose choice of passes and textures
// depends on params.
void PostProcessChain::setParameters(const PostParameters& p) {
  params = finiteParameters(p);
  for (TemporalDenoiser* d : {&rgbDenoiser, &checkerDenoiser}) {
    d->temporalDenoising = params.temporalDenoising;
    d->spatialDenoising = params.spatialDenoising;
    d->spatialIterationCount = params.spatialIterations;
    d->spatialStrength = params.spatialStrength;
  }
}

// Returns the inputs to the state in which the tracer writes them, after the last frame read them
// as textures. It has to run before bindInputs: it acts on the resources bound last, and the next
// ones are then taken to be in this same state.
void PostProcessChain::prepareForTracing() {
  ZE::Table<PassTexture*> textures;
  for (PassTexture* t : {&albedoInput, &additionalInput, &overlayInput, &noiseLevelInput})
    textures.append(t);
  for (TemporalDenoiser* d : {&rgbDenoiser, &checkerDenoiser})
    for (PassTexture* t : {&d->normalDepthInput, &d->normDepthIdPrev, &d->velocityInput, &d->colourInput})
      textures.append(t);
  helper_->transitionAll(textures, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
}

// Attaches this frame's tracer outputs to the denoisers and the chain. normDepthIdPrev is not
// among them, as endFrame fills it from the frame before.
void PostProcessChain::bindInputs(const PostOutputSet& o) {
  bind(rgbDenoiser.normalDepthInput, o.normalDepth);
  bind(rgbDenoiser.velocityInput, o.velocity);
  bind(albedoInput, o.albedo);
  bind(rgbDenoiser.colourInput, o.rgb);
  bind(additionalInput, o.additional);
  bind(overlayInput, o.overlay);
  bind(checkerDenoiser.normalDepthInput, o.checkerNormalDepth);
  bind(checkerDenoiser.velocityInput, o.checkerVelocity);
  bind(checkerDenoiser.colourInput, o.checkerRgb);
  bind(noiseLevelInput, o.noiseLevel);
}

// Clears both slots of every history, since the next frame reads the one the parity does not point
// at. The TAA outputs are left alone.
void PostProcessChain::clearHistories() {
  for (TemporalDenoiser* d : {&rgbDenoiser, &checkerDenoiser}) {
    d->clearHistory(0);
    d->clearHistory(1);
  }
  static const float kZero[4] = {0, 0, 0, 0};
  for (PassTexture* t : {&taaHistory[0], &taaHistory[1]}) {
    helper_->clearRenderTarget(*t, kZero);
    if (log) log->record("clear", {}, {t});
  }
}

// Copies a constants struct into the pass word by word, so the order of its fields must match the
// shader's. The size is capped at the count given to makePass: a longer struct is cut off, and a
// shorter one leaves the last words as they were.
template <class T>
void PostProcessChain::setConstants(FullScreenPass& pass, const T& constants) {
  static_assert(sizeof(T) % 4 == 0);
  std::memcpy(pass.rootConstants.items(), &constants, std::min<size_t>(sizeof(T), size_t(pass.rootConstants.count()) * 4));
}

void PostProcessChain::draw(const char* name, FullScreenPass& pass) {
  if (log) log->record(name, pass);
  if (log) log->around(name, false);
  // Six vertices, the two triangles of the quad.
  pass.draws.append(FullScreenDraw{6, 0, 0, 0, 0, {0, 0, 0}});
  pass.draw();
  if (log) log->around(name, true);
}

// Records everything between the tracer and the composition. With the chain inactive only the
// final pass is drawn, and compose then shows the raw colour instead of its result.
void PostProcessChain::runTemporalPasses(uint32_t sampleIndex, const HLSLImageOptions& imageOptions,
                                         const ColorTableInfo& table, float framesPerSecond) {
  if (queryHeap_) cmdWrapper_->cmdList->EndQuery(queryHeap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  frameIndex_ = table.frameCounter;
  const HLSLImageOptions options = finiteImageOptions(imageOptions);
  if (active()) {
    // The denoisers run only when nothing is to be blended. Otherwise the combine reads whatever
    // result they left in their textures.
    if (params.denoiserBlend < 0.000001f) {
      // With parity 0 the denoisers write slot 0 and read slot 1, and the next frame the other way
      // round.
      const int cur = frameParity, prev = 1 - frameParity;
      rgbDenoiser.runTemporalPass(cur, prev, &albedoInput, &additionalInput, sampleIndex, table.frameCounter);
      checkerDenoiser.runTemporalPass(cur, prev, &albedoInput, &additionalInput, sampleIndex, table.frameCounter);
    }
    runCombineAndTAA(sampleIndex, framesPerSecond);
    runBloom();
  }
  runFinalPass(options, table);
}

// Merges the two denoised images into postTemp, blurs that if asked, and resolves it against the
// TAA history. The TAA draw happens even with anti-aliasing off, because it writes the image that
// bloom and the final pass read.
void PostProcessChain::runCombineAndTAA(uint32_t sampleIndex, float framesPerSecond) {
  FullScreenPass& c = combinePass_;
  c.inputTextures[0] = &rgbDenoiser.result(frameParity);
  c.inputTextures[1] = &rgbDenoiser.velocityInput;
  c.inputTextures[2] = &checkerDenoiser.result(frameParity);
  c.inputTextures[3] = &checkerDenoiser.velocityInput;
  c.inputTextures[4] = &albedoInput;
  c.inputTextures[5] = &additionalInput;
  c.inputTextures[6] = &rgbDenoiser.colourInput;
  // The TAA output that this frame does not write. While blending, that is taaOutput[1], which
  // still holds the last image made without blending.
  c.inputTextures[7] = blending() ? &taaOutput[1] : &taaOutput[0];
  // The velocity is kept from the first frame after a restart: the camera stands still after.
  const bool bothTargets = sampleIndex <= 1;
  // From sample 2 on only postTemp is a target, so velocityTemp keeps what sample 0 or 1 wrote,
  // and motion blur and TAA go on reading it.
  c.renderTargets.setCount(bothTargets ? 2 : 1);
  c.renderTargets[0] = &postTemp;
  if (bothTargets) c.renderTargets[1] = &velocityTemp;
  setConstants(c, CombineConstants{active() ? 1 : 0, params.denoiserBlend});
  draw("combinePass", c);

  PassTexture* source = &postTemp;
  if (params.motionBlur) {
    runMotionBlur(framesPerSecond);
    source = &bloomUp[0];
  }
  FullScreenPass& t = taaPass_;
  t.inputTextures[0] = source;
  t.inputTextures[1] = &velocityTemp;
  // Reads the slot written last frame and writes the other, so no texture is input and target at
  // once.
  t.inputTextures[2] = &taaHistory[1 - frameParity];
  t.renderTargets[0] = &taaHistory[frameParity];
  // Has to agree with taaResult(), through which the later passes find this image.
  t.renderTargets[1] = blending() ? &taaOutput[0] : &taaOutput[1];
  // When blending, the pass still draws but gets 0 as its first constant.
  const bool taaOn = params.denoiserBlend < 0.000001f && params.temporalAA;
  setConstants(t, TAAConstants{taaOn ? 1 : 0, int32_t(sampleIndex)});
  draw("taaPass", t);
}

// Reduces the velocity to one texel per tile, lets each tile take in its neighbours, then blurs
// postTemp along the result. It needs the combine's output, so it runs after that pass.
void PostProcessChain::runMotionBlur(float framesPerSecond) {
  FullScreenPass& tile = tileMaxPass_;
  tile.inputTextures[0] = &velocityTemp;
  tile.renderTargets[0] = &mbTemp[0];
  setConstants(tile, TileMaxConstants{kMotionBlurTile});
  draw("tileMaxPass", tile);
  FullScreenPass& neighbour = neighbourMaxPass_;
  neighbour.inputTextures[0] = &mbTemp[0];
  neighbour.renderTargets[0] = &mbTemp[1];
  setConstants(neighbour, NeighbourMaxConstants{0});
  draw("neighbourMaxPass", neighbour);
  FullScreenPass& blur = motionBlurPass_;
  blur.inputTextures[0] = &velocityTemp;
  blur.inputTextures[1] = &mbTemp[1];
  blur.inputTextures[2] = &postTemp;
  blur.inputTextures[3] = &rgbDenoiser.normalDepthInput;
  // Borrows the bloom's full-size texture, which has the right size and format. The TAA pass reads
  // it before runBloom writes over it.
  blur.renderTargets[0] = &bloomUp[0];
  setConstants(blur, MotionBlurConstants{params.moblurExposureTime, framesPerSecond, kMotionBlurTile});
  draw("motionBlurPass", blur);
}

// The lowest level has nothing below it, so ten levels allow nine steps: 20 iterations become 9,
// and -3 becomes 0. Checking for an empty list first keeps the upper limit of the clamp from being
// -1.
int PostProcessChain::bloomDraws() const {
  if (!params.bloom || bloomUp.empty()) return 0;
  return std::clamp(params.bloomIterations, 0, int(bloomUp.size()) - 1);
}

// Shrinks the image n times, then walks back up adding each level to the wider one. With n = 2 the
// draws are T to D1, D1 to D2, then D1 and D2 to U1, and T and U1 to U0, where T is the TAA
// output.
void PostProcessChain::runBloom() {
  const int n = bloomDraws();
  if (n == 0) return;
  PassTexture& source = taaResult();
  for (int i = 0; i < n; ++i) {
    FullScreenPass& p = bloomDownPass_;
    p.inputTextures[0] = i == 0 ? &source : &bloomDown[i];
    p.renderTargets[0] = &bloomDown[i + 1];
    setConstants(p, BloomDownConstants{i, params.bloomThreshold});
    // One pass object serves all levels, so its viewport has to be set before each draw.
    setViewport(p, bloomDown[i + 1].width, bloomDown[i + 1].height);
    draw("bloomDownPass", p);
  }
  for (int i = n - 1; i >= 0; --i) {
    FullScreenPass& p = bloomUpPass_;
    p.inputTextures[0] = i == 0 ? &source : &bloomDown[i];
    // The first step up has no upscaled image below it yet and takes the smallest downscaled one.
    p.inputTextures[1] = i + 1 == n ? &bloomDown[n] : &bloomUp[i + 1];
    p.renderTargets[0] = &bloomUp[i];
    setConstants(p, BloomUpConstants{params.bloomIntensity});
    setViewport(p, bloomUp[i].width, bloomUp[i].height);
    draw("bloomUpPass", p);
  }
}

// Binds every intermediate image, not just the one to show, and hands over debugTex as a constant.
// The position in the list is the slot in the shader, so entries cannot be reordered here alone.
void PostProcessChain::runFinalPass(const HLSLImageOptions& o, const ColorTableInfo& table) {
  FullScreenPass& f = finalPass_;
  TemporalDenoiser& r = rgbDenoiser;
  TemporalDenoiser& k = checkerDenoiser;
  const int cur = frameParity;
  // Bloom that drew nothing (no iterations, or a render of a single level) leaves upscale
  // level 0 unwritten, or holding the motion blur's result: the final pass reads T then.
  PassTexture* inputs[16] = {active() && bloomDraws() > 0 ? &bloomUp[0] : &taaResult(),
                             &r.colourInput,
                             &albedoInput,
                             &r.colorHistory[cur],
                             &r.historyCounter[cur],
                             &r.result(cur),
                             &r.normalDepthInput,
                             &r.velocityInput,
                             &additionalInput,
                             &k.colourInput,
                             &k.colorHistory[cur],
                             &k.historyCounter[cur],
                             &k.result(cur),
                             &k.normalDepthInput,
                             &k.velocityInput,
                             &noiseLevelInput};
  for (int i = 0; i < 16; ++i) f.inputTextures[i] = inputs[i];
  // The last slot takes a view of a buffer, not a PassTexture, and is filled by hand below.
  f.inputTextures[16] = nullptr;
  f.renderTargets[0] = &finalResult;
  FinalConstants c{};
  // A negative overscan is raised to 0 before the conversion, since -1 would turn into 4294967295.
  c.overscan[0] = uint32_t(std::max(params.overscanH, 0));
  c.overscan[1] = uint32_t(std::max(params.overscanV, 0));
  c.denoiserEnabled = active() ? 1 : 0;
  c.hilightBurn = o.hilightBurn;
  c.shouldApplyLUT = o.applyLUT;
  c.lutAmount = o.lutAmount;
  c.lutIs3D = o.lutIs3D;
  c.lutSideSize = o.lutSideSize;
  c.lutDomainMin = {o.lutDomainMin.x, o.lutDomainMin.y, o.lutDomainMin.z, 0};
  c.lutCubeSideInv = {o.lutCubeSideInv.x, o.lutCubeSideInv.y, o.lutCubeSideInv.z, 0};
  c.exposure = {o.cameraExposureAndColor.x, o.cameraExposureAndColor.y, o.cameraExposureAndColor.z, o.exposure};
  c.debugTextureId = params.debugTex;
  c.denoiserBlend = params.denoiserBlend;
  // Without a table the shader gets none to read, not a stale view from an earlier frame.
  if (!table.buffer || !table.entryCount) c.lutSideSize = 0;
  setConstants(f, c);
  // The table's view is the 17th descriptor of the pass's table; the pass writes the rest.
  if (helper_->descriptorsFit(17, "finalPass")) {
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    // A structured buffer needs an unknown format and its element size; 12 bytes is three floats.
    srv.Format = DXGI_FORMAT_UNKNOWN;
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Buffer.NumElements = table.buffer ? table.entryCount : 0;
    srv.Buffer.StructureByteStride = 12;
    D3D12_CPU_DESCRIPTOR_HANDLE handle = helper_->shaderVisibleHeap()->GetCPUDescriptorHandleForHeapStart();
    // The pass's descriptors begin at descriptorsUsed, so with 40 in use the table's view goes to
    // position 56. The offset has to be taken before the draw.
    handle.ptr += size_t(helper_->descriptorsUsed + 16) * helper_->descriptorIncrement();
    // A null resource with a full description makes a null descriptor, which Direct3D 12 lets the
    // shader read as zeros.
    cmdWrapper_->getDevice()->CreateShaderResourceView(table.entryCount ? table.buffer : nullptr, &srv, handle);
  }
  draw("finalPass", f);
}

// Draws the image with its overlays into the presentation target and, if given, a second one,
// which counts only at the render size or the presentation size. Both are expected in the common
// state and are returned to it.
void PostProcessChain::compose(const ComposeFlags& flags, PassTexture* rasterGizmos, ID3D12Resource* presentation,
                               ID3D12Resource* second) {
  // Writes query 0 again, over the stamp from runTemporalPasses, so an inactive chain times the
  // composition alone.
  if (!active() && queryHeap_) cmdWrapper_->cmdList->EndQuery(queryHeap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  auto record = [](PassTexture& t, ID3D12Resource* r) {
    D3D12_RESOURCE_DESC d = r->GetDesc();
    t = PassTexture{};
    t.resource = ComRef<ID3D12Resource>::retain(r);
    t.format = d.Format;
    t.state = D3D12_RESOURCE_STATE_COMMON;
    t.width = uint32_t(d.Width);
    t.height = d.Height;
    t.channels = 4;
  };
  if (!presentation) return;
  PassTexture* first = &composeTargets[0];
  PassTexture* other = &composeTargets[1];
  record(*first, presentation);
  bool haveSecond = false;
  if (second) {
    record(*other, second);
    const bool renderSize = other->width == width && other->height == height;
    const bool presentationSize = other->width == first->width && other->height == first->height;
    haveSecond = renderSize || presentationSize;
    if (!haveSecond) *other = PassTexture{};
  }
  // A render-size second target is composed first when the presentation target is
  // narrower, so that the presentation target is drawn from the full-resolution image.
  if (haveSecond && other->width == width && width > first->width) {
    // A 64-wide render with a 32-wide presentation target draws the second target first and scales
    // the presentation from it. The pointers above now name the other surfaces, which is why the
    // code below uses a and b.
    std::swap(composeTargets[0], composeTargets[1]);
  }
  PassTexture& a = composeTargets[0];
  PassTexture& b = composeTargets[1];
  helper_->createRenderTargetView(a, 1);
  FullScreenPass& p = composePass_;
  p.inputTextures[0] = active() ? &finalResult : &rgbDenoiser.colourInput;
  p.inputTextures[1] = &overlayInput;
  p.inputTextures[2] = &noiseLevelInput;
  p.inputTextures[3] = rasterGizmos;
  p.renderTargets[0] = &a;
  setConstants(p, ComposeConstants{flags.blend, flags.activePixels, flags.rasterGizmos, flags.noiseThreshold});
  setViewport(p, a.width, a.height);
  draw("composePass", p);
  if (haveSecond) {
    // CopyResource needs equal sizes. It also saves a second draw of the same image.
    if (b.width == a.width && b.height == a.height) {
      helper_->transition(a, D3D12_RESOURCE_STATE_COPY_SOURCE);
      helper_->transition(b, D3D12_RESOURCE_STATE_COPY_DEST);
      cmdWrapper_->cmdList->CopyResource(b.resource.get(), a.resource.get());
      if (log) log->record("copy", {&a}, {&b});
    } else {
      helper_->createRenderTargetView(b, 2);
      // The second draw takes the first target as its image; its constants and the other inputs
      // stay as set above.
      p.inputTextures[0] = &a;
      p.renderTargets[0] = &b;
      setViewport(p, b.width, b.height);
      draw("composePass", p);
    }
  }
  // The next frame records these surfaces as being in the common state, and presenting requires
  // that state too.
  helper_->transition(a, D3D12_RESOURCE_STATE_COMMON);
  if (haveSecond) helper_->transition(b, D3D12_RESOURCE_STATE_COMMON);
  if (queryHeap_) {
    cmdWrapper_->cmdList->EndQuery(queryHeap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
    cmdWrapper_->cmdList->ResolveQueryData(queryHeap_.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2,
                                           timestampReadback_.get(), 0);
  }
}

// Closes the frame and returns the GPU time in microseconds. The stamps are read before this
// frame's list is submitted, so the time belongs to an earlier frame, which the GPU must have
// finished.
double PostProcessChain::endFrame() {
  double microseconds = 0;
  if (timestampReadback_) {
    uint64_t stamps[2] = {0, 0};
    void* mapped = nullptr;
    D3D12_RANGE range{0, 16};
    if (SUCCEEDED(timestampReadback_->Map(0, &range, &mapped)) && mapped) {
      std::memcpy(stamps, mapped, 16);
      // An empty range tells the driver that the CPU wrote nothing.
      D3D12_RANGE none{0, 0};
      timestampReadback_->Unmap(0, &none);
    }
    // At 10 MHz, 25000 ticks come out as 2500 microseconds.
    microseconds = double(stamps[1] - stamps[0]) * 1e6 / double(timestampFrequency_);
  }
  for (TemporalDenoiser* d : {&rgbDenoiser, &checkerDenoiser}) {
    if (d->normalDepthInput.empty() || d->normDepthIdPrev.empty()) continue;
    // This frame's surfaces become the previous ones for the next frame, so the copy has to follow
    // the denoisers' draws and precede the submission.
    helper_->copyTexture(d->normalDepthInput, d->normDepthIdPrev);
    if (log) log->record("copy", {&d->normalDepthInput}, {&d->normDepthIdPrev});
  }
  cmdWrapper_->executeAndSignal();
  // The next frame writes its descriptors over these from the start of the heap, so the caller has
  // to wait for the GPU before recording it.
  helper_->descriptorsUsed = 0;
  frameParity = (frameParity + 1) % 2;
  return microseconds;
}

}  // namespace zedx
