// The scene's camera from a parsed scene: the view from the first RenderView that affects
// settings, depth of field from SettingsCameraDof, lens, exposure and white balance from
// the first CameraPhysical that affects settings.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "foundation/physical_lens.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/scene_importer.h"
#include "import/sceneimport/transform_rank.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

constexpr float kPi = 3.1415927f;

// Returns the first non-null plugin of the type whose dont_affect_settings is 0, or null if the
// type is absent or none qualifies.
ZUtils::ZethPlugin* firstAffecting(const ZethPluginMap& map, const char* type) {
  const ZethPluginMap::List* list = map.find(type);
  if (!list) return nullptr;
  for (ZUtils::ZethPlugin* plugin : *list)
    if (plugin && getIntParam(plugin, "dont_affect_settings") == 0) return plugin;
  return nullptr;
}

// The renderer's lens record as the lens model reads it (the same lengths, in scene units).
PhysicalLensParams lensParamsOf(const HLSLPhysicalCameraData& lens) {
  PhysicalLensParams p;
  p.filmGate = lens.filmWidth;
  p.focalLength = lens.focalLength;
  p.zoomFactor = lens.zoomFactor;
  p.focusDistance = lens.focusDist;
  p.vertTilt = lens.vertTilt_or_eyeDistance;
  p.horTilt = lens.horTilt;
  p.horShift = lens.horShift_or_panoCamFovX;
  p.vertShift = lens.vertShift_or_panoCamFovY;
  return p;
}

// Film width, zoom, tilts and shifts of the lens feed into the result, so set them before calling.
// The angle is in radians.
float focalLengthFor(const HLSLPhysicalCameraData& lens, float fovRadians) {
  PhysicalLensParams p = lensParamsOf(lens);
  return focalLengthForFov(fovRadians, p);
}

// Changes one flag and leaves the others: 0x10 with bit 0x20 switched on becomes 0x30, and
// switching 0x10 off again leaves 0x20.
void setFlag(int32_t& word, int32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

const char* nameOf(ZUtils::ZethPlugin* plugin) {
  return plugin->getInstanceName() ? plugin->getInstanceName() : "";
}

}  // namespace

