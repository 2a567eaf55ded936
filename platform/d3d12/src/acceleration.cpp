#include "acceleration.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <swd/shader.h>

#include "adapter.h"
#include "log.h"
#include "worker_pool.h"

namespace swd {

namespace {

// Releasing a bottom level of this many primitives or more returns free heap memory to the system.
constexpr uint32_t kTrimPrimitives = 1 << 16;
// The top-level box test leaves to Embree the rays of far origins (in the box's scale) and
// the levels of ill-conditioned transforms: its widening covers neither.
constexpr double kFarthestBoundedOrigin = 100;
constexpr double kMostBoundedCondition = 16;

// The builds by address, each with the bytes it takes from there (as a GPU's would:
// what its prebuild information or its compaction gives). An empty record (null) is a
// destination whose build failed. No two records' bytes overlap.
struct Registry {
  struct Record {
    std::shared_ptr<const BuiltStructure> built;
    uint64_t size = 1;
  };
  std::mutex mutex;
  std::map<uint64_t, Record> records;
  // Where each buffer made to hold structures ends, by where it begins: a build's bytes
  // stop at the end of its buffer.
  std::map<uint64_t, uint64_t> buffers;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every device and queue thread
  return *r;
}

// Puts `built` at `address`, over `size` bytes: the earlier builds whose bytes those
// overlap are overwritten, as in GPU memory, and go (a top level naming one keeps it).
// So builds at moving addresses in one buffer (a ring of per-frame top levels) do not
// pile up until the buffer goes.
void setStructure(uint64_t address, uint64_t size, std::shared_ptr<const BuiltStructure> built) {
  std::vector<std::shared_ptr<const BuiltStructure>> gone;  // released outside the lock
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  size = std::max<uint64_t>(size, 1);
  uint64_t end = address + size < address ? UINT64_MAX : address + size;
  auto buffer = r.buffers.upper_bound(address);
  if (buffer != r.buffers.begin() && address < std::prev(buffer)->second)
    end = std::min(end, std::prev(buffer)->second);
  size = std::max<uint64_t>(end - address, 1);
  end = address + size;
  auto it = r.records.lower_bound(address);
  if (it != r.records.begin() && std::prev(it)->first + std::prev(it)->second.size > address) --it;
  while (it != r.records.end() && it->first < end) {
    if (it->first == address) {
      ++it;
      continue;
    }
    if (it->second.built) --it->second.built->homes;
    gone.push_back(std::move(it->second.built));
    it = r.records.erase(it);
  }
  if (built) ++built->homes;
  Registry::Record& slot = r.records[address];
  if (slot.built) --slot.built->homes;
  gone.push_back(std::exchange(slot.built, std::move(built)));
  slot.size = size;
}

// The bytes the build at `address` takes, 0 for none.
uint64_t extentAt(uint64_t address) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.records.find(address);
  return it != r.records.end() ? it->second.size : 0;
}

// Whether the build at `address` lives at no other address (copies and compactions share it).
bool onlyHere(const BuiltStructure& b) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return b.homes == 1;
}

std::atomic<bool> g_failAllocations{false};

bool memoryMonitor(void* user, ssize_t bytes, bool post) {
  if (bytes > 0 && !post && g_failAllocations.load(std::memory_order_relaxed)) return false;
  // Counted, never refused: on a GPU the caller's buffer holds this memory.
  static_cast<AdapterRecord*>(user)->charge(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, bytes);
  return true;
}

