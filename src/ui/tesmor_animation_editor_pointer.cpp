// The animation editor's pointer editing: hover modes, presses, drags of edges, the
// playhead, the view and camera items, the wheel and focus loss.
#include <QApplication>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/scene_animation.h"
#include "ui/tesmor_animation_editor.h"

namespace {

// Converts to int toward zero, so 12.9 becomes 12 and -3.7 becomes -3. Converting a double outside
// int's range is undefined in C++, so the value is clamped first. Infinity goes to the limit on
// its side, and NaN, which fails v > 0, goes to the lower limit.
int truncatedInt(double v) {
  if (!std::isfinite(v))
    return v > 0 ? TesmorAnimationEditor::unlimitedMax : TesmorAnimationEditor::unlimitedMin;
  return static_cast<int>(std::clamp(v, static_cast<double>(TesmorAnimationEditor::unlimitedMin),
                                     static_cast<double>(TesmorAnimationEditor::unlimitedMax)));
}

// A trim closer to 0 than this is 0.
double snappedTrim(double trim) {
  return std::abs(trim) < 0.001 ? 0.0 : trim;
}

const char* const rulerToolTip = "Alt+Scroll to zoom the timeline in/out\nCtrl+Drag to pan the timeline";

}  // namespace

// Looks in the stored layout, so the answer is as current as trackGeometry. The header of a track
// is tested separately, in mousePressEvent.
AnimationGroup* TesmorAnimationEditor::trackAt(QPoint pos) const {
  for (const TrackGeometry& track : trackGeometry) {
    if (track.area.contains(pos)) return qobject_cast<AnimationGroup*>(track.track);
  }
  return nullptr;
}

// Writes rect on a hit alone; on a miss the caller's value stays. Once a track contains the point,
// no other track is searched.
Animation* TesmorAnimationEditor::itemAt(QPoint pos, QRect* rect) const {
  for (const TrackGeometry& track : trackGeometry) {
    if (!track.area.contains(pos)) continue;
    for (const ItemGeometry& item : track.items) {
      if (item.item && item.rect.isValid() && item.rect.contains(pos)) {
        if (rect) *rect = item.rect;
        return item.item;
      }
    }
    return nullptr;
  }
  return nullptr;
}

// Searches the direct children of root, so an item in a more deeply nested group counts as being
// in no track.
AnimationGroup* TesmorAnimationEditor::trackOf(Animation* item) const {
  if (!root || !item) return nullptr;
  for (Animation* child : root->animations()) {
    auto* track = qobject_cast<AnimationGroup*>(child);
    if (track && track->animations().contains(item)) return track;
  }
  return nullptr;
}

// Items play back to back, so the start is the track's start plus the trimmed durations before the
// item. After items of 2 s and of 4 s with 1 s trimmed, the third starts at 5 s. An item in no
// track gives 0.
double TesmorAnimationEditor::startOf(Animation* item) const {
  AnimationGroup* track = trackOf(item);
  if (!track) return 0.0;
  double t = track->start();
  for (Animation* child : track->animations()) {
    if (child == item) break;
    t += child->trimmedDuration();
  }
  return t;
}

// Pixel range of the whole item, hidden trimmed parts included; setPressState uses it as the
// limits of an edge drag. With the time area at 50, 100 pixels per second and the view at 0, an
// item starting at 3 s with 1 s trimmed in front and a duration of 4 s spans 250 to 650.
bool TesmorAnimationEditor::itemExtents(Animation* item, int& x0, int& x1) const {
  if (!trackOf(item) || !(span() > 0.0)) return false;
  const double s = startOf(item) - item->trimStart() - viewStart;
  const double pixelsPerSecond = timeAreaWidth() / span();
  x0 = truncatedInt(timeAreaLeft() + s * pixelsPerSecond);
  x1 = truncatedInt(timeAreaLeft() + (s + item->duration()) * pixelsPerSecond);
  return true;
}

