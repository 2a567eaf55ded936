// The gizmo's mouse handling: hover highlight, press, the drags that move, rotate and
// scale the selection (or move pivots), release, and the placement marker.
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <algorithm>
#include <cmath>

#include "renderer/scene/gizmo_manager.h"
#include "renderer/scene/gizmo_maths.h"
#include "renderer/scene/material_ref.h"

namespace zedx {

using namespace gizmo_maths;

namespace {

// Turns pointer positions into edits of the selection. Hovering picks the active handle, and a
// press drags whichever handle the last hover left active; with no handle, the press starts a
// selection rectangle. Each drag step recomputes the whole change since the press from the start
// position, rotation and pixel, then applies only the difference from appliedDrag to the scene.
// The translate, rotate and scale drags share a view ray and a plane through the gizmo, and a call
// at the press pixel must come first because it records the grab offset or start angle. An active
// placement marker takes the mouse before any of this.
constexpr float kPi = 3.14159265358979323846f;

bool isIdentity(const Transform& t) { return t == Transform{}; }

// Zero counts as positive, so a product of signs does not collapse to 0 when the pointer or an
// axis component has not moved.
float signOf(float v) { return v >= 0 ? 1.0f : -1.0f; }

// The increment T·A⁻¹ in double precision; false when A is singular.
bool incrementOf(const Transform& t, const Transform& a, Transform& out) {
  double m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c][r] = at(a.m.v[c], r);
  // Entry (row r, column c) of the mathematical matrix is m[c][r].
  auto e = [&](int r, int c) { return m[c][r]; };
  // Cofactor expansion along the first row. The same cofactors, transposed and divided by det,
  // give the inverse below.
  const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                     e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                     e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  // An exact zero would divide by zero; a NaN or infinite determinant is refused too, and out is
  // then left unwritten.
  if (det == 0 || !std::isfinite(det)) return false;
  double inv[3][3];  // inv[r][c]
  inv[0][0] = (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) / det;
  inv[0][1] = (e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2)) / det;
  inv[0][2] = (e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1)) / det;
  inv[1][0] = (e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2)) / det;
  inv[1][1] = (e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0)) / det;
  inv[1][2] = (e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2)) / det;
  inv[2][0] = (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0)) / det;
  inv[2][1] = (e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1)) / det;
  inv[2][2] = (e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0)) / det;
  const double off[3] = {a.offs.x, a.offs.y, a.offs.z};
  Transform ainv;
  double io[3];
  // The inverse of x -> A·x + o is x -> A⁻¹·x - A⁻¹·o, hence the negated product.
  for (int r = 0; r < 3; ++r) io[r] = -(inv[r][0] * off[0] + inv[r][1] * off[1] + inv[r][2] * off[2]);
  for (int c = 0; c < 3; ++c) ainv.m.v[c] = {float(inv[0][c]), float(inv[1][c]), float(inv[2][c])};
  ainv.offs = {float(io[0]), float(io[1]), float(io[2])};
  // Applying out after a gives t. With a scale of 2 already applied and a wanted total of 3, the
  // increment is 1.5; with offsets of 2 and 5 it is a move of 3.
  out.m = t.m * ainv.m;
  out.offs = add(t.m * ainv.offs, t.offs);
  return isFiniteTransform(out);
}

}  // namespace

// Builds the unit world direction through a pixel. The camera looks along its negative third
// column, and pixel y grows downwards, so it is flipped.
bool GizmoManager::pixelRay(int32_t x, int32_t y, Vector& d) const {
  if (viewportWidth <= 0) return false;
  // The size of one pixel at unit distance, with the field of view measured across the width. At
  // 90 degrees and 800 pixels k is 1/400, so a pixel 400 to the right of the centre lies 45
  // degrees off the view direction. The same k serves both directions, which assumes square
  // pixels.
  const float k = std::tan(fieldOfView / 2) / (float(viewportWidth) * 0.5f);
  const float px = float(x - viewportWidth / 2) * k, py = float(viewportHeight / 2 - y) * k;
  d = normalize(sub(add(mul(camera.m.v[0], px), mul(camera.m.v[1], py)), camera.m.v[2]));
  return true;
}

