// The gizmo record, its geometry and handles, the settings it follows, its placement on
// the selection and the per-frame instance transforms.
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/scene/gizmo_manager.h"
#include "renderer/scene/gizmo_maths.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/primitive_meshes.h"

namespace zedx {

using namespace gizmo_maths;

namespace {

constexpr float kHalfPi = 1.57079632679489661923f;

// Instances carry an index into this table as their material reference. Entries 9 and 13 are only
// defaults here: fillGlobals replaces them with the colours from the settings.
const swd::float4 kPalette[GizmoManager::kPaletteSize] = {
    {1, 1, 0, 1},          {1, 0.05f, 0, 1},      {0.05f, 1, 0, 1},         {0, 0.1f, 1, 1},
    {0, 0, 1, 0.5f},       {0, 1, 0, 0.5f},       {1, 0, 0, 0.5f},          {0.75f, 0.75f, 0, 1},
    {1, 1, 1, 0.35f},      {0, 1, 1, 0.25f},      {0, 0, 0, 0},             {0.5f, 0, 0.5f, 1},
    {1, 1, 0, 0.5f},       {0, 1, 0, 0.25f},      {1, 1, 1, 0.5f},          {0.76f, 0.77f, 0.78f, 0.8f},
    {0.47f, 0.71f, 0.82f, 0.8f}, {0.76f, 0.77f, 0.78f, 0.8f},
};

Transform placement(const Matrix& m, const Vector& offset) {
  Transform t;
  t.m = m;
  t.offs = offset;
  return t;
}

BLASWrapper* newMesh(TLASWrapper& tlas, ZE::Table<BLASWrapper*, -1>& meshes, const char* name) {
  BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString(name));
  meshes.append(mesh);
  return mesh;
}

// The handles shown by a mode.
bool handleVisibleInMode(int32_t handle, int32_t mode) {
  // These ranges must agree with the handle numbers given out in buildGizmoMeshes and placed in
  // updateInstances. Modes 2 and 5 share one set, and modes 0 and 1 show nothing.
  if (mode == 2 || mode == 5) return handle >= 1 && handle <= 7;
  if (mode == 3) return handle >= 8 && handle <= 12;
  if (mode == 4) return handle >= 13 && handle <= 19;
  return false;
}

}  // namespace

// Tools 0 to 5 are their own mode and tool 7 becomes mode 1; tool 6 and anything out of range give
// mode 0, which has no handles.
int32_t gizmoModeForTool(int32_t tool) {
  if (tool == 7) return 1;
  return tool >= 0 && tool <= 5 ? tool : 0;
}

// Rodrigues' formula, which needs a unit axis. The three groups are the images of the x, y and z
// axes: about +z by 90 degrees, c = 0, s = 1 and t = 1, so the first group is (0, 1, 0) and x
// turns onto y.
Matrix axisAngleMatrix(const Vector& a, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return Matrix{{{a.x * a.x * t + c, a.x * a.y * t + a.z * s, a.x * a.z * t - a.y * s},
                 {a.x * a.y * t - a.z * s, a.y * a.y * t + c, a.y * a.z * t + a.x * s},
                 {a.x * a.z * t + a.y * s, a.y * a.z * t - a.x * s, a.z * a.z * t + c}}};
}

GizmoManager::GizmoManager(Scene* owner) : scene(owner), preSelection(owner) {}

GizmoManager::~GizmoManager() { releaseBuffers(); }

void GizmoManager::releaseBuffers() {
  preSelection.clear();
  pixelIds.setCount(0);
}

// Forgets the current and previous pick rectangles and every stored pixel id, since they belong to
// the old size. A negative width or height counts as zero and leaves the id table empty.
void GizmoManager::setViewportSize(int32_t width, int32_t height) {
  viewportWidth = width;
  viewportHeight = height;
  rect = PickRect{width, height, -1, -1, -1, -1};
  previousRect = rect;
  const int64_t count = int64_t(width > 0 ? width : 0) * int64_t(height > 0 ? height : 0);
  pixelIds.setCount(int(count));
  for (int32_t& id : pixelIds) id = -1;
}

