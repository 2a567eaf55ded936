// Camera slots, the viewport navigator, camera moves and animation playback.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <QColor>
#include <QCursor>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/app_window.h"
#include "app/walkthrough_trim.h"
#include "foundation/physical_lens.h"
#include "renderer/gpu/view_params.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_actions.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_timeline.h"
#include "settings/camera_transition_animation.h"
#include "settings/lens_model.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "settings/scene_props.h"
#include "ui/ui_prompts.h"

namespace {

// Counts the first slot too. The warning text in addCameraSlot spells the number out, so the two
// have to change together.
constexpr int kCameraSlotLimit = 100;
constexpr double kPi = 3.1415927;

// Values 0 to 8 are the three matrix rows and 9 to 11 the offset, the layout that valuesOf writes.
// Changing one without the other would scramble the view.
ZUtils::Transform transformOfValues(const float v[12]) {
  ZUtils::Transform t;
  for (int i = 0; i < 3; ++i) t.m.v[i] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
  t.offs = {v[9], v[10], v[11]};
  return t;
}

// Compares exactly, with no tolerance, so the smallest float difference counts as a move. A NaN on
// either side makes the two unequal.
bool sameTransform(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  for (int i = 0; i < 3; ++i)
    if (a.m.v[i].x != b.m.v[i].x || a.m.v[i].y != b.m.v[i].y || a.m.v[i].z != b.m.v[i].z) return false;
  return a.offs.x == b.offs.x && a.offs.y == b.offs.y && a.offs.z == b.offs.z;
}

// The keyframe's transform values in the order setViewCamera takes them.
void valuesOf(const CameraKeyframe& k, float out[12]) {
  std::copy(k.rotation, k.rotation + 9, out);
  std::copy(k.position, k.position + 3, out + 9);
}

}  // namespace

// A null step takes the action out again, as setActiveCameraAction treats it as a deregistration
// when the action is the active one.
void AppCameraHost::registerStep(SmoothChangeCameraAction* action, CameraStepFunction step) {
  app_.setActiveCameraAction(action, step);
}
void AppCameraHost::releaseStep(SmoothChangeCameraAction* action) { app_.releaseCameraAction(action); }
// The progress is passed on unchanged: it arrives eased, and nothing further down eases it again.
void AppCameraHost::applyBlend(const CameraKeyframe& from, const CameraLensSettings& fromLens, const CameraKeyframe& to,
                               const CameraLensSettings& toLens, double eased) {
  app_.applyCameraTransitionStep(from, fromLens, to, toLens, eased);
}
void AppCameraHost::syncCameraProperties() { app_.syncCamProps(); }

// The navigator.

ViewportNavigator* TesmorApp::navigator() {
  if (viewNavigator || !core || !mainWindow || !mainWindow->viewportWidget()) return viewNavigator.get();
  viewNavigator = std::make_unique<ViewportNavigator>(this, core.get(), mainWindow->viewportWidget(), sceneSettings,
                                                      appSettings, cursorPort.get());
  // The settings are copied once here. A change made before the navigator existed is therefore
  // picked up from appSettings.
  viewNavigator->sensitivity = float(appSettings->mouseSensitivity());
  viewNavigator->rollSnap = float(appSettings->rollSnapAngleDeg());
  // Later changes arrive through connectSignals (setNavigatorSensitivity, setNavigatorRollSnap).
  return viewNavigator.get();
}

void TesmorApp::navigateWheel(Qt::KeyboardModifiers modifiers, QWheelEvent* event) {
  if (ViewportNavigator* n = navigator()) n->handleEvent(int32_t(modifiers), event);
}

// Changes the running navigator alone. onNavigationPivotTypeChanged is the one that also stores
// the choice in the settings.
void TesmorApp::setNavigatorPivotMode(int mode) {
  if (ViewportNavigator* n = navigator()) n->pivotType = mode;
}

void TesmorApp::setNavigatorMouseFactor(float factor) {
  if (ViewportNavigator* n = navigator()) n->sensitivityModifier = factor;
}

// With no navigator yet the call does nothing, and navigator() reads the stored setting when it
// builds one.
void TesmorApp::setNavigatorSensitivity(float sensitivity) {
  if (ViewportNavigator* n = navigator()) n->sensitivity = sensitivity;
}

