#pragma once
// The ray-tracing pipeline: sub-object wrappers assembled into a state-object
// description, the program's fixed table of shaders (callables, ray generation, ten ray
// types with their miss shaders and hit groups) and the per-device state objects built
// from the embedded shader library, with the 44 shader identifiers the shader tables use.

#include <swd/d3d12.h>

#include <cstdint>
#include <string>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"

namespace zedx {

class BaseSubObject {
 public:
  virtual ~BaseSubObject() = default;
  D3D12_STATE_SUBOBJECT subobject{};
  // Set in export associations: targetIndex names the associated sub-object.
  uint32_t association = 0;
};

class DXILLibraySubObject : public BaseSubObject {
 public:
  DXILLibraySubObject();
  void setExports(const wchar_t* const* names, int count);
  D3D12_DXIL_LIBRARY_DESC desc{};
  ZE::Table<D3D12_EXPORT_DESC> exports;
  ZE::Table<std::wstring> names;
};

class HitProgramSubObject : public BaseSubObject {
 public:
  HitProgramSubObject();
  D3D12_HIT_GROUP_DESC desc{};
};

class LocalRootSignatureSubObject : public BaseSubObject {
 public:
  explicit LocalRootSignatureSubObject(ID3D12RootSignature* signature);
  ComRef<ID3D12RootSignature> signature;
  D3D12_LOCAL_ROOT_SIGNATURE desc{};
};

class GlobalRootSignatureSubObject : public BaseSubObject {
 public:
  explicit GlobalRootSignatureSubObject(ID3D12RootSignature* signature);
  ComRef<ID3D12RootSignature> signature;
  D3D12_GLOBAL_ROOT_SIGNATURE desc{};
};

class ExportAssociationSubObject : public BaseSubObject {
 public:
  ExportAssociationSubObject(uint32_t target, const wchar_t* const* names, uint32_t count);
  uint32_t targetIndex;
  D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION desc{};
};

class ShaderConfigSubObject : public BaseSubObject {
 public:
  ShaderConfigSubObject(uint32_t maxPayload, uint32_t maxAttributes);
  D3D12_RAYTRACING_SHADER_CONFIG desc{};
};

class PipelineConfigSubObject : public BaseSubObject {
 public:
  explicit PipelineConfigSubObject(uint32_t maxRecursion);
  D3D12_RAYTRACING_PIPELINE_CONFIG desc{};
};

class StateObjectDesc {
 public:
  StateObjectDesc() = default;
  ~StateObjectDesc() { clear(); }
  StateObjectDesc(const StateObjectDesc&) = delete;
  StateObjectDesc& operator=(const StateObjectDesc&) = delete;

  // Takes ownership; answers the sub-object's index.
  int append(BaseSubObject* subobject);
  int addLocalRootSignature(ID3D12RootSignature* signature);
  // The names must outlive create().
  int addExportAssociation(int target, const wchar_t* const* names, uint32_t count);
  // Empty on failure (reported).
  ComRef<ID3D12StateObject> create(ID3D12Device* device);
  void clear();

  int count() const { return subobjects.count(); }
  BaseSubObject* operator[](int i) const { return subobjects[i]; }

  ZE::Table<BaseSubObject*> subobjects;
};

class RaytracingPipelineDesc {
 public:
  static constexpr int kCallables = 3;
  static constexpr int kRayGens = 11;
  static constexpr int kRayTypes = 10;
  static constexpr int kIdentifiers = 44;

  // An absent name is null; a group without an export name is absent.
  struct HitGroup {
    const wchar_t* exportName = nullptr;
    const wchar_t* closestHit = nullptr;
    const wchar_t* anyHit = nullptr;
    const wchar_t* intersection = nullptr;
  };
  struct Callable {
    bool used = false;
    const wchar_t* exportName = nullptr;
    uint32_t payloadSize = 0;
  };
  struct RayGen {
    bool used = false;
    const wchar_t* exportName = nullptr;
  };
  struct RayType {
    bool used = false;
    uint64_t payloadSize = 0;
    const wchar_t* missName = nullptr;
    HitGroup triangleGroup;
    HitGroup boxGroup;
  };
  using Names = ZE::Table<const wchar_t*>;

  // The program's table of shaders.
  void fill();
  static void addUniqueName(Names& table, const wchar_t* name);
  void addHitGroup(const HitGroup& group);
  void addRayType(int index, uint64_t payloadSize, const wchar_t* missName, const HitGroup& triangleGroup,
                  const HitGroup& boxGroup);
  void buildSubObjects(StateObjectDesc& list, ID3D12RootSignature* sceneSignature,
                       ID3D12RootSignature* geometrySignature) const;
  // Identifiers by slot: ray generation 0-10, callables 11-13, misses 14-23, triangle
  // groups 24-33, box groups 34-43 (ray type 0's where a type has none).
  void getShaderIdentifiers(ID3D12StateObjectProperties* properties, void* out[kIdentifiers]) const;

  uint64_t maxPayloadSize = 0;
  uint32_t maxAttributeSize = 12;
  Callable callables[kCallables];
  RayGen rayGens[kRayGens];
  RayType rayTypes[kRayTypes];
  ZE::Table<HitGroup> hitGroups;
  Names libraryExports;
  Names sceneExports;
  Names geometryExports;
  Names missExports;
};

class DevicePipelineSet {
 public:
  struct Entry {
    ComRef<ID3D12StateObject> stateObject;
    RaytracingPipelineDesc* desc = nullptr;
    bool shared = false;
  };

  explicit DevicePipelineSet(int deviceCount);
  ~DevicePipelineSet() { release(); }
  DevicePipelineSet(const DevicePipelineSet&) = delete;
  DevicePipelineSet& operator=(const DevicePipelineSet&) = delete;

  void buildPipeline(int index, ID3D12Device* device, ID3D12RootSignature* sceneSignature,
                     ID3D12RootSignature* geometrySignature);
  // Entry `index` borrows entry `from`'s state object and description.
  void share(int index, int from);
  void release();

  int count() const { return entries_.count(); }
  Entry& operator[](int i) { return entries_[i]; }
  const Entry& operator[](int i) const { return entries_[i]; }

 private:
  ZE::Table<Entry> entries_;
};

// Empty when the device has no ray tracing (E_NOINTERFACE); throws ComError otherwise.
ComRef<ID3D12Device5> queryRaytracingDevice(ID3D12Device* device);
ComRef<ID3D12StateObjectProperties> getStateObjectProperties(ID3D12StateObject* stateObject);

// The state object's library record.
D3D12_SHADER_BYTECODE rayTracingLibraryBytecode();

}  // namespace zedx
