// The animation editor's commands: saved cameras dropped onto the cameras track, the
// item menu and the duration popup. Items made here are the editor's children. The menu
// runs a nested event loop and the popup stays open without one, while the command
// server may open a scene that deletes the items: both hold their items by guarded
// pointers and do nothing (the popup closes) once one has gone.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "ui/app_interface.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_mime_data.h"
#include "ui/tesmor_spin_box.h"
#include "ui/tesmor_tool_dialog.h"

// Keyframe times are in milliseconds here, so a path whose last keyframe is at 2500 lasts 2.5 s. A
// path needs two keyframes; a null camera, or one with fewer, takes stillDuration, and the size
// test also keeps last() off an empty list.
double TesmorAnimationEditor::cameraItemDuration(const CameraConfig* camera, double stillDuration) const {
  if (camera && camera->keyframes().size() >= 2) return camera->keyframes().last().time / 1000.0;
  return stillDuration;
}

void TesmorAnimationEditor::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  const auto* own = qobject_cast<const TesmorMimeData*>(data);
  const bool offered = own ? own->hasFormat(TesmorMimeData::cameraMimeType)
                           : data && data->hasFormat(TesmorMimeData::cameraMimeType);
  if (!offered) {
    event->ignore();
    return;
  }
  // Entering clears the target once, so an index left from an earlier pointer move can't be taken
  // by dropEvent as the place to insert. Scrub mode is left with a repaint.
  if (mode != DropHover) {
    if (mode == Scrub) update();
    unsetCursor();
    dropIndex = -1;
    dropTrack = nullptr;
    mode = DropHover;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void TesmorAnimationEditor::dragMoveEvent(QDragMoveEvent* event) {
  AnimationGroup* track = trackAt(event->pos());
  // Only the root's track 1 takes cameras. The count is tested first so that animationAt(1) is
  // asked only when that track exists.
  if (!root || root->animationCount() < 2 || !track || track != root->animationAt(1)) {
    event->ignore();
    return;
  }
  const int before = dropIndex;
  // Null stands for a camera that is not on the track yet, as opposed to an item being moved. The
  // result stays in dropTrack and dropIndex, where dropEvent reads it.
  updateDropTarget(nullptr, track, event->pos());
  if (dropIndex != before) update();
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void TesmorAnimationEditor::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
  resetToIdle();
}

void TesmorAnimationEditor::dropEvent(QDropEvent* event) {
  // The format alone lets a drag in at dragEnterEvent, but a drop needs the TesmorMimeData object
  // itself.
  if (!qobject_cast<const TesmorMimeData*>(event->mimeData())) {
    event->ignore();
    return;
  }
  CameraConfig* camera = draggedCamera(event->mimeData());
  auto* track = qobject_cast<AnimationGroup*>(dropTrack);
  // The position comes from the last dragMoveEvent, not from the drop event. With dropIndex at -1
  // nothing is created, and the drop only ends the hover.
  if (camera && track && dropIndex >= 0 && app) {
    CameraAnimation* item = app->newCameraAnimation(camera);
    item->setParent(this);
    item->setSpan(0.0, cameraItemDuration(camera, app->appProps().camTransitionTime()));
    track->insertAnimation(item, dropIndex);
    // The new camera may have landed beside a transition linked to other cameras. With A,
    // transition, B, a drop at index 1 gives A, new, transition, B, so the transition must now
    // start from the new camera instead of A.
    fixTransitions(track);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    emit animationEdited();
  }
  resetToIdle();
}

void TesmorAnimationEditor::onAddTransition(AnimationGroup* track, CameraAnimation* before,
                                            CameraAnimation* after) {
  if (!track || !app) return;
  CameraTransitionAnimation* transition = app->newCameraTransition(before, after);
  transition->setParent(this);
  // The transition goes directly behind the first camera: index 2 puts it at 3. A camera not found
  // on the track gives -1, which puts it at the front.
  const int index = track->animations().indexOf(before);
  track->insertAnimation(transition, index >= 0 ? index + 1 : 0);
}

void TesmorAnimationEditor::onAddPause(AnimationGroup* track, Animation* before, Animation* /*after*/) {
  if (!track || !app) return;
  NullAnimation* pause = app->newPauseAnimation();
  pause->setParent(this);
  // A null first neighbour is a normal case: it isn't found, so the pause goes to index 0. The
  // menu relies on this for a pause ahead of a track's first item.
  const int index = track->animations().indexOf(before);
  track->insertAnimation(pause, index >= 0 ? index + 1 : 0);
}

void TesmorAnimationEditor::onDelete(AnimationGroup* /*track*/, Animation* anim) {
  // Deletion is deferred because the call can come from a menu entry whose effect is still running
  // on this item.
  if (anim) anim->deleteLater();
}

void TesmorAnimationEditor::onMakeTransient(CameraAnimation* anim) {
  if (anim) anim->setSpan(0.0, 0.0);
}

void TesmorAnimationEditor::onMakeNonTransient(CameraAnimation* anim) {
  if (!anim || !app) return;
  // The floor of one second keeps a transition time of 0 from making the camera transient again:
  // 0.5 becomes 1, 3 stays 3. It matters only for still cameras, as a recorded path brings its own
  // length.
  const double still = std::max(1.0, static_cast<double>(app->appProps().camTransitionTime()));
  anim->setSpan(0.0, cameraItemDuration(anim->camera(), still));
}

QMenu* TesmorAnimationEditor::buildContextMenu(QPoint globalPos, AnimationGroup* track, Animation* item) {
  if (!track || !item) return nullptr;
  auto* menu = new QMenu(this);
  const int index = track->animations().indexOf(item);
  Animation* prev = index > 0 ? track->animationAt(index - 1) : nullptr;
  // An item that isn't on the track has index -1; without the test, index + 1 would be 0 and the
  // track's first item would pass for its neighbour.
  Animation* next = index >= 0 ? track->animationAt(index + 1) : nullptr;
  auto* prevCamera = qobject_cast<CameraAnimation*>(prev);
  auto* nextCamera = qobject_cast<CameraAnimation*>(next);
  auto* scene = qobject_cast<SceneAnimation*>(item);
  auto* camera = qobject_cast<CameraAnimation*>(item);
  auto* transition = qobject_cast<CameraTransitionAnimation*>(item);

  // Guarded: the menu's loop may outlive any of them. A neighbour that was absent stays
  // absent; one that was there and went makes its entries do nothing.
  const QPointer<AnimationGroup> trackGuard(track);
  const QPointer<Animation> itemGuard(item);
  const QPointer<Animation> prevGuard(prev);
  const QPointer<Animation> nextGuard(next);
  const bool hadPrev = prev != nullptr;
  const bool hadNext = next != nullptr;
  auto alive = [=] { return trackGuard && itemGuard && (!hadPrev || prevGuard) && (!hadNext || nextGuard); };
  // Each effect runs only after alive() has passed, so it can use the guarded pointers it captured
  // without testing them again. Effects are stored by value, since they run after this function
  // has returned.
  auto add = [&](const QString& text, bool enabled, auto effect) {
    QAction* action = menu->addAction(text);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [alive, effect] {
      if (alive()) effect();
    });
    return action;
  };

  QString title = item->objectName();
  // An object name wins over these fallbacks. An unnamed item of another kind gets no title row.
  if (title.isEmpty() && qobject_cast<NullAnimation*>(item)) title = tr("Pause");
  if (title.isEmpty() && transition) title = tr("Transition");
  if (!title.isEmpty()) {
    menu->addAction(QStringLiteral("[") + title + QStringLiteral("]"))->setEnabled(false);
    menu->addSeparator();
  }

  if (scene) {
    const int flags = scene->useFlags();
    const std::pair<const char*, int> parts[] = {{"Camera", SceneAnimation::kCamera},
                                                 {"Lights", SceneAnimation::kLights},
                                                 {"Objects", SceneAnimation::kObjects}};
    for (const auto& [text, bit] : parts) {
      // The bit is copied into a capture of its own because C++17 lambdas can't capture a
      // structured binding by name.
      QAction* action = add(tr(text), true, [this, itemGuard, flags, bit = bit] {
        // The flags read when the menu was built, with this part switched.
        auto* s = qobject_cast<SceneAnimation*>(itemGuard.data());
        const bool on = !(flags & bit);
        s->setUseFlags(on ? (flags | bit) : (flags & ~bit));
        update();
      });
      action->setCheckable(true);
      action->setChecked(flags & bit);
    }
    menu->addSeparator();
    // Enabled only for the first item, where prevGuard is null and onAddPause therefore inserts at
    // the front.
    add(tr("Add Pause Before"), index == 0,
        [this, trackGuard, prevGuard, itemGuard] { onAddPause(trackGuard, prevGuard, itemGuard); });
  }
  if (camera) {
    const QPointer<CameraAnimation> cameraGuard(camera);
    const QPointer<CameraAnimation> prevCameraGuard(prevCamera);
    const QPointer<CameraAnimation> nextCameraGuard(nextCamera);
    // The neighbour must itself be a camera, so the entry is disabled where a transition or pause
    // already lies between the two.
    add(tr("Add Transition Before"), prevCamera != nullptr, [this, trackGuard, prevCameraGuard, cameraGuard] {
      onAddTransition(trackGuard, prevCameraGuard, cameraGuard);
    });
    add(tr("Add Transition After"), nextCamera != nullptr, [this, trackGuard, cameraGuard, nextCameraGuard] {
      onAddTransition(trackGuard, cameraGuard, nextCameraGuard);
    });
    // Two places qualify: directly behind another camera, or the start of the track, where the
    // null neighbour sends the pause to index 0.
    add(tr("Add Pause Before"), prevCamera != nullptr || index == 0,
        [this, trackGuard, prevGuard, itemGuard] { onAddPause(trackGuard, prevGuard, itemGuard); });
    add(tr("Add Pause After"), nextCamera != nullptr,
        [this, trackGuard, itemGuard, nextGuard] { onAddPause(trackGuard, itemGuard, nextGuard); });
    // A duration of zero is what marks a camera as transient, so just one of the two entries
    // appears.
    if (camera->duration() > 0.0) {
      add(tr("Make Transient"), true, [this, cameraGuard] { onMakeTransient(cameraGuard); });
    } else {
      add(tr("Make Non-Transient"), true, [this, cameraGuard] { onMakeNonTransient(cameraGuard); });
    }
  }
  if (transition) {
    const QPointer<CameraTransitionAnimation> transitionGuard(transition);
    const std::pair<const char*, int> easings[] = {{"Linear", CameraTransitionAnimation::kLinear},
                                                   {"In/Out Quad", CameraTransitionAnimation::kInOutQuad},
                                                   {"In Quad", CameraTransitionAnimation::kInQuad},
                                                   {"Out Quad", CameraTransitionAnimation::kOutQuad}};
    for (const auto& [text, easing] : easings) {
      // The easing in use is shown checked and disabled; the others can be chosen but carry no
      // check mark.
      const bool current = transition->interpolation() == easing;
      QAction* action = add(tr(text), !current, [this, transitionGuard, easing = easing] {
        transitionGuard->setInterpolation(easing);
        update();
      });
      action->setCheckable(current);
      action->setChecked(current);
    }
  }
  // The same two-keyframe test as in cameraItemDuration: a recorded path sets its own length, so
  // the duration entry is left to still cameras, transitions and pauses.
  const bool recorded = camera && camera->camera() && camera->camera()->keyframes().size() >= 2;
  if (!scene && !recorded) {
    menu->addSeparator();
    add(tr("Set Duration"), true, [this, globalPos, itemGuard] { onDurationDialog(globalPos, itemGuard); });
  }
  menu->addSeparator();
  // Both times are fixed when the menu is built. An item starting at 4 s with 2.5 s left after
  // trimming gives 4 and 6.5.
  const double start = startOf(item);
  const double end = start + item->trimmedDuration();
  add(tr("Go To Start"), true, [this, start] { onGoToTime(start); });
  add(tr("Go To End"), true, [this, end] { onGoToTime(end); });
  menu->addSeparator();
  add(tr("Delete"), !scene, [this, trackGuard, itemGuard] { onDelete(trackGuard, itemGuard); });
  return menu;
}

