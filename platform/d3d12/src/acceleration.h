// Acceleration structures on Embree scenes. A structure lives at an address in a buffer:
// the buffer holds a small header naming the layer's record, and the record holds the
// built scene, shared by copies and compactions until one of them is updated.
#pragma once

#include <memory>
#include <vector>

#include <embree3/rtcore.h>

#include <swd/d3d12.h>

namespace swd {

// One geometry of a bottom-level structure, as traversal needs it.
struct GeometryInfo {
  bool procedural = false;
  bool opaque = true;
  const float* aabbs = nullptr;  // procedural: 6 floats per primitive, owned by the level
};

struct InstanceInfo {
  float objectToWorld[12];
  float worldToObject[12];
  uint32_t id = 0, mask = 0, contribution = 0, flags = 0;
  const struct BuiltStructure* blas = nullptr;
};

// A built structure, bottom or top.
struct BuiltStructure {
  explicit BuiltStructure(bool top) : top(top) {}
  ~BuiltStructure();
  BuiltStructure(const BuiltStructure&) = delete;
  BuiltStructure& operator=(const BuiltStructure&) = delete;

  const bool top;
  RTCScene scene = nullptr;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags{};
  uint32_t primitiveCount = 0;  // triangles and AABBs, or instances
  uint64_t compactedSize = 0;
  // Bottom: per geometry; the vertex, index and AABB copies Embree reads.
  std::vector<GeometryInfo> geometries;
  std::vector<std::vector<float>> vertexData;
  std::vector<std::vector<uint32_t>> indexData;
  std::vector<std::vector<float>> aabbData;
  // Top: per instance, and the bottom levels kept alive.
  std::vector<InstanceInfo> instances;
  std::vector<std::shared_ptr<BuiltStructure>> referenced;
  // Top: a filter is needed for non-opaque geometry or instance flags.
  bool needsFilter = false;
};

// What an address names; stable for the life of the process.
struct StructureRecord {
  std::shared_ptr<BuiltStructure> built;
};

RTCDevice embreeDevice();
// Embree honours ray masks (else instance masks are tested in the filter).
bool embreeRayMask();

// The structure at `address`: null for 0 or for memory holding none.
StructureRecord* structureAt(uint64_t address);

void prebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info);
// Builds or updates; false (with a log line) on inputs it refuses.
bool buildStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC& desc,
                    const D3D12_RAYTRACING_GEOMETRY_DESC* geometries);
void emitPostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC& desc,
                       uint32_t count, const D3D12_GPU_VIRTUAL_ADDRESS* sources);
// Intersection programs of procedural geometries (the ray dispatch's own).
void proceduralIntersect(const RTCIntersectFunctionNArguments* args);

bool copyStructure(uint64_t dst, uint64_t src, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode);

}  // namespace swd