void embreeError(void* user, RTCError code, const char* text) {
  log("Embree error %d on adapter %u: %s", int(code), static_cast<AdapterRecord*>(user)->index,
      text ? text : "");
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

// What Embree is given for an instance's 3 x 4 transform (rows), which it must be able to
// invert: the transform itself when it can be; one of rank 2 (flattened along an axis)
// thickened along the axis its image lacks by 1e-6 of its largest column, so that it
// draws flat; false (and the identity) for rank 1 or less or a non-finite entry, which
// draw nothing.
bool embreeInstanceTransform(const float* m, float* out) {
  static const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 12; ++i)
    if (!std::isfinite(m[i])) {
      std::memcpy(out, kIdentity, sizeof kIdentity);
      return false;
    }
  std::memcpy(out, m, 12 * sizeof(float));
  using V = std::array<double, 3>;
  auto cross = [](const V& a, const V& b) {
    return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // The longest of the pairwise cross products of three vectors.
  auto widest = [&](const V* v) {
    V best{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const V c = cross(v[i], v[(i + 1) % 3]);
      if (dot(c, c) > dot(best, best)) best = c;
    }
    return best;
  };
  V columns[3], rows[3];
  double scale = 0;
  for (int k = 0; k < 3; ++k) {
    columns[k] = {m[k], m[4 + k], m[8 + k]};
    rows[k] = {m[k * 4], m[k * 4 + 1], m[k * 4 + 2]};
    scale = std::max(scale, std::sqrt(dot(columns[k], columns[k])));
  }
  const double det = dot(columns[0], cross(columns[1], columns[2]));
  if (scale > 0 && std::fabs(det) > 1e-9 * scale * scale * scale) return true;
  const V normal = widest(columns), null = widest(rows);
  const double nn = dot(normal, normal), vv = dot(null, null);
  if (!(scale > 0) || nn <= 1e-12 * scale * scale * scale * scale || !(vv > 0)) {
    std::memcpy(out, kIdentity, sizeof kIdentity);
    return false;
  }
  const double k = 1e-6 * scale / std::sqrt(nn * vv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 4 + c] = float(double(m[r * 4 + c]) + k * normal[r] * null[c]);
  return true;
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

// A structure with an empty scene of the flags' quality, dynamic when it may be updated.
std::shared_ptr<BuiltStructure> newStructure(AdapterRecord* adapter, bool top,
                                             D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags) {
  auto b = std::make_shared<BuiltStructure>(adapter, top);
  b->flags = flags;
  bool updatable = flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  b->scene = rtcNewScene(embreeDevice(adapter));
  rtcSetSceneFlags(b->scene, RTCSceneFlags(RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION |
                                           (updatable ? RTC_SCENE_FLAG_DYNAMIC : RTC_SCENE_FLAG_NONE)));
  rtcSetSceneBuildQuality(b->scene, quality(flags));
  return b;
}

// Attaches one triangle or AABB geometry to `b` at `index`; false on a format not handled.
bool addGeometry(BuiltStructure* b, RTCDevice device, uint32_t index, const D3D12_RAYTRACING_GEOMETRY_DESC& g,
                 bool updatable, RTCBuildQuality buildQuality) {
  GeometryInfo& info = b->geometries[index];
  info.opaque = g.Flags & D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
  RTCGeometry geom;
  if (g.Type == D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES) {
    if (!readTriangles(g.Triangles, &b->vertexData[index], &b->indexData[index])) {
      log("BuildRaytracingAccelerationStructure: geometry %u has a vertex or index format not handled",
          index);
      return false;
    }
    geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               b->vertexData[index].data(), 0, 12, g.Triangles.VertexCount);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, b->indexData[index].data(),
                               0, 12, b->indexData[index].size() / 3);
    b->primitiveCount += uint32_t(b->indexData[index].size() / 3);
    b->charge(int64_t(b->vertexData[index].size() * sizeof(float) + b->indexData[index].size() * 4));
  } else {
    info.procedural = true;
    readAabbs(g.AABBs, &b->aabbData[index]);
    info.aabbs = b->aabbData[index].data();
    geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geom, uint32_t(g.AABBs.AABBCount));
    rtcSetGeometryUserData(geom, b->aabbData[index].data());
    rtcSetGeometryBoundsFunction(geom, aabbBounds, nullptr);
    rtcSetGeometryIntersectFunction(geom, proceduralIntersect);
    b->primitiveCount += uint32_t(g.AABBs.AABBCount);
    b->charge(int64_t(b->aabbData[index].size() * sizeof(float)));
  }
  rtcSetGeometryBuildQuality(geom, updatable ? RTC_BUILD_QUALITY_REFIT : buildQuality);
  rtcCommitGeometry(geom);
  rtcAttachGeometryByID(b->scene, geom, index);
  rtcReleaseGeometry(geom);
  return true;
}

