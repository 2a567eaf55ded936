/*
 * Traces rays on the device against one mesh's acceleration structure and reads back what each ray
 * hit. The constructor builds the root signatures and a pipeline from the shader functions here;
 * each trace then makes a one-instance top level, descriptor tables, shader records and buffers,
 * dispatches, and waits for the result. The hit shader also rebuilds the hit point from the mesh's
 * own buffers through its geometry's table, so the result tests descriptors and record order along
 * with traversal.
 */
#include "renderer/scene/testing/ray_probe.h"

#include <swd/raytracing.h>

#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/scene/testing/single_instance_tlas.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx::testing {
namespace {

using Attributes = swd::BuiltInTriangleIntersectionAttributes;

// The geometry table of the scene: register space 1.
constexpr uint32_t kGeometrySpace = 1;
// A record needs 32 bytes of shader identifier and 8 of table handle, 40 in all. It is rounded up
// to 64 because D3D12 wants shader tables to start on 64-byte boundaries, and the miss and hit
// tables start inside one shared buffer.
constexpr uint32_t kRecordSize = 64;

// Each ray has its own dispatch index, which picks both its input and its output slot, so results
// keep the order of the rays.
void probeRayGen(swd::RayGenContext& c) {
  auto rays = c.srv<swd::StructuredBuffer<ProbeRay>>(0);
  auto scene = c.srv<swd::RaytracingAccelerationStructure>(1);
  auto out = c.uav<swd::RWStructuredBuffer<ProbeHit>>(0);
  const uint32_t i = c.DispatchRaysIndex().x;
  const ProbeRay r = rays[i];
  swd::RayDesc ray{{r.origin[0], r.origin[1], r.origin[2]},
                   r.tMin,
                   {r.direction[0], r.direction[1], r.direction[2]},
                   r.tMax};
  // The zeros matter: the hit shader adds into point, and a miss returns the remaining fields as
  // they are here.
  ProbeHit hit{};
  // The arguments after the mask are hit group offset 0, geometry multiplier 1 and miss record 0.
  // The multiplier makes geometry g pick the g-th hit record after the instance's own offset, and
  // so its own descriptor table.
  c.TraceRay(scene, swd::RAY_FLAG_NONE, 0xFF, 0, 1, 0, ray, hit);
  out.store(i, hit);
}

void probeClosestHit(swd::HitContext& c, ProbeHit& p, const Attributes& a) {
  p.hit = 1;
  p.t = c.RayTCurrent();
  p.instance = c.InstanceIndex();
  p.geometry = c.GeometryIndex();
  p.primitive = c.PrimitiveIndex();
  p.u = a.barycentrics.x;
  p.v = a.barycentrics.y;
  // These registers must match the ranges of the local root signature: the constants at b0 and
  // three buffers at t1 to t3, in the geometry space.
  auto constants = c.cbuffer<HLSLConstGeometryData>(0, kGeometrySpace);
  auto faceIds = c.srv<swd::StructuredBuffer<int32_t>>(1, kGeometrySpace);
  auto vertices = c.srv<swd::StructuredBuffer<float>>(2, kGeometrySpace);
  auto tris = c.srv<swd::StructuredBuffer<uint32_t>>(3, kGeometrySpace);
  // Without constants there is no stride or id to work with, so only the traversal results are
  // filled in.
  if (!constants.data) return;
  p.blasID = constants->blasID;
  p.blasGeomID = constants->blasGeomID;
  // A shared id of -1 means the triangles carry their own, looked up by primitive.
  p.faceMtlID = constants->faceMtlID == -1 ? faceIds[p.primitive] : constants->faceMtlID;
  const uint32_t stride = uint32_t(constants->numFloatsPerVertex);
  // The barycentrics weigh the second and third vertex, and the first gets the rest: u = 0.25 and
  // v = 0.5 leave it 0.25.
  const float w[3] = {1.0f - p.u - p.v, p.u, p.v};
  for (int k = 0; k < 3; ++k) {
    const uint32_t vertex = tris[3 * p.primitive + k];
    // The position is the first three floats of a vertex, and the stride counts floats, not bytes:
    // with a stride of 8, vertex 5 starts at float 40.
    for (int j = 0; j < 3; ++j) p.point[j] += w[k] * vertices[vertex * stride + j];
  }
}

void probeMiss(swd::MissContext&, ProbeHit& p) {
  p.hit = 0;
}

// The pipeline and the shader records look these up by name, so a renamed entry must be renamed
// there too.
const swd::ShaderEntry kEntries[] = {
    swd::rayGenerationEntry<&probeRayGen>("probeRayGen"),
    swd::closestHitEntry<&probeClosestHit>("probeClosestHit"),
    swd::missEntry<&probeMiss>("probeMiss"),
};
const swd::ShaderLibrary kLibrary = swd::makeLibrary(kEntries);

// Returns an empty reference if either serializing or creating fails, which the constructor tests
// for.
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

// Submits the device's shared command list and blocks until the GPU is done.
void executeAndWait(Device& device) {
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
}

}  // namespace

