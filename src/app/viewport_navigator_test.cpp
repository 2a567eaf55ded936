// The viewport navigator on the core's "walk" scene: which mode each button combination
// starts under each key row and the cursor it shows, the laws of the steps, one undo
// entry per drag, and the cursor wrap at the screen's edges.
#include "app/testing/camera_app_rig.h"

#include <gtest/gtest.h>

#include <QWheelEvent>

#include <cmath>
#include <map>
#include <utility>

#include "app/viewport_navigator.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"

namespace {

using ZUtils::Vector3f;

constexpr int32_t kShift = Qt::ShiftModifier, kCtrl = Qt::ControlModifier, kAlt = Qt::AltModifier;
constexpr int32_t kLeft = Qt::LeftButton, kRight = Qt::RightButton, kMiddle = Qt::MiddleButton;

// The positions are arbitrary: the navigator takes the cursor from its port and the modifiers from
// the combination, and reads only the angle delta here.
QWheelEvent wheel(int dy, int dx = 0, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return QWheelEvent(QPointF(10, 10), QPointF(110, 110), QPoint(), QPoint(dx, dy), Qt::NoButton, modifiers,
                     Qt::NoScrollPhase, false);
}

float distance(Vector3f a, Vector3f b) {
  const Vector3f d = a - b;
  return std::sqrt(ZUtils::dot(d, d));
}

float angleBetween(Vector3f a, Vector3f b) {
  const float c = ZUtils::dot(a, b) / std::sqrt(ZUtils::dot(a, a) * ZUtils::dot(b, b));
  // Rounding can push the cosine of nearly parallel vectors just past 1, where acos would return
  // NaN. The result is in radians.
  return std::acos(std::clamp(c, -1.0f, 1.0f));
}

struct NavigatorTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(rig.loaded);
    nav = rig.app->navigator();
    ASSERT_NE(nullptr, nav);
    // Pivot type 1 puts the pivot 6 units straight ahead without a pick, so these tests need no
    // rendered frame and can work out distances by hand.
    nav->pivotType = 1;
    nav->orbitDistance = 6.0f;
  }
  // The cursor moves by delta (from where the last step left it) and the event arrives.
  void move(int32_t combo, QPoint delta) {
    rig.cursor->at += delta;
    nav->handleEvent(combo, nullptr);
  }
  QPoint pixelOf(Vector3f point) {
    rig.refreshView();
    // The point (-1, -1) comes back if the projection writes no pixel.
    int x = -1, y = -1;
    zedx::projectToPixel(rig.view(), point, &x, &y);
    return {x, y};
  }

  CameraAppRig rig;
  ViewportNavigator* nav = nullptr;
};

