/*
 * Drives the gizmos and the walk camera with scripted input: one command selects an object and
 * drags a tool handle with made-up mouse events, the other holds movement keys while frames run on
 * a simulated clock. Both silence the log, open a builtin scene through withBuiltinCore and print
 * their results from the callback. A drag depends on its order: render a frame, select with
 * clickToSelect, switch tools with showTool, then send the events. A walk shares gTicks between
 * its frame loops and the clock functions.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "coretool_gizmo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/core/tesmor_core.h"
#include "renderer/scene/gizmo_manager.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/walk_navigation.h"

#include "coretool_render.h"

using ZUtils::Transform;

namespace {

void quiet(void*, const char*, int, int) {}

// Accepts a whole decimal number from low to high, both included; empty text and trailing
// characters fail. A number too large for a long is clamped by strtol, so it fails the range test.
// *out keeps its old value on failure, which lets callers preset defaults.
bool parseLong(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < low || value > high) return false;
  *out = value;
  return true;
}

// Gives an empty string for a node outside the tree or one without a name, so the result can be
// printed directly.
std::string nodeName(zedx::Scene& scene, int32_t node) {
  const zedx::ObjectTree& tree = scene.objectTree;
  if (node < 0 || node >= tree.nodes.count()) return "";
  const int32_t name = tree.nodes[node].nameIndex;
  return name >= 0 && tree.names[name].c_str() ? tree.names[name].c_str() : "";
}

// What the frame step does before a trace: both structures' instances on the devices.
void syncInstances(zedx::Scene& scene) {
  if (scene.gizmoTLAS) scene.gizmoTLAS->uploadInstances();
  if (scene.mainTLAS) scene.mainTLAS->uploadInstances();
  scene.submitAndWaitAll();
}

// Sends single mouse events to the gizmos and keeps what the last one reported. It holds a
// reference to the scene, which must outlive it.
struct Mouse {
  zedx::Scene& scene;
  Transform out;
  uint8_t worldSpace = 0;
  zedx::IdList removed, added;
  bool send(int32_t x, int32_t y, bool down, int32_t mode = zedx::kSelectReplace) {
    // Results are cleared before each event, so they never add up over a drag: out holds what the
    // latest event alone wrote.
    out = Transform{};
    worldSpace = 0;
    removed.setCount(0);
    added.setCount(0);
    const bool moved = scene.gizmos->onMouse(x, y, down, mode, out, worldSpace, removed, added);
    // No frame is rendered between two events, so the instances have to be uploaded here for the
    // next event to find them up to date.
    syncInstances(scene);
    return moved;
  }
};

void printTransform(const char* label, const Transform& t) {
  std::printf("%s", label);
  for (int r = 0; r < 3; ++r) std::printf(" %.4f %.4f %.4f", double(t.m.v[r].x), double(t.m.v[r].y), double(t.m.v[r].z));
  std::printf(" offset %.4f %.4f %.4f\n", double(t.offs.x), double(t.offs.y), double(t.offs.z));
}

// A simulated clock: frames advance it, so a walk of S seconds is the same on every run.
int64_t gTicks = 0;
// 1000 ticks make a second, so gTicks counts milliseconds.
bool tickFrequency(int64_t* f) {
  *f = 1000;
  return true;
}
bool tickCounter(int64_t* t) {
  *t = gTicks;
  return true;
}
const ZUtils::TickSource kFrameClock{&tickFrequency, &tickCounter};

// Turns "forward+run" into the two matching bits by cutting at each '+'. The result 0 means an
// error, as one unknown name rejects the whole text.
uint32_t keyBits(const std::string& keys) {
  uint32_t bits = 0;
  size_t start = 0;
  // The test is <= so that a trailing '+' is caught: for "forward+", start reaches 8, the size of
  // the string, and the empty name that follows is rejected.
  while (start <= keys.size()) {
    const size_t plus = keys.find('+', start);
    const std::string k = keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (k == "forward") bits |= zedx::kWalkForward;
    else if (k == "backward") bits |= zedx::kWalkBackward;
    else if (k == "left") bits |= zedx::kWalkLeft;
    else if (k == "right") bits |= zedx::kWalkRight;
    else if (k == "up") bits |= zedx::kWalkUp;
    else if (k == "down") bits |= zedx::kWalkDown;
    else if (k == "run") bits |= zedx::kWalkRun;
    else return 0;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return bits;
}

int dragUsage() {
  std::fprintf(stderr,
               "usage: coretool drag --builtin NAME --width W --height H --select X Y [--tool N] X0 Y0 X1 Y1\n");
  return 2;
}

int walkUsage() {
  std::fprintf(stderr, "usage: coretool walk --builtin NAME [--keys forward|backward|left|right|up|down[+run]] "
                       "[--seconds S] [--free]\n");
  return 2;
}

// Bad arguments end with 2, a failed frame or a scene without gizmos with 1.
int runDrag(int argc, char** argv) {
  std::string builtin;
  long width = 320, height = 180, tool = 2, select[2] = {-1, -1}, points[4] = {0, 0, 0, 0};
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--builtin" && more) builtin = argv[++i];
    else if (a == "--width" && more) { if (!parseLong(argv[++i], 1, 8192, &width)) return dragUsage(); }
    else if (a == "--height" && more) { if (!parseLong(argv[++i], 1, 8192, &height)) return dragUsage(); }
    else if (a == "--tool" && more) { if (!parseLong(argv[++i], 0, 7, &tool)) return dragUsage(); }
    else if (a == "--select" && i + 2 < argc) {
      if (!parseLong(argv[i + 1], 0, 8191, &select[0]) || !parseLong(argv[i + 2], 0, 8191, &select[1]))
        return dragUsage();
      i += 2;
    } else if (positional < 4) {
      if (!parseLong(argv[i], -8192, 8191, &points[positional])) return dragUsage();
      ++positional;
    } else {
      return dragUsage();
    }
  }
  if (builtin.empty() || positional != 4 || select[0] < 0) return dragUsage();
  // Checked after the loop because --width and --height may follow --select on the command line.
  if (select[0] >= width || select[1] >= height) {
    std::fprintf(stderr, "coretool: pixel (%ld, %ld) is outside the %ldx%ld view\n", select[0], select[1], width,
                 height);
    return 2;
  }
  globalLogHandler() = {&quiet, nullptr};
  auto configure = [](zedx::CoreSettings& s) {
    s.view.currentTool = 7;
    return true;
  };
  return withBuiltinCore(builtin, int(width), int(height), configure, [&](zedx::TesmorCore& core) {
    if (!core.renderFrame(nullptr, nullptr)) return 1;
    if (!clickToSelect(core, int32_t(select[0]), int32_t(select[1]))) return 1;
    // The requested tool is shown only after the selection; until then the view keeps the tool
    // that configure set.
    if (!showTool(core, int32_t(tool))) return 1;
    zedx::Scene& scene = core.scene();
    Mouse mouse{scene, {}, 0, {}, {}};
    const int32_t x0 = int32_t(points[0]), y0 = int32_t(points[1]), x1 = int32_t(points[2]), y1 = int32_t(points[3]);
    // The pointer first moves to the start with the button up, so that the handle under it is
    // active and can be printed before the press.
    mouse.send(x0, y0, false);
    std::printf("handle %d under %d %d\n", scene.gizmos->activeHandle, x0, y0);
    mouse.send(x0, y0, true);
    constexpr int kSteps = 8;
    for (int k = 1; k <= kSteps; ++k)
      mouse.send(x0 + (x1 - x0) * k / kSteps, y0 + (y1 - y0) * k / kSteps, true);
    mouse.send(x1, y1, false);
    // This is what the release reported, since send cleared the results of the earlier steps.
    printTransform("transform", mouse.out);
    if (mouse.worldSpace) std::printf("world space\n");
    std::fflush(stdout);
    return 0;
  });
}

int runWalk(int argc, char** argv) {
  std::string builtin;
  uint32_t keys = zedx::kWalkForward;
  double seconds = 4;
  bool free = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--builtin" && more) builtin = argv[++i];
    else if (a == "--keys" && more) {
      keys = keyBits(argv[++i]);
      if (!keys) return walkUsage();
    } else if (a == "--seconds" && more) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      // Written as a negated range so that NaN, which strtod accepts, is refused too; empty text
      // gives 0 and fails the same test.
      if (*end || !(seconds > 0 && seconds <= 600)) return walkUsage();
    } else if (a == "--free") free = true;
    else return walkUsage();
  }
  if (builtin.empty()) return walkUsage();
  globalLogHandler() = {&quiet, nullptr};
  auto configure = [&](zedx::CoreSettings& s) {
    s.walkCollisions = free ? 0 : 1;
    return true;
  };
  return withBuiltinCore(builtin, 64, 36, configure, [&](zedx::TesmorCore& core) {
    zedx::Scene& scene = core.scene();
    gTicks = 0;
    scene.walk.useClock(kFrameClock);
    // Settle on the floor first: the eye takes the avatar's height.
    for (int f = 0; f < 30; ++f) {
      // The clock has to advance before the frame, or the walk would read the same time again and
      // see no time pass. No keys are held yet.
      gTicks += 33;
      if (!core.renderFrame(nullptr, nullptr)) return 1;
    }
    auto eye = [&] { return scene.view.params.position; };
    // Thirty frames stand for one second of walking, so the default 4 seconds give 120 frames. The
    // clock gains 33 ticks in each, 3960 in total, while the printed time is the frame number
    // divided by 30.
    const int frames = int(std::lround(seconds * 30));
    core.setMoveKeys(keys, true);
    const int64_t queriesAtStart = scene.walk.queries;
    int64_t queriesLastHalf = 0;
    for (int f = 1; f <= frames; ++f) {
      gTicks += 33;
      // Taken before the frame runs: of 120 frames the snapshot falls at frame 106, so the
      // difference covers frames 106 to 120, which is 15 frames or half a second.
      if (f == frames - 14) queriesLastHalf = scene.walk.queries;
      if (!core.renderFrame(nullptr, nullptr)) return 1;
      // Prints each half second and also the last frame, so a run of 21 frames reports at 0.50 and
      // 0.70.
      if (f % 15 == 0 || f == frames) {
        const ZUtils::Vector3f p = eye();
        std::printf("t %.2f eye %.3f %.3f %.3f\n", double(f) / 30.0, double(p.x), double(p.y), double(p.z));
      }
    }
    queriesLastHalf = scene.walk.queries - queriesLastHalf;
    // Copied before the keys are released, so that the wall query below uses the direction of the
    // walk itself.
    const ZUtils::Vector direction = scene.walk.lastDirection;
    core.setMoveKeys(keys, false);
    std::printf("queries %lld, %lld in the last half second\n", static_cast<long long>(scene.walk.queries - queriesAtStart),
                static_cast<long long>(queriesLastHalf));
    // The closest wall along the last walking direction, as the walk's own rays see it.
    const double unit = scene.settings.metersScale > 0 ? scene.settings.metersScale : 1.0;
    // Converts the avatar's height to scene units; a scale of zero or less counts as 1. An
    // avatarHeight of 1.8 at scale 0.01 gives 180 units and a radius of 9.
    const float height = float(scene.walk.avatarHeight / unit);
    const float radius = 0.05f * height;
    const ZUtils::Vector3f p = eye();
    const ZUtils::Vector top{p.x, p.y, p.z + height / 18.0f};
    // The eye sits 1/18 of the height below the top, and the lowest stepRatio share is left out so
    // that low steps do not count as walls. For height 180 and stepRatio 0.25, top is 10 above the
    // eye and foot 170 - 45 = 125 below it.
    const ZUtils::Vector foot{p.x, p.y, p.z - (height - height / 18.0f - height * scene.walk.stepRatio)};
    if (direction.x == 0 && direction.y == 0 && direction.z == 0) {
      std::printf("closest wall: none (no walk move)\n");
    } else {
      const zedx::WalkQueryResult r = scene.walkFullQuery(top, foot, direction, 0.0f, radius, height);
      // Distances from 1e26 up mean that no wall was found. Otherwise the wall may be up to 5%
      // nearer than the radius and still count as clear: with radius 9 the limit is 8.55.
      if (r.wall >= 1e26f)
        std::printf("closest wall: none\n");
      else
        std::printf("closest wall %.4f radius %.4f%s\n", double(r.wall), double(radius),
                    r.wall >= 0.95f * radius ? " clear" : " too close");
    }
    std::fflush(stdout);
    return 0;
  });
}

}  // namespace

// Selects by a simulated click: move, press and release at one pixel, with the gizmo mode set to 1
// for the click and restored afterwards. Returns false only when the scene has no gizmos; a click
// that selects nothing prints "nothing" and still returns true, so the caller goes on.
bool clickToSelect(zedx::TesmorCore& core, int32_t x, int32_t y) {
  zedx::Scene& scene = core.scene();
  if (!scene.gizmos) return false;
  zedx::GizmoSettings& settings = core.gizmoSettings();
  const int32_t mode = settings.mode;
  settings.mode = 1;
  scene.gizmos->update(settings);
  syncInstances(scene);
  Mouse mouse{scene, {}, 0, {}, {}};
  mouse.send(x, y, false);
  mouse.send(x, y, true);
  mouse.send(x, y, false);
  settings.mode = mode;
  zedx::IdList ids;
  scene.objectTree.selection.getIds(ids);
  if (ids.count() == 0) std::printf("select %d %d: nothing\n", x, y);
  for (int32_t node : ids) std::printf("select %d %d: node %d \"%s\"\n", x, y, node, nodeName(scene, node).c_str());
  return true;
}

// The change is made in the core's settings, applied, and then one frame is rendered, so the tool
// is in place before any mouse event follows. The result is that of the frame.
bool showTool(zedx::TesmorCore& core, int32_t tool) {
  zedx::CoreSettings* s = core.readSettings();
  s->view.currentTool = tool;
  core.applySettings();
  return core.renderFrame(nullptr, nullptr);
}

bool isGizmoCommand(const char* command) {
  return std::strcmp(command, "drag") == 0 || std::strcmp(command, "walk") == 0;
}

// Anything but "drag" runs the walk, so check the name with isGizmoCommand first.
int runGizmoCommand(int argc, char** argv) {
  return std::strcmp(argv[0], "drag") == 0 ? runDrag(argc, argv) : runWalk(argc, argv);
}