std::shared_ptr<BuiltStructure> buildBottom(AdapterRecord* adapter,
                                            const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                                            const D3D12_RAYTRACING_GEOMETRY_DESC* geometries) {
  auto b = newStructure(adapter, false, in.Flags);
  bool updatable = in.Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  RTCDevice device = embreeDevice(adapter);
  uint32_t n = in.NumDescs;
  b->geometries.resize(n);
  b->vertexData.resize(n);
  b->indexData.resize(n);
  b->aabbData.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!addGeometry(b.get(), device, i, geometries[i], updatable, quality(in.Flags))) return nullptr;
  for (const GeometryInfo& g : b->geometries) {
    b->anyNonOpaqueTriangles |= !g.opaque && !g.procedural;
    b->anyProcedural |= g.procedural;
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

D3D12_RAYTRACING_INSTANCE_DESC instanceDesc(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                                            uint32_t i) {
  D3D12_RAYTRACING_INSTANCE_DESC d;
  if (in.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY) {
    std::memcpy(&d, reinterpret_cast<const uint8_t*>(in.InstanceDescs) + sizeof d * i, sizeof d);
  } else {
    uint64_t at;
    std::memcpy(&at, reinterpret_cast<const uint8_t*>(in.InstanceDescs) + 8 * i, 8);
    std::memcpy(&d, reinterpret_cast<const void*>(at), sizeof d);
  }
  return d;
}

// A scene with nothing in it, per device, for the geometry of an inactive instance.
RTCScene emptyScene(RTCDevice device) {
  static std::mutex mutex;
  static auto* scenes = new std::unordered_map<RTCDevice, RTCScene>;  // for the process
  std::lock_guard lock(mutex);
  RTCScene& s = (*scenes)[device];
  if (!s) {
    s = rtcNewScene(device);
    rtcCommitScene(s);
  }
  return s;
}

// The bottom levels that the instances of one build name, looked up once per address.
class BottomLevels {
 public:
  explicit BottomLevels(AdapterRecord* adapter) : adapter_(adapter) {}
  // An instance of the empty structure, of something not a bottom level or of another
  // adapter's build is inactive (null).
  const BuiltStructure* at(uint64_t address) {
    if (address == lastAddress_ && last_) return last_->get();
    auto [it, added] = found_.try_emplace(address);
    if (added) {
      std::shared_ptr<const BuiltStructure> b = structureAt(address);
      if (b && !b->top && b->adapter == adapter_) it->second = std::move(b);
    }
    lastAddress_ = address;
    last_ = &it->second;
    return it->second.get();
  }
  const std::unordered_map<uint64_t, std::shared_ptr<const BuiltStructure>>& found() const { return found_; }

 private:
  AdapterRecord* adapter_;
  std::unordered_map<uint64_t, std::shared_ptr<const BuiltStructure>> found_;
  uint64_t lastAddress_ = 0;
  const std::shared_ptr<const BuiltStructure>* last_ = nullptr;
};

// What an instance's Embree geometry needs passed on.
enum InstanceChange : uint8_t {
  kChangeScene = 1,      // the instanced scene
  kChangeTransform = 2,  // the transform
  kChangeMask = 4,       // the mask
  kChangeCommit = 8,     // a commit: the bottom level was refitted in place
  kChangeEnable = 16,    // active again
  kChangeDisable = 32,   // inactive now
  kChangeNew = 64,       // no geometry yet
};

// Instances per chunk of the parallel read.
constexpr uint64_t kInstanceGrain = 1 << 14;

// What the instances ask of traversal, summed over a chunk.
struct InstanceSummary {
  uint32_t active = 0;
  bool needsFilter = false, hasProcedural = false;
  double condition = 0;  // the largest of the active transforms'
};

// How much a transform and its inverse may magnify rounding: the product of their
// row-sum norms.
double conditionOf(const InstanceInfo& inst) {
  double a = 0, b = 0;
  for (int r = 0; r < 3; ++r) {
    double sa = 0, sb = 0;
    for (int k = 0; k < 3; ++k) {
      sa += std::fabs(double(inst.objectToWorld[r * 4 + k]));
      sb += std::fabs(double(inst.worldToObject[r * 4 + k]));
    }
    a = std::max(a, sa);
    b = std::max(b, sb);
  }
  return a * b;
}

// The top level's box from Embree's bounds of its committed scene. Embree finds a hit in
// an instance's object space, where the ray arrives through the inverse transform: its
// world position is off by a few roundings magnified by the transform's condition, of
// the size of the box and the ray's origin. The box is widened by a hundredth of its
// scale, far more than that for the transforms and origins the test accepts.
void setTopBounds(BuiltStructure* b, double condition) {
  b->bounded = false;
  if (!(condition <= kMostBoundedCondition)) return;
  RTCBounds r;
  rtcGetSceneBounds(b->scene, &r);
  const float lo[3] = {r.lower_x, r.lower_y, r.lower_z}, hi[3] = {r.upper_x, r.upper_y, r.upper_z};
  double scale = 0;
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || lo[a] > hi[a]) return;
    scale = std::max(
        scale, double(hi[a]) - double(lo[a]) + std::max(std::fabs(double(lo[a])), std::fabs(double(hi[a]))));
  }
  const double margin = 0.01 * scale + 1e-30;
  for (int a = 0; a < 3; ++a) {
    b->lower[a] = std::nextafter(float(double(lo[a]) - margin), -INFINITY);
    b->upper[a] = std::nextafter(float(double(hi[a]) + margin), INFINITY);
  }
  b->reach = float(kFarthestBoundedOrigin * scale);
  b->bounded = std::isfinite(b->reach) && b->reach > 0;
}

