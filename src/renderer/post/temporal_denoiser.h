#pragma once
// Spatiotemporal variance-guided filtering of one path-traced colour stream: a temporal
// pass accumulating colour, luminance moments and history length over reprojected
// frames, then a-trous wavelet iterations whose first result is fed back as the next
// frame's history. Full-screen passes on device 0's direct list.

#include <swd/d3d12.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/full_screen_pass.h"
#include "renderer/gpu/pass_texture.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/shaders/post/post_kernels.h"

namespace zedx {

class CommandWrapper;

// What the passes of a frame did, for tests and debugging: each draw, copy and clear with
// its inputs, targets and root constants, under the names the textures were given.
struct PassLogEntry {
  std::string pass;
  std::vector<std::string> inputs;
  std::vector<std::string> targets;
  std::vector<uint32_t> constants;
  uint64_t bytes = 0;  // of every bound input and target, whole
};

class PassLog {
 public:
  void name(const PassTexture* texture, std::string text) { names_.emplace_back(texture, std::move(text)); }
  std::string nameOf(const PassTexture* texture) const;
  void record(const char* pass, const FullScreenPass& drawn);
  void record(const char* pass, std::vector<const PassTexture*> inputs, std::vector<const PassTexture*> targets);
  // Bracket each draw (after = false, then true), for timers around single passes.
  void around(const char* pass, bool after) const {
    if (aroundDraw) aroundDraw(pass, after);
  }
  std::vector<PassLogEntry> entries;
  std::function<void(const char*, bool)> aroundDraw;

 private:
  std::vector<std::pair<const PassTexture*, std::string>> names_;
};

// Wavelet iterations one frame can hold: each costs both denoisers five descriptors of
// the 512 the frame's passes share.
inline constexpr int kMaxSpatialIterations = 40;

// The six-vertex quad of the chain and the denoisers.
extern const PassVertex kPostQuad[6];

class TemporalDenoiser {
 public:
  TemporalDenoiser() = default;
  TemporalDenoiser(const TemporalDenoiser&) = delete;
  TemporalDenoiser& operator=(const TemporalDenoiser&) = delete;
  ~TemporalDenoiser() { destroy(); }

  void init(CommandWrapper* wrapper, PipelineHelper* helper, uint32_t width, uint32_t height, bool checkerboard,
            const char* name);
  bool createResources(uint32_t width, uint32_t height, int32_t& slotCounter);
  void clearHistory(int slot);
  void runTemporalPass(int cur, int prev, PassTexture* albedo, PassTexture* additional, uint32_t sampleIndex,
                       int32_t frameIndex);
  void runSpatialPasses(int cur, PassTexture* albedo, PassTexture* additional, int32_t frameIndex);
  void destroy();

  // The texture that holds the filtered result of history slot `cur`: the last wavelet
  // step's colour-variance texture, or the slot's colour history when no step ran.
  PassTexture& result(int cur) {
    const int n = spatialIterations();
    return n <= 0 ? colorHistory[cur] : colorVar[spatialDenoising ? n % 2 : 1];
  }
  // The iteration count a frame runs: the setting, held to what the descriptor heap fits.
  int spatialIterations() const;

  int temporalDenoising = 1;
  int spatialDenoising = 1;
  int spatialIterationCount = 0;
  float spatialStrength = 0.5f;
  int isCheckerboard = 0;
  std::string name;
  PassLog* log = nullptr;

  // External inputs, bound by the chain each frame.
  PassTexture velocityInput, colourInput, normalDepthInput;
  PassTexture normDepthIdPrev;
  PassTexture colorHistory[2], momentsHistory[2], historyCounter[2], colorVar[2];

  uint32_t width = 0, height = 0;

 private:
  void resetExternal(PassTexture& texture, DXGI_FORMAT format);
  FullScreenPass makePass(const post::PassShaders& shaders, uint32_t inputs, uint32_t constants,
                          std::initializer_list<DXGI_FORMAT> targets);
  void draw(const char* passName, FullScreenPass& pass);

  CommandWrapper* cmdWrapper_ = nullptr;
  PipelineHelper* helper_ = nullptr;
  ComRef<ID3D12Resource> vertexBuffer_;
  D3D12_VERTEX_BUFFER_VIEW vertexBufferView_{};
  FullScreenPass temporalPass_, spatialPass_;
};

}  // namespace zedx
