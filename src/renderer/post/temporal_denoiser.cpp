/*
 * Sets up and draws the filter's full-screen passes. init stores the helpers and builds the quad,
 * createResources then makes both passes and their textures, and runTemporalPass draws one
 * accumulation step and goes straight on into runSpatialPasses. History lives in two slots: prev
 * is read while cur is written. The wavelet steps alternate between the two colorVar textures,
 * which are not tied to a history slot, and the iteration count decides which of them holds the
 * result. With a PassLog attached, draws, copies and clears are recorded under names looked up by
 * texture address.
 */
#include "renderer/post/temporal_denoiser.h"

#include <algorithm>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"

#include <swd/shader.h>

namespace zedx {

// Two triangles, as x, y, z, u, v. Clip-space y points up while v points down, so corner (-1, 1)
// carries uv (0, 0). Both triangles run clockwise on screen, the default front face in Direct3D.
const PassVertex kPostQuad[6] = {{-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1},
                                 {-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0},  {1, -1, 0, 1, 1}};

namespace {
uint64_t bytesOf(const PassTexture* t) {
  // Widening before the product matters: 16384 x 16384 texels of 16 bytes are 2^32, which would
  // wrap to 0 in 32 bits.
  return t ? uint64_t(t->width) * t->height * swd::formatSize(t->format) : 0;
}
}  // namespace

// Matches by address, not content, and the first name registered for an address wins. "-" stands
// for an unbound slot, "?" for a texture that was never named.
std::string PassLog::nameOf(const PassTexture* texture) const {
  if (!texture) return "-";
  for (const auto& [t, n] : names_)
    if (t == texture) return n;
  return "?";
}

void PassLog::record(const char* pass, const FullScreenPass& drawn) {
  PassLogEntry e;
  e.pass = pass;
  for (PassTexture* t : drawn.inputTextures) {
    e.inputs.push_back(nameOf(t));
    e.bytes += bytesOf(t);
  }
  for (PassTexture* t : drawn.renderTargets) {
    e.targets.push_back(nameOf(t));
    e.bytes += bytesOf(t);
  }
  // Constants are kept as raw 32-bit words, so a float shows up as its bit pattern: 0.5f reads
  // 0x3F000000.
  for (uint32_t c : drawn.rootConstants) e.constants.push_back(c);
  entries.push_back(std::move(e));
}

void PassLog::record(const char* pass, std::vector<const PassTexture*> inputs, std::vector<const PassTexture*> targets) {
  PassLogEntry e;
  e.pass = pass;
  for (const PassTexture* t : inputs) {
    e.inputs.push_back(nameOf(t));
    e.bytes += bytesOf(t);
  }
  for (const PassTexture* t : targets) {
    e.targets.push_back(nameOf(t));
    e.bytes += bytesOf(t);
  }
  entries.push_back(std::move(e));
}

// Has to run before createResources, which needs the helper and the vertex buffer view. It also
// puts the settings back to defaults; with an iteration count of 0, no wavelet step runs until a
// caller raises it.
void TemporalDenoiser::init(CommandWrapper* wrapper, PipelineHelper* helper, uint32_t w, uint32_t h, bool checkerboard,
                            const char* denoiserName) {
  cmdWrapper_ = wrapper;
  helper_ = helper;
  width = w;
  height = h;
  isCheckerboard = checkerboard ? 1 : 0;
  temporalDenoising = 1;
  spatialDenoising = 1;
  spatialIterationCount = 0;
  spatialStrength = 0.5f;
  name = denoiserName ? denoiserName : "";
  helper_->createVertexBuffer(kPostQuad, vertexBuffer_, vertexBufferView_);
  cmdWrapper_->transitionBarrier(vertexBuffer_.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                 D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
}

// Both the pass loop and result go through this clamp, so they agree on the last texture written:
// a setting of 64 counts as 40, and -3 as 0.
int TemporalDenoiser::spatialIterations() const { return std::clamp(spatialIterationCount, 0, kMaxSpatialIterations); }

// Fills in only the description of an input; no resource is created here.
void TemporalDenoiser::resetExternal(PassTexture& texture, DXGI_FORMAT format) {
  texture = PassTexture{};
  texture.format = format;
  texture.state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  texture.width = width;
  texture.height = height;
}

FullScreenPass TemporalDenoiser::makePass(const post::PassShaders& shaders, uint32_t inputs, uint32_t constants,
                                          std::initializer_list<DXGI_FORMAT> targets) {
  FullScreenPassDesc desc;
  for (DXGI_FORMAT f : targets) desc.renderTargetFormats.append(f);
  desc.staticSamplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.shaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  desc.inputTextureCount = inputs;
  desc.rootConstantCount = constants;
  FullScreenPass pass = helper_->createFullScreenPass(post::kPostVertexShader, shaders.pixel, &vertexBufferView_, desc);
  // Viewport and scissor come from the members, so width and height must be set before a pass is
  // made.
  pass.viewport = {0, 0, float(width), float(height), 0, 1};
  pass.scissor = {0, 0, LONG(width), LONG(height)};
  return pass;
}

bool TemporalDenoiser::createResources(uint32_t w, uint32_t h, int32_t& slotCounter) {
  width = w;
  height = h;
  try {
    // The 7 inputs and 3 constants must match what runTemporalPass binds, and the target formats
    // must match the history textures created below.
    temporalPass_ = makePass(post::kTemporalShaders, 7, 3,
                             {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16_FLOAT});
    spatialPass_ = makePass(post::kSpatialShaders, 5, 6, {DXGI_FORMAT_R16G16B16A16_FLOAT});
    resetExternal(velocityInput, DXGI_FORMAT_R32G32_FLOAT);
    resetExternal(colourInput, DXGI_FORMAT_R16G16B16A16_FLOAT);
    resetExternal(normalDepthInput, DXGI_FORMAT_R32G32B32A32_FLOAT);
    // Channels times bytes per channel gives the format: 4 x 2 is the 16-bit float RGBA that the
    // passes declare, 2 x 2 and 1 x 2 the moments and counter targets. Changing one side means
    // changing the other.
    auto texture = [&](const char* what, uint32_t channels, D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state,
                       uint32_t bytes) {
      std::string full = name + "_" + what;
      return helper_->createTexture(w, h, channels, bytes, 0.0f, 2, flags, state, full.c_str());
    };
    const auto rt = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    const auto rtState = D3D12_RESOURCE_STATE_RENDER_TARGET;
    // Only read by the passes here, as temporal input 5, so it gets no render target view.
    normDepthIdPrev = texture("texNormDepthIdPrev", 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                              D3D12_RESOURCE_STATE_UNORDERED_ACCESS, 4);
    const char* indices[2] = {"[0]", "[1]"};
    for (int i = 0; i < 2; ++i) {
      colorHistory[i] = texture((std::string("texColorHistory") + indices[i]).c_str(), 4, rt, rtState, 2);
      momentsHistory[i] = texture((std::string("texMomentsHistory") + indices[i]).c_str(), 2, rt, rtState, 2);
      historyCounter[i] = texture((std::string("texHistoryCounter") + indices[i]).c_str(), 1, rt, rtState, 2);
      colorVar[i] = texture((std::string("texColorVar") + indices[i]).c_str(), 4, rt, rtState, 2);
    }
  } catch (const HrException&) {
    return false;
  }
  PassTexture* targets[8] = {&colorHistory[0],   &colorHistory[1],   &momentsHistory[0], &momentsHistory[1],
                             &historyCounter[0], &historyCounter[1], &colorVar[0],       &colorVar[1]};
  // All textures are checked before the first view is made, so a failure leaves slotCounter where
  // it was.
  if (normDepthIdPrev.empty()) return false;
  for (PassTexture* t : targets)
    if (t->empty()) return false;
  // Takes eight consecutive slots in the order of the array: starting from 10, colorVar[1] gets 17
  // and the counter ends at 18.
  for (PassTexture* t : targets) helper_->createRenderTargetView(*t, slotCounter++);
  if (log) {
    log->name(&velocityInput, name + ".velocity");
    log->name(&colourInput, name + ".colour");
    log->name(&normalDepthInput, name + ".normalDepth");
    log->name(&normDepthIdPrev, name + ".texNormDepthIdPrev");
    for (int i = 0; i < 2; ++i) {
      log->name(&colorHistory[i], name + ".texColorHistory[" + char('0' + i) + "]");
      log->name(&momentsHistory[i], name + ".texMomentsHistory[" + char('0' + i) + "]");
      log->name(&historyCounter[i], name + ".texHistoryCounter[" + char('0' + i) + "]");
      log->name(&colorVar[i], name + ".texColorVar[" + char('0' + i) + "]");
    }
  }
  // Submits the recorded commands and waits for them, so the call blocks until the GPU is done.
  cmdWrapper_->executeAndSignal();
  cmdWrapper_->waitForGpu();
  return true;
}

// Clears one slot, plus the colorVar texture of the same number. Since the wavelet steps use both
// colorVar textures whatever the slot, emptying everything takes a call for 0 and one for 1.
void TemporalDenoiser::clearHistory(int slot) {
  static const float kZero[4] = {0, 0, 0, 0};
  for (PassTexture* t : {&colorHistory[slot], &momentsHistory[slot], &historyCounter[slot], &colorVar[slot]}) {
    if (t->empty()) continue;
    helper_->clearRenderTarget(*t, kZero);
    if (log) log->record("clear", {}, {t});
  }
}

void TemporalDenoiser::draw(const char* passName, FullScreenPass& pass) {
  // The entry is written before the bracket opens, so a timer hooked into aroundDraw does not
  // measure the logging.
  if (log) log->record(passName, pass);
  if (log) log->around(passName, false);
  pass.draws.append(FullScreenDraw{6, 0, 0, 0, 0, {0, 0, 0}});
  pass.draw();
  if (log) log->around(passName, true);
}

// cur and prev must differ, or the same textures would be bound as input and render target in one
// draw. The spatial passes follow from here, so a caller does not start them separately.
void TemporalDenoiser::runTemporalPass(int cur, int prev, PassTexture* albedo, PassTexture* additional,
                                       uint32_t sampleIndex, int32_t frameIndex) {
  FullScreenPass& p = temporalPass_;
  p.inputTextures[0] = &colorHistory[prev];
  p.inputTextures[1] = &momentsHistory[prev];
  p.inputTextures[2] = &historyCounter[prev];
  p.inputTextures[3] = &velocityInput;
  p.inputTextures[4] = &colourInput;
  p.inputTextures[5] = &normDepthIdPrev;
  p.inputTextures[6] = &normalDepthInput;
  p.renderTargets[0] = &colorHistory[cur];
  p.renderTargets[1] = &momentsHistory[cur];
  p.renderTargets[2] = &historyCounter[cur];
  TemporalConstants k{temporalDenoising, isCheckerboard, sampleIndex};
  // Copies the struct byte for byte, so its field order and size must match the constants the pass
  // was made with.
  std::memcpy(p.rootConstants.items(), &k, sizeof k);
  draw("temporalPass", p);
  runSpatialPasses(cur, albedo, additional, frameIndex);
}

void TemporalDenoiser::runSpatialPasses(int cur, PassTexture* albedo, PassTexture* additional, int32_t frameIndex) {
  const int n = spatialIterations();
  FullScreenPass& p = spatialPass_;
  for (int i = 0; i < n; ++i) {
    // Step 0 reads the fresh history and writes colorVar[1], step 1 reads that and writes
    // colorVar[0], and so on. The last write lands in colorVar[n % 2]: with n = 3, step 2 writes
    // colorVar[1].
    p.inputTextures[0] = i == 0 ? &colorHistory[cur] : &colorVar[i % 2];
    p.inputTextures[1] = &normalDepthInput;
    p.inputTextures[2] = &historyCounter[cur];
    p.inputTextures[3] = albedo;
    p.inputTextures[4] = additional;
    p.renderTargets[0] = &colorVar[(i + 1) % 2];
    SpatialConstants k{spatialDenoising, i, n, spatialStrength, isCheckerboard, frameIndex};
    std::memcpy(p.rootConstants.items(), &k, sizeof k);
    draw("spatialPass", p);
    if (i == 0) {
      // With spatial denoising off, one step still runs and leaves its output in colorVar[1],
      // where result looks for it. Leaving before the copy keeps the history as the temporal pass
      // wrote it.
      if (!spatialDenoising) break;
      // Only the first step's output becomes history; later, wider steps do not feed into the next
      // frame. Step 1 reads colorVar[1], so overwriting the history here does not disturb the
      // running chain.
      helper_->copyTexture(colorVar[1], colorHistory[cur]);
      if (log) log->record("copy", {&colorVar[1]}, {&colorHistory[cur]});
    }
  }
}

// Also run by the destructor. Settings, log and helper pointers stay, but the vertex buffer goes,
// so init must run again before createResources.
void TemporalDenoiser::destroy() {
  temporalPass_.release();
  spatialPass_.release();
  for (PassTexture* t : {&velocityInput, &colourInput, &normalDepthInput, &normDepthIdPrev})
    *t = PassTexture{};
  for (int i = 0; i < 2; ++i) {
    colorHistory[i] = momentsHistory[i] = historyCounter[i] = colorVar[i] = PassTexture{};
  }
  vertexBuffer_.reset();
}

}  // namespace zedx
