#pragma once
// The interactive view camera and the operations that move it: orbit (about the camera
// or a pivot), roll with a snap zone around 0, look at a point, the levelled frame of
// the key handler and the projection of a world point to a pixel. `update` derives
// the shaders' camera record and refreshes the cached vectors the other operations read.

#include <cstdint>

#include "foundation/vector_math.h"
#include "renderer/shaders/hlsl_records.h"
#include "zeth/math_types.h"

namespace zedx {

struct ViewParams {
  uint8_t changed = 1;
  int32_t width = 0;
  int32_t height = 0;
  // Right, up and backward: the camera looks along -axisZ.
  ZUtils::Vector3f axisX{1, 0, 0};
  ZUtils::Vector3f axisY{0, 1, 0};
  ZUtils::Vector3f axisZ{0, 0, 1};
  ZUtils::Vector3f position;
  float fov = 60.0f;   // horizontal, degrees
  int32_t upAxis = 1;  // 1: world Z is up; anything else: world Y
  ZUtils::Vector3f pivot;
  // The sides rotation in degrees and the centre bias as entered.
  HLSLPhysicalCameraData physical{};
  float panoFovX = 0.0f;
  float panoFovY = 0.0f;
  float eyeDistance = 0.0f;
  float rollAngle = 0.0f;      // degrees
  float rollSnapAngle = 0.0f;  // degrees

  // Cached by update.
  ZUtils::Vector3f cachedPosition;
  float invWidth = 0.0f;
  float negInvWidth = 0.0f;
  ZUtils::Vector3f cachedX;
  ZUtils::Vector3f cachedY;
  ZUtils::Vector3f cachedForward;

  void update(HLSLCameraData& out);
};

// The view's frame as a transform: the axes x, y and z as the matrix's three vectors,
// then the position.
ZUtils::Transform viewTransformOf(const ViewParams& view);
// Sets the axes and the position from a transform of that layout and marks the view
// changed. Scene import, camera actions and the application write the view this way.
void setViewTransform(ViewParams& view, const ZUtils::Transform& transform);

// Three rows; applied to the axes as X' = r[0]·(X, Y, Z), Y' = r[1]·(X, Y, Z), Z' = r[2]·(X, Y, Z).
struct RowMatrix3 {
  float r[3][3];
};

// Removes the view's roll (identity inside the snap zone).
RowMatrix3 rollMatrix(const ViewParams& view);
// Yaw change a, pitch change b, degrees; the position stays.
void orbitCamera(ViewParams& view, float a, float b);
// As orbitCamera, keeping the pivot where it was in the camera's frame.
void orbitCameraBy(ViewParams& view, float a, float b);
// Rolls about the viewing axis by d degrees, snapping to no roll near 0.
void turnCamera(ViewParams& view, float d);
// Turns towards the target; a target at the camera's position changes nothing.
void lookAtFrame(ViewParams& view, ZUtils::Vector3f target);
// The frame that looks along the current heading with no pitch and no roll: the axes
// X, Y, Z as the matrix's three vectors, and the position.
ZUtils::Transform moveCameraByKeys(const ViewParams& view);
// The pixel of a world point; false with (-1, -1) behind, grazing or outside.
bool projectToPixel(const ViewParams& view, ZUtils::Vector3f point, int* x, int* y);

}  // namespace zedx
