// The pre-selection under the cursor or the rubber band, its highlight previewing the
// pending selection mode, the commit on release and the selection highlight.
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <algorithm>

#include "renderer/scene/gizmo_manager.h"

namespace zedx {

namespace {

// A rectangle of fewer pixels than this is read whole at each change; from this size on, 200 x 200
// for example, only the strips along moved edges are read.
constexpr int64_t kIncrementalPixels = 40000;

// Scans a strip row by row, inserting each id that differs from the pixel before it.
void scanStrip(const ZE::Table<int32_t, -1>& ids, int32_t width, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
               SelectionSet& into) {
  int32_t last = -1;
  for (int32_t y = y0; y <= y1; ++y) {
    const int64_t row = int64_t(y) * width;
    for (int32_t x = x0; x <= x1; ++x) {
      const int64_t at = row + x;
      if (at < 0 || at >= ids.count()) continue;
      const int32_t id = ids[int(at)];
      if (id == -1 || id == last) continue;
      into.insert(id);
      into.lastId = id;
      last = id;
    }
  }
}

}  // namespace

bool GizmoManager::isTreeObject(int32_t id) const {
  auto it = scene->objectTree.idToNode.find(id);
  return !it.atEnd() && it.value() != -1;
}

// Ids from 0 up carry the highlight as a mask bit in mainTLAS; light ids carry it as membership of
// their tree node in lightIconHighlights. The callers set changed and instancesChanged themselves.
void GizmoManager::setObjectHighlight(int32_t id, int32_t op) {
  if (id >= 0) {
    if (scene->mainTLAS) scene->mainTLAS->changeInstanceMask(id, kHighlightBit, op == kHighlightSet ? 1 : 2);
    return;
  }
  // Light ids start at -100 and count down, so -103 is looked up as light 3; the values from -99
  // to -1 are ignored.
  if (id == -1 || id > -100) return;
  const int32_t node = scene->objectTree.findLightNode(-100 - id);
  if (node == -1) return;
  if (op == kHighlightSet)
    lightIconHighlights.insert(node);
  else
    lightIconHighlights.erase(node);
}

// With on false, an id that is also in preSelection keeps its highlight, so committing a
// replacement does not darken objects that are about to be selected again.
void GizmoManager::updateSelectionHighlight(bool on) {
  const SelectionSet& selection = scene->instanceSelection;
  for (auto it = selection.ids.begin(); !it.atEnd(); ++it) {
    const int32_t id = it.key();
    setObjectHighlight(id, on || preSelection.contains(id) ? kHighlightSet : kHighlightClear);
    changed = 1;
    scene->instancesChanged = true;
  }
}

// Returns true when added stands for the whole rectangle, and false when added and removed are
// only differences from previousRect. A rectangle with a negative corner returns true with added
// empty, which makes updatePreselection drop the old pre-selection.
bool GizmoManager::collectRectangleIds(SelectionSet& added, SelectionSet& removed) {
  const int32_t x0 = rect.x0, x1 = rect.x1, y0 = rect.y0, y1 = rect.y1;
  const int32_t p0 = previousRect.x0, p1 = previousRect.x1, q0 = previousRect.y0, q1 = previousRect.y1;
  const int32_t W = viewportWidth, H = viewportHeight;
  if (x0 < 0 || y0 < 0) return true;
  const bool wide = p1 - p0 > 1 && x1 - x0 > 1;
  const bool high = q1 - q0 > 1 && y1 - y0 > 1;
  const int64_t pixels = int64_t(x1 - x0 + 1) * (y1 - y0 + 1);
  // A band dragged over its starting corner swaps edges: columns 10..50 become 2..10, the old left
  // edge now being the right one. Both edges of that axis have moved, while the strip code below
  // follows one edge per axis, so the whole rectangle is read.
  const bool crossed = (wide && (p0 == x1 || p1 == x0)) || (high && (q0 == y1 || q1 == y0));
  if (crossed || pixels < kIncrementalPixels || p0 < 0 || q0 < 0) {
    scene->pickIdsInRect(pixelIds, x0, x1, y0, y1, W);
    pixelsRead += pixels;
    scanStrip(pixelIds, W, x0, x1, y0, y1, added);
    return true;
  }
  // Only the strips between the old and the new edges.
  PickRect strip{W, H, 0, 0, 0, 0};
  auto readStrip = [&](int32_t xa, int32_t xb, int32_t ya, int32_t yb, bool add) {
    if (!strip.clamp(xa, xb, ya, yb)) return;
    scene->pickIdsInRect(pixelIds, strip.x0, strip.x1, strip.y0, strip.y1, W);
    pixelsRead += int64_t(strip.x1 - strip.x0 + 1) * (strip.y1 - strip.y0 + 1);
    scanStrip(pixelIds, W, strip.x0, strip.x1, strip.y0, strip.y1, add ? added : removed);
  };
  // A right edge going from 50 to 60 adds columns 50..60, and going back removes them. Columns are
  // read over the new rows and departing rows over the old columns, so together they cover the
  // corner of an L-shaped change.
  if (p1 != x1)
    readStrip(p1, x1, y0, y1, p1 < x1);
  else if (p0 != x0)
    readStrip(p0, x0, y0, y1, x0 < p0);
  // Rows that join the band are read across its own columns: across the previous ones a
  // band that narrowed at the same time would take in what lies beside it.
  if (q1 != y1)
    q1 < y1 ? readStrip(x0, x1, q1, y1, true) : readStrip(p0, p1, q1, y1, false);
  else if (q0 != y0)
    y0 < q0 ? readStrip(x0, x1, q0, y0, true) : readStrip(p0, p1, q0, y0, false);
  // What an add strip met lies inside the band: it stays, however much of it left.
  for (auto it = added.ids.begin(); !removed.empty() && !it.atEnd(); ++it)
    if (removed.removeId(it.key()) && removed.lastId == it.key()) removed.lastId = -1;
  // A removed strip includes the new edge itself, and an object may reach from the strip into the
  // band. The overlap of both rectangles is searched in pixelIds without another read, so the
  // table must still hold the cells of earlier reads.
  if (!removed.empty() && p0 >= 0) {
    // Objects still inside the band stay.
    const int32_t cx0 = std::clamp(p0, x0, x1), cx1 = std::clamp(p1, x0, x1);
    const int32_t cy0 = std::clamp(q0, y0, y1), cy1 = std::clamp(q1, y0, y1);
    int32_t last = -1;
    for (int32_t y = cy0; y <= cy1; ++y)
      for (int32_t x = cx0; x <= cx1; ++x) {
        const int64_t at = int64_t(y) * W + x;
        if (at >= pixelIds.count()) continue;
        const int32_t id = pixelIds[int(at)];
        if (id == last) continue;
        last = id;
        if (removed.removeId(id) && removed.lastId == id) removed.lastId = -1;
      }
  }
  return false;
}

// With withoutReading set, added stays empty but counts as a full result, so an existing
// pre-selection is dropped. The return value tells whether anything was cleared, added or removed.
bool GizmoManager::updatePreselection(bool withoutReading, int32_t selectionMode) {
  SelectionSet added(scene), removed(scene);
  const bool full = withoutReading ? true : collectRectangleIds(added, removed);
  const SelectionSet& selection = scene->instanceSelection;
  bool ran = false;
  if (full && added.differs(preSelection)) {
    // Highlights go back to what the selection alone would show. Only toggle and remove need to
    // light selected objects again, since only their previews darken them.
    for (auto it = preSelection.ids.begin(); !it.atEnd(); ++it) {
      const int32_t id = it.key();
      if (!selection.contains(id))
        setObjectHighlight(id, kHighlightClear);
      else if (selectionMode == kSelectToggle || selectionMode == kSelectRemove)
        setObjectHighlight(id, kHighlightSet);
    }
    preSelection.clear();
    preSelection.lastId = -1;
    scene->instancesChanged = true;
    changed = 1;
    ran = true;
  }
  if (!added.empty() || !removed.empty()) {
    for (auto it = added.ids.begin(); !it.atEnd(); ++it) {
      const int32_t id = it.key();
      if (!isTreeObject(id)) continue;
      preSelection.insert(id);
      preSelection.lastId = id;
      const bool selected = selection.contains(id);
      // The highlight previews the state after a commit: in toggle mode a selected object goes
      // dark and an unselected one lights up.
      switch (selectionMode) {
        case kSelectReplace:
        case kSelectAdd: setObjectHighlight(id, kHighlightSet); break;
        case kSelectToggle: setObjectHighlight(id, selected ? kHighlightClear : kHighlightSet); break;
        case kSelectRemove: setObjectHighlight(id, kHighlightClear); break;
        default: break;
      }
    }
    for (auto it = removed.ids.begin(); !it.atEnd(); ++it) {
      const int32_t id = it.key();
      if (!isTreeObject(id)) continue;
      preSelection.ids.erase(id);
      if (preSelection.lastId == id) preSelection.lastId = -1;
      const bool selected = selection.contains(id);
      // Each id that left the band returns to its state in the selection; cases where the preview
      // changed nothing are left alone.
      switch (selectionMode) {
        case kSelectReplace:
        case kSelectAdd:
          if (!selected) setObjectHighlight(id, kHighlightClear);
          break;
        case kSelectToggle: setObjectHighlight(id, selected ? kHighlightSet : kHighlightClear); break;
        case kSelectRemove:
          if (selected) setObjectHighlight(id, kHighlightSet);
          break;
        default: break;
      }
    }
    uploadGlobals();
    scene->instancesChanged = true;
    changed = 1;
    ran = true;
  }
  return ran;
}

bool GizmoManager::commitPreselection(int32_t selectionMode, IdList& removed, IdList& added) {
  bool cleared = false;
  SelectionSet& selection = scene->instanceSelection;
  IdList previous;
  if (selectionMode == kSelectReplace && preSelection.differs(selection)) {
    scene->objectTree.selection.getIds(previous);
    scene->objectTree.selection.clear();
    // The old highlights are cleared before select changes the set that updateSelectionHighlight
    // walks; afterwards the ids to darken could be gone from it.
    updateSelectionHighlight(false);
    cleared = true;
  }
  const bool changedSelection = selection.select(preSelection, selectionMode, &removed, &added);
  for (int32_t id : previous) removed.append(id);
  if (cleared || changedSelection) {
    scene->applyTreeSelectionChange(removed, added, nullptr);
    preSelection.clear();
    preSelection.lastId = -1;
    refresh();
  }
  return cleared || changedSelection;
}

}  // namespace zedx
