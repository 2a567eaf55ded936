// An application for interface tests: records each call as "name(arguments)" in order.
// Property edits go through the settings layer's own actions onto a real SceneProps and
// two undo stacks, as the application's do, so step texts and merges are that layer's.
#pragma once

#include <QStringList>

#include "settings/scene_props.h"
#include "settings/undo_stack.h"
#include "ui/app_interface.h"

class FakeApp : public AppInterface {
 public:
  void onResolutionChange(int width, int height) override;
  // Records "changeProperty(key, value, camera|scene)".
  bool changeProperty(const char* key, const QVariant& value, bool cameraStack) override;

  QStringList calls;
  SceneProps scene;
  UndoStack sceneStack{UndoStack::kSceneLimit};
  UndoStack cameraStack{UndoStack::kCameraLimit};
};
