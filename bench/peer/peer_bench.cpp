// The path tracer against a peer renderer on the room of this folder (room.py; ours from
// room.zescene, the peer's from room_blender.py), at equal render time:
//   peer_bench [--viewport | --rays | --profile]
// The peer is `blender` (the BLENDER variable, else the one on PATH), run as
// `blender -b -P room_blender.py -- ...`; without it the program says so and exits 0. Its
// 4096-sample image is the reference, cached beside the program, keyed by the scripts'
// hash and `blender --version`. The peer's time per sample is the difference of two runs
// (start-up drops out); ours comes from frame times. Per region of regions.txt it prints
// `region NAME mean_ratio M error_ratio R`: M our mean over the reference's, R our RMSE
// over the peer's 256-sample RMSE, both against the reference, ours after as many
// samples as fit in the peer's time, then `frame_rays_vs_embree X`: the room frame's rays per
// second over raw Embree's on the same rays and threads (`--rays` prints that alone, no peer
// needed). `--viewport` prints the live viewport's frame times; `--profile` where the room
// frame's time goes (perf samples by part, and the dispatch's idle share).
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImathBox.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/testing/accumulation.h"
#include "frame_profile.h"
#include "room_rays.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 640, kHeight = 360;
constexpr int kReferenceSamples = 4096, kPeerSamples = 256, kPeerShortSamples = 16;
constexpr int kRayRuns = 5;

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;  // row-major from the top
  bool empty() const { return rgb.empty(); }
};

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint64_t fnv1a(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A command's standard output; empty when it cannot run.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// The blender to run: $BLENDER, else one on PATH; empty without either.
std::string findBlender() {
  if (const char* b = std::getenv("BLENDER"); b && *b) return fs::exists(b) ? b : "";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / "blender").c_str(), X_OK) == 0) return (fs::path(dir) / "blender").string();
  return "";
}

Image readExr(const fs::path& file) {
  Image img;
  try {
    Imf::InputFile in(file.c_str());
    const Imath::Box2i dw = in.header().dataWindow();
    img.width = uint32_t(dw.max.x - dw.min.x + 1);
    img.height = uint32_t(dw.max.y - dw.min.y + 1);
    img.rgb.assign(size_t(img.width) * img.height * 3, 0.0f);
    Imf::FrameBuffer fb;
    const size_t xs = 3 * sizeof(float), ys = xs * img.width;
    char* base = reinterpret_cast<char*>(img.rgb.data()) - (dw.min.x * xs + dw.min.y * ys);
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys));
    in.setFrameBuffer(fb);
    in.readPixels(dw.min.y, dw.max.y);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer_bench: %s: %s\n", file.c_str(), e.what());
    img = Image{};
  }
  return img;
}

struct Peer {
  std::string blender, script;
  // Renders `samples` into `out`; the seconds it took, negative on failure.
  double render(int samples, const fs::path& out, bool plane = false) const {
    const std::string command = shellQuoted(blender) + " -b -P " + shellQuoted(script) + " -- --samples " +
                                std::to_string(samples) + " --out " + shellQuoted(out.string()) +
                                (plane ? " --plane" : "") + " > /dev/null 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return rc == 0 && fs::exists(out) ? s : -1.0;
  }
};

// Our render of a scene file: frames of one sample until `seconds` of frame time (or
// `frames` frames) have passed; the frames' total time in `spent`.
struct Ours {
  Image image;
  int samples = 0;
  double spent = 0;
};

void roomSettings(zedx::CoreSettings& s) {
  s.noiseThreshold = 0;
  s.lightCache = 0;
  s.clampSecondary = 0;
  s.denoiserAmount = 0;
  s.bloom = 0;
  s.motionBlur = 0;
  s.envMode = 0;
  s.envIntensity = 1;
  for (float& c : s.envColor) c = 0.05f;
  s.backgroundMode = 0;
  s.lightsOn = 1;
  s.gi = 1;
  s.giBounces = 14;
  s.totalBounces = 15;
  s.reflections = 1;
  s.reflBounces = 15;
  s.refractions = 1;
  s.refrBounces = 15;
  s.aaFilter = 0;  // box
}

