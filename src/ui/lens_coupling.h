// The camera panel's lens coupling: the field of view and the focal length kept
// consistent through the physical lens, and the lens record read from the scene.
#pragma once

#include "foundation/physical_lens.h"

class SceneProps;

// The scene's lens in scene units: the film gate and focal length in millimetres times
// 0.001 / renderMetersScale, the rest as stored, each narrowed to single precision.
PhysicalLensParams lensParamsFromScene(const SceneProps& scene);

// The camera panel's boxes the coupling listens to.
enum class LensControl { Fov, FilmGate, Zoom, Focus, VertTilt, HorTilt, VertShift, HorShift, FocalLength };

// After a lens box changed to `value` (its own unit: degrees, millimetres, scene units):
// in field-of-view mode every box but the focal length's recomputes camFocalLengthMM; in
// focal-length mode the focal-length and film-gate boxes recompute camFov (capped at
// 178.2 degrees) and the others change nothing. The result goes straight into the
// property, with no undo step. A lens that gives no field of view (focus distance 0 or
// equal to the focal length) writes nothing.
void coupleLensOnEdit(SceneProps& scene, LensControl changed, double value);
