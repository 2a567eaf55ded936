#pragma once

// The "visible" property an object may carry (a signed byte per sample: -1 deferred to
// the parent, 0 hidden, 1 visible).

#include "import/alembic/format/geom/geom_basics.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

extern const char kVisibilityPropertyName[];

// Invalid when the object has no such property (or one of another type).
ICharProperty GetVisibilityProperty(const IObject& object);
// kVisibilityDeferred when the object has no visibility property.
ObjectVisibility GetVisibility(const IObject& object, const ISampleSelector& selector = ISampleSelector());
// True when the object or an object above it is hidden at the sample.
bool IsAncestorInvisible(const IObject& object, const ISampleSelector& selector = ISampleSelector());

}  // namespace v11
}  // namespace Alembic::AbcGeom
