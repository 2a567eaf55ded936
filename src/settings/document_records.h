// The object edits a document carries: one record type per kind, handed from the
// application to the writer and from the reader back to the application, which replays
// them over the loaded scene. Every record but an import names its object by its
// object-tree index and its "/"-joined path; the application leaves the path empty when
// it gathers records (the writer asks the scene itself), the reader fills it from the
// file. Transforms are 3 x 4: three axes, then the translation.
#pragma once

#include <cstdint>

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "zeth/math_types.h"

struct SceneImport {
  ZUtils::RefString filename;
  ZUtils::Transform transform{};  // the identity
};

struct TransformChange {
  ZUtils::RefString name;
  int32_t index = -1;
  ZUtils::Transform transform{};
};

struct PivotChange {
  ZUtils::RefString name;
  int32_t index = -1;
  ZUtils::Vector pivot{};
};

struct VisibilityChange {
  ZUtils::RefString name;
  int32_t index = -1;
  bool visible = true;
};

// A light's edited state: on or off, its colour channels and intensity as the light
// record holds them.
struct LightChange {
  ZUtils::RefString name;
  int32_t index = -1;
  bool enabled = true;
  float color[3] = {1, 1, 1};
  float intensity = 1;
};

struct MaterialChange {
  ZUtils::RefString name;
  int32_t index = -1;
  int32_t materialIndex = -1;
};

struct DeletedObject {
  ZUtils::RefString name;
  int32_t index = -1;
};

// The seven lists of one save or load.
struct SceneChanges {
  ZE::Table<SceneImport> imports;
  ZE::Table<TransformChange> transforms;
  ZE::Table<PivotChange> pivots;
  ZE::Table<VisibilityChange> visibility;
  ZE::Table<LightChange> lights;
  ZE::Table<MaterialChange> materials;
  ZE::Table<DeletedObject> deleted;
};
