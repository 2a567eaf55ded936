#include "acceleration.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <swd/shader.h>

#include "log.h"

namespace swd {

namespace {

constexpr uint64_t kHeaderMagic = 0x5453414457535253ull;  // "SRSWDAST"

struct Header {
  uint64_t magic;
  StructureRecord* record;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<StructureRecord>> records;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every device and queue thread
  return *r;
}

// The record for `address`, created on first use and written into the buffer's header.
StructureRecord* claim(uint64_t address) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.records[address];
  if (!slot) slot = std::make_unique<StructureRecord>();
  Header h{kHeaderMagic, slot.get()};
  std::memcpy(reinterpret_cast<void*>(address), &h, sizeof h);
  return slot.get();
}

float3 loadVertex(DXGI_FORMAT format, const uint8_t* p, bool* ok) {
  float v[4] = {};
  uint16_t h[4];
  int16_t s[4];
  switch (format) {
    case DXGI_FORMAT_R32G32B32_FLOAT:
      std::memcpy(v, p, 12);
      break;
    case DXGI_FORMAT_R32G32_FLOAT:
      std::memcpy(v, p, 8);
      break;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      std::memcpy(h, p, 8);
      for (int i = 0; i < 3; ++i) v[i] = halfToFloat(h[i]);
      break;
    case DXGI_FORMAT_R16G16_FLOAT:
      std::memcpy(h, p, 4);
      for (int i = 0; i < 2; ++i) v[i] = halfToFloat(h[i]);
      break;
    case DXGI_FORMAT_R16G16B16A16_SNORM:
      std::memcpy(s, p, 8);
      for (int i = 0; i < 3; ++i) v[i] = std::fmax(float(s[i]) / 32767.0f, -1.0f);
      break;
    case DXGI_FORMAT_R16G16_SNORM:
      std::memcpy(s, p, 4);
      for (int i = 0; i < 2; ++i) v[i] = std::fmax(float(s[i]) / 32767.0f, -1.0f);
      break;
    default:
      *ok = false;
  }
  return {v[0], v[1], v[2]};
}

float3 transformPoint(const float* m, const float3& p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

void invert3x4(const float* m, float* out) {
  float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  float det = a * A + b * B + c * C;
  float inv = det != 0 ? 1.0f / det : 0.0f;
  float r[9] = {A * inv, -(b * i - c * h) * inv, (b * f - c * e) * inv,
                B * inv, (a * i - c * g) * inv,  -(a * f - c * d) * inv,
                C * inv, -(a * h - b * g) * inv, (a * e - b * d) * inv};
  for (int row = 0; row < 3; ++row) {
    out[row * 4 + 0] = r[row * 3 + 0];
    out[row * 4 + 1] = r[row * 3 + 1];
    out[row * 4 + 2] = r[row * 3 + 2];
    out[row * 4 + 3] = -(r[row * 3 + 0] * m[3] + r[row * 3 + 1] * m[7] + r[row * 3 + 2] * m[11]);
  }
}

RTCBuildQuality quality(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags) {
  if (flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE)
    return RTC_BUILD_QUALITY_HIGH;
  if (flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD)
    return RTC_BUILD_QUALITY_LOW;
  return RTC_BUILD_QUALITY_MEDIUM;
}

void aabbBounds(const RTCBoundsFunctionArguments* args) {
  const float* b = static_cast<const float*>(args->geometryUserPtr) + 6 * size_t(args->primID);
  RTCBounds* o = args->bounds_o;
  o->lower_x = b[0];
  o->lower_y = b[1];
  o->lower_z = b[2];
  o->upper_x = b[3];
  o->upper_y = b[4];
  o->upper_z = b[5];
}

uint64_t roundUp(uint64_t v) {
  return (v + 255) & ~uint64_t(255);
}

// Reads one triangle geometry's vertices (transformed) and indices into `out`.
bool readTriangles(const D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& t, std::vector<float>* vertices,
                   std::vector<uint32_t>* indices) {
  bool ok = true;
  const float* transform = reinterpret_cast<const float*>(t.Transform3x4);
  vertices->resize(size_t(t.VertexCount) * 3 + 1);  // Embree reads 4 bytes past the last vertex
  const uint8_t* vb = reinterpret_cast<const uint8_t*>(t.VertexBuffer.StartAddress);
  if (t.VertexFormat == DXGI_FORMAT_R32G32B32_FLOAT && !transform && t.VertexBuffer.StrideInBytes == 12) {
    std::memcpy(vertices->data(), vb, size_t(t.VertexCount) * 12);  // the common case, as is
  } else {
    for (uint32_t v = 0; v < t.VertexCount; ++v) {
      float3 p = loadVertex(t.VertexFormat, vb + v * t.VertexBuffer.StrideInBytes, &ok);
      if (transform) p = transformPoint(transform, p);
      std::memcpy(vertices->data() + size_t(v) * 3, &p, 12);
    }
  }
  bool indexed = t.IndexFormat != DXGI_FORMAT_UNKNOWN && t.IndexBuffer;
  uint32_t count = indexed ? t.IndexCount : t.VertexCount;
  indices->resize(count / 3 * 3);
  const uint8_t* ib = reinterpret_cast<const uint8_t*>(t.IndexBuffer);
  bool copied = indexed && t.IndexFormat == DXGI_FORMAT_R32_UINT;  // the common case, as is
  if (copied) std::memcpy(indices->data(), ib, indices->size() * 4);
  for (uint32_t i = 0; i < indices->size() && !copied; ++i) {
    uint32_t index = i;
    if (indexed && t.IndexFormat == DXGI_FORMAT_R16_UINT) {
      uint16_t s;
      std::memcpy(&s, ib + 2 * i, 2);
      index = s;
    } else if (indexed) {
      ok = false;
      break;
    }
    (*indices)[i] = index;
  }
  // A triangle naming a vertex past the buffer is inactive: made degenerate.
  for (size_t i = 0; i < indices->size(); i += 3)
    if ((*indices)[i] >= t.VertexCount || (*indices)[i + 1] >= t.VertexCount ||
        (*indices)[i + 2] >= t.VertexCount)
      (*indices)[i] = (*indices)[i + 1] = (*indices)[i + 2] = 0;
  if (t.VertexCount == 0) indices->clear();
  return ok;
}

void readAabbs(const D3D12_RAYTRACING_GEOMETRY_AABBS_DESC& a, std::vector<float>* out) {
  out->resize(size_t(a.AABBCount) * 6);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a.AABBs.StartAddress);
  for (uint64_t i = 0; i < a.AABBCount; ++i)
    std::memcpy(out->data() + i * 6, p + i * a.AABBs.StrideInBytes, 24);
}

std::shared_ptr<BuiltStructure> buildBottom(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                                            const D3D12_RAYTRACING_GEOMETRY_DESC* geometries) {
  auto b = std::make_shared<BuiltStructure>(false);
  b->flags = in.Flags;
  bool updatable = in.Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  RTCDevice device = embreeDevice();
  b->scene = rtcNewScene(device);
  rtcSetSceneFlags(b->scene, RTCSceneFlags(RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION |
                                           (updatable ? RTC_SCENE_FLAG_DYNAMIC : RTC_SCENE_FLAG_NONE)));
  rtcSetSceneBuildQuality(b->scene, quality(in.Flags));
  uint32_t n = in.NumDescs;
  b->geometries.resize(n);
  b->vertexData.resize(n);
  b->indexData.resize(n);
  b->aabbData.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const D3D12_RAYTRACING_GEOMETRY_DESC& g = geometries[i];
    GeometryInfo& info = b->geometries[i];
    info.opaque = g.Flags & D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
    RTCGeometry geom;
    if (g.Type == D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES) {
      if (!readTriangles(g.Triangles, &b->vertexData[i], &b->indexData[i])) {
        log("BuildRaytracingAccelerationStructure: geometry %u has a vertex or index format not handled", i);
        return nullptr;
      }
      geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
      rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, b->vertexData[i].data(),
                                 0, 12, g.Triangles.VertexCount);
      rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, b->indexData[i].data(), 0,
                                 12, b->indexData[i].size() / 3);
      b->primitiveCount += uint32_t(b->indexData[i].size() / 3);
    } else {
      info.procedural = true;
      readAabbs(g.AABBs, &b->aabbData[i]);
      info.aabbs = b->aabbData[i].data();
      geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
      rtcSetGeometryUserPrimitiveCount(geom, uint32_t(g.AABBs.AABBCount));
      rtcSetGeometryUserData(geom, b->aabbData[i].data());
      rtcSetGeometryBoundsFunction(geom, aabbBounds, nullptr);
      rtcSetGeometryIntersectFunction(geom, proceduralIntersect);
      b->primitiveCount += uint32_t(g.AABBs.AABBCount);
    }
    rtcSetGeometryBuildQuality(geom, updatable ? RTC_BUILD_QUALITY_REFIT : quality(in.Flags));
    rtcCommitGeometry(geom);
    rtcAttachGeometryByID(b->scene, geom, i);
    rtcReleaseGeometry(geom);
  }
  rtcCommitScene(b->scene);
  return b;
}