// Decides what an edge drag changes. Scene items and cameras with a path of two or more keyframes
// get their trims moved; other items, including a camera lasting no frames, get their duration
// changed.
bool TesmorAnimationEditor::canTrim(const Animation* item) {
  if (qobject_cast<const SceneAnimation*>(item)) return true;
  const auto* camera = qobject_cast<const CameraAnimation*>(item);
  if (!camera) return false;
  const CameraConfig* slot = camera->camera();
  return slot && slot->keyframes().size() >= 2 && camera->durationFrames() > 0;
}

// Does nothing when the mode stays the same, so the cursor is not set again on each mouse move.
// Callers therefore update the items and grabOffset outside this call.
void TesmorAnimationEditor::enterMode(EditMode newMode, Qt::CursorShape cursor, bool unset) {
  if (mode == newMode) return;
  if (unset) {
    unsetCursor();
  } else {
    setCursor(cursor);
  }
  mode = newMode;
}

// Drops the drag's items and target, so it must run after setPressState(0), which still needs them
// to finish a move. The press state itself is not touched.
void TesmorAnimationEditor::resetToIdle() {
  if (mode == Idle) return;
  if (mode == Scrub) update();
  unsetCursor();
  leftItem = nullptr;
  rightItem = nullptr;
  dropTrack = nullptr;
  dropIndex = -1;
  mode = Idle;
}

// Chooses the edit a press here would start, in this order: playhead, ruler, item edges, camera
// body, nothing. Presses and drags rely on the mode, leftItem, rightItem and grabOffset left here,
// so it must not run during a drag; mouseMoveEvent calls it just while no press is held.
void TesmorAnimationEditor::updateHover(QPoint pos, Qt::KeyboardModifiers modifiers) {
  grabOffset = 0;
  if (std::abs(pos.x() - playheadX) <= 5) {
    // Remembers how far from the playhead it was grabbed, so it does not jump to the pointer.
    // Grabbed at 103 with the playhead at 100, a pointer at 120 means 117.
    grabOffset = pos.x() - playheadX;
    if (mode != Scrub) {
      setCursor(Qt::PointingHandCursor);
      update();
      mode = Scrub;
    }
    return;
  }
  if (mode == Scrub) resetToIdle();

  // The two corners of a QRect made from points both belong to it, hence the - 1 on the right and
  // bottom.
  const QRect ruler(QPoint(timeAreaLeft(), height() - rulerHeight),
                    QPoint(width() - 1 - margin, height() - 1));
  if (ruler.contains(pos)) {
    QToolTip::showText(mapToGlobal(pos), tr(rulerToolTip), this, ruler);
    if (modifiers & Qt::ControlModifier) {
      enterMode(Pan, Qt::OpenHandCursor);
    } else if (mode != Scrub) {
      enterMode(Scrub, Qt::PointingHandCursor);
      update();
    }
    return;
  }

  QRect rect;
  Animation* item = itemAt(pos, &rect);
  if (!item) {
    resetToIdle();
    return;
  }
  const int l = pos.x() - rect.left();
  const int r = rect.right() - pos.x();
  const bool lower = (rect.bottom() - pos.y()) < rect.height() / 2;
  AnimationGroup* track = trackAt(pos);
  const int index = track ? track->animations().indexOf(item) : -1;
  Animation* prev = track && index > 0 ? track->animationAt(index - 1) : nullptr;
  Animation* next = track && index >= 0 ? track->animationAt(index + 1) : nullptr;

  // On a narrow item the edge zones would leave no room for the body, so it has none.
  if (rect.right() - rect.left() > edgeItemMinSpan) {
    if (l < edgeZone) {
      grabOffset = l;
      rightItem = item;
      // The lower half moves the boundary shared with the previous item, if that item lasts at
      // least a frame. Otherwise the drag trims this item alone.
      if (lower && prev && prev->durationFrames() > 0) {
        leftItem = prev;
        enterMode(MoveBoundary, Qt::SplitHCursor);
      } else if (canTrim(item)) {
        leftItem = nullptr;
        enterMode(TrimStart, Qt::SizeHorCursor);
      } else {
        resetToIdle();
      }
      return;
    }
    if (r < edgeZone) {
      // Negative because the pointer is left of the edge. With the edge at 200 and the pointer at
      // 196 the offset is -4, and subtracting it gives 200 again.
      grabOffset = -r;
      leftItem = item;
      if (lower && next && next->durationFrames() > 0) {
        rightItem = next;
        enterMode(MoveBoundary, Qt::SplitHCursor);
      } else {
        rightItem = nullptr;
        // Needs no canTrim test, unlike the left edge: an item that can't be trimmed gets a new
        // duration instead.
        enterMode(TrimEnd, Qt::SizeHorCursor);
      }
      return;
    }
  }
  if (qobject_cast<CameraAnimation*>(item)) {
    if (mode != MoveCamera) {
      if (mode == Scrub) update();
      dropIndex = -1;
      dropTrack = nullptr;
      enterMode(MoveCamera, Qt::ArrowCursor, true);
    }
    // In this mode these are the neighbours; the camera being moved is hoveredItem. They are set
    // even if the mode is unchanged, because the pointer can pass from one camera straight to the
    // next.
    leftItem = prev;
    rightItem = next;
    return;
  }
  resetToIdle();
}

