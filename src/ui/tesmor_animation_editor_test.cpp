/*
 * Checks the editor's layout, rulers, view range, painting and meta-object against a small window
 * whose pixel positions can be worked out by hand. Tests add items to two tracks, set the visible
 * range through view, and render with paint, which also fills the track geometry that rectOf
 * reads. Reading a rectangle before painting therefore finds no entry or an outdated one. Several
 * tests write the editor's fields directly to start from states that would be tedious to reach by
 * input.
 */
#include "ui/tesmor_animation_editor.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <memory>
#include <random>

#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "ui/testing/animation_editor_fixture.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/ui_palette.h"

namespace {

// The application's two tracks, the scene's and the cameras', under one root; the editor
// over them with a time area of 400 x 91 pixels per track.
struct EditorFixture : ::testing::Test {
  FakeApp app;
  AnimationGroupParallel root;
  AnimationGroupSequential* sceneTrack = nullptr;
  AnimationGroupSequential* cameraTrack = nullptr;
  // Holds plain pointers to root and app, so it has to go before them; TearDown sees to that.
  std::unique_ptr<TesmorAnimationEditor> editor;

  void SetUp() override {
    editor = std::make_unique<TesmorAnimationEditor>(&root, &app);
    // The order of the two calls fixes the indices used throughout: 0 is the scene track, 1 the
    // cameras track.
    sceneTrack = addTrack("Scene Animation");
    cameraTrack = addTrack("Cameras Animation");
    // 24 pixels left of the time area, 400 for the area and 2 on the right.
    editor->resize(426, 200);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
  }
  void TearDown() override { editor.reset(); }