// Refits `b` in place from the same kind of inputs; false when they do not match it.
bool refitBottom(BuiltStructure* b, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                 const D3D12_RAYTRACING_GEOMETRY_DESC* geometries) {
  if (in.NumDescs != b->geometries.size()) return false;
  for (uint32_t i = 0; i < in.NumDescs; ++i) {
    const D3D12_RAYTRACING_GEOMETRY_DESC& g = geometries[i];
    if ((g.Type == D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS) != b->geometries[i].procedural)
      return false;
    RTCGeometry geom = rtcGetGeometry(b->scene, i);
    if (g.Type == D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES) {
      std::vector<float> vertices;
      std::vector<uint32_t> indices;
      if (!readTriangles(g.Triangles, &vertices, &indices) || vertices.size() != b->vertexData[i].size() ||
          indices != b->indexData[i])
        return false;
      std::memcpy(b->vertexData[i].data(), vertices.data(), vertices.size() * sizeof(float));
      rtcUpdateGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0);
    } else {
      if (g.AABBs.AABBCount * 6 != b->aabbData[i].size()) return false;
      readAabbs(g.AABBs, &b->aabbData[i]);
    }
    rtcCommitGeometry(geom);
  }
  rtcCommitScene(b->scene);
  return true;
}

std::shared_ptr<BuiltStructure> buildTop(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
  auto b = std::make_shared<BuiltStructure>(true);
  b->flags = in.Flags;
  RTCDevice device = embreeDevice();
  b->scene = rtcNewScene(device);
  rtcSetSceneFlags(b->scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
  rtcSetSceneBuildQuality(b->scene, quality(in.Flags));
  b->instances.resize(in.NumDescs);
  bool mask = embreeRayMask();
  for (uint32_t i = 0; i < in.NumDescs; ++i) {
    D3D12_RAYTRACING_INSTANCE_DESC d;
    if (in.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY) {
      std::memcpy(&d, reinterpret_cast<const uint8_t*>(in.InstanceDescs) + sizeof d * i, sizeof d);
    } else {
      uint64_t at;
      std::memcpy(&at, reinterpret_cast<const uint8_t*>(in.InstanceDescs) + 8 * i, 8);
      std::memcpy(&d, reinterpret_cast<const void*>(at), sizeof d);
    }
    InstanceInfo& inst = b->instances[i];
    std::memcpy(inst.objectToWorld, d.Transform, sizeof inst.objectToWorld);
    invert3x4(inst.objectToWorld, inst.worldToObject);
    inst.id = d.InstanceID;
    inst.mask = d.InstanceMask;
    inst.contribution = d.InstanceContributionToHitGroupIndex;
    inst.flags = d.Flags;
    // An instance of the empty structure, or of something not a bottom level, is inactive.
    StructureRecord* r = structureAt(d.AccelerationStructure);
    if (!r || !r->built || r->built->top) continue;
    inst.blas = r->built.get();
    b->referenced.push_back(r->built);
    b->primitiveCount++;
    bool anyNonOpaque = false;
    for (const GeometryInfo& g : inst.blas->geometries) anyNonOpaque |= !g.opaque && !g.procedural;
    if ((anyNonOpaque && !(inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE)) ||
        (inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE))
      b->needsFilter = true;
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(geom, inst.blas->scene);
    rtcSetGeometryTransform(geom, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, inst.objectToWorld);
    if (mask) rtcSetGeometryMask(geom, inst.mask);
    rtcCommitGeometry(geom);
    rtcAttachGeometryByID(b->scene, geom, i);
    rtcReleaseGeometry(geom);
  }
  rtcCommitScene(b->scene);
  return b;
}

}  // namespace