void TesmorAnimationEditor::mousePressEvent(QMouseEvent* event) {
  event->accept();
  pressPos = event->pos();
  // The mode is worked out again from the press position and its modifiers, since the last move
  // may have been elsewhere or without Ctrl.
  updateHover(pressPos, event->modifiers());
  if (event->button() == Qt::LeftButton) {
    if (mode == Idle || mode == MoveCamera) {
      Animation* hit = itemAt(pressPos);
      if (hit != hoveredItem) {
        // A camera drag moves hoveredItem, so it must be the item under the press.
        hoveredItem = hit;
        update();
      }
    }
    if (mode == Idle) {
      for (const TrackGeometry& track : trackGeometry) {
        if (!track.track || !track.header.contains(pressPos)) continue;
        const bool nowOn = !track.track->isTrackOn();
        track.track->setTrackOn(nowOn);
        // Switched on, the track applies its time at once.
        if (nowOn) track.track->setCurrentTime(track.track->currentTime(), true);
        update();
        break;
      }
    } else {
      // Must come before the scrub below, which reads the drag limits computed here.
      setPressState(1);
      const int w = timeAreaWidth();
      if (mode == Scrub && root && w > 0 && pressPos.x() >= dragMinX && pressPos.x() <= dragMaxX) {
        // Maps the pixel to time: with dragMinX 100, 400 pixels for 8 s and the view starting at 2
        // s, a press at 200 gives 2 + 100 * 8 / 400 = 4 s.
        const double t =
            std::clamp(viewStart + (pressPos.x() - dragMinX) * span() / w, root->start(), root->end());
        root->setCurrentTime(t, false);
        // A second press before the release keeps the speed saved by the first.
        if (!scrubPaused) savedSpeed = root->speed();
        scrubPaused = true;
        // Holds playback while the playhead is dragged; releasing the button or losing focus
        // restores savedSpeed.
        root->setSpeed(0.0);
      }
    }
  }
  // The first drag step measures its distance from here.
  lastPos = pressPos;
}

