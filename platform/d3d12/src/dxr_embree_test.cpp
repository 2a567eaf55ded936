// DispatchRays against Embree driven directly with the same data: rotated, mirrored and
// non-uniformly scaled instances, 16-bit indices, a 24-byte vertex stride, a geometry
// transform, masks, instance and ray flags, and an alpha-tested any-hit reading its
// texture through a local descriptor table and a static sampler. Every ray must give the
// same hit, ids, t and barycentrics to the bit.
#include <gtest/gtest.h>

#include <embree3/rtcore.h>

#include <swd/raytracing.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "test_device.h"

namespace swd::test {
namespace {

// Copied byte for byte into the buffer that rayGen reads as StructuredBuffer<Ray>, so a change of
// layout reaches both sides at once.
struct Ray {
  float3 origin, direction;
  uint32_t flags, mask;
};
// Serves as ray payload, as element of the output buffer and as the reference's result. A miss has
// hit 0, and the test then looks at no other field.
struct Hit {
  uint32_t hit, instanceIndex, instanceID, geometry, primitive, hitKind;
  float t, u, v;
};
using Attr = BuiltInTriangleIntersectionAttributes;

constexpr uint32_t kAlpha = 8;  // the alpha texture is kAlpha x kAlpha

// Vertices of 24 bytes: position, then texture coordinates and a pad.
struct Vertex {
  float3 p;
  float u, v, pad;
};

// The barycentrics weigh the second and third vertex, and the first gets the rest. For the quad's
// first triangle, with texture coordinates (0,0), (0,1), (1,0), the weights 0.25 and 0.5 give u =
// 0.5 and v = 0.25. Vertices are taken three per primitive, so this holds only for geometry
// without indices. Both sides call it, which keeps their rounding the same.
float2 uvAt(const Vertex* v, uint32_t primitive, float b1, float b2) {
  const Vertex &a = v[3 * primitive], &b = v[3 * primitive + 1], &c = v[3 * primitive + 2];
  return {a.u + (b.u - a.u) * b1 + (c.u - a.u) * b2, a.v + (b.v - a.v) * b1 + (c.v - a.v) * b2};
}
// Point sampling with wrap addressing, as the static sampler does it. The second modulo brings
// negative remainders back into range: u = -0.01 gives floor(-0.08) = -1 and then texel 7, while u
// = 1 gives 8 and then texel 0. The threshold of 128 matches the shader's 0.5, as 127/255 is below
// a half and 128/255 above it.
bool opaqueTexel(const uint8_t* alpha, float2 uv) {
  int x = int(std::floor(uv.x * float(kAlpha))), y = int(std::floor(uv.y * float(kAlpha)));
  x = ((x % int(kAlpha)) + int(kAlpha)) % int(kAlpha);
  y = ((y % int(kAlpha)) + int(kAlpha)) % int(kAlpha);
  return alpha[y * kAlpha + x] >= 128;
}

// --- the device side ---

void rayGen(RayGenContext& c) {
  auto rays = c.srv<StructuredBuffer<Ray>>(0);
  auto scene = c.srv<RaytracingAccelerationStructure>(1);
  auto out = c.uav<RWStructuredBuffer<Hit>>(0);
  uint32_t i = c.DispatchRaysIndex().x;
  Ray r = rays[i];
  // Zeroed before the trace, so a missed ray writes zeros throughout; miss itself sets only the
  // hit field.
  Hit h{};
  // The hit record is the instance's contribution plus 1 times the geometry index. Mesh instances
  // contribute 0 and use record 0; quad instances contribute 1, so the alpha quad uses record 1
  // and the solid quad record 2. The t range of 0 to 100 has to equal the one in Reference::trace.
  c.TraceRay(scene, r.flags, r.mask, 0, 1, 0, RayDesc{r.origin, 0.0f, r.direction, 100.0f}, h);
  out[i] = h;
}
void closestHit(HitContext& c, Hit& h, const Attr& a) {
  h = {1,           c.InstanceIndex(), c.InstanceID(),   c.GeometryIndex(), c.PrimitiveIndex(),
       c.HitKind(), c.RayTCurrent(),   a.barycentrics.x, a.barycentrics.y};
}
// Local table: t0 space 1 the alpha texture, t1 space 1 the vertices; static sampler s0 space 1.
void alphaTest(AnyHitContext& c, Hit&, const Attr& a) {
  auto vertices = c.srv<StructuredBuffer<Vertex>>(1, 1);
  auto alpha = c.srv<Texture2D<float>>(0, 1);
  float2 uv = uvAt(vertices.data, c.PrimitiveIndex(), a.barycentrics.x, a.barycentrics.y);
  // Returning without IgnoreHit accepts the candidate, so only transparent texels need an action.
  // Geometry that counts as opaque never gets here.
  if (alpha.SampleLevel(c.sampler(0, 1), uv, 0) < 0.5f) {
    c.IgnoreHit();
    return;
  }
}
void miss(MissContext&, Hit& h) {
  h.hit = 0;
}
// These names are the exports that the hit groups and the shader table look up, so a renamed entry
// has to be renamed there too.
const ShaderEntry kEntries[] = {rayGenerationEntry<&rayGen>("rayGen"),
                                closestHitEntry<&closestHit>("closestHit"),
                                anyHitEntry<&alphaTest>("alphaTest"), missEntry<&miss>("miss")};
const ShaderLibrary kLibrary = makeLibrary(kEntries);

// --- the scene, shared by both sides ---

struct InstanceSpec {
  // Object to world, three rows of four with the translation at 3, 7 and 11. The D3D12 instance
  // description and Embree's row-major 3x4 format share this layout, so it is passed to both
  // unconverted.
  float transform[12];
  uint32_t blas;  // 0: the indexed mesh, 1: the alpha quad and a solid one
  uint32_t id, mask, contribution, flags;
};

struct Scene {
  std::vector<Vertex> meshVertices;  // indexed, 16-bit indices
  std::vector<uint16_t> meshIndices;
  // Scales x by 1.5 and y by 0.5, then shifts by (0.25, -0.5, 0): the corner (1, 1, 0) lands on
  // (1.75, 0, 0). The device gets it as the geometry's Transform3x4, while the reference applies
  // it to the positions beforehand.
  float meshTransform[12] = {1.5f, 0, 0, 0.25f, 0, 0.5f, 0, -0.5f, 0, 0, 1, 0};
  std::vector<Vertex> alphaVertices, solidVertices;  // not indexed
  uint8_t alpha[kAlpha * kAlpha];
  std::vector<InstanceSpec> instances;