BuiltStructure::~BuiltStructure() {
  if (scene) rtcReleaseScene(scene);
}

RTCDevice embreeDevice() {
  static RTCDevice device = rtcNewDevice(nullptr);
  return device;
}

bool embreeRayMask() {
  static bool supported = rtcGetDeviceProperty(embreeDevice(), RTC_DEVICE_PROPERTY_RAY_MASK_SUPPORTED) != 0;
  return supported;
}

StructureRecord* structureAt(uint64_t address) {
  if (!address) return nullptr;
  Header h;
  std::memcpy(&h, reinterpret_cast<const void*>(address), sizeof h);
  return h.magic == kHeaderMagic ? h.record : nullptr;
}

void prebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) {
  uint64_t primitives = 0;
  if (inputs.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL) {
    primitives = inputs.NumDescs * 2ull;
  } else {
    for (uint32_t i = 0; i < inputs.NumDescs; ++i) {
      const D3D12_RAYTRACING_GEOMETRY_DESC& g = inputs.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY
                                                    ? inputs.pGeometryDescs[i]
                                                    : *inputs.ppGeometryDescs[i];
      primitives += g.Type == D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES
                        ? (g.Triangles.IndexBuffer ? g.Triangles.IndexCount : g.Triangles.VertexCount) / 3
                        : g.AABBs.AABBCount;
    }
  }
  // The layer's data lives with Embree; the buffer holds the header, sized like a GPU's.
  info->ResultDataMaxSizeInBytes = roundUp(256 + primitives * 64);
  info->ScratchDataSizeInBytes = roundUp(256 + primitives * 16);
  info->UpdateScratchDataSizeInBytes = info->ScratchDataSizeInBytes;
}

