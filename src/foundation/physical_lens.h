// The physical camera lens: film gate, focal length, zoom, focus distance, tilt and shift,
// and the geometry that ties it to a horizontal field of view. The panel's lens coupling,
// the per-frame camera, the camera import and the documents all use these, so that they
// agree to the bit. Single precision throughout; the camera looks along -Z.
#pragma once

// Lengths in scene units (metres divided by the scene's metres-per-unit scale); the
// shifts in film-gate widths; the tilts as slopes (0 = none).
struct PhysicalLensParams {
  float filmGate = 0;
  float focalLength = 0;
  float zoomFactor = 1;
  float focusDistance = 0;
  float vertTilt = 0;
  float horTilt = 0;
  float horShift = 0;
  float vertShift = 0;
};

struct LensDirection {
  float x, y, z;
};

// The widest horizontal field of view a lens reports, in radians (178.2 degrees).
inline constexpr float kMaxLensFov = 3.1101768f;

// The unit direction through the image point (x, y), x from -0.5 (left) to +0.5 (right)
// of the film gate, y in the same unit. The image is inverted through the lens centre.
// Unguarded: a focus distance of 0 or equal to the focal length gives no finite ray.
LensDirection lensRayDirection(const PhysicalLensParams& lens, float x, float y);

// The horizontal field of view in radians, at most kMaxLensFov (the spread between the
// slopes of the two edge rays, so tilt and shift count).
float lensHorizontalFov(const PhysicalLensParams& lens);

// The focal length whose field of view is `fovRadians` for the other fields of `lens`, by
// at most 24 halvings of [0.0001, 500] from its midpoint; every trial is written into
// lens.focalLength, which holds the result on return. A NaN anywhere ends the search at
// the trial it reached.
float focalLengthForFov(float fovRadians, PhysicalLensParams& lens);