void TesmorAnimationEditor::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPoint pos = event->pos();
  if (pressState == 0) {
    // A press becomes a drag after 3 pixels of combined horizontal and vertical movement, so a
    // slightly shaky click changes nothing. Once dragging, the distance no longer matters.
    updateHover(pos, event->modifiers());
  } else if (pressState != 1 || (pos - pressPos).manhattanLength() >= 3) {
    int x = pos.x();
    const bool edgeMode = mode == TrimStart || mode == TrimEnd || mode == MoveBoundary;
    const int w = timeAreaWidth();
    if (edgeMode && snapInterval > 0.0 && span() > 0.0 && w > 0) {
      const double p = w / span();
      // The pointer's time in snap steps. With the area at 100, 50 pixels per second, the view at
      // 0 and steps of 0.5 s, x 140 is 0.8 s or 1.6 steps. That rounds to 2 steps and gives x 150;
      // an exact half rounds down.
      const double q = ((x - timeAreaLeft()) / p + viewStart) / snapInterval;
      double k = std::trunc(q);
      if (q - k > 0.5) k += 1.0;
      x = truncatedInt(k * snapInterval * p + (timeAreaLeft() - std::trunc(viewStart * p)));
    }
    // The tooltip and the drop target follow the real pointer, not the snapped x.
    pointerPos = pos;
    dragTo(x);
  }
  lastPos = pos;
}

void TesmorAnimationEditor::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPoint pos = event->pos();
  if (scrubPaused && event->button() == Qt::LeftButton) {
    scrubPaused = false;
    if (root) root->setSpeed(savedSpeed);
  }
  if (event->button() == Qt::LeftButton && pressState != 0) {
    // The order matters: the first call completes a pending camera move, the second clears its
    // mode and items, and the third picks the mode for what now lies under the pointer.
    setPressState(0);
    resetToIdle();
    updateHover(pos, event->modifiers());
  }
  if (event->button() == Qt::RightButton) {
    Animation* hit = itemAt(pos);
    if (hit != hoveredItem) {
      hoveredItem = hit;
      update();
    }
    // Comes last because menu entries can delete the item, so hit must not be used afterwards.
    if (hit) runContextMenu(event->globalPos(), trackAt(pos), hit);
  }
}

// States are 0 for no press, 1 for pressed and 2 for dragging. The drag limits are computed on
// entering 1 and again on entering 2, then stay fixed for the drag, since a repeated state returns
// at once.
void TesmorAnimationEditor::setPressState(int state) {
  if (state == pressState) return;
  // Ending a plain press moves nothing; a camera move is carried out just after a real drag with a
  // valid drop index.
  if (state == 0 && pressState == 2) {
    QToolTip::hideText();
    auto* track = qobject_cast<AnimationGroup*>(dropTrack);
    if (mode == MoveCamera && dropIndex >= 0 && track && hoveredItem) {
      const int from = track->removeAnimation(hoveredItem, 0);
      // The index was counted with the moved item still in the list. Moving A in A, B, C to index
      // 2 removes it from 0, so the index becomes 1 and the result is B, A, C.
      if (from >= 0 && from < dropIndex) --dropIndex;
      track->insertAnimation(hoveredItem, dropIndex);
      fixTransitions(track);
      dropIndex = -1;
      dropTrack = nullptr;
    }
  }
  if (state != 0) {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    switch (mode) {
      case TrimStart:
        if (itemExtents(rightItem, x0, x1)) {
          // A trimmed edge may travel over the whole recorded extent, including the part now
          // hidden.
          dragMinX = canTrim(rightItem) ? x0 : unlimitedMin;
          dragMaxX = canTrim(rightItem) ? x1 : unlimitedMax;
        }
        break;
      case TrimEnd:
        if (itemExtents(leftItem, x0, x1)) {
          // The end may go back to the item's start, where nothing is left of it. To the right,
          // just a trimmable item has a limit, the end of its recording.
          dragMinX = x0;
          dragMaxX = canTrim(leftItem) ? x1 : unlimitedMax;
        }
        break;
      case MoveBoundary:
        // Here x0 and x1 span the left item, y0 and y1 the right one, all horizontal. The boundary
        // may run from the left item's start to the right item's end, and a trimmable side narrows
        // that to where its own recording ends or begins.
        if (itemExtents(leftItem, x0, x1) && itemExtents(rightItem, y0, y1)) {
          dragMinX = x0;
          dragMaxX = y1;
          if (canTrim(leftItem)) dragMaxX = x1;
          if (canTrim(rightItem)) dragMinX = y0;
        }
        break;
      case Pan:
        dragMinX = unlimitedMin;
        dragMaxX = unlimitedMax;
        break;
      default:
        dragMinX = timeAreaLeft();
        dragMaxX = width() - margin;
        break;
    }
    if (state == 2 && (mode == MoveCamera || mode == Pan)) setCursor(Qt::ClosedHandCursor);
  }
  pressState = state;
  update();
}