  Scene() {
    // A bumpy 6 x 6 grid in the xy plane.
    for (int y = 0; y <= 6; ++y)
      for (int x = 0; x <= 6; ++x)
        meshVertices.push_back({{x / 3.0f - 1, y / 3.0f - 1, 0.2f * std::sin(float(x * y))}, 0, 0, 0});
    for (uint16_t y = 0; y < 6; ++y)
      for (uint16_t x = 0; x < 6; ++x) {
        // Rows hold 7 vertices. The cell x = 2, y = 1 has corners 9, 10, 16 and 17 and gives the
        // triangles 9, 16, 10 and 10, 16, 17.
        uint16_t a = uint16_t(y * 7 + x), b = uint16_t(a + 1), c = uint16_t(a + 7), d = uint16_t(c + 1);
        meshIndices.insert(meshIndices.end(), {a, c, b, b, c, d});
      }
    auto quad = [](std::vector<Vertex>& out, float z) {
      Vertex q[4] = {
          {{-1, -1, z}, 0, 0, 0}, {{1, -1, z}, 1, 0, 0}, {{-1, 1, z}, 0, 1, 0}, {{1, 1, z}, 1, 1, 0}};
      // The same winding as the grid's cells. Without a transform, both triangles show their front
      // to a ray travelling towards +z, which is the way makeRays sends them.
      for (int k : {0, 2, 1, 1, 2, 3}) out.push_back(q[k]);
    };
    quad(alphaVertices, 0);
    quad(solidVertices, 0.5f);
    // A texel is a hole where x + y is divisible by 3: (0,0) and (2,1) are transparent, (1,0) is
    // opaque.
    for (uint32_t i = 0; i < kAlpha * kAlpha; ++i) alpha[i] = ((i % kAlpha) + (i / kAlpha)) % 3 ? 255 : 0;
    float c = std::cos(0.7f), s = std::sin(0.7f);
    auto add = [&](std::initializer_list<float> m, uint32_t blas, uint32_t mask, uint32_t contribution,
                   uint32_t flags) {
      InstanceSpec spec{};
      std::copy(m.begin(), m.end(), spec.transform);
      spec.blas = blas;
      // Starting at 100 keeps the id different from the instance's index, so a mix-up of
      // InstanceID and InstanceIndex shows up in the comparison.
      spec.id = 100 + uint32_t(instances.size());
      spec.mask = mask;
      spec.contribution = contribution;
      spec.flags = flags;
      instances.push_back(spec);
    };
    // The order of these calls fixes the instance indices. The masks overlap in part, so a ray
    // with mask 0x06 can meet instances 1, 3 and 4 but neither 0 nor 2.
    add({c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 3}, 0, 0x01, 0, 0);        // rotated
    add({-1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 4}, 0, 0x02, 0, 0);        // mirrored
    add({2, 0, 0, -3, 0, 0.5f, 0, 0.5f, 0, 0, 3, 5}, 1, 0x01, 1, 0);  // scaled
    add({c, 0, s, 0, 0, 1, 0, 2.5f, -s, 0, c, 6}, 1, 0x04, 1,
        D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_FRONT_COUNTERCLOCKWISE);  // rotated, flipped
    // Forced opaque, so its alpha quad is hit even where the texture has holes, and with culling
    // disabled the ray's face-culling flags don't touch it.
    add({1, 0, 0, 0, 0, 1, 0, -2.5f, 0, 0, 1, 7}, 1, 0x03, 1,
        D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE | D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE);
  }
  // For the mesh these are the raw vertices, with neither indices nor geometry transform applied,
  // so the triangle lookups use this only for the quads.
  const Vertex* geometryVertices(uint32_t blas, uint32_t geometry) const {
    return blas == 0 ? meshVertices.data() : geometry == 0 ? alphaVertices.data() : solidVertices.data();
  }
  bool geometryOpaque(uint32_t blas, uint32_t geometry) const { return !(blas == 1 && geometry == 0); }
};

float3 transformPoint(const float* m, const float3& p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

// Rays from in front of the scene towards a random instance, so that most of them hit.
std::vector<Ray> makeRays(const Scene& scene, uint32_t n) {
  // A fixed seed, so a failing ray number names the same ray on the next run with the same
  // standard library.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> box(-4, 4), unit(-1, 1);
  const uint32_t flagSets[] = {RAY_FLAG_NONE,
                               RAY_FLAG_CULL_BACK_FACING_TRIANGLES,
                               RAY_FLAG_CULL_FRONT_FACING_TRIANGLES,
                               RAY_FLAG_FORCE_OPAQUE,
                               RAY_FLAG_CULL_OPAQUE,
                               RAY_FLAG_CULL_NON_OPAQUE};
  const uint32_t masks[] = {0xFF, 0x01, 0x02, 0x04, 0x06};
  std::vector<Ray> rays(n);
  for (Ray& r : rays) {
    // Braced lists are evaluated left to right, so the order of the random draws is fixed. Origins
    // lie at z from -4 to -2 and targets at 2 or more, so the direction is never zero and points
    // towards +z.
    r.origin = {box(random), box(random), -3.0f + box(random) * 0.25f};
    const float* m = scene.instances[random() % scene.instances.size()].transform;
    float3 target{m[3] + unit(random) * 1.5f, m[7] + unit(random) * 1.5f, m[11] + unit(random)};
    r.direction = normalize(target - r.origin);
    r.flags = flagSets[random() % std::size(flagSets)];
    r.mask = masks[random() % std::size(masks)];
  }
  return rays;
}

// --- Embree directly, with DXR's rules written out in the filter ---

struct ReferenceQuery {
  RTCIntersectContext context;  // first: the filter casts back from it
  const Scene* scene;
  const Ray* ray;
  // Set when the Embree library in use has no ray masks; the filter then compares the masks
  // itself.
  bool maskInFilter;
};

// The triangle's object-space vertices, from the scene as the caller gave it.
void objectTriangle(const Scene& scene, uint32_t blas, uint32_t geometry, uint32_t primitive, float3 v[3]) {
  // The geometry transform is applied by the same function that Reference uses for Embree's
  // positions, so both see identical coordinates. For a quad, primitive 1 takes vertices 3, 4 and
  // 5.
  for (int k = 0; k < 3; ++k)
    v[k] = blas == 0 ? transformPoint(scene.meshTransform,
                                      scene.meshVertices[scene.meshIndices[3 * primitive + k]].p)
                     : scene.geometryVertices(blas, geometry)[3 * primitive + k].p;
}

// Clockwise seen from the ray origin is the front; the instance may say counter-clockwise.
bool frontFace(const ReferenceQuery& q, const InstanceSpec& inst, uint32_t geometry, uint32_t primitive) {
  const float* m = inst.transform;
  float3 r0{m[0], m[1], m[2]}, r1{m[4], m[5], m[6]}, r2{m[8], m[9], m[10]};
  // Brings the ray direction into object space by the inverse's formula, cofactors over
  // determinant, since facing is defined there and a mirroring instance must not flip it. The
  // transform must be invertible.
  float3x3 adjugateRows{{cross(r1, r2), cross(r2, r0), cross(r0, r1)}};
  float det = dot(r0, cross(r1, r2));
  // The determinant's sign matters: for the mirrored instance a world direction of (0,0,1) gives
  // (0,0,-1) from the cofactors, and dividing by -1 restores (0,0,1). Without the division, front
  // and back would swap there.
  float3 objectDirection = mul(q.ray->direction, adjugateRows) * (1.0f / det);
  float3 v[3];
  objectTriangle(*q.scene, inst.blas, geometry, primitive, v);
  // The quad's first triangle has edges (0,2,0) and (2,0,0) and thus the normal (0,0,-4). Against
  // a direction of (0,0,1) that gives -4, a front face.
  bool front = dot(cross(v[1] - v[0], v[2] - v[0]), objectDirection) < 0;
  return inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_FRONT_COUNTERCLOCKWISE ? !front : front;
}

// Embree calls this for each candidate hit. Clearing valid[0] rejects the candidate and traversal
// goes on behind it; leaving it set accepts it as the closest so far. Rays are traced one at a
// time, so only lane 0 is in use.
void referenceFilter(const RTCFilterFunctionNArguments* a) {
  if (!a->valid[0]) return;
  auto& q = *reinterpret_cast<const ReferenceQuery*>(a->context);
  uint32_t instance = RTCHitN_instID(a->hit, a->N, 0, 0), geometry = RTCHitN_geomID(a->hit, a->N, 0);
  uint32_t primitive = RTCHitN_primID(a->hit, a->N, 0);
  const InstanceSpec& inst = q.scene->instances[instance];
  uint32_t flags = q.ray->flags;
  auto reject = [&] { a->valid[0] = 0; };
  if (q.maskInFilter && !(inst.mask & q.ray->mask)) return reject();
  // The instance flag switches off face culling only; the opacity culling below still applies.
  if (!(inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE)) {
    bool front = frontFace(q, inst, geometry, primitive);
    if ((front && (flags & RAY_FLAG_CULL_FRONT_FACING_TRIANGLES)) ||
        (!front && (flags & RAY_FLAG_CULL_BACK_FACING_TRIANGLES)))
      return reject();
  }
  // Opacity is settled before it is used for culling: the geometry's own flag first, then the
  // instance's and the ray's override. The alpha quad of the last instance is therefore dropped by
  // RAY_FLAG_CULL_OPAQUE and kept by RAY_FLAG_CULL_NON_OPAQUE.
  bool opaque = q.scene->geometryOpaque(inst.blas, geometry);
  if (inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE) opaque = true;
  if (flags & RAY_FLAG_FORCE_OPAQUE) opaque = true;
  if ((opaque && (flags & RAY_FLAG_CULL_OPAQUE)) || (!opaque && (flags & RAY_FLAG_CULL_NON_OPAQUE)))
    return reject();
  if (!opaque) {
    // Only the alpha quad can be non-opaque here, and it has no indices, as uvAt requires.
    // Embree's u and v weigh the second and third vertex, like DXR's barycentrics.
    float2 uv = uvAt(q.scene->geometryVertices(inst.blas, geometry), primitive, RTCHitN_u(a->hit, a->N, 0),
                     RTCHitN_v(a->hit, a->N, 0));
    if (!opaqueTexel(q.scene->alpha, uv)) return reject();
  }
}

// Members are initialised in order of declaration: device has to come before rayMask, which
// queries it.
struct Reference {
  RTCDevice device = rtcNewDevice(nullptr);
  std::vector<RTCScene> bottoms;
  RTCScene top = nullptr;
  // Embree reads these arrays in place, so they must neither change nor move once attached, and
  // must outlive the scenes.
  std::vector<float> meshPositions, alphaPositions, solidPositions;
  std::vector<uint32_t> meshIndices, quadIndices{0, 1, 2, 3, 4, 5};
  bool rayMask = rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_RAY_MASK_SUPPORTED) != 0;

  RTCScene newScene() {
    RTCScene s = rtcNewScene(device);
    // Without this flag Embree ignores a filter given through the intersect context.
    rtcSetSceneFlags(s, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_MEDIUM);
    return s;
  }
  void attach(RTCScene scene, uint32_t id, const std::vector<float>& positions,
              const std::vector<uint32_t>& indices) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // The positions end with one float of padding, which the count leaves out: the mesh's 49
    // vertices make 148 floats, and 147 / 3 is 49 again.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions.data(), 0, 12,
                               (positions.size() - 1) / 3);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0, 12,
                               indices.size() / 3);
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_MEDIUM);
    rtcCommitGeometry(g);
    // The id must equal the geometry's place in the device's bottom level, because the ids of both
    // sides are compared and opacity is looked up by it.
    rtcAttachGeometryByID(scene, g, id);
    // The scene holds its own reference from here on.
    rtcReleaseGeometry(g);
  }
  explicit Reference(const Scene& scene) {
    for (const Vertex& v : scene.meshVertices) {
      float3 p = transformPoint(scene.meshTransform, v.p);
      meshPositions.insert(meshPositions.end(), {p.x, p.y, p.z});
    }
    for (const Vertex& v : scene.alphaVertices)
      alphaPositions.insert(alphaPositions.end(), {v.p.x, v.p.y, v.p.z});
    for (const Vertex& v : scene.solidVertices)
      solidPositions.insert(solidPositions.end(), {v.p.x, v.p.y, v.p.z});
    // Embree loads a vertex as four floats, so the last one needs four readable bytes behind it.
    // This has to come before attach, which takes the arrays' addresses.
    for (auto* p : {&meshPositions, &alphaPositions, &solidPositions}) p->push_back(0);  // read past the end
    // Widens the 16-bit indices to the 32-bit ones that RTC_FORMAT_UINT3 asks for.
    meshIndices.assign(scene.meshIndices.begin(), scene.meshIndices.end());
    bottoms = {newScene(), newScene()};
    attach(bottoms[0], 0, meshPositions, meshIndices);
    attach(bottoms[1], 0, alphaPositions, quadIndices);
    attach(bottoms[1], 1, solidPositions, quadIndices);
    // An instanced scene has to be committed before the scene that holds its instances.
    for (RTCScene b : bottoms) rtcCommitScene(b);
    top = newScene();
    for (uint32_t i = 0; i < scene.instances.size(); ++i) {
      const InstanceSpec& inst = scene.instances[i];
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(g, bottoms[inst.blas]);
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, inst.transform);
      if (rayMask) rtcSetGeometryMask(g, inst.mask);
      rtcCommitGeometry(g);
      // Attached under its index, so Embree's instID can be compared with InstanceIndex() and used
      // to look up the InstanceSpec.
      rtcAttachGeometryByID(top, g, i);
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(top);
  }
  ~Reference() {
    // The body runs before the members are destroyed, so the shared vertex and index arrays are
    // still there while the scenes go.
    rtcReleaseScene(top);
    for (RTCScene b : bottoms) rtcReleaseScene(b);
    rtcReleaseDevice(device);
  }
  Hit trace(const Scene& scene, const Ray& r) {
    ReferenceQuery q;
    rtcInitIntersectContext(&q.context);
    q.context.filter = referenceFilter;
    q.scene = &scene;
    q.ray = &r;
    q.maskInFilter = !rayMask;
    RTCRayHit rh;
    // In RTCRay's order: origin, near distance, direction, time, far distance, mask, id and flags.
    // Where the filter tests the mask, the ray carries all bits.
    rh.ray = {r.origin.x,
              r.origin.y,
              r.origin.z,
              0.0f,
              r.direction.x,
              r.direction.y,
              r.direction.z,
              0,
              100.0f,
              rayMask ? r.mask : ~0u,
              0,
              0};
    // Embree writes these fields only on a hit, so the invalid id is how a miss is recognised
    // afterwards.
    rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    if (r.mask) rtcIntersect1(top, &q.context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
    const InstanceSpec& inst = scene.instances[rh.hit.instID[0]];
    // Embree reports no hit kind, so the facing is computed again with the rule the filter culls
    // by.
    bool front = frontFace(q, inst, rh.hit.geomID, rh.hit.primID);
    return {1,
            rh.hit.instID[0],
            inst.id,
            rh.hit.geomID,
            rh.hit.primID,
            front ? uint32_t(HIT_KIND_TRIANGLE_FRONT_FACE) : uint32_t(HIT_KIND_TRIANGLE_BACK_FACE),
            rh.ray.tfar,
            rh.hit.u,
            rh.hit.v};
  }
};

