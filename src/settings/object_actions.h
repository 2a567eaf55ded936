// The scene stack's object edits: selection, moves of objects and of their pivots,
// visibility and material assignment. Each changes the GPU scene through the renderer
// core and then tells the application (EditListener, which may be null). Objects are
// object-tree node ids; an action built without a list acts on the current selection.
// None of them merges. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "renderer/scene/selection_set.h"
#include "settings/action.h"
#include "zeth/math_types.h"

namespace zedx {
class Scene;
class TesmorCore;
}  // namespace zedx
class EditListener;

class SelectObjectsAction : public Action {
 public:
  // A change of the selection by `mode` (zedx::SelectionMode), worked out by the first
  // redo, which sets the discard flag when the selection stays as it was.
  SelectObjectsAction(zedx::TesmorCore* core, zedx::IdList&& ids, int32_t mode, EditListener* listener);
  // One that already happened (a click in the viewport): the ids that left the
  // selection and those that joined it.
  static std::unique_ptr<SelectObjectsAction> applied(zedx::TesmorCore* core, zedx::IdList&& removed,
                                                      zedx::IdList&& added, EditListener* listener);

  int32_t redo() override;
  int32_t undo() override;
  const char* name() const override { return "Select Objects"; }

  const zedx::IdList& removed() const { return removed_; }
  const zedx::IdList& added() const { return added_; }

 private:
  void applyFirst(zedx::Scene& scene);

  zedx::TesmorCore* core_;
  zedx::IdList ids_;
  int32_t mode_;
  bool applied_ = false;
  zedx::IdList removed_;
  zedx::IdList added_;
  EditListener* listener_;
};

// A gizmo drag's move of the objects, built once it happened: the delta transform (3 x 3
// part, then offset) and the space flag (1 local axes) the scene moved them by. Undo
// moves them by the inverse. A delta that cannot be inverted (singular or not finite)
// leaves the action flagged discard: it cannot be undone, so it is not recorded.
class MoveObjectsAction : public Action {
 public:
  MoveObjectsAction(zedx::TesmorCore* core, std::optional<zedx::IdList> ids, const ZUtils::Transform& delta,
                    int32_t localSpace, EditListener* listener);

  int32_t redo() override;
  int32_t undo() override;
  const char* name() const override { return "Move Objects"; }

  const ZUtils::Transform& delta() const { return delta_; }
  const ZUtils::Transform& inverse() const { return inverse_; }

 private:
  void move(const ZUtils::Transform& delta);

  zedx::TesmorCore* core_;
  std::optional<zedx::IdList> ids_;
  ZUtils::Transform delta_;
  ZUtils::Transform inverse_;
  int32_t localSpace_;
  EditListener* listener_;
};

// The delta that takes a move by `delta` in that space back (false when there is none):
// the inverse 3 x 3 part, and as offset -delta's offset for world axes (their offset
// is added after the turn about the pivot) or -(inverse x offset) for local axes.
bool inverseMove(const ZUtils::Transform& delta, int32_t localSpace, ZUtils::Transform& inverse);

// A drag of the pivots with the pivot tool, built once it happened; undo moves them
// back by the negated offset.
class MovePivotsAction : public Action {
 public:
  MovePivotsAction(zedx::TesmorCore* core, std::optional<zedx::IdList> ids, const ZUtils::Vector& offset,
                   int32_t localSpace, EditListener* listener);

  int32_t redo() override;
  int32_t undo() override;
  const char* name() const override { return "Move Pivots"; }

 private:
  void move(const ZUtils::Vector& offset);

  zedx::TesmorCore* core_;
  std::optional<zedx::IdList> ids_;
  ZUtils::Vector offset_;
  int32_t localSpace_;
  EditListener* listener_;
};

// Shows or hides objects; undo does the opposite to every one of them, whatever each
// was before.
class ShowHideObjectsAction : public Action {
 public:
  ShowHideObjectsAction(zedx::TesmorCore* core, std::optional<zedx::IdList> ids, bool visible,
                        EditListener* listener);

  int32_t redo() override;
  int32_t undo() override;
  const char* name() const override { return "Objects Visibility"; }

 private:
  void show(bool visible);

  zedx::TesmorCore* core_;
  std::optional<zedx::IdList> ids_;
  bool visible_;
  EditListener* listener_;
};

// Assigns a material (a position in the material manager's list) to the selection. The
// first redo records the objects it reaches, every object with a mesh instance under
// the selected nodes (parents first), and each one's material then; undo gives them
// back in one assignment when they all had the same, else one by one.
class ApplyMaterialAction : public Action {
 public:
  ApplyMaterialAction(zedx::TesmorCore* core, int32_t material, EditListener* listener);

  int32_t redo() override;
  int32_t undo() override;
  const char* name() const override { return "Apply Material"; }

  const zedx::IdList& ids() const { return ids_; }
  const zedx::IdList& previous() const { return previous_; }
  bool isUniform() const { return uniform_; }

 private:
  void recordPrevious(zedx::Scene& scene);

  zedx::TesmorCore* core_;
  zedx::IdList ids_;
  zedx::IdList previous_;
  int32_t material_;
  bool recorded_ = false;
  bool uniform_ = true;
  EditListener* listener_;
};

// The material-list position of a node's material: -1 for a node without a mesh
// instance, an unset material or one the list does not hold.
int32_t currentMaterialIndex(zedx::Scene& scene, int32_t node);
// The nodes with a mesh instance in the sub-trees of `nodes`, each once, every parent
// before its children.
zedx::IdList instanceNodesUnder(zedx::Scene& scene, const zedx::IdList& nodes);