void TesmorApp::setNavigatorRollSnap(float degrees) {
  if (ViewportNavigator* n = navigator()) n->rollSnap = degrees;
}

// The preset is applied before the window check, so it takes effect without a window. The shortcut
// tables are refreshed last, after the preset and the navigator have changed.
void TesmorApp::onNavigationPresetChanged(int value) {
  applyNavigationPreset();
  if (ViewportNavigator* n = navigator()) {
    // The same number selects the preset and its key row. The first person and FPS modes put 3
    // into keyRow for as long as they run, without touching preset.
    n->preset = value;
    n->keyRow = value;
  }
  if (!mainWindow) return;
  mainWindow->refreshShortcutTables();
  mainWindow->updateActionShortcut(HotKeyTable::kFrameView, hotKeys[HotKeyTable::kFrameView]);
}

void TesmorApp::onNavigationPivotTypeChanged(int value) {
  ViewportNavigator* n = navigator();
  // Without a navigator the value is not stored either, so the setting and the navigator do not
  // drift apart here.
  if (!n) return;
  n->pivotType = value;
  appSettings->setNavigationPivotType(value);
}

// The view camera.

double TesmorApp::focalLengthOf(const CameraLensSettings& lens) const {
  if (!lens.useFov) return lens.focalLengthMM;
  return PhysicalLensModel().cameraLensAt(lens, sceneSettings->renderMetersScale());
}

// Returns the pose and fills lens with the settings that belong to it. The core is used without a
// check, so callers test it first. The lens is copied out before applySettings runs, and callers
// may use it only after this call has returned.
CameraKeyframe TesmorApp::currentCameraState(CameraLensSettings& lens, float time) {
  lens = core->readSettings()->camera;
  core->applySettings();
  const zedx::ViewParams& view = core->scene().view.params;
  return makeCameraKeyframe(zedx::viewTransformOf(view), view.rollAngle, float(focalLengthOf(lens)), time);
}

// Writes a pose into the live view and the focal length into the scene properties. Pose parts that
// already match are skipped, so applying the same view again, as playback may do, reports no scene
// change. Position with rotation and roll are checked apart, so a change of both reports twice.
void TesmorApp::setViewCamera(const float transform[12], float roll, double focalLengthMm) {
  if (!core) return;
  zedx::ViewParams& view = core->scene().view.params;
  const ZUtils::Transform next = transformOfValues(transform);
  if (!sameTransform(next, zedx::viewTransformOf(view))) {
    zedx::setViewTransform(view, next);
    core->onSceneChanged(false, false);
  }
  if (roll != view.rollAngle) {
    view.rollAngle = roll;
    view.changed = 1;
    core->onSceneChanged(false, false);
  }
  // A camera driven by focal length takes the millimetres as they are. The rest of the function is
  // for a camera driven by field of view, which needs an angle instead.
  if (!sceneSettings->camUseFov()) {
    sceneSettings->setCamFocalLengthMM(focalLengthMm);
    return;
  }
  // Turns millimetres into scene units, as the scale is metres per unit. With a scale of 0.01, k
  // is 0.001 / 0.01 = 0.1, and a 35 mm lens becomes 3.5 units long.
  const double k = 0.001 / sceneSettings->renderMetersScale();
  PhysicalLensParams lens;
  lens.filmGate = float(sceneSettings->camFilmGateMM() * k);
  lens.focalLength = float(focalLengthMm * k);
  lens.zoomFactor = float(sceneSettings->camZoomFactor());
  lens.focusDistance = float(sceneSettings->camFocusDistance());
  lens.vertTilt = float(sceneSettings->camVertTilt());
  lens.horTilt = float(sceneSettings->camHorTilt());
  lens.horShift = float(sceneSettings->camHorShift());
  lens.vertShift = float(sceneSettings->camVertShift());
  // Limited twice: in radians by the lens maximum, then in degrees for the property. An angle of
  // 1.0 radian is stored as about 57.3 degrees, while anything that would come out above 178.2 is
  // stored as 178.2.
  const float radians = std::min(lensHorizontalFov(lens), kMaxLensFov);
  sceneSettings->setCamFov(std::min(double(radians) * 180.0 / kPi, 178.2));
}

