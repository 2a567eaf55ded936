#include "renderer/scene/gizmo_manager.h"

namespace zedx {

GizmoManager::GizmoManager(Scene* owner) : scene(owner), preSelection(owner) {}

GizmoManager::~GizmoManager() { releaseBuffers(); }

void GizmoManager::setViewportSize(int32_t width, int32_t height) {
  viewportWidth = width;
  viewportHeight = height;
  rect = PickRect{width, height, -1, -1, -1, -1};
  previousRect = rect;
  const int64_t count = int64_t(width > 0 ? width : 0) * int64_t(height > 0 ? height : 0);
  pixelIds.setCount(int(count));
}

void GizmoManager::releaseBuffers() {
  globals = GpuAllocationHandle();
  collision = GpuAllocationHandle();
  collisionOut = GpuAllocationHandle();
}

void GizmoManager::resetForLoad() {
  idMap.clear();
  for (int32_t& h : handles) h = -1;
}

}  // namespace zedx