// --- the device, from the same scene ---

struct DeviceScene {
  // Declared first and so destroyed last: the device outlives the objects made from it below.
  TestDevice t;
  // Owns what upload and build create; the raw pointers they return stay valid as long as this
  // DeviceScene.
  std::deque<Ref<ID3D12Resource>> keep;
  Ref<ID3D12RootSignature> global, local;
  Ref<ID3D12StateObject> pipeline;
  Ref<ID3D12DescriptorHeap> heap;
  ID3D12Resource* tlas = nullptr;

  ID3D12Resource* upload(const void* data, size_t size) {
    keep.emplace_back();
    keep.back().p = t.buffer(size, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    // Never unmapped, which D3D12 allows for upload heaps.
    keep.back()->Map(0, nullptr, &p);
    std::memcpy(p, data, size);
    return keep.back().get();
  }
  ID3D12Resource* build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    keep.emplace_back();
    keep.back().p = t.accelerationStructure(in);
    return keep.back().get();
  }
  static D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottom(const D3D12_RAYTRACING_GEOMETRY_DESC* g,
                                                                     uint32_t n) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    in.NumDescs = n;
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // Only the pointer is stored, so the descriptions have to live until build has returned.
    in.pGeometryDescs = g;
    return in;
  }
  static D3D12_RAYTRACING_GEOMETRY_DESC triangles(ID3D12Resource* vb, uint32_t vertices, bool opaque) {
    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g.Flags = opaque ? D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE : D3D12_RAYTRACING_GEOMETRY_FLAG_NONE;
    g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    g.Triangles.VertexCount = vertices;
    // The position is at the start of Vertex, so the buffer's address serves unchanged and the
    // stride steps over the texture coordinates and the pad. The index fields stay zero, which
    // means no indices unless the caller fills them in.
    g.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress(), sizeof(Vertex)};
    return g;
  }

  explicit DeviceScene(const Scene& scene) {
    ID3D12Resource* meshVb = upload(scene.meshVertices.data(), scene.meshVertices.size() * sizeof(Vertex));
    ID3D12Resource* meshIb = upload(scene.meshIndices.data(), scene.meshIndices.size() * 2);
    ID3D12Resource* transform = upload(scene.meshTransform, sizeof scene.meshTransform);
    ID3D12Resource* alphaVb = upload(scene.alphaVertices.data(), scene.alphaVertices.size() * sizeof(Vertex));
    ID3D12Resource* solidVb = upload(scene.solidVertices.data(), scene.solidVertices.size() * sizeof(Vertex));
    D3D12_RAYTRACING_GEOMETRY_DESC mesh = triangles(meshVb, uint32_t(scene.meshVertices.size()), true);
    mesh.Triangles.IndexFormat = DXGI_FORMAT_R16_UINT;
    mesh.Triangles.IndexCount = uint32_t(scene.meshIndices.size());
    mesh.Triangles.IndexBuffer = meshIb->GetGPUVirtualAddress();
    mesh.Triangles.Transform3x4 = transform->GetGPUVirtualAddress();
    D3D12_RAYTRACING_GEOMETRY_DESC quads[2] = {triangles(alphaVb, 6, false), triangles(solidVb, 6, true)};
    // The order matches InstanceSpec::blas, and the order within quads decides the geometry
    // indices: 0 for alpha, 1 for solid.
    ID3D12Resource* bottoms[2] = {build(bottom(&mesh, 1)), build(bottom(quads, 2))};
    std::vector<D3D12_RAYTRACING_INSTANCE_DESC> descs(scene.instances.size());
    for (size_t i = 0; i < descs.size(); ++i) {
      const InstanceSpec& s = scene.instances[i];
      std::memcpy(descs[i].Transform, s.transform, sizeof s.transform);
      descs[i].InstanceID = s.id;
      descs[i].InstanceMask = s.mask;
      descs[i].InstanceContributionToHitGroupIndex = s.contribution;
      descs[i].Flags = s.flags;
      descs[i].AccelerationStructure = bottoms[s.blas]->GetGPUVirtualAddress();
    }
    ID3D12Resource* instances = upload(descs.data(), descs.size() * sizeof descs[0]);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top{};
    top.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    top.NumDescs = UINT(descs.size());
    top.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    top.InstanceDescs = instances->GetGPUVirtualAddress();
    tlas = build(top);

    // The alpha texture and the quad's vertices, in the table of the hit records.
    keep.emplace_back();
    keep.back().p = t.texture(DXGI_FORMAT_R8_UNORM, kAlpha, kAlpha);
    ID3D12Resource* alpha = keep.back().get();
    // UpdateSubresources only records the copy on the list, so staging has to live until t.run()
    // below.
    Ref<ID3D12Resource> staging;
    staging.p = t.buffer(GetRequiredIntermediateSize(alpha, 0, 1), D3D12_HEAP_TYPE_UPLOAD,
                         D3D12_RESOURCE_STATE_GENERIC_READ);
    D3D12_SUBRESOURCE_DATA data{scene.alpha, kAlpha, kAlpha * kAlpha};
    UpdateSubresources(t.list, alpha, staging, 0, 0, 1, &data);
    t.run();
    // Two slots in the order of the descriptor range below: the alpha texture for t0 and the
    // vertices for t1, both in space 1.
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2,
                                  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    EXPECT_EQ(S_OK, t.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())));
    D3D12_CPU_DESCRIPTOR_HANDLE slot = heap->GetCPUDescriptorHandleForHeapStart();
    t.device->CreateShaderResourceView(alpha, nullptr, slot);
    D3D12_SHADER_RESOURCE_VIEW_DESC sd{};
    sd.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    sd.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    sd.Buffer.NumElements = 6;
    sd.Buffer.StructureByteStride = sizeof(Vertex);
    slot.ptr += kDescriptorSize;
    t.device->CreateShaderResourceView(alphaVb, &sd, slot);

    // trace sets these by position: 0 is t0 with the rays, 1 is t1 with the scene, 2 is u0 with
    // the hits.
    CD3DX12_ROOT_PARAMETER g[3];
    g[0].InitAsShaderResourceView(0);
    g[1].InitAsShaderResourceView(1);
    g[2].InitAsUnorderedAccessView(0);
    global.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(3, g));
    CD3DX12_DESCRIPTOR_RANGE range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0, 1);
    CD3DX12_ROOT_PARAMETER l;
    l.InitAsDescriptorTable(1, &range);
    // The helper's default address mode is wrap, which opaqueTexel reproduces.
    CD3DX12_STATIC_SAMPLER_DESC point(0, D3D12_FILTER_MIN_MAG_MIP_POINT);
    point.RegisterSpace = 1;
    local.p = t.rootSignature(
        CD3DX12_ROOT_SIGNATURE_DESC(1, &l, 1, &point, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE));

    // An empty export list exports every shader of the library under its own name.
    D3D12_DXIL_LIBRARY_DESC lib{bytecode(kLibrary), 0, nullptr};
    D3D12_HIT_GROUP_DESC groups[] = {
        {L"opaque", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"closestHit", nullptr},
        {L"alpha", D3D12_HIT_GROUP_TYPE_TRIANGLES, L"alphaTest", L"closestHit", nullptr}};
    D3D12_RAYTRACING_SHADER_CONFIG config{sizeof(Hit), sizeof(Attr)};
    // Only rayGen calls TraceRay, so one level is enough.
    D3D12_RAYTRACING_PIPELINE_CONFIG depth{1};
    D3D12_GLOBAL_ROOT_SIGNATURE gr{global.get()};
    // With no association subobject, the local root signature applies to all exports, so every
    // shader record has to hold its table, even those of rayGen and miss.
    D3D12_LOCAL_ROOT_SIGNATURE lr{local.get()};
    D3D12_STATE_SUBOBJECT subs[] = {{D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &lib},
                                    {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &groups[0]},
                                    {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &groups[1]},
                                    {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &config},
                                    {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &depth},
                                    {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &gr},
                                    {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &lr}};
    D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(std::size(subs)), subs};
    EXPECT_EQ(S_OK, t.device->CreateStateObject(&desc, IID_PPV_ARGS(pipeline.put())));
  }

  std::vector<Hit> trace(const std::vector<Ray>& rays) {
    Ref<ID3D12StateObjectProperties> props;
    EXPECT_EQ(S_OK, pipeline->QueryInterface(IID_PPV_ARGS(props.put())));
    // Records of 64 bytes: identifier, then the local table.
    const wchar_t* names[] = {L"rayGen", L"miss", L"opaque", L"alpha", L"opaque"};
    // One buffer holds all tables: record 0 is ray generation, 1 the miss shader and 2 to 4 the
    // hit groups, in the order of the hit record index that TraceRay forms.
    uint8_t records[5][64] = {};
    uint64_t table = heap->GetGPUDescriptorHandleForHeapStart().ptr;
    for (int i = 0; i < 5; ++i) {
      std::memcpy(records[i], props->GetShaderIdentifier(names[i]), D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
      // The local argument follows the 32-byte identifier, so 40 of the 64 bytes are used; D3D12
      // wants each table to start at a multiple of 64.
      std::memcpy(records[i] + 32, &table, 8);
    }
    uint64_t base = upload(records, sizeof records)->GetGPUVirtualAddress();
    ID3D12Resource* rayBuffer = upload(rays.data(), rays.size() * sizeof(Ray));
    Ref<ID3D12Resource> out;
    out.p = t.buffer(rays.size() * sizeof(Hit), D3D12_HEAP_TYPE_DEFAULT,
                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    D3D12_DISPATCH_RAYS_DESC d{};
    d.RayGenerationShaderRecord = {base, 64};
    d.MissShaderTable = {base + 64, 64, 64};
    d.HitGroupTable = {base + 128, 3 * 64, 64};
    // One launch index per ray, so output element i belongs to rays[i].
    d.Width = UINT(rays.size());
    d.Height = d.Depth = 1;
    t.list->SetComputeRootSignature(global);
    t.list->SetPipelineState1(pipeline);
    t.list->SetComputeRootShaderResourceView(0, rayBuffer->GetGPUVirtualAddress());
    t.list->SetComputeRootShaderResourceView(1, tlas->GetGPUVirtualAddress());
    t.list->SetComputeRootUnorderedAccessView(2, out->GetGPUVirtualAddress());
    t.list->DispatchRays(&d);
    t.run();
    std::vector<uint8_t> bytes = t.readBuffer(out, rays.size() * sizeof(Hit));
    std::vector<Hit> hits(rays.size());
    std::memcpy(hits.data(), bytes.data(), bytes.size());
    return hits;
  }
};

TEST(DxrAgainstEmbree, EveryRayGivesTheSameHitIdsDistanceAndBarycentrics) {
  Scene scene;
  std::vector<Ray> rays = makeRays(scene, 6000);
  Reference reference(scene);
  DeviceScene device(scene);
  std::vector<Hit> got = device.trace(rays);
  uint32_t hits = 0, kinds[2] = {0, 0}, alphaHits = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    Hit want = reference.trace(scene, rays[i]);
    const Hit& h = got[i];
    SCOPED_TRACE(testing::Message() << "ray " << i << " flags " << rays[i].flags << " mask " << rays[i].mask);
    ASSERT_EQ(want.hit, h.hit);
    if (!want.hit) continue;
    ASSERT_EQ(want.instanceIndex, h.instanceIndex);
    ASSERT_EQ(want.instanceID, h.instanceID);
    ASSERT_EQ(want.geometry, h.geometry);
    ASSERT_EQ(want.primitive, h.primitive);
    ASSERT_EQ(want.hitKind, h.hitKind);
    // Compares bit patterns: a plain float comparison would take -0 and +0 for equal.
    ASSERT_EQ(asuint(want.t), asuint(h.t));
    ASSERT_EQ(asuint(want.u), asuint(h.u));
    ASSERT_EQ(asuint(want.v), asuint(h.v));
    ++hits;
    // Index 1 counts front faces and index 0 back faces.
    kinds[h.hitKind == HIT_KIND_TRIANGLE_FRONT_FACE]++;
    alphaHits += scene.instances[h.instanceIndex].blas == 1 && h.geometry == 0;
  }
  // The rays reach every kind of hit.
  EXPECT_GT(hits, rays.size() / 10);
  // Guards against a run that agrees only because too few rays reached a case.
  EXPECT_GT(kinds[0], 50u);
  EXPECT_GT(kinds[1], 50u);
  EXPECT_GT(alphaHits, 20u);
}

}  // namespace
}  // namespace swd::test
