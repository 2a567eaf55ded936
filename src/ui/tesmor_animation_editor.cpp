/*
 * Draws a stack of animation tracks with a time ruler below them and a playhead on top, and
 * records where each item was drawn so that hit tests can find it. Signals from the root group,
 * its tracks and their items lead to a repaint; a change of the root's span first adjusts the
 * visible range viewStart to viewEnd. After any change of that range or of the width,
 * onTimelineChange must run, because painting only uses the ticks laid out there. Painting also
 * writes state: it refills trackGeometry and sets playheadX, so both describe the last paint, not
 * the current model.
 */
#include "ui/tesmor_animation_editor.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "ui/tesmor_timeline.h"
#include "ui/ui_palette.h"

namespace {

// Milliseconds per tick, in ascending order: the search takes the first step that is long enough,
// which is the shortest only if the list stays sorted.
constexpr int secondsSteps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};
// Frames per tick, ascending for the same reason.
constexpr int frameSteps[] = {1, 2, 10, 25, 100, 250, 1000, 2500, 10000, 25000, 100000};

const QColor transientOrange(255, 130, 0);

// A double truncated to int, clamped into int's range (0 for NaN).
int truncated(double v) {
  // Infinities and NaN are dealt with first, since NaN would pass through the clamp and converting
  // it to int is undefined. NaN fails both comparisons and ends up as 0.
  if (!std::isfinite(v))
    return v > 0 ? std::numeric_limits<int>::max() : v < 0 ? std::numeric_limits<int>::min() : 0;
  // Both int limits are exact as doubles, so after the clamp the cast cannot overflow. It cuts
  // toward zero: -2.7 becomes -2.
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

// A null item gives false, because qobject_cast returns null for null.
bool isTransientCamera(const Animation* item) {
  return qobject_cast<const CameraAnimation*>(item) && item->durationFrames() == 0;
}

// A rectangle from its corners, both included.
QRect corners(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// What QPainter::drawRect(r) draws with a one-pixel pen and a brush, made of fills:
// Qt 5's raster engine strokes a pen some fifty times slower than it fills, which
// hundreds of items a paint would feel.
void drawOutlinedRect(QPainter& painter, const QRect& r, const QColor& outline, const QBrush& fill) {
  // drawRect covers one column and one row more than r. For a 10 by 10 r at 0 the outline lies on
  // columns 0 and 10 and the fill on 1 to 9; at a width of 1 the two outline columns touch and
  // nothing is left to fill.
  if (r.width() > 1 && r.height() > 1) painter.fillRect(r.adjusted(1, 1, 0, 0), fill);
  painter.fillRect(QRect(r.left(), r.top(), r.width() + 1, 1), outline);
  painter.fillRect(QRect(r.left(), r.bottom() + 1, r.width() + 1, 1), outline);
  painter.fillRect(QRect(r.left(), r.top(), 1, r.height() + 1), outline);
  painter.fillRect(QRect(r.right() + 1, r.top(), 1, r.height() + 1), outline);
}

}  // namespace

TesmorAnimationEditor::TesmorAnimationEditor(AnimationGroupParallel* root, AppInterface* app)
    : QWidget(nullptr), root(root), app(app) {
  setFocusPolicy(Qt::ClickFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without tracking, Qt sends move events only while a button is held, and hovering could not be
  // noticed.
  setMouseTracking(true);
  setAcceptDrops(true);
  if (root) {
    connect(root, &AnimationGroup::animationAdded, this, &TesmorAnimationEditor::onTrackAdded);
    connect(root, &AnimationGroup::animationRemoved, this, &TesmorAnimationEditor::onTrackRemoved);
    connect(root, &Animation::timeChanged, this, &TesmorAnimationEditor::onChange);
    connect(root, &Animation::spanChanged, this, &TesmorAnimationEditor::onTimeSpanChange);
  }
}

TesmorAnimationEditor::~TesmorAnimationEditor() {
  // The items made here are deleted with the base widget, after this class has gone:
  // their tracks and the root must not report the removals back.
  if (!root) return;
  // Disconnecting by receiver also removes the lambda connections, since they were made with this
  // editor as their context.
  for (Animation* track : root->animations()) QObject::disconnect(track, nullptr, this, nullptr);
  QObject::disconnect(root, nullptr, this, nullptr);
}

QSize TesmorAnimationEditor::minimumSizeHint() const {
  // Room for the ruler and two tracks at their least height, with a margin above, between and
  // below them.
  return QSize(400, rulerHeight + 2 * minTrackHeight + 3 * margin);
}

int TesmorAnimationEditor::trackHeight() const {
  const int n = root ? root->animationCount() : 0;
  if (n <= 0) return minTrackHeight;
  // The n tracks share what the ruler and n + 1 margins leave. If margins were 4, the ruler 20 and
  // the widget 196 high, three tracks would get (196 - 16 - 20) / 3 = 53 each. Below
  // minTrackHeight they stop shrinking and run past the lower edge.
  return std::max(minTrackHeight, (height() - (n + 1) * margin - rulerHeight) / n);
}

int TesmorAnimationEditor::trackTop(int k) const {
  const int n = root ? root->animationCount() : 0;
  // Track 0 is the lowest, next to the ruler, and the last track is at the top. Of three tracks,
  // track 0 has two rows above it.
  return margin + (n - 1 - k) * (trackHeight() + margin);
}

int TesmorAnimationEditor::rulerTop() const {
  const int n = root ? root->animationCount() : 0;
  return margin + n * (trackHeight() + margin);
}

// Needs a span other than 0. With a view from 10 to 20 s over 500 pixels, t = 12 lies 100 pixels
// right of the area's left edge. xToTime is the inverse and needs a width other than 0.
double TesmorAnimationEditor::timeToX(double t) const {
  return timeAreaLeft() + (t - viewStart) * timeAreaWidth() / span();
}

double TesmorAnimationEditor::xToTime(double x) const {
  return viewStart + (x - timeAreaLeft()) * span() / timeAreaWidth();
}

void TesmorAnimationEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Tick spacing and step depend on the width, so they are laid out again before the repaint.
  onTimelineChange();
}

// QWidget's own handler would repaint the widget when it gains focus; the empty body prevents
// that.
void TesmorAnimationEditor::focusInEvent(QFocusEvent* /*event*/) {}

void TesmorAnimationEditor::onTrackAdded(Animation* animTrack) {
  if (!animTrack) return;
  connect(animTrack, &QObject::objectNameChanged, this, &TesmorAnimationEditor::onChange);
  connect(animTrack, &Animation::spanChanged, this, &TesmorAnimationEditor::onChange);
  if (auto* group = qobject_cast<AnimationGroup*>(animTrack)) {
    // With the editor as context: both connections end with the track or the editor.
    connect(group, &AnimationGroup::animationAdded, this,
            [this](Animation* item) { onTrackSubSequenceAdded(item); });
    // The item may be in its destructor: QObject's part still stands.
    connect(group, &AnimationGroup::animationRemoved, this,
            [this](Animation* item) { onTrackSubSequenceRemoved(item); });
  }
  // The geometry is indexed by track number, which an insertion can shift. Cleared, it gives hit
  // tests nothing to find until the next paint has filled it again.
  trackGeometry.clear();
  update();
}

void TesmorAnimationEditor::onTrackRemoved(Animation* animTrack) {
  if (animTrack) {
    QObject::disconnect(animTrack, nullptr, this, nullptr);
    // Only a track parented to this editor is deleted here. The deletion is deferred, as the
    // signal reporting the removal is still being delivered.
    if (animTrack->parent() == this) animTrack->deleteLater();
  }
  trackGeometry.clear();
  update();
}

void TesmorAnimationEditor::onTrackSubSequenceAdded(Animation* anim) {
  if (anim) {
    connect(anim, &QObject::objectNameChanged, this, &TesmorAnimationEditor::onChange);
    connect(anim, &Animation::spanChanged, this, &TesmorAnimationEditor::onChange);
  }
  update();
}

void TesmorAnimationEditor::onTrackSubSequenceRemoved(Animation* anim) {
  if (anim) QObject::disconnect(anim, nullptr, this, nullptr);
  // Until the next paint no hit test may find it: it may be deleted before then.
  for (TrackGeometry& track : trackGeometry) {
    // The entry is found by address alone, without looking into the item. After the erase,
    // positions in items may no longer match those in the group until the next paint.
    auto& items = track.items;
    items.erase(
        std::remove_if(items.begin(), items.end(), [anim](const ItemGeometry& g) { return g.item == anim; }),
        items.end());
  }
  update();
}

void TesmorAnimationEditor::onChange() {
  // update() only schedules a paint, so a burst of change signals ends in one repaint.
  update();
}

void TesmorAnimationEditor::onTimeSpanChange() {
  if (!root) return;
  const double rootStart = root->start();
  const double rootEnd = root->end();
  if (root->duration() == 0.0) {
    zoom = 1.0;
    // Without duration the view collapses to nothing. The equal ends tell the next call to show
    // the whole root as soon as there is content again.
    viewStart = viewEnd = 0.0;
  } else if (viewStart == viewEnd) {
    viewStart = rootStart;
    viewEnd = rootEnd;
  } else {
    // The view keeps its length and is pushed back inside the root. If a root of 0 to 100 shrinks
    // to 80 while 60 to 100 is shown, the view becomes 40 to 80 and zoom 80 / 40 = 2. Where the
    // root is shorter than the view, the view shrinks to the root and zoom is 1.
    const double kept = span();
    if (viewEnd > rootEnd) {
      viewEnd = rootEnd;
      viewStart = std::max(rootStart, viewEnd - kept);
    } else if (rootStart > viewStart) {
      viewStart = rootStart;
      viewEnd = std::min(rootEnd, viewStart + kept);
    }
    zoom = root->duration() / (viewEnd - viewStart);
  }
  onTimelineChange();
}

void TesmorAnimationEditor::onGoToTime(double timeSeconds) {
  if (!root) return;
  root->setCurrentTime(timeSeconds, false);
  const double kept = span();
  if (timeSeconds < viewStart) {
    // A time outside the view is centred as far as the root allows. With 20 s shown of a root
    // starting at 0, going back to 30 gives 20 to 40, and going back to 5 gives 0 to 20. A time
    // already in view moves nothing, and zoom stays valid because the length is kept.
    viewStart = std::max(root->start(), timeSeconds - kept / 2.0);
    viewEnd = viewStart + kept;
  } else if (timeSeconds > viewEnd) {
    viewEnd = std::min(root->end(), timeSeconds + kept / 2.0);
    viewStart = viewEnd - kept;
  }
  onTimelineChange();
}

void TesmorAnimationEditor::onTimelineChange() {
  // Everything is reset first, so that a layout that is skipped or returns early leaves no ticks
  // of an earlier range to be drawn.
  tickCount = 0;
  majorTickPhase = 0;
  tickOffset = 0.0;
  tickLabels.clear();
  const int w = timeAreaWidth();
  // No time or no room: no ticks.
  if (w > 0 && span() > 0.0 && std::isfinite(span())) {
    if (showFrames) {
      layoutFramesRuler(w);
    } else {
      layoutSecondsRuler(w);
    }
  }
  update();
}

void TesmorAnimationEditor::layoutSecondsRuler(int w) {
  // The time covered by minTickSpacing pixels. If that spacing were 50, 10 s over 800 pixels would
  // give 625 ms and so a step of 1000: ten intervals, eleven ticks, 80 pixels apart.
  const int msPerTick = truncated(minTickSpacing * span() * 1000.0 / w);
  // When no step is long enough the longest serves, so that the ticks stay countable.
  const int* found =
      std::find_if(std::begin(secondsSteps), std::end(secondsSteps), [&](int s) { return s > msPerTick; });
  const int step = found != std::end(secondsSteps) ? *found : secondsSteps[std::size(secondsSteps) - 1];
  const double intervals = span() / (step * 0.001);
  // The extra one counts the tick at viewStart itself: 10.4 intervals have 11 ticks.
  tickCount = truncated(intervals + 1.0);
  tickSpacing = w / intervals;
  // Only even ticks get a label, so tick i has label i / 2; paintRuler relies on this.
  for (int i = 0; i < tickCount; i += 2)
    tickLabels.append(TesmorTimeline::formatTime(viewStart + static_cast<double>(i) * step * 0.001));
}

void TesmorAnimationEditor::layoutFramesRuler(int w) {
  const double fps = root ? root->fps() : 0.0;
  // Written as a negation so that NaN is turned away too; tickCount is still 0 then, and no ruler
  // is drawn.
  if (!(fps > 0.0)) return;
  const double frameSpan = span() * fps;
  const double pixelsPerFrame = w / frameSpan;
  // Ticks must be at least 10 pixels apart. At 25 fps, 4 s over 800 pixels are 100 frames of 8
  // pixels each: step 1 is too tight, step 2 gives 16 pixels and 51 ticks.
  const int* found = std::find_if(std::begin(frameSteps), std::end(frameSteps),
                                  [&](int s) { return s * pixelsPerFrame >= 10.0; });
  const int step = found != std::end(frameSteps) ? *found : frameSteps[std::size(frameSteps) - 1];
  tickSpacing = w / (frameSpan / step);
  tickCount = truncated(frameSpan / step + 1.0);
  // Ticks start at the first whole frame in view. With viewStart at 0.5 s and 25 fps that is frame
  // 13, half a frame after position 12.5, hence an offset of 4 pixels at 8 pixels a frame.
  const int firstFrame = truncated(std::ceil(viewStart * fps));
  tickOffset = (firstFrame - viewStart * fps) * pixelsPerFrame;
  // The index, 0 to 4, of the first major tick. For frame 13 it is 15 - 13 = 2; for frame 10 the
  // sum gives 5, which the remainder turns into 0.
  majorTickPhase = (5 * (firstFrame / 5 + 1) - firstFrame) % 5;
  for (int i = majorTickPhase; i < tickCount; i += 5)
    tickLabels.append(QString::number(firstFrame + static_cast<qint64>(i) * step));
}

void TesmorAnimationEditor::paintEvent(QPaintEvent* /*event*/) {
  if (!root || root->animationCount() == 0) return;
  QPainter painter(this);
  const int n = root->animationCount();
  const int w = timeAreaWidth();
  const int e = trackHeight();

  // Painted before the bold font is set, so the tick labels keep the normal weight.
  paintRuler(painter, w);

  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  // There must be an entry for every track before the loop, because paintTrack writes to
  // trackGeometry[k] directly.
  trackGeometry.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) paintTrack(painter, k, trackTop(k), e, w);

  // Comes last so that the playhead line lies over the tracks.
  paintPlayhead(painter, w);
}