// Intersects the pixel's ray with the plane through gizmoPosition. n must have unit length for the
// distance to be right; out is written only on success.
bool GizmoManager::intersectViewRayWithPlane(int32_t x, int32_t y, const Vector& n, Vector& out) const {
  Vector d;
  if (!pixelRay(x, y, d)) return false;
  const float v = dot(d, n);
  // A ray almost parallel to the plane would meet it at a huge, unstable distance.
  if (std::fabs(v) <= 1e-6f) return false;
  const Vector& c = camera.offs;
  const float t = (dot(n, gizmoPosition) * dot(n, n) - dot(n, c)) / v;
  // Rejects hits behind the camera; the negated comparison also rejects NaN.
  if (!(t > 0)) return false;
  out = add(c, mul(d, t));
  return true;
}

// Chooses the drag plane for a handle and returns true when movement is confined to axis. The
// plane handles and the view-plane handles (7 and 19) return false and leave axis untouched.
// Translate and scale handles share the cases, 12 apart.
bool GizmoManager::handleGeometry(Vector& axis, Vector& n) const {
  const Vector& c0 = gizmoRotation.v[0];
  const Vector& c1 = gizmoRotation.v[1];
  const Vector& c2 = gizmoRotation.v[2];
  const Vector& b = camera.m.v[2];
  // Both candidate planes contain the dragged axis. The one facing the camera more directly wins,
  // since a plane seen edge-on would turn a small pointer move into a large jump; a tie keeps the
  // first.
  auto pick = [&](const Vector& first, const Vector& second) {
    return std::fabs(dot(second, b)) > std::fabs(dot(first, b)) ? second : first;
  };
  switch (activeHandle) {
    case 1: case 13: axis = c0; n = pick(c2, c1); return true;
    case 2: case 14: axis = c1; n = pick(c2, c0); return true;
    case 3: case 15: axis = c2; n = pick(c0, c1); return true;
    case 4: case 16: n = c2; return false;
    case 5: case 17: n = c1; return false;
    case 6: case 18: n = c0; return false;
    case 7: case 19: n = b; return false;
    default: return true;
  }
}

// Moves gizmoPosition only; onMouse clamps it and derives the offset to apply to the objects.
void GizmoManager::translateDrag(int32_t x, int32_t y) {
  Vector a, n;
  const bool axisDrag = handleGeometry(a, n);
  const bool atStart = x == dragStartPixel[0] && y == dragStartPixel[1];
  // This variant walks the axis one pixel at a time from the drag's start position, so the result
  // depends on the total pointer travel and not on how many mouse events delivered it.
  if (settings.altTranslator && activeHandle >= 1 && activeHandle <= 3) {
    Vector p = dragStartPosition;
    const float e = std::tan(fieldOfView / 2) / (float(viewportWidth) * 0.5f);
    const Vector& r = camera.m.v[0];
    const Vector& u = camera.m.v[1];
    const Vector& b = camera.m.v[2];
    int32_t steps;
    float sign;
    // Uses the screen direction, vertical or horizontal, in which the axis shows its larger
    // component. The sign makes the gizmo follow the pointer along that direction.
    if (std::fabs(dot(a, u)) > std::fabs(dot(a, r))) {
      steps = std::abs(dragStartPixel[1] - y);
      sign = signOf(float(dragStartPixel[1] - y)) * signOf(dot(a, u));
    } else {
      steps = std::abs(x - dragStartPixel[0]);
      sign = signOf(float(x - dragStartPixel[0])) * signOf(dot(a, r));
    }
    for (int32_t i = 0; i < steps; ++i) {
      const Vector v = sub(p, camera.offs);
      const float l = length(v);
      if (l <= 0) break;
      const Vector w = mul(v, 1 / l);
      const float k = std::fabs(dot(w, a));
      // The sine of the angle between the view ray and the axis. The lower bound keeps the
      // division finite when the axis points straight at the camera.
      const float s = std::clamp(std::sqrt(std::max(0.0f, 1 - k * k)), 0.001f, 1.0f);
      // Depth times the size of a pixel, divided by the foreshortening: at depth 10 with e 0.0025
      // and s 0.5, one pixel moves 0.05. Depth is measured again at each step because the gizmo
      // moves nearer or farther.
      p = add(p, mul(a, (-dot(w, b)) * l * e * sign / s));
    }
    gizmoPosition = p;
    return;
  }
  Vector hit;
  if (!intersectViewRayWithPlane(x, y, n, hit)) return;
  const Vector& p = gizmoPosition;
  if (atStart) {
    // Remembers where the gizmo was grabbed, so that its centre does not jump to the pointer on
    // the first move.
    grabOffset = axisDrag ? mul(a, dot(sub(p, hit), a)) : sub(p, hit);
    return;
  }
  // With the gizmo at 10 on its axis and the press at 12, grabOffset is -2; a pointer at 15 puts
  // the gizmo at 13, and repeating the call leaves it there.
  gizmoPosition = axisDrag ? add(add(p, mul(a, dot(sub(hit, p), a))), grabOffset) : add(hit, grabOffset);
}