// Starts a move from the current view and leaves one undo entry for it. The action runs first and
// is then offered to the newest entry. If that entry absorbs it, the new action is destroyed on
// return and the stack does not grow.
void TesmorApp::moveCameraTo(const ZUtils::Transform& transform, float roll, const CameraLensSettings& lens, bool animate,
                             bool capAtOneSecond, int kind) {
  if (!core) return;
  double duration = animate ? appSettings->camTransitionTime() : 0.0;
  // A transition time of 2.5 becomes 1.0 here, while 0.4 stays 0.4. An instant move keeps its 0.
  if (capAtOneSecond && duration > 1.0) duration = 1.0;
  CameraLensSettings sourceLens;
  // Taken before redo, which may already change the view. The undo entry needs the pose and lens
  // from before the move.
  const CameraKeyframe from = currentCameraState(sourceLens, 0.0f);
  const CameraKeyframe to = makeCameraKeyframe(transform, roll, float(focalLengthOf(lens)), 0.0f);
  auto action = std::make_unique<SmoothChangeCameraAction>(from, sourceLens, to, lens, duration, &cameraHost, kind);
  action->redo();
  // A result of 0 from mergeWith means the older entry has taken the move over. Any other result,
  // or an empty stack, leads to a push.
  if (Action* top = cameraUndo.top(); top && top->mergeWith(action.get()) == 0) return;
  pushAction(std::move(action), true);
}

// Holds one running move at a time: registering another action replaces the one before it. The
// pointer is not owned, so an action that goes away has to be released first.
void TesmorApp::setActiveCameraAction(SmoothChangeCameraAction* action, CameraStepFunction step) {
  // The step function may stay behind here, because stepCameraMove looks at the action before it
  // looks at the step.
  if (!step && action == activeCameraAction) {
    activeCameraAction = nullptr;
    return;
  }
  activeCameraStep = step;
  activeCameraAction = action;
}

void TesmorApp::releaseCameraAction(SmoothChangeCameraAction* action) {
  // An action that is no longer the active one must not stop the move that replaced it.
  if (action != activeCameraAction) return;
  activeCameraAction = nullptr;
  activeCameraStep = nullptr;
}

// Advances the running move by one step. A step function that returns true has finished, and the
// action is then forgotten, though it stays in the undo stack if it was pushed.
void TesmorApp::stepCameraMove() {
  if (!activeCameraAction) return;
  if (!activeCameraStep || activeCameraStep(*activeCameraAction)) activeCameraAction = nullptr;
}

// Blends the pose and the focal length in interpolateCamera and the other lens values in
// interpolateCameraProps. The focal length has to go through setViewCamera, which decides between
// storing millimetres and an angle.
void TesmorApp::applyCameraTransitionStep(const CameraKeyframe& from, const CameraLensSettings& fromLens,
                                          const CameraKeyframe& to, const CameraLensSettings& toLens, double t) {
  const CameraKeyframe view = interpolateCamera(from, to, t);
  float values[12];
  valuesOf(view, values);
  setViewCamera(values, view.roll, view.focalLength);
  interpolateCameraProps(t, fromLens, toLens);
}

// Blends the numeric lens properties and the white balance. Field of view, focal length and the
// on/off switches are left as they are. With the same lens on both sides and t at 0, it simply
// writes that lens, which newCameraAnimation makes use of.
void TesmorApp::interpolateCameraProps(double t, const CameraLensSettings& a, const CameraLensSettings& b) {
  // Calculates in double, then rounds to float before the property gets the value. A blend from 1
  // to 2 at 0.1 therefore stores the float nearest to 1.1, not the double.
  const auto blend = [t](float x, float y) { return double(float(double(x) * (1.0 - t) + double(y) * t)); };
  SceneProps& p = *sceneSettings;
  p.setCamFilmGateMM(blend(a.filmGateMM, b.filmGateMM));
  p.setCamZoomFactor(blend(a.zoom, b.zoom));
  p.setCamFocusDistance(blend(a.focusDistance, b.focusDistance));
  p.setCamFNumber(blend(a.fNumber, b.fNumber));
  p.setCamISO(blend(a.iso, b.iso));
  p.setCamShutterSpeed(blend(a.shutterSpeed, b.shutterSpeed));
  p.setCamVertTilt(blend(a.vertTilt, b.vertTilt));
  p.setCamHorTilt(blend(a.horTilt, b.horTilt));
  p.setCamVertShift(blend(a.vertShift, b.vertShift));
  p.setCamHorShift(blend(a.horShift, b.horShift));
  p.setCamExposureValue(blend(a.exposureValue, b.exposureValue));
  p.setCamApertureSizeMM(blend(a.apertureSizeMM, b.apertureSizeMM));
  p.setCamWhiteBalance(QColor::fromRgbF(blend(a.whiteBalance[0], b.whiteBalance[0]),
                                        blend(a.whiteBalance[1], b.whiteBalance[1]),
                                        blend(a.whiteBalance[2], b.whiteBalance[2]), 1.0));
}

