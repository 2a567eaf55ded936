/*
 * Samples one light record from a shading point and evaluates the same record when a ray has hit
 * it. sampleLight switches on the type in the low four bits of typeAndFlags and returns a
 * direction, distance, value and pdf per solid angle, where an early return means no light
 * arrives. evalLightHit gives the radiance and the pdf sampleLight would have used for a given
 * direction, so the two must make the same choices of strategy, thresholds and areas. The shaping
 * factors (spot cone, doors, decay regions, beams, profiles, projectors) multiply the value, while
 * the rectangle helpers map between points, uv and solid angle. No state is kept between calls:
 * everything comes from the record, the arguments and the optional patterns, and a null patterns
 * pointer must be handled wherever it is used.
 */
#include "renderer/shaders/lightsampling/light_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zedx {

// Declared ahead of the unnamed namespace because maxBeamFactor calls it before its definition; a
// declaration inside that namespace would name a different function.
float maxSpotFactor(const HLSLLightData& l, float cosAngle);

namespace {

using swd::float3;

constexpr float kPi = 3.14159265f;
constexpr float kFar = 1e30f;

// A zero vector becomes +z instead of NaN, so a record with an empty axis still yields a usable
// direction.
float3 unit(const float3& v) {
  const float l = swd::length(v);
  return l > 0 ? v / l : float3{0.0f, 0.0f, 1.0f};
}

// Any two unit vectors completing n to a frame.
void frameOf(const float3& n, float3& t, float3& b) {
  // Taking the sign of n.z keeps s + n.z at least 1 in magnitude, so the division holds for every
  // unit n. For n = (0, 0, -1): s = -1, a = 0.5, t = (1, 0, 0), b = (0, -1, 0).
  const float s = n.z >= 0 ? 1.0f : -1.0f;
  const float a = -1.0f / (s + n.z);
  const float c = n.x * n.y * a;
  t = float3{1.0f + s * n.x * n.x * a, s * c, -s * n.x};
  b = float3{c, s + n.y * n.y * a, -n.y};
}

// A direction in the cone of cosine cosMax about the axis, uniform in solid angle.
float3 sampleCone(const float3& axis, float cosMax, float u, float v) {
  // Equal steps of cosine cover equal solid angle, so u is spread linearly between 1 and cosMax.
  // With cosMax = 0.8, u = 0.5 gives a cosine of 0.9.
  const float cosT = 1.0f - u * (1.0f - cosMax);
  const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
  const float phi = 2.0f * kPi * v;
  float3 t, b;
  frameOf(axis, t, b);
  return unit(t * (std::cos(phi) * sinT) + b * (std::sin(phi) * sinT) + axis * cosT);
}

// The inverse of the cone's solid angle, 2 pi (1 - cosMax): a cosMax of 0.5 gives 1 / pi. A cone
// closed to a line gives 0 instead of dividing by zero.
float conePdf(float cosMax) { return cosMax < 1.0f ? 1.0f / (2.0f * kPi * (1.0f - cosMax)) : 0.0f; }

int32_t typeOf(const HLSLLightData& l) { return l.typeAndFlags & kLightTypeMask; }

// The normal comes from tmZ, not from the corners, so the winding of c0..c3 does not decide which
// side emits.
float3 rectNormal(const HLSLLightData& l) { return unit(l.tmZ); }

// The rectangle's radiance towards a direction leaving it at cosine c with its normal.
float3 rectRadiance(const HLSLLightData& l, float c) {
  // A double-sided light mirrors the cosine; otherwise the back (c <= 0) is dark, which also keeps
  // pow away from a negative base.
  const bool twoSided = (l.typeAndFlags & kLightFlagDoubleSided) != 0;
  if (twoSided) c = std::fabs(c);
  if (c <= 0) return float3{0.0f, 0.0f, 0.0f};
  const float n = std::min(l.distributionCoeff, 1e6f);
  if (n <= 0) return l.color;
  // The factor (n + 2) / 2 keeps the emitted flux equal to that of the diffuse case whatever the
  // exponent, since cos^(n+1) integrates to 2 pi / (n + 2) over the hemisphere. With n = 2 and c =
  // 0.5 the radiance is 2 * 0.25 = half the color.
  return l.color * ((n + 2.0f) * 0.5f * std::pow(c, n));
}

// The disc's true area, from its radius in uSize. The square around it, which the importance map
// covers, is squareArea; mixing the two up would scale the pdf by pi / 4.
float rectArea(const HLSLLightData& l) {
  if (l.typeAndFlags & kLightFlagDisc) return kPi * l.uSize * l.uSize;
  return swd::length(swd::cross(l.c1 - l.c0, l.c3 - l.c0));
}

// The axis is the third column of the frame, whose rows are stored in c0..c2.
float3 sunAxis(const HLSLLightData& l) { return unit(float3{l.c0.z, l.c1.z, l.c2.z}); }

// 3ds Max lights: decay from `decayStart` (c1.z) by its type (bits 24-25: none,
// inverse, inverse square), near (c0.y, 1 / width c0.z) and far (c1.x, 1 / width c1.y)
// attenuation ramps.
float maxDistanceFactor(const HLSLLightData& l, float d) {
  float f = 1.0f;
  const int32_t decay = (l.typeAndFlags >> 24) & 3;
  if (decay > 0) {
    const float start = l.c1.z > 0 ? l.c1.z : 1.0f;
    // Nearer than the start the ratio is held at 1, so the light never brightens past its color. A
    // start of 2 and a distance of 4 give 0.5 for decay 1 and 0.25 for decay 2.
    f = std::pow(start / std::max(d, start), float(decay));
  }
  // The ramps use reciprocal widths: a near start of 10 with a width of 5 (c0.z = 0.2) gives 0.6
  // at distance 13. The far ramp runs the other way, reaching 0 at c1.x.
  if (l.typeAndFlags & kLightFlagType0) f *= std::clamp((d - l.c0.y) * l.c0.z, 0.0f, 1.0f);
  if (l.typeAndFlags & kLightFlagType1) f *= std::clamp((l.c1.x - d) * l.c1.y, 0.0f, 1.0f);
  return f;
}


// Rotates a world direction into the light's axes without invPos, since a direction has no
// position; lightLocal is the counterpart for points.
float3 localDirection(const HLSLLightData& l, const float3& w) {
  return unit(l.invTmX * w.x + l.invTmY * w.y + l.invTmZ * w.z);
}

float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// uSize holds an integer's bits here, not a number. They must be copied, as a float conversion
// would lose the slot, and a slot of -1 reads as NaN when taken as a float.
int32_t iesSlot(const HLSLLightData& l) {
  int32_t slot;
  std::memcpy(&slot, &l.uSize, 4);
  return slot;
}

// The IES intensity factor along the local direction from the light: the profile's texture
// holds candela / pi, so pi x the profile (pi without a profile: a unit texture's flux, 4 pi^2,
// spread evenly).
float iesFactor(const HLSLLightData& l, const float3& fromLight, const LightPatterns* patterns) {
  const int32_t slot = iesSlot(l);
  if (!patterns || slot < 0 || !patterns->loaded(slot)) return kPi;
  const float3 d = localDirection(l, fromLight);
  // The light looks down its own -z, so the polar angle is 0 straight below and pi straight above.
  // The profile's u is the polar angle and its v the azimuth: a point sideways along local +y
  // reads uv (0.5, 0.25).
  const float polar = std::acos(std::clamp(-d.z, -1.0f, 1.0f));
  float azimuth = std::atan2(d.y, d.x);
  if (azimuth < 0) azimuth += 2.0f * kPi;
  return kPi * std::max(patterns->profile(slot, {polar / kPi, azimuth / (2.0f * kPi)}), 0.0f);
}

// A 3ds Max light's projector texture towards a point (1 without one).
float3 projectorFactor(const HLSLLightData& l, const float3& p, const float3& fromLight,
                       const LightPatterns* patterns) {
  const float3 one{1.0f, 1.0f, 1.0f};
  if (!patterns || l.texID < 0 || !patterns->loaded(l.texID)) return one;
  const int32_t type = typeOf(l);
  swd::float2 uv;
  // A directional beam is parallel, so its uv comes from the point's position across the beam; the
  // other types use the direction from the light.
  if (type == 5) {
    const float3 q = lightLocal(l, p);
    uv = {0.5f + 0.5f * q.x * l.distribution, 0.5f + 0.5f * q.y * l.distributionCoeff};
  } else {
    const float3 d = localDirection(l, fromLight);
    if (type == 4) {
      // Behind the light the perspective divide would mirror the image, so nothing is projected
      // there.
      if (-d.z <= 0) return {0.0f, 0.0f, 0.0f};
      // The reciprocal of the beam's edge tangent scales the tangent to -1..1, then to 0..1: with
      // distribution 2, a tangent of 0.25 lands at u = 0.75.
      uv = {0.5f + 0.5f * (d.x / -d.z) * l.distribution, 0.5f + 0.5f * (d.y / -d.z) * l.distributionCoeff};
    } else {
      float azimuth = std::atan2(d.y, d.x);
      if (azimuth < 0) azimuth += 2.0f * kPi;
      // Here the azimuth is u and the polar angle v, the reverse of the order in iesFactor.
      uv = {azimuth / (2.0f * kPi), std::acos(std::clamp(-d.z, -1.0f, 1.0f)) / kPi};
    }
  }
  const swd::float4 t = patterns->texture(l.texID, uv);
  float3 c{t.x, t.y, t.z};
  if (l.typeAndFlags & kLightFlagTextureSRGB) c = {srgbToLinear(c.x), srgbToLinear(c.y), srgbToLinear(c.z)};
  return c;
}

bool portal(const HLSLLightData& l) { return (l.typeAndFlags & kLightFlagPortal) != 0; }

// A baked light texture and its map, when the record has both and the patterns hold them.
struct RectTexture {
  bool textured = false;
  ImportanceMapView map;
};
// Both sampleLight and evalLightHit decide through this function whether a map is in use, which
// keeps their pdfs in agreement.
RectTexture rectTexture(const HLSLLightData& l, const LightPatterns* patterns) {
  RectTexture t;
  if (!patterns || !(l.typeAndFlags & kLightFlagType0) || l.texID < 0 || !patterns->loaded(l.texID)) return t;
  t.textured = true;
  if (l.impMapTexID >= 0 && l.impMapResolution > 0) {
    t.map = patterns->importanceMap(l.impMapTexID, l.impMapResolution);
    // A map whose total is zero or not finite cannot be normalised into a pdf. It is dropped but
    // the texture stays, so the light is still textured and is merely sampled by solid angle or
    // area.
    if (t.map.texels && !(t.map.total() > 0.0f && std::isfinite(t.map.total()))) t.map = {};
  }
  return t;
}

float squareArea(const HLSLLightData& l) { return swd::length(swd::cross(l.c1 - l.c0, l.c3 - l.c0)); }

// What the rectangle sends towards -dir from q: its lobe, texture or (portals) the environment.
float3 rectEmission(const HLSLLightData& l, const float3& q, const float3& dir, float c, const RectTexture& t,
                    const LightPatterns* patterns) {
  // A portal ignores its own color and lobe and passes on the environment along dir. It works
  // through its front only, even when flagged double-sided.
  if (portal(l)) {
    if (c <= 0 || !patterns) return {0.0f, 0.0f, 0.0f};
    return patterns->environment(dir);
  }
  float3 e = rectRadiance(l, c);
  if (t.textured) {
    swd::float2 uv;
    if (!rectUVAtPoint(l, q, uv)) return {0.0f, 0.0f, 0.0f};
    // A disc's square holds no light past its rim.
    const float du = uv.x - 0.5f, dv = uv.y - 0.5f;
    // In uv the disc is the circle of radius 0.5 about the centre. A map sample in a corner of the
    // square keeps its pdf but carries zero, which leaves the average correct.
    if ((l.typeAndFlags & kLightFlagDisc) && du * du + dv * dv > 0.25f) return {0.0f, 0.0f, 0.0f};
    const swd::float4 texel = patterns->texture(l.texID, uv);
    e = e * float3{texel.x, texel.y, texel.z};
  }
  return e;
}

}  // namespace