TEST_F(NavigatorTest, EachKeyRowStartsItsModesAndShowsTheirCursors) {
  // The presets' rows as the users' manuals give them; row 3 is first person.
  const std::map<std::pair<int, int32_t>, int> starts = {
      {{0, kMiddle}, 0},         {{0, kAlt | kMiddle}, 1}, {{0, kCtrl | kAlt | kMiddle}, 2},
      {{0, kAlt | kRight}, 3},   {{0, kCtrl | kMiddle}, 6}, {{1, kAlt | kMiddle}, 0},
      {{1, kAlt | kLeft}, 1},    {{1, kAlt | kRight}, 2},  {{1, kCtrl | kMiddle}, 6},
      {{2, kShift | kMiddle}, 0}, {{2, kMiddle}, 1},       {{2, kAlt | kRight}, 3},
      {{2, kCtrl | kMiddle}, 6}, {{3, kAlt | kRight}, 3},
  };
  const int32_t buttons[] = {kLeft, kRight, kMiddle};
  const int32_t modifiers[] = {0, kShift, kCtrl, kAlt, kCtrl | kAlt};
  // Tries each button with each modifier set, 15 combinations per row, so combinations missing
  // from the table are checked as well as the listed ones.
  for (int row = 0; row < 4; ++row) {
    for (int32_t button : buttons) {
      for (int32_t modifier : modifiers) {
        const int32_t combo = button | modifier;
        nav->preset = row == 3 ? 0 : row;
        // endMode copies the preset into keyRow, so the row under test has to be set after it. Row
        // 3 is reached through keyRow alone, with preset 0 behind it.
        nav->endMode();
        nav->keyRow = row;
        rig.cursor->current = Qt::ArrowCursor;
        nav->handleEvent(combo, nullptr);
        const auto found = starts.find({row, combo});
        // A combination without an entry starts nothing, except in row 3, where it means look.
        const int expected = found != starts.end() ? found->second : row == 3 ? 4 : -1;
        EXPECT_EQ(expected, nav->activeMode) << "row " << row << " combo 0x" << std::hex << combo;
        const int shape = expected == 0   ? Qt::ClosedHandCursor
                          : expected == 6 ? (row == 1 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                          : expected < 0  ? Qt::ArrowCursor
                                          : Qt::BlankCursor;
        EXPECT_EQ(shape, rig.cursor->current) << "row " << row << " combo 0x" << std::hex << combo;
        nav->endMode();
        // The arrow was showing when the mode began, so that is the shape endMode must bring back.
        EXPECT_EQ(Qt::ArrowCursor, rig.cursor->current);
      }
    }
  }
  EXPECT_EQ(18, int(Qt::ClosedHandCursor));
  EXPECT_EQ(7, int(Qt::SizeBDiagCursor));
  EXPECT_EQ(8, int(Qt::SizeFDiagCursor));
  EXPECT_EQ(10, int(Qt::BlankCursor));
}

TEST_F(NavigatorTest, RemoteModeNeverMovesOrHidesTheCursor) {
  nav->remote = true;
  rig.cursor->at = {0, 500};  // on the screen's left edge: a pan would wrap it
  move(kMiddle, {});
  move(kMiddle, {5, 3});
  move(kAlt | kMiddle, {});
  move(kAlt | kMiddle, {7, -2});
  move(kAlt | kRight, {3, 0});
  // No button is held, which ends the drag and records the camera move.
  move(0, {});
  EXPECT_TRUE(rig.cursor->moves.isEmpty());
  EXPECT_FALSE(rig.cursor->shapes.contains(Qt::BlankCursor));
  // The field-of-view step is a property edit of its own; the pan and orbit one move.
  ASSERT_EQ(2, rig.app->cameraUndo.size());
  // The property edit comes first because it is made during the drag, while the move is recorded
  // only at release.
  EXPECT_EQ(QStringLiteral("Change 'Camera Field of View'"), rig.app->cameraUndo.at(0)->name());
  EXPECT_EQ(QStringLiteral("Move Camera"), rig.app->cameraUndo.at(1)->name());
}

TEST_F(NavigatorTest, APanKeepsThePivotUnderTheCursor) {
  // The projection's lens: a half-width of one focal length.
  rig.view().fov = float(2.0 * std::atan(0.5) * 180.0 / 3.14159265358979);
  // The first event only begins the pan: the cursor has not moved since lastCursor was set. The
  // pivot is straight ahead and so projects to the middle of the 64 x 36 view.
  move(kMiddle, {});
  const Vector3f pivot = nav->pivot;
  EXPECT_EQ(QPoint(32, 18), pixelOf(pivot));
  move(kMiddle, {4, 0});
  // Four pixels of drag must shift the pivot's image by four pixels, from 32 to 36.
  EXPECT_EQ(QPoint(36, 18), pixelOf(pivot));
  move(kMiddle, {0, 3});
  const QPoint after = pixelOf(pivot);
  EXPECT_EQ(36, after.x());
  EXPECT_NEAR(21, after.y(), 1);
  // A pan leaves the cursor where the user put it.
  EXPECT_TRUE(rig.cursor->moves.isEmpty());
}

TEST_F(NavigatorTest, WheelZoomLaws) {
  const Vector3f start = rig.view().position;
  const Vector3f forward = rig.view().axisZ * -1.0f;
  QWheelEvent in = wheel(120), out = wheel(-120);
  nav->handleEvent(0, &in);
  EXPECT_FLOAT_EQ(1.5f, nav->wheelStep);
  EXPECT_NEAR(2.0f, distance(start, rig.view().position), 1e-5f);  // a third of the way to the pivot
  // Still the same zoom, so the pivot has not moved. The distance left is 4, and the factor (1 /
  // 1.5 - 1) * 1.5 = -0.5 moves the camera back by 2, to where it began.
  nav->handleEvent(0, &out);
  EXPECT_NEAR(start.x, rig.view().position.x, 1e-5f);
  EXPECT_NEAR(start.y, rig.view().position.y, 1e-5f);
  EXPECT_NEAR(start.z, rig.view().position.z, 1e-5f);

  struct Case {
    float pivotDistance;
    float moved;
  };
  // Near the pivot a notch moves 0.01; on it, a third of a unit along the view.
  for (const Case c : {Case{0.005f, 0.01f}, Case{0.0f, 1.0f / 3.0f}}) {
    // Without this the next notch would keep the old pivot and ignore the new orbitDistance.
    move(0, {1, 0});  // a move ends the zoom
    nav->orbitDistance = c.pivotDistance;
    const Vector3f before = rig.view().position;
    nav->handleEvent(0, &in);
    EXPECT_NEAR(c.moved, distance(before, rig.view().position), 1e-6f) << c.pivotDistance;
    // Equal to the whole distance moved only if the motion is straight ahead, so this checks the
    // direction and not just the length.
    EXPECT_NEAR(c.moved, ZUtils::dot(rig.view().position - before, forward), 1e-6f) << c.pivotDistance;
  }

  struct Step {
    int dy, dx;
    Qt::KeyboardModifiers modifiers;
    float step;
  };
  // Control triples the distance ratio and Alt takes its direction from the horizontal delta.
  // Shift has no rate of its own, and -360 counts as a single notch, hence 1 / 1.5.
  for (const Step s : {Step{120, 0, Qt::ControlModifier, 3.0f}, Step{-120, 0, Qt::ControlModifier, 1.0f / 3.0f},
                       Step{0, 120, Qt::AltModifier, 1.15f}, Step{0, -120, Qt::AltModifier, 1.0f / 1.15f},
                       Step{-360, 0, Qt::ShiftModifier, 1.0f / 1.5f}}) {
    QWheelEvent e = wheel(s.dy, s.dx, s.modifiers);
    nav->handleEvent(int32_t(s.modifiers), &e);
    EXPECT_FLOAT_EQ(s.step, nav->wheelStep) << s.dy << " " << s.dx;
  }
}

TEST_F(NavigatorTest, TheFieldOfViewDragIsClampedAndLeavesOneEntry) {
  if (!rig.app->changeProperty("camFov", 60.0, true)) GTEST_SKIP() << "property edits are not built yet";
  // Drops whatever the edit above left on the stack, so the final count covers the drag alone.
  rig.app->cameraUndo.clear();
  move(kAlt | kRight, {});
  // 2000 pixels to the left ask for 60 + 200 = 260 degrees, which the clamp cuts to 140. The 3000
  // to the right then ask for 140 - 300 and stop at 0.01.
  move(kAlt | kRight, {-2000, 0});
  EXPECT_DOUBLE_EQ(140.0, rig.app->sceneSettings->camFov());
  move(kAlt | kRight, {3000, 0});
  EXPECT_DOUBLE_EQ(0.01, rig.app->sceneSettings->camFov());
  move(0, {});
  // The edits of the drag share one entry, and the release adds no camera move because the camera
  // itself stayed in place.
  EXPECT_EQ(1, rig.app->cameraUndo.size());
}

// Records every property edit and sets the property, as the application's edits do.
class EditRecordingApp : public TesmorApp {
 public:
  using TesmorApp::TesmorApp;
  // The base version is not called. Setting the property still matters, because each drag step
  // starts from the field of view that the previous one left.
  bool changeProperty(const char* key, const QVariant& value, bool cameraStack) override {
    edits.append(QStringLiteral("%1=%2 %3").arg(key).arg(value.toDouble()).arg(cameraStack ? "camera" : "scene"));
    return sceneSettings->setProperty(key, value);
  }
  QStringList edits;
};

TEST(NavigatorEdits, TheFieldOfViewDragEditsTheCameraStacksFovWithinItsLimits) {
  // The rig builds its application through this factory, which is what makes the downcast below
  // valid.
  CameraAppRig rig([](AppEnvironment e) { return std::make_unique<EditRecordingApp>(std::move(e)); });
  ASSERT_TRUE(rig.loaded);
  auto& app = static_cast<EditRecordingApp&>(*rig.app);
  ViewportNavigator* nav = app.navigator();
  app.sceneSettings->setCamFov(60.0);
  const auto move = [&](QPoint delta) {
    rig.cursor->at += delta;
    nav->handleEvent(kAlt | kRight, nullptr);
  };
  // Even the event that begins the drag makes an edit, with the value unchanged; it is the first
  // 60 in the list.
  move({});
  move({-20, 0});     // a tenth of a degree per pixel, widening to the left
  move({-2000, 0});
  move({3000, 0});
  // Five pixels to the right ask for 0.01 - 0.5, which is clamped to 0.01 again; the 7 downward
  // have no effect.
  move({5, 7});       // only the horizontal movement counts
  EXPECT_EQ(QStringList({"camFov=60 camera", "camFov=62 camera", "camFov=140 camera", "camFov=0.01 camera",
                         "camFov=0.01 camera"}),
            app.edits);
}

TEST_F(NavigatorTest, ThePrecisionModifierScalesEveryMode) {
  struct Mode {
    const char* name;
    int row;
    int32_t combo;
    QPoint delta;
  };
  // Wheel zoom and field of view are left out because their steps take no sensitivity. Look uses
  // combination 0 in row 3, which matches no table entry.
  const Mode modes[] = {
      {"pan", 0, kMiddle, {6, 4}},         {"orbit", 0, kAlt | kMiddle, {6, 0}},
      {"dolly", 0, kCtrl | kAlt | kMiddle, {0, -6}}, {"look", 3, 0, {6, 0}},
      {"roll", 0, kCtrl | kMiddle, {0, -30}},
  };
  const ZUtils::Transform home = rig.viewTransform();
  rig.app->sceneSettings->setCamFov(60.0);  // the look's rate follows the field of view
  for (const Mode& m : modes) {
    float effect[2] = {};
    for (int k = 0; k < 2; ++k) {
      // Both runs start from the same transform and level roll, so the two effects differ only by
      // the modifier.
      zedx::setViewTransform(rig.view(), home);
      rig.view().rollAngle = 0.0f;
      nav->rollSnap = 0.0f;
      nav->sensitivityModifier = k == 0 ? 1.0f : 0.167f;
      nav->preset = 0;
      // Before keyRow is set, since endMode overwrites it with the preset.
      nav->endMode();
      nav->keyRow = m.row;
      nav->orbitDistance = 6.0f;
      const Vector3f position = rig.view().position, forward = rig.view().axisZ;
      move(m.combo, {});
      move(m.combo, m.delta);
      const std::string name = m.name;
      // Roll is read from its accumulated angle, orbit and look from how far the view axis swung,
      // pan and dolly from the path of the camera. For small turns the swing of the axis is nearly
      // proportional to the angle, which the tolerance allows for.
      effect[k] = name == "roll"                     ? rig.view().rollAngle
                  : name == "orbit" || name == "look" ? distance(forward, rig.view().axisZ)
                                                      : distance(position, rig.view().position);
    }
    ASSERT_GT(effect[0], 0.0f) << m.name;
    EXPECT_NEAR(0.167f, effect[1] / effect[0], 0.002f) << m.name;
  }
}

TEST_F(NavigatorTest, ARollWithinTheSnapAngleStaysLevel) {
  nav->rollSnap = 5.0f;
  const Vector3f level = rig.view().axisX;
  move(kCtrl | kMiddle, {});
  move(kCtrl | kMiddle, {0, -4});  // 64/36 x 0.5 x 4 = 3.6 degrees
  // The angle accumulates although the axes stay level; otherwise small drags could never add up
  // to leave the snap zone.
  EXPECT_NEAR(3.5556f, rig.view().rollAngle, 1e-3f);
  EXPECT_EQ(level.x, rig.view().axisX.x);
  EXPECT_EQ(level.y, rig.view().axisX.y);
  EXPECT_EQ(level.z, rig.view().axisX.z);
  move(kCtrl | kMiddle, {0, -4});  // 7.1 degrees: out of the snap zone
  // 7.1 degrees are 0.124 radians. The limit of 0.1 tells the full roll from one that counted only
  // the 2.1 degrees beyond the snap angle, about 0.037.
  EXPECT_GT(angleBetween(level, rig.view().axisX), 0.1f);
}

TEST_F(NavigatorTest, ADragEndedByReleaseIsOneEntryWhoseUndoRestoresTransformAndRoll) {
  const ZUtils::Transform start = rig.viewTransform();
  const float startRoll = rig.view().rollAngle;
  move(kCtrl | kMiddle, {});
  move(kCtrl | kMiddle, {0, -20});
  // Changes from roll to orbit without a release, so the start state saved for the roll stays in
  // force.
  move(kAlt | kMiddle, {});
  for (int i = 0; i < 5; ++i) move(kAlt | kMiddle, {8, 3});
  // Nothing is recorded while buttons are held, not even at the change of mode.
  EXPECT_TRUE(rig.app->cameraUndo.size() == 0);
  EXPECT_NE(startRoll, rig.view().rollAngle);
  move(0, {});
  ASSERT_EQ(1, rig.app->cameraUndo.size());
  EXPECT_STREQ("Move Camera", rig.app->cameraUndo.top()->name());
  // Undo must go back to before the roll, not just to where the orbit took over.
  ASSERT_TRUE(rig.app->cameraUndo.undo());
  const ZUtils::Transform now = rig.viewTransform();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(start.m.v[i].x, now.m.v[i].x, 1e-5f);
    EXPECT_NEAR(start.m.v[i].y, now.m.v[i].y, 1e-5f);
    EXPECT_NEAR(start.m.v[i].z, now.m.v[i].z, 1e-5f);
  }
  EXPECT_NEAR(start.offs.x, now.offs.x, 1e-5f);
  EXPECT_NEAR(start.offs.y, now.offs.y, 1e-5f);
  EXPECT_NEAR(start.offs.z, now.offs.z, 1e-5f);
  // Roll is checked apart from the transform because the navigator records it as a separate value.
  EXPECT_NEAR(startRoll, rig.view().rollAngle, 1e-5f);
  // A release without a move records nothing.
  move(kAlt | kMiddle, {});
  move(0, {});
  EXPECT_EQ(1, rig.app->cameraUndo.size());
}