// Reads descriptions [begin, end) into `b`'s instances, marking in `changes` (by geometry
// id) what their Embree geometries need: everything for those without one (ids from
// `existing` up).
void readInstances(BuiltStructure* b, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                   uint32_t existing, uint64_t begin, uint64_t end, BottomLevels& bottoms, uint8_t* changes,
                   InstanceSummary& sum) {
  for (uint64_t i = begin; i < end; ++i) {
    D3D12_RAYTRACING_INSTANCE_DESC d = instanceDesc(in, uint32_t(i));
    const uint32_t g = b->geometryOf[i];
    InstanceInfo& inst = b->instances[g];
    const BuiltStructure* blas = bottoms.at(d.AccelerationStructure);
    uint32_t revision = blas ? blas->revision.load(std::memory_order_acquire) : 0;
    uint8_t c = 0;
    // Shown: with a bottom level, and a transform Embree can draw.
    const bool wasShown = g < existing && inst.blas && inst.drawable;
    if (g >= existing) {
      c = kChangeNew | kChangeScene | kChangeTransform | kChangeMask;
    } else {
      if (std::memcmp(inst.objectToWorld, d.Transform, sizeof inst.objectToWorld) != 0) c |= kChangeTransform;
      if (inst.mask != d.InstanceMask) c |= kChangeMask;
      if (inst.blas != blas) {
        c |= kChangeScene;
      } else if (blas && inst.blasRevision != revision) {
        c |= kChangeCommit;
      }
    }
    if (c & kChangeTransform) {
      std::memcpy(inst.objectToWorld, d.Transform, sizeof inst.objectToWorld);
      invert3x4(inst.objectToWorld, inst.worldToObject);
      inst.drawable = embreeInstanceTransform(inst.objectToWorld, inst.embreeTransform);
    }
    const bool shown = blas && inst.drawable;
    if (g >= existing ? !shown : shown != wasShown) c |= shown ? kChangeEnable : kChangeDisable;
    inst.index = uint32_t(i);
    inst.id = d.InstanceID;
    inst.mask = d.InstanceMask;
    inst.contribution = d.InstanceContributionToHitGroupIndex;
    inst.flags = d.Flags;
    inst.blas = blas;
    inst.blasRevision = revision;
    changes[g] = c;
    if (!blas) continue;
    sum.active++;
    sum.condition = std::max(sum.condition, conditionOf(inst));
    sum.hasProcedural |= blas->anyProcedural;
    if ((blas->anyNonOpaqueTriangles && !(inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE)) ||
        (inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE))
      sum.needsFilter = true;
  }
}

// 10 bits of `v` spread to every third bit.
uint32_t spreadBits(uint32_t v) {
  v &= 1023;
  v = (v | v << 16) & 0x030000FF;
  v = (v | v << 8) & 0x0300F00F;
  v = (v | v << 4) & 0x030C30C3;
  v = (v | v << 2) & 0x09249249;
  return v;
}

// Gives descriptions [from, n) the geometry ids [from, n) in the Morton order of their
// origins. Embree's builders visit the instance geometries in the order of the tree they
// build: ids (and geometry objects, made in id order) that follow space keep those
// visits in cache, where the descriptions' own order may be any.
void placeNewGeometries(BuiltStructure* b, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                        uint32_t from, uint32_t n) {
  if (from >= n) return;
  std::vector<float3> origins(n - from);
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (uint32_t i = from; i < n; ++i) {
    D3D12_RAYTRACING_INSTANCE_DESC d = instanceDesc(in, i);
    float o[3] = {d.Transform[0][3], d.Transform[1][3], d.Transform[2][3]};
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(o[a])) o[a] = 0;
      lo[a] = std::min(lo[a], o[a]);
      hi[a] = std::max(hi[a], o[a]);
    }
    origins[i - from] = {o[0], o[1], o[2]};
  }
  float scale[3];
  for (int a = 0; a < 3; ++a) scale[a] = hi[a] > lo[a] ? 1023.0f / (hi[a] - lo[a]) : 0.0f;
  std::vector<uint64_t> keys(n - from);
  for (uint32_t k = 0; k < n - from; ++k) {
    const float3& o = origins[k];
    uint32_t code = spreadBits(uint32_t((o.x - lo[0]) * scale[0])) |
                    spreadBits(uint32_t((o.y - lo[1]) * scale[1])) << 1 |
                    spreadBits(uint32_t((o.z - lo[2]) * scale[2])) << 2;
    keys[k] = uint64_t(code) << 32 | (from + k);
  }
  std::sort(keys.begin(), keys.end());
  b->geometryOf.resize(n);
  for (uint32_t k = 0; k < n - from; ++k) b->geometryOf[uint32_t(keys[k])] = from + k;
}