// Keeps the two maps inverse to each other, so picking can go from instance to handle and placing
// from handle to instance. Registering a handle again redirects it to the new instance.
void GizmoManager::registerHandle(int32_t instanceId, int32_t handleId, int32_t paletteIndex) {
  instanceToHandle.findOrInsert(instanceId) = handleId;
  handleMap.findOrInsert(handleId) = HandleEntry{instanceId, paletteIndex};
}

swd::float4 GizmoManager::paletteColour(int32_t index) {
  if (index < 0 || index >= kPaletteSize) return {0, 0, 0, 0};
  return kPalette[index];
}

int32_t GizmoManager::handleInstance(int32_t handle) const {
  auto it = handleMap.find(handle);
  // -1 for an unknown handle can be passed on as it is: setInstanceMask and placeInstance both
  // ignore negative instances.
  return it.atEnd() ? -1 : it.value().instance;
}

int32_t GizmoManager::handleOfInstance(int32_t instance) const {
  auto it = instanceToHandle.find(instance);
  // 0 can mean "no handle" because handle numbers start at 1.
  return it.atEnd() ? 0 : it.value();
}

int32_t GizmoManager::handlePalette(int32_t handle) const {
  auto it = handleMap.find(handle);
  return it.atEnd() ? -1 : it.value().palette;
}

uint32_t GizmoManager::instanceMask(int32_t instance) const {
  if (!scene->gizmoTLAS) return 0;
  const TLASInstance* record = scene->gizmoTLAS->findInstance(instance);
  return record ? record->mask : 0;
}

void GizmoManager::setInstanceMask(int32_t instance, uint32_t mask) {
  if (scene->gizmoTLAS && instance >= 0) scene->gizmoTLAS->setInstanceMask(instance, mask, 0);
}

// Does nothing without an acceleration structure or a record for the instance, so instanceUpdates
// counts only transforms that were really written.
void GizmoManager::placeInstance(int32_t instance, const Matrix& m, const Vector& offset) {
  TLASWrapper* tlas = scene->gizmoTLAS;
  if (!tlas || instance < 0) return;
  TLASInstance* record = tlas->findInstance(instance);
  if (!record) return;
  tlas->markInstanceDirty(instance, tlas->setInstanceTransform(record, instance, placement(m, offset)));
  ++instanceUpdates;
}

void GizmoManager::placeHandle(int32_t handle, const Matrix& m, const Vector& offset) {
  placeInstance(handleInstance(handle), m, offset);
}

void GizmoManager::buildNavigationGizmo(ZE::Table<BLASWrapper*, -1>& meshes) {
  TLASWrapper& tlas = *scene->gizmoTLAS;
  BLASWrapper* sphere = newMesh(tlas, meshes, "Navigation Gizmo Sphere");
  BLASWrapper* axis = newMesh(tlas, meshes, "Navigation Gizmo Axis");
  BLASWrapper* torus = newMesh(tlas, meshes, "Navigation Gizmo Target Torus");
  BLASWrapper* plus = newMesh(tlas, meshes, "Navigation Gizmo Target Plus");
  createSphereMesh(*sphere, 8.0f, 64);
  const float r = 8.0f / 3.0f;
  // Each offset is half the length of 28, against the direction +z is turned to, so a bar built up
  // from z = 0 spans -14 to 14 on its axis. The plus below does the same with 16 and 32.
  const Transform alongZ = placement(Matrix{}, {0, 0, -14});
  const Transform alongY = placement(rotationX(kHalfPi), {0, 14, 0});   // +z onto -y
  const Transform alongX = placement(rotationY(kHalfPi), {-14, 0, 0});  // +z onto +x
  createCylinderMesh(*axis, r, 28, true, true, &alongZ);
  createCylinderMesh(*axis, r, 28, true, true, &alongY);
  createCylinderMesh(*axis, r, 28, true, true, &alongX);
  createTorusMesh(*torus, 32, 12, 16.0f / 3.0f);
  const Transform plusY = placement(rotationX(kHalfPi), {0, 16, 0});
  const Transform plusX = placement(rotationY(kHalfPi), {-16, 0, 0});
  createCylinderMesh(*plus, r, 32, true, true, &plusY);
  createCylinderMesh(*plus, r, 32, true, true, &plusX);
  BLASWrapper* made[4] = {sphere, axis, torus, plus};
  const int32_t palette[4] = {15, 16, 17, 16};
  // Handles 20 to 23 are sphere, axis, torus and plus, in that order; showNavigationMarker relies
  // on the first two and the last two forming pairs.
  for (int k = 0; k < 4; ++k)
    registerHandle(tlas.addInstance(made[k], nullptr, encodeMaterialRef(palette[k])), 20 + k, palette[k]);
}

