/*
 * Traces a list of rays through a top-level structure and returns what each one hit, including
 * which shader record was chosen. The constructor makes the root signatures and the pipeline from
 * the three shader functions below. Each trace then writes a shader table sized to the structure's
 * hit groups, uploads the rays, dispatches one ray generation call per ray and copies the results
 * back. The root parameter order in the constructor and the argument indices in trace must agree.
 */
#include "renderer/scene/testing/tlas_probe.h"

#include <swd/raytracing.h>

#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"

namespace zedx::testing {
namespace {

using Attributes = swd::BuiltInTriangleIntersectionAttributes;

// A record holds the 32-byte shader identifier and a 4-byte constant, 36 bytes in all. Record
// strides must be multiples of 32 and tables must start on multiples of 64, so 64 satisfies both
// and lets the three tables lie back to back in one buffer.
constexpr uint32_t kRecordSize = 64;

// Passed as two root constants, so the field order and the count of 2 in the root signature belong
// together.
struct TraceParams {
  uint32_t mask;
  uint32_t rayType;
};

// The dispatch is one row wide, so the column index picks both the ray to read and the slot to
// write, and results keep the order of the rays.
void tlasProbeRayGen(swd::RayGenContext& c) {
  auto rays = c.srv<swd::StructuredBuffer<ProbeRay>>(0);
  auto scene = c.srv<swd::RaytracingAccelerationStructure>(1);
  auto out = c.uav<swd::RWStructuredBuffer<TLASProbeHit>>(0);
  auto params = c.cbuffer<TraceParams>(0);
  const uint32_t i = c.DispatchRaysIndex().x;
  const ProbeRay r = rays[i];
  swd::RayDesc ray{{r.origin[0], r.origin[1], r.origin[2]},
                   r.tMin,
                   {r.direction[0], r.direction[1], r.direction[2]},
                   r.tMax};
  TLASProbeHit hit{};
  // The hit record is the instance's contribution plus the geometry index times the groups per
  // geometry plus the ray type. With ten groups, contribution 20, geometry 1 and ray type 3 give
  // record 33. The miss index is 0, the only miss record.
  c.TraceRay(scene, swd::RAY_FLAG_NONE, params->mask, params->rayType, TLASWrapper::kHitGroupsPerGeometry, 0,
             ray, hit);
  out.store(i, hit);
}

void tlasProbeClosestHit(swd::HitContext& c, TLASProbeHit& p, const Attributes&) {
  p.hit = 1;
  p.t = c.RayTCurrent();
  p.instanceId = c.InstanceID();
  p.instanceIndex = c.InstanceIndex();
  p.geometry = c.GeometryIndex();
  p.primitive = c.PrimitiveIndex();
  // Register b1 is bound from the chosen record itself, so this is the record's own index and not
  // something computed from the hit.
  p.record = *c.cbuffer<uint32_t>(1);
}

// The other fields keep the zeros that ray generation put into the payload.
void tlasProbeMiss(swd::MissContext&, TLASProbeHit& p) {
  p.hit = 0;
}

const swd::ShaderEntry kEntries[] = {
    swd::rayGenerationEntry<&tlasProbeRayGen>("tlasProbeRayGen"),
    swd::closestHitEntry<&tlasProbeClosestHit>("tlasProbeClosestHit"),
    swd::missEntry<&tlasProbeMiss>("tlasProbeMiss"),
};
const swd::ShaderLibrary kLibrary = swd::makeLibrary(kEntries);

// Returns an empty reference when either serializing or creating fails, so the caller has a single
// test to make.
ComRef<ID3D12RootSignature> rootSignature(ID3D12Device* device, const D3D12_ROOT_SIGNATURE_DESC& desc) {
  ComRef<ID3DBlob> blob, error;
  ComRef<ID3D12RootSignature> signature;
  if (!checkD3D(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()),
                "D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error)"))
    return {};
  checkD3D(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                       IID_PPV_ARGS(signature.put())),
           "device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), "
           "IID_PPV_ARGS(&signature))");
  return signature;
}

}  // namespace