  AnimationGroupSequential* addTrack(const char* name) { return addEditorTrack(root, name); }
  template <typename Item>
  Item* add(AnimationGroupSequential* track, double seconds, const QString& name = QString()) {
    auto* item = new Item(track);
    item->setObjectName(name);
    // The span is set before the insertion, so the track receives the item with its final
    // duration. Index -1 appends.
    item->setSpan(0.0, seconds);
    track->insertAnimation(item, -1);
    return item;
  }
  // Writing the two fields alone would leave the ticks of the old range; onTimelineChange
  // recomputes them.
  void view(double start, double end) {
    editor->viewStart = start;
    editor->viewEnd = end;
    editor->onTimelineChange();
  }
  // Grabbing renders the widget at once, without waiting for a paint event, and rebuilds the
  // geometry on the way.
  QImage paint() { return editor->grab().toImage(); }
  // The reference points into the geometry, which adding or removing a track empties; copy the
  // rectangle if it must outlive that.
  const QRect& rectOf(int track, int item) const {
    return editor->trackGeometry.at(static_cast<std::size_t>(track))
        .items.at(static_cast<std::size_t>(item))
        .rect;
  }
  // A point inside an item's drawn rectangle, away from its outline and label.
  static QPoint inside(const QRect& r) { return QPoint(r.left() + 3, r.top() + 10); }
};

// From the top: a margin of 2, then 91 pixels and a gap of 2 for each track, so track 1 starts at
// 2, track 0 at 95 and the ruler at 188. The minimum height of 138 is the same sum with tracks of
// 60, 2 + 2 * 62, plus the 12 pixels of the ruler.
TEST_F(EditorFixture, TracksStackBottomUpOverTheRuler) {
  EXPECT_EQ(editor->minimumSizeHint(), QSize(400, 138));
  EXPECT_EQ(editor->timeAreaLeft(), 24);
  EXPECT_EQ(editor->timeAreaWidth(), 400);
  EXPECT_EQ(editor->trackHeight(), 91);
  EXPECT_EQ(editor->trackTop(0), 95);
  EXPECT_EQ(editor->trackTop(1), 2);
  EXPECT_EQ(editor->rulerTop(), 188);
  EXPECT_EQ(editor->focusPolicy(), Qt::ClickFocus);
  EXPECT_TRUE(editor->acceptDrops());

  add<SceneAnimation>(sceneTrack, 4.0, "Scene Animation");
  view(0.0, 4.0);
  EXPECT_EQ(paint().pixelColor(300, 30), QColor(35, 83, 103)) << "the empty cameras track";
  ASSERT_EQ(editor->trackGeometry.size(), 2u);
  EXPECT_EQ(editor->trackGeometry[0].area, QRect(24, 95, 400, 91));
  EXPECT_EQ(editor->trackGeometry[0].header, QRect(2, 95, 20, 91));
  EXPECT_EQ(editor->trackGeometry[1].track, cameraTrack);

  // Too short for two tracks of 60 pixels: they keep 60 and the ruler falls below.
  editor->resize(426, 100);
  EXPECT_EQ(editor->trackHeight(), 60);
  EXPECT_EQ(editor->rulerTop(), 2 + 2 * 62);
}

// 10 s over 400 pixels put a tick every 2 s, 80 pixels apart, and 6 ticks count both ends. A label
// stands at each second tick.
TEST_F(EditorFixture, SecondsAndFramesRulers) {
  view(0.0, 10.0);
  EXPECT_EQ(editor->tickCount, 6);
  EXPECT_DOUBLE_EQ(editor->tickSpacing, 80.0);
  EXPECT_EQ(editor->tickLabels, QStringList({"0:00.00", "0:04.00", "0:08.00"}));

  root.setFps(24.0, false);
  // A time area of 480 pixels for 2 s at 24 frames a second gives 48 frames of 10 pixels, thus 49
  // ticks.
  editor->resize(506, 200);
  editor->showFrames = true;
  view(1.0, 3.0);
  EXPECT_DOUBLE_EQ(editor->tickSpacing, 10.0);
  EXPECT_EQ(editor->tickCount, 49);
  // The first tick is frame 24, at 1.0 s. The first labelled one is the next tick, frame 25, and
  // labels then follow every 5 frames.
  EXPECT_EQ(editor->majorTickPhase, 1);
  EXPECT_DOUBLE_EQ(editor->tickOffset, 0.0);
  ASSERT_FALSE(editor->tickLabels.isEmpty());
  EXPECT_EQ(editor->tickLabels.first(), "25");
  EXPECT_EQ(editor->tickLabels.at(1), "30");

  // No step of the list is long enough: the longest serves, the ticks stay finite.
  view(0.0, 5.0e6);
  // 5.0e6 s are 1.2e8 frames; with the longest step of 100000 frames that makes 1201 ticks. In
  // seconds the longest step is 100, for 50001 ticks.
  EXPECT_EQ(editor->tickCount, int(5.0e6 * 24 / 100000 + 1));
  editor->showFrames = false;
  view(0.0, 5.0e6);
  EXPECT_EQ(editor->tickCount, int(5.0e6 / 100 + 1));
  EXPECT_GT(editor->tickSpacing, 0.0);
  // An empty view has no ticks.
  view(3.0, 3.0);
  EXPECT_EQ(editor->tickCount, 0);
}

// A view reaching past the root's end is moved back with its span kept, and a time outside the
// view is centred in it as far as the root allows. Going to 9.5 with a span of 2 would give 8.5 to
// 10.5, which is moved back to 8 to 10.
TEST_F(EditorFixture, ViewRangeFollowsTheRootAndGoToTime) {
  add<NullAnimation>(cameraTrack, 10.0);
  struct Case {
    const char* what;
    double viewStart, viewEnd, rootDuration;
    double goTo;  // negative: a span change instead
    double start, end, zoom;
  };
  const Case cases[] = {
      {"root duration 0", 2.0, 4.0, 0.0, -1, 0.0, 0.0, 1.0},
      {"an empty view takes the whole root", 3.0, 3.0, 10.0, -1, 0.0, 10.0, 2.5},
      {"past the end keeps the span", 6.0, 12.0, 10.0, -1, 4.0, 10.0, 10.0 / 6.0},
      {"inside stays", 2.0, 6.0, 10.0, -1, 2.0, 6.0, 2.5},
      {"go to a time before the view", 6.0, 8.0, 10.0, 1.0, 0.0, 2.0, 2.5},
      {"go to a time after the view", 2.0, 4.0, 10.0, 9.5, 8.0, 10.0, 2.5},
      {"go to a time inside the view", 2.0, 6.0, 10.0, 3.0, 2.0, 6.0, 2.5},
  };
  for (const Case& c : cases) {
    cameraTrack->animationAt(0)->setSpan(0.0, c.rootDuration);
    // Set after setSpan, so that any reaction of the editor to the new duration is overwritten and
    // the call below starts from the row's own view.
    editor->viewStart = c.viewStart;
    editor->viewEnd = c.viewEnd;
    // A value that fits none of the views, so the rows that expect 2.5 show that the zoom was left
    // alone.
    editor->zoom = 2.5;
    if (c.goTo < 0) {
      editor->onTimeSpanChange();
    } else {
      editor->onGoToTime(c.goTo);
      EXPECT_DOUBLE_EQ(root.currentTime(), c.goTo) << c.what;
    }
    EXPECT_DOUBLE_EQ(editor->viewStart, c.start) << c.what;
    EXPECT_DOUBLE_EQ(editor->viewEnd, c.end) << c.what;
    EXPECT_DOUBLE_EQ(editor->zoom, c.zoom) << c.what;
  }
}

// Rounding each width by itself would add up to a visible gap or overshoot over as many as 200
// items; edges must follow from the times instead.
TEST_F(EditorFixture, ItemsFillTheViewWithoutDrift) {
  // The fixed seed repeats the same layouts in every run with the same standard library.
  std::mt19937 random(81085);
  for (int run = 0; run < 30; ++run) {
    while (cameraTrack->animationCount() > 0) delete cameraTrack->animationAt(0);
    const int count = std::uniform_int_distribution<int>(2, 200)(random);
    std::uniform_real_distribution<double> seconds(0.05, 5.0);
    for (int i = 0; i < count; ++i) add<NullAnimation>(cameraTrack, seconds(random));
    const int width = std::uniform_int_distribution<int>(300, 1600)(random);
    editor->resize(width, 200);
    view(root.start(), root.end());
    paint();
    const TrackGeometry& track = editor->trackGeometry[1];
    ASSERT_EQ(track.items.size(), static_cast<std::size_t>(count));
    // Items without a rectangle are skipped, so the neighbour to compare with is the last one that
    // was drawn. Adjoining rectangles may overlap but leave no empty pixel between them.
    int previousRight = -1;
    for (const ItemGeometry& item : track.items) {
      if (previousRight >= 0 && !item.rect.isNull()) {
        EXPECT_LE(item.rect.left(), previousRight + 1);
      }
      if (!item.rect.isNull()) previousRight = item.rect.right();
    }
    EXPECT_NEAR(previousRight, track.area.right(), 1) << count << " items over " << width - 26 << " pixels";
  }
}

// The cameras track holds three pauses of 2 s, so the cut stands at 6 s, while the 12 s scene item
// keeps the root longer than that.
TEST_F(EditorFixture, ItemPassCases) {
  add<SceneAnimation>(sceneTrack, 12.0, "Scene Animation");
  auto* a = add<NullAnimation>(cameraTrack, 2.0);
  auto* b = add<NullAnimation>(cameraTrack, 2.0);
  auto* c = add<NullAnimation>(cameraTrack, 2.0);
  auto* last = add<CameraAnimation>(cameraTrack, 0.0, "Cut");  // transient, at 6 s
  ASSERT_EQ(last->durationFrames(), 0);

  // Items wholly before the view are recorded empty.
  view(4.5, 6.0);
  paint();
  EXPECT_TRUE(rectOf(1, 0).isNull());
  EXPECT_TRUE(rectOf(1, 1).isNull());
  EXPECT_FALSE(rectOf(1, 2).isNull());
  // The transient at the very end is drawn 8 pixels wide inside the area.
  EXPECT_EQ(rectOf(1, 3).width(), 8);
  // Drawn from its time of 6 s, the cut would begin at the right border, so it is shifted left to
  // fit and the pause before it is shortened to meet it.
  EXPECT_EQ(rectOf(1, 3).right(), editor->trackGeometry[1].area.right());
  EXPECT_EQ(rectOf(1, 2).right(), rectOf(1, 3).left());

  // The pass stops at the first item past the view's end; the rest hold no rectangle.
  view(0.0, 1.0);
  paint();
  EXPECT_FALSE(rectOf(1, 0).isNull());
  EXPECT_TRUE(rectOf(1, 1).isNull());
  EXPECT_TRUE(rectOf(1, 2).isNull());
  // An item past the view still has its entry, so indices in the geometry match those in the
  // track.
  EXPECT_EQ(editor->trackGeometry[1].items[2].item, c);
  (void)a;
  (void)b;
}

// The empty text is recognised by a pixel of pure Qt::gray. The items are cameras because a pause
// is filled with that same colour and would be mistaken for the text.
TEST_F(EditorFixture, EmptyTextOnlyForAnEmptyTrackOrASceneTrackOfNoTime) {
  // Both tracks empty; then the scene track holds only a cut of no time, the cameras
  // track the same: only the scene track is empty by its duration.
  const QRgb grey = QColor(Qt::gray).rgb();
  auto greyIn = [&](int track) {
    const QImage image = paint();
    const QRect area = editor->trackGeometry[static_cast<std::size_t>(track)].area;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (image.pixel(x, y) == grey) return true;
      }
    }
    return false;
  };
  view(0.0, 1.0);
  EXPECT_TRUE(greyIn(0));
  EXPECT_TRUE(greyIn(1));
  add<CameraAnimation>(sceneTrack, 0.0, "Cut A");
  add<CameraAnimation>(cameraTrack, 0.0, "Cut B");
  EXPECT_TRUE(greyIn(0));
  EXPECT_FALSE(greyIn(1));
}