// A point of an IES light's emitting shape about its position, in its frame (x, y, z the
// unit axes), from two uniform numbers; zero unless it casts soft shadows from that shape.
float3 iesShapePoint(const HLSLLightData& l, float u, float v) {
  constexpr uint32_t kSoft = kLightFlagAreaShadows | kLightFlagShapeShadows;
  if ((l.typeAndFlags & kSoft) != kSoft) return {0.0f, 0.0f, 0.0f};
  const uint32_t shape = (l.typeAndFlags >> 24) & 7u, axis = (l.typeAndFlags >> 27) & 3u;
  // The signs of the extents are dropped. The same numbers are full lengths for the rectangle and
  // for a cylinder's axis, but radii or half sizes elsewhere: c.x = 2 spans -1..1 on the rectangle
  // and -2..2 on the box.
  const float3 c{std::fabs(l.c0.x), std::fabs(l.c0.y), std::fabs(l.c0.z)};
  const float phi = 2.0f * kPi * v, cp = std::cos(phi), sp = std::sin(phi);
  float3 q{0.0f, 0.0f, 0.0f};
  switch (shape) {
    case 0:  // rectangle, width by length
      q = {(u - 0.5f) * c.x, (v - 0.5f) * c.y, 0.0f};
      break;
    case 1: {  // disc or ellipse of those radii, across z (axis 0), y (1) or x (2)
      // The square root spreads points evenly by area; using u directly would crowd them at the
      // centre.
      const float r = std::sqrt(u), a = r * cp * (axis == 2 ? c.y : c.x), b = r * sp * (axis == 0 ? c.y : c.z);
      q = axis == 0 ? float3{a, b, 0.0f} : axis == 1 ? float3{a, 0.0f, b} : float3{0.0f, a, b};
      break;
    }
    case 2: {  // the surface of the sphere or ellipsoid of those radii
      const float z = 1.0f - 2.0f * u, r = std::sqrt(std::max(0.0f, 1.0f - z * z));
      q = {r * cp * c.x, r * sp * c.y, z * c.z};
      break;
    }
    case 3: {  // the side of a cylinder along z (axis 0), x (1) or y (2); its length in that component
      const float h = u - 0.5f;
      q = axis == 0 ? float3{cp * c.x, sp * c.y, h * c.z}
          : axis == 1 ? float3{h * c.x, cp * c.y, sp * c.z}
                      : float3{cp * c.x, h * c.y, sp * c.z};
      break;
    }
    case 4: {  // the surface of the box of those half sizes, each face by its area
      const float ax = c.y * c.z, ay = c.x * c.z, az = c.x * c.y, total = ax + ay + az;
      // A box with no face area leaves q at zero, so the light acts as a point.
      if (!(total > 0)) break;
      float t = u * total;
      const float s = v * 2.0f - 1.0f;
      auto side = [](float w, float area) { return w < 0.5f * area ? -1.0f : 1.0f; };
      if (t < ax) {
        const float f = t / ax;
        // u is used three times: to pick the pair of faces, the side, and a coordinate on it. Each
        // half of f is stretched back to -1..1: f = 0.25 gives 0 on the negative side, f = 0.75
        // gives 0 on the positive one.
        q = {side(t, ax) * c.x, (f * 4.0f - std::floor(f * 2.0f) * 2.0f - 1.0f) * c.y, s * c.z};
      } else if ((t -= ax) < ay) {
        const float f = t / ay;
        q = {(f * 4.0f - std::floor(f * 2.0f) * 2.0f - 1.0f) * c.x, side(t, ay) * c.y, s * c.z};
      } else {
        t -= ay;
        const float f = std::min(t / az, 1.0f);
        q = {(f * 4.0f - std::floor(f * 2.0f) * 2.0f - 1.0f) * c.x, s * c.y, side(t, az) * c.z};
      }
      break;
    }
    default:
      break;
  }
  // The axes are normalised, so a scaled transform does not resize the shape.
  return unit(l.tmX) * q.x + unit(l.tmY) * q.y + unit(l.tmZ) * q.z;
}

