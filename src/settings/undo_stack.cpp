/*
 * Keeps a bounded edit history in one deque split by position_: entries below it are applied, the
 * rest can be redone. recordEdit applies an edit if needed, then lets the top entry absorb it or
 * passes it to push, which drops the redo tail before it evicts the oldest entry at the limit.
 * savedIndex_ is shifted or invalidated as entries leave, so comparing it with position_ keeps
 * telling whether the document is modified.
 */
#include "settings/undo_stack.h"

#include <utility>

UndoStack::UndoStack(int32_t limit) : limit_(limit < 1 ? 1 : limit) {}

UndoStack::~UndoStack() {
  clear();
}

void UndoStack::clear() {
  while (!entries_.empty()) entries_.pop_front();
  position_ = 0;
  savedIndex_ = -1;
}

bool UndoStack::dropRedo() {
  const int32_t dropped = size() - position_;
  for (int32_t i = 0; i < dropped; ++i) entries_.pop_back();
  position_ = size();
  // With five entries saved at index 4, dropping two leaves size 3 and the saved entry is gone.
  // The negative markers are below any size and pass unchanged.
  if (savedIndex_ >= size()) savedIndex_ = kSavedStateUnreachable;
  return dropped > 0;
}

void UndoStack::push(std::unique_ptr<Action> action) {
  if (!action || action->isDiscarded()) return;
  dropRedo();
  if (size() >= limit_) {
    entries_.pop_front();
    // After dropRedo the position equals the size, which is at least 1 here, so it cannot turn
    // negative.
    --position_;
    // The state with no entry applied went with the oldest entry.
    if (savedIndex_ == -1)
      savedIndex_ = kSavedStateUnreachable;
    else if (savedIndex_ >= 0)
      --savedIndex_;
  }
  entries_.push_back(std::move(action));
  ++position_;
}

bool UndoStack::undo() {
  if (position_ <= 0) return false;
  entries_[size_t(position_ - 1)]->undo();
  --position_;
  return true;
}

bool UndoStack::redo() {
  if (position_ >= size()) return false;
  entries_[size_t(position_)]->redo();
  ++position_;
  return true;
}

Action* UndoStack::at(int32_t index) const {
  return index >= 0 && index < size() ? entries_[size_t(index)].get() : nullptr;
}

QString UndoStack::textOf(int32_t index) const {
  const Action* action = at(index);
  if (!action) return QString();
  const char* name = action->name();
  return name ? QString::fromUtf8(name) : QStringLiteral(" ");
}

QString UndoStack::undoText() const {
  return textOf(position_ - 1);
}

QString UndoStack::redoText() const {
  return textOf(position_);
}

RecordResult recordEdit(UndoStack& stack, std::unique_ptr<Action> action, RecordOptions options) {
  if (!action) return RecordResult::kRefused;
  if (!options.applied && action->redo() != 0) return RecordResult::kRefused;
  if (options.merge) {
    if (Action* top = stack.top(); top && top->mergeWith(action.get()) == 0) return RecordResult::kMerged;
  }
  if (action->isDiscarded()) return RecordResult::kDiscarded;
  stack.push(std::move(action));
  return RecordResult::kPushed;
}
