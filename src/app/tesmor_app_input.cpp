// Viewport input: file drags and drops, the viewport's mouse events, key presses and
// releases, and the pause when the application loses focus.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <cmath>

#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/drop_dispatch.h"
#include "app/layout_keys.h"
#include "app/pointer_selection.h"
#include "foundation/vector_math.h"
#include "settings/app_props.h"
#include "settings/camera_actions.h"
#include "settings/camera_config.h"
#include "settings/object_actions.h"
#include "settings/regression_suite.h"
#include "settings/scene_props.h"
#include "ui/main_window_interface.h"
#include "ui/ui_prompts.h"

namespace {

// Codes are cut down to these four modifiers before they are compared with a binding. Qt's keypad
// flag is outside the mask, so it cannot keep a binding from matching.
constexpr int kModifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The tools the hot keys 20 to 25 switch to.
constexpr int kToolEntries[][2] = {{20, 1}, {21, 7}, {22, 2}, {23, 3}, {24, 4}, {25, 6}};
constexpr int kPickFocusTool = 6;
// No hot key in kToolEntries selects this tool. While it is current, handleScenePointer records a
// gizmo move as a pivot move instead of an object move.
constexpr int kMovePivotTool = 5;
constexpr int kGroupSelectTool = 7;

// First-person movement keys: entry, bit.
constexpr int kMoveEntries[][2] = {{30, 4}, {31, 8}, {32, 2}, {33, 1}, {34, 16}, {35, 32}};
constexpr int kTurnEntries[][2] = {{38, 4}, {39, 8}, {40, 2}, {41, 1}};
// These two share one word with the bits of kMoveEntries, which use 1 to 32, so they take the next
// two bits up.
constexpr uint32_t kFastMoveBit = 0x40, kIgnoreCollisionsBit = 0x80;

// A bound entry equals the code (0 and -1 are unbound).
bool bound(int32_t entry, int32_t code) { return entry > 0 && entry == code; }

// Pauses or resumes rendering as the window's render action does.
void setRenderingThroughWindow(AppWindow* window, bool pause) {
  // A checked action means rendering, and onPause_internal takes that same sense: pausing unchecks
  // the action and passes false. When the action already shows the wanted state nothing is called,
  // so repeated requests have no effect.
  if (!window) return;
  MainWindowInterface& main = window->window();
  QAction* action = main.renderAction();
  if (action && action->isChecked() == !pause) return;
  if (action) action->setChecked(!pause);
  main.onPause_internal(!pause);
}

const char* kDropQuestion =
    "Press Open to discard the current scene\nand open the dropped scene. Press Place to\n"
    "merge the dropped scene at the drop position.\nPress Merge to include the dropped scene at\n"
    "the origin of the current scene.";

}  // namespace

// The drop-hover highlight is the viewport widget's; the application keeps it.
bool TesmorApp::dropHoverHighlight() const { return dropHover; }
void TesmorApp::setDropHoverHighlight(bool on) { dropHover = on; }

// Ending the hover also ends a scene drag, so later pointer moves go back to editing objects
// instead of moving the drop placement.
void TesmorApp::setGizmoHighlight(bool hover, bool drag) {
  if (!hover) sceneDrag = false;
  if (core) core->setGizmoHighlight(hover, drag);
}

// The placement is reset for each drag, accepted or not, so a drop never inherits the position of
// an earlier drag. A scene drag also lifts a pause caused by lost focus and shows the placement
// marker. The result says whether the drag is accepted.
bool TesmorApp::onDragEnter(const QByteArray& path) {
  dropPlacement = ZUtils::Transform{};
  const QString file = QString::fromUtf8(path);
  if (drops::isSceneSuffix(file)) {
    sceneDrag = true;
    if (autoPaused) onFocusIn();
    if (core) core->setGizmoHighlight(true, shiftReleased);
    return true;
  }
  return drops::acceptsDrag(file);
}