// The scene file on the rig's core with the built-in document's settings, then the
// room's and `extra`; false when it does not load.
bool loadRoom(zedx::testing::CoreRig& rig, const fs::path& scene,
              const std::function<void(zedx::CoreSettings&)>& extra = {}) {
  zedx::applyBuiltInDefaults(*rig.core->readSettings());
  rig.core->applySettings();
  rig.core->scene().loadPluginLibraries(PROSKET_SHELLDESCS_LIB);
  if (!rig.core->loadScene(scene.c_str(), 255, nullptr, nullptr, 0)) {
    std::fprintf(stderr, "peer_bench: %s: %s\n", scene.c_str(), rig.core->loadError().c_str());
    return false;
  }
  rig.core->adoptSceneSettings(zedx::TesmorCore::kSceneAll);
  zedx::CoreSettings* s = rig.core->readSettings();
  roomSettings(*s);
  if (extra) extra(*s);
  rig.core->applySettings();
  return true;
}

Ours renderOurs(const fs::path& scene, uint32_t width, uint32_t height, double seconds, int frames) {
  Ours out;
  zedx::SceneImporter importer;
  zedx::testing::CoreRig rig(int(width), int(height), 0, &importer);
  if (!loadRoom(rig, scene)) return out;
  // Several devices show one frame behind: the first frame is not timed.
  if (!rig.frames(1)) return out;
  out.samples = 1;
  while ((frames > 0 && out.samples < frames) || (frames <= 0 && out.spent < seconds)) {
    const auto t0 = Clock::now();
    if (!rig.frames(1)) return Ours{};
    out.spent += std::chrono::duration<double>(Clock::now() - t0).count();
    ++out.samples;
  }
  const zedx::testing::Accumulation a = zedx::testing::readAccumulation(rig.core->scene(), width, height);
  if (a.pixels.empty()) return Ours{};
  out.samples = int(a.counts[0]);
  out.image.width = width;
  out.image.height = height;
  out.image.rgb.resize(a.pixels.size() * 3);
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int c = 0; c < 3; ++c) out.image.rgb[i * 3 + c] = a.pixels[i][c];
  return out;
}

struct Region {
  std::string name;
  uint32_t x0, y0, x1, y1;
};

std::vector<Region> readRegions(const fs::path& file) {
  std::vector<Region> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    Region r;
    if (l >> r.name >> r.x0 >> r.y0 >> r.x1 >> r.y1 && r.x1 > r.x0 && r.y1 > r.y0 && r.x1 <= kWidth && r.y1 <= kHeight)
      out.push_back(r);
  }
  return out;
}

double regionMean(const Image& img, const Region& r) {
  double sum = 0;
  for (uint32_t y = r.y0; y < r.y1; ++y)
    for (uint32_t x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < 3; ++c) sum += img.rgb[(size_t(y) * img.width + x) * 3 + c];
  return sum / (3.0 * (r.x1 - r.x0) * (r.y1 - r.y0));
}

double regionRmse(const Image& img, const Image& ref, const Region& r) {
  double sum = 0;
  for (uint32_t y = r.y0; y < r.y1; ++y)
    for (uint32_t x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * img.width + x) * 3 + c;
        const double d = double(img.rgb[i]) - ref.rgb[i];
        sum += d * d;
      }
  return std::sqrt(sum / (3.0 * (r.x1 - r.x0) * (r.y1 - r.y0)));
}

