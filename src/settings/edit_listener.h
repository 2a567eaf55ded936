// What the object and light actions tell the application after each change of the
// scene, on redo and on undo alike, so that it keeps its per-object records (what the
// next document save records), its selection and light lists and its panels in step.
// Ids are object-tree node ids; a null list means the current selection. The
// application implements it.
#pragma once

#include <cstdint>

#include "foundation/light_state.h"
#include "foundation/table.h"

namespace zedx {
// As the scene's selection names it; declared here too so that Qt headers (whose keyword
// macros the scene's hash map does not survive) may come first.
using IdList = ZE::Table<int32_t, -1>;
}  // namespace zedx

class EditListener {
 public:
  virtual ~EditListener() = default;

  virtual void selectionApplied(const zedx::IdList& deselected, const zedx::IdList& selected) = 0;
  virtual void transformsApplied(const zedx::IdList* ids) = 0;
  virtual void pivotsApplied(const zedx::IdList* ids) = 0;
  virtual void visibilityApplied(const zedx::IdList* ids, bool visible) = 0;
  // One material for every object, or one per object in the order of `ids`.
  virtual void materialsApplied(const zedx::IdList& ids, const zedx::IdList& materials) = 0;
  virtual void lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) = 0;
};
