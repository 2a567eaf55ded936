/*
 * Turns the subobjects of a ray-tracing pipeline description into export records and hands out
 * their shader identifiers. create first gathers libraries, hit groups, root signatures and
 * associations in one pass, because they may name things that come later in the array. It then
 * checks shaders against the config, builds the records, attaches local root signatures and writes
 * the identifiers last. GetShaderIdentifier gives out those bytes by name, and resolve leads from
 * such bytes back to the record.
 */
#include "state_object.h"

#include <algorithm>

#include "root_signature.h"

namespace swd {

namespace {

// Each byte becomes one wide character. The cast to unsigned char keeps bytes above 127 from
// turning negative first, and a null string gives an empty one.
std::wstring widen(const char* s) {
  std::wstring w;
  for (; s && *s; ++s) w.push_back(wchar_t(static_cast<unsigned char>(*s)));
  return w;
}

// Characters from 128 up become '?'. The result is used in error texts and also to look up entries
// in a library.
std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 128 ? char(c) : '?');
  return s;
}

// The name is the one the pipeline exports, which may differ from the entry's own name after a
// rename. The entry belongs to its library.
struct Shader {
  std::wstring name;
  const ShaderEntry* entry;
};

}  // namespace

// held_ has one element for each AddRef made in create, so a signature named by two subobjects is
// listed twice and released twice.
StateObject::~StateObject() {
  for (RootSignature* r : held_) r->Release();
}

HRESULT StateObject::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (sameGuid(riid, __uuidof(ID3D12StateObjectProperties))) {
    *out = static_cast<ID3D12StateObjectProperties*>(this);
    AddRef();
    return S_OK;
  }
  return DeviceChild::QueryInterface(riid, out);
}

