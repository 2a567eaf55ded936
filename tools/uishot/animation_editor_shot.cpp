// "animation-editor": the camera animation editor over a scene track and a cameras track
// holding a still camera, a transition, an animated camera trimmed at both ends, a pause
// and a cut point last, zoomed in so that content lies beyond both ends of the view.
// --drag-demo: a saved camera dragged over the cameras track, its insertion marker before
// the animated camera, the still camera hovered.
#include <QApplication>
#include <QDragMoveEvent>

#include "camera_pictures.h"
#include "settings/animation_group.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_mime_data.h"
#include "ui_shot.h"

namespace {

template <typename Item>
Item* append(AnimationGroupSequential* track, double seconds, const char* name) {
  auto* item = new Item(track);
  item->setObjectName(QString::fromLatin1(name));
  item->setSpan(0.0, seconds);
  track->insertAnimation(item, -1);
  return item;
}

}  // namespace

UISHOT(
    "animation-editor",
    "the animation editor: a scene track and a cameras track (still camera, transition, animated camera with "
    "both trims, pause, cut point), zoomed in; --drag-demo: a camera dragged over the cameras track") {
  const bool dragDemo = context.takeOption(QStringLiteral("--drag-demo"));
  // The model lives as long as the editor: its root is the editor's child.
  auto* root = new AnimationGroupParallel;
  auto* editor = new TesmorAnimationEditor(root, &context.app);
  root->setParent(editor);
  editor->setWindowTitle(QStringLiteral("Animation editor"));

  auto* sceneTrack = new AnimationGroupSequential(root);
  sceneTrack->setObjectName(QStringLiteral("Scene Animation"));
  root->insertAnimation(sceneTrack, -1);
  auto* cameraTrack = new AnimationGroupSequential(root);
  cameraTrack->setObjectName(QStringLiteral("Cameras Animation"));
  root->insertAnimation(cameraTrack, -1);
  append<SceneAnimation>(sceneTrack, 9.0, "Scene Animation");

  auto* stillSlot = new CameraConfig(editor);
  stillSlot->setObjectName(QStringLiteral("Entrance"));
  stillSlot->setThumbnail(landscape(3));
  auto* walkSlot = new CameraConfig(editor);
  walkSlot->setObjectName(QStringLiteral("Walkthrough"));
  walkSlot->setThumbnail(landscape(6));

  auto* still = append<CameraAnimation>(cameraTrack, 2.0, "Entrance");
  still->setCamera(stillSlot);
  auto* transition = append<CameraTransitionAnimation>(cameraTrack, 1.5, "Transition");
  transition->setInterpolation(CameraTransitionAnimation::kInOutQuad);
  auto* walk = append<CameraAnimation>(cameraTrack, 5.0, "Walkthrough");
  walk->setCamera(walkSlot);
  walk->setTrimStart(0.5);
  walk->setTrimEnd(1.0);
  transition->setFromCamera(still);
  transition->setToCamera(walk);
  append<NullAnimation>(cameraTrack, 1.0, "Pause");
  append<CameraAnimation>(cameraTrack, 0.0, "Cut");

  editor->resize(900, 200);
  editor->viewStart = 0.5;
  editor->viewEnd = 8.0;
  editor->zoom = root->duration() / 7.5;
  root->setCurrentTime(4.2, true);
  editor->onTimelineChange();
  if (!dragDemo) return editor;

  // Painted once for the hit tests, the still camera hovered, then the drag enters and moves.
  editor->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  editor->grab();
  const int cameras = 1;
  // The item last pressed is the hovered one.
  editor->hoveredItem = still;
  auto* dragged = new CameraConfig(editor);
  dragged->setObjectName(QStringLiteral("Balcony"));
  dragged->setThumbnail(landscape(9));
  auto* data = new TesmorMimeData;
  data->setParent(editor);
  data->setCamera(dragged);
  const QRect target = editor->trackGeometry.at(cameras).items.at(2).rect;
  const QPoint pos(target.left() + 12, target.center().y());
  QDragEnterEvent enter(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  QDragMoveEvent move(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor, &move);
  return editor;
}
