#pragma once
// The scene's transform- and navigation-gizmo state. The record is complete; what it
// does (meshes, instances, picking, dragging) comes with the gizmo code, so every
// operation here leaves the scene as it is.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/core/gpu_allocation.h"
#include "renderer/scene/object_transform.h"
#include "renderer/scene/selection_set.h"

namespace zedx {

class Scene;

class GizmoManager {
 public:
  explicit GizmoManager(Scene* scene);
  ~GizmoManager();
  GizmoManager(const GizmoManager&) = delete;
  GizmoManager& operator=(const GizmoManager&) = delete;

  void setViewportSize(int32_t width, int32_t height);
  // The scene frees the buffers before it deletes the manager.
  void releaseBuffers();
  void resetForLoad();

  void updateSelectionHighlight(bool) {}
  void refresh() {}
  void updateInstances() {}
  void applyModeChange() {}
  void uploadGlobals() {}

  Scene* scene;
  int32_t gizmoCount = 0;
  uint8_t changed = 0;
  uint8_t highlight = 0;
  int32_t mode = 0;
  ZUtils::Vector viewRows[3];
  float fovRadians = 0.0f;
  int32_t viewportWidth = 0;
  int32_t viewportHeight = 0;
  uint8_t highlightOn = 0;
  uint8_t dragging = 0;
  int32_t highlightInstances[2] = {-1, -1};
  ZUtils::HashMap<int32_t, int32_t> idMap{10, 0.8f, 0.25f};
  int32_t handles[3] = {-1, -1, -1};
  PickRect rect;
  PickRect previousRect;
  ZE::Table<int32_t, -1> pixelIds;
  SelectionSet preSelection;
  GpuAllocationHandle globals;       // "Gizmo Globals CB"
  GpuAllocationHandle collision;     // "Collision Data CB"
  GpuAllocationHandle collisionOut;  // collision results
};

}  // namespace zedx