// Keeps the instances of descriptions [0, n): those whose geometry ids lie at n or past it
// move into the ids the dropped ones free below n; every other geometry from n up goes.
void dropInstances(BuiltStructure* b, uint32_t n) {
  const uint32_t before = uint32_t(b->instances.size());
  std::vector<uint32_t> holes;
  for (uint32_t g = 0; g < n; ++g)
    if (b->instances[g].index >= n) {
      rtcDetachGeometry(b->scene, g);
      holes.push_back(g);
    }
  size_t next = 0;
  for (uint32_t g = n; g < before; ++g) {
    const InstanceInfo& inst = b->instances[g];
    if (inst.index >= n) {
      rtcDetachGeometry(b->scene, g);
      continue;
    }
    const uint32_t to = holes[next++];
    RTCGeometry geom = rtcGetGeometry(b->scene, g);
    rtcRetainGeometry(geom);
    rtcDetachGeometry(b->scene, g);
    rtcAttachGeometryByID(b->scene, geom, to);
    rtcReleaseGeometry(geom);
    b->instances[to] = inst;
    b->geometryOf[inst.index] = to;
  }
  b->instances.resize(n);
  b->geometryOf.resize(n);
}

// Brings `b`'s instances and their Embree geometries (one for each description, every
// instance having one, an inactive one disabled) to the descriptions, then commits the
// scene. Geometries kept from an earlier build get only what changed, so that the scene
// ends as a fresh build of the same descriptions would leave it.
void setInstances(BuiltStructure* b, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                  WorkerPool* workers) {
  RTCDevice device = embreeDevice(b->adapter);
  const uint32_t n = in.NumDescs;
  const uint32_t before = uint32_t(b->instances.size());
  const uint32_t existing = std::min(n, before);
  const int64_t bytesBefore = int64_t(before) * int64_t(sizeof(InstanceInfo) + sizeof(uint32_t)) +
                              int64_t(b->referenced.size() * sizeof(b->referenced[0]));
  if (n < before) dropInstances(b, n);
  placeNewGeometries(b, in, existing, n);
  b->instances.resize(n);
  std::unique_ptr<uint8_t[]> changes(new uint8_t[n ? n : 1]);

  // Reading and comparing is parallel; Embree's geometries are set on this thread.
  uint32_t slots = workers && n > kInstanceGrain ? workers->indexLimit() : 1;
  std::vector<BottomLevels> bottoms(slots, BottomLevels(b->adapter));
  std::vector<InstanceSummary> sums(slots);
  if (slots > 1) {
    workers->run(n, kInstanceGrain, [&](uint64_t begin, uint64_t end, uint32_t worker) {
      readInstances(b, in, existing, begin, end, bottoms[worker], changes.get(), sums[worker]);
    });
  } else {
    readInstances(b, in, existing, 0, n, bottoms[0], changes.get(), sums[0]);
  }

  const bool rayMask = embreeRayMask();
  for (uint32_t g = 0; g < n; ++g) {
    const uint8_t c = changes[g];
    if (!c) continue;
    const InstanceInfo& inst = b->instances[g];
    RTCGeometry geom =
        c & kChangeNew ? rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE) : rtcGetGeometry(b->scene, g);
    if (c & kChangeScene)
      rtcSetGeometryInstancedScene(geom, inst.blas ? inst.blas->scene : emptyScene(device));
    if (c & kChangeTransform)
      rtcSetGeometryTransform(geom, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, inst.embreeTransform);
    if (rayMask && (c & kChangeMask)) rtcSetGeometryMask(geom, inst.mask);
    if (c & (kChangeScene | kChangeTransform | kChangeCommit | (rayMask ? kChangeMask : 0)))
      rtcCommitGeometry(geom);
    // A new geometry starts enabled.
    if (c & kChangeEnable) rtcEnableGeometry(geom);
    if (c & kChangeDisable) rtcDisableGeometry(geom);
    if (c & kChangeNew) {
      rtcAttachGeometryByID(b->scene, geom, g);
      rtcReleaseGeometry(geom);
    }
  }

  // The bottom levels named, each once; those no longer named go.
  std::vector<std::shared_ptr<const BuiltStructure>> referenced;
  for (const BottomLevels& levels : bottoms)
    for (const auto& [address, level] : levels.found())
      if (level) referenced.push_back(level);
  std::sort(referenced.begin(), referenced.end());
  referenced.erase(std::unique(referenced.begin(), referenced.end()), referenced.end());
  b->referenced.swap(referenced);

  b->primitiveCount = 0;
  b->needsFilter = b->hasProcedural = false;
  double condition = 0;
  for (const InstanceSummary& sum : sums) {
    b->primitiveCount += sum.active;
    b->needsFilter |= sum.needsFilter;
    b->hasProcedural |= sum.hasProcedural;
    condition = std::max(condition, sum.condition);
  }
  b->charge(int64_t(n) * int64_t(sizeof(InstanceInfo) + sizeof(uint32_t)) +
            int64_t(b->referenced.size() * sizeof(b->referenced[0])) - bytesBefore);
  rtcCommitScene(b->scene);
  setTopBounds(b, condition);
}

