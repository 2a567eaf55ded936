// The bounded stack of recorded edits: entries oldest first, a position (how many are
// applied; those at and above it form the redo tail) and the saved index (the last entry
// applied when the document was saved, -1 when it was saved with none applied). The
// application keeps two: the scene stack (50 entries) and the camera stack (100).
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

#include "settings/action.h"

class UndoStack {
 public:
  static constexpr int32_t kSceneLimit = 50;
  static constexpr int32_t kCameraLimit = 100;
  // The saved index once the saved state can no longer be reached by undo or redo (it
  // was in a dropped redo tail or before an entry pushed out at the limit): the document
  // then stays modified until the next save.
  static constexpr int32_t kSavedStateUnreachable = -2;

  explicit UndoStack(int32_t limit);
  ~UndoStack();
  UndoStack(const UndoStack&) = delete;
  UndoStack& operator=(const UndoStack&) = delete;

  // Destroys every entry, oldest first; position 0, saved index -1.
  void clear();
  // Destroys the redo tail, newest first; true when there was one.
  bool dropRedo();
  // Records an action that is already applied, taking it over in every case: one
  // flagged discard is destroyed and the stack left as it was; otherwise the redo tail
  // goes and, at the limit, the oldest entry is destroyed.
  void push(std::unique_ptr<Action> action);

  // Takes back the entry below the position, or re-applies the one at it; false (and
  // nothing done) when there is none. The entries' results are not examined.
  bool undo();
  bool redo();

  // The Edit menu's texts: the name of the entry undo or redo would act on, " " for an
  // entry without a name, empty when there is none.
  QString undoText() const;
  QString redoText() const;

  // After a successful save: the current state is the saved one.
  void markSaved() { savedIndex_ = position_ - 1; }
  bool isModified() const { return position_ != savedIndex_ + 1; }

  // The entry at an index counted from the oldest; null outside the stack.
  Action* at(int32_t index) const;
  // The entry below the position (the one a new edit may merge into); null when none.
  Action* top() const { return at(position_ - 1); }
  int32_t size() const { return int32_t(entries_.size()); }
  int32_t position() const { return position_; }
  int32_t savedIndex() const { return savedIndex_; }
  int32_t limit() const { return limit_; }

 private:
  QString textOf(int32_t index) const;

  std::deque<std::unique_ptr<Action>> entries_;
  int32_t position_ = 0;
  int32_t savedIndex_ = -1;
  int32_t limit_;
};

// What became of an edit handed to recordEdit (or to the light group).
enum class RecordResult {
  kRefused,    // its redo applied nothing; destroyed
  kMerged,     // the entry below the position absorbed it; destroyed
  kDiscarded,  // it changed nothing (discard flag); destroyed
  kPushed,     // a new entry: refresh the Edit menu
  kHeld,       // kept by an open light group until the group closes
  kNothing,    // a light group closed without an edit
};

struct RecordOptions {
  // The edit already happened on screen (a finished drag, a click selection, a
  // navigation step): no redo.
  bool applied = false;
  // Offer it to the entry below the position first.
  bool merge = true;
};

// The one way an edit reaches a stack: apply it unless already applied (a refusal
// destroys it), offer it to the entry below the position (absorbed, it is destroyed and
// the redo tail stays), else push it. Takes the action over in every case.
RecordResult recordEdit(UndoStack& stack, std::unique_ptr<Action> action, RecordOptions options = {});
