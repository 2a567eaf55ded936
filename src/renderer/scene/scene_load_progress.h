#pragma once
// The load record under the name the light import and its tools use: one record, the
// scene's import context.

#include "renderer/scene/scene_import_records.h"

namespace zedx {

using SceneLoadProgress = SceneImportContext;

}  // namespace zedx