std::shared_ptr<BuiltStructure> buildTop(AdapterRecord* adapter,
                                         const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                                         WorkerPool* workers) {
  auto b = newStructure(adapter, true, in.Flags);
  setInstances(b.get(), in, workers);
  return b;
}

// The top level at `address` that a build of `in` may take over: of this adapter, built
// with the same flags and held by no other address (a copy or compaction shares it).
std::shared_ptr<const BuiltStructure> reusableTop(
    AdapterRecord* adapter, uint64_t address,
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
  std::shared_ptr<const BuiltStructure> at = structureAt(address);
  auto flags = in.Flags & ~D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  if (!at || !at->top || at->adapter != adapter || at->flags != flags || !onlyHere(*at)) return nullptr;
  return at;
}

uint64_t compactedSizeOf(const BuiltStructure& b) {
  return (128 + uint64_t(b.primitiveCount) * 32 + 63) & ~uint64_t(63);
}

}  // namespace

BuiltStructure::BuiltStructure(AdapterRecord* adapter, bool top) : adapter(adapter), top(top) {}

BuiltStructure::~BuiltStructure() {
  if (scene) rtcReleaseScene(scene);
  charge(-charged_);
  // Embree's builders allocate on many threads; the heaps keep what a large build gave
  // back unless asked to return it.
  if (!top && primitiveCount >= kTrimPrimitives) malloc_trim(0);
}

void BuiltStructure::charge(int64_t bytes) {
  charged_ += bytes;
  adapter->charge(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, bytes);
}

RTCDevice embreeDevice(AdapterRecord* adapter) {
  if (void* d = adapter->embree.load(std::memory_order_acquire)) return static_cast<RTCDevice>(d);
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (void* d = adapter->embree.load(std::memory_order_relaxed)) return static_cast<RTCDevice>(d);
  RTCDevice d = rtcNewDevice(nullptr);
  rtcSetDeviceMemoryMonitorFunction(d, memoryMonitor, adapter);
  rtcSetDeviceErrorFunction(d, embreeError, adapter);
  adapter->embree.store(d, std::memory_order_release);
  return d;
}

bool missesTopBoundsAxisByAxis(const BuiltStructure& b, const float origin[3], const float direction[3],
                               float tMin, float tMax) {
  float t0 = tMin, t1 = tMax;
  for (int a = 0; a < 3; ++a) {
    const float o = origin[a], d = direction[a];
    if (d == 0.0f) {
      if (o < b.lower[a] || o > b.upper[a]) return true;
      continue;
    }
    // Also false for NaNs and infinities.
    if (!(std::fabs(d) >= 1e-20f && std::fabs(d) <= 3e38f)) return false;
    const float inverse = 1.0f / d;
    float near = (b.lower[a] - o) * inverse, far = (b.upper[a] - o) * inverse;
    if (d < 0.0f) std::swap(near, far);
    t0 = std::max(t0, near);
    t1 = std::min(t1, far);
  }
  return t0 > t1;
}

