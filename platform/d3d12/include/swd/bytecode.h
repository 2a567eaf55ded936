// The "bytecode" that pipelines and state objects take: a record the device recognises
// by its magic, naming a table of C++ entry points by export name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <wsl/winadapter.h>

#include <directx/d3d12.h>

namespace swd {

struct ComputeContext;
struct ComputeGroupContext;
struct VertexContext;
struct PixelContext;
struct PixelSpanContext;

enum class ShaderKind : uint32_t {
  Compute,       // void(ComputeContext&), once per thread
  ComputeGroup,  // void(ComputeGroupContext&), once per group
  Vertex,        // void(VertexContext&)
  Pixel,         // void(PixelContext&)
  // Ray-tracing kinds; their signatures belong to the ray-tracing contexts.
  RayGeneration,
  Miss,
  ClosestHit,
  AnyHit,
  Intersection,
  Callable
};

using ComputeFunction = void (*)(ComputeContext&);
using ComputeGroupFunction = void (*)(ComputeGroupContext&);
using VertexFunction = void (*)(VertexContext&);
using PixelFunction = void (*)(PixelContext&);
using PixelSpanFunction = void (*)(PixelSpanContext&);
using AnyFunction = void (*)();

struct ShaderEntry {
  const char* name;
  ShaderKind kind;
  AnyFunction function;
  // Compute: threads per group.
  uint32_t numThreads[3];
  // Vertex: float4 varyings written; pixel: varyings read.
  uint32_t ioCount;
  // Free for the kind's own use (ray tracing: payload and attribute sizes).
  uint32_t extra[4];
  // Pixel: the same shader over a run of pixels of one row, when it has that form; the
  // rasteriser then calls it once per run (bindings resolved once, not per pixel).
  PixelSpanFunction span = nullptr;
  // Ray generation: the same program over a run of launch indices of one row
  // (swd::RayRowFunction), when it has that form; the dispatcher then calls it once per run.
  AnyFunction rows = nullptr;
  // Ray generation with a row form: the same over a block of whole rows
  // (swd::RayBlockFunction), when it has that form; the dispatcher then calls it once per
  // block of rows it hands a thread.
  AnyFunction blocks = nullptr;
};

inline constexpr uint32_t kShaderLibraryMagic = 0x53574453;  // "SDWS"
inline constexpr uint32_t kShaderLibraryVersion = 1;

struct ShaderLibrary {
  uint32_t magic = kShaderLibraryMagic;
  uint32_t version = kShaderLibraryVersion;
  const ShaderEntry* entries = nullptr;
  uint32_t entryCount = 0;
  // The entry a pipeline uses; null means the first.
  const char* entryPoint = nullptr;
};

inline ShaderEntry computeEntry(const char* name, ComputeFunction f, uint32_t x, uint32_t y = 1,
                                uint32_t z = 1) {
  return {name, ShaderKind::Compute, reinterpret_cast<AnyFunction>(f), {x, y, z}, 0, {}, nullptr};
}
inline ShaderEntry computeGroupEntry(const char* name, ComputeGroupFunction f, uint32_t x, uint32_t y = 1,
                                     uint32_t z = 1) {
  return {name, ShaderKind::ComputeGroup, reinterpret_cast<AnyFunction>(f), {x, y, z}, 0, {}, nullptr};
}
inline ShaderEntry vertexEntry(const char* name, VertexFunction f, uint32_t outputs) {
  return {name, ShaderKind::Vertex, reinterpret_cast<AnyFunction>(f), {}, outputs, {}, nullptr};
}
inline ShaderEntry pixelEntry(const char* name, PixelFunction f, uint32_t inputs) {
  return {name, ShaderKind::Pixel, reinterpret_cast<AnyFunction>(f), {}, inputs, {}, nullptr};
}
// Bit of a pixel entry's extra[0]: what it writes (or whether it discards) follows from its
// varyings and bindings alone, never from the position, primitive or face, and it writes
// nothing but its targets. A primitive whose varyings do not change across it may then be
// shaded once and the result repeated, and a pixel a later primitive covers in targets
// written as they are (no blending, no depth) need not be shaded at all.
inline constexpr uint32_t kPixelOfVaryingsOnly = 1u;
inline ShaderEntry pixelEntryOfVaryings(const char* name, PixelFunction f, uint32_t inputs) {
  ShaderEntry e = pixelEntry(name, f, inputs);
  e.extra[0] = kPixelOfVaryingsOnly;
  return e;
}
// A pixel shader given both ways: `f` per pixel, `span` per run of a row; both must shade
// a pixel alike (the rasteriser takes the run form where it can).
inline ShaderEntry pixelEntry(const char* name, PixelFunction f, PixelSpanFunction span, uint32_t inputs) {
  return {name, ShaderKind::Pixel, reinterpret_cast<AnyFunction>(f), {}, inputs, {}, span};
}

// A library over a table of entries, its size taken from the table.
template <size_t N>
constexpr ShaderLibrary makeLibrary(const ShaderEntry (&entries)[N], const char* entryPoint = nullptr) {
  return {kShaderLibraryMagic, kShaderLibraryVersion, entries, uint32_t(N), entryPoint};
}

inline D3D12_SHADER_BYTECODE bytecode(const ShaderLibrary& library) {
  return {&library, sizeof(ShaderLibrary)};
}

// The library behind a bytecode blob, or null when the blob is not one.
inline const ShaderLibrary* shaderLibrary(const void* data, size_t size) {
  if (!data || size < sizeof(ShaderLibrary)) return nullptr;
  auto* lib = static_cast<const ShaderLibrary*>(data);
  if (lib->magic != kShaderLibraryMagic || lib->version != kShaderLibraryVersion) return nullptr;
  return lib;
}

inline const ShaderEntry* findEntry(const ShaderLibrary& lib, const char* name) {
  for (uint32_t i = 0; i < lib.entryCount; ++i)
    if (!name || std::strcmp(lib.entries[i].name, name) == 0) return &lib.entries[i];
  return nullptr;
}

}  // namespace swd
