#include "renderer/scene/light_records.h"

#include "renderer/scene/scene.h"

namespace zedx {

int32_t Scene::allocateLight() { return lights.allocate(); }

void Scene::resetLight(LightRecord& record) { LightTable::reset(record); }

void Scene::clearLights() {
  lights.clear();
  lightShapes.clear();
}

}  // namespace zedx
