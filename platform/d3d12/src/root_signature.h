// Root signatures: the device's own serialised form, its reading back, and the
// resolution of root arguments into register bindings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <swd/shader.h>

#include "com_object.h"
#include "interface_stubs.h"

namespace swd {

struct RootRange {
  D3D12_DESCRIPTOR_RANGE_TYPE type;
  uint32_t count;  // UINT32_MAX when unbounded
  uint32_t baseRegister;
  uint32_t space;
  uint32_t offset;  // in descriptors from the table start, APPEND resolved
  uint32_t flags;
};

struct RootParameter {
  D3D12_ROOT_PARAMETER_TYPE type;
  D3D12_SHADER_VISIBILITY visibility;
  uint32_t shaderRegister = 0, space = 0, num32BitValues = 0, flags = 0;
  std::vector<RootRange> ranges;
  // Where the argument lies in an argument record: 4 bytes per constant, 8 per
  // descriptor or table (8-aligned), the layout of local root arguments.
  uint32_t argumentOffset = 0;
  uint32_t synthesizedIndex = 0;  // root constants and descriptors: their descriptor
};

// The largest argument record: 64 DWORDs of root cost, with descriptors 8-aligned.
inline constexpr uint32_t kMaxRootArgumentBytes = 512;

// The register index of a layout for one stage, and the memory behind it.
struct StageIndex {
  std::vector<BindingSlot> slots;
  std::vector<BindingSpan> spans;
  BindingIndex index;
};

struct RootLayout {
  uint32_t version = 0;  // D3D_ROOT_SIGNATURE_VERSION
  uint32_t flags = 0;
  std::vector<RootParameter> parameters;
  std::vector<Descriptor> staticSamplers;
  std::vector<uint32_t> staticSamplerRegisters, staticSamplerSpaces;
  std::vector<D3D12_SHADER_VISIBILITY> staticSamplerVisibility;
  uint32_t argumentSize = 0;
  // Root constants and root descriptors: each becomes a descriptor of its own.
  uint32_t synthesizedCount = 0;
  // Made once the layout is read: for all stages, the vertex and the pixel stage.
  std::unique_ptr<StageIndex> stages[3];

  const BindingIndex& index(D3D12_SHADER_VISIBILITY stage) const;
  void buildIndexes();
};

// Serialises a description; on refusal the error text says why.
bool serializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc, std::vector<uint8_t>* blob,
                            std::string* error);
// Reads a serialised blob back; false on anything malformed.
bool parseRootSignature(const void* data, size_t size, RootLayout* out);

// Reusable storage for resolved bindings (no allocation once warmed up).
struct BindingStorage {
  std::vector<Descriptor> synthesized;
  Bindings bindings;
};

// Writes the descriptors of the root constants and root descriptors of `layout` for an
// argument record into `out` (layout.synthesizedCount of them).
void synthesizeRootDescriptors(const RootLayout& layout, const uint8_t* arguments, Descriptor* out);

// Resolves `layout` against an argument record for the shaders of `stage`
// (D3D12_SHADER_VISIBILITY_ALL for compute and ray tracing). The record must outlive
// the bindings: tables are read from it when a register is looked up.
void resolveBindings(const RootLayout& layout, const uint8_t* arguments, D3D12_SHADER_VISIBILITY stage,
                     BindingStorage* out);

class RootSignature final
    : public DeviceChild<D3D12RootSignatureStubs<ID3D12RootSignature>, ID3D12RootSignature> {
 public:
  RootSignature(Device* device, RootLayout layout) : DeviceChild(device), layout_(std::move(layout)) {}
  const RootLayout& layout() const { return layout_; }

 private:
  RootLayout layout_;
};

inline RootSignature* asRootSignature(ID3D12RootSignature* r) {
  return static_cast<RootSignature*>(r);
}

}  // namespace swd
