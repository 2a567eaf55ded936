/*
 * Creates a compute pipeline state and runs it as a complete submission. create stores the
 * wrapper, signature and group counts before it can fail, so dispatch can tell a missing wrapper
 * from a missing state.
 */
#include "renderer/gpu/compute_pipeline.h"

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"

namespace zedx {

bool ComputePipeline::create(CommandWrapper* wrapper, ID3D12RootSignature* signature,
                             const void* shaderBytecode, size_t bytecodeSize, uint32_t x, uint32_t y) {
  // Held as a plain pointer, so the wrapper must outlive the pipeline's dispatches.
  cmdWrapper = wrapper;
  rootSignature = ComRef<ID3D12RootSignature>::retain(signature);
  groupsX = x;
  groupsY = y;
  // Drops an earlier state first, so a create that fails cannot leave the old shader to be
  // dispatched.
  state.reset();
  if (!wrapper || !wrapper->getDevice()) {
    logMessage("ERROR: ComputePipeline::create without a command wrapper");
    return false;
  }
  D3D12_COMPUTE_PIPELINE_STATE_DESC computePsoDesc{};
  computePsoDesc.pRootSignature = signature;
  computePsoDesc.CS = {shaderBytecode, bytecodeSize};
  computePsoDesc.NodeMask = wrapper->getNodeMask();
  computePsoDesc.CachedPSO = {nullptr, 0};
  computePsoDesc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
  return checkD3D(
      wrapper->getDevice()->CreateComputePipelineState(&computePsoDesc, IID_PPV_ARGS(state.put())),
      "cmdWrapper->getDevice()->CreateComputePipelineState(&computePsoDesc, IID_PPV_ARGS(&state))");
}

uint64_t ComputePipeline::dispatch(ID3D12DescriptorHeap* heap) {
  // Without a wrapper there is no fence value to report, so the answer is 0.
  if (!cmdWrapper) return 0;
  if (!state || !heap) {
    // A dispatch without its pipeline would run whatever the list held before.
    if (!unusableLogged_) {
      unusableLogged_ = true;
      logMessage("ERROR: ComputePipeline %p has no %s; its dispatches are skipped", static_cast<void*>(this),
                 state ? "descriptor heap" : "pipeline state");
    }
    return cmdWrapper->lastSignalled();
  }
  ID3D12GraphicsCommandList4* list = cmdWrapper->cmdList.get();
  // Everything is bound on each call because executeAndSignal resets the list, which clears its
  // bindings. The root signature and the heap must be set before the table that refers to both.
  list->SetPipelineState(state.get());
  list->SetComputeRootSignature(rootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {heap};
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
  list->Dispatch(groupsX, groupsY, 1);
  return cmdWrapper->executeAndSignal();
}

}  // namespace zedx
