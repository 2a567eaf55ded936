/*
 * Captures the rays a frame traces on the software device and times the same rays on Embree,
 * against geometry rebuilt from the scene file's text. A recorder hooks itself into swd while it
 * is alive, gathers rays under a mutex, and on take() unhooks and keeps those of the busiest
 * structure. On the other side the text is cut into blocks, the blocks into meshes, and the meshes
 * into instanced Embree scenes under one top scene. The replay takes that scene and those rays, so
 * take() comes before it.
 */
#include "room_rays.h"

#include <sched.h>

#include <swd/swd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "pathtracer/embree_replay.h"

namespace peer {
namespace {

// D3D12_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | D3D12_RAY_FLAG_SKIP_CLOSEST_HIT_SHADER
constexpr uint32_t kShadowFlags = 0x4 | 0x8;

// Returns the numbers in their order in the text, whatever stands between them. Digits inside a
// word count too: "Point3(1, -2.5)" gives 3, 1 and -2.5.
std::vector<float> numbersIn(const std::string& text) {
  std::vector<float> out;
  static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
    out.push_back(std::stof(it->str()));
  return out;
}

// The text inside `name = Kind(...)` of one block; empty without it.
std::string listOf(const std::string& block, const std::string& name) {
  const size_t at = block.find(name + " = ");
  if (at == std::string::npos) return "";
  // The list ends at the first ");", so the inner brackets of "List(V(0, 0, 0), V(1, 0, 0));" do
  // not cut it short.
  const size_t open = block.find('(', at), close = block.find(");", at);
  return open == std::string::npos || close == std::string::npos ? "" : block.substr(open + 1, close - open - 1);
}

}  // namespace

// The device holds a plain pointer to this object, which is why the class cannot be copied.
RayRecorder::RayRecorder() { swdSetRayObserver(&RayRecorder::observe, this); }

RayRecorder::~RayRecorder() {
  // After take() the hook may already belong to a later recorder, so it is left alone then.
  if (recording_) swdSetRayObserver(nullptr, nullptr);
}

void RayRecorder::observe(void* user, uint64_t scene, const float origin[3], float tMin, const float direction[3],
                          float tMax, uint32_t flags, uint32_t) {
  auto& self = *static_cast<RayRecorder*>(user);
  // Both flags must be set: flags of 0x4 alone leave 4, not 12, and the ray counts as an ordinary
  // one.
  TracedRay ray{{origin[0], origin[1], origin[2]},
                tMin,
                {direction[0], direction[1], direction[2]},
                tMax,
                (flags & kShadowFlags) == kShadowFlags};
  // Rays may arrive from several threads; building the ray before locking keeps the locked part to
  // the append.
  std::lock_guard<std::mutex> hold(self.lock_);
  self.rays_.emplace_back(scene, ray);
}

std::vector<TracedRay> RayRecorder::take() {
  swdSetRayObserver(nullptr, nullptr);
  recording_ = false;
  std::lock_guard<std::mutex> hold(lock_);
  // The main structure is the one most rays went to (the gizmos have their own).
  std::map<uint64_t, size_t> perScene;
  for (const auto& [scene, ray] : rays_) ++perScene[scene];
  uint64_t main = 0;
  size_t most = 0;
  // Equal counts go to the lowest scene number, as the map is sorted and the test is strict: 900
  // rays each for 7 and 9 picks 7. With no rays the result is empty.
  for (const auto& [scene, n] : perScene)
    if (n > most) most = n, main = scene;
  std::vector<TracedRay> out;
  out.reserve(most);
  for (const auto& [scene, ray] : rays_)
    if (scene == main) out.push_back(ray);
  rays_.clear();
  return out;
}

namespace {

struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> triangles;
};

// The number after `name = ` in a block; `fallback` without it.
float valueOf(const std::string& block, const std::string& name, float fallback) {
  // The 3 is the length of " = ": in "u_size = 2.5;" parsing starts at 6 + 3 = 9, and stof stops
  // at the semicolon.
  const size_t at = block.find(name + " = ");
  return at == std::string::npos ? fallback : std::stof(block.substr(at + name.size() + 3));
}

// The blocks of `kind` in a scene file's text, each up to its closing brace.
std::vector<std::string> blocksOf(const std::string& text, const std::string& kind) {
  std::vector<std::string> out;
  // The space after the kind keeps a longer type name that merely begins with it from matching.
  for (size_t at = text.find(kind + " "); at != std::string::npos; at = text.find(kind + " ", at + 1)) {
    const size_t end = text.find('}', at);  // the blocks hold no braces of their own
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return out;
}

std::vector<Mesh> meshesOf(const std::string& text) {
  std::vector<Mesh> out;
  for (const std::string& block : blocksOf(text, "GeomStaticMesh")) {
    Mesh m;
    m.vertices = numbersIn(listOf(block, "vertices"));
    const std::vector<float> f = numbersIn(listOf(block, "faces"));
    const size_t vertexCount = m.vertices.size() / 3;
    // A block needs at least three vertices and one face, in whole triples; otherwise it is
    // dropped and the rest still load.
    if (m.vertices.size() < 9 || m.vertices.size() % 3 || f.size() < 3 || f.size() % 3) continue;
    // An index outside the vertices would make Embree read past the buffer, so one bad index drops
    // the mesh.
    if (std::any_of(f.begin(), f.end(), [&](float i) { return i < 0 || size_t(i) >= vertexCount; })) continue;
    m.triangles.assign(f.begin(), f.end());
    out.push_back(std::move(m));
  }
  // A rectangle light is a shape in the scene too: two triangles of half sizes u and v
  // along its transform's first two axes.
  for (const std::string& block : blocksOf(text, "LightRectangle")) {
    const size_t at = block.find("transform = ");
    const std::vector<float> t = numbersIn(at == std::string::npos ? "" : block.substr(at));
    // Twelve numbers are three axes and then the offset, t[9] to t[11]. With unit axes, offset (0,
    // 0, 3), u = 2 and v = 1, the first corner is (-2, -1, 3) and the third (2, 1, 3).
    if (t.size() < 12) continue;
    const float u = valueOf(block, "u_size", 0.5f), v = valueOf(block, "v_size", 0.5f);
    Mesh m;
    for (const auto& [a, b] : {std::pair{-1.f, -1.f}, std::pair{1.f, -1.f}, std::pair{1.f, 1.f}, std::pair{-1.f, 1.f}})
      for (int k = 0; k < 3; ++k) m.vertices.push_back(t[9 + k] + a * u * t[k] + b * v * t[3 + k]);
    // The corners run round the rectangle, so the two triangles share the diagonal from 0 to 2.
    m.triangles = {0, 1, 2, 0, 2, 3};
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

RTCScene embreeSceneOf(RTCDevice device, const std::filesystem::path& sceneFile) {
  std::ifstream in(sceneFile);
  std::stringstream s;
  s << in.rdbuf();
  const std::vector<Mesh> meshes = meshesOf(s.str());
  // A file that cannot be opened gives empty text and ends here as well.
  if (meshes.empty()) return nullptr;
  RTCScene top = rtcNewScene(device);
  for (const Mesh& m : meshes) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree may read one float past the last vertex.
    auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                           3 * sizeof(float), m.vertices.size() / 3 + 1));
    std::copy(m.vertices.begin(), m.vertices.end(), vb);
    auto* ib = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                              3 * sizeof(uint32_t), m.triangles.size() / 3));
    std::copy(m.triangles.begin(), m.triangles.end(), ib);
    rtcCommitGeometry(g);
    RTCScene mesh = rtcNewScene(device);
    rtcSetSceneBuildQuality(mesh, RTC_BUILD_QUALITY_HIGH);
    rtcAttachGeometry(mesh, g);
    // Attaching took a reference, so dropping ours leaves the geometry owned by the scene.
    rtcReleaseGeometry(g);
    rtcCommitScene(mesh);
    RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(inst, mesh);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, identity);
    rtcCommitGeometry(inst);
    rtcAttachGeometry(top, inst);
    rtcReleaseGeometry(inst);
    rtcReleaseScene(mesh);  // the instance holds it
  }
  rtcCommitScene(top);
  return top;
}

int deviceThreads() {
  // An unset, zero or non-numeric SWD_THREADS falls through to the affinity mask, which honours
  // pinning: a process held to 4 of 16 cores gets 4.
  if (const char* t = std::getenv("SWD_THREADS"); t && std::atoi(t) > 0) return std::atoi(t);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

double traceWithEmbree(RTCScene scene, const std::vector<TracedRay>& rays, int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  bench::replayOnEmbree(scene, rays, threads);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace peer
