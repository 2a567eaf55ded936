/*
 * Turns the gathered facts about a newly opened scene into its scene-start message, with the
 * exporter and scene statistics as nested parts.
 */
#include "app/telemetry_scene_start.h"

#include <cstdio>

namespace {

// Joins the three parts with dots, so {1, 4, 12} becomes "1.4.12". Three 32-bit numbers at their
// longest, 11 characters each, need 36 bytes with the dots and the terminator, so 48 is enough.
std::string versionText(const int32_t v[3]) {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", v[0], v[1], v[2]);
  return text;
}

}  // namespace

void fillSceneStartRecord(rirevezora::telemetrics::tesmor::EventSceneStart* record,
                          const SceneStartFacts& f) {
  using Exporter = rirevezora::telemetrics::tesmor::EventSceneStart::Exporter;
  // A message may be reused from one scene to the next; clearing it drops the old values, nested
  // parts included, before everything below is set anew.
  record->Clear();
  record->set_session_id(f.sessionId);
  record->set_scene_id(f.sceneId);
  record->set_with_config(f.withDocument);
  record->set_reloaded(f.reloaded);
  record->set_compact_blases(f.compactBLASes);
  record->set_safe_allocations(f.safeAllocations);
  record->set_is_startup_scene(f.startupScene);
  record->set_vram_gb_used(f.videoMemoryGiB);
  record->set_load_time_sec(f.loadSeconds);
  Exporter* exporter = record->mutable_exporter();
  exporter->set_hostapp(f.host);
  exporter->set_hostver(f.hostVersion);
  exporter->set_zethver(versionText(f.rendererVersion));
  exporter->set_exporterver(versionText(f.exporterVersion));
  exporter->set_engine(f.gpuEngine ? Exporter::GPU : Exporter::CPU);
  auto* stats = record->mutable_scene_stats();
  stats->set_file_size_mb(f.fileSizeMiB);
  stats->set_animated(f.animated);
  stats->set_num_lights(f.lights);
  stats->set_num_unique_triangles(f.uniqueTriangles);
  stats->set_num_instanced_triangles(f.instancedTriangles);
}