TEST_F(EditorFixture, WhatIsDrawn) {
  add<SceneAnimation>(sceneTrack, 3.0, "Scene Animation");
  auto* pause = add<NullAnimation>(cameraTrack, 2.0);
  auto* wide = add<NullAnimation>(cameraTrack, 2.0);
  // The added durations are what remains after the trims set below: 3.0 - 1.0 = 2 s for the wide
  // item and 0.35 - 0.2 = 0.15 s for the narrow one.
  auto* narrow = add<NullAnimation>(cameraTrack, 0.15);
  add<CameraAnimation>(cameraTrack, 0.0, "Cut");
  add<NullAnimation>(cameraTrack, 4.0);
  // Trims show as orange marks, from 17 pixels wide only.
  wide->setSpan(0.0, 3.0);
  wide->setTrimStart(0.5);
  wide->setTrimEnd(0.5);
  narrow->setSpan(0.0, 0.35);
  narrow->setTrimStart(0.1);
  narrow->setTrimEnd(0.1);
  root.setCurrentTime(3.0, true);
  // 6 s over 400 pixels are about 67 pixels a second: the wide item gets about 133 pixels and the
  // narrow one about 10, on either side of the 17 needed for marks.
  view(1.0, 7.0);  // content beyond both ends of the view
  const QImage image = paint();
  const QColor highlight = uiPalette().color(QPalette::Highlight);
  const QColor orange(255, 130, 0);

  EXPECT_EQ(image.pixelColor(10, 100), QColor(200, 0, 0)) << "a track that is on";
  EXPECT_EQ(image.pixelColor(324, 150), QColor(87, 116, 48)) << "track 0's background after its item";
  EXPECT_EQ(image.pixelColor(inside(rectOf(0, 0))), QColor(142, 185, 85));
  EXPECT_EQ(image.pixelColor(inside(rectOf(1, 0))), QColor(Qt::gray)) << "the pause";
  EXPECT_EQ(rectOf(1, 3).width(), 8);
  EXPECT_EQ(image.pixelColor(inside(rectOf(1, 3))), orange) << "the transient";
  const QRect wideRect = rectOf(1, 1);
  ASSERT_GE(wideRect.width(), 17);
  EXPECT_EQ(image.pixelColor(wideRect.topLeft() + QPoint(2, 2)), orange);
  EXPECT_EQ(image.pixelColor(wideRect.topRight() + QPoint(-3, 2)), orange);
  const QRect narrowRect = rectOf(1, 2);
  ASSERT_LT(narrowRect.width(), 17);
  EXPECT_NE(image.pixelColor(narrowRect.topLeft() + QPoint(2, 2)), orange);

  // The time 3.0 lies 2 s into the 6 s view, which is x 157. The progress line ends there too, so
  // it covers 74 but not 324.
  EXPECT_EQ(editor->playheadX, 24 + 400 * 2 / 6);
  EXPECT_EQ(image.pixelColor(editor->playheadX, 50), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(24 + 50, editor->height() - 1), highlight) << "the progress line";
  EXPECT_NE(image.pixelColor(24 + 300, editor->height() - 1), highlight);
  EXPECT_EQ(image.pixelColor(24 - 5, editor->rulerTop() + 5), highlight) << "content before the view";
  EXPECT_EQ(image.pixelColor(24 + 400 - 3, editor->rulerTop() + 5), highlight) << "content after the view";

  // Off: the darker header, hatched in black.
  cameraTrack->setTrackOn(false);
  const QImage off = paint();
  // One pixel is taken off each side to keep the header's outline out of the count.
  const QRect header = editor->trackGeometry[1].header.adjusted(1, 1, -1, -1);
  int dark = 0, black = 0;
  for (int y = header.top(); y <= header.bottom(); ++y) {
    for (int x = header.left(); x <= header.right(); ++x) {
      const QColor p = off.pixelColor(x, y);
      dark += p == QColor(100, 0, 0);
      black += p == QColor(Qt::black);
    }
  }
  EXPECT_GT(dark, 0);
  EXPECT_GT(black, 0);
  (void)pause;
}