// Returns the total rotation since the press and updates the angles of the drawn arc. The axes
// come from dragStartRotation because gizmoRotation itself turns during a local drag.
Matrix GizmoManager::rotateDrag(int32_t x, int32_t y) {
  Matrix rotation;
  const Matrix& s = dragStartRotation;
  const Vector& r = camera.m.v[0];
  const Vector& u = camera.m.v[1];
  const Vector& b = camera.m.v[2];
  Vector n, e;
  // n is the axis to turn about and e the direction that counts as angle 0. Handles 11 and 12 work
  // in the camera's frame.
  switch (activeHandle) {
    case 8: n = s.v[0]; e = neg(s.v[2]); break;
    case 9: n = s.v[1]; e = s.v[0]; break;
    case 10: n = s.v[2]; e = s.v[0]; break;
    case 11: case 12: n = b; e = r; break;
    default: return rotation;
  }
  const Vector& p = gizmoPosition;
  Vector h0;
  const bool startHit = intersectViewRayWithPlane(dragStartPixel[0], dragStartPixel[1], n, h0);
  const bool atStart = x == dragStartPixel[0] && y == dragStartPixel[1];
  if (atStart && activeHandle != 12 && startHit) {
    const Vector w0 = normalize(sub(h0, p));
    float angle = std::acos(std::clamp(dot(w0, e), -1.0f, 1.0f));
    // acos covers only half a turn, so the side of e decides the rest: a press a quarter turn
    // clockwise of e gives 90 degrees and becomes 270.
    if (dot(w0, cross(n, e)) < 0) angle = 2 * kPi - angle;
    rotatorStartAngle = angle;
    startAngle = angle;
  }
  const float k = settings.rotatorSensitivity;
  bool found = false;
  float theta = 0;
  Vector trackAxis;
  if (settings.altRotator && activeHandle != 12) {
    int px, py;
    ViewParams view = scene->view.params;
    if (projectToPixel(view, {p.x, p.y, p.z}, &px, &py)) {
      const int dx = dragStartPixel[0] - px, dy = dragStartPixel[1] - py;
      const float l = std::sqrt(float(dx * dx + dy * dy));
      // A press on the gizmo's own pixel gives no direction to turn along.
      if (l > 0) {
        // Takes the pointer travel along the tangent of the circle through the press pixel, at
        // rotatorSensitivity degrees per pixel; moving straight towards or away from the centre
        // gives 0.
        theta = ((-float(dx) / l * k) * float(dragStartPixel[1] - y) + (float(dy) / l * k) * float(x - dragStartPixel[0])) *
                kPi / 180.0f;
        if (dot(n, b) < 0) theta = -theta;
        found = true;
      }
    }
  } else {
    Vector h1;
    if (startHit && intersectViewRayWithPlane(x, y, n, h1)) {
      found = true;
      const Vector w0 = normalize(sub(h0, p)), w1 = normalize(sub(h1, p));
      if (activeHandle != 12) {
        // Rounding can push the dot product of two unit vectors just past 1, where acos returns
        // NaN; hence the clamp.
        theta = std::acos(std::clamp(dot(w0, w1), -1.0f, 1.0f));
        if (dot(cross(n, w0), w1) < 0) theta = -theta;
      } else {
        const float rho = screenScale.v[0].x * 70.0f;
        // Lifts a plane hit onto a dome in camera axes: the centre maps to (0, 0, 1), and
        // distances of rho or more map to the rim with z = 0.
        auto sphere = [&](const Vector& h) {
          const float L = rho > 0 ? std::clamp(length(sub(h, p)) / rho, 0.0f, 1.0f) : 1.0f;
          const Vector w = normalize(sub(h, p));
          return normalize(Vector{dot(w, r) * L, dot(w, u) * L, 1 - L * L});
        };
        const Vector q0 = sphere(h0), q1 = sphere(h1);
        const float q = dot(q0, q1);
        // Nearly equal points have a cross product too short to give a reliable axis, so they
        // count as no turn.
        if (q > 0.999f) {
          theta = 0;
        } else if (settings.altRotator) {
          const float dy = float(dragStartPixel[1] - y), dx = float(x - dragStartPixel[0]);
          theta = std::sqrt(dy * dy + dx * dx) * k * kPi / 180.0f;
        } else if (std::fabs(q) < 1e-6f) {
          theta = kPi / 2;
        } else {
          theta = std::acos(std::clamp(q, -1.0f, 1.0f));
        }
        trackAxis = normalize(cross(q0, q1));
      }
    }
  }
  if (!found) return rotation;
  if (theta != 0) {
    const Matrix c{{r, u, b}};
    switch (activeHandle) {
      case 8: rotation = rotationX(theta); break;
      case 9: rotation = rotationY(theta); break;
      case 10: rotation = rotationZ(theta); break;
      // The turn is expressed in camera axes. The camera's columns are orthonormal, so the
      // transpose is the inverse and the product is the same turn in world axes.
      case 11: rotation = c * rotationZ(theta) * transpose(c); break;
      default: rotation = c * axisAngleMatrix(trackAxis, theta) * transpose(c); break;
    }
  }
  if (localSpace == 1) {
    // A world rotation multiplies from the left, a rotation about the gizmo's own axes from the
    // right.
    if (activeHandle >= 11) {
      gizmoRotation = rotation * s;
    } else {
      gizmoRotation = s * rotation;
      // The arc is measured from axes that have now turned by theta, so its start moves back to
      // stay in place: a press at 90 degrees and a turn of 30 give a start of 60 and an end of 90.
      rotatorStartAngle = wrapAngle(startAngle - theta);
    }
  }
  if (activeHandle != 12) {
    rotatorEndAngle = wrapAngle(theta + rotatorStartAngle);
    uploadGlobals();
  }
  return rotation;
}