float3 lightLocal(const HLSLLightData& l, const float3& q) {
  return l.invTmX * q.x + l.invTmY * q.y + l.invTmZ * q.z + l.invPos;
}

float3 rectPointAtUV(const HLSLLightData& l, swd::float2 uv) {
  return l.c0 + (l.c1 - l.c0) * uv.x + (l.c3 - l.c0) * uv.y;
}

bool rectUVAtPoint(const HLSLLightData& l, const float3& q, swd::float2& uv) {
  // Projects onto the two edges from c0, which gives true uv only when they are perpendicular, and
  // ignores any offset from the plane. An edge of length 4 and a point 1 along it give 4 / 16 =
  // 0.25.
  const float3 e1 = l.c1 - l.c0, e2 = l.c3 - l.c0, d = q - l.c0;
  const float l1 = swd::dot(e1, e1), l2 = swd::dot(e2, e2);
  if (!(l1 > 0) || !(l2 > 0)) return false;
  uv = {swd::dot(d, e1) / l1, swd::dot(d, e2) / l2};
  // Hit points rebuilt from a ray miss the edge by rounding, so a little overshoot is accepted and
  // then clamped. A rectangle with a zero edge has no uv and fails above.
  const float slack = 1e-4f;
  if (uv.x < -slack || uv.x > 1 + slack || uv.y < -slack || uv.y > 1 + slack) return false;
  uv = {std::clamp(uv.x, 0.0f, 1.0f), std::clamp(uv.y, 0.0f, 1.0f)};
  return true;
}