// Carries the core's lens over to the scene properties, the opposite direction from
// setViewCamera's writes.
void TesmorApp::syncCamProps() {
  if (!core) return;
  zedx::CoreSettings* settings = core->readSettings();
  // A copy rather than a reference, so the setters below work from one consistent set of values
  // even if applySettings or an earlier setter changes the live ones.
  const CameraLensSettings c = settings->camera;
  const double scale = settings->metersScale;
  settings->camera.changed = 1;
  core->applySettings();
  // Millimetres per scene unit, the inverse of k in setViewCamera. With a scale of 0.01 it is 10,
  // so a film gate of 3.6 units is shown as 36 mm.
  const double mm = scale * 1000.0;
  SceneProps& p = *sceneSettings;
  p.setCamUseFov(c.useFov != 0);
  p.setCamFov(c.fov);
  p.setRenderMetersScale(scale);
  p.setCamFilmGateMM(c.filmGate * mm);
  p.setCamFocalLengthMM(c.focalLength * mm);
  p.setCamZoomFactor(c.zoom);
  p.setCamVertTiltCorrection(c.tiltCorrection != 0);
  p.setCamVertTilt(c.vertTilt);
  p.setCamHorTilt(c.horTilt);
  p.setCamVertShift(c.vertShift);
  p.setCamHorShift(c.horShift);
  p.setCamDof(c.dof != 0);
  p.setCamApertureSizeOverride(c.apertureOverride != 0);
  p.setCamApertureSizeMM(c.aperture * mm);
  p.setCamFocusDistance(c.focusDistance);
  p.setCamFNumber(c.fNumber);
  p.setCamISO(c.iso);
  p.setCamShutterSpeed(c.shutterSpeed);
  p.setCamExposureMode(c.exposureMode);
  p.setCamExposureValue(c.exposureValue);
  p.setCamWhiteBalance(QColor::fromRgbF(c.whiteBalance[0], c.whiteBalance[1], c.whiteBalance[2], 1.0));
  p.setCamDofCenterBias(c.centerBias);
  p.setCamDofPolygonal(c.polygonal != 0);
  p.setCamDofNumSides(c.bladeCount);
  p.setCamDofRotation(c.bladeRotation);
  p.setCamDofAniso(c.anisotropy);
}

// Records a move that has already taken place, so the action is pushed without redo and with a
// duration of 0. Both ends share the current lens, as only the pose came from the move. An
// unchanged transform leaves no entry.
void TesmorApp::recordCameraMove(const ZUtils::Transform& startTransform, float startRoll) {
  if (!core) return;
  const zedx::ViewParams& view = core->scene().view.params;
  const ZUtils::Transform now = zedx::viewTransformOf(view);
  if (sameTransform(startTransform, now)) return;
  const CameraLensSettings lens = core->readSettings()->camera;
  const float focal = float(focalLengthOf(lens));
  pushAction(std::make_unique<SmoothChangeCameraAction>(makeCameraKeyframe(startTransform, startRoll, focal, 0.0f), lens,
                                                        makeCameraKeyframe(now, view.rollAngle, focal, 0.0f), lens,
                                                        0.0, &cameraHost, kCameraMoveTo),
             true);
}