void TesmorAnimationEditor::runContextMenu(QPoint globalPos, AnimationGroup* track, Animation* item) {
  QMenu* menu = buildContextMenu(globalPos, track, item);
  if (!menu) return;
  const QAction* chosen = menu->exec(globalPos);
  // The entry's effect has already run when exec returns. A dismissed menu returns null and emits
  // nothing; the Go To entries do emit.
  if (chosen) emit animationEdited();
  menu->deleteLater();
}

void TesmorAnimationEditor::onDurationDialog(QPoint globalPos, Animation* anim) {
  if (!anim || !root) return;
  auto* popup = new TesmorToolDialog(false, false, this);
  durationPopup = popup;
  // The frame rate and the span are read once on opening: the handlers convert with this rate, and
  // Cancel restores this span.
  const double fps = root->fps();
  const double start = anim->start();
  const int startFrame = anim->startFrame();
  const double duration = anim->duration();
  const QPointer<Animation> item(anim);

  auto* grid = new QGridLayout(popup);
  auto* seconds = new TesmorDoubleSpinBox(popup);
  seconds->setObjectName(QStringLiteral("durationSeconds"));
  // Hundredths, as the issue shows the box ("2.00 s"); the box's own default is 3.
  seconds->setDecimals(2);
  seconds->setSuffix(QStringLiteral(" s"));
  seconds->setSingleStep(0.1);
  seconds->setRange(1.0 / fps, 9999.0);
  // The boxes are filled before their signals are connected, so opening the popup leaves the item
  // as it is. A transient camera's 0 shows as the lower bound, yet the item keeps 0 until a box is
  // edited.
  seconds->setValue(duration);
  auto* frames = new TesmorIntSpinBox(popup);
  frames->setObjectName(QStringLiteral("durationFrames"));
  frames->setRange(1, 999999);
  // Partial frames are dropped: 2.5 s at 25 fps is 62.5, shown as 62.
  frames->setValue(static_cast<int>(std::trunc(duration * fps)));
  grid->addWidget(new QLabel(tr("Duration"), popup), 0, 0);
  grid->addWidget(seconds, 0, 1);
  grid->addWidget(new QLabel(tr("Frames"), popup), 1, 0);
  grid->addWidget(frames, 1, 1);
  grid->addWidget(new QLabel(tr("Framerate"), popup), 2, 0);
  grid->addWidget(new QLabel(tr("%1 fps").arg(fps), popup), 2, 1);
  auto* cancel = new QPushButton(tr("Cancel"), popup);
  auto* ok = new QPushButton(tr("OK"), popup);
  ok->setDefault(true);
  grid->addWidget(cancel, 3, 0);
  grid->addWidget(ok, 3, 1);

  // The item's new length, f frames or s seconds, in the unit the editor shows.
  auto apply = [=, this](int f, double s) {
    if (!item) return false;
    if (showFrames) {
      item->setSpanFrames(startFrame, f);
    } else {
      item->setSpan(start, s);
    }
    return true;
  };
  connect(seconds, qOverload<double>(&QDoubleSpinBox::valueChanged), popup, [=](double v) {
    const int f = static_cast<int>(std::trunc(v * fps));
    if (!apply(f, v)) return;
    // Without the block, the frames box would answer with its own edit: 2.5 s at 25 fps gives 62
    // frames, which would come back as 2.48 s and overwrite the value just entered.
    const QSignalBlocker block(frames);
    frames->setValue(f);
  });
  connect(frames, qOverload<int>(&QSpinBox::valueChanged), popup, [=](int f) {
    const double s = f / fps;
    if (!apply(f, s)) return;
    // Blocked so that the box's rounding to hundredths doesn't reach the item: 10 frames at 24 fps
    // are 0.41667 s, shown as 0.42.
    const QSignalBlocker block(seconds);
    seconds->setValue(s);
  });
  connect(cancel, &QPushButton::clicked, popup, [=] {
    // Edits reach the item as they are made, so cancelling has to write the opening span back,
    // while OK only closes the popup.
    if (item) item->setSpan(start, duration);
    popup->accept();
  });
  connect(ok, &QPushButton::clicked, popup, &QDialog::accept);
  // The item gone (a scene opened meanwhile): nothing is left to edit.
  connect(anim, &QObject::destroyed, popup, &QDialog::reject);

  popup->move(globalPos);
  popup->show();
  popup->activateWindow();
}