void TesmorAnimationEditor::paintRuler(QPainter& painter, int w) {
  const QPalette& palette = uiPalette();
  painter.save();
  painter.translate(timeAreaLeft(), rulerTop());
  painter.setPen(palette.color(QPalette::WindowText));
  if (tickCount > 1) {
    for (int i = 0; i < tickCount; ++i) {
      const bool major = showFrames ? i % 5 == majorTickPhase : i % 2 == 0;
      const int x = truncated(i * tickSpacing + tickOffset);
      painter.drawLine(x, 0, x, major ? 5 : 2);
      // Counts major ticks in the order the layout appended their labels. In frames with phase 2,
      // ticks 2 and 7 give labels 0 and 1.
      const int label = showFrames ? i / 5 : i / 2;
      if (major && label < tickLabels.size())
        painter.drawText(QPoint(x + 2, rulerHeight - 2), tickLabels[label]);
    }
  }
  // Triangles at the ends that hide content beyond the view.
  const QColor highlight = palette.color(QPalette::Highlight);
  painter.setPen(highlight);
  painter.setBrush(highlight);
  // The exact comparison works because a view that shows everything has its ends copied from the
  // root.
  if (viewStart != root->start()) {
    painter.drawPolygon(QPolygon({QPoint(-3, 0), QPoint(-8, 5), QPoint(-3, 10)}));
    painter.drawPoint(-3, 10);
  }
  if (viewEnd != root->end())
    painter.drawPolygon(QPolygon({QPoint(w - 6, 0), QPoint(w - 1, 5), QPoint(w - 6, 10)}));
  painter.restore();
}

