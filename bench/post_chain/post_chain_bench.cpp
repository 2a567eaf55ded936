// The post chain at 1280 x 720 with both denoisers (5 iterations), TAA, bloom 5 and
// motion blur, per pass, against the memory-bandwidth bound: the bytes of every texture
// the passes bind, over memcpy's bandwidth measured in the same run. And the wavelet
// kernel as a full-screen draw against the same kernel as a compute dispatch.
#include <benchmark/benchmark.h>

#include <swd/d3d12.h>
#include <swd/shader.h>

#include <directx/d3dx12.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/compute_pipeline.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/post/post_process_chain.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/post_kernels.h"

namespace {

using namespace zedx;

constexpr uint32_t kW = 1280, kH = 720;

// Measured on the first call and cached, so later callers get the same figure. The best of five
// copies is kept, as the one least disturbed by other load.
double memcpyBandwidth() {
  static double bandwidth = [] {
    const size_t bytes = size_t(256) << 20;
    // Filling both arrays touches their pages before the clock starts, so page faults stay out of
    // the copy's time.
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    double best = 0;
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::memcpy(b.data(), a.data(), bytes);
      benchmark::DoNotOptimize(b.data());
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Each byte copied is counted twice: 256 MiB in 0.05 s is 536,870,912 bytes moved, or about
      // 10.7 GB/s. The bytes bound by the passes are divided by this figure.
      best = std::max(best, 2.0 * double(bytes) / s);  // read and write
    }
    return best;
  }();
  return bandwidth;
}

// Copies tightly packed texels into the texture and blocks until the copy is done. The caller's
// array must hold width x height texels in the texture's own format, since nothing here checks its
// size.
void upload(Device& device, PassTexture& t, const void* texels) {
  const uint32_t rowBytes = t.width * swd::formatSize(t.format);
  D3D12_RESOURCE_DESC desc = t.resource->GetDesc();
  UINT64 stagingBytes = 0;
  // The device states the staging size because D3D12 wants buffer rows aligned to 256 bytes;
  // UpdateSubresources moves the tight rows into that layout.
  device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, nullptr, nullptr, nullptr, &stagingBytes);
  ComRef<ID3D12Resource> staging = createBuffer(device, stagingBytes, D3D12_RESOURCE_FLAG_NONE,
                                                D3D12_RESOURCE_STATE_GENERIC_READ,
                                                CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
  D3D12_SUBRESOURCE_DATA data{texels, LONG_PTR(rowBytes), LONG_PTR(rowBytes * t.height)};
  device.cmdWrapper->transitionBarrier(t.resource.get(), t.state, D3D12_RESOURCE_STATE_COPY_DEST);
  UpdateSubresources(device.cmdWrapper->cmdList.get(), t.resource.get(), staging.get(), 0, 0, 1, &data);
  // Returned to the state it came in, so t.state stays true without being written.
  device.cmdWrapper->transitionBarrier(t.resource.get(), D3D12_RESOURCE_STATE_COPY_DEST, t.state);
  device.cmdWrapper->executeAndSignal();
  // The staging buffer is released when this function returns, so the copy has to be finished by
  // then.
  device.cmdWrapper->waitForGpu();
}

