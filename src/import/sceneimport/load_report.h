#pragma once
// Progress reports of a load and the one-line statistics report of `MeshLoadStats`.

#include <cstdint>

#include "renderer/scene/mesh_load_stats.h"
#include "renderer/scene/scene_import_records.h"

namespace zedx {

// Formats into 1023 bytes (always terminated) and calls the record's callback; nothing
// without one.
void reportLoadProgress(const SceneImportContext& context, int64_t current, int64_t total, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void reportLoadProgress(LoadProgressFunction progress, void* user, int64_t current, int64_t total,
                        const char* format, ...) __attribute__((format(printf, 5, 6)));

// Rebuilds the report text: every count above 0 as "<label><quantity> | ", then the
// three times in milliseconds.
void buildLoadReport(MeshLoadStats& stats);

}  // namespace zedx
