// The six record sections of a document in the order they are written and read, for
// the application and the tests' document session alike.
#pragma once

#include "settings/config_load.h"
#include "settings/config_save.h"
#include "settings/document_records.h"

inline void saveSceneChanges(ConfigSave& writer, const SceneChanges& changes) {
  writer.saveImports(changes.imports);
  writer.saveTransforms(changes.transforms, changes.pivots);
  writer.saveVisibility(changes.visibility);
  writer.saveLights(changes.lights);
  writer.saveMaterials(changes.materials);
  writer.saveDeleted(changes.deleted);
}

inline void loadSceneChanges(ConfigLoad& reader, SceneChanges& changes) {
  reader.loadImports(changes.imports);
  reader.loadTransforms(changes.transforms, changes.pivots);
  reader.loadVisibility(changes.visibility);
  reader.loadLights(changes.lights);
  reader.loadMaterials(changes.materials);
  reader.loadDeleted(changes.deleted);
}
