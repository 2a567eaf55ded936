// Ray-tracing pipeline state objects: the exports of C++ shader libraries, hit groups,
// root signatures associated to exports, and the 32-byte identifiers of shader records.
#pragma once

#include <string>
#include <vector>

#include <swd/raytracing.h>

#include "com_object.h"

namespace swd {

class RootSignature;

inline constexpr uint32_t kIdentifierMagic = 0x44495753;  // "SWID"

// What a shader identifier names: one shader, or a hit group's shaders.
struct ExportRecord {
  std::wstring name;
  ShaderKind kind;                 // ClosestHit stands for a hit group
  RayFunction function = nullptr;  // raygen, miss, callable
  RayRowFunction rows = nullptr;   // raygen over a run of a row, when it has that form
  RayBlockFunction blocks = nullptr;  // and over a block of whole rows
  RayWorkRowsFunction workRows = nullptr;  // with the block form: the rows that have work
  RayFunction closestHit = nullptr, anyHit = nullptr;
  const ShaderEntry* intersection = nullptr;  // procedural hit groups
  bool procedural = false;
  RootSignature* local = nullptr;
  // Payload (or callable parameter) bytes each shader takes; attribute bytes of the hit shaders.
  uint32_t payloadSize = 0, closestHitPayload = 0, anyHitPayload = 0;
  alignas(8) uint8_t identifier[D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES] = {};
};

struct IdentifierBytes {
  uint32_t magic;
  uint32_t index;
  const void* owner;
  const ExportRecord* record;
  uint64_t spare;
};

class StateObject final : public DeviceChild<ID3D12StateObject, ID3D12Pageable, ID3D12StateObject>,
                          public ID3D12StateObjectProperties {
 public:
  explicit StateObject(Device* device) : DeviceChild(device) {}
  ~StateObject() override;
  // Reads the subobjects; false with `error` set when they do not make a pipeline.
  bool create(const D3D12_STATE_OBJECT_DESC& desc, std::string* error);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return DeviceChild::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DeviceChild::Release(); }
  void* STDMETHODCALLTYPE GetShaderIdentifier(LPCWSTR name) override;
  UINT64 STDMETHODCALLTYPE GetShaderStackSize(LPCWSTR) override { return 0; }
  UINT64 STDMETHODCALLTYPE GetPipelineStackSize() override { return stackSize_; }
  void STDMETHODCALLTYPE SetPipelineStackSize(UINT64 size) override { stackSize_ = size; }

  // The export an identifier names, null for a null or foreign identifier.
  const ExportRecord* resolve(const void* identifier) const;
  RootSignature* global() const { return global_; }
  uint32_t maxRecursion() const { return maxRecursion_; }
  uint32_t maxPayload() const { return maxPayload_; }

 private:
  std::vector<ExportRecord> exports_;
  std::vector<RootSignature*> held_;  // root signatures referenced
  RootSignature* global_ = nullptr;
  uint32_t maxRecursion_ = 0, maxPayload_ = 0, maxAttributes_ = 0;
  UINT64 stackSize_ = 0;
};

inline StateObject* asStateObject(ID3D12StateObject* s) {
  return static_cast<StateObject*>(s);
}

}  // namespace swd