// The scene drag and its marker end before anything can refuse the drop, so a rejected file leaves
// no drag state behind. A scene file is not loaded here: its path goes into pendingScenePath or
// pendingAppendPath.
void TesmorApp::onDrop(const QByteArray& path, Qt::KeyboardModifiers modifiers) {
  if (sceneDrag) {
    sceneDrag = false;
    if (core) core->setGizmoHighlight(false, false);
  }
  // Drops need a core with a ready scene. A failed load is the exception: another file may then be
  // dropped although no scene is ready.
  if (isSnapshotRendering() || !((core && !isSceneNotReady()) || lastLoadFailed)) return;
  const QString file = QString::fromUtf8(path);
  switch (drops::kindOf(file)) {
    case drops::DropKind::kFolder:
      startTestRun(file);
      return;
    case drops::DropKind::kSettings:
      // A settings file is offered to the test runner first, and only one it turns down is opened
      // as a document. Ctrl therefore makes no difference to a test suite.
      if (startTestRun(file)) return;
      if (modifiers & Qt::ControlModifier)
        onFileOpenConfig(file, false);
      else
        onFileOpen(file);
      return;
    case drops::DropKind::kEnvironment:
      loadEnvironmentImage(file, false);
      return;
    case drops::DropKind::kLookUpTable:
      loadLUT(file, true);
      return;
    case drops::DropKind::kIgnored:
      return;
    case drops::DropKind::kScene:
      break;
  }
  const bool sceneOpen = !sceneSettings->filenameScene().isEmpty();
  // The callback puts the question to the user when sceneDropFor needs an answer. Without prompts
  // it counts as a cancel.
  const drops::SceneDrop action = drops::sceneDropFor(appSettings->dropBehavior(), sceneOpen, [&] {
    if (!environment.prompts) return drops::SceneDropAnswer::kCancel;
    // The position of a button becomes the SceneDropAnswer value, so the first three must keep the
    // order of that enum.
    const QList<UiPrompts::Button> buttons = {{tr("Open"), QMessageBox::AcceptRole},
                                              {tr("Place"), QMessageBox::AcceptRole},
                                              {tr("Merge"), QMessageBox::AcceptRole},
                                              {tr("Cancel"), QMessageBox::RejectRole}};
    const int answer = environment.prompts->choose(UiPrompts::Kind::Question, mainWindow ? mainWindow->widget() : nullptr,
                                                   tr("Open or merge scene?"), tr(kDropQuestion), buttons, -1);
    // Index 3 is the Cancel button and a negative index is no choice; both end as a cancel.
    return answer >= 0 && answer < 3 ? drops::SceneDropAnswer(answer) : drops::SceneDropAnswer::kCancel;
  });
  switch (action) {
    case drops::SceneDrop::kNothing:
      return;
    case drops::SceneDrop::kOpen:
      pendingScenePath = file;
      return;
    case drops::SceneDrop::kMerge:
      // At the origin of the open scene: every value of the placement zero.
      dropPlacement = ZUtils::Transform{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0}};
      break;
    case drops::SceneDrop::kPlace:
      // The placement stays as handleScenePointer last set it during the drag.
      break;
  }
  // With no scene open there is nothing to merge into, so placing or merging opens the file
  // instead.
  if (sceneOpen)
    pendingAppendPath = file;
  else
    pendingScenePath = file;
}