// Inputs of one frame: a flat noisy surface moving three pixels a frame, a few bright spots.
struct Inputs {
  // Fills the textures the chain reads. The seed is fixed, which gives each run the same picture
  // and keeps timings comparable.
  Inputs(Device& device, PipelineHelper& helper) {
    // Takes the channel count and the bytes per channel; these must match the element type of the
    // array uploaded afterwards: 4 for float, 2 for half, 1 for uint8_t.
    auto uav = [&](uint32_t channels, uint32_t bytes) {
      return helper.createTexture(kW, kH, channels, bytes, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "input");
    };
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const size_t n = size_t(kW) * kH;
    std::vector<float> nd(n * 4), vel(n * 2), albedo(n * 4, 0.8f), additional(n * 4, 0.0f), level(n, 0.01f);
    std::vector<uint16_t> colour(n * 4);
    std::vector<uint8_t> overlay(n * 4, 0);
    for (size_t i = 0; i < n; ++i) {
      nd[i * 4 + 0] = 0;
      nd[i * 4 + 1] = 0;
      // Rises by 0.001 a pixel along a row, from 2.0 at the left edge to 3.279 at x = 1279.
      nd[i * 4 + 2] = 2.0f + float(i % kW) * 0.001f;
      // Steps from 1 to 4 in bands of 320 pixels: x = 319 gives 1 and x = 320 gives 2. That puts
      // three vertical edges into an otherwise smooth picture.
      nd[i * 4 + 3] = float(1 + (i % kW) / 320);
      vel[i * 2] = 3.0f;
      vel[i * 2 + 1] = 1.0f;
      // Every 9973rd pixel gets 8 added, 93 spots in all. As 9973 is 7 rows and 1013 pixels, the
      // spots scatter instead of forming columns: after (0, 0) comes (1013, 7).
      float v = 0.5f + noise(random) + ((i % 9973) == 0 ? 8.0f : 0.0f);
      // One value goes to all three channels, so the noise is grey; it is stored as half floats
      // for the 2-byte channels.
      for (int c = 0; c < 3; ++c) colour[i * 4 + c] = swd::floatToHalf(v);
      colour[i * 4 + 3] = swd::floatToHalf(1.0f);
    }
    // The comma makes each pass create the texture first and then fill it. The checker textures
    // get the same data as their plain partners.
    for (PassTexture* t : {&normalDepth, &checkerNormalDepth}) *t = uav(4, 4), upload(device, *t, nd.data());
    for (PassTexture* t : {&velocity, &checkerVelocity}) *t = uav(2, 4), upload(device, *t, vel.data());
    for (PassTexture* t : {&rgb, &checkerRgb}) *t = uav(4, 2), upload(device, *t, colour.data());
    // The local arrays albedo, additional and overlay hide the members of the same names, hence
    // this->.
    this->albedo = uav(4, 4);
    upload(device, this->albedo, albedo.data());
    this->additional = uav(4, 4);
    upload(device, this->additional, additional.data());
    this->overlay = uav(4, 1);
    upload(device, this->overlay, overlay.data());
    noiseLevel = uav(1, 4);
    upload(device, noiseLevel, level.data());
    gizmos = helper.createTexture(kW, kH, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                  D3D12_RESOURCE_STATE_RENDER_TARGET, "gizmos");
    presentation = helper.createTexture(kW, kH, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                        D3D12_RESOURCE_STATE_COMMON, "present");
  }
  // The initialiser is positional, so its order must follow the fields of PostOutputSet. The
  // pointers are borrowed: this object has to outlive the frames that use them.
  PostOutputSet set() const {
    return {normalDepth.resource.get(), velocity.resource.get(), albedo.resource.get(), rgb.resource.get(),
            additional.resource.get(), overlay.resource.get(), checkerNormalDepth.resource.get(),
            checkerVelocity.resource.get(), checkerRgb.resource.get(), noiseLevel.resource.get()};
  }
  PassTexture normalDepth, velocity, albedo, rgb, additional, overlay, checkerNormalDepth, checkerVelocity, checkerRgb,
      noiseLevel, gizmos, presentation;
};

