#pragma once
// The viewport's interactive overlay, real geometry in the scene's gizmo structure: the
// transform gizmo (arrows, planes and a centre cube to move, rings to rotate, hammers to
// scale), the navigation markers and the placement marker; the mouse handling that drags
// the selection with it; the pre-selection under the cursor or rubber band. Gizmo meshes
// are modelled in pixels and scaled each frame to a constant size on screen.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/scene/object_transform.h"
#include "renderer/scene/selection_set.h"
#include "renderer/shaders/hlsl_records.h"
#include "zeth/math_types.h"

namespace zedx {

class Scene;
class BLASWrapper;

// What the renderer core hands to the gizmo every frame; compared byte for byte.
struct GizmoSettings {
  int32_t mode = 0;
  int32_t navigationState = -1;
  uint8_t localSpace = 0;
  uint8_t outlining = 1;
  uint8_t innerContours = 1;
  uint8_t highlighting = 0;
  uint8_t shadowing = 1;
  uint8_t highlightMoves = 0;
  uint8_t altTranslator = 0;
  uint8_t altRotator = 0;
  uint8_t altScaler = 0;
  uint8_t pad[3] = {0, 0, 0};
  float rotatorSensitivity = 1.0f;
  float highlightColour[4] = {0, 1, 1, 0.25f};
  float selectionColour[4] = {0, 1, 0, 0.25f};
  ZUtils::Vector navigationPoint;
};

// Tool number of the application to gizmo mode: 7 (select) gives 1, 0 to 5 their own.
int32_t gizmoModeForTool(int32_t tool);

// The right-handed rotation by angle about a unit axis.
ZUtils::Matrix axisAngleMatrix(const ZUtils::Vector& axis, float angle);

class GizmoManager {
 public:
  static constexpr int kHandleCount = 23;
  static constexpr int kPaletteSize = 18;
  static constexpr uint32_t kVisibleMask = 31;
  static constexpr uint32_t kMaskChanged = 4;
  static constexpr uint32_t kHighlightBit = 0x20;
  enum HighlightOp { kHighlightSet = 1, kHighlightClear = 2 };

  explicit GizmoManager(Scene* scene);
  ~GizmoManager();
  GizmoManager(const GizmoManager&) = delete;
  GizmoManager& operator=(const GizmoManager&) = delete;

  // Geometry and handles.
  void buildGizmoMeshes(ZE::Table<BLASWrapper*, -1>& meshes);
  void buildNavigationGizmo(ZE::Table<BLASWrapper*, -1>& meshes);
  void registerHandle(int32_t instanceId, int32_t handleId, int32_t paletteIndex);
  static swd::float4 paletteColour(int32_t index);
  // The instance of a handle, -1 when none; the handle of an instance, 0 when none.
  int32_t handleInstance(int32_t handle) const;
  int32_t handleOfInstance(int32_t instance) const;
  int32_t handlePalette(int32_t handle) const;
  // The gizmo structure's ray mask of an instance, 0 when it has none.
  uint32_t instanceMask(int32_t instance) const;

  // Settings, placement and the per-frame update.
  void update(const GizmoSettings& settings);
  void uploadGlobals();
  void fillGlobals(HLSLGizmoGlobals& out) const;
  void refresh();
  void objectFrame(int32_t objectId, ZUtils::Transform& world, ZUtils::Vector& pivot) const;
  void updateInstances();
  ZUtils::Matrix screenScaleAt(const ZUtils::Vector& point) const;
  void showHandlesForMode(int32_t mode);
  void updateNavigationMarker();
  void showNavigationMarker(int32_t state);
  // The core's switch of the placement marker while a file is dragged over the viewport.
  void setPlacementMarker(bool on, bool align);
  // The camera copy of the frame step; true when it differed (the instances follow).
  bool setCamera(float fovRadians, const ZUtils::Transform& camera);