namespace {

// The view turned about the world's up axis only: the same heading, no pitch, no roll.
// Looking straight up or down, the view's own up gives the heading.
ZUtils::Transform levelledViewTransform(const zedx::ViewParams& view) {
  using ZUtils::Vector3f;
  const auto normalize = [](Vector3f v) {
    const float l = std::sqrt(dot(v, v));
    // A zero vector comes back unchanged instead of being divided by its zero length.
    return l > 0 ? v * (1.0f / l) : v;
  };
  const Vector3f up = view.upAxis == 1 ? Vector3f{0, 0, 1} : Vector3f{0, 1, 0};
  // Removes the part of the vector along the up axis and leaves its horizontal part.
  auto flatten = [&up](Vector3f v) { return v - up * dot(v, up); };
  Vector3f back = flatten(view.axisZ);
  // The limit is on the squared length, so it catches a horizontal part shorter than about 1e-6.
  // Looking straight down with Y up, axisZ is (0, 1, 0) and axisY may be (0, 0, -1); the sign
  // turns that into a back axis of (0, 0, 1), which keeps the heading towards -Z. Looking up,
  // axisY already points back and keeps its sign.
  if (dot(back, back) < 1e-12f) back = flatten(view.axisY) * (dot(view.axisZ, up) > 0 ? -1.0f : 1.0f);
  back = normalize(back);
  // The order of the operands keeps the axes right-handed: up (0, 1, 0) and back (0, 0, 1) give
  // right (1, 0, 0).
  const Vector3f right = normalize(cross(up, back));
  ZUtils::Transform t;
  t.m.v[0] = {right.x, right.y, right.z};
  t.m.v[1] = {up.x, up.y, up.z};
  t.m.v[2] = {back.x, back.y, back.z};
  t.offs = {view.position.x, view.position.y, view.position.z};
  return t;
}

}  // namespace

// An event is offered to the overlay, then to focus picking or camera navigation, and what is left
// goes to handleScenePointer. The button state is updated before that last step because the gizmos
// read leftButtonHeld.
void TesmorApp::onViewportMouseEvent(QMouseEvent* event) {
  if (!event) return;
  // The overlay comes before the pause check, so it still gets the mouse while rendering is
  // paused.
  if (overlayTakesMouse(event)) {
    overlayInput = true;
    return;
  }
  if (paused || isSceneNotReady() || isSnapshotRendering() || !mainWindow) return;
  const QSize view = mainWindow->viewportSize();
  if (view.width() <= 0 || view.height() <= 0) return;
  // Widget positions are scaled to render pixels: x 100 in a view 800 wide, rendered 1600 wide,
  // becomes 200. The product is formed in 64 bits so that it cannot overflow an int.
  const int x = int(int64_t(event->pos().x()) * renderWidth / view.width());
  const int y = int(int64_t(event->pos().y()) * renderHeight / view.height());
  const int modifiers = int(event->modifiers()) & kModifierMask;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (event->button() == Qt::LeftButton) {
        // Entry 1 binds a mouse button together with its modifiers in one number. A picking click
        // returns before leftButtonHeld is set, so it neither selects nor drags objects.
        if (appSettings->currentTool() == kPickFocusTool || bound(hotKeys[1], int(Qt::LeftButton) | modifiers)) {
          float depth = 0;
          bool miss = true;
          core->pickAtPixel(x, y, nullptr, nullptr, &depth, &miss);
          // A click on the background has no distance to focus at.
          if (!miss) changeProperty("camFocusDistance", double(depth), true);
          return;
        }
        leftButtonHeld = true;
      } else if (event->button() == Qt::RightButton && modifiers == 0 && !firstPersonMode) {
        onFPSNavigation(true);
      }
      break;
    case QEvent::MouseButtonRelease:
      if (event->button() == Qt::LeftButton)
        leftButtonHeld = false;
      else if (event->button() == Qt::RightButton)
        onFPSNavigation(false);
      break;
    case QEvent::MouseMove:
      // A move the camera navigator has taken must not reach the gizmos as well.
      if (navigateMouse(event, int(event->buttons()), modifiers)) return;
      break;
    default:
      return;
  }
  handleScenePointer(x, y, Qt::KeyboardModifiers(modifiers));
}

