/*
 * Cuts one sphere or disc at an axis-aligned plane into the boxes of its two sides, as the tree
 * build needs for each record a split plane crosses, and instantiates the tree with its default
 * block sizes.
 */
#include "import/meshfile/sd_sphere_tree.h"

#include <cmath>

#include "import/meshfile/sd_sphere_tree_impl.h"

namespace ZUtils {

SDSphereCut cutSphere(const float centre[3], float radius, const float* discNormal, int axis, float plane,
                      const SDBuildRecord& record) {
  const float d = plane - centre[axis];
  const bool centreLeft = d > 0;
  SDBox inner, outer;  // the part holding the centre, and the other one
  if (!discNormal) {
    // The far side is a cap, no wider than the circle in the plane: radius 5 cut 3 from the centre
    // gives u = 4.
    float u2 = radius * radius - d * d;
    float u = u2 > 0 ? std::sqrt(u2) : 0.0f;
    for (int i = 0; i < 3; ++i) {
      inner.min[i] = centre[i] - radius;
      inner.max[i] = centre[i] + radius;
      outer.min[i] = centre[i] - u;
      outer.max[i] = centre[i] + u;
    }
    if (centreLeft) {
      inner.max[axis] = plane;
      outer.min[axis] = plane;
      outer.max[axis] = centre[axis] + radius;
    } else {
      inner.min[axis] = plane;
      outer.min[axis] = centre[axis] - radius;
      outer.max[axis] = plane;
    }
  } else {
    const float* n = discNormal;
    for (int i = 0; i < 3; ++i) {
      int j = (i + 1) % 3, k = (i + 2) % 3;
      // A disc with unit normal n reaches radius * sqrt(1 - n[i]^2) along axis i, so a normal
      // along z gives no extent in z.
      float extent = radius * std::sqrt(n[j] * n[j] + n[k] * n[k]);
      float cut = std::fabs(d) < radius ? extent : 0.0f;
      inner.min[i] = centre[i] - extent;
      inner.max[i] = centre[i] + extent;
      outer.min[i] = centre[i] - cut;
      outer.max[i] = centre[i] + cut;
    }
    if (centreLeft) {
      inner.max[axis] = plane;
      outer.min[axis] = plane;
    } else {
      inner.min[axis] = plane;
      outer.max[axis] = plane;
    }
  }
  for (SDBox* part : {&inner, &outer}) {
    for (int i = 0; i < 3; ++i) {
      // Earlier cuts already narrowed the record's box, and the part must stay inside it.
      part->min[i] = std::max(part->min[i], record.min[i]);
      part->max[i] = std::min(part->max[i], record.max[i]);
    }
  }
  SDSphereCut cut;
  cut.left = centreLeft ? inner : outer;
  cut.right = centreLeft ? outer : inner;
  // Equality keeps a part of zero thickness; only an inverted one is dropped.
  cut.hasLeft = cut.left.min[axis] <= cut.left.max[axis];
  cut.hasRight = cut.right.min[axis] <= cut.right.max[axis];
  return cut;
}

template class SDSphereTree<SDSphere, kSphereTreeBlockSize, kSphereTreeBlockSize>;
template class SDSphereBuildThread<SDSphere, kSphereTreeBlockSize, kSphereTreeBlockSize>;

}  // namespace ZUtils