// Outside the view playheadX stays at -1. The progress line still tells the two sides apart:
// absent when the time lies before the view, drawn to the last pixel of the area, 423, when it
// lies after.
TEST_F(EditorFixture, NoPlayheadBeforeTheViewAndOnlyTheLineAfterIt) {
  add<NullAnimation>(cameraTrack, 10.0);
  root.setCurrentTime(1.0, true);
  editor->playheadX = -1;
  view(2.0, 4.0);
  QImage image = paint();
  EXPECT_EQ(editor->playheadX, -1);
  EXPECT_NE(image.pixelColor(30, editor->height() - 1), uiPalette().color(QPalette::Highlight));
  root.setCurrentTime(9.0, true);
  image = paint();
  EXPECT_EQ(editor->playheadX, -1);
  EXPECT_EQ(image.pixelColor(423, editor->height() - 1), uiPalette().color(QPalette::Highlight));
}

// The geometry holds pointers to tracks and items, so it is dropped as soon as the set of tracks
// changes and filled again by the next paint.
TEST_F(EditorFixture, TracksAddedAndRemovedEmptyTheGeometry) {
  add<NullAnimation>(cameraTrack, 2.0);
  view(0.0, 2.0);
  paint();
  ASSERT_EQ(editor->trackGeometry.size(), 2u);
  auto* extra = addTrack("Extra");
  EXPECT_TRUE(editor->trackGeometry.empty());
  paint();
  EXPECT_EQ(editor->trackGeometry.size(), 3u);
  delete extra;
  EXPECT_TRUE(editor->trackGeometry.empty());
  paint();
  EXPECT_EQ(editor->trackGeometry.size(), 2u);
  // An item made transient is a cut of no time.
  auto* camera = add<CameraAnimation>(cameraTrack, 1.0, "C");
  editor->onMakeTransient(camera);
  EXPECT_EQ(camera->durationFrames(), 0);
  EXPECT_DOUBLE_EQ(camera->duration(), 0.0);
}

}  // namespace