void missesTopBoundsOfRays(const BuiltStructure& b, const RayDesc* rays, uint32_t n, bool* out) {
  static_assert(sizeof(RayDesc) == 32 && offsetof(RayDesc, TMin) == 12 &&
                offsetof(RayDesc, Direction) == 16 && offsetof(RayDesc, TMax) == 28);
  auto one = [&](const RayDesc& r) {
    const float o[3] = {r.Origin.x, r.Origin.y, r.Origin.z},
                d[3] = {r.Direction.x, r.Direction.y, r.Direction.z};
    return missesTopBounds(b, o, d, r.TMin, r.TMax);
  };
  uint32_t i = 0;
  if (b.bounded) {
    const __m128 sign = _mm_set1_ps(-0.0f), reach = _mm_set1_ps(b.reach), tiny = _mm_set1_ps(1e-20f),
                 huge = _mm_set1_ps(3e38f), unit = _mm_set1_ps(1.0f);
    const __m128 lower[3] = {_mm_set1_ps(b.lower[0]), _mm_set1_ps(b.lower[1]), _mm_set1_ps(b.lower[2])};
    const __m128 upper[3] = {_mm_set1_ps(b.upper[0]), _mm_set1_ps(b.upper[1]), _mm_set1_ps(b.upper[2])};
    for (; i + 4 <= n; i += 4) {
      __m128 ox = _mm_loadu_ps(&rays[i].Origin.x), oy = _mm_loadu_ps(&rays[i + 1].Origin.x),
             oz = _mm_loadu_ps(&rays[i + 2].Origin.x), tMin = _mm_loadu_ps(&rays[i + 3].Origin.x);
      __m128 dx = _mm_loadu_ps(&rays[i].Direction.x), dy = _mm_loadu_ps(&rays[i + 1].Direction.x),
             dz = _mm_loadu_ps(&rays[i + 2].Direction.x), tMax = _mm_loadu_ps(&rays[i + 3].Direction.x);
      _MM_TRANSPOSE4_PS(ox, oy, oz, tMin);
      _MM_TRANSPOSE4_PS(dx, dy, dz, tMax);
      const __m128 o[3] = {ox, oy, oz}, d[3] = {dx, dy, dz};
      // The lanes' own rays: ordered interval, origin near, every component invertible.
      __m128 lanes = _mm_cmple_ps(tMin, tMax);
      __m128 enter = _mm_set1_ps(-INFINITY), leave = _mm_set1_ps(INFINITY);
      for (int a = 0; a < 3; ++a) {
        const __m128 magnitude = _mm_andnot_ps(sign, d[a]);
        lanes = _mm_and_ps(lanes, _mm_cmple_ps(_mm_andnot_ps(sign, o[a]), reach));
        lanes = _mm_and_ps(lanes, _mm_and_ps(_mm_cmpge_ps(magnitude, tiny), _mm_cmple_ps(magnitude, huge)));
        const __m128 inverse = _mm_div_ps(unit, d[a]);
        const __m128 near = _mm_mul_ps(_mm_sub_ps(lower[a], o[a]), inverse);
        const __m128 far = _mm_mul_ps(_mm_sub_ps(upper[a], o[a]), inverse);
        enter = _mm_max_ps(enter, _mm_min_ps(near, far));
        leave = _mm_min_ps(leave, _mm_max_ps(near, far));
      }
      const __m128 t0 = _mm_max_ps(tMin, enter), t1 = _mm_min_ps(tMax, leave);
      const int ready = _mm_movemask_ps(lanes), missed = _mm_movemask_ps(_mm_cmpgt_ps(t0, t1));
      if (ready == 0xF) {
        for (int k = 0; k < 4; ++k) out[i + k] = (missed >> k & 1) != 0;
        continue;
      }
      for (int k = 0; k < 4; ++k) out[i + k] = (ready >> k & 1) ? (missed >> k & 1) != 0 : one(rays[i + k]);
    }
  }
  for (; i < n; ++i) out[i] = one(rays[i]);
}

bool embreeRayMask() {
  static bool supported = [] {
    RTCDevice d = rtcNewDevice(nullptr);
    bool s = rtcGetDeviceProperty(d, RTC_DEVICE_PROPERTY_RAY_MASK_SUPPORTED) != 0;
    rtcReleaseDevice(d);
    return s;
  }();
  return supported;
}

void failEmbreeAllocations(bool fail) {
  g_failAllocations = fail;
}

std::shared_ptr<const BuiltStructure> structureAt(uint64_t address) {
  if (!address) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.records.find(address);
  return it != r.records.end() ? it->second.built : nullptr;
}

void holdStructuresIn(uint64_t begin, uint64_t end) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  uint64_t& known = r.buffers[begin];
  known = std::max(known, end);
}

