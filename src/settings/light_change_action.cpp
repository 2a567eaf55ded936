// The core first: its thread and Direct3D headers come before Qt's keyword macros.
#include "renderer/core/tesmor_core.h"

#include "settings/light_change_action.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "settings/action_clock.h"
#include "settings/edit_listener.h"

namespace {

using zedx::Light;
using zedx::LightEntry;
using zedx::LightParams;

// The overloads below take arrays and strings, and must stay ahead of changedOf, whose unqualified
// call would not find them if they were declared later.
template <typename T>
bool same(const T& a, const T& b, const T& c) {
  return a == b && b == c;
}

// Compares element by element, because == on arrays would compare their addresses.
bool same(const float (&a)[3], const float (&b)[3], const float (&c)[3]) {
  for (int k = 0; k < 3; ++k)
    if (!same(a[k], b[k], c[k])) return false;
  return true;
}

// strcmp needs a real string, so a null text becomes ""; null and empty therefore count as equal.
const char* textOf(const ZUtils::RefString& s) {
  return s.c_str() ? s.c_str() : "";
}

bool same(const ZUtils::RefString& a, const ZUtils::RefString& b, const ZUtils::RefString& c) {
  return std::strcmp(textOf(a), textOf(b)) == 0 && std::strcmp(textOf(b), textOf(c)) == 0;
}

// Adds 1 for each listed member whose three values are not all equal. A member that changes in
// both steps still counts once, and so does a whole array.
template <typename S, typename... T>
int32_t changedOf(const S& a, const S& b, const S& c, T S::*... members) {
  return (int32_t(!same(a.*members, b.*members, c.*members)) + ... + 0);
}

// A member added to the light records needs a decision here: a setting or not.
static_assert(sizeof(Light) == 344 && sizeof(LightParams) == 72 && sizeof(LightEntry) == 352,
              "the light records changed: review changedLightSettings");

}  // namespace

// Counts the settings that differ anywhere across three states. If intensity changes from a to b
// and the colour from b to c, the result is 2; if intensity changes both times, it is 1. Fields
// left out of the lists, such as the entry's uid, do not count.
int32_t changedLightSettings(const LightEntry& a, const LightEntry& b, const LightEntry& c) {
  const Light &x = a.light, &y = b.light, &z = c.light;
  int32_t changed = changedOf(a, b, c, &LightEntry::enabled);
  changed += changedOf(
      x, y, z, &Light::color, &Light::intensity, &Light::affectDiffuse, &Light::affectSpecular,
      &Light::diffuseContribution, &Light::specularContribution, &Light::useGlobalLightLevel, &Light::shadows,
      &Light::shadowBias, &Light::areaShadows, &Light::shapeShadows, &Light::areaSpeculars,
      &Light::shadowRadius, &Light::useTexture, &Light::texturePath, &Light::textureSRGB, &Light::decayType,
      &Light::decayStart, &Light::nearAttenuation, &Light::nearAttenuationStart, &Light::nearAttenuationEnd,
      &Light::farAttenuation, &Light::farAttenuationStart, &Light::farAttenuationEnd, &Light::shadowShape,
      &Light::shadowRadius1, &Light::shadowRadius2, &Light::overshoot, &Light::hotspot, &Light::fallsize,
      &Light::shapeType, &Light::rectAspect, &Light::falloffType, &Light::decay, &Light::coneAngle,
      &Light::penumbraAngle, &Light::dropOff, &Light::barnDoor, &Light::barnDoorLeft, &Light::barnDoorRight,
      &Light::barnDoorTop, &Light::barnDoorBottom, &Light::useDecayRegions, &Light::startDistance1,
      &Light::endDistance1, &Light::startDistance2, &Light::endDistance2, &Light::startDistance3,
      &Light::endDistance3, &Light::iesFile, &Light::iesPowerMode, &Light::iesOwnShape, &Light::iesWidth,
      &Light::iesLength, &Light::iesHeight, &Light::iesDiameter, &Light::invisible, &Light::affectReflections,
      &Light::doubleSided, &Light::portal, &Light::isDisc, &Light::uSize, &Light::vSize, &Light::directional,
      &Light::texResolution, &Light::radius);
  // The sky settings live in a nested record of another type, so their member pointers need a call
  // of their own.
  changed += changedOf(x.sky, y.sky, z.sky, &LightParams::turbidity, &LightParams::ozone,
                       &LightParams::sizeMultiplier, &LightParams::skyModel, &LightParams::horizIllum,
                       &LightParams::colorMode, &LightParams::groundAlbedo, &LightParams::blendAngle,
                       &LightParams::horizonOffset, &LightParams::waterVapour, &LightParams::upVector,
                       &LightParams::useSunAngles, &LightParams::sunElevation, &LightParams::sunAzimuth);
  return changed;
}