// Moves smoothly to the view the core proposes and levels the roll to 0. Unlike moveCameraTo it
// does not try to merge, so each framing gets its own undo entry.
void TesmorApp::onFrameView() {
  if (!core) return;
  CameraLensSettings oldLens;
  // Captured before frameView, so undo returns to the pose and lens the user had.
  const CameraKeyframe from = currentCameraState(oldLens, 0.0f);
  zedx::ViewParams framed;
  float distance = 0.0f;
  ZUtils::Vector3f target;
  if (!core->frameView(framed, &distance, &target)) return;
  const CameraLensSettings newLens = core->readSettings()->camera;
  core->applySettings();
  auto action = std::make_unique<SmoothChangeCameraAction>(
      from, oldLens, makeCameraKeyframe(zedx::viewTransformOf(framed), 0.0f, float(focalLengthOf(newLens)), 0.0f), newLens,
      appSettings->camTransitionTime(), &cameraHost, kCameraFrameView);
  action->redo();
  pushAction(std::move(action), true);
  // The orbit distance is the length of this vector, measured from the proposed position and not
  // from the live view, which may still be on its way. A vector of (3, 4, 0) gives 5.
  const ZUtils::Vector3f away = framed.position - target;
  if (ViewportNavigator* n = navigator()) n->orbitDistance = std::sqrt(ZUtils::dot(away, away));
}

void TesmorApp::onFlipUpAxis() {
  telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_flip_axis);
  if (!core) return;
  zedx::ViewParams& view = core->scene().view.params;
  // 1 stands for Z up and 0 for Y up. Anything other than 1 turns into 1. The flip is applied
  // directly and leaves no undo entry.
  view.upAxis = view.upAxis == 1 ? 0 : 1;
  view.changed = 1;
  core->onSceneChanged(false, false);
  if (mainWindow)
    mainWindow->showStatusMessage(
        tr("Up axis flipped. ") + (view.upAxis == 1 ? tr("Z is now up.") : tr("Y is now up.")), 10000);
}

// First person, FPS navigation and the tool lock.

void TesmorApp::updateToolLock() {
  if (playing || firstPersonMode || fpsNavigationMode) {
    if (savedTool < 0) {
      savedTool = appSettings->currentTool();
      appSettings->setCurrentTool(0);
    }
    if (mainWindow) mainWindow->setToolsEnabled(false);
    return;
  }
  if (savedTool >= 0) {
    appSettings->setCurrentTool(savedTool);
    // A negative value means nothing is put aside, which lets the next lock save a tool again.
    savedTool = -1;
  }
  if (mainWindow) mainWindow->setToolsEnabled(true);
}

namespace {

// A key held while the mode changes must not keep the camera walking afterwards. The timers
// restart so that the next step does not include the time before the change.
void clearNavigationKeys(zedx::TesmorCore* core) {
  if (!core) return;
  zedx::WalkState& walk = core->scene().walk;
  walk.moveKeys = 0;
  walk.turnKeys = 0;
  walk.moveTimer.restart(ZUtils::kMilliseconds);
  walk.turnTimer.restart(ZUtils::kMilliseconds);
}

}  // namespace

void TesmorApp::onFirstPerson(bool enter) {
  // Counted before the early return, so an attempt made while paused is counted as well.
  if (enter) telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_free_look);
  if (paused || enter == firstPersonMode) return;
  // The flag has to be set before updateToolLock, which reads it to decide between locking and
  // restoring.
  firstPersonMode = enter;
  ViewportNavigator* n = navigator();
  if (n) n->endMode();
  updateToolLock();
  if (enter) {
    QWidget* viewport = mainWindow ? mainWindow->viewportWidget() : nullptr;
    // The cursor is moved to the centre only when it lies outside the viewport. Otherwise it stays
    // where the user left it.
    if (viewport && !viewport->rect().contains(viewport->mapFromGlobal(cursorPort->position())))
      cursorPort->moveTo(viewport->mapToGlobal(viewport->rect().center()));
    // Set after endMode above, so ending the previous mode cannot overwrite it.
    if (n) n->keyRow = 3;
    // The UI value is the user's choice and the CORE value is what applies now. Leaving the mode
    // clears the second and keeps the first for the next time.
    sceneSettings->setCamCollisionsCORE(sceneSettings->camCollisionsUI());
  } else {
    sceneSettings->setCamCollisionsCORE(false);
  }
  if (mainWindow) {
    mainWindow->setPanelsHidden(enter);
    if (enter)
      mainWindow->showStatusMessage(tr("Free look mode: Use WASD, E/Q to move and mouse or arrow keys to look around. "
                                       "Hold Shift to move faster."),
                                    10000);
  }
  clearNavigationKeys(core.get());
}