void TesmorAnimationEditor::dragTo(int x) {
  // The first step of a drag computes the limits here, so it precedes their use below.
  setPressState(2);
  emit animationEdited();
  // std::clamp needs its lower bound not above the upper one.
  if (dragMinX >= dragMaxX || !root) return;
  // The wider type keeps the subtraction from overflowing when x is near the int limits.
  const long long newX = std::clamp<long long>(static_cast<long long>(x) - grabOffset, dragMinX, dragMaxX);
  // Both positions are clamped, so movement beyond a limit counts as none. With the limit at 300,
  // going from 310 to 290 moves the edge by -10, not -20.
  const long long oldX =
      std::clamp<long long>(static_cast<long long>(lastPos.x()) - grabOffset, dragMinX, dragMaxX);
  const long long d = newX - oldX;
  // A camera move goes on without horizontal change, because moving up or down can alter the drop
  // target too.
  if (d == 0 && mode != MoveCamera) return;
  const int w = timeAreaWidth();
  if (w <= 0) return;
  const double dt = span() / w * static_cast<double>(d);
  switch (mode) {
    case TrimStart:
    case TrimEnd:
    case MoveBoundary:
      dragEdges(x, dt);
      break;
    case MoveCamera:
      updateDropTarget(hoveredItem, trackOf(hoveredItem), pointerPos);
      // The item's own track is passed as the expected one, so a camera can't be moved to another
      // track.
      break;
    case Scrub:
      root->setCurrentTime(std::clamp(root->currentTime() + dt, root->start(), root->end()), false);
      break;
    case Pan: {
      const double kept = span();
      // The content follows the pointer, so dragging right shows earlier times. At a limit the
      // view keeps its width: 1 to 5 s moved by 2 s would be -1 to 3 and becomes 0 to 4 when root
      // starts at 0.
      viewStart -= dt;
      viewEnd -= dt;
      if (dt < 0.0 && viewEnd > root->end()) {
        viewEnd = root->end();
        viewStart = viewEnd - kept;
      } else if (dt >= 0.0 && viewStart < root->start()) {
        viewStart = root->start();
        viewEnd = viewStart + kept;
      }
      onTimelineChange();
      break;
    }
    default:
      return;
  }
  update();
}

QString TesmorAnimationEditor::formatDuration(double seconds) const {
  if (showFrames) {
    const double f = seconds * (root ? root->fps() : 24.0);
    // Whole frame counts are shown without decimals, others with three significant digits: at 24
    // frames per second 1.5 s reads 36 frames and 0.3 s reads 7.2 frames.
    if (f * 1000.0 == std::trunc(f) * 1000.0) return tr("%1 frames").arg(static_cast<long long>(f));
    return tr("%1 frames").arg(f, 0, 'g', 3);
  }
  return tr("%1 s").arg(seconds, 0, 'g', 3);
}