TLASProbe::TLASProbe(Device& device) : device_(device) {
  ID3D12Device5* d3d = device.d3dDevice.get();
  // Root parameters by index: 0 is the ray buffer (t0), 1 the structure (t1), 2 the results (u0)
  // and 3 the two constants (b0).
  D3D12_ROOT_PARAMETER global[4] = {};
  global[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  global[0].Descriptor = {0, 0};
  global[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  global[1].Descriptor = {1, 0};
  global[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  global[2].Descriptor = {0, 0};
  global[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  global[3].Constants = {0, 0, 2};
  global_ = rootSignature(d3d, {4, global, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  D3D12_ROOT_PARAMETER local{};
  local.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // One constant at b1; b0 is already taken by the global signature.
  local.Constants = {1, 0, 1};
  local_ = rootSignature(d3d, {1, &local, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE});
  // The pipeline stays null on this path, so valid() is false and trace returns nothing.
  if (!global_ || !local_) return;

  D3D12_DXIL_LIBRARY_DESC library{swd::bytecode(kLibrary), 0, nullptr};
  D3D12_HIT_GROUP_DESC group{L"tlasProbeHitGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr,
                             L"tlasProbeClosestHit", nullptr};
  // The payload limit is taken from the struct, eight 4-byte fields or 32 bytes, and follows it
  // when a field is added.
  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{sizeof(TLASProbeHit), sizeof(Attributes)};
  // Depth 1 is enough because only ray generation calls TraceRay.
  D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
  D3D12_GLOBAL_ROOT_SIGNATURE globalSub{global_.get()};
  D3D12_LOCAL_ROOT_SIGNATURE localSub{local_.get()};
  D3D12_STATE_SUBOBJECT subobjects[] = {
      {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
      {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group},
      {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
      {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig},
      {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalSub},
      {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localSub},
  };
  D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(std::size(subobjects)),
                               subobjects};
  checkD3D(d3d->CreateStateObject(&desc, IID_PPV_ARGS(pipeline_.put())),
           "device->CreateStateObject(&desc, IID_PPV_ARGS(&pipeline))");
}

TLASProbe::~TLASProbe() = default;

std::vector<TLASProbeHit> TLASProbe::trace(const TLASWrapper& tlas, int d, const std::vector<ProbeRay>& rays,
                                           uint32_t mask, uint32_t rayType) {
  if (!valid() || rays.empty()) return {};
  ComRef<ID3D12StateObjectProperties> properties;
  if (FAILED(pipeline_->QueryInterface(IID_PPV_ARGS(properties.put())))) return {};
  // Records: ray generation, miss, then every hit-group index up to the wrapper's end.
  const int hitRecords = std::max(1, tlas.getHitGroupEnd());
  // The first two records are ray generation and miss. A hit-group end of 30 gives 32 records, or
  // 2048 bytes; an end of 0 still leaves one hit record, so the hit table is not empty.
  std::vector<uint8_t> records(size_t(2 + hitRecords) * kRecordSize);
  // A name that is not found leaves the identifier zeroed, which Direct3D treats as a record that
  // runs no shader.
  auto identifier = [&](size_t record, const wchar_t* name) {
    if (void* id = properties->GetShaderIdentifier(name))
      std::memcpy(&records[record * kRecordSize], id, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
  };
  identifier(0, L"tlasProbeRayGen");
  identifier(1, L"tlasProbeMiss");
  for (int r = 0; r < hitRecords; ++r) {
    identifier(size_t(2 + r), L"tlasProbeHitGroup");
    const uint32_t index = uint32_t(r);
    // The local root constant follows the identifier directly; the closest hit returns this
    // number.
    std::memcpy(&records[size_t(2 + r) * kRecordSize + D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES], &index, 4);
  }
  // Gives back an empty handle when the allocation failed; the four buffers are checked together
  // before anything is recorded.
  auto upload = [&](const void* data, size_t bytes) {
    GpuAllocationHandle buffer = device_.uploadMemory.allocate(kTierTemp1, bytes, D3D12_RESOURCE_FLAG_NONE,
                                                               D3D12_RESOURCE_STATE_GENERIC_READ);
    if (buffer) uploadToBuffer(buffer.get(), data, bytes);
    return buffer;
  };
  GpuAllocationHandle table = upload(records.data(), records.size());
  GpuAllocationHandle rayBuffer = upload(rays.data(), rays.size() * sizeof(ProbeRay));
  const uint64_t resultBytes = rays.size() * sizeof(TLASProbeHit);
  GpuAllocationHandle results =
      device_.defaultMemory.allocate(kTierTemp1, resultBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  GpuAllocationHandle readback = device_.readbackMemory.allocate(
      kTierTemp1, resultBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  if (!table || !rayBuffer || !results || !readback) return {};

  ID3D12GraphicsCommandList4* list = device_.cmdWrapper->cmdList.get();
  // The root signature comes first, since the arguments set below are bound against it.
  list->SetComputeRootSignature(global_.get());
  list->SetPipelineState1(pipeline_.get());
  list->SetComputeRootShaderResourceView(0, rayBuffer.gpuAddress());
  list->SetComputeRootShaderResourceView(1, tlas.deviceBuffers(d).tlas.gpuAddress());
  list->SetComputeRootUnorderedAccessView(2, results.gpuAddress());
  const TraceParams params{mask, rayType};
  list->SetComputeRoot32BitConstants(3, 2, &params, 0);
  D3D12_DISPATCH_RAYS_DESC dispatch{};
  dispatch.RayGenerationShaderRecord = {table.gpuAddress(), kRecordSize};
  // The miss record sits at byte 64 and the hit records start at byte 128 of the same buffer.
  dispatch.MissShaderTable = {table.gpuAddress() + kRecordSize, kRecordSize, kRecordSize};
  dispatch.HitGroupTable = {table.gpuAddress() + 2 * kRecordSize, uint64_t(hitRecords) * kRecordSize, kRecordSize};
  dispatch.Width = UINT(rays.size());
  dispatch.Height = 1;
  dispatch.Depth = 1;
  list->DispatchRays(&dispatch);
  // Besides changing the state, this makes the copy wait for the shader writes of the dispatch.
  device_.cmdWrapper->transitionBarrier(results.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                        D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->CopyBufferRegion(readback.get(), 0, results.get(), 0, resultBytes);
  device_.cmdWrapper->executeAndSignal();
  // The table, ray, result and readback buffers are locals, so the GPU must be done with them
  // before this function returns.
  device_.cmdWrapper->waitForGpu();
  std::vector<TLASProbeHit> hits(rays.size());
  readFromBuffer(hits.data(), readback.get(), resultBytes);
  return hits;
}

}  // namespace zedx::testing
