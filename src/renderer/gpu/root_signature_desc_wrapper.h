#pragma once
// Builds root signatures whose parameters are all descriptor tables, each table in a
// register space of its own. The tables are checked before serialising; a failure is
// kept in the wrapper's error.

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/error_code.h"
#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"

namespace zedx {

class RootSignatureDescWrapper {
 public:
  // A descriptor count of all ones is an unbounded range.
  struct DescriptorTable {
    uint32_t registerSpace = 0;
    ZE::Table<D3D12_DESCRIPTOR_RANGE> ranges;
  };

  RootSignatureDescWrapper() = default;
  ~RootSignatureDescWrapper() { clear(); }
  RootSignatureDescWrapper(const RootSignatureDescWrapper&) = delete;
  RootSignatureDescWrapper& operator=(const RootSignatureDescWrapper&) = delete;

  // The new table is the last root parameter.
  DescriptorTable* addDescriptorTable(uint32_t registerSpace);
  // Empty on failure: the error says why (validation or serialisation), or the
  // device's failure was reported.
  ComRef<ID3D12RootSignature> createRootSignature(ID3D12Device* device, const wchar_t* name,
                                                  D3D12_ROOT_SIGNATURE_FLAGS flags);
  void clear();

  ZUtils::ErrorCode error;
  ZE::Table<DescriptorTable*> descriptorTables;
  ZE::Table<D3D12_STATIC_SAMPLER_DESC> staticSamplers;

 private:
  bool validate();
};

}  // namespace zedx
