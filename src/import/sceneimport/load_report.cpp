/*
 * Passes load progress to a callback and rebuilds the statistics text inside `MeshLoadStats`. Both
 * progress overloads only wrap their variadic arguments and meet in `reportV`, which formats,
 * clamps and calls out. The statistics text grows piece by piece through `append`, with
 * `textLength` as the shared write position, so `buildLoadReport` has to reset it before the first
 * piece.
 */
#include "import/sceneimport/load_report.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include "renderer/lights/light_records.h"

namespace zedx {
namespace {

// Saturates instead of wrapping: a count of 3000000000 reaches the callback as 2147483647, not as
// a negative number.
int clampCount(int64_t value) { return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value); }

void reportV(LoadProgressFunction progress, void* user, int64_t current, int64_t total, const char* format,
             va_list args) {
  if (!progress) return;
  // The buffer lives only for this call, so a callback that wants to keep the message has to copy
  // it.
  char text[1023];
  std::vsnprintf(text, sizeof text, format, args);
  progress(user, text, clampCount(current), clampCount(total));
}

// Appends at the current length; an append that does not fit leaves the length.
void append(MeshLoadStats& stats, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(MeshLoadStats& stats, const char* format, ...) {
  const int room = int(sizeof stats.text) - stats.textLength;
  if (room <= 0) return;
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(stats.text + stats.textLength, size_t(room), format, args);
  va_end(args);
  // `vsnprintf` returns the length the whole piece needs without its terminator, so 9 characters
  // fit a room of 10 but 10 do not. A piece that was cut is wiped by putting the terminator back,
  // and a shorter later piece may still fit.
  if (written >= 0 && written < room)
    stats.textLength += written;
  else
    stats.text[stats.textLength] = 0;
}

void appendCount(MeshLoadStats& stats, const char* label, uint64_t value) {
  if (value == 0) return;
  char quantity[64];
  // Capped before the cast, since a larger unsigned value would turn negative.
  formatQuantity(quantity, int(sizeof quantity), int64_t(value > uint64_t(INT64_MAX) ? INT64_MAX : value), true);
  append(stats, "%s%s | ", label, quantity);
}

void appendTime(MeshLoadStats& stats, const char* label, uint64_t nanoseconds) {
  if (nanoseconds == 0) return;
  // Whole milliseconds, rounded down: 1999999 ns prints as 1 ms, and a nonzero time under a
  // millisecond still prints as 0 ms.
  append(stats, "%s%lld ms | ", label, static_cast<long long>(nanoseconds / 1000000));
}

}  // namespace

void reportLoadProgress(const SceneImportContext& context, int64_t current, int64_t total, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportV(context.progress, context.progressUser, current, total, format, args);
  va_end(args);
}

void reportLoadProgress(LoadProgressFunction progress, void* user, int64_t current, int64_t total,
                        const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportV(progress, user, current, total, format, args);
  va_end(args);
}

void buildLoadReport(MeshLoadStats& stats) {
  stats.textLength = 0;
  stats.text[0] = 0;
  appendCount(stats, "Voxels : ", stats.voxels);
  // Mesh tasks still running add to these two while the nodes load.
  appendCount(stats, "Uniq. vertices : ", std::atomic_ref<uint64_t>(stats.uniqueVertices).load());
  // Read separately from the vertices, so during a load the two figures may belong to different
  // moments.
  appendCount(stats, "Uniq. faces : ", std::atomic_ref<uint64_t>(stats.uniqueFaces).load());
  appendCount(stats, "Nodes : ", stats.nodes);
  appendCount(stats, "Animated Nodes : ", stats.animatedNodes);
  appendCount(stats, "Meshes : ", stats.meshes);
  // A negative count would become huge as unsigned; as 0 it is left out.
  appendCount(stats, "Lights : ", uint64_t(stats.lights > 0 ? stats.lights : 0));
  appendCount(stats, "Inst. vertices : ", stats.instancedVertices);
  appendCount(stats, "Inst. faces : ", stats.instancedFaces);
  appendTime(stats, "getVoxel : ", stats.getVoxelNs);
  appendTime(stats, "voxel addGeomDesc : ", stats.addGeomDescNs);
  appendTime(stats, "releaseVoxel : ", stats.releaseVoxelNs);
}

}  // namespace zedx
