// Keyboard navigation: free flight along the view, or walking at a person's height with
// the obstacles found by the GPU's collision queries (walls, steps, floors, falls).
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/scene/gizmo_maths.h"

namespace zedx {

using namespace gizmo_maths;

namespace {

constexpr int kCollisionEntry = 3;
// Stands for "nothing hit". It equals the defaults in WalkQueryResult, so a query that did not run
// reads like one that found nothing.
constexpr float kFar = 1e27f;
constexpr float kEps = 1e-6f;
constexpr size_t kResultBytes = size_t(kCollisionRows) * kCollisionColumns * sizeof(HLSLCollisionResult);
// Stops the build when the result struct or the table's dimensions change, since the GPU copy and
// the readback both rely on this size.
static_assert(kResultBytes == 18944);

Vector fromView(const ZUtils::Vector3f& v) { return {v.x, v.y, v.z}; }
ZUtils::Vector3f toView(const Vector& v) { return {v.x, v.y, v.z}; }
swd::float4 point4(const Vector& v) { return {v.x, v.y, v.z, 1.0f}; }

// An upAxis of 1 means Z is up; other values mean Y.
Vector upOf(const ViewParams& view) { return view.upAxis == 1 ? Vector{0, 0, 1} : Vector{0, 1, 0}; }

// normalize(viewDirection x up).
Vector rightVector(const ViewParams& view) {
  // axisZ points against the view direction, hence the neg.
  return normalize(cross(neg(fromView(view.axisZ)), upOf(view)));
}

}  // namespace

void WalkState::useClock(const ZUtils::TickSource& source) {
  moveTimer = ZUtils::Stopwatch(source);
  turnTimer = ZUtils::Stopwatch(source);
  fallTimer = ZUtils::Stopwatch(source);
  stepTimer = ZUtils::Stopwatch(source);
}

void WalkState::applySettings(bool enabled, float speed, float height, float ratio, float tolerance, float g) {
  // Compared before the fields are overwritten. Setting stepping makes the next update check the
  // ground even when no key is held and the camera has not moved.
  if (uint8_t(enabled) != walkEnabled || height != avatarHeight || tolerance != heightTolerance) stepping = 1;
  walkEnabled = enabled ? 1 : 0;
  moveSpeed = speed;
  avatarHeight = height;
  stepRatio = ratio;
  heightTolerance = tolerance;
  gravity = g;
}

void Scene::setMoveKeys(uint32_t bits, bool down) {
  // The first key pressed starts a new lap, so the first move does not include the idle time since
  // the last update. A further key joins the running lap.
  if (walk.moveKeys == 0) walk.moveTimer.restart(ZUtils::kMilliseconds);
  walk.moveKeys = down ? walk.moveKeys | bits : walk.moveKeys & ~bits;
}

void Scene::setTurnKeys(uint32_t bits, bool down) {
  // The turn timer is lapped only while turn keys are held, so without this restart the first turn
  // would cover the whole pause before it.
  if (walk.turnKeys == 0) walk.turnTimer.restart(ZUtils::kMilliseconds);
  walk.turnKeys = down ? walk.turnKeys | bits : walk.turnKeys & ~bits;
}

float Scene::castProbeRays(const Vector& top, const Vector& bottom, const Vector& direction, int32_t samples) {
  ++walk.queries;
  return std::min(findMinDistance(top, bottom, direction, samples), kFar);
}

namespace {

// One blocking round trip to the GPU: the caller fills data, and run writes it to the devices'
// constant buffers, dispatches on the first device, copies the result to a readback buffer and
// waits for it.
struct CollisionRun {
  Scene& scene;
  HLSLCollisionData data{};

