/*
 * Turns each input event into at most one camera step. handleEvent asks selectMode which mode the
 * buttons or wheel call for. selectMode begins or ends modes and sets the cursor shape, and
 * stepMode then applies the movement since lastCursor. Beginning a mode fixes the pivot that its
 * steps work around. Because it also resets lastCursor, the first event of a drag has no movement
 * to apply. The steps share the pivot, orbitDistance and the GPU scene's view parameters, and need
 * the mode to have begun first.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/viewport_navigator.h"

#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "app/cursor_port.h"
#include "app/tesmor_app.h"
#include "renderer/gpu/view_params.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"

namespace {

using ZUtils::Vector3f;

constexpr int32_t kShift = Qt::ShiftModifier, kCtrl = Qt::ControlModifier, kAlt = Qt::AltModifier;
constexpr int32_t kLeft = Qt::LeftButton, kRight = Qt::RightButton, kMiddle = Qt::MiddleButton;
constexpr float kPi = 3.1415927f;

float length(Vector3f v) { return std::sqrt(ZUtils::dot(v, v)); }

// atoi gives 0 for text that is not a number, so "1" turns remote mode on while "true" or an unset
// variable leaves it off.
bool remoteDesktop() {
  const char* value = std::getenv("ZEDX_REMOTE_DESKTOP");
  return value && std::atoi(value) != 0;
}

}  // namespace

// Columns follow the Mode enum, so the column index found in selectMode is the mode itself. Look
// and wheel zoom have -1 in every row because selectMode picks them without the table.
const int32_t ViewportNavigator::kKeyTable[kKeyRows][kModes] = {
    {kMiddle, kAlt | kMiddle, kCtrl | kAlt | kMiddle, kAlt | kRight, -1, -1, kCtrl | kMiddle},
    {kAlt | kMiddle, kAlt | kLeft, kAlt | kRight, -1, -1, -1, kCtrl | kMiddle},
    {kShift | kMiddle, kMiddle, -1, kAlt | kRight, -1, -1, kCtrl | kMiddle},
    {-1, -1, -1, kAlt | kRight, -1, -1, -1},
};

const Vector3f ViewportNavigator::kNoHit{FLT_MAX, FLT_MAX, FLT_MAX};

ViewportNavigator::ViewportNavigator(TesmorApp* application, zedx::TesmorCore* core, QWidget* viewport,
                                     SceneProps* scene, AppProps* app, CursorPort* cursor)
    : core(core), viewport(viewport), sceneProps(scene), appProps(app), application(application), cursor(cursor) {
  preset = app ? app->navigationPreset() : 0;
  pivotType = app ? app->navigationPivotType() : 0;
  keyRow = 0;
  remote = remoteDesktop();
}

void ViewportNavigator::handleEvent(int32_t combo, QWheelEvent* wheel) {
  // A negative key row switches navigation off, and must be caught here because selectMode uses
  // the row as a table index.
  if (!ready() || keyRow < 0) return;
  if (selectMode(combo, wheel) == kNone || activeMode == kNone) return;
  core->scene().view.params.pivot = pivot;
  stepMode(activeMode);
}

int32_t ViewportNavigator::selectMode(int32_t combo, QWheelEvent* wheel) {
  int32_t mode = kNone;
  // A wheel event means zoom whatever buttons are held; only the modifiers are kept from the
  // combination. With Alt the direction comes from the horizontal delta, since Qt can report an
  // Alt wheel turn as horizontal scrolling. Only the sign of a delta counts, not its size: a
  // vertical delta of -120 or -360 gives 1 / 1.5 either way.
  if (wheel) {
    const int32_t modifiers = combo & int32_t(Qt::KeyboardModifierMask);
    float step = 1.5f;
    if (modifiers == kCtrl) step = 3.0f;
    if (modifiers == kAlt) step = wheel->angleDelta().x() < 0 ? 1.0f / 1.15f : 1.15f;
    if (wheel->angleDelta().y() < 0) step = 1.0f / step;
    wheelStep = step;
    mode = kWheelZoom;
  } else {
    const int32_t row = std::min(keyRow, kKeyRows - 1);
    for (int m = 0; m < kModes && mode == kNone; ++m)
      if (kKeyTable[row][m] == combo) mode = m;
  }
  // Nothing matched. Row 3 falls back to look, so releasing the buttons there does not end
  // navigation. In the other rows this is the release: endMode leaves startTransform and startRoll
  // alone, so they can still be recorded after it.
  if (mode == kNone) {
    if (keyRow == 3) {
      if (activeMode != kLook) beginMode(kLook);
      hideCursor();
    } else if (activeMode != kNone) {
      endMode();
      application->recordCameraMove(startTransform, startRoll);
    }
    writeRollSnap();
    return activeMode;
  }
  // Repeated events of one mode do not begin it again. Successive wheel notches therefore share
  // one pivot until an event with another outcome arrives.
  const bool starting = mode != activeMode;
  if (starting) beginMode(mode);
  if (mode == kPan || mode == kRoll) {
    // Needs the lastCursor and panScreen that beginMode has just set.
    if (starting) wrapCursor();
    // Coming from a mode that hid the cursor, the hidden flag has to be cleared, or a later
    // hideCursor would take the cursor for blank already and do nothing.
    if (cursorFlags & kHidden) {
      cursor->setShape(viewport, Qt::CursorShape(rememberedCursor));
      cursorFlags &= ~uint32_t(kHidden);
    }
    const uint32_t flag = mode == kPan ? kPanCursor : kRollCursor;
    if (!(cursorFlags & flag)) {
      const Qt::CursorShape shape = mode == kPan ? Qt::ClosedHandCursor
                                    : keyRow == 1 ? Qt::SizeFDiagCursor
                                                  : Qt::SizeBDiagCursor;
      cursor->setShape(viewport, shape);
      cursorFlags |= flag;
    }
  } else if (mode != kWheelZoom) {
    // Restoring comes first because hideCursor does nothing in remote mode, where the pan or roll
    // shape would otherwise stay on. Wheel zoom skips this branch and leaves the cursor as it is.
    restoreModeCursors();
    hideCursor();
  }
  writeRollSnap();
  return mode;
}

void ViewportNavigator::beginMode(int32_t mode) {
  zedx::ViewParams& view = core->scene().view.params;
  // Saved only when coming from idle. Changing from roll to orbit in mid-drag keeps the first
  // start state, so one undo entry spans both.
  if (activeMode == kNone) {
    rememberedCursor = int32_t(cursor->shape(viewport));
    startTransform = zedx::viewTransformOf(view);
    startRoll = view.rollAngle;
  }
  activeMode = mode;
  // Must precede updatePivot, which picks the scene at lastCursor.
  lastCursor = cursor->position();
  updatePivot();
  if (mode == kDolly) {
    dollyStart = view.position;
    dollyTarget = pivot;
  }
  // The roll's wrap uses the screen under the cursor too.
  if (mode == kPan || mode == kRoll) panScreen = cursor->screenGeometryAt(lastCursor);
}

void ViewportNavigator::endMode() {
  // Leaves row 3 too, unless the preset itself is 3; whoever wants another row sets keyRow after
  // this call.
  keyRow = preset;
  // A dolly can carry the camera past its pivot and make the orbit distance negative, which would
  // put the next pivot behind the camera. The focus distance replaces it.
  if (activeMode == kDolly && orbitDistance < 0.0f && sceneProps) orbitDistance = float(sceneProps->camFocusDistance());
  activeMode = kNone;
  if (cursorFlags & (kHidden | kPanCursor | kRollCursor)) cursor->setShape(viewport, Qt::CursorShape(rememberedCursor));
  cursorFlags = 0;
}

// The camera looks along -axisZ, so subtracting axisZ times orbitDistance gives the point straight
// ahead. It serves pivot type 1 directly and types 0 and 2 as a fallback.
void ViewportNavigator::updatePivot() {
  zedx::ViewParams& view = core->scene().view.params;
  const Vector3f inFront = view.position - view.axisZ * orbitDistance;
  switch (pivotType) {
    case 0: {
      const QPoint local = viewport->mapFromGlobal(lastCursor);
      const int w = std::max(1, viewport->width()), h = std::max(1, viewport->height());
      // Scales a widget position to a render pixel: x 400 in an 800 wide widget rendered at 1920
      // becomes 960. The 64-bit product cannot overflow, and the minimum size of 1 avoids a
      // division by zero.
      const int x = int(int64_t(local.x()) * application->renderWidth / w);
      const int y = int(int64_t(local.y()) * application->renderHeight / h);
      float hit[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
      bool miss = true;
      core->pickAtPixel(x, y, hit, direction, nullptr, &miss);
      // A pick without outputs or scene writes no ray: the pivot stays, unless nothing was
      // ever picked (moving toward the no-hit position would throw the camera away).
      if (direction[0] == 0.0f && direction[1] == 0.0f && direction[2] == 0.0f) {
        if (pivot.x == kNoHit.x && pivot.y == kNoHit.y && pivot.z == kNoHit.z) pivot = inFront;
        break;
      }
      const Vector3f ray{direction[0], direction[1], direction[2]};
      // A hit supplies only its distance from the eye; the pivot is then placed along the ray. A
      // miss uses the focus distance, or 10 without scene properties.
      const float distance = miss ? float(sceneProps ? sceneProps->camFocusDistance() : 10.0)
                                  : length(Vector3f{hit[0], hit[1], hit[2]} - view.position);
      pivot = view.position + ray * distance;
      break;
    }
    case 1:
      pivot = inFront;
      break;
    case 2: {
      const int tool = appProps ? appProps->currentTool() : 0;
      zedx::SelectionSet& selection = core->scene().instanceSelection;
      pivot = inFront;
      // Tools 0 and 6 ignore the selection. With another tool the centre of its bounds is used
      // only if it projects to a pixel; otherwise the pivot stays in front.
      if (tool != 0 && tool != 6 && selection.count() > 0) {
        const zedx::BoundingBox box = selection.computeBounds();
        const Vector3f centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                              (box.min.z + box.max.z) * 0.5f};
        int px = 0, py = 0;
        if (zedx::projectToPixel(view, centre, &px, &py)) pivot = centre;
      }
      break;
    }
    default:
      pivot = Vector3f{0, 0, 0};
  }
}

void ViewportNavigator::stepMode(int32_t mode) {
  const QPoint now = cursor->position();
  const QPoint delta = now - lastCursor;
  const float s = sensitivity * sensitivityModifier;
  switch (mode) {
    case kPan:
      stepPan(delta, s);
      lastCursor = now;
      return;
    case kOrbit:
      stepOrbit(delta, s);
      break;
    case kDolly:
      stepDolly(delta, s);
      break;
    case kFieldOfView:
      stepFieldOfView(delta);
      break;
    case kLook:
      stepLook(delta, s);
      break;
    case kWheelZoom:
      stepWheelZoom();
      break;
    case kRoll:
      stepRoll(delta, s);
      break;
    default:
      return;
  }
  // Putting the cursor back after each step lets a drag go on without running into the screen's
  // edge. In remote mode the cursor is not moved, so the new position becomes the reference
  // instead. Pan returned earlier because its cursor travels with the scene.
  if (remote)
    lastCursor = now;
  else if (now != lastCursor)
    cursor->moveTo(lastCursor);
}

void ViewportNavigator::stepPan(QPoint delta, float s) {
  if (delta.isNull()) return;
  zedx::ViewParams& view = core->scene().view.params;
  const float w = float(std::max(1, viewport->width())), h = float(std::max(1, viewport->height()));
  const float f = view.fov * kPi / 180.0f;
  // Depth of the pivot along the view direction. The visible width there is 2 * depth * tan(f /
  // 2), so at depth 6 and a 90 degree field it is 12, and a drag over half the viewport shifts the
  // camera by 6. That keeps the pivot under the cursor when s is 1.
  const float depth = -ZUtils::dot(pivot - view.position, view.axisZ);
  const float u = 2.0f * depth * std::tan(f / 2.0f) * (float(delta.x()) / w) * s;
  const float v = 2.0f * depth * std::tan(f * h / w / 2.0f) * (float(delta.y()) / h) * s;
  view.position = view.position + view.axisY * v - view.axisX * u;
  cameraMoved();
}

void ViewportNavigator::stepOrbit(QPoint delta, float s) {
  if (delta.isNull()) return;
  zedx::ViewParams& view = core->scene().view.params;
  view.pivot = pivot;
  // The orbit reads the cached position, which the next frame would refresh.
  view.cachedPosition = view.position;
  zedx::orbitCameraBy(view, float(delta.x()) * s * 0.5f, float(delta.y()) * s * 0.5f);
  cameraMoved();
}

void ViewportNavigator::stepDolly(QPoint delta, float s) {
  zedx::ViewParams& view = core->scene().view.params;
  // In row 1 dragging right or down moves forward; in the other rows dragging up does.
  float a = keyRow == 1 ? signedDragLength(delta) : -float(delta.y());
  a = a * float(std::max(1, viewport->width())) / float(std::max(1, viewport->height()));
  const float d = s * a;
  if (d == 0.0f) return;
  const Vector3f span = dollyTarget - dollyStart;
  const float spanLength = length(span);
  // With the pivot on the camera there is no direction to move in, and normalising would divide by
  // zero.
  if (!(spanLength > 0.0f)) return;
  const Vector3f direction = span * (1.0f / spanLength);
  // Each unit of d covers one percent of the distance left to the target: 10 pixels up in a
  // viewport twice as wide as high give d = 20, a fifth of the way at normal sensitivity.
  const float step = length(dollyTarget - view.position) / 100.0f * d;
  const Vector3f before = view.position;
  view.position = view.position + direction * step;
  // Pushing the target ahead along the same line keeps forward steps from shrinking to nothing as
  // the camera nears the pivot.
  if (d > 0.0f) dollyTarget = dollyTarget + direction * d;
  if (pivotType == 1 || pivotType == 2) {
    const float moved = length(view.position - before);
    orbitDistance += a > 0.0f ? -moved : moved;
  }
  cameraMoved();
}

void ViewportNavigator::stepFieldOfView(QPoint delta) {
  if (!sceneProps) return;
  // Ten pixels make one degree, and dragging left widens. Sensitivity is not applied, and an event
  // without movement still makes an edit.
  const double fov = std::clamp(sceneProps->camFov() + double(-delta.x()) / 10.0, 0.01, 140.0);
  application->changeProperty("camFov", fov, true);
}

void ViewportNavigator::stepLook(QPoint delta, float s) {
  if (delta.isNull()) return;
  const double fov = sceneProps ? sceneProps->camFov() : 60.0;
  // The rate falls with the field of view below 50 degrees: 60 gives the cap of 0.05, while 20
  // gives 0.02, so a narrow view turns more slowly.
  const float k = s * 1.618f * float(std::min(0.05, fov / 1000.0));
  zedx::orbitCamera(core->scene().view.params, float(delta.x()) * k, float(delta.y()) * k);
  cameraMoved();
}

void ViewportNavigator::stepWheelZoom() {
  zedx::ViewParams& view = core->scene().view.params;
  Vector3f d = pivot - view.position;
  // On the pivot itself there is no direction to it, so the zoom goes one unit vector along the
  // view.
  if (length(d) < 1e-6f) d = view.axisZ * -1.0f;
  const float distance = length(d);
  Vector3f offset;
  if (wheelStep > 1.0f && distance < 0.01f)
    offset = d * (0.01f / distance);
  else
    offset = d * ((wheelStep - 1.0f) / wheelStep);
  moveCamera(offset, wheelStep > 1.0f);
}

void ViewportNavigator::stepRoll(QPoint delta, float s) {
  if (delta.isNull()) return;
  const float c = keyRow == 1 ? signedDragLength(delta) : -float(delta.y());
  const float w = float(std::max(1, viewport->width())), h = float(std::max(1, viewport->height()));
  zedx::turnCamera(core->scene().view.params, s * (w / h) * 0.5f * c);
  cameraMoved();
}

void ViewportNavigator::moveCamera(Vector3f offset, bool towardPivot) {
  zedx::ViewParams& view = core->scene().view.params;
  view.position = view.position + offset;
  if (pivotType == 1 || pivotType == 2) orbitDistance += towardPivot ? -length(offset) : length(offset);
  cameraMoved();
}

void ViewportNavigator::cameraMoved() {
  // Steps that write the camera themselves end here; the field-of-view drag does not, as its
  // change goes through changeProperty.
  core->scene().view.params.changed = 1;
  core->onSceneChanged(false, false);
}

void ViewportNavigator::wrapCursor() {
  if (remote || panScreen.isEmpty()) return;
  QPoint at = lastCursor;
  // Inclusive edges: the wrapped point lands on the opposite edge's pixel, still on screen.
  const int width = panScreen.right() - panScreen.left(), height = panScreen.bottom() - panScreen.top();
  if (at.x() <= panScreen.left())
    at.rx() += width;
  else if (at.x() >= panScreen.right())
    at.rx() -= width;
  if (at.y() <= panScreen.top())
    at.ry() += height;
  else if (at.y() >= panScreen.bottom())
    at.ry() -= height;
  if (at == lastCursor) return;
  // The cursor goes there too, so the next step measures from where it is.
  cursor->moveTo(at);
  lastCursor = at;
}

void ViewportNavigator::restoreModeCursors() {
  if (!(cursorFlags & (kPanCursor | kRollCursor))) return;
  cursor->setShape(viewport, Qt::CursorShape(rememberedCursor));
  cursorFlags &= ~uint32_t(kPanCursor | kRollCursor);
}

void ViewportNavigator::hideCursor() {
  if (remote || (cursorFlags & kHidden)) return;
  cursor->setShape(viewport, Qt::BlankCursor);
  cursorFlags |= kHidden;
}

// Called on both ways out of selectMode, so a changed rollSnap is in the view before the next step
// turns the camera.
void ViewportNavigator::writeRollSnap() { core->scene().view.params.rollSnapAngle = rollSnap; }

float signedDragLength(QPoint delta) {
  const int dx = delta.x(), dy = delta.y();
  if ((dx > 0 && dy < 0) || (dx < 0 && dy > 0)) return 0.0f;
  const float length = float(std::abs(dx) + std::abs(dy));
  return dx > 0 || dy > 0 ? length : -length;
}