// Rebuilds all gizmo geometry and both handle maps; scene->gizmoTLAS must exist, as it is
// dereferenced unchecked. One mesh serves several handles, for example one arrow for three axes,
// and the instances get their directions later from updateInstances. Everything is left hidden at
// the end.
void GizmoManager::buildGizmoMeshes(ZE::Table<BLASWrapper*, -1>& meshes) {
  ZUtils::Stopwatch watch;
  watch.start();
  instanceToHandle.clear();
  handleMap.clear();
  activeHandle = 0;
  buildNavigationGizmo(meshes);
  TLASWrapper& tlas = *scene->gizmoTLAS;

  BLASWrapper* plane = newMesh(tlas, meshes, "Gizmo XYZ Plane");
  BLASWrapper* cube = newMesh(tlas, meshes, "Gizmo Cube");
  BLASWrapper* arrow = newMesh(tlas, meshes, "Gizmo Arrow");
  const Transform planeAt = placement(Matrix{}, {40, 40, 0});
  createRectangleMesh(*plane, 30, 30, 0, 0, &planeAt);
  createCubeMesh(*cube, 16);
  // With the shaft starting at z = 7 and 55 long, it ends at 62, slightly inside a tip based at
  // 60, so no gap shows. Both parts go into one mesh and are therefore picked as one handle.
  const Transform shaft = placement(Matrix{}, {0, 0, 7}), tip = placement(Matrix{}, {0, 0, 60});
  createCylinderMesh(*arrow, 3, 55, false, false, &shaft);
  createConeMesh(*arrow, 5, 15, &tip);
  auto add = [&](BLASWrapper* mesh, int32_t handle, int32_t palette) {
    registerHandle(tlas.addInstance(mesh, nullptr, encodeMaterialRef(palette)), handle, palette);
  };
  for (int k = 0; k < 3; ++k) add(arrow, 1 + k, 1 + k);
  // A plane handle takes the hue of the axis it is perpendicular to: 4 is blue for xy, 5 green for
  // xz and 6 red for yz, matching the order of the matrices in updateInstances.
  for (int k = 0; k < 3; ++k) add(plane, 4 + k, 4 + k);
  add(cube, 7, 7);

  BLASWrapper* ring = newMesh(tlas, meshes, "Gizmo Ring");
  BLASWrapper* largeRing = newMesh(tlas, meshes, "Gizmo Large Ring");
  BLASWrapper* circle = newMesh(tlas, meshes, "Gizmo Circle");
  createTorusMesh(*ring, 64, 80, 5);
  createTorusMesh(*largeRing, 64, 100, 5);
  createCircleMesh(*circle, 70);
  for (int k = 0; k < 3; ++k) add(ring, 8 + k, 1 + k);
  add(largeRing, 11, 7);
  add(circle, 12, 10);

  BLASWrapper* hammer = newMesh(tlas, meshes, "Gizmo Hammer");
  createCylinderMesh(*hammer, 3, 62, false, false);
  const Transform head = placement(Matrix{}, {0, 0, 60});
  createCubeMesh(*hammer, 10, &head);
  for (int k = 0; k < 3; ++k) add(hammer, 13 + k, 1 + k);
  for (int k = 0; k < 3; ++k) add(plane, 16 + k, 4 + k);
  add(cube, 19, 7);

  // These two are not registered as handles, so handleOfInstance gives 0 for them and
  // showHandlesForMode never changes their masks. Only setPlacementMarker shows them.
  placementInstances[0] = tlas.addInstance(cube, nullptr, encodeMaterialRef(1));
  placementInstances[1] = tlas.addInstance(arrow, nullptr, encodeMaterialRef(1));
  for (int32_t instance : placementInstances) setInstanceMask(instance, 0);

  showHandlesForMode(0);
  showNavigationMarker(-1);
  logMessage("Gizmo geometry generated in %llu ms", (unsigned long long)watch.elapsed(ZUtils::kMilliseconds));
}