  bool run(uint32_t width, HLSLCollisionResult* out) {
    for (int d = 0; d < scene.perDevice.count(); ++d) {
      ID3D12Resource* buffer = scene.perDevice[d].collisionCB.get();
      if (!buffer) throw ComError(E_POINTER);
      void* bufMapped = nullptr;
      // An empty read range tells Direct3D that the CPU will not read the mapped memory.
      const D3D12_RANGE readRangeEmpty{0, 0};
      const HRESULT hr = buffer->Map(0, &readRangeEmpty, &bufMapped);
      if (FAILED(hr) || !bufMapped) {
        reportD3DError("buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)", FAILED(hr) ? hr : E_POINTER);
        continue;
      }
      std::memcpy(bufMapped, &data, sizeof data);
      buffer->Unmap(0, nullptr);
    }
    // Without a device the queries return their untouched defaults: no wall and no floor found.
    if (!scene.devices.count()) return false;
    SceneDeviceRecord& pd = scene.perDevice[0];
    CommandWrapper& commands = *scene.devices[0]->cmdWrapper;
    // With the dispatch off, the copy below still runs and reads back what the result buffer
    // already holds.
    if (!scene.rayDispatchOff) {
      RayDispatchDesc desc;
      desc.width = width;
      desc.height = uint32_t(kCollisionRows);
      desc.devices.append(0);
      scene.dispatchRays(desc, kCollisionEntry, false, nullptr);
    }
    ID3D12Resource* result = pd.colResult.get();
    ID3D12Resource* readback = pd.colResultReadback.get();
    if (!result || !readback) throw ComError(E_POINTER);
    ID3D12GraphicsCommandList4* list = commands.cmdList.get();
    if (!list) throw ComError(E_POINTER);
    // The copy needs the buffer as a copy source; the second barrier returns it to unordered
    // access, the state this function expects it in on the next query.
    commands.transitionBarrier(result, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->CopyBufferRegion(readback, 0, result, 0, kResultBytes);
    commands.transitionBarrier(result, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    commands.executeAndSignal();
    // The readback buffer holds the answer only once the GPU has finished the copy, so the wait
    // must come before the read.
    commands.waitForGpu();
    readFromBuffer(out, readback, kResultBytes);
    return true;
  }
};

// The nearest hit among a column's rows. Rows lie kCollisionColumns apart even when the dispatch
// was narrower than that.
float columnMin(const HLSLCollisionResult* r, int column) {
  float best = kFar;
  for (int row = 0; row < kCollisionRows; ++row) best = std::min(best, r[row * kCollisionColumns + column].distance);
  return best;
}

}  // namespace

// The small query, two columns wide: distances up and down from position. It leaves ahead and wall
// at their defaults, so callers must not read those as measurements.
WalkQueryResult Scene::walkGroundQuery(const Vector& position, const Vector& direction, float radius, float height) {
  ++walk.queries;
  const Vector u = upOf(view.params);
  CollisionRun q{*this};
  q.data.type = 2;
  q.data.top = point4(position);
  q.data.bottom = point4({0, 0, 0});
  q.data.up = point4(u);
  q.data.down = point4(neg(u));
  q.data.direction = point4(direction);
  q.data.minDistToWalls = radius + kEps;
  q.data.height = std::max(height + kEps, 1.0f);
  q.data.step = 0;
  q.data.fallingSpeed = std::max(walk.fallVelocity + kEps, 1.0f);
  // Nearly 19 KB, so it is kept off the stack, with one table per thread.
  static thread_local HLSLCollisionResult results[kCollisionRows * kCollisionColumns];
  WalkQueryResult out;
  if (!q.run(2, results)) return out;
  out.up = columnMin(results, 0);
  out.down = columnMin(results, 1);
  return out;
}

// The large query, 35 columns wide: columns 0 to 31 look for walls, 32 looks up, 33 down and 34
// along the direction.
WalkQueryResult Scene::walkFullQuery(const Vector& top, const Vector& bottom, const Vector& direction,
                                     float moveDistance, float radius, float height) {
  ++walk.queries;
  const Vector u = upOf(view.params);
  CollisionRun q{*this};
  q.data.type = 0;
  q.data.top = point4(top);
  q.data.bottom = point4(bottom);
  q.data.up = point4(u);
  q.data.down = point4(neg(u));
  q.data.direction = point4(direction);
  q.data.minDistToWalls = moveDistance + kEps;
  q.data.height = std::max(radius + kEps, 1.0f);
  q.data.step = height;
  q.data.fallingSpeed = std::max(walk.fallVelocity + kEps, 1.0f);
  static thread_local HLSLCollisionResult results[kCollisionRows * kCollisionColumns];
  WalkQueryResult out;
  if (!q.run(35, results)) return out;
  out.up = columnMin(results, 32);
  out.down = columnMin(results, 33);
  out.ahead = columnMin(results, 34);
  // Keeps the nearest wall hit together with its vector. Misses do not replace the default
  // distance, and of equal distances the first one met wins.
  for (int column = 0; column < 32; ++column)
    for (int row = 0; row < kCollisionRows; ++row) {
      const HLSLCollisionResult& r = results[row * kCollisionColumns + column];
      if (r.distance < out.wall) {
        out.wall = r.distance;
        out.wallVector = {r.vector.x, r.vector.y, r.vector.z};
      }
    }
  return out;
}

Vector Scene::walkMoveDirection(bool falling, bool* stopped) {
  *stopped = false;
  // Keys cannot steer a fall: it keeps the last walking direction. Without one it goes straight
  // down, which stopped reports.
  if (falling && walk.walkEnabled) {
    if (walk.lastDirection == Vector{}) *stopped = true;
    return walk.lastDirection;
  }
  const uint32_t k = walk.moveKeys;
  const ViewParams& v = view.params;
  Vector strafe, forward;
  const Vector right = rightVector(v);
  const bool r = k & kWalkRight, l = k & kWalkLeft, f = k & kWalkForward, b = k & kWalkBackward;
  // Opposite keys held together cancel out.
  if (r != l) strafe = mul(right, r ? 1.0f : -1.0f);
  // up x right is the view direction without its vertical part, so looking down at the floor does
  // not slow the walk.
  if (f != b) forward = mul(normalize(cross(upOf(v), right)), f ? 1.0f : -1.0f);
  auto unitOrZero = [](const Vector& a) { return degenerate(a) ? Vector{} : normalize(a); };
  // Scaled back to length 1: right plus forward has length 1.41 and would otherwise move 41 %
  // faster. The guard avoids normalizing a zero vector.
  const Vector sum = add(unitOrZero(strafe), unitOrZero(forward));
  return unitOrZero(sum);
}

bool Scene::applyTurnKeys() {
  // Lapped even when the keys cancel out, so that time does not pile up for the next turn.
  const float t = float(walk.turnTimer.lap(ZUtils::kMilliseconds));
  const uint32_t k = walk.turnKeys;
  float yaw = 0, pitch = 0;
  if (bool(k & 1) != bool(k & 2)) yaw = (k & 1) ? t : -t;
  if (bool(k & 8) != bool(k & 4)) pitch = (k & 8) ? t : -t;
  // A narrow view turns more slowly: at fov 40 the rate is 0.04, so a 16 ms frame turns by 0.64.
  // From fov 50 upwards the 0.05 cap holds.
  const float rate = std::min(0.05f, view.params.fov / 1000.0f);
  if (yaw != 0 || pitch != 0) {
    orbitCamera(view.params, rate * yaw, rate * pitch);
    view.params.changed = 1;
  }
  return yaw != 0 || pitch != 0;
}

// Puts d at the front of the history and tells whether the floor has come closer with each sample.
// Pushing 3, 2, 1, 0.5 leaves 0.5, 1, 2, 3, which answers true. A d of 0 or less adds nothing and
// only asks; fewer than two samples answer false.
bool Scene::pushFloorHistory(float d) {
  ZE::Table<float, 100>& h = walk.floorHistory;
  if (d > 0) {
    h.append(0.0f);
    for (int i = h.count() - 1; i > 0; --i) h[i] = h[i - 1];
    h[0] = d;
  }
  bool descending = h.count() >= 2;
  for (int i = 0; descending && i + 1 < h.count(); ++i) descending = h[i] < h[i + 1];
  // At 33 samples the history is emptied if neighbours differ by at most 1e-6; otherwise the
  // oldest is dropped. This keeps it well within the table's 100.
  if (h.count() > 32) {
    bool equal = true;
    for (int i = 0; equal && i + 1 < h.count(); ++i) equal = std::fabs(h[i] - h[i + 1]) <= 1e-6f;
    h.setCount(equal ? 0 : 32);
  }
  return descending;
}

// Advances the camera by one frame and tells whether the view changed. The order matters: the
// horizontal move comes first, then the floor is measured, and following it or falling works from
// that measurement.
bool Scene::updateWalkNavigation() {
  WalkState& w = walk;
  ViewParams& v = view.params;
  // 1. Preparation.
  const bool active = w.walkEnabled && !(w.moveKeys & kWalkSuspended);
  // Restarting the timers here keeps the time spent flying or suspended out of the first step or
  // fall after walking resumes.
  if (!active) {
    w.stepping = 0;
    w.falling = 0;
    w.fallTimer.restart(ZUtils::kMilliseconds);
    w.stepTimer.restart(ZUtils::kMilliseconds);
  }
  Vector p = fromView(v.position);
  const Vector cameraPosition = p;
  const Vector u = upOf(v);
  // Scene units are metres divided by this scale: at 0.01 a height of 1.8 becomes 180. A scale of
  // 0 or less counts as 1.
  const float unit = settings.metersScale > 0 ? settings.metersScale : 1.0f;
  // With the defaults H is 1.8, head 0.1, leg 1.7, stepH 0.54 and radius 0.09. The position is the
  // eye, so standing means 1.7 above the floor, or H from the top of the head.
  const float H = w.avatarHeight / unit;
  const float head = H / 18;
  const float leg = H - head;
  const float stepH = H * w.stepRatio;
  const float radius = 0.05f * H;
  // The foot is raised by the step height, here to 1.16 below the eye, so that obstacles low
  // enough to climb do not count as walls.
  float footDepth = leg - stepH;
  auto top = [&](const Vector& x) { return add(x, mul(u, head)); };
  // Captures footDepth by reference, so lowering it further down also changes the later queries.
  auto foot = [&](const Vector& x) { return sub(x, mul(u, footDepth)); };
  const bool moving = w.moveKeys != 0 || w.falling;
  // The ground is checked after a key press, an unfinished step or a change of position, but not
  // during a fall, which does its own landing.
  const bool checkGround = active && !w.falling && (moving || w.stepping || !(p == w.lastPosition));
  bool fallingNow = active && w.falling;
  const bool turning = w.turnKeys != 0;
  const float run = (w.moveKeys & kWalkRun) ? 2.5f : 1.0f;
  // Lapped before the early return, so idle frames use up their time. At speed 2 a 50 ms frame
  // covers 0.1, or 0.25 when running.
  const float dist = w.moveSpeed / unit * (float(w.moveTimer.lap(ZUtils::kMilliseconds)) / 1000.0f) * run;

  bool written = false, turned = false, accepted = false;
  WalkQueryResult last;
  bool haveFull = false;

  if (!moving) {
    // Standing still ends here without a GPU query.
    if (!checkGround && !fallingNow && !turning) return false;
    if (turning) turned = applyTurnKeys();
  } else if (active) {
    // 3. Walk move.
    bool stopped = false;
    const Vector D = walkMoveDirection(fallingNow, &stopped);
    bool skip = stopped;
    // The last move was refused. The same direction is not tried again; a different one reopens
    // the path.
    if (!skip && !w.pathOpen) {
      if (D.x == w.lastDirection.x && D.y == w.lastDirection.y)
        skip = true;
      else
        w.pathOpen = 1;
    }
    if (!skip) {
      // The probe limits how far ahead the ground is examined, so the query point does not lie
      // behind an obstacle it found.
      const float d1 = std::clamp(castProbeRays(p, foot(p), D, 16), 0.0f, dist);
      const Vector p1 = add(p, mul(D, d1));
      const WalkQueryResult g = walkGroundQuery(p1, D, radius, H);
      const float f = g.down + head;
      // The floor ahead is lower, or its rise is below the step height and fits under the ceiling.
      // A step 0.2 high gives f = 1.6, and 0.2 < 0.54 passes.
      const bool walkable = H < f || (H - f < stepH && H - f < g.up - head);
      // When the way is not walkable, the foot goes down almost to the floor, so the rise that was
      // too high now counts as a wall.
      if (walkable)
        pushFloorHistory(0);
      else
        footDepth = leg - 1e-6f;
      // Uses p as it stands at the call, so it must be repeated after each move. The last answer
      // also serves as the floor sample below.
      auto fullQuery = [&]() {
        last = walkFullQuery(top(p), foot(p), D, dist, radius, H);
        haveFull = true;
        return last;
      };
      WalkQueryResult q = fullQuery();
      // Even after the full step the body's radius stays clear: with radius 0.09 and a step of 0.1
      // the wall must be at least 0.19 away.
      if (radius + dist + kEps <= q.wall) {
        p = add(p, mul(D, dist));
        w.pathOpen = 1;
        accepted = true;
      } else {
        // A wall is near but not in the way, as when walking beside it.
        if (dist <= q.ahead) {
          p = add(p, mul(D, dist));
        } else {
          // Blocked ahead: move up to the wall until the radius touches it, then slide along it.
          const Vector n = normalize(q.wallVector);
          if (radius < q.wall) p = add(p, mul(n, std::fabs(q.wall - radius) - kEps));
          // The vector from the nearest wall point to the point hit ahead, which runs along the
          // wall. With the wall 0.08 away along y, D = (0.6, 0.8) and ahead = 0.1, it is (0.06,
          // 0.08) - (0, 0.08) = (0.06, 0).
          Vector s = sub(mul(D, q.ahead), mul(n, q.wall));
          s.z = 0;
          const float L = length(s);
          s = normalize(s);
          // The free length along the slide, less the radius, so sliding into a corner stops
          // before the second wall.
          const float c = castProbeRays(top(p), foot(p), s, 8) - radius;
          const float m = std::min(L, c);
          p.x += s.x * m;
          p.y += s.y * m;
        }
        // Measured at the new position to push the body out of a wall it has entered, then once
        // more to judge the result.
        q = fullQuery();
        if (q.wall < radius) p = sub(p, mul(q.wallVector, radius - q.wall));
        q = fullQuery();
        // Pushed back to where it stood (head-on against a wall) counts as refused: the same
        // direction would only ask the same queries again every frame.
        const Vector moved = sub(p, cameraPosition);
        // Compares squares, so the limit is a thousandth of the radius: 0.00009 for a radius of
        // 0.09.
        const bool advanced = moved.x * moved.x + moved.y * moved.y > 1e-6f * radius * radius;
        if (0.95f * radius <= q.wall && advanced)
          accepted = true;
        else
          w.pathOpen = 0;
      }
      // Only an accepted move reaches the view and becomes the safe position; a refused one is
      // undone.
      if (accepted) {
        v.position = toView(p);
        v.changed = 1;
        w.safePosition = p;
        written = true;
      } else {
        p = cameraPosition;
      }
      // Kept for refused moves too: the test for a refused direction compares against it, and a
      // fall continues along it.
      w.lastDirection = D;
    }
    if (turning) turned = applyTurnKeys();
  } else {
    // 4. Free flight.
    const uint32_t k = w.moveKeys;
    Vector V;
    if (bool(k & kWalkUp) != bool(k & kWalkDown)) V = (k & kWalkUp) ? u : neg(u);
    bool stopped = false;
    const Vector D = walkMoveDirection(false, &stopped);
    // No collision query here. The vertical part is added after the horizontal direction was
    // scaled, so rising while moving forward covers 1.41 times the distance.
    p = add(p, mul(add(V, D), dist));
    v.position = toView(p);
    v.changed = 1;
    // A fall that starts after the flight then goes straight down.
    w.lastDirection = Vector{};
    written = true;
    if (turning) turned = applyTurnKeys();
  }

  // 5. Floor sample.
  float floor = kFar, headroom = kFar;
  // Whether this frame knows the floor at all: without a query it does not, and an unknown
  // floor must neither start a fall nor be followed.
  bool measured = false;
  // The camera moved without an accepted walk, so the floor needs its own query. That query starts
  // at the eye; adding head to down and taking it from up makes both count from the top of the
  // head, as the full query's values do.
  if (active && !(p == w.lastPosition) && !accepted) {
    const WalkQueryResult g = walkGroundQuery(p, {1, 0, 0}, radius, H);
    floor = g.down + head;
    headroom = g.up - head;
    measured = true;
    w.lastPosition = p;
  } else if (haveFull) {
    floor = last.down;
    headroom = last.up;
    measured = true;
    if (accepted) w.lastPosition = p;
  }
  // The && keeps the kFar of an unmeasured floor out of the history.
  const bool descending = measured && pushFloorHistory(floor);
  bool stepped = false;
  if (!measured) {
    // Nothing asked (a refused direction held, standing still): the floor stays as it was.
  } else if (!checkGround) {
    w.stepTimer.restart(ZUtils::kMilliseconds);
  } else {
    // 8. Following the floor.
    const float t = float(w.stepTimer.lap(ZUtils::kMilliseconds));
    // The floor is nearer than the body is tall, so the eye has to rise.
    if (floor < H) {
      const float rise = H - floor;
      const float room = std::max(0.0f, headroom - 1e-6f);
      if (rise <= room) {
        // Small rises are ignored: with tolerance 0.1 and H 1.8, a rise of up to 0.18 leaves the
        // eye where it is. While the floor keeps coming closer, each rise is followed in full.
        if (rise > (descending ? 0.0f : w.heightTolerance * H)) {
          // The share of the rise taken in this frame: at speed 2, 10 ms give 0.2 and 50 ms reach
          // the cap of 1. The stepping flag brings the next frame back for the rest.
          const float k = descending ? 1.0f : std::min(1.0f, t / 1000.0f * 10.0f * run * w.moveSpeed);
          p = add(p, mul(u, k * rise));
          w.stepping = 1;
          stepped = true;
        } else if (moving) {
          w.stepping = 1;
        }
        w.falling = 0;
        fallingNow = false;
      } else {
        w.stepping = 0;
      }
    } else if (floor == H) {
      w.stepping = 0;
    } else if (!w.falling) {
      // The floor is farther than H, so a fall starts from rest. Its first frame moves by 0 and
      // only gains speed.
      w.falling = 1;
      w.fallVelocity = 0;
      fallingNow = true;
    }
    // 9.
    if (headroom <= 0) p = w.safePosition;
    if (stepped) {
      v.position = toView(p);
      v.changed = 1;
      written = true;
    }
  }
  // 10. Falling.
  if (!fallingNow) {
    // Kept at zero outside a fall, so the first lap of a fall covers a single frame.
    w.fallTimer.restart(ZUtils::kMilliseconds);
    w.fallVelocity = 0;
  } else {
    const float t = float(w.fallTimer.lap(ZUtils::kMilliseconds));
    const float clearance = std::max(0.0f, floor - H);
    // Uses the speed from before this frame's gain. With 50 ms frames and gravity 9.81 the first
    // frame falls 0 and the speed becomes 0.49; the second falls 0.0245.
    float fall = w.fallVelocity * t / 1000.0f / unit;
    // The fall would go past the floor, so it is shortened to the clearance and ends there: with
    // 0.02 left, a fall of 0.0245 moves 0.02.
    if (measured && (clearance < fall || (H < fall && floor < 2 * H))) {
      w.falling = 0;
      fall = clearance;
    }
    w.fallVelocity = std::clamp(w.fallVelocity + w.gravity * t / 1000.0f, -54.0f, 54.0f);
    p = sub(p, mul(u, fall));
    v.position = toView(p);
    v.changed = 1;
    written = true;
  }
  return written || turned;
}

// Removals are applied before additions. The optional recorder receives only those ids for which
// removeId reported a removal, not the whole list.
void Scene::applyTreeSelectionChange(const IdList& removed, const IdList& added, IdList* recorder) {
  SelectionSet& selection = objectTree.selection;
  for (int32_t id : removed)
    if (selection.removeId(id) && recorder) recorder->append(id);
  if (added.count()) objectTree.updateSelection(selection, added, kSelectAdd);
}

}  // namespace zedx