void TesmorApp::onFPSNavigation(bool enable) {
  if (paused || enable == fpsNavigationMode) return;
  fpsNavigationMode = enable;
  ViewportNavigator* n = navigator();
  if (n) n->endMode();
  // First person already holds the tool lock and the key row, so only the flag changes.
  // updateToolLock reads that flag when first person ends.
  if (firstPersonMode) return;
  updateToolLock();
  if (enable && n) n->keyRow = 3;
  sceneSettings->setCamCollisionsCORE(enable && sceneSettings->camCollisionsUI());
  clearNavigationKeys(core.get());
}

// Camera slots.

void TesmorApp::makeUniqueCameraName(QString& name) const {
  const QString given = name;
  const auto taken = [this](const QString& candidate) {
    return std::any_of(cameras.begin(), cameras.end(),
                       [&](const CameraConfig* slot) { return slot && slot->objectName() == candidate; });
  };
  for (int n = 2; taken(name); ++n) name = QStringLiteral("%1 #%2").arg(given).arg(n);
}

// Creates a slot from the current view, or returns null at the limit, which callers have to
// expect. The limit is tested here and not in onCamNew, so slots coming from a document are not
// held to it.
CameraConfig* TesmorApp::addCameraSlot(const QString& name) {
  if (cameras.size() >= kCameraSlotLimit) {
    if (environment.prompts)
      environment.prompts->warning(mainWindow ? mainWindow->widget() : nullptr, tr("Camera limit reached"),
                                   tr("You can't save more than 100 camera slots."));
    return nullptr;
  }
  auto* slot = new CameraConfig(this);
  // The number is the count before this slot is added. If "Camera 1" is deleted from "Original
  // Camera", "Camera 1" and "Camera 2", the count is 2, and onCamNew turns the repeated name into
  // "Camera 2 #2".
  slot->setObjectName(name.isEmpty() ? QStringLiteral("Camera %1").arg(cameras.size()) : name);
  if (core) {
    CameraLensSettings lens;
    // This call also fills lens, so it has to come before setCamera.
    slot->addKeyframe(currentCameraState(lens, 0.0f));
    slot->setCamera(lens);
  }
  currentCamera = slot;
  thumbnailPending = slot;
  onCamNew(slot, false);
  return slot;
}

void TesmorApp::newCameraSlot(const QString& name) { addCameraSlot(name); }

// Adds a slot to the list, the window and the application's ownership. A slot from a document
// whose name is in use hands its contents to the existing slot and is deleted, so pointers to the
// existing slot stay valid.
void TesmorApp::onCamNew(CameraConfig* camera, bool fromConfig) {
  if (!camera) return;
  if (fromConfig) {
    // Starts at 1, which keeps the first slot out of reach of a document's data.
    for (int i = 1; i < cameras.size(); ++i) {
      CameraConfig* slot = cameras[i];
      if (slot == camera || slot->objectName() != camera->objectName()) continue;
      slot->setKeyframes(camera->keyframes());
      slot->setCamera(camera->camera());
      slot->setThumbnail(camera->thumbnail());
      camera->deleteLater();
      return;
    }
  }
  // A slot that is already listed would otherwise get a second entry and a second widget.
  if (cameras.contains(camera)) return;
  QString name = camera->objectName();
  makeUniqueCameraName(name);
  if (name != camera->objectName()) camera->setObjectName(name);
  camera->setParent(this);
  cameras.append(camera);
  // Comes after the renaming, so the widget is created with the final name.
  if (mainWindow) mainWindow->addCameraWidget(camera);
}

