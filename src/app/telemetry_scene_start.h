// The telemetry record of a scene that opened: what the application knows of the load
// and of the scene file's header.
#pragma once

#include <cstdint>
#include <string>

#include "tesmor.pb.h"

struct SceneStartFacts {
  std::string sessionId;
  std::string sceneId;
  bool reloaded = false;
  bool withDocument = false;
  bool compactBLASes = false;
  bool safeAllocations = false;
  bool startupScene = false;
  bool animated = false;
  float videoMemoryGiB = 0;
  float loadSeconds = 0;
  float fileSizeMiB = 0;
  uint32_t lights = 0;
  int64_t uniqueTriangles = 0;
  int64_t instancedTriangles = 0;
  // The scene file's header: the host, its version, the renderer's and the exporter's
  // versions as "%d.%d.%d", and whether it was made for the GPU engine.
  std::string host;
  std::string hostVersion;
  int32_t rendererVersion[3] = {0, 0, 0};
  int32_t exporterVersion[3] = {0, 0, 0};
  bool gpuEngine = true;
};

void fillSceneStartRecord(rirevezora::telemetrics::tesmor::EventSceneStart* record,
                          const SceneStartFacts& facts);