void GizmoManager::showHandlesForMode(int32_t m) {
  for (auto it = handleMap.begin(); !it.atEnd(); ++it) {
    const int32_t handle = it.key();
    // The navigation marker follows its own state, not the mode, so a mode change must leave its
    // masks alone.
    if (handle >= 20 && handle <= 23) continue;
    setInstanceMask(it.value().instance, handleVisibleInMode(handle, m) ? kVisibleMask : 0);
  }
}

void GizmoManager::showNavigationMarker(int32_t state) {
  for (int32_t handle = 20; handle <= 23; ++handle) {
    // State 1 shows handles 20 and 21, state 2 shows 22 and 23, and any other value hides all
    // four.
    const bool shown = (state == 1 && handle <= 21) || (state == 2 && handle >= 22);
    setInstanceMask(handleInstance(handle), shown ? kVisibleMask : 0);
  }
}

void GizmoManager::updateNavigationMarker() {
  if (navigationState == previousNavigationState) return;
  if (navigationState == 1 || navigationState == 2) {
    showNavigationMarker(navigationState);
    const Matrix s = screenScaleAt(navigationPoint);
    placeHandle(20, s, navigationPoint);
    placeHandle(21, s, navigationPoint);
    // The torus and plus are turned with the camera to lie parallel to the screen, while the
    // sphere and axis bars stay aligned with the world.
    const Matrix facing = camera.m * s;
    placeHandle(22, facing, navigationPoint);
    placeHandle(23, facing, navigationPoint);
  } else {
    showNavigationMarker(-1);
  }
  previousNavigationState = navigationState;
  changed = 1;
}

void GizmoManager::setPlacementMarker(bool on, bool align) {
  uploadGlobals();
  placementActive = on ? 1 : 0;
  placementAligns = align ? 1 : 0;
  for (int32_t instance : placementInstances) setInstanceMask(instance, on ? kVisibleMask : 0);
  changed = 1;
}

// Returns whether anything changed. The instances must be placed again because their scale depends
// on the field of view and the distance to the camera, and some of them face it.
bool GizmoManager::setCamera(float fovRadians, const Transform& view) {
  if (fovRadians == fieldOfView && std::memcmp(&view, &camera, sizeof camera) == 0) return false;
  fieldOfView = fovRadians;
  camera = view;
  updateInstances();
  return true;
}

void GizmoManager::update(const GizmoSettings& s) {
  if (std::memcmp(&s, &settings, sizeof s) == 0) return;
  navigationState = s.navigationState;
  navigationPoint = s.navigationPoint;
  // The old values are read before they are overwritten below; afterwards the change of mode or
  // space could no longer be detected.
  const int32_t oldMode = mode;
  const uint8_t oldLocal = settings.localSpace;
  mode = s.mode;
  localSpace = s.localSpace ? 1 : 0;
  // Must come before uploadGlobals, which takes the flags and colours from settings rather than
  // from s.
  settings = s;
  const bool modeChanged = mode != oldMode;
  if (modeChanged && mode != 0) updatePreselection(true, kSelectReplace);
  // A switch between local and world space does not matter in mode 1, which has no handles to
  // turn. refresh reads mode and localSpace, so both are already set here.
  if (modeChanged || (oldLocal != s.localSpace && mode != 1)) {
    setHighlightedHandle(0);
    refresh();
  }
  changed = 1;
  uploadGlobals();
}