TEST_F(NavigatorTest, APanOrRollStartedOnAScreenEdgeWrapsTheCursor) {
  struct Case {
    int32_t combo;
    QPoint at;
    QPoint wrapped;  // (-1, -1): left alone
  };
  // The screen is 1920 x 1080, so its last pixels are 1919 and 1079. A corner wraps on both axes
  // in one jump, and the roll case shows that pan is not the only mode that wraps.
  const Case cases[] = {
      {kMiddle, {0, 500}, {1919, 500}},    {kMiddle, {1919, 500}, {0, 500}}, {kMiddle, {700, 0}, {700, 1079}},
      {kMiddle, {700, 1079}, {700, 0}},    {kMiddle, {0, 0}, {1919, 1079}},  {kMiddle, {700, 500}, {-1, -1}},
      {kCtrl | kMiddle, {0, 300}, {1919, 300}},
  };
  for (const Case& c : cases) {
    // The cursor wraps only when a mode begins, so each case has to start from idle.
    nav->endMode();
    rig.cursor->at = c.at;
    rig.cursor->moves.clear();
    nav->handleEvent(c.combo, nullptr);
    if (c.wrapped.x() < 0) {
      EXPECT_TRUE(rig.cursor->moves.isEmpty()) << c.at.x() << "," << c.at.y();
      EXPECT_EQ(c.at, nav->lastCursor);
    } else {
      EXPECT_EQ(QList<QPoint>{c.wrapped}, rig.cursor->moves) << c.at.x() << "," << c.at.y();
      EXPECT_EQ(c.wrapped, nav->lastCursor);
    }
    // The next step measures from the wrapped cursor: no jump.
    const Vector3f before = rig.view().position;
    // Had lastCursor kept the position before the wrap, this event would see a drag of nearly a
    // screen width.
    nav->handleEvent(c.combo, nullptr);
    EXPECT_EQ(before.x, rig.view().position.x);
  }
}

