/*
 * Reads an object's own visibility and searches its ancestors for a hidden one.
 */
#include "import/alembic/format/geom/visibility.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

const char kVisibilityPropertyName[] = "visible";

ICharProperty GetVisibilityProperty(const IObject& object) {
  ICompoundProperty properties = object.getProperties();
  const AbcA::PropertyHeader* header = properties.getPropertyHeader(kVisibilityPropertyName);
  // A property of that name but another type is treated as absent.
  if (!header || !ICharProperty::matches(*header)) return ICharProperty();
  return ICharProperty(properties, kVisibilityPropertyName);
}

ObjectVisibility GetVisibility(const IObject& object, const ISampleSelector& selector) {
  ICharProperty property = GetVisibilityProperty(object);
  if (!property || property.getNumSamples() == 0) return kVisibilityDeferred;
  const int8_t value = property.getValue(selector);
  if (value == kVisibilityHidden) return kVisibilityHidden;
  if (value == kVisibilityVisible) return kVisibilityVisible;
  // Any byte other than the hidden and visible values counts as deferred.
  return kVisibilityDeferred;
}

bool IsAncestorInvisible(const IObject& object, const ISampleSelector& selector) {
  // Starts at the object itself and ends at the first invalid parent. A visible object does not
  // stop the search, so it still counts as invisible below a hidden one.
  for (IObject current = object; current.valid(); current = current.getParent())
    if (GetVisibility(current, selector) == kVisibilityHidden) return true;
  return false;
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