// Needs a non-null `error`. On failure some members may already be filled in; signatures
// referenced so far stay in held_ and are released by the destructor.
bool StateObject::create(const D3D12_STATE_OBJECT_DESC& desc, std::string* error) {
  if (desc.Type != D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE) {
    *error = "only ray-tracing pipelines are supported";
    return false;
  }
  std::vector<Shader> shaders;
  // These point into the caller's description, so they must not be kept beyond this call.
  std::vector<const D3D12_HIT_GROUP_DESC*> groups;
  // Local root signatures: (subobject, signature), and the associations naming them.
  std::vector<std::pair<const D3D12_STATE_SUBOBJECT*, RootSignature*>> locals;
  std::vector<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*> associations;
  bool haveShaderConfig = false;
  for (UINT i = 0; i < desc.NumSubobjects; ++i) {
    const D3D12_STATE_SUBOBJECT& s = desc.pSubobjects[i];
    switch (s.Type) {
      case D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY: {
        auto* lib = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(s.pDesc);
        const ShaderLibrary* l =
            shaderLibrary(lib->DXILLibrary.pShaderBytecode, lib->DXILLibrary.BytecodeLength);
        if (!l) {
          *error = "a library subobject is not a shader library of this device";
          return false;
        }
        // Without an export list the whole library is exported under its own names.
        if (lib->NumExports == 0) {
          for (uint32_t e = 0; e < l->entryCount; ++e)
            shaders.push_back({widen(l->entries[e].name), &l->entries[e]});
        }
        for (UINT e = 0; e < lib->NumExports; ++e) {
          const D3D12_EXPORT_DESC& x = lib->pExports[e];
          // When ExportToRename is set, it is the name inside the library and Name is the new one:
          // ExportToRename "Miss" with Name "ShadowMiss" finds the entry Miss and exports it as
          // ShadowMiss.
          std::string inner = narrow(x.ExportToRename ? x.ExportToRename : x.Name);
          const ShaderEntry* entry = nullptr;
          for (uint32_t k = 0; k < l->entryCount && !entry; ++k)
            if (inner == l->entries[k].name) entry = &l->entries[k];
          if (!entry) {
            *error = "export " + inner + " is not in its library";
            return false;
          }
          shaders.push_back({x.Name, entry});
        }
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP:
        groups.push_back(static_cast<const D3D12_HIT_GROUP_DESC*>(s.pDesc));
        break;
      case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE: {
        auto* g = static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(s.pDesc);
        if (g->pGlobalRootSignature) {
          // With several global signatures the last one is used, though a reference is held on
          // each.
          global_ = asRootSignature(g->pGlobalRootSignature);
          global_->AddRef();
          held_.push_back(global_);
        }
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE: {
        auto* g = static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(s.pDesc);
        RootSignature* r = g->pLocalRootSignature ? asRootSignature(g->pLocalRootSignature) : nullptr;
        if (r) {
          r->AddRef();
          held_.push_back(r);
        }
        // The address of the subobject is the key, since an association names its target by
        // pointer into this same array.
        locals.push_back({&s, r});
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION:
        associations.push_back(static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(s.pDesc));
        break;
      case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG: {
        auto* c = static_cast<const D3D12_RAYTRACING_SHADER_CONFIG*>(s.pDesc);
        maxPayload_ = c->MaxPayloadSizeInBytes;
        maxAttributes_ = c->MaxAttributeSizeInBytes;
        haveShaderConfig = true;
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG:
        maxRecursion_ = static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG*>(s.pDesc)->MaxTraceRecursionDepth;
        break;
      case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG1:
        maxRecursion_ =
            static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG1*>(s.pDesc)->MaxTraceRecursionDepth;
        break;
      case D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION:
        *error = "existing collections are not supported";
        return false;
      default:
        break;  // node masks, state object configs and DXIL associations change nothing here
    }
  }
  if (!haveShaderConfig) {
    *error = "a ray-tracing pipeline needs a shader config";
    return false;
  }
  if (maxAttributes_ > D3D12_RAYTRACING_MAX_ATTRIBUTE_SIZE_IN_BYTES) {
    *error = "attribute size above 32 bytes";
    return false;
  }
  if (maxRecursion_ > D3D12_RAYTRACING_MAX_DECLARABLE_TRACE_RECURSION_DEPTH) {
    *error = "recursion depth above 31";
    return false;
  }
  // Looks up by exported name, so hit groups must import the renamed name. With duplicates the
  // first one wins.
  auto findShader = [&](LPCWSTR name) -> const ShaderEntry* {
    if (!name) return nullptr;
    for (const Shader& s : shaders)
      if (s.name == name) return s.entry;
    return nullptr;
  };
  for (const Shader& s : shaders) {
    // Kinds ordered before RayGeneration in ShaderKind get no checks and no record, so this test
    // depends on the order of that enum.
    if (s.entry->kind < ShaderKind::RayGeneration) continue;
    // extra[0] is the payload size and extra[1] below the attribute size. With a configured
    // payload of 16 bytes, a miss shader that takes 20 is refused.
    if (s.entry->extra[0] > maxPayload_ && s.entry->kind != ShaderKind::RayGeneration &&
        s.entry->kind != ShaderKind::Callable && s.entry->kind != ShaderKind::Intersection) {
      *error = "shader " + narrow(s.name) + " has a payload larger than the shader config allows";
      return false;
    }
    if (s.entry->extra[1] > maxAttributes_) {
      *error = "shader " + narrow(s.name) + " has attributes larger than the shader config allows";
      return false;
    }
    // Hit and intersection shaders get no record of their own; they are reached through the hit
    // groups below.
    if (s.entry->kind == ShaderKind::RayGeneration || s.entry->kind == ShaderKind::Miss ||
        s.entry->kind == ShaderKind::Callable) {
      ExportRecord r;
      r.name = s.name;
      r.kind = s.entry->kind;
      r.function = reinterpret_cast<RayFunction>(s.entry->function);
      if (s.entry->kind == ShaderKind::RayGeneration) {
        // Each wider form is taken only if the one before it exists, so a record with blocks also
        // has rows, and one with workRows has both.
        r.rows = reinterpret_cast<RayRowFunction>(s.entry->rows);
        if (r.rows) r.blocks = reinterpret_cast<RayBlockFunction>(s.entry->blocks);
        if (r.blocks) r.workRows = reinterpret_cast<RayWorkRowsFunction>(s.entry->workRows);
      }
      r.payloadSize = s.entry->extra[0];
      exports_.push_back(std::move(r));
    }
  }
  for (const D3D12_HIT_GROUP_DESC* g : groups) {
    ExportRecord r;
    r.name = g->HitGroupExport ? g->HitGroupExport : L"";
    // The kind marks a hit group even when the group has no closest-hit shader.
    r.kind = ShaderKind::ClosestHit;
    r.procedural = g->Type == D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE;
    const ShaderEntry* ch = findShader(g->ClosestHitShaderImport);
    const ShaderEntry* ah = findShader(g->AnyHitShaderImport);
    const ShaderEntry* is = findShader(g->IntersectionShaderImport);
    // An import left null is fine, but one that is named must be found and be of the matching
    // kind.
    if ((g->ClosestHitShaderImport && (!ch || ch->kind != ShaderKind::ClosestHit)) ||
        (g->AnyHitShaderImport && (!ah || ah->kind != ShaderKind::AnyHit)) ||
        (g->IntersectionShaderImport && (!is || is->kind != ShaderKind::Intersection))) {
      *error = "hit group " + narrow(r.name) + " imports a shader that is missing or of another kind";
      return false;
    }
    // Refuses both mismatches: a triangle group with an intersection shader and a procedural group
    // without one.
    if (r.procedural != (is != nullptr)) {
      *error = "hit group " + narrow(r.name) + ": an intersection shader goes with procedural groups only";
      return false;
    }
    r.closestHit = ch ? reinterpret_cast<RayFunction>(ch->function) : nullptr;
    r.anyHit = ah ? reinterpret_cast<RayFunction>(ah->function) : nullptr;
    r.closestHitPayload = ch ? ch->extra[0] : 0;
    r.anyHitPayload = ah ? ah->extra[0] : 0;
    // The record keeps a pointer to the library's entry, so the library must outlive this state
    // object.
    r.intersection = is;
    exports_.push_back(std::move(r));
  }
  // Local root signatures: explicit associations first, then one left unassociated is
  // the default of every export.
  std::vector<const D3D12_STATE_SUBOBJECT*> associated;
  for (const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION* a : associations) {
    auto it = std::find_if(locals.begin(), locals.end(),
                           [&](auto& l) { return l.first == a->pSubobjectToAssociate; });
    // The association is for something other than a local root signature, such as a shader config,
    // and has no effect here.
    if (it == locals.end()) continue;
    associated.push_back(it->first);
    for (ExportRecord& r : exports_) {
      // An association without an export list applies to every export. Where two associations name
      // the same export, the later one wins.
      bool named = a->NumExports == 0;
      for (UINT k = 0; k < a->NumExports && !named; ++k) {
        const wchar_t* n = a->pExports[k];
        named = r.name == n;
        if (!named && r.kind == ShaderKind::ClosestHit)  // a hit group takes its shaders' signature
          for (const D3D12_HIT_GROUP_DESC* g : groups)
            if (r.name == (g->HitGroupExport ? g->HitGroupExport : L"") &&
                ((g->ClosestHitShaderImport && std::wstring(g->ClosestHitShaderImport) == n) ||
                 (g->AnyHitShaderImport && std::wstring(g->AnyHitShaderImport) == n) ||
                 (g->IntersectionShaderImport && std::wstring(g->IntersectionShaderImport) == n)))
              named = true;
      }
      if (named) r.local = it->second;
    }
  }
  for (auto& l : locals)
    if (std::find(associated.begin(), associated.end(), l.first) == associated.end())
      for (ExportRecord& r : exports_)
        if (!r.local) r.local = l.second;
  // Must come after the last push_back: the identifiers store the addresses of the records, and a
  // growing vector would move them.
  for (size_t i = 0; i < exports_.size(); ++i) {
    IdentifierBytes id{kIdentifierMagic, uint32_t(i), this, &exports_[i], 0};
    static_assert(sizeof id == D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
    std::memcpy(exports_[i].identifier, &id, sizeof id);
  }
  return true;
}

// The returned pointer leads into the record itself, so it is good for as long as the state object
// lives. An unknown name gives null.
void* StateObject::GetShaderIdentifier(LPCWSTR name) {
  if (!name) return nullptr;
  for (ExportRecord& r : exports_)
    if (r.name == name) return r.identifier;
  return nullptr;
}

const ExportRecord* StateObject::resolve(const void* identifier) const {
  // Copied out first, because the bytes in a shader table need not be aligned for the struct.
  IdentifierBytes id;
  std::memcpy(&id, identifier, sizeof id);
  // The owner check turns away identifiers of another state object, whose index could otherwise
  // pick an unrelated record here.
  if (id.magic != kIdentifierMagic || id.owner != this || id.index >= exports_.size()) return nullptr;
  return &exports_[id.index];
}

}  // namespace swd