  // Mouse interaction.
  bool onMouse(int32_t x, int32_t y, bool down, int32_t selectionMode, ZUtils::Transform& outTransform,
               uint8_t& outWorldSpace, IdList& removed, IdList& added);
  void setHighlightedHandle(int32_t handle);
  bool intersectViewRayWithPlane(int32_t x, int32_t y, const ZUtils::Vector& normal, ZUtils::Vector& out) const;
  bool handleGeometry(ZUtils::Vector& axis, ZUtils::Vector& normal) const;
  void translateDrag(int32_t x, int32_t y);
  ZUtils::Matrix rotateDrag(int32_t x, int32_t y);
  ZUtils::Matrix scaleDrag(int32_t x, int32_t y);
  bool trackPlacementCursor(int32_t x, int32_t y, ZUtils::Transform& out);

  // Pre-selection and the selection highlight.
  bool updatePreselection(bool withoutReading, int32_t selectionMode);
  bool collectRectangleIds(SelectionSet& added, SelectionSet& removed);
  bool commitPreselection(int32_t selectionMode, IdList& removed, IdList& added);
  void updateSelectionHighlight(bool on);
  void setObjectHighlight(int32_t id, int32_t op);
  bool isTreeObject(int32_t id) const;

  void setViewportSize(int32_t width, int32_t height);
  void releaseBuffers();

  Scene* scene;
  int32_t mode = 0;
  int32_t activeHandle = 0;
  int32_t localSpace = 0;
  GizmoSettings settings;
  uint8_t changed = 1;
  uint8_t placementActive = 0;
  uint8_t placementAligns = 1;
  int32_t placementInstances[2] = {-1, -1};
  ZUtils::HashMap<int32_t, int32_t> instanceToHandle{10, 0.8f, 0.25f};
  struct HandleEntry {
    int32_t instance;
    int32_t palette;
  };
  ZUtils::HashMap<int32_t, HandleEntry> handleMap{10, 0.8f, 0.25f};
  ZUtils::Matrix gizmoRotation;
  ZUtils::Matrix screenScale;
  ZUtils::Vector gizmoPosition;
  ZUtils::Vector scaleFactors{1, 1, 1};
  float fieldOfView = 0.0f;
  ZUtils::Transform camera{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0}};
  uint8_t highlightSuppressed = 0;
  uint8_t buttonWasDown = 0;
  int32_t dragStartPixel[2] = {0, 0};
  ZUtils::Vector dragStartPosition;
  ZUtils::Matrix dragStartRotation;
  ZUtils::Transform appliedDrag{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0}};
  ZUtils::Vector grabOffset;
  float rotatorStartAngle = 0.0f;
  float rotatorEndAngle = 0.0f;
  float startAngle = 0.0f;
  PickRect rect{0, 0, -1, -1, -1, -1};
  PickRect previousRect{0, 0, -1, -1, -1, -1};
  ZE::Table<int32_t, -1> pixelIds;
  SelectionSet preSelection;
  int32_t viewportWidth = 0;
  int32_t viewportHeight = 0;
  int32_t navigationState = -1;
  int32_t previousNavigationState = -1;
  ZUtils::Vector navigationPoint;

  // Object-tree nodes of highlighted lights, drawn highlighted by the light-icon pass.
  ZUtils::HashMap<int32_t> lightIconHighlights{10, 0.8f, 0.25f};
  // Counts of what reached the GPU (tests and benchmarks read them).
  int64_t globalsUploads = 0;
  int64_t instanceUpdates = 0;
  int64_t pixelsRead = 0;
  // Where the last uploaded block came from (the overlay's tests read it without a map).
  HLSLGizmoGlobals lastGlobals{};

 private:
  void setInstanceMask(int32_t instance, uint32_t mask);
  void placeInstance(int32_t instance, const ZUtils::Matrix& m, const ZUtils::Vector& offset);
  void placeHandle(int32_t handle, const ZUtils::Matrix& m, const ZUtils::Vector& offset);
  bool pixelRay(int32_t x, int32_t y, ZUtils::Vector& direction) const;
};

}  // namespace zedx