void TesmorAnimationEditor::paintTrack(QPainter& painter, int k, int y, int e, int w) {
  auto* track = root->animationAt(k);
  // A track that is not a group counts as having no items and is drawn as empty.
  auto* group = qobject_cast<AnimationGroup*>(track);
  const int x0 = timeAreaLeft();
  TrackGeometry& geometry = trackGeometry[static_cast<std::size_t>(k)];
  geometry.track = track;
  geometry.area = corners(x0, y, x0 + w - 1, y + e - 1);
  geometry.header = corners(margin, y, margin + headerWidth - 1, y + e - 1);
  const int count = group ? group->animationCount() : 0;
  // Every entry starts empty, so items after a pass that stopped early hold no rectangle
  // of an earlier paint for a hit test to find.
  geometry.items.assign(static_cast<std::size_t>(count), ItemGeometry());
  for (int i = 0; i < count; ++i) geometry.items[static_cast<std::size_t>(i)].item = group->animationAt(i);

  const bool on = track && track->isTrackOn();
  painter.setPen(Qt::black);
  painter.setBrush(on ? QColor(200, 0, 0) : QColor(100, 0, 0));
  const QRect header(margin, y, headerWidth - 1, e - 1);
  painter.drawRect(header);
  if (!on) {
    // The pattern leaves the gaps between its lines unpainted, so the dark red below stays
    // visible.
    painter.setBrush(QBrush(Qt::black, Qt::BDiagPattern));
    painter.drawRect(header);
  }
  drawOutlinedRect(painter, QRect(x0, y, w - 1, e - 1), Qt::black,
                   k == 0 ? QColor(87, 116, 48) : QColor(35, 83, 103));

  // The pen x is whole pixels; a is the exact position, so that rounding does not pile
  // up along the track.
  const double s = span();
  int x = x0;
  double a = x0;
  const double rootStart = root->start();
  if (rootStart > 0.0 && rootStart > viewStart && s > 0.0) a += (rootStart - viewStart) / s * w;
  double p = rootStart;
  // Not -1: the test for hoveredIndex + 1 below would then match item 0 and give it a green edge
  // with nothing hovered.
  int hoveredIndex = -2;
  for (int i = 0; i < count; ++i) {
    Animation* item = group->animationAt(i);
    ItemGeometry& itemGeometry = geometry.items[static_cast<std::size_t>(i)];
    itemGeometry.item = item;
    const double d = item->trimmedDuration();
    const double q = p + d;
    // Items that only touch an end of the view are kept, which a zero-length cut point at the very
    // end depends on. An item past the end stops the loop, since the later ones start no earlier;
    // one before the start is skipped.
    if (p > viewEnd || viewStart > q) {
      itemGeometry.rect = QRect();
      if (q > viewEnd) break;
      p = q;
      continue;
    }
    // The duration less what sticks out on either side: an item from 5 to 15 in a view from 10 to
    // 12 leaves 10 - 3 - 5 = 2.
    const double visible = d - std::max(0.0, q - viewEnd) - std::max(0.0, viewStart - p);
    int c = 0;
    if (s > 0.0) {
      const double tp = visible / s * w;
      // The extra pixel in the width is the column shared with the next item. Three items of 10.4
      // pixels each get 11, 11 and 12: before the third the pen is at 20 and the exact position at
      // 20.8, so the error rounds to -1 and one pixel is added.
      const double err = x - a;
      const double r = std::abs(err) > 0.5 ? std::round(err) : 0.0;
      const float wx = static_cast<float>(std::trunc(tp)) + 1.0f - static_cast<float>(r);
      c = static_cast<int>(std::min(std::max(wx, 0.0f), static_cast<float>(w - (x - x0))));
      a += tp;
    }
    const bool transient = isTransientCamera(item);
    bool drawn = true;
    if (transient) {
      // A cut point has a fixed width that its duration does not justify. The pen moves on while
      // the exact position stays, so the correction above makes the next item narrower by the same
      // amount.
      c = std::min(x0 + w - x, transientWidth);
      if (i == count - 1 && q <= viewEnd && c <= 1) {
        // A cut point at the very end is pulled left to stay visible.
        const int shift = transientWidth - c;
        x -= shift;
        if (i > 0) {
          // The neighbour gives up the columns taken from it, so that a hit test there finds the
          // cut point. An item outside the view has a null rectangle and is left alone.
          QRect& previous = geometry.items[static_cast<std::size_t>(i - 1)].rect;
          if (!previous.isNull()) previous.setRight(previous.right() - shift);
        }
        c = transientWidth;
      }
    } else if (c < 2) {
      drawn = false;
    }

    if (drawn) {
      const bool edgeMode = mode == TrimStart || mode == TrimEnd || mode == MoveBoundary;
      QColor outline = Qt::black;
      // An edge being dragged takes precedence: its two items turn orange even if one of them is
      // hovered.
      if (pressState != 0 && edgeMode && (item == leftItem || item == rightItem)) {
        outline = transientOrange;
      } else if (item == hoveredItem) {
        outline = Qt::green;
        hoveredIndex = i;
      }
      painter.save();
      painter.translate(x, y);
      paintItemBody(painter, item, p, c, e, transient, outline);
      // The item after the hovered one has just painted over their shared column, so the green
      // edge is drawn again.
      if (i == hoveredIndex + 1) {
        painter.setPen(Qt::green);
        painter.drawLine(0, 0, 0, e - 1);
      }
      if (!transient) {
        QString label;
        if (qobject_cast<CameraTransitionAnimation*>(item)) {
          label = tr("Transition");
        } else if (qobject_cast<NullAnimation*>(item)) {
          label = tr("Pause");
        } else {
          label = item->objectName();
        }
        // The label is clipped to its rectangle; in an item too narrow for one there is
        // nothing to lay out.
        if (!label.isEmpty() && c - 2 > 3) {
          painter.setPen(Qt::white);
          painter.drawText(corners(3, 1, c - 2, e - 4), Qt::AlignLeft | Qt::AlignBottom, label);
        }
        if (c >= trimMarkMinWidth) {
          painter.setPen(transientOrange);
          painter.setBrush(transientOrange);
          if (item->trimStart() > 0.0)
            painter.drawPolygon(QPolygon({QPoint(1, 1), QPoint(7, 1), QPoint(1, 7)}));
          if (item->trimEnd() > 0.0) {
            painter.drawPolygon(QPolygon({QPoint(c - 8, 1), QPoint(c - 2, 1), QPoint(c - 2, 7)}));
            painter.drawPoint(c - 2, 7);
          }
        }
      }
      painter.restore();
    }
    // Stored in widget coordinates, also for an item too narrow to be drawn, because the items
    // after it and the drop marker refer to it.
    itemGeometry.rect = corners(x, y, x + c - 1, y + e - 1);
    // Neighbours share one column.
    x += c - 1;
    p = q;
  }

  // The lowest track also counts as empty when its duration is 0, even if it holds items; the text
  // then starts to the right of them.
  const bool empty = count == 0 || (k == 0 && track->duration() == 0.0);
  if (empty) {
    painter.setPen(Qt::gray);
    painter.drawText(corners(x + 3, y + 1, x + w - 2, y + e - 4), Qt::AlignLeft | Qt::AlignBottom,
                     tr("[EMPTY] ") + track->objectName());
  }

  if (dropTrack == track && dropIndex >= 0) {
    int markerX = x0;
    if (dropIndex < count && geometry.items[static_cast<std::size_t>(dropIndex)].rect.isValid()) {
      markerX = geometry.items[static_cast<std::size_t>(dropIndex)].rect.left();
    } else if (dropIndex == count && count > 0) {
      const QRect& last = geometry.items.back().rect;
      // Dropping behind the last item puts the marker at its right edge, or at the end of the area
      // if that item lies outside the view.
      markerX = last.isNull() ? x0 + w - 1 : last.right();
    }
    painter.setPen(Qt::red);
    painter.drawLine(markerX, y, markerX, y + e);
    painter.drawLine(markerX + 1, y, markerX + 1, y + e);
  }
}

