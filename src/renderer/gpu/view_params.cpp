/*
 * Keeps a camera frame and turns it into the record the shaders read. The axes, position and roll
 * are the working state; update normalizes the axes into the cached vectors when changed is set,
 * then builds the record from that cache. orbitCameraBy, lookAtFrame, moveCameraByKeys and
 * projectToPixel read cached values, so update has to run between a move and the next of these.
 * turnCamera bakes the roll into axisX and axisY except in the snap zone, and rollMatrix takes it
 * out again.
 */
#include "renderer/gpu/view_params.h"

#include <algorithm>
#include <cmath>

namespace zedx {
namespace {

using ZUtils::Vector3f;

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.1415927f;
constexpr float kDegToRad = float(kPi / 180.0);

float length(Vector3f v) {
  return std::sqrt(ZUtils::dot(v, v));
}

// Has no guard: a zero vector would come out as NaN. lookAtFrame tests its vectors first, and
// update relies on non-zero axes.
Vector3f normalize(Vector3f v) {
  return v * (1.0f / length(v));
}

// Leaves a vector that cannot be scaled safely (zero, or far too short for its
// components) as it is.
Vector3f normalizeGuarded(Vector3f v) {
  float len = length(v);
  float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // A zero vector passes as 0 >= 0. So does one with components near 1e-30, whose squares
  // underflow to a length of 0 and would make the scale infinite.
  if (largest >= 1e18f * len) return v;
  return v * (1.0f / len);
}

Vector3f upVector(const ViewParams& view) {
  return view.upAxis == 1 ? Vector3f{0, 0, 1} : Vector3f{0, 1, 0};
}

// The second test catches rolls just short of a full turn: with a snap angle of 5, rolls of 3, -3
// and 357 are inside and 5 is outside.
bool inSnapZone(const ViewParams& view, float roll) {
  return std::fabs(roll) < view.rollSnapAngle || std::fabs(roll) > 360.0f - view.rollSnapAngle;
}

// X' = cos φ X + sin φ Y, Y' = −sin φ X + cos φ Y.
void rotateAxes(ViewParams& view, float phi) {
  float c = std::cos(phi), s = std::sin(phi);
  Vector3f x = view.axisX * c + view.axisY * s;
  Vector3f y = view.axisX * -s + view.axisY * c;
  view.axisX = x;
  view.axisY = y;
}

void applyRows(const RowMatrix3& m, Vector3f& x, Vector3f& y, Vector3f& z) {
  // The references are also the outputs, so the inputs are copied before the first one is
  // overwritten.
  Vector3f in[3] = {x, y, z};
  Vector3f out[3];
  for (int i = 0; i < 3; ++i) out[i] = in[0] * m.r[i][0] + in[1] * m.r[i][1] + in[2] * m.r[i][2];
  x = out[0];
  y = out[1];
  z = out[2];
}

struct Vec3d {
  double x, y, z;
};
Vec3d toDouble(Vector3f v) {
  return {v.x, v.y, v.z};
}
double dotD(Vec3d a, Vec3d b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3d crossD(Vec3d a, Vec3d b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3d scaleD(Vec3d a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}

}  // namespace

ZUtils::Transform viewTransformOf(const ViewParams& view) {
  ZUtils::Transform transform;
  const ZUtils::Vector3f* axes[3] = {&view.axisX, &view.axisY, &view.axisZ};
  for (int i = 0; i < 3; ++i) transform.m.v[i] = {axes[i]->x, axes[i]->y, axes[i]->z};
  transform.offs = {view.position.x, view.position.y, view.position.z};
  return transform;
}

void setViewTransform(ViewParams& view, const ZUtils::Transform& transform) {
  ZUtils::Vector3f* axes[3] = {&view.axisX, &view.axisY, &view.axisZ};
  for (int i = 0; i < 3; ++i) *axes[i] = {transform.m.v[i].x, transform.m.v[i].y, transform.m.v[i].z};
  view.position = {transform.offs.x, transform.offs.y, transform.offs.z};
  view.changed = 1;
}

void ViewParams::update(HLSLCameraData& out) {
  // Only the vectors and the inverse widths wait for changed; lens, field of view, size and up
  // axis are read on each call. A new width therefore needs changed set before projectToPixel
  // follows it.
  if (changed) {
    changed = 0;
    cachedPosition = position;
    invWidth = 1.0f / float(width);
    negInvWidth = -1.0f / float(width);
    cachedX = normalize(axisX);
    cachedY = normalize(axisY);
    cachedForward = normalize(axisZ) * -1.0f;
  }
  out.c2w_x = {cachedX.x, cachedX.y, cachedX.z, 1.0f};
  out.c2w_y = {cachedY.x, cachedY.y, cachedY.z, 1.0f};
  out.c2w_z = {cachedForward.x, cachedForward.y, cachedForward.z, 1.0f};
  out.c2w_offs = {cachedPosition.x, cachedPosition.y, cachedPosition.z, 1.0f};

  Vec3d x = toDouble(cachedX), y = toDouble(cachedY), f = toDouble(cachedForward),
        p = toDouble(cachedPosition);
  // Inverts the frame through its reciprocal basis, in doubles to limit rounding. For a
  // right-handed orthonormal frame d is -1, because f is the negated Z axis.
  double d = dotD(f, crossD(x, y));
  Vec3d r1 = scaleD(crossD(y, f), 1.0 / d), r2 = scaleD(crossD(f, x), 1.0 / d),
        r3 = scaleD(crossD(x, y), 1.0 / d);
  out.w2c_x = {float(r1.x), float(r2.x), float(r3.x), 1.0f};
  out.w2c_y = {float(r1.y), float(r2.y), float(r3.y), 1.0f};
  out.w2c_z = {float(r1.z), float(r2.z), float(r3.z), 1.0f};
  out.w2c_offs = {float(-dotD(r1, p)), float(-dotD(r2, p)), float(-dotD(r3, p)), 1.0f};

  out.precalc = physical.filmWidth / (physical.zoomFactor * physical.apertureDist);
  out.hfov = fov * kPiF / 180.0f;
  out.pxWidth = width;
  out.pxHeight = height;
  out.upAxis = upAxis != 0 ? 1 : 0;

  out.physProp = physical;
  HLSLPhysicalCameraData& cam = out.physProp;
  // The two branches meet at 1 for no bias: a bias of 1 gives 0.5, a bias of -2 gives 3.
  cam.biasPower = cam.centerBias > 0.0f ? 1.0f / (cam.centerBias + 1.0f) : 1.0f - cam.centerBias;
  cam.sidesRotationRad = cam.sidesRotationDeg * kPiF / 180.0f;
  // The low four bits hold the type and the rest are flags, so 0x13 counts as type 3. The
  // overrides go into the record's copy, which leaves the entered values in physical untouched.
  int type = cam.cameraTypeAndFlags & 15;
  if (type == 3 || type == 4) {
    cam.horShift_or_panoCamFovX = panoFovX;
    cam.vertShift_or_panoCamFovY = panoFovY;
  }
  if (type == 2 || type == 4) cam.vertTilt_or_eyeDistance = eyeDistance * 0.5f;
}

RowMatrix3 rollMatrix(const ViewParams& view) {
  if (inSnapZone(view, view.rollAngle)) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  float theta = -view.rollAngle * kDegToRad;
  float c = std::cos(theta), s = std::sin(theta);
  return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

void orbitCamera(ViewParams& view, float a, float b) {
  applyRows(rollMatrix(view), view.axisX, view.axisY, view.axisZ);
  view.axisZ = normalizeGuarded(view.axisZ);
  Vector3f f = view.axisZ * -1.0f;
  const bool zUp = view.upAxis == 1;
  Vector3f up = upVector(view);
  // Rounding can push the dot product slightly past 1, where acos returns NaN.
  float polar = std::acos(std::clamp(ZUtils::dot(f, up), -1.0f, 1.0f));
  float hy = zUp ? f.y : f.z;
  // Looking exactly along the up axis leaves no heading. The explicit 0 matters because atan2 of
  // two negative zeros is -π, and negating axisZ produces such zeros.
  float heading = hy == 0.0f && f.x == 0.0f ? 0.0f : std::atan2(hy, f.x);
  // The limits are 5 and 175 degrees. They keep f off the up axis, so the cross product with up
  // below cannot vanish.
  polar = std::clamp(polar + b * kDegToRad, 0.08726647f, 3.0543263f);
  // The signs differ because atan2(y, x) and atan2(z, x) run in opposite senses seen from above; a
  // positive a turns to the right in both.
  heading = zUp ? heading - a * kDegToRad : heading + a * kDegToRad;
  float sp = std::sin(polar), cp = std::cos(polar), ch = std::cos(heading), sh = std::sin(heading);
  f = zUp ? Vector3f{ch * sp, sh * sp, cp} : Vector3f{ch * sp, cp, sh * sp};
  f = normalizeGuarded(f);
  view.axisZ = f * -1.0f;
  view.axisX = normalizeGuarded(ZUtils::cross(f, up));
  view.axisY = normalizeGuarded(ZUtils::cross(view.axisX, f));
  if (!inSnapZone(view, view.rollAngle)) rotateAxes(view, view.rollAngle * kDegToRad);
  view.changed = 1;
}

void orbitCameraBy(ViewParams& view, float a, float b) {
  Vector3f d = view.pivot - view.cachedPosition;
  Vector3f x = view.axisX, y = view.axisY, z = view.axisZ;
  orbitCamera(view, a, b);
  using ZUtils::dot;
  // Each component is the pivot's new camera coordinate minus its old one. Moving the position by
  // that difference along the new axes restores the old coordinates, provided cachedPosition
  // equals position on entry.
  Vector3f delta{dot(view.axisX, d) - dot(x, d), dot(view.axisY, d) - dot(y, d),
                 dot(view.axisZ, d) - dot(z, d)};
  view.position = view.position + view.axisX * delta.x + view.axisY * delta.y + view.axisZ * delta.z;
}

void turnCamera(ViewParams& view, float d) {
  float old = view.rollAngle;
  float now = std::fmod(old + d, 360.0f);
  view.rollAngle = now;
  // Inside the zone the axes carry no roll, so crossing its edge applies or removes the whole
  // angle. With a snap angle of 5, going from 3 to 7 rotates by 7, not 4.
  bool oldSnapped = inSnapZone(view, old);
  if (inSnapZone(view, now)) {
    if (oldSnapped) return;
    rotateAxes(view, -old * kDegToRad);
  } else if (oldSnapped) {
    rotateAxes(view, now * kDegToRad);
  } else {
    rotateAxes(view, d * kDegToRad);
  }
  view.changed = 1;
}

void lookAtFrame(ViewParams& view, Vector3f target) {
  Vector3f toTarget = target - view.cachedPosition;
  if (ZUtils::dot(toTarget, toTarget) == 0.0f) return;  // no direction to look along
  Vector3f f = normalize(toTarget);
  Vector3f side = ZUtils::cross(f, upVector(view));
  if (ZUtils::dot(side, side) == 0.0f) {
    // Straight up or down: keep the camera's own right axis, made square to the view.
    Vector3f right = view.cachedX;
    side = right - f * ZUtils::dot(right, f);
    if (ZUtils::dot(side, side) == 0.0f) return;
  }
  Vector3f x = normalize(side);
  Vector3f y = normalize(ZUtils::cross(x, f));
  // The cached vectors are written too, so a caller that reads them before the next update already
  // sees the new direction.
  view.cachedX = x;
  view.cachedY = y;
  view.cachedForward = f;
  view.axisX = x;
  view.axisY = y;
  view.axisZ = f * -1.0f;
  view.changed = 1;
}

ZUtils::Transform moveCameraByKeys(const ViewParams& view) {
  Vector3f f = view.cachedForward;
  float e = (view.upAxis == 1 ? f.z : f.y) / length(f);
  float phi = std::asin(std::clamp(e, -1.0f, 1.0f));
  float c = std::cos(phi), s = std::sin(phi);
  Vector3f x = view.axisX, y = view.axisY, z = view.axisZ;
  applyRows(rollMatrix(view), x, y, z);
  auto vector = [](Vector3f v) { return ZUtils::Vector{v.x, v.y, v.z}; };
  ZUtils::Transform frame;
  frame.m.v[0] = vector(x);
  // Turns Y and Z about X by the pitch phi, which makes Y the up direction and Z horizontal. The
  // pitch comes from cachedForward, so it must match the current axes.
  frame.m.v[1] = vector(y * c - z * s);
  frame.m.v[2] = vector(y * s + z * c);
  frame.offs = vector(view.position);
  return frame;
}

bool projectToPixel(const ViewParams& view, Vector3f point, int* x, int* y) {
  Vector3f d = point - view.cachedPosition;
  Vector3f c = normalizeGuarded(
      Vector3f{ZUtils::dot(view.axisX, d), ZUtils::dot(view.axisY, d), -ZUtils::dot(view.axisZ, d)});
  *x = *y = -1;
  // Besides points behind, this rejects directions almost square to the view, which bounds the
  // ratios below to about 1000 before the conversion to int.
  if (c.z < 0.001f) return false;
  // Dividing by invWidth multiplies by the width. Both axes use the width, and negInvWidth flips Y
  // because pixel rows count downwards.
  int px = int(std::trunc(float(view.width) * 0.5f + 0.5f + (c.x / c.z) / view.invWidth));
  int py = int(std::trunc(float(view.height) * 0.5f + 0.5f + (c.y / c.z) / view.negInvWidth));
  if (px < 0 || px >= view.width || py < 0 || py >= view.height) return false;
  *x = px;
  *y = py;
  return true;
}

}  // namespace zedx
