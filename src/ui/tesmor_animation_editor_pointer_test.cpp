/*
 * Drives the animation editor with synthetic mouse, wheel and focus events and checks what reaches
 * the animations, the root's clock and the editor's own state. A test fills a track, calls showAll
 * to lay it out with the playhead at a given time, and then takes pointer positions from the item
 * rectangles, so showAll has to come before rectOf. The view spans 10 s over 400 pixels from x 24,
 * which makes 40 pixels one second and turns pixel offsets directly into expected durations.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/testing/animation_editor_fixture.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

struct PointerFixture : AnimationEditorFixture {};

// At 40 pixels a second A starts at x 24, P at 104 and B at 184. B shows 4 - 0.5 - 0.5 = 3 s, so
// the cut X sits at 304. Changing any duration or trim here moves the literal x values in the
// table off their targets.
TEST_F(PointerFixture, HoverPicksTheModeItemsAndCursor) {
  // Still A (2 s), pause P (2 s), path B (4 s, trims 0.5 and 0.5), cut X, pause Q (1 s).
  auto* a = camera(stillSlot, 2.0, "A");
  auto* p = add<NullAnimation>(2.0);
  auto* b = camera(pathSlot, 4.0, "B");
  b->setTrimStart(0.5);
  b->setTrimEnd(0.5);
  auto* cut = camera(stillSlot, 0.0, "X");
  auto* q = add<NullAnimation>(1.0);
  showAll(3.0);  // the playhead in P's middle, at x 144
  ASSERT_TRUE(TesmorAnimationEditor::canTrim(b));
  ASSERT_FALSE(TesmorAnimationEditor::canTrim(a));
  ASSERT_LE(rectOf(3).width(), 30);

  using M = TesmorAnimationEditor::EditMode;
  struct Case {
    const char* what;
    QPoint pos;
    Qt::KeyboardModifiers modifiers;
    M mode;
    // For a trim only the item being trimmed is set: right for its start, left for its end. A
    // boundary sets both sides. For a camera move the two are the neighbours of the camera, null
    // where it has none.
    Animation* left;
    Animation* right;
    Qt::CursorShape cursor;
  };
  // The half of the track matters near an edge: 10 pixels into B gives a start trim in the upper
  // half and a boundary move in the lower. The pause body is probed at 125, which is 21 pixels
  // from P's left edge and 19 from the playhead at 144, clear of both.
  const Case cases[] = {
      {"10 px into a path camera, upper half",
       {rectOf(2).left() + 10, upper},
       {},
       M::TrimStart,
       nullptr,
       b,
       Qt::SizeHorCursor},
      {"10 px into a path camera after a pause, lower half",
       {rectOf(2).left() + 10, lower},
       {},
       M::MoveBoundary,
       p,
       b,
       Qt::SplitHCursor},
      {"a pause after a cut, lower half",
       {rectOf(4).left() + 10, lower},
       {},
       M::Idle,
       nullptr,
       nullptr,
       Qt::ArrowCursor},
      {"a pause's right edge", {rectOf(1).right() - 5, upper}, {}, M::TrimEnd, p, nullptr, Qt::SizeHorCursor},
      {"a still camera's body",
       {rectOf(0).center().x(), upper},
       {},
       M::MoveCamera,
       nullptr,
       p,
       Qt::ArrowCursor},
      {"a cut of 8 pixels: no edges",
       {rectOf(3).left() + 1, upper},
       {},
       M::MoveCamera,
       b,
       q,
       Qt::ArrowCursor},
      {"a pause's body", {125, upper}, {}, M::Idle, nullptr, nullptr, Qt::ArrowCursor},
      {"within 5 pixels of the playhead",
       {148, upper},
       {},
       M::Scrub,
       nullptr,
       nullptr,
       Qt::PointingHandCursor},
      {"the ruler", {300, 195}, {}, M::Scrub, nullptr, nullptr, Qt::PointingHandCursor},
      {"the ruler with Ctrl", {300, 195}, Qt::ControlModifier, M::Pan, nullptr, nullptr, Qt::OpenHandCursor},
  };
  for (const Case& c : cases) {
    // Clears the mode left by the previous row, so each row is judged by its own hover.
    editor->resetToIdle();
    hover(c.pos, c.modifiers);
    EXPECT_EQ(editor->mode, c.mode) << c.what;
    // The null items in the idle, scrub and pan rows are only fillers and are not compared.
    if (c.mode != M::Idle && c.mode != M::Scrub && c.mode != M::Pan) {
      EXPECT_EQ(editor->leftItem, c.left) << c.what;
      EXPECT_EQ(editor->rightItem, c.right) << c.what;
    }
    EXPECT_EQ(editor->cursor().shape(), c.cursor) << c.what;
  }
  (void)cut;
}

TEST_F(PointerFixture, LengtheningAPauseReportsItsDuration) {
  camera(stillSlot, 2.0, "A");
  auto* p = add<NullAnimation>(2.0);
  add<NullAnimation>(4.0);
  // The playhead goes to x 324, far from the dragged edge near 184; within 5 pixels of it the
  // press would scrub instead of trim.
  showAll(7.5);
  const QPoint from(rectOf(1).right() - 5, upper);
  edits->clear();
  // 20 pixels are 0.5 s, so the pause grows from 2.0 to 2.5 s. Holding the edge 5 pixels inside
  // must not add to the change.
  dragFromTo(from, from + QPoint(20, 0));
  EXPECT_NEAR(p->duration(), 2.5, 1e-6);
  EXPECT_EQ(editor->toolTipText, "Duration 2.5 s");
  EXPECT_GE(edits->count(), 4) << "every drag step";
  EXPECT_EQ(editor->pressState, 0);
}

// A boundary move trades time between the two sides: the still camera loses duration and the path
// camera gives back start trim by the same amount, so what follows them stays in place.
TEST_F(PointerFixture, MovingTheBoundaryBetweenAStillAndAPathCamera) {
  auto* a = camera(stillSlot, 2.0, "A");
  auto* b = camera(pathSlot, 4.0, "B");
  b->setTrimStart(1.0);
  add<NullAnimation>(3.0);
  showAll(7.5);
  const QPoint from(rectOf(1).left() + 10, lower);
  hover(from);
  ASSERT_EQ(editor->mode, TesmorAnimationEditor::MoveBoundary);
  // 20 pixels left are -0.5 s: A goes from 2.0 to 1.5 s and B's start trim from 1.0 to 0.5 s.
  dragFromTo(from, from - QPoint(20, 0));
  EXPECT_NEAR(a->duration(), 1.5, 1e-6);
  EXPECT_NEAR(b->trimStart(), 0.5, 1e-6);
  EXPECT_EQ(editor->toolTipText, "Left: Duration 1.5 s\nRight: Trim start 0.5 s");
  // Further left than the trim allows: the trim stops at 0.
  showAll(7.5);
  // The first drag moved the edge to 1.5 s, so the starting point is read again from the new
  // layout.
  const QPoint again(rectOf(1).left() + 10, lower);
  // 48 pixels ask for 1.2 s, but only 0.5 s of trim is left. The limit holds for both sides, so A
  // stops at 1.0 s instead of shrinking to 0.3 s.
  dragFromTo(again, again - QPoint(48, 0));
  EXPECT_DOUBLE_EQ(b->trimStart(), 0.0);
  EXPECT_NEAR(a->duration(), 1.0, 1e-6);
}

TEST_F(PointerFixture, SnappingAndTrimEndTexts) {
  auto* p = add<NullAnimation>(1.0);
  auto* b = camera(pathSlot, 4.0, "B");
  add<NullAnimation>(3.0);
  showAll(7.5);
  editor->snapInterval = 0.5;
  // Held on the edge itself: the pointer is the edge.
  const QPoint from(rectOf(0).right(), upper);
  ASSERT_EQ(from.x(), x(1.0));
  // The pointer stops at 1.3 s, and the nearest multiple of 0.5 s is 1.5 s. Gripping the edge 5
  // pixels inside, as elsewhere, would put the pointer 0.125 s off the edge.
  dragFromTo(from, QPoint(x(1.3), upper));
  EXPECT_NEAR(p->duration(), 1.5, 1e-6);

  editor->snapInterval = 0.0;
  // 24 frames a second turn the 1.5 s trim below into 36 frames.
  root.setFps(24.0, false);
  for (const bool frames : {false, true}) {
    // Each pass starts untrimmed, so both units describe the same 1.5 s drag.
    b->setTrimEnd(0.0);
    editor->showFrames = frames;
    showAll(7.5);
    const QPoint edge(rectOf(1).right() - 5, upper);
    dragFromTo(edge, edge - QPoint(60, 0));  // 1.5 s
    EXPECT_NEAR(b->trimEnd(), 1.5, 1e-6);
    EXPECT_EQ(editor->toolTipText, frames ? "Trim end -36 frames" : "Trim end -1.5 s");
  }
}

TEST_F(PointerFixture, EmptyLimitsChangeNothing) {
  auto* p = add<NullAnimation>(2.0);
  add<NullAnimation>(2.0);
  showAll(3.5);
  hover(QPoint(rectOf(0).right() - 5, upper));
  ASSERT_EQ(editor->mode, TesmorAnimationEditor::TrimEnd);
  // Enters the dragging state by hand after the hover has chosen the mode, so the limits can be
  // set to a range a real press would not give for this item.
  editor->setPressState(2);
  // With both limits at 100, the step from 100 to 140 has nowhere to go.
  editor->dragMinX = editor->dragMaxX = 100;
  edits->clear();
  editor->lastPos = QPoint(100, upper);
  editor->dragTo(140);
  EXPECT_DOUBLE_EQ(p->duration(), 2.0);
  EXPECT_EQ(edits->count(), 1) << "a step is reported, changed or not";
  // Ends the drag begun by hand before the fixture is torn down.
  editor->setPressState(0);
}

TEST_F(PointerFixture, MovingCameraItems) {
  CameraAnimation* c[4];
  for (int i = 0; i < 4; ++i) c[i] = camera(stillSlot, 2.0, "C");
  showAll(7.9);
  // Onto itself or the gap beside it: no marker, nothing changes.
  for (const QPoint to : {rectOf(1).center() + QPoint(10, 0), QPoint(rectOf(2).left() + 5, upper)}) {
    uitest::press(editor.get(), QPoint(rectOf(1).center().x(), upper));
    // A short first move precedes the jump to the target, so the drag is under way before the drop
    // position is judged.
    uitest::move(editor.get(), QPoint(rectOf(1).center().x() + 4, upper), Qt::LeftButton);
    uitest::move(editor.get(), QPoint(to.x(), upper), Qt::LeftButton);
    EXPECT_EQ(editor->dropIndex, -1);
    uitest::release(editor.get(), QPoint(to.x(), upper));
    EXPECT_EQ(cameraTrack->animationAt(1), c[1]);
  }
  // Index 1 to after index 3 lands at 3.
  dragFromTo(QPoint(rectOf(1).center().x(), upper), QPoint(rectOf(3).right() - 10, upper));
  EXPECT_EQ(cameraTrack->animations(), (QList<Animation*>{c[0], c[2], c[3], c[1]}));
}

TEST_F(PointerFixture, TransitionsLeftWithoutTwoCamerasGo) {
  auto* a = camera(stillSlot, 2.0, "A");
  // The transition takes index 1, which puts B at rectOf(2) and C at rectOf(3).
  auto* t = new CameraTransitionAnimation(editor.get());
  t->setSpan(0.0, 1.0);
  cameraTrack->insertAnimation(t, -1);
  auto* b = camera(stillSlot, 2.0, "B");
  auto* c = camera(stillSlot, 2.0, "C");
  t->setFromCamera(a);
  t->setToCamera(b);
  showAll(0.0);
  // B after C: the transition now leads from A to C.
  dragFromTo(QPoint(rectOf(2).center().x(), upper), QPoint(rectOf(3).right() - 10, upper));
  EXPECT_EQ(cameraTrack->animations(), (QList<Animation*>{a, t, c, b}));
  EXPECT_EQ(t->toCamera(), c);
  // A to the end: the transition leads from nothing and goes.
  showAll(0.0);
  QPointer<CameraTransitionAnimation> gone = t;
  dragFromTo(QPoint(rectOf(0).center().x(), upper), QPoint(rectOf(3).right() - 10, upper));
  EXPECT_EQ(cameraTrack->animations(), (QList<Animation*>{c, b, a}));
  // The transition has left the track but is destroyed through a deferred delete, which is
  // delivered here explicitly because the test runs no event loop that would do it.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

TEST_F(PointerFixture, ScrubPausesAndReleaseOrFocusLossRestoresTheSpeed) {
  add<NullAnimation>(8.0);
  root.setSpeed(1.5);
  showAll(2.0);
  const int head = editor->playheadX;
  // 3 pixels beside the playhead still grips it, and the time jumps to the pointer at once.
  uitest::press(editor.get(), QPoint(head + 3, upper));
  EXPECT_EQ(editor->mode, TesmorAnimationEditor::Scrub);
  EXPECT_NEAR(root.currentTime(), editor->xToTime(head + 3), 1e-9);
  EXPECT_DOUBLE_EQ(root.speed(), 0.0);
  uitest::move(editor.get(), QPoint(head + 43, upper), Qt::LeftButton);
  // 40 pixels further are exactly 1 s.
  EXPECT_NEAR(root.currentTime(), editor->xToTime(head + 3) + 1.0, 1e-9);
  // A repaint before the reading brings playheadX up to date with the scrubbed time; the line is
  // green while it is held.
  editor->grab();
  EXPECT_EQ(editor->grab().toImage().pixelColor(editor->playheadX, 120), QColor(Qt::green));
  uitest::release(editor.get(), QPoint(head + 43, upper));
  EXPECT_DOUBLE_EQ(root.speed(), 1.5);

  // Focus loss mid-scrub.
  editor->grab();
  uitest::press(editor.get(), QPoint(editor->playheadX, upper));
  EXPECT_DOUBLE_EQ(root.speed(), 0.0);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(editor.get(), &out);
  EXPECT_DOUBLE_EQ(root.speed(), 1.5);
  EXPECT_EQ(editor->pressState, 0);
  EXPECT_EQ(editor->mode, TesmorAnimationEditor::Idle);
}

// Losing focus ends a move like a release does, not like a cancel: the camera goes to the marked
// gap.
TEST_F(PointerFixture, FocusLossCommitsACameraMove) {
  CameraAnimation* c[3];
  for (int i = 0; i < 3; ++i) c[i] = camera(stillSlot, 2.0, "C");
  showAll(5.9);
  uitest::press(editor.get(), QPoint(rectOf(0).center().x(), upper));
  uitest::move(editor.get(), QPoint(rectOf(0).center().x() + 5, upper), Qt::LeftButton);
  uitest::move(editor.get(), QPoint(rectOf(2).right() - 10, upper), Qt::LeftButton);
  // Gap 3 lies after the last of three cameras; with the dragged one removed it is index 2.
  ASSERT_EQ(editor->dropIndex, 3);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(editor.get(), &out);
  EXPECT_EQ(cameraTrack->animations(), (QList<Animation*>{c[1], c[2], c[0]}));
}

TEST_F(PointerFixture, WheelZoomsAndScrolls) {
  add<NullAnimation>(8.0);
  showAll(0.0);
  // The pixel delta is left null, so the editor has only the angle to go by. 120 is one notch, and
  // the default x of 224 is the middle of the time area.
  auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers, int atX = 224) {
    const QPointF pos(atX, upper);
    QWheelEvent event(pos, QPointF(editor->mapToGlobal(pos.toPoint())), QPoint(), angle, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(editor.get(), &event);
  };
  // Without zoom the wheel scrolls nothing.
  wheel(QPoint(0, -120), Qt::NoModifier);
  EXPECT_DOUBLE_EQ(editor->viewStart, 0.0);
  // Alt zooms around the pointer (at 5 s), by the horizontal turn or the vertical one.
  wheel(QPoint(120, 0), Qt::AltModifier);
  // One notch adds one zoom level. At level 2 the span is 10 / 2 = 5 s, and keeping 5 s under the
  // pointer gives 2.5 to 7.5.
  EXPECT_DOUBLE_EQ(editor->zoom, 2.0);
  EXPECT_DOUBLE_EQ(editor->viewStart, 2.5);
  EXPECT_DOUBLE_EQ(editor->viewEnd, 7.5);
  wheel(QPoint(0, 120), Qt::AltModifier);
  EXPECT_DOUBLE_EQ(editor->zoom, 3.0);
  // Scrolling stops at both ends.
  for (int i = 0; i < 30; ++i) wheel(QPoint(0, 120), Qt::NoModifier);
  EXPECT_DOUBLE_EQ(editor->viewEnd, 10.0);
  for (int i = 0; i < 30; ++i) wheel(QPoint(0, -120), Qt::NoModifier);
  EXPECT_DOUBLE_EQ(editor->viewStart, 0.0);
  // Zooming out to level 1 shows the whole root.
  wheel(QPoint(-120, 0), Qt::AltModifier);
  wheel(QPoint(-120, 0), Qt::AltModifier);
  EXPECT_DOUBLE_EQ(editor->zoom, 1.0);
  EXPECT_DOUBLE_EQ(editor->viewStart, 0.0);
  EXPECT_DOUBLE_EQ(editor->viewEnd, 10.0);
  // Zoom in stops at a millisecond a pixel.
  for (int i = 0; i < 40; ++i) wheel(QPoint(120, 0), Qt::AltModifier);
  // A millisecond a pixel over 400 pixels is a span of 0.4 s, which is zoom 25 for a 10 s root.
  // The extra notch below must then leave the zoom as it is.
  EXPECT_GT(editor->span() / 400, 0.0005);
  const double zoomed = editor->zoom;
  wheel(QPoint(120, 0), Qt::AltModifier);
  EXPECT_DOUBLE_EQ(editor->zoom, zoomed);
}

}  // namespace