// Moves one edge, or a boundary shared by leftItem and rightItem, by dt seconds; positive is to
// the right. The movement is snapped and limited before either item changes, so both sides use the
// same amount.
void TesmorAnimationEditor::dragEdges(int /*x*/, double dt) {
  float v = static_cast<float>(dt);
  if (snapInterval > 0.0) {
    const double g = snapInterval;
    const double base =
        rightItem ? startOf(rightItem) : startOf(leftItem) + (leftItem ? leftItem->trimmedDuration() : 0.0);
    // Adjusts v so that the edge lands on a snap step. An edge at 2.0 moved by 0.4 with steps of
    // 0.5 gives fmod(2.65, 0.5) - 0.25 = -0.1, so v becomes 0.5 and the edge 2.5.
    v -= static_cast<float>(std::fmod(base + v + g / 2.0, g) - g / 2.0);
  }
  if (rightItem && canTrim(rightItem)) {
    // To the left the edge can win back no more than is trimmed off the start; to the right it can
    // hide no more than is still showing.
    v = v < 0 ? std::max(v, static_cast<float>(-rightItem->trimStart()))
              : std::min(v, static_cast<float>(rightItem->trimmedDuration()));
  }
  if (leftItem && canTrim(leftItem)) {
    // The mirror case: to the left the visible part is the limit, to the right the part trimmed
    // off the end.
    v = v < 0 ? std::max(v, static_cast<float>(-leftItem->trimmedDuration()))
              : std::min(v, static_cast<float>(leftItem->trimEnd()));
  }
  QString leftText;
  QString rightText;
  if (leftItem) {
    if (canTrim(leftItem)) {
      const double trim = snappedTrim(leftItem->trimEnd() - v);
      leftItem->setTrimEnd(trim);
      leftText = tr("Trim end ") + formatDuration(-trim);
    } else {
      const double start = leftItem->start();
      leftItem->setSpan(start, std::max(0.0, leftItem->duration() + v));
      leftText = tr("Duration ") + formatDuration(leftItem->duration());
    }
  }
  if (rightItem) {
    if (canTrim(rightItem)) {
      const double trim = snappedTrim(rightItem->trimStart() + v);
      rightItem->setTrimStart(trim);
      rightText = tr("Trim start ") + formatDuration(trim);
    } else {
      // At a shared boundary the right item gives up what the left one gains, so later items keep
      // their place: 2 s and 4 s moved by 0.5 become 2.5 s and 3.5 s.
      const double change = leftItem ? -v : v;
      const double start = rightItem->start();
      rightItem->setSpan(start, std::max(0.0, rightItem->duration() + change));
      rightText = tr("Duration ") + formatDuration(rightItem->duration());
    }
  }
  if (!leftText.isEmpty() && !rightText.isEmpty()) {
    showDragToolTip(tr("Left: ") + leftText + tr("\nRight: ") + rightText);
  } else {
    showDragToolTip(leftText.isEmpty() ? rightText : leftText);
  }
}

void TesmorAnimationEditor::showDragToolTip(const QString& text) {
  toolTipText = text;
  QToolTip::showText(mapToGlobal(pointerPos), text, this);
}

// Finds where moving would be inserted, counted with it still in the list; setPressState corrects
// for its removal. A dropIndex of -1 means that releasing here changes nothing, as on another
// track or on the item itself.
void TesmorAnimationEditor::updateDropTarget(Animation* moving, AnimationGroup* expectedTrack, QPoint pos) {
  QRect rect;
  Animation* target = itemAt(pos, &rect);
  const int l = pos.x() - rect.left();
  const int r = rect.right() - pos.x();
  dropIndex = -1;
  dropTrack = nullptr;
  AnimationGroup* track = trackAt(pos);
  if (!track || track != expectedTrack) return;
  dropTrack = track;
  const int count = track->animationCount();
  // Without a moving item, m must match no position. The usual -1 would not do, because m + 1
  // would be 0 and refuse an insertion at the front.
  const int m = moving ? track->animations().indexOf(moving) : -1000;
  if (!target) {
    dropIndex = m == count - 1 ? -1 : count;
    return;
  }
  if (target == moving) return;
  int index = track->animations().indexOf(target);
  // Past the target's middle the insertion point is behind it.
  if (l > r) ++index;
  // Inserting an item directly before or after itself keeps the order. For item 1 these are the
  // positions 1 and 2.
  dropIndex = (index == m || index == m + 1) ? -1 : index;
}