Matrix GizmoManager::scaleDrag(int32_t x, int32_t y) {
  Matrix scale;
  Vector a, n;
  const bool axisDrag = handleGeometry(a, n);
  Vector hit;
  const Vector& p = gizmoPosition;
  if (intersectViewRayWithPlane(x, y, n, hit)) {
    if (x == dragStartPixel[0] && y == dragStartPixel[1]) {
      grabOffset = axisDrag ? mul(a, dot(sub(hit, p), a)) : sub(hit, p);
    } else {
      const float rho = screenScale.v[0].x * 70.0f;
      const Vector& g = grabOffset;
      float f = 0;
      if (axisDrag) {
        const Vector v = sub(mul(a, dot(sub(hit, p), a)), g);
        // Travel of one rho away from the grab side adds 1. With rho 2, a press at 1.5 and the
        // pointer at 2.5, f is 0.5 and the factor 1.5.
        f = rho != 0 ? length(v) * signOf(dot(g, v)) / rho : 0.0f;
      } else if (activeHandle == 19) {
        f = settings.altScaler ? float(dragStartPixel[1] - y) / 70.0f : float(x - dragStartPixel[0]) / 70.0f;
      } else {
        const Vector h = sub(hit, p);
        f = rho != 0 ? (length(h) * signOf(dot(g, h)) - length(g)) / rho : 0.0f;
      }
      f += 1;
      // Replaces shrinking factors by 1 / (2 - f), which meets 1 smoothly and stays above 0: 0
      // becomes 0.5 and -1 becomes a third.
      if (settings.altScaler && f < 1) f = -1 / (f - 2);
      float* diag[3] = {&scale.v[0].x, &scale.v[1].y, &scale.v[2].z};
      switch (activeHandle) {
        case 13: *diag[0] = f; break;
        case 14: *diag[1] = f; break;
        case 15: *diag[2] = f; break;
        case 16: *diag[0] = *diag[1] = f; break;
        case 17: *diag[0] = *diag[2] = f; break;
        case 18: *diag[1] = *diag[2] = f; break;
        case 19: *diag[0] = *diag[1] = *diag[2] = f; break;
        default: break;
      }
    }
  }
  scaleFactors = {scale.v[0].x, scale.v[1].y, scale.v[2].z};
  return scale;
}