void GizmoManager::fillGlobals(HLSLGizmoGlobals& g) const {
  g = HLSLGizmoGlobals{};
  const bool off = highlightSuppressed || (navigationState != -1 && mode == 0);
  // One bit per effect: outlining with highlighting gives 1 | 4 = 5. The whole mask is 0 while
  // suppressed, or while navigating in mode 0.
  g.highlightMode = off ? 0
                        : (settings.outlining ? 1 : 0) | (settings.innerContours ? 2 : 0) |
                              (settings.highlighting ? 4 : 0) | (settings.shadowing ? 8 : 0);
  g.hoveredID = -1;
  // An id is reported only when exactly one object is preselected; with none or several it stays
  // -1.
  if (preSelection.count() == 1) g.hoveredID = preSelection.ids.begin().key();
  g.rotatorStartAngle = rotatorStartAngle;
  g.rotatorEndAngle = rotatorEndAngle;
  // The corners are inclusive, so x0 = x1 and y0 = y1 is one pixel: a click, not a band. The reset
  // rectangle of -1s also counts as one pixel and fails the sign tests too.
  const int64_t pixels = int64_t(rect.x1 - rect.x0 + 1) * int64_t(rect.y1 - rect.y0 + 1);
  const bool band = rect.x0 >= 0 && rect.y0 >= 0 && pixels >= 2;
  g.selectX0 = band ? rect.x0 : -1;
  g.selectX1 = band ? rect.x1 : -1;
  g.selectY0 = band ? rect.y0 : -1;
  g.selectY1 = band ? rect.y1 : -1;
  for (int k = 0; k < kPaletteSize; ++k) g.palette[k] = paletteColour(k);
  g.palette[9] = {settings.highlightColour[0], settings.highlightColour[1], settings.highlightColour[2],
                  settings.highlightColour[3]};
  g.palette[13] = {settings.selectionColour[0], settings.selectionColour[1], settings.selectionColour[2],
                   settings.selectionColour[3]};
}

// Fills the block once and copies the same bytes to each device's constant buffer, so
// globalsUploads counts calls, not devices.
void GizmoManager::uploadGlobals() {
  fillGlobals(lastGlobals);
  ++globalsUploads;
  for (int d = 0; d < scene->perDevice.count(); ++d) {
    ID3D12Resource* buffer = scene->perDevice[d].gizmoGlobalsCB.get();
    if (!buffer) continue;
    void* bufMapped = nullptr;
    // An empty read range tells Direct3D that the CPU will not read the buffer; the null range at
    // Unmap means that all of it may have been written.
    const D3D12_RANGE readRangeEmpty{0, 0};
    const HRESULT hr = buffer->Map(0, &readRangeEmpty, &bufMapped);
    if (FAILED(hr) || !bufMapped) {
      // Reported and skipped: that device keeps its previous block.
      reportD3DError("buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)", FAILED(hr) ? hr : E_POINTER);
      continue;
    }
    std::memcpy(bufMapped, &lastGlobals, sizeof lastGlobals);
    buffer->Unmap(0, nullptr);
  }
}

// Gives the world transform and pivot the gizmo should use for an object. An unknown object gets
// default values.
void GizmoManager::objectFrame(int32_t objectId, Transform& world, Vector& pivot) const {
  const ObjectTree& tree = scene->objectTree;
  int32_t node = tree.findObjectNode(objectId);
  if (node < 0) {
    world = Transform{};
    pivot = Vector{};
    return;
  }
  // The top-most selected node at or above the object.
  int32_t best = node;
  // The walk goes on to the root instead of stopping at the first hit, so the highest selected
  // node wins. If C lies under B and B under A, with A and B selected, C yields A; with nothing
  // selected it yields its own node.
  for (int32_t n = node; n >= 0; n = tree.node(n).parent)
    if (tree.selection.contains(n)) best = n;
  world = tree.worldTransform(best);
  pivot = tree.node(best).pivot;
}