TEST(SignedDragLength, IsTheLengthWithTheSignOfTheDrag) {
  struct Case {
    QPoint delta;
    float length;
  };
  // Opposite signs cancel to 0, while a zero on one axis leaves the sign to the other: (0, -2)
  // gives -2 and (2, 0) gives 2.
  for (const Case c : {Case{{3, 4}, 7}, Case{{-3, -4}, -7}, Case{{3, -4}, 0}, Case{{-3, 4}, 0}, Case{{0, -2}, -2},
                       Case{{2, 0}, 2}, Case{{0, 0}, 0}})
    EXPECT_EQ(c.length, signedDragLength(c.delta)) << c.delta.x() << "," << c.delta.y();
}

}  // namespace

namespace {

TEST_F(NavigatorTest, TheRayHitPivotIsWhereTheCursorPoints) {
  nav->pivotType = 0;
  // The pick reads a rendered frame, so one has to exist before the wheel event.
  rig.app->renderFrame();
  // The reverse of the mapping in updatePivot, so the pick lands in the middle of the view.
  rig.cursor->at = rig.viewport.mapToGlobal(QPoint(32, 18));
  const ZUtils::Vector3f start = rig.view().position;
  QWheelEvent in = wheel(120);
  nav->handleEvent(0, &in);
  // The wall's near face is at y 5.9, the eye at y -1: a third of 6.9.
  EXPECT_NEAR(5.9f, nav->pivot.y, 0.05f);
  EXPECT_NEAR(6.9f / 3.0f, rig.view().position.y - start.y, 0.02f);
}

}  // namespace

namespace {

TEST_F(NavigatorTest, APickWithoutResultKeepsThePivotOrFallsBackToTheFront) {
  // No frame rendered yet: the pick has no outputs to read.
  nav->pivotType = 0;
  // A distance of 3 sets the expected result apart from the fixture's 6: a third of 3 is 1.
  nav->orbitDistance = 3.0f;
  const ZUtils::Vector3f start = rig.view().position;
  QWheelEvent in = wheel(120);
  nav->handleEvent(0, &in);
  EXPECT_NEAR(1.0f, rig.view().position.y - start.y, 1e-5f);  // a third of the way to 3 in front
  // Ends the zoom so that the next notch chooses its pivot anew.
  move(0, {1, 0});
  nav->pivot = {0, 2, 1.7f};
  nav->handleEvent(0, &in);
  // The failed pick left the given pivot alone. With the eye now near y 0, the point 3 in front
  // would have put it near y 3.
  EXPECT_EQ(2.0f, nav->pivot.y);
}

}  // namespace
