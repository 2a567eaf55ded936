// The animation editor tests' fixture: a scene track of 10 s and a cameras track under
// one root, an editor of a fixed size over them, helpers that add items and paint.
#pragma once

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <initializer_list>
#include <memory>

#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/scene_animation.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/ui_events.h"

// A sequential track appended to the root.
inline AnimationGroupSequential* addEditorTrack(AnimationGroupParallel& root, const char* name) {
  auto* track = new AnimationGroupSequential(&root);
  track->setObjectName(QString::fromLatin1(name));
  root.insertAnimation(track, -1);
  return track;
}

// Keyframes at these times (ms) appended to a camera.
inline void addKeyframes(CameraConfig& camera, std::initializer_list<float> times) {
  for (float t : times) {
    CameraKeyframe k;
    k.time = t;
    camera.addKeyframe(k);
  }
}

// A scene track of 10 s and a cameras track under one root, the editor 426 x 200 (a time
// area of 400 pixels from x = 24, the cameras track from y = 2 to 92).
struct AnimationEditorFixture : ::testing::Test {
  FakeApp app;
  AnimationGroupParallel root;
  AnimationGroupSequential* sceneTrack = nullptr;
  AnimationGroupSequential* cameraTrack = nullptr;
  std::unique_ptr<TesmorAnimationEditor> editor;
  CameraConfig stillSlot;
  CameraConfig pathSlot;
  QSignalSpy* edits = nullptr;

  static constexpr int upper = 20;
  static constexpr int lower = 80;

  void SetUp() override {
    editor = std::make_unique<TesmorAnimationEditor>(&root, &app);
    edits = new QSignalSpy(editor.get(), &TesmorAnimationEditor::animationEdited);
    sceneTrack = addTrack("Scene Animation");
    cameraTrack = addTrack("Cameras Animation");
    stillSlot.setObjectName("Still");
    stillSlot.addKeyframe(CameraKeyframe{});
    pathSlot.setObjectName("Path");
    addKeyframes(pathSlot, {0.0f, 2000.0f, 4000.0f});
    // The scene's animation sets the root's span, so edits of the cameras track leave the
    // view at 10 s over 400 pixels: 40 pixels a second.
    auto* scene = new SceneAnimation(sceneTrack);
    scene->setObjectName("Scene Animation");
    scene->setSpan(0.0, 10.0);
    sceneTrack->insertAnimation(scene, -1);
    editor->resize(426, 200);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
  }
  void TearDown() override {
    delete edits;
    editor.reset();
  }

  AnimationGroupSequential* addTrack(const char* name) { return addEditorTrack(root, name); }
  template <typename Item>
  Item* add(double seconds, const char* name = "") {
    auto* item = new Item(cameraTrack);
    item->setObjectName(QString::fromLatin1(name));
    item->setSpan(0.0, seconds);
    cameraTrack->insertAnimation(item, -1);
    return item;
  }
  CameraAnimation* camera(CameraConfig& slot, double seconds, const char* name) {
    auto* item = add<CameraAnimation>(seconds, name);
    item->setCamera(&slot);
    return item;
  }
  // The whole root in view, the time at `now`, painted.
  void showAll(double now) {
    root.setCurrentTime(now, true);
    editor->viewStart = root.start();
    editor->viewEnd = root.end();
    editor->onTimelineChange();
    editor->grab();
  }
  QRect rectOf(int item) const {
    return editor->trackGeometry.at(1).items.at(static_cast<std::size_t>(item)).rect;
  }
  int x(double seconds) const { return static_cast<int>(std::lround(editor->timeToX(seconds))); }
  void hover(QPoint p, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    editor->updateHover(p, modifiers);
  }
  void dragFromTo(QPoint from, QPoint to) {
    uitest::press(editor.get(), from);
    const QPoint step = (to - from) / 4;
    for (int i = 1; i < 4; ++i) uitest::move(editor.get(), from + step * i, Qt::LeftButton);
    uitest::move(editor.get(), to, Qt::LeftButton);
    uitest::release(editor.get(), to);
  }
};
