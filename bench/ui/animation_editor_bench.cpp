// The animation editor's paint, offscreen, at 1280 x 200 with 500 items on the cameras
// track (cameras, transitions and pauses in turn) under a scene track:
// BM_EditorPaint: one repaint() of the editor, the item pass and its geometry included.
// BM_RectangleFillAnchor: the anchor, a plain QPainter fill of the same rectangles (the
// ones the paint records) into an image of the widget's size.
// The other anchor is a 60 Hz frame, 16.7 ms: a paint should take a quarter of it at most.
#include <benchmark/benchmark.h>

#include "offscreen_bench.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <vector>

#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "ui/tesmor_animation_editor.h"

namespace {

constexpr int itemCount = 500;

struct EditorRig {
  AnimationGroupParallel root;
  std::unique_ptr<TesmorAnimationEditor> editor;

  EditorRig() {
    editor = std::make_unique<TesmorAnimationEditor>(&root, nullptr);
    auto* scene = new AnimationGroupSequential(&root);
    root.insertAnimation(scene, -1);
    auto* sceneItem = new SceneAnimation(scene);
    sceneItem->setObjectName("Scene Animation");
    auto* cameras = new AnimationGroupSequential(&root);
    root.insertAnimation(cameras, -1);
    for (int i = 0; i < itemCount; ++i) {
      Animation* item = nullptr;
      switch (i % 3) {
        case 0:
          item = new CameraAnimation(cameras);
          item->setObjectName(QStringLiteral("Camera %1").arg(i));
          break;
        case 1:
          item = new CameraTransitionAnimation(cameras);
          break;
        default:
          item = new NullAnimation(cameras);
          break;
      }
      item->setSpan(0.0, 0.5 + (i % 7) * 0.25);
      cameras->insertAnimation(item, -1);
    }
    sceneItem->setSpan(0.0, cameras->duration());
    scene->insertAnimation(sceneItem, -1);
    root.setCurrentTime(root.duration() / 3, true);
    editor->resize(1280, 200);
    editor->viewStart = root.start();
    editor->viewEnd = root.end();
    showExposed(*editor);
    editor->onTimelineChange();
    editor->repaint();
  }
};

void BM_EditorPaint(benchmark::State& state) {
  EditorRig rig;
  for (auto _ : state) rig.editor->repaint();
  if (rig.editor->trackGeometry.size() != 2 || rig.editor->trackGeometry[1].items.size() != itemCount)
    std::abort();
}
BENCHMARK(BM_EditorPaint)->Unit(benchmark::kMicrosecond);

void BM_RectangleFillAnchor(benchmark::State& state) {
  EditorRig rig;
  std::vector<QRect> rects;
  for (const TrackGeometry& track : rig.editor->trackGeometry) {
    rects.push_back(track.header);
    rects.push_back(track.area);
    for (const ItemGeometry& item : track.items) rects.push_back(item.rect);
  }
  QImage image(rig.editor->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    for (const QRect& r : rects) painter.fillRect(r, QColor(35, 83, 103));
    painter.end();
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_RectangleFillAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