// One call to the gizmo manager reports both a move, as delta, and a selection change, as two id
// lists. During a scene drag the move sets the drop placement and nothing is recorded; otherwise
// each of the two results becomes its own undo entry.
void TesmorApp::handleScenePointer(int x, int y, Qt::KeyboardModifiers modifiers) {
  zedx::GizmoManager* gizmos = core ? core->scene().gizmos : nullptr;
  if (!gizmos) return;
  const int32_t mode = pointerSelectionMode(int(modifiers), appSettings->navigationPreset());
  ZUtils::Transform delta{};
  uint8_t noLocalSpace = 0;
  zedx::IdList removed, added;
  gizmos->onMouse(x, y, leftButtonHeld, mode, delta, noLocalSpace, removed, added);
  if (sceneDrag) {
    if (mainWindow) mainWindow->activate();
    dropPlacement = delta;
    return;
  }
  const int tool = appSettings->currentTool();
  // A default transform means that nothing was moved, so no action is made for it.
  if (!(delta == ZUtils::Transform{})) {
    // The gizmo can veto local space for this move, whatever the user's setting says.
    const int32_t localSpace = !noLocalSpace && appSettings->useLocalSpace() ? 1 : 0;
    std::unique_ptr<Action> move;
    if (tool == kMovePivotTool) {
      move = std::make_unique<MovePivotsAction>(core.get(), std::nullopt, delta.offs, localSpace, this);
      markSelectedRecords(HierarchyEntry::kPivotChanged);
    } else {
      move = std::make_unique<MoveObjectsAction>(core.get(), std::nullopt, delta, localSpace, this);
      markSelectedRecords(HierarchyEntry::kMoved);
    }
    pushAction(std::move(move), false);
  }
  if (removed.count() || added.count()) {
    // The lists are read here before the next line moves them into the undo action, so these two
    // calls cannot change places.
    selectionApplied(removed, added);
    pushAction(SelectObjectsAction::applied(core.get(), std::move(removed), std::move(added), this), false);
    if (tool == kGroupSelectTool) onSelectParents();
  }
}