// Gives the old handle its own palette entry back and the new one a hover entry. activeHandle
// changes even without a structure to recolour, since onMouse reads it to choose the drag.
void GizmoManager::setHighlightedHandle(int32_t h) {
  if (h == activeHandle) return;
  const int32_t old = activeHandle;
  activeHandle = h;
  changed = 1;
  TLASWrapper* tlas = scene->gizmoTLAS;
  if (!tlas) return;
  if (old != 0) {
    const int32_t instance = handleInstance(old);
    if (instance >= 0) tlas->setInstanceFlags(instance, encodeMaterialRef(handlePalette(old)));
  }
  if (h != 0) {
    const int32_t instance = handleInstance(h);
    if (instance < 0) return;
    const int32_t hover = h == 12 ? 8 : paletteColour(handlePalette(h)).w >= 1 ? 0 : 12;
    tlas->setInstanceFlags(instance, encodeMaterialRef(hover));
  }
}

// Returns true whenever placement is active, so the caller stops there even for a pointer outside
// the viewport, where out stays unchanged.
bool GizmoManager::trackPlacementCursor(int32_t x, int32_t y, Transform& out) {
  if (!placementActive) return false;
  const int32_t w = viewportWidth, h = viewportHeight;
  if (x < 0 || y < 0 || x >= w || y >= h) return true;
  const int32_t x0 = x - std::min(x, 2), x1 = std::min(x + 2, w - 1);
  const int32_t y0 = y - std::min(y, 2), y1 = std::min(y + 2, h - 1);
  ZE::Table<HitRecord> hits;
  scene->findHitsInRect(hits, x0, x1, y0, y1, 0);
  const int32_t rowLength = x1 - x0 + 1;
  // The block of up to 5 by 5 pixels is cut at the viewport's edges, so the centre's index varies:
  // x = 1, y = 10 in a large viewport gives rows of 4 and index 2 * 4 + 1 = 9.
  const int at = (y - y0) * rowLength + (x - x0);
  Matrix rotation;
  Vector point;
  if (at < hits.count() && hits[at].id != -1) {
    const HitRecord& centre = hits[at];
    const Vector d{centre.direction[0], centre.direction[1], centre.direction[2]};
    point = add(camera.offs, mul(d, centre.distance));
    if (placementAligns) {
      Vector sum;
      for (const HitRecord& r : hits)
        if (r.id == centre.id) sum = add(sum, Vector{r.normal[0], r.normal[1], r.normal[2]});
      const Vector n = normalize(sum);
      const Vector up = scene->view.params.upAxis == 1 ? Vector{0, 0, 1} : Vector{0, 1, 0};
      // quaternionToMatrix builds the inverse rotation, so the order of n and up matters here:
      // swapping them would tilt the marker the other way.
      const QuaternionWXYZ q = rotationBetween(n, up);
      rotation = quaternionToMatrix(q.w, q.x, q.y, q.z);
    }
  }
  const Matrix s = screenScaleAt(point);
  // The screen scale goes to the drawn marker alone; the transform handed back holds just rotation
  // and position.
  for (int32_t instance : placementInstances) placeInstance(instance, s * rotation, point);
  out.m = rotation;
  out.offs = point;
  changed = 1;
  return true;
}