// Starts from defaults, then applies RenderView, SettingsCameraDof and CameraPhysical in that
// order. Later ones overwrite earlier ones, so the focus distance of a physical camera beats the
// other two. Angles for the view's fov are stored in degrees, while the plugins deliver radians.
void SceneImporter::loadCamera(Scene& scene, const ZethPluginMap& map, SceneImportContext& context) {
  logMessage("Loading camera.");
  HLSLPhysicalCameraData& lens = scene.view.params.physical;
  // A fresh record keeps values from an earlier import out of fields that no plugin sets this
  // time.
  lens = HLSLPhysicalCameraData{};
  lens.filmWidth = 36;
  lens.apertureDist = 10;
  lens.focalLength = 5;
  lens.zoomFactor = 1;
  lens.apertureSize = 1;
  lens.focusDist = 10;
  lens.numSides = 5;
  scene.view.params.panoFovX = scene.view.params.panoFovY = scene.view.params.eyeDistance = 0;
  SceneCameraRecord& camera = scene.camera;
  camera.settingsOverride = 0;
  const float metersScale = scene.settings.metersScale != 0.0f ? scene.settings.metersScale : 1.0f;
  // Converts thousandths of a metre to scene units. With metersScale 0.01, k is 0.1 and a film
  // width of 36 becomes 3.6. The zero check above avoids a division by zero.
  const float k = 0.001f / metersScale;

  if (ZUtils::ZethPlugin* view = firstAffecting(map, "RenderView")) {
    logMessage("Loading RenderView (%s) !", nameOf(view));
    lens.focusDist = getFloatParam(view, "focalDistance");
    const ZUtils::Transform viewTransform = getTransformParam(view, "transform");
    // A view without three axes gives no rays: the view stays where it was.
    if (transformRank(viewTransform.m) == 3 && std::isfinite(viewTransform.offs.x) &&
        std::isfinite(viewTransform.offs.y) && std::isfinite(viewTransform.offs.z)) {
      scene.camera.viewTransform = viewTransform;
      setViewTransform(scene.view.params, scene.camera.viewTransform);
    } else {
      logMessage("RenderView '%s': singular transform, the default view is kept", nameOf(view));
    }
    camera.changed = 1;
    float f = getFloatParam(view, "fov");
    // Angles beyond about half a turn are replaced by 75 degrees: an f of 4 becomes 1.3089969.
    if (f > 3.14f) f = 1.3089969f;
    // The limits are roughly 0.001 and 140 degrees.
    scene.view.params.fov = std::clamp(f, 1.75e-5f, 2.443f) * 180.0f / kPi;
    lens.filmWidth = 36.0f * k;
    lens.zoomFactor = 1;
    camera.useFov = 1;
    camera.exposureMode = 0;
    // Must follow the film width and zoom set above, which the calculation reads.
    lens.focalLength = focalLengthFor(lens, f);
    if (scene.settings.animated) {
      AnimatedTransform* track = getAnimatedTransformParam(view, "transform", context.animatedValues, context.frames);
      camera.track = track;
      // Links the animation track to the scene's render view target; a view without a track is
      // left as it is.
      if (track) track->next = static_cast<AnimDestination<ZUtils::Transform>*>(&scene.renderViewTarget);
    }
  }

  // Takes the first entry of the list and, unlike the other two plugin types, does not look at
  // dont_affect_settings.
  if (const ZethPluginMap::List* dofs = map.find("SettingsCameraDof"); dofs && dofs->count() && (*dofs)[0]) {
    ZUtils::ZethPlugin* dof = (*dofs)[0];
    setFlag(lens.cameraTypeAndFlags, 0x10, getIntParam(dof, "on") != 0);
    lens.apertureSize = getFloatParam(dof, "aperture");
    setFlag(lens.cameraTypeAndFlags, 0x20, getIntParam(dof, "sides_on") != 0);
    lens.numSides = getIntParam(dof, "sides_num");
    lens.centerBias = getFloatParam(dof, "center_bias");
    lens.sidesRotationRad = getFloatParam(dof, "rotation");
    // The lens keeps the rotation in both units. This plugin gives radians, whereas the physical
    // camera below gives degrees, so the conversion there runs the other way.
    lens.sidesRotationDeg = lens.sidesRotationRad * 180.0f / kPi;
    lens.aniso = getFloatParam(dof, "anisotropy");
    lens.focusDist = getFloatParam(dof, "focal_dist");
    camera.apertureOverride = 1;
  }

  if (ZUtils::ZethPlugin* physical = firstAffecting(map, "CameraPhysical")) {
    logMessage("Loading Physical camera (%s).", nameOf(physical));
    // The explicit focus distance counts only when specify_focus is set; otherwise the distance to
    // the target is used.
    lens.focusDist = getIntParam(physical, "specify_focus") ? getFloatParam(physical, "focus_distance")
                                                            : getFloatParam(physical, "target_distance");
    const bool specifyFov = getIntParam(physical, "specify_fov") != 0;
    const float filmWidth = getFloatParam(physical, "film_width") * k;
    // Without a film or a focal length the lens gives no rays: the view's lens and fov stay.
    if (!(filmWidth > 0) || (!specifyFov && !(getFloatParam(physical, "focal_length") * k > 0))) {
      logMessage("CameraPhysical '%s': film width or focal length not above 0, its lens is ignored", nameOf(physical));
    } else {
      camera.useFov = specifyFov ? 1 : 0;
      lens.filmWidth = filmWidth;
      lens.zoomFactor = getFloatParam(physical, "zoom_factor");
      lens.vertTilt_or_eyeDistance = getFloatParam(physical, "lens_shift");
      lens.horTilt = getFloatParam(physical, "horizontal_shift");
      lens.vertShift_or_panoCamFovY = getFloatParam(physical, "vertical_offset");
      lens.horShift_or_panoCamFovX = getFloatParam(physical, "horizontal_offset");
      // Fov and focal length depend on each other: the given one is stored and the other derived
      // from it. Both branches read the film width, zoom, tilts and shifts set just before.
      if (specifyFov) {
        const float f = getFloatParam(physical, "fov");
        scene.view.params.fov = f * 180.0f / kPi;
        lens.focalLength = focalLengthFor(lens, f);
      } else {
        lens.focalLength = getFloatParam(physical, "focal_length") * k;
        scene.view.params.fov = lensHorizontalFov(lensParamsOf(lens)) * 180.0f / kPi;
      }
    }
    // From here on the values apply even if the lens was ignored above.
    camera.changed = 1;
    camera.fNumber = getFloatParam(physical, "f_number");
    camera.shutterSpeed = getFloatParam(physical, "shutter_speed");
    camera.ISO = getFloatParam(physical, "ISO");
    setFlag(lens.cameraTypeAndFlags, 0x10, getIntParam(physical, "use_dof") != 0);
    setFlag(lens.cameraTypeAndFlags, 0x20, getIntParam(physical, "blades_enable") != 0);
    lens.numSides = getIntParam(physical, "blades_num");
    lens.centerBias = getFloatParam(physical, "center_bias");
    lens.sidesRotationDeg = getFloatParam(physical, "blades_rotation");
    lens.sidesRotationRad = lens.sidesRotationDeg * kPi / 180.0f;
    lens.aniso = getFloatParam(physical, "anisotropy");
    // Takes back the override set by SettingsCameraDof, so a physical camera decides the aperture
    // when both are present.
    camera.apertureOverride = 0;
    camera.exposureMode = getIntParam(physical, "exposure");
    // In other modes the exposure value keeps what it held before.
    if (camera.exposureMode == 2) camera.exposureValue = getFloatParam(physical, "exposure_value");
    camera.whiteBalance = getColorParam(physical, "white_balance");
  }
  // Set even when no camera plugin was found, because the defaults above have already changed the
  // view.
  scene.view.params.changed = 1;
}

// Sorts a plain list of plugins into a map, skipping null entries, and hands it to the overload
// above.
void SceneImporter::loadCamera(Scene& scene, const ZE::Table<ZUtils::ZethPlugin*>& cameras,
                               SceneImportContext& context) {
  ZethPluginMap map;
  for (ZUtils::ZethPlugin* plugin : cameras)
    if (plugin) map.add(plugin);
  loadCamera(scene, map, context);
}

}  // namespace zedx