namespace {

// Pins the indices of the class's own signals and slots. methodOffset skips the inherited methods,
// and moc lists signals before slots. A new slot, or a default argument, which makes moc add a
// second entry, changes the count.
TEST_F(EditorFixture, SlotsInTheirOrder) {
  const QMetaObject* meta = editor->metaObject();
  const char* const names[] = {
      "animationEdited",           "onTrackAdded",     "onTrackRemoved", "onTrackSubSequenceAdded",
      "onTrackSubSequenceRemoved", "onTimeSpanChange", "onChange",       "onTimelineChange",
      "onAddTransition",           "onAddPause",       "onDelete",       "onMakeTransient",
      "onMakeNonTransient",        "onDurationDialog", "onGoToTime"};
  ASSERT_EQ(meta->methodCount() - meta->methodOffset(), int(std::size(names)));
  for (int i = 0; i < int(std::size(names)); ++i) {
    EXPECT_EQ(meta->method(meta->methodOffset() + i).name(), QByteArray(names[i])) << i;
  }
  EXPECT_EQ(meta->method(meta->methodOffset()).methodType(), QMetaMethod::Signal);
}

// The item outlives its camera here: after the reset it stays in the track and is painted in the
// plain highlight colour at the same point.
TEST_F(EditorFixture, ACameraItemShowsItsThumbnailUntilTheCameraGoes) {
  auto slot = std::make_unique<CameraConfig>();
  QPixmap picture(144, 81);
  picture.fill(QColor(250, 10, 10));
  slot->setThumbnail(picture);
  auto* item = add<CameraAnimation>(cameraTrack, 4.0, "Red");
  item->setCamera(slot.get());
  view(0.0, 4.0);
  paint();
  // Read after the first paint, since the rectangle does not exist before it.
  const QPoint inThumbnail = rectOf(1, 0).topLeft() + QPoint(20, 20);
  EXPECT_EQ(paint().pixelColor(inThumbnail), QColor(250, 10, 10));
  slot.reset();
  EXPECT_EQ(paint().pixelColor(inThumbnail), uiPalette().color(QPalette::Highlight));
}

}  // namespace