// Keeps a transition just where cameras stand directly on both sides, and links it to them. The
// index stays put after a removal because the next item moves into its place: in A, T1, T2, B the
// first transition goes, then T2 stands between A and B and is kept.
void TesmorAnimationEditor::fixTransitions(AnimationGroup* track) {
  if (!track) return;
  for (int i = 0; i < track->animationCount();) {
    auto* transition = qobject_cast<CameraTransitionAnimation*>(track->animationAt(i));
    if (!transition) {
      ++i;
      continue;
    }
    auto* before = qobject_cast<CameraAnimation*>(track->animationAt(i - 1));
    auto* after = qobject_cast<CameraAnimation*>(track->animationAt(i + 1));
    if (before && after) {
      if (transition->fromCamera() != before) transition->setFromCamera(before);
      if (transition->toCamera() != after) transition->setToCamera(after);
      ++i;
      continue;
    }
    track->removeAnimation(transition, 0);
    // A transition with another parent is taken off the track but left to its owner.
    if (transition->parent() == this) transition->deleteLater();
  }
}

void TesmorAnimationEditor::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!root) return;
  const int w = timeAreaWidth();
  if (w <= 0) return;
  if (event->modifiers() & Qt::AltModifier) {
    // Platforms deliver an Alt wheel as horizontal or as vertical.
    const int delta = event->angleDelta().x() != 0 ? event->angleDelta().x() : event->angleDelta().y();
    const int xi = std::clamp(truncatedInt(event->position().x()) - timeAreaLeft(), 0, w);
    // The time under the pointer, which zooming in keeps at its pixel; l and r are the seconds to
    // its left and right.
    const double pt = viewStart + xi * span() / w;
    const double l = pt - viewStart;
    const double r = span() - l;
    if (delta > 0) {
      if (span() / w > 0.001) {
        zoom += 1.0;
        // Halves both sides: a view of 0 to 8 s with the pointer at 2 s becomes 1 to 5 s, with 2 s
        // still a quarter of the way in. This stops once a pixel shows 0.001 s or less.
        viewStart = pt - l / 2.0;
        viewEnd = pt + r / 2.0;
      }
    } else if (delta < 0 && zoom > 1.0) {
      zoom = std::max(1.0, zoom - 1.0);
      // At zoom 1 the view is set to the full range, so uneven clamping on the way out leaves no
      // remainder.
      if (zoom == 1.0) {
        viewStart = root->start();
        viewEnd = root->end();
      } else {
        viewStart = std::max(root->start(), pt - 2.0 * l);
        // Measured from the clamped start, so a view held at the beginning still doubles its
        // width; the end of root can cut it short.
        viewEnd = std::min(root->end(), viewStart + 2.0 * (l + r));
      }
    }
    onTimelineChange();
    return;
  }
  // Unzoomed, there is nothing to scroll to.
  if (!(zoom > 1.0)) return;
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0.0) return;
  const double kept = span();
  const double before = viewStart;
  // A notch of 120 scrolls a quarter of the view. Either branch clamps the leading side and
  // derives the other from it, which keeps the width.
  const double shift = kept * 0.25 * steps;
  if (shift < 0.0) {
    viewStart = std::max(root->start(), viewStart + shift);
    viewEnd = viewStart + kept;
  } else {
    viewEnd = std::min(root->end(), viewEnd + shift);
    viewStart = viewEnd - kept;
  }
  if (viewStart != before) onTimelineChange();
}

void TesmorAnimationEditor::focusOutEvent(QFocusEvent* /*event*/) {
  // The release may go elsewhere once focus is lost, so the press ends here as it does in
  // mouseReleaseEvent. A camera drag with a valid target is therefore carried out, and this must
  // again precede resetToIdle.
  setPressState(0);
  resetToIdle();
  if (scrubPaused) {
    scrubPaused = false;
    if (root) root->setSpeed(savedSpeed);
  }
}