bool rayCrossesRect(const HLSLLightData& l, const float3& p, const float3& dir, float& dist) {
  const float3 n = unit(l.tmZ);
  const float denom = swd::dot(dir, n);
  // The negated comparisons here and below also reject NaN. On any false return dist is left
  // untouched.
  if (!(denom < 0.0f)) return false;  // only towards its front
  const float t = swd::dot(l.c0 - p, n) / denom;
  if (!(t > 0.0f)) return false;
  const float3 q = p + dir * t;
  swd::float2 uv;
  if (!rectUVAtPoint(l, q, uv)) return false;
  if (l.typeAndFlags & kLightFlagDisc) {
    const float du = uv.x - 0.5f, dv = uv.y - 0.5f;
    if (du * du + dv * dv > 0.25f) return false;
  }
  dist = t;
  return true;
}

float barnDoorFactor(const HLSLLightData& l, const float3& local) {
  if (!(l.typeAndFlags & kLightFlagType1)) return 1.0f;
  // Doors are measured as angles from the light's -z axis, so anything level with or behind the
  // light is cut off before atan2.
  const float forward = -local.z;
  if (!(forward > 0.0f)) return 0.0f;
  const float h = std::atan2(local.x, forward), v = std::atan2(local.y, forward);
  // Lit up to the door's angle, fading to none over the penumbra beyond it.
  auto door = [&](float limit, float angle) {
    // vSize is the reciprocal of the penumbra: with a limit of 0.3 and vSize 10, an angle of 0.25
    // passes 0.5. A vSize of 0 means a hard edge.
    if (l.vSize > 0.0f) return std::clamp((limit - angle) * l.vSize, 0.0f, 1.0f);
    return angle <= limit ? 1.0f : 0.0f;
  };
  // The horizontal and vertical angles are negated for the opposite doors, so all four limits are
  // measured outward from the axis.
  return door(l.c1.x, h) * door(l.c0.z, -h) * door(l.c1.y, v) * door(l.c1.z, -v);
}