// Puts the gizmo on the last selected object, or on the first id in the set when no last one is
// recorded. An empty selection only hides the handles and keeps the old position and rotation.
void GizmoManager::refresh() {
  const SelectionSet& selection = scene->instanceSelection;
  if (selection.empty()) {
    showHandlesForMode(0);
    return;
  }
  showHandlesForMode(mode);
  int32_t id = selection.lastId;
  if (id == -1) id = selection.ids.begin().key();
  Transform m;
  Vector p;
  objectFrame(id, m, p);
  Vector c0 = m.m.v[0], c1 = m.m.v[1], c2 = m.m.v[2];
  // Gram-Schmidt strips scale and shear, so that only the screen scale sizes the gizmo. Axes (2,
  // 0, 0) and (1, 3, 0) become (1, 0, 0) and (0, 1, 0). A degenerate axis ends the process, as it
  // cannot be normalised, and leaves the remaining axes as they were.
  if (!degenerate(c0)) {
    c0 = normalize(c0);
    c1 = sub(c1, mul(c0, dot(c0, c1)));
    if (!degenerate(c1)) {
      c1 = normalize(c1);
      c2 = sub(sub(c2, mul(c0, dot(c0, c2))), mul(c1, dot(c1, c2)));
      if (!degenerate(c2)) {
        c2 = normalize(c2);
        // A mirrored object has a negative determinant, which the steps above preserve; flipping
        // the third axis makes the frame a pure rotation. A scale of (1, 1, -1) gives c2 = (0, 0,
        // -1), turned back to (0, 0, 1).
        if (determinant(m.m) < 0) c2 = neg(c2);
      }
    }
  }
  gizmoRotation = Matrix{{c0, c1, c2}};
  // The pivot goes through the full object transform, scale included, not through the cleaned
  // rotation. World space drops only the rotation, so the position is the same in both spaces.
  gizmoPosition = add(m.m * p, m.offs);
  if (localSpace == 0) gizmoRotation = Matrix{};
  updateInstances();
}

// The size of one pixel in world units at the depth of q, which keeps the gizmo the same size on
// screen. With a width of 800, a field of view of 90 degrees and a depth of 10, it is 1 / 400 * 10
// = 0.025, so 80 mesh units cover 80 pixels. The camera looks along its negative z axis, hence the
// minus; a width of 0 gives scale 0 instead of a division by zero.
Matrix GizmoManager::screenScaleAt(const Vector& q) const {
  const float half = float(viewportWidth) * 0.5f;
  const float s = half > 0 ? std::tan(fieldOfView / 2) / half * -dot(sub(q, camera.offs), camera.m.v[2]) : 0.0f;
  return scaled(s);
}

// Places only the handles of the current mode, so a mode change has to come through here before
// its handles are in the right place.
void GizmoManager::updateInstances() {
  screenScale = screenScaleAt(gizmoPosition);
  const Matrix sg = screenScale * gizmoRotation;
  const Vector& p = gizmoPosition;
  // The rightmost factor acts first: the stretch runs along the mesh's own z axis, then z is
  // turned onto x, and last come the gizmo's rotation and scale.
  const Matrix x = sg * rotationY(kHalfPi) * diagonal(1, 1, scaleFactors.x);
  const Matrix y = sg * rotationX(-kHalfPi) * diagonal(1, 1, scaleFactors.y);
  const Matrix z = sg * diagonal(1, 1, scaleFactors.z);
  // Turns the shared plane mesh from xy into the other two planes, keeping it in the positive
  // quadrant: its point (40, 40, 0) goes to (40, 0, 40) here and to (0, 40, 40) with yz.
  const Matrix xz = sg * rotationX(kHalfPi);
  const Matrix yz = sg * rotationY(-kHalfPi);
  const Matrix view = camera.m * screenScale;
  if (mode == 2 || mode == 5) {
    const Matrix* m[7] = {&x, &y, &z, &sg, &xz, &yz, &view};
    for (int k = 0; k < 7; ++k) placeHandle(1 + k, *m[k], p);
  } else if (mode == 3) {
    // The large ring and the circle face the camera, whatever the gizmo's rotation.
    const Matrix* m[5] = {&x, &y, &z, &view, &view};
    for (int k = 0; k < 5; ++k) placeHandle(8 + k, *m[k], p);
  } else if (mode == 4) {
    // Unlike in modes 2 and 5, the centre cube turns with the gizmo here instead of facing the
    // camera.
    const Matrix* m[7] = {&x, &y, &z, &sg, &xz, &yz, &sg};
    for (int k = 0; k < 7; ++k) placeHandle(13 + k, *m[k], p);
  }
  changed = 1;
}

}  // namespace zedx