void TesmorAnimationEditor::paintItemBody(QPainter& painter, Animation* item, double start, int c, int e,
                                          bool transient, const QColor& outline) {
  // One less each way, since drawOutlinedRect covers a column and a row more than its rectangle.
  const QRect body(0, 0, c - 1, e - 1);
  const QBrush highlight = uiPalette().brush(QPalette::Highlight);
  if (transient) {
    drawOutlinedRect(painter, body, outline, transientOrange);
    return;
  }
  if (auto* transition = qobject_cast<CameraTransitionAnimation*>(item)) {
    drawOutlinedRect(painter, body, outline, highlight);
    const double d = item->trimmedDuration();
    if (d <= 0.0 || span() <= 0.0) return;
    // The curve is laid out over the whole transition, not just the visible part, so scrolling
    // does not reshape it. For 4 s starting at 8, in a view from 10 to 20 over 500 pixels, the
    // full width is 200, the cut 100, and the path runs from -100 to 100.
    const double full = d / span() * timeAreaWidth();
    const double cut = std::max(0.0, viewStart - start) / d * full;
    const int x0 = -truncated(cut);
    const int x1 = truncated(full - cut);
    const int h = x1 / 2;
    QPainterPath path(QPointF(x0, e));
    switch (transition->interpolation()) {
      case CameraTransitionAnimation::kLinear:
        path.lineTo(x1, 1);
        break;
      case CameraTransitionAnimation::kInQuad:
        path.cubicTo(h, e, x1, 0, x1, 1);
        break;
      case CameraTransitionAnimation::kOutQuad:
        path.cubicTo(0, e, h, 0, x1, 1);
        break;
      case CameraTransitionAnimation::kInOutQuad:
        path.cubicTo(h, e, h, 0, x1, 1);
        break;
      default:
        // With no curve added, the closing lines run along the bottom edge and enclose no area, so
        // nothing is filled.
        break;
    }
    path.lineTo(x1, e);
    path.lineTo(x0, e);
    painter.save();
    painter.setClipRect(corners(1, 1, c - 2, e - 2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(uiPalette().brush(QPalette::AlternateBase));
    painter.drawPath(path);
    painter.restore();
    return;
  }
  if (auto* camera = qobject_cast<CameraAnimation*>(item)) {
    drawOutlinedRect(painter, body, outline, highlight);
    const CameraConfig* slot = camera->camera();
    if (!slot || slot->thumbnail().isNull()) return;
    const QPixmap& picture = slot->thumbnail();
    const double ratio = picture.devicePixelRatio();
    const int lw = static_cast<int>(std::lround(picture.width() / ratio));
    const int lh = static_cast<int>(std::lround(picture.height() / ratio));
    if (lh <= 0) return;
    // The width that keeps the picture's proportions at the item's inner height: 200 by 100 in an
    // item 54 high gives 100.
    const int z =
        static_cast<int>(static_cast<float>(lw) / static_cast<float>(lh) * static_cast<float>(e - 4));
    // The thumbnail is left out when less than half of it would fit; above that, the clip cuts off
    // its right part instead of squeezing it.
    if (c < z / 2) return;
    painter.save();
    painter.setClipRect(corners(2, 2, c - 3, e - 3));
    painter.drawPixmap(QRect(2, 2, z, e - 4), picture);
    painter.restore();
    return;
  }
  QBrush fill = highlight;
  if (qobject_cast<NullAnimation*>(item)) {
    fill = QColor(Qt::gray);
  } else if (qobject_cast<SceneAnimation*>(item)) {
    fill = QColor(142, 185, 85);
  }
  drawOutlinedRect(painter, body, outline, fill);
}

void TesmorAnimationEditor::paintPlayhead(QPainter& painter, int w) {
  const double s = span();
  const double now = root->currentTime();
  // With the current time before the view nothing is drawn, and playheadX keeps the value of an
  // earlier paint.
  if (!(s > 0.0) || now < viewStart) return;
  const double v = (now - viewStart) / s;
  const int x0 = timeAreaLeft();
  if (v > 0.0) {
    painter.setPen(uiPalette().color(QPalette::Highlight));
    // The progress line along the bottom fills the whole width when the playhead is beyond the
    // view; only the vertical line is left out then.
    painter.drawLine(x0, height() - 1, x0 + truncated(std::min(v, 1.0) * w), height() - 1);
  }
  if (v <= 1.0) {
    playheadX = truncated(x0 + v * w);
    painter.setPen(mode == Scrub ? Qt::green : Qt::red);
    painter.drawLine(playheadX, 0, playheadX, height());
  }
}