float decayRegionFactor(const HLSLLightData& l, float d2) {
  if (!(l.typeAndFlags & kLightFlagType2)) return 1.0f;
  // Distances are compared squared, against bounds that are stored squared; the caller must pass
  // d2, not d. The ends of each of the three regions count as lit.
  const bool inside = (d2 >= l.c2.x && d2 <= l.c2.y) || (d2 >= l.c2.z && d2 <= l.c3.x) ||
                      (d2 >= l.c3.y && d2 <= l.c3.z);
  return inside ? 1.0f : 0.0f;
}

// local is a direction for a spot but a position across the beam for a directional light, so
// callers use localDirection for the first and lightLocal for the second.
float maxBeamFactor(const HLSLLightData& l, const float3& local, bool directional) {
  if (l.typeAndFlags & kLightFlagType2) return 1.0f;  // overshoot
  const int32_t shape = (l.typeAndFlags >> 27) & 3;
  const bool rectangular = shape == 1 || shape == 2;
  float x = local.x, y = local.y;
  if (!directional) {
    const float forward = -local.z;
    if (!(forward > 0.0f)) return 0.0f;
    if (!rectangular) return maxSpotFactor(l, forward / std::max(swd::length(local), 1e-30f));
    x /= forward;
    y /= forward;
  } else if (!rectangular) {
    const float r = std::sqrt(x * x + y * y);
    if (r >= l.uSize) return 0.0f;
    return l.vSize > 0.0f ? std::clamp((l.uSize - r) * l.vSize, 0.0f, 1.0f) : 1.0f;
  }
  // The beam's edge at 1, its hotspot at the ratio c0.x.
  const float q = std::max(std::fabs(x) * l.distribution, std::fabs(y) * l.distributionCoeff);
  if (!(q < 1.0f)) return 0.0f;
  const float hot = std::clamp(l.c0.x, 0.0f, 1.0f);
  // q is 1 at the beam's edge and fades linearly from the hotspot: x tangent 0.4 with distribution
  // 2 gives q = 0.8, and a hotspot of 0.5 leaves 0.2 / 0.5 = 0.4. Testing hot >= 1 first avoids
  // dividing by zero.
  return q <= hot || hot >= 1.0f ? 1.0f : (1.0f - q) / (1.0f - hot);
}

float maxSpotFactor(const HLSLLightData& l, float cosAngle) {
  if (l.typeAndFlags & kLightFlagType2) return 1.0f;  // overshoot: no cone
  if (cosAngle <= l.uSize) return 0.0f;
  if (l.vSize == 0) return 1.0f;
  // Past the test above uSize - cosAngle is negative, so vSize must be negative too: with uSize
  // 0.8 and vSize -10, a cosine of 0.85 gives 0.5.
  return std::clamp((l.uSize - cosAngle) * l.vSize, 0.0f, 1.0f);
}

// Precomputes the rectangle as seen from p, in a frame along its edges, so that
// sampleSphericalRect can draw points uniformly in solid angle. The edges must be perpendicular,
// and a zero edge makes the result NaN, which the callers' negated solid angle tests reject.
SphericalRect makeSphericalRect(const float3& s, const float3& ex, const float3& ey, const float3& p) {
  SphericalRect r;
  r.o = p;
  const float exl = swd::length(ex), eyl = swd::length(ey);
  r.x = ex / exl;
  r.y = ey / eyl;
  r.z = swd::cross(r.x, r.y);
  const float3 d = s - p;
  r.z0 = swd::dot(d, r.z);
  // The sampler expects the plane on the negative side of z, so the axis is flipped when p lies on
  // the other side.
  if (r.z0 > 0) {
    r.z = -r.z;
    r.z0 = -r.z0;
  }
  r.x0 = swd::dot(d, r.x);
  r.y0 = swd::dot(d, r.y);
  r.x1 = r.x0 + exl;
  r.y1 = r.y0 + eyl;
  // Normals of the four planes through p and each edge. The angles between neighbours are the
  // corners of the rectangle projected on the unit sphere, and their sum less 2 pi is the solid
  // angle: a cube's face seen from its centre has four of 2 pi / 3, giving 2 pi / 3, a sixth of
  // the sphere.
  const float3 n0 = unit(float3{0.0f, r.z0, -r.y0});
  const float3 n1 = unit(float3{-r.z0, 0.0f, r.x1});
  const float3 n2 = unit(float3{0.0f, -r.z0, r.y1});
  const float3 n3 = unit(float3{r.z0, 0.0f, -r.x0});
  auto angle = [](const float3& a, const float3& b) { return std::acos(std::clamp(-swd::dot(a, b), -1.0f, 1.0f)); };
  const float g0 = angle(n0, n1), g1 = angle(n1, n2), g2 = angle(n2, n3), g3 = angle(n3, n0);
  r.b0 = n0.z;
  r.b1 = n2.z;
  r.k = 2.0f * kPi - g2 - g3;
  r.solidAngle = g0 + g1 - r.k;
  return r;
}

