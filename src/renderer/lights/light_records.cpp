/*
 * Hands out, recycles and compares the scene's light records, with a few colour and text helpers
 * that touch no table state. An index comes from `allocate` and goes back through `remove`, which
 * resets the record but keeps it in its slot, marked deleted. `count` therefore spans deleted
 * records too, and a walk over the table has to test the flag itself. `buildLightGroups` does so
 * and relies on `lightRecordsEqual`; its groups are a snapshot of indices that stays as it was
 * until the next call.
 */
#include "renderer/lights/light_records.h"

#include <cmath>
#include <cstring>

#include "foundation/text_helpers.h"

namespace zedx {

namespace {

bool sameText(const ZUtils::RefString& a, const ZUtils::RefString& b) {
  return std::strcmp(a.text(), b.text()) == 0;
}

}  // namespace

// Looks only at the `light` part of the entries: `deleted` and `enabled` lie outside it, so
// callers filter on those themselves. Floats are compared exactly, without tolerance, and a NaN in
// one of them makes two distinct entries unequal even when one is a copy of the other. The address
// test on top answers true for an entry against itself, NaN or not. A new field of `Light` has to
// be added to the chain, or lights differing only in it would be grouped.
bool lightRecordsEqual(const LightEntry& ea, const LightEntry& eb) {
  if (&ea == &eb) return true;
  const Light& a = ea.light;
  const Light& b = eb.light;
  // Every field but iesFile: lights of equal profiles group whatever their file names.
  return a.type == b.type && a.color[0] == b.color[0] && a.color[1] == b.color[1] && a.color[2] == b.color[2] &&
         a.intensity == b.intensity && a.units == b.units && a.affectDiffuse == b.affectDiffuse &&
         a.affectSpecular == b.affectSpecular && a.diffuseContribution == b.diffuseContribution &&
         a.specularContribution == b.specularContribution && a.useGlobalLightLevel == b.useGlobalLightLevel &&
         a.shadows == b.shadows && a.shadowBias == b.shadowBias && a.areaShadows == b.areaShadows &&
         a.shapeShadows == b.shapeShadows && a.areaSpeculars == b.areaSpeculars &&
         a.shadowRadius == b.shadowRadius && a.useTexture == b.useTexture && sameText(a.texturePath, b.texturePath) &&
         a.textureSRGB == b.textureSRGB && LightParams::equals(a.sky, b.sky) && a.decayType == b.decayType &&
         a.decayStart == b.decayStart && a.nearAttenuation == b.nearAttenuation &&
         a.nearAttenuationStart == b.nearAttenuationStart && a.nearAttenuationEnd == b.nearAttenuationEnd &&
         a.farAttenuation == b.farAttenuation && a.farAttenuationStart == b.farAttenuationStart &&
         a.farAttenuationEnd == b.farAttenuationEnd && a.shadowShape == b.shadowShape &&
         a.shadowRadius1 == b.shadowRadius1 && a.shadowRadius2 == b.shadowRadius2 && a.overshoot == b.overshoot &&
         a.hotspot == b.hotspot && a.fallsize == b.fallsize && a.shapeType == b.shapeType &&
         a.rectAspect == b.rectAspect && a.falloffType == b.falloffType && a.decay == b.decay &&
         a.coneAngle == b.coneAngle && a.penumbraAngle == b.penumbraAngle && a.dropOff == b.dropOff &&
         a.barnDoor == b.barnDoor && a.barnDoorLeft == b.barnDoorLeft && a.barnDoorRight == b.barnDoorRight &&
         a.barnDoorTop == b.barnDoorTop && a.barnDoorBottom == b.barnDoorBottom &&
         a.useDecayRegions == b.useDecayRegions && a.startDistance1 == b.startDistance1 &&
         a.endDistance1 == b.endDistance1 && a.startDistance2 == b.startDistance2 &&
         a.endDistance2 == b.endDistance2 && a.startDistance3 == b.startDistance3 &&
         a.endDistance3 == b.endDistance3 && a.iesPowerMode == b.iesPowerMode && a.iesOwnShape == b.iesOwnShape &&
         a.iesShape == b.iesShape && a.iesWidth == b.iesWidth && a.iesLength == b.iesLength &&
         a.iesHeight == b.iesHeight && a.iesDiameter == b.iesDiameter && a.invisible == b.invisible &&
         a.affectReflections == b.affectReflections && a.noDecay == b.noDecay && a.doubleSided == b.doubleSided &&
         a.portal == b.portal && a.isDisc == b.isDisc && a.uSize == b.uSize && a.vSize == b.vSize &&
         a.directional == b.directional && a.ignoreLightNormals == b.ignoreLightNormals &&
         a.hasTextureMaterial == b.hasTextureMaterial && a.texResolution == b.texResolution &&
         a.radius == b.radius;
}

int32_t LightTable::allocate() {
  ++liveCount_;
  int32_t index;
  if (freeList_.count() == 0) {
    index = nextUnused_++;
    highest_ = index;
  } else {
    // Taken from the end, where `remove` appends: after freeing 3 and then 5, the next two calls
    // give 5 and 3.
    index = freeList_[freeList_.count() - 1];
    freeList_.setCount(freeList_.count() - 1);
    if (index > highest_) highest_ = index;
  }
  // Only a never-used index gets here; a recycled one still has its record. The table stores
  // pointers, so growing it leaves existing records in place and references to them stay valid.
  if (index >= records_.count()) {
    const int32_t old = records_.count();
    records_.setCount(index + 1);
    for (int32_t i = old; i <= index; ++i) records_[i] = new LightEx;
  }
  records_[index]->entry.deleted = false;
  return index;
}

// Static, so it can't reach `shapeToLight`. It overwrites `shapeInstance`, so the map entry has to
// be erased beforehand, while the id is still known.
void LightTable::reset(LightEx& r) {
  initLightEntry(r.entry);
  r.name = ZUtils::RefString("");
  r.shapeInstance = -1;
  r.transform = ZUtils::Transform();
  r.gpuIndex = -1;
  r.iesProfile.reset();
  r.lightTexture.reset();
  r.materialId = kNoLightMaterial;
  r.freeSunCachedData();
  r.dirty = true;
}

bool LightTable::remove(int32_t index) {
  LightEx* r = find(index);
  if (!r || r->entry.deleted) return false;
  // Has to come before `reset`, which sets the id to -1 and would leave the map pointing at a
  // freed index.
  if (r->shapeInstance != -1) shapeToLight.erase(r->shapeInstance);
  reset(*r);
  // Set after `reset`, because that initialises the entry again.
  r->entry.deleted = true;
  freeList_.append(index);
  --liveCount_;
  return true;
}

// The table owns its records, so pointers obtained earlier dangle after this. Numbering starts
// again at 0.
void LightTable::clear() {
  for (LightEx* r : records_) delete r;
  records_.clear();
  liveCount_ = 0;
  nextUnused_ = 0;
  highest_ = -1;
  freeList_.clear();
  shapeToLight.clear();
  groups.clear();
}

// Quadratic or worse in the number of lights. With equal lights at 0, 2 and 3, index 0 opens {0,
// 2}, index 2 finds itself there, and index 3 joins by equality, giving {0, 2, 3}. A light without
// an equal gets no group.
void buildLightGroups(LightGroups& groups, const LightTable& table) {
  for (auto& g : groups) g.clear();
  groups.clear();
  const int32_t n = table.count();
  for (int32_t i = 0; i < n; ++i) {
    const LightEx* li = table[i];
    if (li->entry.deleted) continue;
    bool placed = false;
    for (auto& g : groups) {
      if (g.size() < 2) continue;
      // Tested before equality: the second member was stored when the pair was opened, and would
      // otherwise be appended again on its own turn.
      if (g[0] == i || g[1] == i) {
        placed = true;
        break;
      }
      if (lightRecordsEqual(table[g[0]]->entry, li->entry)) {
        g.push_back(i);
        placed = true;
        break;
      }
    }
    if (placed) continue;
    for (int32_t k = i + 1; k < n; ++k) {
      const LightEx* lk = table[k];
      if (!lk->entry.deleted && lightRecordsEqual(lk->entry, li->entry)) {
        groups.push_back({i, k});
        // Stops at the first match; further equals join on their own turns, which keeps each group
        // in ascending order.
        break;
      }
    }
  }
}

// Converts in place, so a second call would convert twice. Values above 1 are not clamped and take
// the power branch.
void srgbToLinear(float color[3]) {
  for (int i = 0; i < 3; ++i) {
    const float c = color[i];
    color[i] = c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
}

// The bounds are uneven: exactly 1000 or 1024 stays plain, exactly a million or 2^20 takes its
// suffix, and exactly 1000000000 prints as "1000.00 million". Negative values match no branch and
// print unscaled.
int formatQuantity(char* buffer, int size, int64_t value, bool decimal) {
  double v = static_cast<double>(value);
  const char* suffix = "";
  if (decimal) {
    if (value > 1000000000) {
      v /= 1e9, suffix = " billion";
    } else if (value >= 1000000) {
      v /= 1e6, suffix = " million";
    } else if (value > 1000) {
      v /= 1000.0, suffix = " thousand";
    }
  } else {
    if (value > (int64_t{1} << 30)) {
      v /= double(int64_t{1} << 30), suffix = " G";
    } else if (value >= (int64_t{1} << 20)) {
      v /= double(int64_t{1} << 20), suffix = " M";
    } else if (value > 1024) {
      v /= 1024.0, suffix = " K";
    }
  }
  return formatString(buffer, size, "%.2lf%s", v, suffix);
}

// Two nulls are equal, but null and "" are not; the checks keep null away from `strcmp`.
bool strEqual(const char* a, const char* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return std::strcmp(a, b) == 0;
}

}  // namespace zedx