void forgetStructures(uint64_t begin, uint64_t end) {
  std::vector<std::shared_ptr<const BuiltStructure>> gone;  // released outside the lock
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (auto buffer = r.buffers.find(begin); buffer != r.buffers.end() && buffer->second == end)
      r.buffers.erase(buffer);
    auto from = r.records.lower_bound(begin), to = r.records.lower_bound(end);
    for (auto it = from; it != to; ++it) {
      if (it->second.built) --it->second.built->homes;
      gone.push_back(std::move(it->second.built));
    }
    r.records.erase(from, to);
  }
}

size_t structureCount() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.records.size();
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
  // The layer's data lives with Embree; the buffer is sized like a GPU's.
  info->ResultDataMaxSizeInBytes = roundUp(256 + primitives * 64);
  info->ScratchDataSizeInBytes = roundUp(256 + primitives * 16);
  info->UpdateScratchDataSizeInBytes = info->ScratchDataSizeInBytes;
}

bool buildStructure(AdapterRecord* adapter, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC& desc,
                    const D3D12_RAYTRACING_GEOMETRY_DESC* geometries, WorkerPool* workers) {
  if (!desc.DestAccelerationStructureData) {
    log("BuildRaytracingAccelerationStructure without a destination; skipped");
    return false;
  }
  const auto& in = desc.Inputs;
  bool top = in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  bool update = in.Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  const uint64_t dst = desc.DestAccelerationStructureData;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO sizes{};
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS sized = in;  // the geometries come apart
  if (!top) {
    sized.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    sized.pGeometryDescs = geometries;
  }
  prebuildInfo(sized, &sizes);
  const uint64_t extent = sizes.ResultDataMaxSizeInBytes;
  uint64_t src = update && desc.SourceAccelerationStructureData ? desc.SourceAccelerationStructureData
                                                                : desc.DestAccelerationStructureData;
  RTCDevice device = embreeDevice(adapter);
  rtcGetDeviceError(device);  // this thread's earlier error, if any, is not this build's
  if (update) {
    std::shared_ptr<const BuiltStructure> from = structureAt(src);
    if (!from || from->top != top || from->adapter != adapter ||
        !(from->flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE)) {
      log("BuildRaytracingAccelerationStructure: update of a structure not built to allow it; skipped");
      return false;
    }
    // In place when no copy shares the build; else the update is a fresh build.
    if (!top && src == desc.DestAccelerationStructureData && onlyHere(*from)) {
      auto* b = const_cast<BuiltStructure*>(from.get());
      if (refitBottom(b, in, geometries)) {
        b->revision.fetch_add(1, std::memory_order_release);
        if (rtcGetDeviceError(device) == RTC_ERROR_NONE) return true;
        setStructure(dst, extent, nullptr);
        return false;
      }
    }
  }
  // A top level, updated or not, takes over the instances of the one its destination holds.
  if (std::shared_ptr<const BuiltStructure> into =
          top ? reusableTop(adapter, desc.DestAccelerationStructureData, in) : nullptr) {
    auto* b = const_cast<BuiltStructure*>(into.get());
    setInstances(b, in, workers);
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
      setStructure(dst, extent, nullptr);
      return false;
    }
    b->compactedSize = compactedSizeOf(*b);
    setStructure(dst, extent, std::move(into));  // the same build, over its new size
    return true;
  }
  std::shared_ptr<BuiltStructure> built =
      top ? buildTop(adapter, in, workers) : buildBottom(adapter, in, geometries);
  if (!built || rtcGetDeviceError(device) != RTC_ERROR_NONE) {
    setStructure(dst, extent, nullptr);
    return false;
  }
  built->compactedSize = compactedSizeOf(*built);
  built->flags &= ~D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  setStructure(dst, extent, std::move(built));
  return true;
}

void emitPostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC& desc,
                       uint32_t count, const D3D12_GPU_VIRTUAL_ADDRESS* sources) {
  auto* out = reinterpret_cast<uint8_t*>(desc.DestBuffer);
  if (!out) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<const BuiltStructure> b = structureAt(sources[i]);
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
  std::shared_ptr<const BuiltStructure> from = structureAt(src);
  if (!dst || !from) {
    log("CopyRaytracingAccelerationStructure from something not a structure; skipped");
    return false;
  }
  const uint64_t extent =
      mode == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_COMPACT ? from->compactedSize : extentAt(src);
  setStructure(dst, extent, std::move(from));  // shared; an update of either builds afresh
  return true;
}

}  // namespace swd
