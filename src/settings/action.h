// An edit the user can take back: it applies itself (redo), takes itself back (undo),
// may absorb the edit that follows it (mergeWith) and names itself for the Edit menu.
// Actions live on the heap, owned by whoever holds them (the application while an edit
// is open, then an UndoStack), and are destroyed through the virtual destructor. GUI
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Action {
 public:
  // Set by an action whose first application changed nothing: the stack destroys it
  // instead of recording it.
  static constexpr uint32_t kDiscard = 4;

  Action() = default;
  virtual ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // 0 when the edit was applied, anything else when nothing was.
  virtual int32_t redo() = 0;
  // The same for taking it back; the base takes nothing back and returns 1.
  virtual int32_t undo();
  // Asked of the most recent entry with the edit that follows it: 0 when this entry
  // absorbed `next` (the caller then destroys `next`), anything else when `next` must be
  // recorded on its own. The base never merges.
  virtual int32_t mergeWith(const Action* next);
  // The Edit menu's text, UTF-8 and owned by the action; null for none (the base).
  virtual const char* name() const;

  bool isDiscarded() const { return (flags & kDiscard) != 0; }

  uint32_t flags = 0;
};

// Several actions as one entry: redo runs them in order, undo from the last to the
// first; each reports the first non-zero result of its children, and every child runs
// whatever the others returned. It never merges and has no name.
class MultiAction : public Action {
 public:
  explicit MultiAction(std::vector<std::unique_ptr<Action>> children);
  ~MultiAction() override;

  int32_t redo() override;
  int32_t undo() override;

  int32_t count() const { return int32_t(children_.size()); }
  Action* child(int32_t index) const { return children_[size_t(index)].get(); }

 private:
  std::vector<std::unique_ptr<Action>> children_;
};
