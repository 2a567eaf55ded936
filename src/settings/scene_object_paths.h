// The object paths of the GPU scene's object tree, for the document writer.
#pragma once

#include "settings/object_path_source.h"

namespace zedx {
class Scene;
class TesmorCore;
}  // namespace zedx

class SceneObjectPaths : public ObjectPathSource {
 public:
  explicit SceneObjectPaths(const zedx::Scene& scene) : scene_(scene) {}
  explicit SceneObjectPaths(zedx::TesmorCore& core);
  ZUtils::RefString objectPath(int32_t index) const override;

 private:
  const zedx::Scene& scene_;
};
