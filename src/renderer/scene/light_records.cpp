#include "renderer/scene/light_records.h"

#include "renderer/scene/scene.h"
#include "renderer/lights/ies_profile_cache.h"

namespace zedx {

void assignLight(Light& target, const Light& source) {
  target.type = source.type;
  target.color = source.color;
  target.intensity = source.intensity;
  target.ies_file = source.ies_file;
  target.texFile = source.texFile;
  target.use_rect_tex = source.use_rect_tex;
  target.is_disc = source.is_disc;
  target.tex_resolution = source.tex_resolution;
  target.params = source.params;
}

int32_t Scene::allocateLight() {
  int32_t index;
  if (freeLights.count()) {
    index = freeLights[freeLights.count() - 1];
    freeLights.setCount(freeLights.count() - 1);
    LightRecord* record = lights[index];
    resetLight(*record);
    record->objectId = -1;
    record->state[0] = record->state[1] = record->state[2] = 0;
    record->instanceId = -1;
    record->updateFlag = 0;
  } else {
    index = lights.count();
    lights.append(new LightRecord());
  }
  ++activeLights;
  return index;
}

void Scene::resetLight(LightRecord& record) {
  record.light = Light{};
  record.ies.reset();
  record.texture.reset();
}

void Scene::clearLights() {
  for (LightRecord* record : lights) {
    if (!record) continue;
    delete record->linked;
    delete record;
  }
  lights.setCount(0);
  freeLights.setCount(0);
  activeLights = 0;
  instanceLights.clear();
}

}  // namespace zedx