// The live viewport: 1 sample a frame, the median frame time of frames 4 to 20; the room
// with direct light, with GI, with GI and the denoiser (the ms it adds), and an empty scene.
int viewport(const fs::path& dir) {
  struct Case {
    const char* label;
    const char* scene;
    int gi;
    float denoiser;
  };
  const Case cases[] = {{"direct", "room.zescene", 0, 0.0f},
                        {"gi", "room.zescene", 1, 0.0f},
                        {"gi+denoiser", "room.zescene", 1, 1.0f},
                        {"empty", "empty.zescene", 1, 0.0f}};
  for (const auto& [w, h] : {std::pair{640u, 360u}, std::pair{1280u, 720u}}) {
    double giMs = 0;
    for (const Case& c : cases) {
      zedx::SceneImporter importer;
      zedx::testing::CoreRig rig(int(w), int(h), 0, &importer);
      if (!loadRoom(rig, dir / c.scene, [&](zedx::CoreSettings& s) {
            s.gi = c.gi;
            s.denoiserAmount = c.denoiser;
          }))
        return 1;
      std::vector<double> ms;
      for (int f = 1; f <= 20; ++f) {
        const auto t0 = Clock::now();
        if (!rig.frames(1)) return 1;
        if (f >= 4) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::sort(ms.begin(), ms.end());
      const double median = ms[ms.size() / 2];
      if (std::string(c.label) == "gi") giMs = median;
      std::printf("viewport %s %ux%u frame_ms %.1f fps %.2f", c.label, w, h, median, 1000.0 / median);
      if (c.denoiser > 0) std::printf(" (adds %.1f ms)", median - giMs);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}

// The room frame's rays per second over raw Embree's on the same rays and threads: the
// frame timed alone, its rays recorded in the next frame and replayed; min and median of
// `runs` pairs.
int raysVsEmbree(const fs::path& dir, int runs) {
  zedx::SceneImporter importer;
  zedx::testing::CoreRig rig(int(kWidth), int(kHeight), 0, &importer);
  if (!loadRoom(rig, dir / "room.zescene")) return 1;
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = peer::embreeSceneOf(device, dir / "room.zescene");
  if (!scene) {
    std::fprintf(stderr, "peer_bench: no meshes in room.zescene\n");
    return 1;
  }
  const int threads = peer::deviceThreads();
  if (!rig.frames(2)) return 1;
  std::vector<double> ratios;
  size_t rayCount = 0, shadowCount = 0;
  double frameMs = 0, embreeMs = 0;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = Clock::now();
    if (!rig.frames(1)) return 1;
    const double frame = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<peer::TracedRay> rays;
    {
      peer::RayRecorder recorder;
      if (!rig.frames(1)) return 1;
      rays = recorder.take();
    }
    const double embree = peer::traceWithEmbree(scene, rays, threads);
    ratios.push_back(embree / frame);
    rayCount = rays.size();
    shadowCount = size_t(std::count_if(rays.begin(), rays.end(), [](const peer::TracedRay& r) { return r.shadow; }));
    frameMs = frame * 1e3;
    embreeMs = embree * 1e3;
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  std::sort(ratios.begin(), ratios.end());
  std::printf("frame_rays_vs_embree %.3f (min %.3f of %d runs; %zu rays, %zu of them occlusion-only, %d threads; "
              "last frame %.1f ms, Embree %.1f ms)\n",
              ratios[ratios.size() / 2], ratios.front(), runs, rayCount, shadowCount, threads, frameMs, embreeMs);
  return 0;
}

// Where the room frame's time goes (see frame_profile.h): kProfileFrames frames of the
// room at 640 x 360, one sample each.
int profileRoom(const fs::path& dir) {
  constexpr int kProfileFrames = 12;
  zedx::SceneImporter importer;
  zedx::testing::CoreRig rig(int(kWidth), int(kHeight), 0, &importer);
  if (!loadRoom(rig, dir / "room.zescene")) return 1;
  if (!rig.frames(2)) return 1;
  const int threads = peer::deviceThreads();
  const peer::FrameProfile p = peer::profileFrames([&] { return rig.frames(kProfileFrames); }, kProfileFrames, threads);
  if (p.frameMs <= 0) return 1;
  std::printf("profile frame_ms %.1f cpu_ms %.1f threads %d idle %.1f%% of thread time (waiting for a core %.1f%%, "
              "at the dispatches' barriers %.1f%%)\n",
              p.frameMs, p.cpuMs, threads, 100 * p.idle, 100 * p.queued, 100 * (p.idle - p.queued));
  if (p.parts.empty()) {
    std::printf("profile: no split (perf not found or refused)\n");
    return 0;
  }
  std::printf("profile busy time: %s\n%s", p.parts.c_str(), p.top.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = PROSKET_PEER_DIR;
  const fs::path cache = PROSKET_PEER_CACHE;
  bool viewportOnly = false, raysOnly = false, profileOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--viewport") viewportOnly = true;
    else if (std::string(argv[i]) == "--rays") raysOnly = true;
    else if (std::string(argv[i]) == "--profile") profileOnly = true;
    else {
      std::fprintf(stderr, "usage: peer_bench [--viewport | --rays | --profile]\n");
      return 2;
    }
  }
  if (viewportOnly) return viewport(dir);
  if (raysOnly) return raysVsEmbree(dir, kRayRuns);
  if (profileOnly) return profileRoom(dir);

  Peer peer{findBlender(), (dir / "room_blender.py").string()};
  if (peer.blender.empty()) {
    std::printf("peer: skipped (no blender)\n");
    return 0;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  std::string version = capture(shellQuoted(peer.blender) + " --version 2>/dev/null");
  version = version.substr(0, version.find('\n'));
  const uint64_t key = fnv1a(version, fnv1a(readText(dir / "room.py"), fnv1a(readText(peer.script))));
  char keyText[17];
  std::snprintf(keyText, sizeof keyText, "%016llx", (unsigned long long)key);
  std::printf("peer: %s\n", version.c_str());

  // The light units: the floor alone under the light, lit straight.
  const fs::path planeRef = cache / (std::string("plane-") + keyText + ".exr");
  if (!fs::exists(planeRef) && peer.render(1024, planeRef, true) < 0) return 1;
  const Image planePeer = readExr(planeRef);
  const Ours planeOurs = renderOurs(dir / "plane.zescene", kWidth, kHeight, 0, 256);
  if (planePeer.empty() || planeOurs.image.empty()) return 1;
  const Region floor{"floor", 100, 240, 540, kHeight};
  std::printf("calibration plane mean_ratio %.4f\n", regionMean(planeOurs.image, floor) / regionMean(planePeer, floor));

  const fs::path reference = cache / (std::string("reference-") + keyText + ".exr");
  if (!fs::exists(reference)) {
    std::printf("peer: rendering the %d-sample reference\n", kReferenceSamples);
    std::fflush(stdout);
    if (peer.render(kReferenceSamples, reference) < 0) return 1;
  }
  const Image ref = readExr(reference);
  const fs::path peerShort = cache / "peer-short.exr", peerLong = cache / "peer.exr";
  const double tShort = peer.render(kPeerShortSamples, peerShort), tLong = peer.render(kPeerSamples, peerLong);
  if (tShort < 0 || tLong < 0 || ref.empty()) return 1;
  const Image peerImage = readExr(peerLong);
  const double peerPerSample = std::max(tLong - tShort, 1e-6) / (kPeerSamples - kPeerShortSamples);
  const double peerTime = peerPerSample * kPeerSamples;

  const Ours ours = renderOurs(dir / "room.zescene", kWidth, kHeight, peerTime, 0);
  if (ours.image.empty() || peerImage.empty()) return 1;
  const double ourPerSample = ours.spent / std::max(ours.samples - 1, 1);
  std::printf("time_per_sample ours_ms %.2f peer_ms %.2f ratio %.3f (ours %d samples in the peer's %.2f s)\n",
              ourPerSample * 1e3, peerPerSample * 1e3, ourPerSample / peerPerSample, ours.samples, peerTime);
  for (const Region& r : readRegions(dir / "regions.txt")) {
    const double m = regionMean(ours.image, r) / regionMean(ref, r);
    const double e = regionRmse(ours.image, ref, r) / regionRmse(peerImage, ref, r);
    std::printf("region %s mean_ratio %.4f error_ratio %.3f\n", r.name.c_str(), m, e);
  }
  return raysVsEmbree(dir, kRayRuns);
}
