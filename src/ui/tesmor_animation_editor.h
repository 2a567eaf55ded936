// The camera animation editor's view: the animation's tracks stacked bottom up (track 0,
// the scene's animation, lowest), each a row of items laid end to end, a time ruler in
// seconds or frames below them, and the playhead. It follows the model's changes,
// keeps a visible time range with a zoom, and records where each track and item was
// drawn for the pointer, drop and menu code to hit-test.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <limits>
#include <vector>

#include "ui/animation_track_geometry.h"

class Animation;
class AnimationGroup;
class AnimationGroupParallel;
class AppInterface;
class CameraAnimation;
class CameraConfig;
class QMenu;
class QPainter;
class TesmorToolDialog;

class TesmorAnimationEditor : public QWidget {
  Q_OBJECT

 public:
  // What the pointer does when pressed, from where it hovers.
  enum EditMode { Idle = 0, TrimStart, TrimEnd, MoveBoundary, MoveCamera, DropHover, Scrub, Pan };

  TesmorAnimationEditor(AnimationGroupParallel* root, AppInterface* app);
  ~TesmorAnimationEditor() override;

  QSize minimumSizeHint() const override;

  // Layout, for the widget's size and track count.
  int timeAreaLeft() const { return headerWidth + 2 * margin; }
  int timeAreaWidth() const { return width() - 3 * margin - headerWidth; }
  int trackHeight() const;
  // Track k's top: track 0 lowest.
  int trackTop(int k) const;
  int rulerTop() const;
  double span() const { return viewEnd - viewStart; }
  double timeToX(double t) const;
  double xToTime(double x) const;

  // Hit tests, on the last paint's geometry.
  AnimationGroup* trackAt(QPoint pos) const;
  Animation* itemAt(QPoint pos, QRect* rect = nullptr) const;
  // The track of the root that lists the item; null for none.
  AnimationGroup* trackOf(Animation* item) const;
  // When the item starts on its track (0 without a track).
  double startOf(Animation* item) const;
  // The pixel x of the item's untrimmed start and end; false without a track or time.
  bool itemExtents(Animation* item, int& x0, int& x1) const;
  // Scene items, and camera items of a recorded path that still exists: they have content
  // beyond their trims. The others are resized instead.
  static bool canTrim(const Animation* item);

  // Pointer editing.
  void updateHover(QPoint pos, Qt::KeyboardModifiers modifiers);
  void resetToIdle();
  void setPressState(int state);
  void dragTo(int x);
  void dragEdges(int x, double dt);
  // "2.5 s", or in frames mode "36 frames".
  QString formatDuration(double seconds) const;
  // The insertion point of a camera item moved (or, for none, dropped) at pos in the
  // expected track: dropTrack and dropIndex, -1 where the list would stay as it is.
  void updateDropTarget(Animation* moving, AnimationGroup* expectedTrack, QPoint pos);
  // Every transition of the track between two cameras is linked to them; the others go.
  void fixTransitions(AnimationGroup* track);
  // The context menu of an item: built with its effects bound, then run.
  QMenu* buildContextMenu(QPoint globalPos, AnimationGroup* track, Animation* item);
  void runContextMenu(QPoint globalPos, AnimationGroup* track, Animation* item);
  // How long a camera item over this camera lasts: its recorded path, or the
  // preferences' transition time for a still camera (or one that has gone).
  double cameraItemDuration(const CameraConfig* camera, double stillDuration) const;

  static constexpr int margin = 2;
  static constexpr int minTrackHeight = 60;
  static constexpr int rulerHeight = 12;
  static constexpr int minTickSpacing = 40;
  static constexpr int tickHeight = 6;
  static constexpr int headerWidth = 20;
  // Width of a transient camera (a cut point of no length).
  static constexpr int transientWidth = 8;
  // Trim marks need an item this wide.
  static constexpr int trimMarkMinWidth = 17;

  // Guarded: the application may delete the root first.
  QPointer<AnimationGroupParallel> root;
  AppInterface* app = nullptr;

  // The visible time range (seconds) and its zoom (1 shows the whole root).
  double viewStart = 0.0;
  double viewEnd = 0.0;
  double zoom = 1.0;
  // Edge drags snap to multiples of it when positive (seconds).
  double snapInterval = 0.0;
  // The ruler and duration texts count frames.
  bool showFrames = false;

  // The ruler, from onTimelineChange.
  int tickCount = 0;
  int majorTickPhase = 0;
  double tickOffset = 0.0;
  double tickSpacing = 40.0;
  QStringList tickLabels;

  std::vector<TrackGeometry> trackGeometry;

  // Pointer state.
  int playheadX = 0;
  // Where the pointer is during a drag step.
  QPoint pointerPos;
  QPoint pressPos;
  QPoint lastPos;
  int dragMinX = 0;
  int dragMaxX = 0;
  int grabOffset = 0;
  bool scrubPaused = false;
  double savedSpeed = 0.0;
  EditMode mode = Idle;
  int pressState = 0;
  // Guarded: an item may be deleted under the pointer (a scene opened meanwhile).
  QPointer<Animation> hoveredItem;
  QPointer<Animation> leftItem;
  QPointer<Animation> rightItem;
  Animation* dropTrack = nullptr;
  int dropIndex = -1;
  // The last tool tip an edge drag showed.
  QString toolTipText;
  // The open duration popup, if any.
  QPointer<TesmorToolDialog> durationPopup;

  static constexpr int unlimitedMin = std::numeric_limits<int>::min() + 1;
  static constexpr int unlimitedMax = std::numeric_limits<int>::max();
  // Edge zones need an item wider than this; the zones are this wide.
  static constexpr int edgeItemMinSpan = 30;
  static constexpr int edgeZone = 15;

 signals:
  // After each drag step, each drop and each chosen menu entry.
  void animationEdited();

 public slots:
  void onTrackAdded(Animation* animTrack);
  void onTrackRemoved(Animation* animTrack);
  void onTrackSubSequenceAdded(Animation* anim);
  void onTrackSubSequenceRemoved(Animation* anim);
  // The root's span changed: the view range follows it.
  void onTimeSpanChange();
  void onChange();
  // Recomputes the ruler for the view range and repaints.
  void onTimelineChange();
  void onAddTransition(AnimationGroup* track, CameraAnimation* before, CameraAnimation* after);
  void onAddPause(AnimationGroup* track, Animation* before, Animation* after);
  // Deletes the item later (the track forgets it as it goes).
  void onDelete(AnimationGroup* track, Animation* anim);
  // A cut point: the camera item's span becomes (0, 0).
  void onMakeTransient(CameraAnimation* anim);
  void onMakeNonTransient(CameraAnimation* anim);
  void onDurationDialog(QPoint globalPos, Animation* anim);
  // Sets the root's time and brings it into view.
  void onGoToTime(double timeSeconds);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Enters a mode, setting its cursor only when the mode changes.
  void enterMode(EditMode newMode, Qt::CursorShape cursor, bool unset = false);
  void showDragToolTip(const QString& text);
  void layoutSecondsRuler(int w);
  void layoutFramesRuler(int w);
  void paintRuler(QPainter& painter, int w);
  // Draws track k at top y and records its geometry.
  void paintTrack(QPainter& painter, int k, int y, int e, int w);
  void paintItemBody(QPainter& painter, Animation* item, double start, int c, int e, bool transient,
                     const QColor& outline);
  void paintPlayhead(QPainter& painter, int w);
};