void TesmorApp::onCamOverwrite(CameraConfig* camera) {
  if (!camera || !core) return;
  // A single keyframe is replaced without a question, since no animation is lost. Without a
  // prompts object the overwrite goes ahead unasked.
  if (camera->keyframes().size() > 1 && environment.prompts &&
      environment.prompts->question(mainWindow ? mainWindow->widget() : nullptr, tr("Discard camera animation?"),
                                    tr("This will discard existing saved animation.\n\nContinue?"),
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  CameraLensSettings lens;
  camera->setKeyframes({currentCameraState(lens, 0.0f)});
  camera->setCamera(lens);
  currentCamera = camera;
  thumbnailPending = camera;
  if (mainWindow) mainWindow->showStatusMessage(tr("Updated camera ") + camera->objectName(), 10000);
}

void TesmorApp::onCamLoad(CameraConfig* camera, bool instantly) {
  if (!camera) return;
  const CameraKeyframe first = camera->firstKeyframe();
  // Goes to the slot's first keyframe and does not play the rest. The transition time is used in
  // full, without the one second cap.
  moveCameraTo(transformOf(first), first.roll, camera->camera(), !instantly, false, kCameraSwitch);
  currentCamera = camera;
  if (mainWindow) mainWindow->setCurrentCamera(camera);
}

void TesmorApp::onCamDelete(CameraConfig* camera) {
  if (!camera) return;
  // The recording is ended while the slot is still in the list, so that trimming and the window
  // still find a live camera.
  if (camera == walkthroughCamera) {
    if (mainWindow) mainWindow->stopWalkthroughRecording();
    // A window whose action was already off leaves the recording to stop here.
    if (recordingWalkthrough) onRecordWalkthrough(false);
  }
  if (mainWindow) mainWindow->removeCameraWidget(camera);
  cameras.removeAll(camera);
  // deleteLater leaves the object alive until events are processed, so the pending thumbnail is
  // dropped by hand and not left to the deletion.
  if (thumbnailPending == camera) thumbnailPending.clear();
  camera->deleteLater();
}

void TesmorApp::onCamRename(CameraConfig* camera, const QString& name) {
  if (!camera) return;
  QString unique = name;
  makeUniqueCameraName(unique);
  camera->setObjectName(unique);
}

void TesmorApp::onCamMovePosition(int from, int to) {
  // Both positions are checked because the container's move requires indices that exist.
  if (from >= 0 && from < cameras.size() && to >= 0 && to < cameras.size()) cameras.move(from, to);
}

// Walkthroughs.

void TesmorApp::onRecordWalkthrough(bool record) {
  recordingWalkthrough = record;
  if (record) {
    walkthroughCamera = addCameraSlot(tr("Recorded Camera"));
    walkthroughWatch.restart(ZUtils::kMicroseconds);
    return;
  }
  // Trimming works on walkthroughCamera, so it has to run before the pointer is cleared.
  if (appSettings->autoTrimCamera()) trimWalkthroughKeyframes();
  walkthroughCamera.clear();
}

void TesmorApp::endWalkthroughRecording() {
  if (recordingWalkthrough) onRecordWalkthrough(false);
}

void TesmorApp::trimWalkthroughKeyframes() {
  if (!walkthroughCamera || walkthroughCamera->keyframes().size() < 2) return;
  QVector<CameraKeyframe> keyframes = walkthroughCamera->keyframes();
  trimStillEnds(keyframes);
  walkthroughCamera->setKeyframes(keyframes);
}

// The watch is not restarted between samples, so times count from the start of the recording. An
// elapsed 40000 microseconds is stored as 40 milliseconds.
void TesmorApp::sampleWalkthrough() {
  if (!recordingWalkthrough || !walkthroughCamera || !core) return;
  CameraLensSettings lens;
  walkthroughCamera->addKeyframe(
      currentCameraState(lens, float(walkthroughWatch.elapsed(ZUtils::kMicroseconds)) * 0.001f));
}

// The timeline.

CameraAnimation* TesmorApp::newCameraAnimation(CameraConfig* camera) {
  CameraAnimation* item = makeCameraAnimation(this, camera);
  if (!item) return nullptr;
  // The timeline item can outlive its slot, so the handler holds a guarded pointer and does
  // nothing once the slot is gone.
  const QPointer<CameraConfig> slot = camera;
  connect(item, &Animation::timeChanged, this, [this, slot](double time) {
    if (!slot) return;
    const CameraKeyframe view = slot->interpolate(time);
    float values[12];
    valuesOf(view, values);
    setViewCamera(values, view.roll, view.focalLength);
    // Both ends are the same lens: only the pose and focal length vary along the keyframes, while
    // the slot has one lens for its whole length.
    interpolateCameraProps(0.0, slot->camera(), slot->camera());
  });
  return item;
}

CameraTransitionAnimation* TesmorApp::newCameraTransition(CameraAnimation* before, CameraAnimation* after) {
  CameraTransitionAnimation* item = makeCameraTransition(this, before, after, *appSettings);
  if (!item) return nullptr;
  const QPointer<CameraTransitionAnimation> transition = item;
  connect(item, &Animation::timeChanged, this, [this, transition](double time) {
    if (!transition) return;
    // An empty result means there is nothing to blend at this time, and the view stays as it is.
    const std::optional<CameraTransitionStep> step = cameraTransitionStep(*transition, time);
    if (step) applyCameraTransitionStep(step->from, step->fromLens, step->to, step->toLens, step->progress);
  });
  return item;
}

NullAnimation* TesmorApp::newPauseAnimation() { return makePauseAnimation(this, *appSettings); }

// Builds a root with two tracks: the scene track, holding one scene animation, and the cameras
// track, which starts empty. rootAnimation must exist already. A repeated call returns at once, as
// it would otherwise double the tracks and the connections.
void TesmorApp::connectTimeline() {
  if (sceneTrack) return;
  sceneTrack = new AnimationGroupSequential(this);
  sceneTrack->setObjectName(QStringLiteral("Scene Animation"));
  sceneAnimation = new SceneAnimation(this);
  sceneAnimation->setObjectName(QStringLiteral("Scene Animation"));
  sceneTrack->insertAnimation(sceneAnimation, -1);
  camerasTrack = new AnimationGroupSequential(this);
  camerasTrack->setObjectName(QStringLiteral("Cameras Animation"));
  rootAnimation->insertAnimation(sceneTrack, -1);
  rootAnimation->insertAnimation(camerasTrack, -1);
  connect(rootAnimation, &Animation::spanChanged, this, [this] {
    if (mainWindow) mainWindow->updateAnimationControls(playing);
  });
  connect(rootAnimation, &Animation::timeChanged, this, [this] {
    // Playback without a loop stops itself at the end. This comes before the controls are updated,
    // so they show the stopped state.
    if (playing && !rootAnimation->loop() && rootAnimation->isFinished()) onToggleAnimation(false);
    if (mainWindow) mainWindow->updateAnimationControls(playing);
  });
  connect(sceneAnimation, &Animation::timeChanged, this, [this](double time) {
    if (sceneAnimation) onSceneAnimationTime(*sceneAnimation, time);
  });
}

// Moves the animated scene to a time. The part mask is written on each call, but the costly
// evaluation is skipped when the time, compared as float, equals the last one.
void TesmorApp::onSceneAnimationTime(const SceneAnimation& item, double time) {
  if (!core) return;
  zedx::Scene& scene = core->scene();
  scene.animation.targetMask = item.parts();
  const float t = float(time);
  if (!(t == lastSceneAnimationTime)) {
    // The position in frames is split into two neighbours and a weight. At 0.75 s and 30 frames
    // per second it is 22.5, which blends frames 22 and 23 at 0.5. On a whole frame both
    // neighbours are the same and the weight is 0.
    const double f = double(t) * scene.animTracks.framesPerSecond;
    const double below = std::floor(f);
    scene.evaluateAnimatedTransforms(int32_t(below), int32_t(std::ceil(f)), float(f - below));
    ++sceneEvaluations;
    core->onSceneChanged(false, false);
  }
  lastSceneAnimationTime = t;
}

void TesmorApp::onToggleAnimation(bool play) {
  telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_anim_play_pause);
  playing = play;
  updateToolLock();
  // Without the restart, the first step would jump ahead by all the time spent stopped.
  if (play) animationWatch.restart(ZUtils::kMicroseconds);
  if (mainWindow) mainWindow->updateAnimationControls(playing);
}

void TesmorApp::stepPlayback() {
  if (!playing || !rootAnimation) return;
  const double seconds = double(animationWatch.elapsed(ZUtils::kMicroseconds)) * 1e-6;
  // Restarted before advancing, so the time the animation work takes counts towards the next step
  // and playback keeps up with the clock. An elapsed 16000 microseconds advances it by 0.016 s.
  animationWatch.restart(ZUtils::kMicroseconds);
  rootAnimation->advance(seconds);
}