RayProbe::RayProbe(Device& device) : device_(device) {
  ID3D12Device5* d3d = device.d3dDevice.get();
  // Rays, scene and results are root descriptors, bound by GPU address, so they take no room in
  // the descriptor heap. trace binds them by their index in this array.
  D3D12_ROOT_PARAMETER global[3] = {};
  global[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  global[0].Descriptor = {0, 0};
  global[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  global[1].Descriptor = {1, 0};
  global[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  global[2].Descriptor = {0, 0};
  global_ = rootSignature(d3d, {3, global, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  // The last number of each range is its offset in the table: the constants in slot 0, the three
  // buffers in slots 1 to 3. That makes four descriptors per geometry, the step trace uses between
  // tables.
  D3D12_DESCRIPTOR_RANGE ranges[2] = {
      {D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0, kGeometrySpace, 0},
      {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 1, kGeometrySpace, 1},
  };
  D3D12_ROOT_PARAMETER local{};
  local.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  local.DescriptorTable = {2, ranges};
  local_ = rootSignature(d3d, {1, &local, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE});
  if (!global_ || !local_) return;

  D3D12_DXIL_LIBRARY_DESC library{swd::bytecode(kLibrary), 0, nullptr};
  D3D12_HIT_GROUP_DESC group{L"probeHitGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"probeClosestHit",
                             nullptr};
  // The payload is the whole ProbeHit, so a field added there enlarges the payload as well as the
  // result buffer.
  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{sizeof(ProbeHit), sizeof(Attributes)};
  // A depth of 1 is enough because only the ray generation shader traces.
  D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
  D3D12_GLOBAL_ROOT_SIGNATURE globalSub{global_.get()};
  D3D12_LOCAL_ROOT_SIGNATURE localSub{local_.get()};
  // No association is listed, so the local signature applies to all exports by default. The ray
  // generation and miss records leave their table handle zero, since those shaders read nothing
  // from it.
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

RayProbe::~RayProbe() = default;

// Returns one hit per ray, or an empty list if there are no rays, no built structure, or a checked
// step fails. d must be the index of the device given to the constructor, since the structure's
// address is used there. Work already recorded on that device's command list is submitted along
// with the trace.
std::vector<ProbeHit> RayProbe::trace(const BLASWrapper& mesh, int d, const std::vector<ProbeRay>& rays) {
  const GpuAllocationHandle& blas = mesh.deviceState(d).currentBLAS();
  if (!valid() || !blas || rays.empty()) return {};
  ID3D12Device5* d3d = device_.d3dDevice.get();
  SingleInstanceTLAS tlas;
  if (!tlas.build(device_, blas.gpuAddress())) return {};

  // Four descriptors per geometry, as the mesh writes them.
  const int geometries = mesh.geometryOrder().count();
  ComRef<ID3D12DescriptorHeap> heap;
  // One block of four more than the geometries need, so the heap size is never zero.
  D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, UINT(4 * (geometries + 1)),
                                      D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, device_.nodeMask};
  if (!checkD3D(d3d->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(heap.put())),
                "device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap))"))
    return {};
  const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = heap->GetCPUDescriptorHandleForHeapStart();
  mesh.writeGeometryDescriptors(d, cursor, increment);
  const D3D12_GPU_DESCRIPTOR_HANDLE tables = heap->GetGPUDescriptorHandleForHeapStart();

  ComRef<ID3D12StateObjectProperties> properties;
  if (FAILED(pipeline_->QueryInterface(IID_PPV_ARGS(properties.put())))) return {};
  // Records: ray generation, miss, then one hit group per geometry with its table.
  std::vector<uint8_t> records(size_t(2 + geometries) * kRecordSize);
  auto identifier = [&](size_t record, const wchar_t* name) {
    // An unknown name gives null and leaves the record's identifier zero.
    if (void* id = properties->GetShaderIdentifier(name))
      std::memcpy(&records[record * kRecordSize], id, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
  };
  identifier(0, L"probeRayGen");
  identifier(1, L"probeMiss");
  for (int g = 0; g < geometries; ++g) {
    identifier(size_t(2 + g), L"probeHitGroup");
    // Tables lie four descriptors apart: with an increment of 32 bytes, the table of geometry 2
    // starts 256 bytes into the heap.
    const uint64_t table = tables.ptr + uint64_t(4 * g) * increment;
    // The handle follows the identifier directly, where the local signature's only parameter is
    // read. For geometry 0 that is byte 2 * 64 + 32 = 160.
    std::memcpy(&records[size_t(2 + g) * kRecordSize + D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES], &table, 8);
  }
  auto upload = [&](const void* data, size_t bytes) {
    GpuAllocationHandle buffer = device_.uploadMemory.allocate(kTierTemp1, bytes, D3D12_RESOURCE_FLAG_NONE,
                                                               D3D12_RESOURCE_STATE_GENERIC_READ);
    if (buffer) uploadToBuffer(buffer.get(), data, bytes);
    return buffer;
  };
  GpuAllocationHandle table = upload(records.data(), records.size());
  GpuAllocationHandle rayBuffer = upload(rays.data(), rays.size() * sizeof(ProbeRay));
  const uint64_t resultBytes = rays.size() * sizeof(ProbeHit);
  // Shaders cannot write to readback memory, so results land in default memory first and are
  // copied over after the dispatch.
  GpuAllocationHandle results =
      device_.defaultMemory.allocate(kTierTemp1, resultBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  GpuAllocationHandle readback = device_.readbackMemory.allocate(
      kTierTemp1, resultBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  if (!table || !rayBuffer || !results || !readback) return {};

  ID3D12GraphicsCommandList4* list = device_.cmdWrapper->cmdList.get();
  ID3D12DescriptorHeap* heaps[] = {heap.get()};
  // The table handles in the hit records point into this heap, so it has to be bound when the rays
  // are dispatched.
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootSignature(global_.get());
  list->SetPipelineState1(pipeline_.get());
  list->SetComputeRootShaderResourceView(0, rayBuffer.gpuAddress());
  list->SetComputeRootShaderResourceView(1, tlas.address());
  list->SetComputeRootUnorderedAccessView(2, results.gpuAddress());
  D3D12_DISPATCH_RAYS_DESC dispatch{};
  // All three tables share one buffer: ray generation at byte 0, miss at 64, hit groups from 128
  // on.
  dispatch.RayGenerationShaderRecord = {table.gpuAddress(), kRecordSize};
  dispatch.MissShaderTable = {table.gpuAddress() + kRecordSize, kRecordSize, kRecordSize};
  dispatch.HitGroupTable = {table.gpuAddress() + 2 * kRecordSize, uint64_t(geometries) * kRecordSize,
                            kRecordSize};
  dispatch.Width = UINT(rays.size());
  dispatch.Height = 1;
  dispatch.Depth = 1;
  list->DispatchRays(&dispatch);
  // The barrier makes the shader writes finish before the copy reads them.
  device_.cmdWrapper->transitionBarrier(results.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                        D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->CopyBufferRegion(readback.get(), 0, results.get(), 0, resultBytes);
  // The wait has to come before the read below, and before this function returns: the heap, top
  // level and buffers are locals the GPU still uses until then.
  executeAndWait(device_);
  std::vector<ProbeHit> hits(rays.size());
  readFromBuffer(hits.data(), readback.get(), resultBytes);
  return hits;
}

}  // namespace zedx::testing
