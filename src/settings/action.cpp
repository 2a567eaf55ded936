/*
 * Supplies the base action's refusals, where 1 means nothing was done, and the composite that
 * passes redo and undo on to its children.
 */
#include "settings/action.h"

#include <utility>

Action::~Action() = default;

int32_t Action::undo() {
  return 1;
}

int32_t Action::mergeWith(const Action*) {
  return 1;
}

const char* Action::name() const {
  return nullptr;
}

MultiAction::MultiAction(std::vector<std::unique_ptr<Action>> children) {
  // Null children are dropped here, so redo and undo can call each child unchecked.
  for (auto& child : children)
    if (child) children_.push_back(std::move(child));
}

// Children go in the order they were applied.
MultiAction::~MultiAction() {
  for (auto& child : children_) child.reset();
}

int32_t MultiAction::redo() {
  int32_t result = 0;
  for (auto& child : children_) {
    const int32_t r = child->redo();
    // Keeps the first failure: results 0, 3, 2 give 3.
    if (result == 0) result = r;
  }
  return result;
}

int32_t MultiAction::undo() {
  int32_t result = 0;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    const int32_t r = (*it)->undo();
    if (result == 0) result = r;
  }
  return result;
}
