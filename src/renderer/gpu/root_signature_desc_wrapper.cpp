/*
 * Turns a list of descriptor tables and static samplers into a D3D12 root signature. Callers add
 * tables, fill their ranges through the returned pointers and then ask for the signature, which
 * first validates the whole list, then serialises it and hands the blob to the device. Validation
 * and serialisation failures are stored in the wrapper's error, while a failing device call goes
 * through checkD3D. The wrapper owns its tables until it is cleared or destroyed.
 */
#include "renderer/gpu/root_signature_desc_wrapper.h"

#include <algorithm>
#include <vector>

#include "renderer/gpu/d3d_error.h"

namespace zedx {
namespace {

const char kWhere[] = "zedx::RootSignatureDescWrapper::createRootSignature";
// Such a range has no last register that could be computed, so validate() treats it apart.
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

}  // namespace

// The wrapper keeps ownership, so the pointer is good until clear() or destruction and must not be
// deleted by the caller. Ranges can be appended at any time before createRootSignature(), since
// nothing is checked here.
RootSignatureDescWrapper::DescriptorTable* RootSignatureDescWrapper::addDescriptorTable(
    uint32_t registerSpace) {
  auto* table = new DescriptorTable;
  table->registerSpace = registerSpace;
  descriptorTables.append(table);
  return table;
}

// The list holds bare pointers, so the tables are deleted before it is emptied. Samplers and error
// go too, which leaves the wrapper ready for another signature.
void RootSignatureDescWrapper::clear() {
  for (DescriptorTable* table : descriptorTables) delete table;
  descriptorTables.clear();
  staticSamplers.clear();
  error.reset();
}

// Stops at the first problem and records it in `error`: -1 for a shared register space, -2 for an
// unbounded range that is not last, -3 for overlapping registers. Shared spaces are looked for
// across all tables before any range is examined.
bool RootSignatureDescWrapper::validate() {
  const int count = descriptorTables.count();
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (descriptorTables[i]->registerSpace == descriptorTables[j]->registerSpace) {
        ZUtils::ErrorCode::make(
            error, kWhere, -1,
            "Root signature cannot be created because some descriptor tables (%d and %d) share "
            "the same register space !",
            i, j);
        return false;
      }
  for (int n = 0; n < count; ++n) {
    const ZE::Table<D3D12_DESCRIPTOR_RANGE>& ranges = descriptorTables[n]->ranges;
    // The bound k + 1 leaves out the last range, which may be unbounded. A table without ranges
    // passes here and is left to the serialiser.
    for (int k = 0; k + 1 < ranges.count(); ++k)
      if (ranges[k].NumDescriptors == kUnbounded) {
        ZUtils::ErrorCode::make(
            error, kWhere, -2,
            "Root signature cannot be created because only the last range can have infinite "
            "size (%d in %d)!",
            k, n);
        return false;
      }
    // Each pair is tested once, whatever the range types: an SRV and a CBV on the same register
    // number count as an overlap.
    for (int k = 0; k < ranges.count(); ++k)
      for (int l = k + 1; l < ranges.count(); ++l) {
        const D3D12_DESCRIPTOR_RANGE &a = ranges[k], &b = ranges[l];
        // The sum below would wrap for these: base 2 plus 0xFFFFFFFF minus 1 gives 0 in 32 bits.
        if (a.NumDescriptors == kUnbounded || b.NumDescriptors == kUnbounded) continue;
        uint32_t lastA = a.BaseShaderRegister + a.NumDescriptors - 1;
        uint32_t lastB = b.BaseShaderRegister + b.NumDescriptors - 1;
        // Both ends are inclusive. Registers 0-3 and 3-4 give min(3, 4) = 3 >= max(0, 3) = 3 and
        // overlap; 0-3 and 4-5 give 3 >= 4 and do not.
        if (std::min(lastA, lastB) >= std::max(a.BaseShaderRegister, b.BaseShaderRegister)) {
          ZUtils::ErrorCode::make(
              error, kWhere, -3,
              "Root signature cannot be created because some register ranges overlap (%d and %d "
              "in %d) !",
              k, l, n);
          return false;
        }
      }
  }
  return true;
}

ComRef<ID3D12RootSignature> RootSignatureDescWrapper::createRootSignature(ID3D12Device* device,
                                                                          const wchar_t* name,
                                                                          D3D12_ROOT_SIGNATURE_FLAGS flags) {
  if (!validate()) return {};
  // Parameter i is table i, so the order of addDescriptorTable() calls fixes the indices used when
  // binding tables.
  std::vector<D3D12_ROOT_PARAMETER> parameters(size_t(descriptorTables.count()));
  for (int i = 0; i < descriptorTables.count(); ++i) {
    D3D12_ROOT_PARAMETER& p = parameters[size_t(i)];
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    p.DescriptorTable.NumDescriptorRanges = UINT(descriptorTables[i]->ranges.count());
    // Points into the table's own storage, so the ranges must stay unchanged until serialisation
    // is done.
    p.DescriptorTable.pDescriptorRanges = descriptorTables[i]->ranges.items();
    p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  }
  D3D12_ROOT_SIGNATURE_DESC desc{};
  desc.NumParameters = UINT(parameters.size());
  // With no tables this describes an empty signature, which is valid.
  desc.pParameters = parameters.empty() ? nullptr : parameters.data();
  desc.NumStaticSamplers = UINT(staticSamplers.count());
  desc.pStaticSamplers = staticSamplers.items();
  desc.Flags = flags;
  ComRef<ID3DBlob> sigBlob, errorBlob;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, sigBlob.put(),
                                         errorBlob.put()))) {
    ZUtils::RefString text;
    if (errorBlob)
      text.assignN(static_cast<const char*>(errorBlob->GetBufferPointer()), int(errorBlob->GetBufferSize()));
    // The serialiser's text is passed as an argument, not as the format, so a percent sign in it
    // is harmless. Without an error blob the message is empty.
    ZUtils::ErrorCode::make(error, kWhere, -3, "%s", text.text());
    return {};
  }
  // One bit per GPU node: 1 node gives 1, 2 nodes give binary 11.
  const UINT allNodesMask = (1u << device->GetNodeCount()) - 1;
  ComRef<ID3D12RootSignature> result;
  if (!checkD3D(
          device->CreateRootSignature(allNodesMask, sigBlob->GetBufferPointer(), sigBlob->GetBufferSize(),
                                      IID_PPV_ARGS(result.put())),
          "device->CreateRootSignature(allNodesMask, sigBlob->GetBufferPointer(), sigBlob->GetBufferSize(), "
          "IID_PPV_ARGS(&result))"))
    return {};
  // A null name leaves the signature unnamed.
  if (name) result->SetName(name);
  return result;
}

}  // namespace zedx