// Returns true when a drag step was applied or placement took the mouse. A release returns false
// but still delivers the drag's total in outTransform.
bool GizmoManager::onMouse(int32_t x, int32_t y, bool down, int32_t selectionMode, Transform& outTransform,
                           uint8_t& outWorldSpace, IdList& removed, IdList& added) {
  if (trackPlacementCursor(x, y, outTransform)) return true;
  if (mode == 0) return false;
  // Press and release are edges against the previous call, so this block runs once per change of
  // the button.
  if (uint8_t(down) != buttonWasDown) {
    if (down) {
      if (activeHandle != 0 && !settings.highlightMoves) {
        highlightSuppressed = 1;
        uploadGlobals();
      }
      dragStartPosition = gizmoPosition;
      dragStartRotation = gizmoRotation;
      dragStartPixel[0] = x;
      dragStartPixel[1] = y;
      appliedDrag = Transform{};
    } else {
      if (highlightSuppressed) {
        highlightSuppressed = 0;
        uploadGlobals();
      }
      if (!(scaleFactors == Vector{1, 1, 1})) {
        scaleFactors = {1, 1, 1};
        updateInstances();
      }
      if (mode == 3) {
        refresh();
        rotatorStartAngle = rotatorEndAngle = startAngle = 0;
        uploadGlobals();
      }
      if (activeHandle == 0) {
        commitPreselection(selectionMode, removed, added);
        if (rect.x1 > rect.x0 || rect.y1 > rect.y0) {
          rect.clamp(x, x, y, y);
          uploadGlobals();
        }
      }
      outTransform = appliedDrag;
      // Those two handles yield world rotations even in local space, and the caller has to be
      // told. This must happen before the hover step below, which a release also reaches, replaces
      // activeHandle.
      if ((activeHandle == 11 || activeHandle == 12) && localSpace == 1) outWorldSpace = 1;
    }
    buttonWasDown = down ? 1 : 0;
    changed = 1;
  }
  if (down && activeHandle != 0) {
    Transform t;
    if (mode == 2 || mode == 5) {
      translateDrag(x, y);
      gizmoPosition = {std::clamp(gizmoPosition.x, -100000.0f, 100000.0f),
                       std::clamp(gizmoPosition.y, -100000.0f, 100000.0f),
                       std::clamp(gizmoPosition.z, -100000.0f, 100000.0f)};
      Vector d = sub(gizmoPosition, dragStartPosition);
      // Expresses the world offset in the gizmo's axes: with the first axis along world y, a move
      // of (0, 5, 0) becomes (5, 0, 0).
      if (localSpace == 1)
        d = {dot(d, gizmoRotation.v[0]), dot(d, gizmoRotation.v[1]), dot(d, gizmoRotation.v[2])};
      t.offs = d;
    } else if (mode == 3) {
      t.m = rotateDrag(x, y);
    } else if (mode == 4) {
      t.m = scaleDrag(x, y);
    }
    // Back at the start (a full turn, the press pixel): undo what the drag applied so far.
    if (isIdentity(t) && isIdentity(appliedDrag)) return false;
    Transform increment;
    // A singular step (a factor of 0) applies nothing and keeps what was applied: the next
    // increment would otherwise invert a zero determinant.
    if (std::fabs(determinant(t.m)) == 0.0f) return false;
    if (!incrementOf(t, appliedDrag, increment)) return false;
    const int32_t local = (activeHandle == 11 || activeHandle == 12) ? 0 : localSpace;
    if (mode == 5)
      scene->movePivots(nullptr, increment.offs, local);
    else
      scene->moveObjects(nullptr, increment, local);
    // Recorded only after the scene has taken the increment, so a refused step is made up by the
    // next successful one.
    appliedDrag = t;
    updateInstances();
    return true;
  }
  if (down) {
    if (x == dragStartPixel[0] && y == dragStartPixel[1]) return false;
    // Saved before the rectangle changes, so the former extent is still available to the
    // preselection update.
    previousRect = rect;
    rect.clamp(x, dragStartPixel[0], y, dragStartPixel[1]);
    if (selectionMode == kSelectReplace && !scene->instanceSelection.empty()) updateSelectionHighlight(false);
    updatePreselection(false, selectionMode);
    changed = 1;
    uploadGlobals();
    return false;
  }
  int32_t handle = 0;
  bool overGizmo = false;
  if (mode != 1) {
    const HitRecord hit = scene->findHitAtPixel(x, y, 1);
    // The pointer may be over a gizmo instance that maps to no handle, so this is tracked apart
    // from handle.
    overGizmo = hit.id >= 0;
    if (overGizmo) handle = handleOfInstance(hit.id);
  }
  setHighlightedHandle(handle);
  rect.clamp(x, x, y, y);
  updatePreselection(overGizmo, kSelectReplace);
  return false;
}

}  // namespace zedx