// Records the edit without applying it. The stamp taken here is what mergeWith later measures the
// time between edits by.
LightChangeAction::LightChangeAction(zedx::TesmorCore* core, int32_t lightIndex, const LightEntry& before,
                                     const LightEntry& after, EditListener* listener)
    : core_(core),
      lightIndex_(lightIndex),
      before_(before),
      after_(after),
      listener_(listener),
      stamp_(actionStamp()) {}

// Keeps just the earlier state of the joining light, since redo derives its new state from after_.
// The name is rewritten for each light that joins, and snprintf cuts it to the size of the buffer.
void LightChangeAction::addGroupLight(int32_t lightIndex, zedx::MovableUID uid, const LightEntry& before) {
  group_.push_back({lightIndex, uid, before});
  std::snprintf(name_, sizeof name_, "Modify %d Lights", int(lightCount()));
}

// The one path by which redo and undo reach the scene. Core and listener may each be null; the
// listener comes last, when the scene already has the entry.
void LightChangeAction::apply(int32_t index, const LightEntry& entry) {
  if (core_) {
    core_->scene().changeLight(index, entry);
    core_->onSceneChanged(false, true);
  }
  if (listener_) listener_->lightApplied(index, entry);
}

int32_t LightChangeAction::redo() {
  apply(lightIndex_, after_);
  // Group lights take over the edited light's whole new entry, not just the setting that changed;
  // only the uid is put back to each light's own.
  LightEntry entry = after_;
  for (const GroupLight& light : group_) {
    entry.uid = light.uid;
    apply(light.index, entry);
  }
  return 0;
}

// Each light of a group goes back to its own state, the group's others after the
// edited one, in the order they joined.
int32_t LightChangeAction::undo() {
  apply(lightIndex_, before_);
  // No uid is replaced here, unlike in redo: each stored entry is passed on as it was recorded.
  for (const GroupLight& light : group_) apply(light.index, light.before);
  return 0;
}

// Returns 0 when the next edit has been absorbed and 1 when it must stay a separate step. A null
// or an action of another type fails the cast and gives 1.
int32_t LightChangeAction::mergeWith(const Action* next) {
  const auto* other = dynamic_cast<const LightChangeAction*>(next);
  if (!other || !withinMergeWindow(stamp_, other->stamp_) || other->after_.uid != after_.uid ||
      other->group_.size() != group_.size())
    return 1;
  // Allows one setting to change over the whole span. Intensity going 1, 2, 3 merges into one step
  // whose undo returns to 1, while intensity followed by colour counts 2 and stays apart.
  if (changedLightSettings(before_, after_, other->after_) > 1) return 1;
  after_ = other->after_;
  // before_ and the group's earlier states stay, so undo still returns to the start. The stamp
  // moves forward, so a long drag keeps merging while each step comes soon enough after the last.
  stamp_ = other->stamp_;
  return 0;
}

RecordResult LightUndoGroup::lightChange(UndoStack& stack, zedx::TesmorCore* core, int32_t lightIndex,
                                         const LightEntry& before, const LightEntry& after,
                                         EditListener* listener) {
  if (!open_)
    return recordEdit(stack, std::make_unique<LightChangeAction>(core, lightIndex, before, after, listener));
  // While the group is open, the first light creates the action and later ones join it. Of a later
  // light's after, just the uid is used.
  if (action_)
    action_->addGroupLight(lightIndex, after.uid, before);
  else
    action_ = std::make_unique<LightChangeAction>(core, lightIndex, before, after, listener);
  return RecordResult::kHeld;
}

RecordResult LightUndoGroup::close(UndoStack& stack) {
  // Cleared even when nothing was held, so the next light change is recorded at once; an empty
  // group leaves no undo step.
  open_ = false;
  if (!action_) return RecordResult::kNothing;
  return recordEdit(stack, std::move(action_));
}
