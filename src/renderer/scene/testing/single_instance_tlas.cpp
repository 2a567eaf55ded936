/*
 * Builds a top-level acceleration structure over one bottom level, so that rays can be traced at
 * it without a scene. The build uploads the instance description, asks for the buffer sizes,
 * allocates and then runs on the GPU. The buffers stay with the object, so the address is good
 * only after a successful build and while the object lives.
 */
#include "renderer/scene/testing/single_instance_tlas.h"

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"

namespace zedx::testing {

bool SingleInstanceTLAS::build(Device& device, D3D12_GPU_VIRTUAL_ADDRESS bottomLevel) {
  D3D12_RAYTRACING_INSTANCE_DESC instance{};
  // Three rows of four, with the translation in the last column.
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  static_assert(sizeof identity == sizeof instance.Transform);
  std::memcpy(instance.Transform, identity, sizeof identity);
  instance.InstanceID = 0;
  // An instance is tested when its mask shares a bit with the ray's, so with all eight bits set it
  // is found by every nonzero ray mask.
  instance.InstanceMask = 0xFF;
  instance.InstanceContributionToHitGroupIndex = 0;
  instance.Flags = D3D12_RAYTRACING_INSTANCE_FLAG_NONE;
  instance.AccelerationStructure = bottomLevel;
  instances_ = device.uploadMemory.allocate(kTierTemp1, sizeof instance, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_GENERIC_READ);
  if (!instances_) return false;
  uploadToBuffer(instances_.get(), &instance, sizeof instance);

  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
  inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  inputs.NumDescs = 1;
  inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  inputs.InstanceDescs = instances_.gpuAddress();
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
  // The sizes depend on the inputs, which must therefore be complete here and go unchanged into
  // the build below.
  device.d3dDevice->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);
  scratch_ = device.defaultMemory.allocate(kTierTemp1, prebuild.ScratchDataSizeInBytes,
                                           D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                           D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // An acceleration structure must be created in this state and stays in it, so no transition
  // precedes tracing.
  result_ = device.defaultMemory.allocate(kTierTemp1, prebuild.ResultDataMaxSizeInBytes,
                                          D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                          D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
  if (!scratch_ || !result_) return false;
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
  build.DestAccelerationStructureData = result_.gpuAddress();
  build.Inputs = inputs;
  build.ScratchAccelerationStructureData = scratch_.gpuAddress();
  device.cmdWrapper->cmdList->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  device.cmdWrapper->executeAndSignal();
  // The GPU reads the instance buffer and writes the scratch buffer until this returns.
  device.cmdWrapper->waitForGpu();
  return true;
}

}  // namespace zedx::testing