// Keys are tried in a fixed order: overlay, first-person movement, Escape and the mode keys,
// commands, camera slots, selection sets, then tools and undo. The first match ends the search, so
// an earlier group hides a later binding to the same key. Releases matter only to the steps before
// the press check.
void TesmorApp::handleKey(QKeyEvent* event) {
  if (!event) return;
  const bool press = event->type() == QEvent::KeyPress;
  if (!press && event->type() != QEvent::KeyRelease) return;
  const int32_t key = layoutIndependentKey(event->key(), event->nativeScanCode());
  if (overlayTakesKey(event)) {
    overlayInput = true;
    return;
  }
  // A pause is not a reason to return here, because the key of entry 12 has to be able to resume
  // rendering.
  if (isSceneNotReady() || isSnapshotRendering()) return;
  const int32_t modifiers = int32_t(event->modifiers()) & kModifierMask;

  if (firstPersonMode || fpsNavigationMode) {
    for (const auto& [entry, bit] : {std::pair{36, kFastMoveBit}, std::pair{37, kIgnoreCollisionsBit}}) {
      const int32_t bits = hotKeys[entry];
      if (bits <= 0) continue;
      // For an entry bound to a modifier, all its bits must be down. There is no return in this
      // loop, so a key pressed together with the modifier is still handled below.
      const bool held = (modifiers & bits) == bits;
      if (press && (held || key == bits)) core->setMoveKeys(bit, true);
      if (!press && (!held || key == bits)) core->setMoveKeys(bit, false);
    }
    // The key is compared without its modifiers, so walking works while Shift is held for fast
    // movement. A match returns, which keeps it from also switching tools.
    for (const auto& [entry, bit] : kMoveEntries) {
      if (!bound(hotKeys[entry], key)) continue;
      core->setMoveKeys(uint32_t(bit), press);
      movementKeyUsed |= press;
      return;
    }
    for (const auto& [entry, bit] : kTurnEntries) {
      if (!bound(hotKeys[entry], key)) continue;
      core->setTurnKeys(uint32_t(bit), press);
      movementKeyUsed |= press;
      return;
    }
  }

  // Qt key codes leave the modifier bits free, so one number holds both: Ctrl+Z is 0x04000000 |
  // 0x5A = 0x0400005A.
  const int32_t combined = key | modifiers;
  if (combined == Qt::Key_Escape) {
    if (!press) return;
    if (firstPersonMode)
      onFirstPerson(false);
    else if (!mainWindow || mainWindow->panelsVisible())
      clearSelection();
    else
      mainWindow->setPanelsVisible(true);
    return;
  }
  if (press && bound(hotKeys[7], combined)) {
    onFirstPerson(!firstPersonMode);
    return;
  }
  if (press && bound(hotKeys[8], combined)) {
    if (firstPersonMode) onFirstPerson(false);
    if (mainWindow) mainWindow->setPanelsVisible(!mainWindow->panelsVisible());
    return;
  }
  // Shift is followed on press and release alike, so this must stay above the return for releases.
  // The marker is updated only when the state changes.
  const bool released = !(modifiers & Qt::ShiftModifier);
  if (released != shiftReleased) {
    shiftReleased = released;
    if (sceneDrag && core) core->setGizmoHighlight(true, shiftReleased);
  }
  if (!press) return;
  if (runCommandKey(combined)) return;

  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    const int slot = key - Qt::Key_F1 + 1;
    // F1 gives slot 1, so the camera at index 0 has no function key. A slot past the end of the
    // list does nothing.
    if (slot < cameras.size()) onCamLoad(cameras[slot], false);
    return;
  }
  if (const int digit = digitOfKey(key); digit >= 0) {
    if (modifiers & Qt::ControlModifier) {
      selectionSets[digit].clear();
      core->scene().objectTree.selection.getIds(selectionSets[digit]);
    } else {
      // The action takes over a copy, so the stored set can be recalled again.
      zedx::IdList ids = selectionSets[digit];
      auto select = std::make_unique<SelectObjectsAction>(core.get(), std::move(ids), zedx::kSelectReplace, this);
      if (select->redo() == 0) pushAction(std::move(select), false);
    }
    return;
  }
  if (bound(hotKeys[17], combined)) {
    onSelectParents();
  } else if (bound(hotKeys[18], combined)) {
    if (mainWindow) mainWindow->toggleWalkthroughRecording();
  } else if (bound(hotKeys[19], combined)) {
    toggleVideoRecording();
  } else if (!leftButtonHeld) {
    // First person uses some of the same keys for walking.
    if (!firstPersonMode && !fpsNavigationMode) {
      for (const auto& [entry, tool] : kToolEntries) {
        if (!bound(hotKeys[entry], combined)) continue;
        // Pressing the key of the current tool switches back to tool 0.
        appSettings->setCurrentTool(appSettings->currentTool() == tool ? 0 : tool);
        return;
      }
    }
    if (bound(hotKeys[26], combined))
      onEditUndo(false);
    else if (bound(hotKeys[27], combined))
      onEditRedo(false);
    else if (bound(hotKeys[28], combined))
      onEditUndo(true);
    else if (bound(hotKeys[29], combined))
      onEditRedo(true);
  }
}

// The result says that the key belongs to a command, even if the command had nothing to act on,
// such as a camera switch with no target. handleKey then stops looking.
bool TesmorApp::runCommandKey(int32_t combined) {
  const auto is = [&](int entry) { return bound(hotKeys[entry], combined); };
  const int count = int(cameras.size());
  const int current = mainWindow ? mainWindow->currentCameraIndex() : 0;
  if (is(9)) {
    if (mainWindow) mainWindow->toggleFullscreen();
  } else if (is(10)) {
    onFlipUpAxis();
  } else if (is(11)) {
    onToggleAnimation(!isAnimationPlaying());
  } else if (is(12)) {
    setRenderingThroughWindow(mainWindow.get(), !paused);
  } else if (is(13) || is(14)) {
    // Entry 14 shows and entry 13 hides; the action gets that as its flag and reaches the undo
    // stack only if it succeeds.
    auto action = std::make_unique<ShowHideObjectsAction>(core.get(), std::nullopt, is(14), this);
    if (action->redo() == 0) pushAction(std::move(action), false);
  } else if (is(15)) {
    if (!firstPersonMode && !fpsNavigationMode) onFrameView();
  } else if (is(16)) {
    if (mainWindow) mainWindow->setCollisions(!sceneSettings->camCollisionsUI());
  } else if (is(42)) {
    levelCamera();
  } else if (is(45) || is(46) || is(47)) {
    const int32_t index = switchedCameraIndex(is(45) ? 45 : is(46) ? 46 : 47, current, count);
    if (index >= 0) onCamLoad(cameras[index], false);
  } else if (is(43)) {
    newCameraSlot(QString());
  } else if (is(44)) {
    if (current > 0 && current < count) onCamOverwrite(cameras[current]);
  } else {
    return false;
  }
  return true;
}