float3 sampleSphericalRect(const SphericalRect& r, float u, float v) {
  // u chooses x so that the part of the rectangle up to it holds the fraction u of the solid
  // angle; k is the constant offset of that angle sum.
  const float au = u * r.solidAngle + r.k;
  const float fu = (std::cos(au) * r.b0 - r.b1) / std::sin(au);
  float cu = (fu > 0 ? 1.0f : -1.0f) / std::sqrt(fu * fu + r.b0 * r.b0);
  cu = std::clamp(cu, -1.0f, 1.0f);
  float xu = -(cu * r.z0) / std::sqrt(std::max(1e-12f, 1.0f - cu * cu));
  xu = std::clamp(xu, r.x0, r.x1);
  const float d = std::sqrt(xu * xu + r.z0 * r.z0);
  const float h0 = r.y0 / std::sqrt(d * d + r.y0 * r.y0);
  const float h1 = r.y1 / std::sqrt(d * d + r.y1 * r.y1);
  // Within the strip at xu, solid angle is uniform in the sine of the elevation, so v interpolates
  // between the sines at y0 and y1 and the result is turned back into a y.
  const float hv = h0 + v * (h1 - h0);
  const float hv2 = hv * hv;
  const float yv = hv2 < 1.0f - 1e-6f ? (hv * d) / std::sqrt(1.0f - hv2) : r.y1;
  return r.o + r.x * xu + r.y * std::clamp(yv, r.y0, r.y1) + r.z * r.z0;
}

float spotFactor(const HLSLLightData& l, float cosAngle) {
  float f;
  if (l.typeAndFlags & kLightFlagType0) {
    // Smooth: distribution = cos(outer), coeff = 1 / (cos(outer) - cos(inner)).
    const float t = (l.distribution - cosAngle) * l.distributionCoeff;
    // A coefficient of 0 stands for no penumbra. It needs its own branch, as the product would be
    // 0 everywhere and leave the cone dark.
    if (l.distributionCoeff == 0) {
      f = cosAngle >= l.distribution ? 1.0f : 0.0f;
    } else {
      f = swd::smoothstep(0.0f, 1.0f, std::clamp(t, 0.0f, 1.0f));
    }
  } else {
    // Linear in the angle: distribution = outer angle, coeff = 1 / penumbra.
    const float angle = std::acos(std::clamp(cosAngle, -1.0f, 1.0f));
    if (l.distributionCoeff == 0) {
      f = angle <= l.distribution ? 1.0f : 0.0f;
    } else {
      // An outer angle of 1.0 with a penumbra of 0.2 (coefficient 5) gives 0.5 at an angle of 0.9.
      f = std::clamp((l.distribution - angle) * l.distributionCoeff, 0.0f, 1.0f);
    }
  }
  if (f > 0 && l.c0.x > 0) f *= std::pow(std::max(cosAngle, 0.0f), l.c0.x);
  return f;
}