// Times whole frames by the wall clock and each pass by GPU timestamps, then sets the frame time
// against the bytes its passes bind divided by memcpy's bandwidth.
void BM_PostChainFrame(benchmark::State& state) {
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PassLog log;
  PostProcessChain chain;
  chain.log = &log;
  int32_t slots = 0;
  chain.init(device.cmdWrapper, &helper, kW, kH, slots);
  Inputs inputs(device, helper);

  ComRef<ID3D12QueryHeap> queries;
  // Two timestamps a pass make room for 128 passes in a frame; the readback buffer below holds the
  // same 256 stamps of 8 bytes.
  D3D12_QUERY_HEAP_DESC qd{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 256, 0};
  device.d3dDevice->CreateQueryHeap(&qd, IID_PPV_ARGS(queries.put()));
  ComRef<ID3D12Resource> readback = createBuffer(device, 256 * 8, D3D12_RESOURCE_FLAG_NONE,
                                                 D3D12_RESOURCE_STATE_COPY_DEST,
                                                 CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
  UINT64 frequency = 1;
  device.cmdWrapper->getQueue()->GetTimestampFrequency(&frequency);
  std::vector<std::string> names;
  uint32_t query = 0;
  // Runs before and after a draw. The name is stored on the first of the two calls, so names[i]
  // belongs to stamps 2i and 2i + 1. Once the heap is full, further calls do nothing.
  log.aroundDraw = [&](const char* pass, bool after) {
    if (query >= 256) return;
    if (!after) names.push_back(pass);
    device.cmdWrapper->cmdList->EndQuery(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, query++);
  };

  PostParameters params;
  params.motionBlur = 1;
  params.denoiserBlend = 0.0f;
  HLSLImageOptions options{};
  options.hilightBurn = 1.0f;
  options.cameraExposureAndColor = {1, 1, 1, 1};
  std::map<std::string, double> passSeconds;
  double bytes = 0;
  // Keeps counting through the warm-up, so the first timed frame is sample 3.
  uint32_t sample = 1;
  int frames = 0;
  // One complete frame, from clearing the log to waiting for the GPU. The log, the names and the
  // query index restart together; if one were left over, names and stamps would no longer pair up.
  auto frame = [&] {
    log.entries.clear();
    names.clear();
    query = 0;
    chain.prepareForTracing();
    chain.bindInputs(inputs.set());
    chain.setParameters(params);
    chain.runTemporalPasses(sample++, options, {}, 30.0f);
    chain.compose({}, &inputs.gizmos, inputs.presentation.resource.get(), nullptr);
    // Recorded ahead of endFrame and the wait, so the stamps are in the readback buffer when the
    // timed loop maps it. Only the queries written in this frame are resolved.
    device.cmdWrapper->cmdList->ResolveQueryData(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, query, readback.get(), 0);
    chain.endFrame();
    device.cmdWrapper->waitForGpu();
  };
  // Warm-up: the first touches of both ping-pong sets (the odd frames write the other one).
  frame();
  frame();
  double frameSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    frame();
    frameSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++frames;
    // Holds the last frame's bytes alone, while the seconds add up over all timed frames and are
    // divided by their number at the end.
    bytes = 0;
    for (const PassLogEntry& e : log.entries) bytes += double(e.bytes);
    std::vector<uint64_t> stamps(query);
    void* mapped = nullptr;
    D3D12_RANGE range{0, query * 8};
    if (SUCCEEDED(readback->Map(0, &range, &mapped))) {
      std::memcpy(stamps.data(), mapped, query * 8);
      // An empty written range tells D3D12 that the CPU changed nothing in the buffer.
      D3D12_RANGE none{0, 0};
      readback->Unmap(0, &none);
    }
    // Ticks over the frequency give seconds: 3,000 ticks at 1 MHz are 0.003 s. Passes that share a
    // name add up under it, and a name without its second stamp is passed over.
    for (size_t i = 0; i < names.size() && 2 * i + 1 < stamps.size(); ++i)
      passSeconds[names[i]] += double(stamps[2 * i + 1] - stamps[2 * i]) / double(frequency);
  }
  const double bandwidth = memcpyBandwidth();
  state.counters["frame_bytes_MB"] = bytes / 1e6;
  // For example, 400 MB bound at 20 GB/s gives a bound of 20 ms; a frame of 30 ms then has a ratio
  // of 1.5.
  state.counters["bound_ms"] = bytes / bandwidth * 1e3;
  state.counters["memcpy_GBps"] = bandwidth / 1e9;
  state.counters["ratio_to_bound"] = (frameSeconds / frames) / (bytes / bandwidth);
  for (const auto& [name, seconds] : passSeconds) state.counters[name + "_ms"] = seconds / frames * 1e3;
}
// Wall time is used because the CPU time of this thread would leave out work done while it waits
// for the device.
BENCHMARK(BM_PostChainFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The wavelet kernel over 1280 x 720: drawn as the full-screen pass, or dispatched.
struct KernelSetup {
  KernelSetup() : device(devices[0]), helper(device) {
    auto texture = [&](uint32_t channels, uint32_t bytes, D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES s) {
      return helper.createTexture(kW, kH, channels, bytes, 0.0f, 2, flags, s, "kernel");
    };
    // Readable from pixel and compute shaders alike, so the draw and the dispatch use the same
    // inputs without a barrier between them.
    const auto read = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    colourVar = texture(4, 2, D3D12_RESOURCE_FLAG_NONE, read);
    normalDepth = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, read);
    counter = texture(1, 2, D3D12_RESOURCE_FLAG_NONE, read);
    albedo = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, read);
    additional = texture(4, 4, D3D12_RESOURCE_FLAG_NONE, read);
    // Allowed as render target and as unordered access, since one route draws into it and the
    // other writes to it as a UAV.
    output = texture(4, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    const size_t n = size_t(kW) * kH;
    std::vector<float> nd(n * 4, 0.0f), ones(n * 4, 1.0f), zeros(n * 4, 0.0f);
    std::vector<uint16_t> cv(n * 4), len(n, swd::floatToHalf(4.0f));
    std::mt19937 random(2);
    std::uniform_real_distribution<float> u(0.3f, 0.7f);
    // A flat surface: the normal and depth texels are all alike, and just the colour varies,
    // evenly between 0.3 and 0.7, with 0.01 in its fourth channel.
    for (size_t i = 0; i < n; ++i) {
      nd[i * 4 + 2] = 2.0f;
      nd[i * 4 + 3] = 1.0f;
      for (int c = 0; c < 3; ++c) cv[i * 4 + c] = swd::floatToHalf(u(random));
      cv[i * 4 + 3] = swd::floatToHalf(0.01f);
    }
    upload(device, colourVar, cv.data());
    upload(device, normalDepth, nd.data());
    upload(device, counter, len.data());
    upload(device, albedo, ones.data());
    upload(device, additional, zeros.data());
    helper.createRenderTargetView(output, 0);
    helper.createVertexBuffer(kPostQuad, quad, quadView);
    // Only recorded here; it goes out with the first submission the benchmark makes.
    device.cmdWrapper->transitionBarrier(quad.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                         D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
  }
  // Both routes hand these over as six 32-bit root constants, so the counts of 6 in the draw and
  // the dispatch must change along with this struct.
  SpatialConstants constants{1, 1, 5, 0.5f, 0, 0};
  // Declared ahead of device and helper because members are initialised in order of declaration,
  // and those two refer to devices[0].
  SoftwareDevices devices;
  Device& device;
  PipelineHelper helper;
  PassTexture colourVar, normalDepth, counter, albedo, additional, output;
  ComRef<ID3D12Resource> quad;
  D3D12_VERTEX_BUFFER_VIEW quadView{};
};

// `iteration` below 0: the setup's wavelet step; otherwise that step (tap distance 2^it).
void spatialDraw(benchmark::State& state, int iteration) {
  KernelSetup s;
  if (iteration >= 0) s.constants.waveletIteration = int32_t(iteration);
  FullScreenPassDesc desc;
  // Has to agree with the output texture, which has four channels of 2 bytes.
  desc.renderTargetFormats.append(DXGI_FORMAT_R16G16B16A16_FLOAT);
  desc.staticSamplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.shaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  desc.inputTextureCount = 5;
  desc.rootConstantCount = 6;
  FullScreenPass pass =
      s.helper.createFullScreenPass(post::kPostVertexShader, post::kSpatialShaders.pixel, &s.quadView, desc);
  pass.viewport = {0, 0, float(kW), float(kH), 0, 1};
  pass.scissor = {0, 0, LONG(kW), LONG(kH)};
  // The order is the order of the shader's texture slots; the compute version lists the same five
  // in the same order.
  PassTexture* inputs[5] = {&s.colourVar, &s.normalDepth, &s.counter, &s.albedo, &s.additional};
  for (int i = 0; i < 5; ++i) pass.inputTextures[i] = inputs[i];
  pass.renderTargets[0] = &s.output;
  std::memcpy(pass.rootConstants.items(), &s.constants, sizeof s.constants);
  for (auto _ : state) {
    // Six vertices, the two triangles of the full-screen quad.
    pass.draws.append(FullScreenDraw{6, 0, 0, 0, 0, {0, 0, 0}});
    pass.draw();
    s.device.cmdWrapper->executeAndSignal();
    s.device.cmdWrapper->waitForGpu();
    // Hands the descriptor slots back for the next iteration, which is possible because the GPU
    // has finished reading them. Without it the count would carry over from one draw to the next.
    s.helper.descriptorsUsed = 0;
  }
  // One iteration covers 0.9216 million pixels, so 2 ms an iteration reads as 460.8 Mpixels/s.
  state.counters["Mpixels_per_s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_SpatialKernelFullScreenDraw(benchmark::State& state) { spatialDraw(state, -1); }
BENCHMARK(BM_SpatialKernelFullScreenDraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Each wavelet step of the frame alone, as drawn.
void BM_SpatialStepFullScreenDraw(benchmark::State& state) { spatialDraw(state, int(state.range(0))); }
// Runs five times, with the steps 0 to 4 as the argument.
BENCHMARK(BM_SpatialStepFullScreenDraw)->Unit(benchmark::kMillisecond)->UseRealTime()->DenseRange(0, 4);

// The dispatch counterpart of the full-screen draw: same setup, same inputs and constants, with
// the root signature and descriptors built by hand.
void BM_SpatialKernelComputeDispatch(benchmark::State& state) {
  KernelSetup s;
  CD3DX12_DESCRIPTOR_RANGE ranges[2];
  ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 5, 0);
  // The last argument places the UAV at offset 5 in the table, right behind the five SRVs; the
  // descriptors written to the heap below follow that layout.
  ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, 5);
  CD3DX12_ROOT_PARAMETER parameters[2];
  parameters[0].InitAsDescriptorTable(2, ranges);
  parameters[1].InitAsConstants(6, 0);
  CD3DX12_STATIC_SAMPLER_DESC sampler(0, D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                      D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  CD3DX12_ROOT_SIGNATURE_DESC rsDesc(2, parameters, 1, &sampler);
  ComRef<ID3DBlob> blob, error;
  D3D12SerializeRootSignature(&rsDesc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put());
  ComRef<ID3D12RootSignature> rootSignature;
  s.device.d3dDevice->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                          IID_PPV_ARGS(rootSignature.put()));
  ComputePipeline pipeline;
  // Rounds up so that a partial group at the edge is still dispatched: a group side of 32 would
  // give 40 by 23 groups, as 720 / 32 is 22.5.
  const uint32_t gx = (kW + post::kComputeGroupSide - 1) / post::kComputeGroupSide;
  const uint32_t gy = (kH + post::kComputeGroupSide - 1) / post::kComputeGroupSide;
  // On failure the benchmark is reported as skipped with an error, and nothing is timed.
  if (!pipeline.create(s.device.cmdWrapper, rootSignature.get(), post::kSpatialShaders.compute, gx, gy)) {
    state.SkipWithError("compute pipeline");
    return;
  }
  ID3D12DescriptorHeap* heap = s.helper.shaderVisibleHeap();
  PassTexture* inputs[5] = {&s.colourVar, &s.normalDepth, &s.counter, &s.albedo, &s.additional};
  for (uint32_t i = 0; i < 5; ++i) s.helper.createTextureSRV(*inputs[i], i);
  D3D12_CPU_DESCRIPTOR_HANDLE uavHandle = heap->GetCPUDescriptorHandleForHeapStart();
  // Slot 5 of the heap, behind the SRVs in slots 0 to 4. The descriptors are written once, before
  // the loop, and stay the same for all iterations.
  uavHandle.ptr += 5 * size_t(s.helper.descriptorIncrement());
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = s.output.format;
  uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  s.device.d3dDevice->CreateUnorderedAccessView(s.output.resource.get(), nullptr, &uav, uavHandle);
  auto* list = s.device.cmdWrapper->cmdList.get();
  for (auto _ : state) {
    // The whole state is set in each iteration, since a command list that has been reset starts
    // without pipeline, root signature or heaps.
    list->SetPipelineState(pipeline.state.get());
    list->SetComputeRootSignature(rootSignature.get());
    // The heap has to be set before the table, whose handle points into it.
    list->SetDescriptorHeaps(1, &heap);
    list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    list->SetComputeRoot32BitConstants(1, 6, &s.constants, 0);
    list->Dispatch(gx, gy, 1);
    s.device.cmdWrapper->executeAndSignal();
    s.device.cmdWrapper->waitForGpu();
  }
  state.counters["Mpixels_per_s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SpatialKernelComputeDispatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(64) << 20;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  // Counts reads and writes, as memcpyBandwidth does, so the two figures can be compared.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * 2);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
