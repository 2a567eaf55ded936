#pragma once
// A compute shader with its root signature and a fixed dispatch size: one call binds,
// dispatches and submits it on the wrapper it was made for.

#include <swd/bytecode.h>
#include <swd/d3d12.h>

#include <cstddef>
#include <cstdint>

#include "renderer/gpu/com_ref.h"

namespace zedx {

class CommandWrapper;

class ComputePipeline {
 public:
  // Creates the pipeline state on the wrapper's device for the wrapper's node. A failed
  // creation is reported (the "D3D ERROR" path) and answers false; it throws nothing.
  bool create(CommandWrapper* wrapper, ID3D12RootSignature* rootSignature, const void* shaderBytecode,
              size_t bytecodeSize, uint32_t groupsX, uint32_t groupsY);
  bool create(CommandWrapper* wrapper, ID3D12RootSignature* rootSignature, const swd::ShaderLibrary& shader,
              uint32_t groupsX, uint32_t groupsY) {
    D3D12_SHADER_BYTECODE code = swd::bytecode(shader);
    return create(wrapper, rootSignature, code.pShaderBytecode, code.BytecodeLength, groupsX, groupsY);
  }

  // Root parameter 0 is the heap's first descriptor. Submits through the wrapper and
  // answers the fence value that marks the dispatch's end. A pipeline that was never
  // created records nothing (logged once) and answers the wrapper's last value.
  uint64_t dispatch(ID3D12DescriptorHeap* heap);

  CommandWrapper* cmdWrapper = nullptr;
  ComRef<ID3D12RootSignature> rootSignature;
  ComRef<ID3D12PipelineState> state;
  uint32_t groupsX = 0;
  uint32_t groupsY = 0;

 private:
  bool unusableLogged_ = false;
};

}  // namespace zedx