LightSample sampleLight(const HLSLLightData& l, const float3& p, float u, float v, int32_t rectStrategy,
                        const LightPatterns* patterns) {
  LightSample s;
  const int32_t type = typeOf(l);
  const bool noDecay = (l.typeAndFlags & kLightFlagNoDecay) != 0;
  switch (type) {
    case 0:
    case 3:
    case 6:
    case 1:
    case 4: {
      const bool maxLight = type == 3 || type == 4;
      // IES lights with soft shadows from their shape aim at a point of it.
      const float3 d = (type == 6 ? l.pos + iesShapePoint(l, u, v) : l.pos) - p;
      const float d2 = swd::dot(d, d);
      if (d2 <= 0) return s;
      s.dist = std::sqrt(d2);
      s.dir = d / s.dist;
      float f = 1.0f;
      if (type == 1) {
        const float3 axis = -unit(l.tmZ);
        f = spotFactor(l, swd::dot(-s.dir, axis));
        // The decay regions and doors come after the cone, and doors only if still lit, since they
        // need a change of frame and an arctangent.
        if (f > 0 && (l.typeAndFlags & (kLightFlagType1 | kLightFlagType2))) {
          f *= decayRegionFactor(l, d2);
          if (f > 0 && (l.typeAndFlags & kLightFlagType1)) f *= barnDoorFactor(l, localDirection(l, -s.dir));
        }
      } else if (type == 4) {
        f = maxBeamFactor(l, localDirection(l, -s.dir), false);
      }
      if (f <= 0) return s;
      float fall = 1.0f / d2;
      // The spot's decay exponent is c0.y: 2 is the inverse square, 0 no decay. The order of these
      // overrides matters, with the no-decay flag winning last.
      if (type == 1) fall = 1.0f / std::pow(s.dist, l.c0.y);
      if (maxLight) fall = maxDistanceFactor(l, s.dist);
      if (noDecay) fall = 1.0f;
      float3 pattern{1.0f, 1.0f, 1.0f};
      if (type == 6) {
        const float k = iesFactor(l, -s.dir, patterns);
        pattern = {k, k, k};
      } else if (maxLight) {
        pattern = projectorFactor(l, p, -s.dir, patterns);
      }
      s.value = l.color * pattern * (f * fall);
      s.pdf = 1.0f;
      // A delta sample has pdf 1 by convention, and evalLightHit reports nothing for these types
      // because no ray can be matched to them. That holds for IES lights too, even when they aim
      // at a point of their shape.
      s.delta = true;
      return s;
    }
    case 2:
    case 5: {
      // The light travels along -tmZ, so +tmZ points from p towards it.
      const float3 axis = unit(l.tmZ);
      s.dist = kFar;
      // Only type 2 gets a radius, so the pattern of type 5 is never needed in the cone branch
      // below, which does not apply it.
      const float radius = type == 2 ? l.uSize : 0.0f;
      float3 pattern{1.0f, 1.0f, 1.0f};
      if (type == 5) {
        const float f = maxBeamFactor(l, lightLocal(l, p), true);
        if (f <= 0) return s;
        pattern = projectorFactor(l, p, -axis, patterns) * f;
      }
      if (radius > 1e-6f) {
        const float cosMax = std::cos(std::min(radius, kPi * 0.5f));
        s.dir = sampleCone(axis, cosMax, u, v);
        s.pdf = conePdf(cosMax);
        s.value = l.color * s.pdf;  // irradiance `color` spread evenly over the cone
      } else {
        s.dir = axis;
        s.value = l.color * pattern;
        s.pdf = 1.0f;
        s.delta = true;
      }
      return s;
    }
    case 7: {
      const float3 n = rectNormal(l);
      const RectTexture tex = rectTexture(l, patterns);
      float3 q;
      float pdf;
      const bool disc = (l.typeAndFlags & kLightFlagDisc) != 0;
      bool perArea = true;
      if (tex.map.texels) {
        // The baked texture's importance: per uv area over the square, then per area.
        float pdfUV = 0;
        const swd::float2 uv = sampleImportanceMapUV(tex.map, u, v, &pdfUV);
        const float area = squareArea(l);
        if (!(pdfUV > 0) || !(area > 0)) return s;
        q = rectPointAtUV(l, uv);
        // The map's density is over the unit uv square, so dividing by the square's world area
        // makes it a density per area. This holds for a disc as well, since the map covers its
        // whole square.
        pdf = pdfUV / area;
      } else if (!disc && rectStrategy != kRectByArea) {
        const SphericalRect sr = makeSphericalRect(l.c0, l.c1 - l.c0, l.c3 - l.c0, p);
        if (!(sr.solidAngle > 1e-7f)) return s;
        q = sampleSphericalRect(sr, u, v);
        pdf = 1.0f / sr.solidAngle;
        // This density is already per solid angle and must skip the conversion below.
        perArea = false;
      } else {
        if (disc) {
          const float r = l.uSize * std::sqrt(u), phi = 2.0f * kPi * v;
          q = l.pos + unit(l.tmX) * (r * std::cos(phi)) + unit(l.tmY) * (r * std::sin(phi));
        } else {
          q = l.c0 + (l.c1 - l.c0) * u + (l.c3 - l.c0) * v;
        }
        const float area = rectArea(l);
        if (!(area > 0)) return s;
        pdf = 1.0f / area;
      }
      const float3 d = q - p;
      const float d2 = swd::dot(d, d);
      if (d2 <= 0) return s;
      s.dist = std::sqrt(d2);
      s.dir = d / s.dist;
      const float c = -swd::dot(s.dir, n);
      if (perArea) {
        if (std::fabs(c) <= 1e-7f) return s;
        // Turns a density per area into one per solid angle: 0.25 per unit area at d2 = 4 and a
        // cosine of 0.5 becomes 2. Edge-on points are refused above, where the division would blow
        // up.
        pdf *= d2 / std::fabs(c);
      }
      s.value = rectEmission(l, q, s.dir, c, tex, patterns);
      s.pdf = pdf;
      return s;
    }
    case 8: {
      const float3 d = l.pos - p;
      const float d2 = swd::dot(d, d);
      const float r2 = l.uSize * l.uSize;
      if (d2 <= r2) return s;  // inside: the shape itself is what a ray meets
      const float dist = std::sqrt(d2);
      const float3 axis = d / dist;
      // The cone that just encloses the sphere: at distance 5 with radius 3 the cosine is sqrt(1 -
      // 9 / 25) = 0.8.
      const float cosMax = std::sqrt(std::max(0.0f, 1.0f - r2 / d2));
      s.dir = sampleCone(axis, cosMax, u, v);
      s.pdf = conePdf(cosMax);
      // Distance to the near side of the sphere along the direction.
      const float b = swd::dot(s.dir, d);
      // The smaller root of the ray and sphere equation. In the same example, straight at the
      // centre, 5 - sqrt(25 - 16) = 2. The clamp covers directions on the rim, where rounding can
      // turn the term negative.
      s.dist = b - std::sqrt(std::max(0.0f, b * b - (d2 - r2)));
      s.value = l.color;
      return s;
    }
    case 10: {
      // `color` is the sun's normal irradiance over pi, `c3` its disc's radiance.
      const float3 axis = sunAxis(l);
      s.dist = kFar;
      if (l.vSize < 0) {
        s.dir = axis;
        s.value = l.color * kPi;
        s.pdf = 1.0f;
        s.delta = true;
      } else {
        s.dir = sampleCone(axis, l.uSize, u, v);
        // The same density as conePdf(uSize), taken from the stored reciprocal 1 / (1 - uSize). A
        // negative vSize marks the point sun handled above.
        s.pdf = l.vSize / (2.0f * kPi);
        s.value = l.c3;
      }
      return s;
    }
    default: return s;
  }
}