// Resumes only a pause that focusLossSteps made. The user's own pause never sets autoPaused and so
// survives a change of focus.
void TesmorApp::onFocusIn() {
  if (!core || !autoPaused) return;
  if (mainWindow) {
    MainWindowInterface& main = mainWindow->window();
    QAction* render = main.renderAction();
    if (render && !render->isChecked()) {
      render->setChecked(true);
      main.onPause_internal(true);
    }
  }
  autoPaused = false;
}

void TesmorApp::onFocusOut() { focusLossSteps(true); }

// Key and button releases may go to another window once focus is lost, so everything held is let
// go here. The automatic pause comes last.
void TesmorApp::focusLossSteps(bool leaveNavigationModes) {
  if (!core) return;
  leftButtonHeld = false;
  sceneDrag = false;
  if (leaveNavigationModes && fpsNavigationMode) onFPSNavigation(false);
  if (leaveNavigationModes && firstPersonMode) onFirstPerson(false);
  // The part of a drag already done stays one camera entry.
  if (navigatorDragging()) endNavigatorDrag();
  // A full mask with false clears the movement bits together with the fast-move and
  // ignore-collisions bits.
  core->setMoveKeys(0xFFFFFFFFu, false);
  core->setTurnKeys(0xFFFFFFFFu, false);
  core->scene().walk.moveTimer.restart(ZUtils::kMilliseconds);
  core->scene().walk.turnTimer.restart(ZUtils::kMilliseconds);
  // An existing pause is left alone and not marked, so onFocusIn will not end it.
  if (liveLinkState != 2 && appSettings->pauseOnLostFocus() && !paused && !isSnapshotRendering()) {
    autoPaused = true;
    setRenderingThroughWindow(mainWindow.get(), true);
  }
}

// Stand-ins for the other parts' operations (see the header).
bool TesmorApp::navigateMouse(QMouseEvent*, int buttons, int modifiers) {
  ViewportNavigator* n = navigator();
  if (!n) return false;
  // Buttons and modifiers share one number: Shift with the left button is 0x02000000 | 1. The move
  // counts as taken if the navigator is in a mode afterwards.
  n->handleEvent(buttons | modifiers, nullptr);
  return n->activeMode != ViewportNavigator::kNone;
}
bool TesmorApp::navigatorDragging() const {
  return viewNavigator && viewNavigator->activeMode != ViewportNavigator::kNone;
}
// No button matches a mode: the navigator ends the drag and records its move.
void TesmorApp::endNavigatorDrag() {
  if (viewNavigator) viewNavigator->handleEvent(0, nullptr);
}
void TesmorApp::levelCamera() {
  if (!core) return;
  CameraLensSettings lens;
  currentCameraState(lens, 0.0f);  // the settings block the move keeps
  const zedx::ViewParams& view = core->scene().view.params;
  moveCameraTo(levelledViewTransform(view), 0.0f, lens, true, true, kCameraLevel);
}
void TesmorApp::toggleVideoRecording() {
  if (renderer && renderer->recordingActive())
    endEncoding();
  else
    startEncoding(false, QString(), true);
}