bool buildStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC& desc,
                    const D3D12_RAYTRACING_GEOMETRY_DESC* geometries) {
  if (!desc.DestAccelerationStructureData) {
    log("BuildRaytracingAccelerationStructure without a destination; skipped");
    return false;
  }
  const auto& in = desc.Inputs;
  bool top = in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  bool update = in.Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  uint64_t src = update && desc.SourceAccelerationStructureData ? desc.SourceAccelerationStructureData
                                                                : desc.DestAccelerationStructureData;
  if (update && !top) {
    StructureRecord* from = structureAt(src);
    if (!from || !from->built || from->built->top ||
        !(from->built->flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE)) {
      log("BuildRaytracingAccelerationStructure: update of a structure not built to allow it; skipped");
      return false;
    }
    // In place when nothing else shares the build; else the update is a fresh build.
    if (src == desc.DestAccelerationStructureData && from->built.use_count() == 1 &&
        refitBottom(from->built.get(), in, geometries))
      return true;
  }
  std::shared_ptr<BuiltStructure> built = top ? buildTop(in) : buildBottom(in, geometries);
  if (!built) return false;
  built->compactedSize = (128 + uint64_t(built->primitiveCount) * 32 + 63) & ~uint64_t(63);
  built->flags &= ~D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  claim(desc.DestAccelerationStructureData)->built = std::move(built);
  return true;
}

void emitPostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC& desc,
                       uint32_t count, const D3D12_GPU_VIRTUAL_ADDRESS* sources) {
  auto* out = reinterpret_cast<uint8_t*>(desc.DestBuffer);
  if (!out) return;
  for (uint32_t i = 0; i < count; ++i) {
    StructureRecord* r = structureAt(sources[i]);
    const BuiltStructure* b = r ? r->built.get() : nullptr;
    uint64_t size = b ? b->compactedSize : 0;
    switch (desc.InfoType) {
      case D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_COMPACTED_SIZE:
      case D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_CURRENT_SIZE:
      case D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_TOOLS_VISUALIZATION:
        std::memcpy(out + 8 * i, &size, 8);
        break;
      case D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_SERIALIZATION: {
        uint64_t v[2] = {size, b && b->top ? b->instances.size() : 0};
        std::memcpy(out + 16 * i, v, 16);
        break;
      }
    }
  }
}

bool copyStructure(uint64_t dst, uint64_t src, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode) {
  if (mode != D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_CLONE &&
      mode != D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_COMPACT) {
    log("CopyRaytracingAccelerationStructure: mode %d is not supported; skipped", int(mode));
    return false;
  }
  StructureRecord* from = structureAt(src);
  if (!dst || !from || !from->built) {
    log("CopyRaytracingAccelerationStructure from something not a structure; skipped");
    return false;
  }
  std::shared_ptr<BuiltStructure> built = from->built;  // shared; an update of either rebuilds
  claim(dst)->built = std::move(built);
  return true;
}

}  // namespace swd
