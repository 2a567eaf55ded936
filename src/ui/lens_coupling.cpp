/*
 * Keeps the scene's focal length and horizontal field of view in step when a lens control is
 * edited. The scene is read into a lens record, the edited value is put in, and the dependent
 * value is calculated and written back. With camUseFov() set that is the focal length, otherwise
 * the field of view.
 */
#include "ui/lens_coupling.h"

#include <cmath>

#include "settings/scene_props.h"

namespace {

constexpr float kPi = 3.1415927f;

// The record's units per millimetre.
float unitsPerMM(const SceneProps& scene) { return 0.001f / float(scene.renderMetersScale()); }

// Film gate and focal length arrive in millimetres and are scaled; the others are stored as given.
// At a metre scale of 0.01, perMM is 0.1 and 35 mm becomes 3.5.
void replaceField(PhysicalLensParams& lens, LensControl changed, double value, float perMM) {
  const float v = float(value);
  switch (changed) {
    case LensControl::FilmGate: lens.filmGate = v * perMM; break;
    case LensControl::FocalLength: lens.focalLength = v * perMM; break;
    case LensControl::Zoom: lens.zoomFactor = v; break;
    case LensControl::Focus: lens.focusDistance = v; break;
    case LensControl::VertTilt: lens.vertTilt = v; break;
    case LensControl::HorTilt: lens.horTilt = v; break;
    case LensControl::VertShift: lens.vertShift = v; break;
    case LensControl::HorShift: lens.horShift = v; break;
    case LensControl::Fov: break;
  }
}

}  // namespace

PhysicalLensParams lensParamsFromScene(const SceneProps& scene) {
  const float perMM = unitsPerMM(scene);
  PhysicalLensParams lens;
  lens.filmGate = perMM * float(scene.camFilmGateMM());
  lens.focalLength = perMM * float(scene.camFocalLengthMM());
  lens.zoomFactor = float(scene.camZoomFactor());
  lens.focusDistance = float(scene.camFocusDistance());
  lens.vertTilt = float(scene.camVertTilt());
  lens.horTilt = float(scene.camHorTilt());
  lens.horShift = float(scene.camHorShift());
  lens.vertShift = float(scene.camVertShift());
  return lens;
}

void coupleLensOnEdit(SceneProps& scene, LensControl changed, double value) {
  PhysicalLensParams lens = lensParamsFromScene(scene);
  if (scene.camUseFov()) {
    if (changed == LensControl::FocalLength) return;  // disabled in this mode
    replaceField(lens, changed, value, unitsPerMM(scene));
    // An edit of another control keeps the scene's field of view and lets the focal length follow.
    const double degrees = changed == LensControl::Fov ? value : scene.camFov();
    const float focal = focalLengthForFov(float(degrees) * kPi / 180.0f, lens);
    // The search ends at its first midpoint on a lens without a field of view.
    if (!std::isfinite(lensHorizontalFov(lens))) return;
    // Undoes unitsPerMM(): 3.5 * 0.01 * 1000 is 35 mm again.
    scene.setCamFocalLengthMM(double(focal) * scene.renderMetersScale() * 1000.0);
    return;
  }
  if (changed == LensControl::FocalLength) {
    replaceField(lens, changed, value, unitsPerMM(scene));
  } else if (changed != LensControl::FilmGate) {
    return;  // the scene already holds the new film gate
  }
  const float fov = lensHorizontalFov(lens);
  // Without a finite angle the scene keeps its previous field of view.
  if (!std::isfinite(fov)) return;
  scene.setCamFov(fov * 180.0f / kPi);
}