// dir must be of unit length and point from p to the light; dist is read only for rectangles and
// discs. Types or directions that cannot be hit leave the result at its initial state.
LightHit evalLightHit(const HLSLLightData& l, const float3& p, const float3& dir, float dist, int32_t rectStrategy,
                      const LightPatterns* patterns) {
  LightHit h;
  const int32_t type = typeOf(l);
  if (type == 7) {
    const float3 n = rectNormal(l);
    const float c = -swd::dot(dir, n);
    const RectTexture tex = rectTexture(l, patterns);
    const float3 q = p + dir * dist;
    h.radiance = rectEmission(l, q, dir, c, tex, patterns);
    const bool disc = (l.typeAndFlags & kLightFlagDisc) != 0;
    // The branches follow the order in sampleLight (map, solid angle, area), with the same
    // cutoffs. A change to one without the other would make the two pdfs disagree.
    if (tex.map.texels) {
      swd::float2 uv;
      const float area = squareArea(l);
      h.pdf = area > 0 && std::fabs(c) > 1e-7f && rectUVAtPoint(l, q, uv)
                  ? importanceMapPdfUV(tex.map, uv) / area * dist * dist / std::fabs(c)
                  : 0.0f;
    } else if (!disc && rectStrategy != kRectByArea) {
      const SphericalRect sr = makeSphericalRect(l.c0, l.c1 - l.c0, l.c3 - l.c0, p);
      h.pdf = sr.solidAngle > 1e-7f ? 1.0f / sr.solidAngle : 0.0f;
    } else {
      const float area = rectArea(l);
      h.pdf = area > 0 && std::fabs(c) > 1e-7f ? dist * dist / (area * std::fabs(c)) : 0.0f;
    }
  } else if (type == 8) {
    const float3 d = l.pos - p;
    const float d2 = swd::dot(d, d);
    const float r2 = l.uSize * l.uSize;
    h.radiance = l.color;
    // From inside the sphere the radiance is still returned but the pdf is 0, because sampleLight
    // draws nothing there.
    h.pdf = d2 > r2 ? conePdf(std::sqrt(1.0f - r2 / d2)) : 0.0f;
  } else if (type == 10 && l.vSize >= 0) {
    if (swd::dot(dir, sunAxis(l)) >= l.uSize) {
      h.radiance = l.c3;
      h.pdf = l.vSize / (2.0f * kPi);
    }
  } else if (type == 2 && l.uSize > 1e-6f) {
    const float cosMax = std::cos(std::min(l.uSize, kPi * 0.5f));
    if (swd::dot(dir, unit(l.tmZ)) >= cosMax) {
      h.pdf = conePdf(cosMax);
      // The irradiance spread over the cone, equal to the value sampleLight returns for the same
      // direction.
      h.radiance = l.color * h.pdf;
    }
  }
  return h;
}

}  // namespace zedx
