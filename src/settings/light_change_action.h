// A light edited in the lights panel: the light's entry before and after, applied to the
// scene's light and reported to the application. A group edit (several lights changed
// together, between the light editor's begin and end of an undo group) is one entry
// that sets every light of the group to the new state under its own uid and takes each
// back to its own previous state. Changes of one light within a second that touch at
// most one setting make one entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/light_state.h"
#include "settings/action.h"
#include "settings/undo_stack.h"

namespace zedx {
class TesmorCore;
}
class EditListener;

class LightChangeAction : public Action {
 public:
  LightChangeAction(zedx::TesmorCore* core, int32_t lightIndex, const zedx::LightEntry& before,
                    const zedx::LightEntry& after, EditListener* listener);

  // A further light of a group edit, with its uid and its state before the edit. The
  // name becomes "Modify <n> Lights".
  void addGroupLight(int32_t lightIndex, zedx::MovableUID uid, const zedx::LightEntry& before);

  int32_t redo() override;
  int32_t undo() override;
  // Absorbs a change of the same light (uid), with as many group lights, at most a
  // second later, when across the three states at most one setting differs.
  int32_t mergeWith(const Action* next) override;
  const char* name() const override { return name_; }

  int32_t lightIndex() const { return lightIndex_; }
  const zedx::LightEntry& before() const { return before_; }
  const zedx::LightEntry& after() const { return after_; }
  // The lights the entry covers: the edited one and the group's others.
  int32_t lightCount() const { return 1 + int32_t(group_.size()); }
  int64_t stamp() const { return stamp_; }

 private:
  struct GroupLight {
    int32_t index;
    zedx::MovableUID uid;
    zedx::LightEntry before;
  };
  void apply(int32_t index, const zedx::LightEntry& entry);

  zedx::TesmorCore* core_;
  int32_t lightIndex_;
  zedx::LightEntry before_;
  zedx::LightEntry after_;
  std::vector<GroupLight> group_;
  EditListener* listener_;
  int64_t stamp_;
  char name_[64] = "Modify Light";
};

// How many settings of a light differ across three states (a member counts once when
// any two of the three differ; colours and vectors are one setting each). Type, units,
// IES shape, the no-decay, light-normal and texture-material flags, the uid and the
// tracked and deleted flags are not settings the panel edits.
int32_t changedLightSettings(const zedx::LightEntry& a, const zedx::LightEntry& b, const zedx::LightEntry& c);

// The application's undo group around a multi-light edit: while open, the first light
// change becomes the group's entry (not applied yet) and each further one joins it;
// closing applies the entry and records it. Outside a group a change is applied and
// recorded at once.
class LightUndoGroup {
 public:
  void open() { open_ = true; }
  bool isOpen() const { return open_; }

  RecordResult lightChange(UndoStack& stack, zedx::TesmorCore* core, int32_t lightIndex,
                           const zedx::LightEntry& before, const zedx::LightEntry& after,
                           EditListener* listener);
  // Applies and records the group's entry (kNothing without one); the group is closed
  // afterwards whatever happened.
  RecordResult close(UndoStack& stack);

  const LightChangeAction* pending() const { return action_.get(); }

 private:
  bool open_ = false;
  std::unique_ptr<LightChangeAction> action_;
};
