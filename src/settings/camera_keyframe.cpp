/*
 * Converts camera keyframes to and from transforms and blends two of them into a view between. The
 * nine rotation floats hold the three axes one after another, and both conversions rely on that
 * order. Blending turns the rotations into quaternions and back, while position, roll and focal
 * length are mixed linearly.
 */
#include "settings/camera_keyframe.h"

#include <cmath>

#include "foundation/transform_math.h"

namespace {

ZUtils::Matrix3f rotationOf(const CameraKeyframe& keyframe) {
  ZUtils::Matrix3f m;
  // Three floats per row: element 5 lands in v[1][2].
  for (int k = 0; k < 9; ++k) m.v[k / 3][k % 3] = keyframe.rotation[k];
  return m;
}

float blend(float a, float b, double t) {
  return float(a * (1.0 - t) + b * t);
}

}  // namespace

// A transform has no place for roll, focal length or time, so makeCameraKeyframe takes them as
// separate arguments.
ZUtils::Transform transformOf(const CameraKeyframe& keyframe) {
  ZUtils::Transform transform;
  for (int axis = 0; axis < 3; ++axis) {
    const float* r = keyframe.rotation + 3 * axis;
    transform.m.v[axis] = {r[0], r[1], r[2]};
  }
  transform.offs = {keyframe.position[0], keyframe.position[1], keyframe.position[2]};
  return transform;
}

CameraKeyframe makeCameraKeyframe(const ZUtils::Transform& transform, float roll, float focalLength,
                                  float time) {
  CameraKeyframe keyframe;
  for (int axis = 0; axis < 3; ++axis) {
    const ZUtils::Vector& v = transform.m.v[axis];
    float* r = keyframe.rotation + 3 * axis;
    r[0] = v.x;
    r[1] = v.y;
    r[2] = v.z;
  }
  keyframe.position[0] = transform.offs.x;
  keyframe.position[1] = transform.offs.y;
  keyframe.position[2] = transform.offs.z;
  keyframe.roll = roll;
  keyframe.focalLength = focalLength;
  keyframe.time = time;
  return keyframe;
}

CameraKeyframe interpolateCamera(const CameraKeyframe& from, const CameraKeyframe& to, double t) {
  ZUtils::Quaternion q = ZUtils::slerpQuaternion(ZUtils::matrixToQuaternion(rotationOf(from)),
                                                 ZUtils::matrixToQuaternion(rotationOf(to)), float(t));
  const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // Rescales to unit length, so rounding in the slerp does not carry scale into the matrix; a zero
  // quaternion is left alone to avoid dividing by zero.
  if (length > 0.0f) q = {q.w / length, q.x / length, q.y / length, q.z / length};
  const ZUtils::Matrix3f rotation = ZUtils::quaternionToMatrix(q);

  CameraKeyframe result;
  for (int k = 0; k < 9; ++k) result.rotation[k] = rotation.m(k);
  const float keep = float(1.0 - t);
  const float take = float(t);
  for (int i = 0; i < 3; ++i) result.position[i] = from.position[i] * keep + to.position[i] * take;
  result.roll = blend(from.roll, to.roll, t);
  result.focalLength = blend(from.focalLength, to.focalLength, t);
  // A blend belongs to neither keyframe's time, so even t = 0 or 1 gives time 0.
  result.time = 0.0f;
  return result;
}
