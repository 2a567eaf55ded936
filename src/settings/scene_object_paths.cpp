// The core first: its thread and Direct3D headers come before Qt's keyword macros.
#include "renderer/core/tesmor_core.h"

#include "settings/scene_object_paths.h"

#include "renderer/scene/scene.h"

SceneObjectPaths::SceneObjectPaths(zedx::TesmorCore& core) : scene_(core.scene()) {}

ZUtils::RefString SceneObjectPaths::objectPath(int32_t index) const {
  return scene_.objectTree.getNodePath(index);
}
