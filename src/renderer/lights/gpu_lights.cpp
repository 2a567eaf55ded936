/*
 * Turns the light table into packed GPU records, with an optional light tree over the bounded
 * ones, and copies both to the devices. For one light, updateGPULight appends a default record,
 * lets a helper for its type fill the shape fields, then inverts the transform and works out the
 * colour, which may depend on the sizes just written. GpuLights::update runs that over the table,
 * builds the tree from the finished records and uploads. A light's gpuIndex and its shape's
 * instance word both name the record's position, so whatever drops or moves a record has to
 * correct both. refreshLight rewrites one record in place between full builds.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "renderer/lights/gpu_lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/lights/light_tree.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/sun.h"

namespace zedx {
namespace {

using ZUtils::Vector;

constexpr float kPi = 3.1415927f;
// The sun's mean angular radius, radians.
constexpr float kSunAngularRadius = 0.004654f;

Vector add(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector sub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector scale(const Vector& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const Vector& a) { return std::sqrt(dot(a, a)); }
float maxAbs(const Vector& a) { return std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}); }
// Degenerate: the length is not above the largest component by 1e18.
bool degenerate(const Vector& a) { return !(length(a) * 1e18f > maxAbs(a)); }
// A zero, NaN or underflowing vector comes back unchanged instead of being divided by its length.
// A zero axis therefore stays zero, gives a zero determinant in setTransform, and the light is
// left out there.
Vector normalizedUnlessDegenerate(const Vector& a) { return degenerate(a) ? a : scale(a, 1.0f / length(a)); }
swd::float3 f3(const Vector& v) { return {v.x, v.y, v.z}; }

// Removes shear by Gram-Schmidt before measuring, so a sheared axis does not count as a longer
// one. With x = (2,0,0), y = (1,3,0), z = (0,0,1), y loses its part along x and becomes (0,3,0),
// and the result is 3, not y's own length of about 3.16.
float largestAxisScale(const ZUtils::Matrix& m) {
  const Vector& x = m.v[0];
  const Vector& y = m.v[1];
  const Vector& z = m.v[2];
  float s[3];
  bool bad = degenerate(x);
  if (!bad) {
    const Vector xn = scale(x, 1.0f / length(x));
    const Vector y1 = sub(y, scale(xn, dot(y, xn)));
    bad = degenerate(y1);
    if (!bad) {
      const Vector yn = scale(y1, 1.0f / length(y1));
      const Vector z1 = sub(sub(z, scale(xn, dot(z, xn))), scale(yn, dot(z, yn)));
      bad = degenerate(z1);
      if (!bad) {
        s[0] = length(x), s[1] = length(y1), s[2] = length(z1);
        if (dot(x, cross(y, z)) < 0) s[2] = -s[2];
      }
    }
  }
  // Without three independent axes there is nothing to orthogonalise, so the diagonal entries
  // serve as the scales.
  if (bad) s[0] = x.x, s[1] = y.y, s[2] = z.z;
  return std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])});
}

// Used for ramp slopes: a start equal to its end gives slope 0 instead of an infinity in the
// record.
float reciprocalOrZero(float d) { return d != 0.0f ? 1.0f / d : 0.0f; }

// Packs what the record says about a light besides its numbers. The Type0 to Type2 bits mean
// different things for different light types, and bits 24 to 28 hold Max settings here but the
// emitter shape for photometric lights. Some bits are only a first answer: the per-type helpers
// clear area shadows or add flags later, so they must run after this.
int32_t flagBits(const LightEx& L, bool diffOn, bool specOn) {
  const Light& l = L.entry.light;
  const int32_t type = l.type;
  const bool shape = isShapeLight(type);
  const bool portal = isPortal(l);
  const bool maxLight = type >= 3 && type <= 5;
  int32_t f = 0;
  if (shape) f |= kLightFlagShape;
  if (diffOn) f |= kLightFlagDiffuse;
  if (specOn) f |= kLightFlagSpecular;
  // A portal casts shadows whatever its own setting, and its invisible setting is ignored here.
  if (l.shadows || portal) f |= kLightFlagShadows;
  if (l.invisible && !portal) f |= kLightFlagInvisible;
  if (l.affectReflections) f |= kLightFlagReflections;
  if (l.noDecay) f |= kLightFlagNoDecay;
  if (shape && l.doubleSided && type != 8 && !portal) f |= kLightFlagDoubleSided;
  if (portal) f |= kLightFlagPortal;
  if (l.ignoreLightNormals) f |= kLightFlagIgnoreNormals;
  if (shape || type == kLightSun || l.areaShadows) f |= kLightFlagAreaShadows;
  if (l.areaShadows && l.shapeShadows) f |= kLightFlagShapeShadows;
  if (shape || type == kLightSun || l.areaSpeculars) f |= kLightFlagAreaSpeculars;
  if (type == 2 || type == 5 || type == 10) f |= kLightFlagDirectional;
  if (maxLight && l.textureSRGB == 1) f |= kLightFlagTextureSRGB;
  if (type == kLightSpot) {
    if (l.falloffType == 1) f |= kLightFlagType0;
    if (l.barnDoor) f |= kLightFlagType1;
    if (l.useDecayRegions) f |= kLightFlagType2;
  } else if (maxLight) {
    if (l.nearAttenuation) f |= kLightFlagType0;
    if (l.farAttenuation) f |= kLightFlagType1;
    if (l.overshoot) f |= kLightFlagType2;
    const float z = length(L.transform.m.v[2]);
    // Both tests are negated comparisons, so a NaN length also sets the flag. Lengths of 0 and 1,
    // within 1e-6, leave it clear.
    if (!(std::fabs(z) <= 1e-6f) && !(std::fabs(z - 1.0f) <= 1e-6f)) f |= kLightFlagScaledZ;
    // The masks keep an out-of-range setting from spilling into neighbouring bits: decay type
    // takes bits 24 and 25, shadow shape bit 26, shape type bits 27 and 28.
    f |= (l.decayType & 3) << 24;
    f |= (l.shadowShape & 1) << 26;
    f |= (l.shapeType & 3) << 27;
  }
  return f;
}

// The instance of a unit shape mesh placed by axes and position.
ZUtils::Transform placed(const Vector& x, const Vector& y, const Vector& z, const Vector& p) {
  ZUtils::Transform t;
  t.m.v[0] = x, t.m.v[1] = y, t.m.v[2] = z;
  t.offs = p;
  return t;
}

}  // namespace

// Negative scales and components count as 0, and so does a NaN, because std::max keeps its first
// argument when the comparison fails. The result must be in the context before updateGPULight
// runs, since both the black test and the colour read it.
void computeGlobalLightLevel(const GpuLightSettings& s, float out[3]) {
  const float k = std::max(0.0f, s.globalLightScale);
  for (int i = 0; i < 3; ++i) out[i] = std::max(0.0f, s.globalLightColor[i]) * k;
}

bool isShapeLight(int32_t type) { return type == 7 || type == 8 || type == 11; }

// Type 8 is a shape light but is not treated as a portal, even with its portal setting on.
bool isPortal(const Light& l) { return (l.type == 7 || l.type == 11) && l.portal; }

// Decides which lights stay out of the light tree: update places them ahead of the tree's range.
// Type 5 belongs here only while its decay type is 0.
bool isUnboundedLight(const Light& l) {
  return l.type == 2 || l.type == 9 || l.type == 10 || (l.type == 5 && l.decayType == 0);
}

// The memset gives fields that a light type does not fill a defined zero before the bytes are
// copied to the GPU. An index of 0 would name a real entry, so the node and texture indices start
// at -1.
HLSLLightData defaultLightData() {
  HLSLLightData r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  r.diffuseContribution = 1;
  r.specularContribution = 1;
  r.lightTreeNodeIdx = -1;
  r.texID = -1;
  r.color = {1, 1, 1};
  setTransform(r, ZUtils::Transform{});
  r.impMapTexID = -1;
  return r;
}

bool setTransform(HLSLLightData& r, const ZUtils::Transform& t) {
  const Vector& x = t.m.v[0];
  const Vector& y = t.m.v[1];
  const Vector& z = t.m.v[2];
  // The cofactors are computed in double because a product of three small or large float
  // components can underflow or overflow in float, which would make a usable transform look
  // singular.
  r.tmX = f3(x), r.tmY = f3(y), r.tmZ = f3(z), r.pos = f3(t.offs);
  // Rows of the inverse of [x y z]: the cofactor vectors over the determinant.
  const double X[3] = {x.x, x.y, x.z}, Y[3] = {y.x, y.y, y.z}, Z[3] = {z.x, z.y, z.z};
  auto crossd = [](const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
  };
  double r0[3], r1[3], r2[3];
  crossd(Y, Z, r0);
  crossd(Z, X, r1);
  crossd(X, Y, r2);
  const double det = X[0] * r0[0] + X[1] * r0[1] + X[2] * r0[2];
  if (det == 0.0 || !std::isfinite(det)) {
    r.invTmX = r.invTmY = r.invTmZ = r.invPos = {0, 0, 0};
    return false;
  }
  for (int i = 0; i < 3; ++i) r0[i] /= det, r1[i] /= det, r2[i] /= det;
  // r0, r1 and r2 are the rows of the inverse, while the record keeps its columns, hence the
  // transposed picks.
  r.invTmX = {float(r0[0]), float(r1[0]), float(r2[0])};
  r.invTmY = {float(r0[1]), float(r1[1]), float(r2[1])};
  r.invTmZ = {float(r0[2]), float(r1[2]), float(r2[2])};
  const double p[3] = {t.offs.x, t.offs.y, t.offs.z};
  r.invPos = {float(-(r0[0] * p[0] + r0[1] * p[1] + r0[2] * p[2])),
              float(-(r1[0] * p[0] + r1[1] * p[1] + r1[2] * p[2])),
              float(-(r2[0] * p[0] + r2[1] * p[1] + r2[2] * p[2]))};
  return true;
}

// The normal is rebuilt from the two edges so that it is perpendicular to them even under shear;
// the third axis only picks the side. A third axis lying in the plane gives a dot product of 0 and
// takes the flipped side. Parallel edges give a zero normal, which setTransform later rejects.
Vector rectLightNormal(const Vector& x, const Vector& y, const Vector& third) {
  Vector z = normalizedUnlessDegenerate(cross(x, y));
  if (!(dot(z, third) > 0)) z = scale(z, -1.0f);
  return z;
}

void lookupBakedLightTexture(HLSLLightData& r, const LightEx& L, const GpuLightContext& ctx) {
  const Light& l = L.entry.light;
  if (!(l.isDisc || l.useTexture) || !ctx.bakedTextures) return;
  // A disc without a texture still has a baked entry to look for, filed under the key for no
  // material.
  const uint32_t key = l.useTexture ? L.materialId : kNoLightMaterial;
  BakedLightTexture t;
  if (!ctx.bakedTextures->find(key, l.isDisc, t)) return;
  // The pair is taken whole or not at all: with either texture missing, the record keeps -1 for
  // both and Type0 stays clear.
  if (t.texID != -1 && t.impMapTexID != -1 && t.resolution > 0) {
    r.texID = t.texID;
    r.impMapTexID = t.impMapTexID;
    r.impMapResolution = t.resolution;
    r.typeAndFlags |= kLightFlagType0;
  }
}

// Fills the sizes, corners and emission focus of a rectangle or disc and moves its shape instance.
// A null record means only the instance is moved, which updateGPULight uses for lights that are
// off or black. The returned transform has unit axes where they can be normalised, since the scale
// is already in uSize and vSize.
ZUtils::Transform computeRectLightDistribution(HLSLLightData* r, LightEx& L, const GpuLightContext& ctx) {
  const Light& l = L.entry.light;
  const ZUtils::Transform& t = L.transform;
  if (r) {
    const float d = l.directional;
    // Close to 1 the formula below takes the logarithm of a cosine near 1 and then divides by 1 -
    // a, which tends to 0, so a large fixed coefficient is stored instead.
    if (d > 0.999999f) {
      r->distribution = d;
      r->distributionCoeff = 1e18f;
    } else {
      const float dd = d < 1e-6f ? 0.0f : d;
      // The exponent n is the one for which cos(angle)^n is 0.5 at an angle that shrinks as d
      // grows. For d = 0 the cosine is 0.5, so n = 1 and a = 0. For d = 0.5 it is about 0.866, so
      // n is about 4.82, a about 0.79 and the coefficient n - 1, about 3.82.
      const float n = std::log(0.5f) / std::log(std::cos((1.0f - dd) * 1.0471976f));
      float a = (n - 1.0f) / n;
      // Rounding can leave n just under 1 when d is 0, which would make a slightly negative.
      if (a < 0) a = 0;
      r->distribution = a;
      r->distributionCoeff = a / (1.0f - a);
    }
  }
  const float u = length(t.m.v[0]) * l.uSize;
  // A disc takes its u radius for both directions, so it stays round under a non-uniform scale.
  const float v = l.isDisc ? u : length(t.m.v[1]) * l.vSize;
  const Vector x = normalizedUnlessDegenerate(t.m.v[0]);
  const Vector y = normalizedUnlessDegenerate(t.m.v[1]);
  const Vector z = rectLightNormal(x, y, t.m.v[2]);
  const Vector& p = t.offs;
  if (r) {
    r->uSize = u;
    r->vSize = v;
    r->c0 = f3(sub(sub(p, scale(x, u)), scale(y, v)));
    r->c1 = f3(sub(add(p, scale(x, u)), scale(y, v)));
    r->c2 = f3(add(add(p, scale(x, u)), scale(y, v)));
    r->c3 = f3(add(sub(p, scale(x, u)), scale(y, v)));
  }
  if (L.shapeInstance != -1 && ctx.shapes)
    ctx.shapes->setTransform(L.shapeInstance, placed(scale(x, 2 * u), scale(y, 2 * v), z, p));
  if (r) {
    if (l.isDisc) r->typeAndFlags |= kLightFlagDisc;
    lookupBakedLightTexture(*r, L, ctx);
  }
  return placed(x, y, z, p);
}

// A sphere has one radius, so a non-uniform scale is averaged: axis lengths 1, 2 and 3 with radius
// 2 give 4. The returned transform keeps only the position, because rotation does not matter and
// the scale is already in the radius. As with rectangles, a null record only moves the shape
// instance.
ZUtils::Transform computeSphereLightData(HLSLLightData* r, LightEx& L, const GpuLightContext& ctx) {
  const ZUtils::Matrix& m = L.transform.m;
  const float radius = (length(m.v[0]) + length(m.v[1]) + length(m.v[2])) / 3.0f * L.entry.light.radius;
  if (r) r->uSize = radius;
  const Vector& p = L.transform.offs;
  if (L.shapeInstance != -1 && ctx.shapes)
    ctx.shapes->setTransform(L.shapeInstance, placed({radius, 0, 0}, {0, radius, 0}, {0, 0, radius}, p));
  return placed({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, p);
}

// Stands in for the sun model when the context lacks a sun or an environment. The factor 0.5 on
// sunColor cancels the doubling in computeSunLightData, so the record's colour comes out as colour
// times intensity.
void defaultSunLightValues(const LightEx& L, SunLightValues& out) {
  const Light& l = L.entry.light;
  for (int i = 0; i < 3; ++i) out.sunColor[i] = out.correctedColor[i] = l.color[i] * l.intensity * 0.5f;
  out.cosRadius = std::cos(kSunAngularRadius * std::max(0.0f, l.sky.sizeMultiplier));
  Vector d = sanitizeUpVector(L.transform.m.v[2]);
  // Relies on sanitizeUpVector having returned a vector of non-zero length.
  d = scale(d, 1.0f / length(d));
  const SunFrame f = sunFrameFromUp(d);
  out.tangent = f.u, out.bitangent = f.v, out.direction = f.up;
  out.transform = L.transform;
}

// Writes the sun's final colour itself; updateGPULight skips its unit conversion and global light
// level for this type. The direction frame goes into c0 to c2 and the corrected colour into c3.
ZUtils::Transform computeSunLightData(HLSLLightData& r, LightEx& L, const GpuLightContext& ctx) {
  SunLightValues s;
  if (ctx.sun && ctx.env) {
    ctx.sun->sunLightValues(L, *ctx.env, ctx.settings.photometricScale, s);
  } else {
    defaultSunLightValues(L, s);
  }
  r.color = {2 * s.sunColor[0], 2 * s.sunColor[1], 2 * s.sunColor[2]};
  const float x = s.cosRadius;
  // A disc this small would make 1 / (1 - x) explode, so it is marked invisible and vSize becomes
  // -1. The default angular radius with multiplier 1 gives x of about 0.999989, which stays
  // visible with vSize near 92,000.
  if (x > 0.999999f) r.typeAndFlags |= kLightFlagInvisible;
  r.uSize = x;
  r.vSize = (r.typeAndFlags & kLightFlagInvisible) ? -1.0f : 1.0f / (1.0f - x);
  const Vector &t = s.tangent, &b = s.bitangent, &d = s.direction;
  // The vectors are stored transposed: c0 holds the x components of tangent, bitangent and
  // direction, c1 the y and c2 the z components.
  r.c0 = {t.x, b.x, d.x};
  r.c1 = {t.y, b.y, d.y};
  r.c2 = {t.z, b.z, d.z};
  r.c3 = {s.correctedColor[0], s.correctedColor[1], s.correctedColor[2]};
  return s.transform;
}

void computeSpotConeData(HLSLLightData& r, const LightEx& L) {
  const Light& l = L.entry.light;
  r.uSize = l.shadowRadius;
  float p = l.penumbraAngle;
  const float c = l.coneAngle;
  // An inward penumbra cannot be wider than the cone itself.
  if (p < 0 && c < -p) p = -c;
  r.vSize = std::fabs(p) > 1e-12f ? 1.0f / std::fabs(p) : 0.0f;
  const float e = std::max(p, 0.0f);
  const float angle = e + c * 0.5f;
  if (l.falloffType != 0) {
    r.distribution = std::cos(angle);
    // The fade runs over cosines here, not angles. For half angles 0.7 and 0.5 the difference is
    // about -0.113, so the coefficient is negative, about -8.9. A hard edge has no difference and
    // stores 0.
    const float diff = std::cos(angle) - std::cos(std::min(p, 0.0f) + c * 0.5f);
    r.distributionCoeff = std::fabs(diff) > 1e-12f ? 1.0f / diff : 0.0f;
  } else {
    r.distribution = angle;
    r.distributionCoeff = r.vSize;
  }
  // Barn door angles are offset by the outward penumbra e, the same offset the outer cone angle
  // gets. The decay region distances below are stored squared.
  r.c0 = {std::sqrt(std::max(l.dropOff, 0.0f)) * 1.33f, l.decay, e + l.barnDoorLeft};
  r.c1 = {e + l.barnDoorRight, e + l.barnDoorTop, e + l.barnDoorBottom};
  r.c2 = {l.startDistance1 * l.startDistance1, l.endDistance1 * l.endDistance1, l.startDistance2 * l.startDistance2};
  r.c3 = {l.endDistance2 * l.endDistance2, l.startDistance3 * l.startDistance3, l.endDistance3 * l.endDistance3};
  // An emitter without size has no soft shadow, so the area shadow bit that flagBits may have set
  // is withdrawn.
  if (l.shadowRadius < 1e-12f) r.typeAndFlags &= ~kLightFlagAreaShadows;
}

// Fills the records of the three Max light types: cone or beam extents for the spot and direct
// types, then attenuation ramps, decay start and shadow shape for all three.
void computeMaxLightData(HLSLLightData& r, const LightEx& L) {
  const Light& l = L.entry.light;
  const bool rectangular = l.shapeType == 1 || l.shapeType == 2;
  if (l.type == kLightSpotMax) {
    const float h = l.hotspot, f = l.fallsize * 0.5f, t = std::tan(f);
    if (rectangular) {
      // The aspect is split evenly between both directions, which keeps the beam's area. With
      // aspect 4 and t = 0.5, s is 2, the half extents are 1 and 0.25, and their reciprocals 1 and
      // 4 are stored.
      const float s = std::sqrt(std::max(l.rectAspect, 0.0f));
      r.distribution = 1.0f / (s * t);
      r.distributionCoeff = 1.0f / (s * t / l.rectAspect);
    } else {
      r.distribution = r.distributionCoeff = 1.0f / t;
    }
    r.uSize = std::cos(f);
    // The hotspot to falloff ramp is taken over cosines; equal angles give 0, a hard edge.
    r.vSize = reciprocalOrZero(std::cos(f) - std::cos(h * 0.5f));
    r.c0.x = h * 0.5f / f;
  } else if (l.type == kLightDirectMax) {
    r.distribution = 1.0f / l.fallsize;
    r.distributionCoeff = rectangular ? 1.0f / (l.fallsize / l.rectAspect) : 1.0f / l.fallsize;
    r.uSize = l.fallsize;
    r.vSize = reciprocalOrZero(l.fallsize - l.hotspot);
    r.c0.x = l.hotspot / l.fallsize;
  }
  r.c0.y = l.nearAttenuationStart;
  r.c0.z = reciprocalOrZero(l.nearAttenuationEnd - l.nearAttenuationStart);
  r.c1.x = l.farAttenuationEnd;
  r.c1.y = reciprocalOrZero(l.farAttenuationEnd - l.farAttenuationStart);
  // Unlike the attenuation distances, the decay start follows the light's scale, using its largest
  // axis.
  r.c1.z = l.decayStart * largestAxisScale(L.transform.m);
  const float r0 = l.shadowRadius, r1 = l.shadowRadius1, r2 = l.shadowRadius2;
  r.c2 = {r0, r1, r2};
  // A flat shadow box (F = 0) has no face areas to weigh: both weights 0, not NaN.
  const float F = 2 * (r2 * r1 + r2 * r0 + r1 * r0);
  // The two weights are the shares of two pairs of box faces in the whole surface; the third share
  // is what remains. Sizes 1, 2 and 3 give F = 22, so x is 4/22, y is 6/22 and 12/22 is left.
  r.c3.x = F != 0 ? 2 * r1 * r0 / F : 0.0f;
  r.c3.y = F != 0 ? 2 * r2 * r0 / F : 0.0f;
  const bool tiny0 = std::fabs(r0) < 1e-12f;
  // Shadow shape 1 depends on the first radius alone, while shape 0 has to be tiny in all three
  // sizes before it counts as a point.
  if ((l.shadowShape == 1 && tiny0) ||
      (l.shadowShape == 0 && tiny0 && std::fabs(r1) < 1e-12f && std::fabs(r2) < 1e-12f))
    r.typeAndFlags &= ~kLightFlagAreaShadows;
  // Has to follow the clearing above, because it tests the final state of the area shadow bit.
  if (l.type == kLightDirectMax && !(r.typeAndFlags & kLightFlagAreaShadows)) r.typeAndFlags |= kLightFlagAreaSpeculars;
  r.texID = L.lightTexture.slot();
}

// Fills the emitter shape and profile texture of a photometric light. The shape comes from the
// light's own settings when iesOwnShape is set, otherwise from the profile's summary. Without a
// profile the record stays as it was.
void computeIESLightData(HLSLLightData& r, const LightEx& L, const GpuLightContext& ctx) {
  const Light& l = L.entry.light;
  const int32_t index = L.iesProfile.index();
  if (index == -1) return;
  const PhotometricFileManager::Entry* e = ctx.iesCache ? ctx.iesCache->entry(index) : nullptr;
  if (!e || e->failed) {
    r.typeAndFlags &= ~(kLightFlagAreaShadows | (0x1F << 24));
    r.c0 = {0, 0, 0};
    const int32_t none = -1;
    // For this light type uSize carries the bits of an integer texture slot, not a float. The bit
    // pattern of -1 is a NaN when read as a float, so the field must be copied by bytes and never
    // used in arithmetic.
    std::memcpy(&r.uSize, &none, 4);
    return;
  }
  int32_t code;
  float w, len, h, D;
  if (l.iesOwnShape) {
    code = l.iesShape, w = l.iesWidth, len = l.iesLength, h = l.iesHeight, D = l.iesDiameter;
  } else {
    const PhotometricSummary& s = e->summary;
    code = s.shape, w = s.width, len = s.length, h = s.height, D = s.diameter;
  }
  // One table row per shape code: the class, the axis it is aligned to, and up to three sizes. An
  // unknown code keeps the zero row, which switches area shadows off below.
  struct Row {
    int32_t cls, axis;
    float x, y, z;
  };
  const float R = D / 2;
  Row row{0, 0, 0, 0, 0};
  switch (code) {
    case 1: row = {0, 0, w, len, 0}; break;
    case 2: row = {1, 0, R, R, 0}; break;
    case 3: row = {2, 0, R, R, R}; break;
    case 4: row = {3, 0, R, R, h}; break;
    case 5: row = {3, 2, R, len, R}; break;
    case 6: row = {3, 1, w, R, R}; break;
    case 7:
    case 8: row = {1, 0, w / 2, len / 2, 0}; break;
    case 9:
    case 10: row = {2, 0, w / 2, len / 2, h / 2}; break;
    case 11: row = {3, 0, -w / 2, -len / 2, h}; break;
    case 12: row = {3, 2, -w / 2, len, -h / 2}; break;
    case 13: row = {3, 1, w, -len / 2, -h / 2}; break;
    case 14: row = {1, 1, -w / 2, 0, -w / 2}; break;
    case 15: row = {1, 1, -w / 2, 0, -h / 2}; break;
    case 16: row = {4, 0, w / 2, len / 2, h / 2}; break;
    default: break;
  }
  const float m = ctx.settings.metersScale;
  // Converts the sizes to scene units: with metersScale 0.01, code 4 with diameter 0.2 and height
  // 0.5 gives (10, 10, 50). Negative sizes keep their sign.
  r.c0 = {row.x / m, row.y / m, row.z / m};
  // Class takes bits 24 to 26 and axis bits 27 and 28. The old bits are cleared first so that
  // nothing is merged with the new values.
  r.typeAndFlags = (r.typeAndFlags & ~(0x1F << 24)) | (row.cls << 24) | (row.axis << 27);
  const float c0len = std::sqrt(r.c0.x * r.c0.x + r.c0.y * r.c0.y + r.c0.z * r.c0.z);
  if (code == 0 || c0len < 1e-12f) r.typeAndFlags &= ~kLightFlagAreaShadows;
  const int32_t tex = e->texture.slot();
  std::memcpy(&r.uSize, &tex, 4);
  if (e->symmetric) r.typeAndFlags |= kLightFlagType0;
}

namespace {

// Scales the profile to the requested output. Mode 1 divides the intensity by the profile's lumens
// and mode 2 by its integrated power; mode 3 divides by its peak. For 800 asked of a 1600 lumen
// profile in mode 1, k is 0.5. In other modes the intensity is ignored and the profile is used as
// measured.
void iesColor(HLSLLightData& r, const LightEx& L, const GpuLightContext& ctx) {
  const Light& l = L.entry.light;
  float c[3] = {l.color[0], l.color[1], l.color[2]};
  const PhotometricFileManager::Entry* e = ctx.iesCache ? ctx.iesCache->entry(L.iesProfile.index()) : nullptr;
  const bool loaded = e && !e->failed;
  const int32_t mode = l.iesPowerMode;
  float k = 1;
  if (mode == 1 || mode == 2) {
    float o = 39.47842f;
    if (loaded) {
      o = mode == 1 ? e->summary.lumens : e->summary.integratedLightPower;
      // A profile that reports no power falls back to the same divisor as one that did not load,
      // which avoids dividing by zero.
      if (o <= 0) o = 39.47842f;
    }
    k = l.intensity / o;
  } else if (mode == 3 && loaded && e->summary.maxCandela > 0) {
    k = l.intensity / e->summary.maxCandela;
  }
  const float m = ctx.settings.metersScale;
  k *= ctx.settings.photometricScale / (m * m);
  r.color = {c[0] * k, c[1] * k, c[2] * k};
}

// A light's record holds an intensity (a point's, per steradian) or a radiance (an area's).
// In power units (1 lumens, 3 watts) the power spreads over what the light emits into: a
// point's solid angle (4 pi; a spot its cone's, averaged over the penumbra), an area
// emitter's area times pi (L = power / (pi A)). The 3ds Max types and the other units read
// the value as it is.
void unitColor(HLSLLightData& r, const LightEx& L, const GpuLightContext& ctx) {
  const Light& l = L.entry.light;
  const int32_t type = l.type;
  float a = 1;
  if (type == kLightOmni) {
    a = 4 * kPi;
  } else if (type == kLightSpot) {
    // The penumbra widens and narrows the full cone angle, and the solid angles of both cones are
    // averaged. A cone of 1.5708 without penumbra gives a = (1 - 0.7071) * 2 pi, about 1.84
    // steradians.
    const float lo = std::min(std::max(l.coneAngle - l.penumbraAngle, 0.0f), kPi) * 0.5f;
    const float hi = std::min(std::max(l.coneAngle + l.penumbraAngle, 0.0f), kPi) * 0.5f;
    a = (1 - (std::cos(lo) + std::cos(hi)) * 0.5f) * 2 * kPi;
  } else if (type == kLightRectangle) {
    // Reads sizes that computeRectLightDistribution has already scaled into the record, so it must
    // run after it. Half sizes 0.5 and 1 give an area of 2.
    a = l.isDisc ? kPi * r.uSize * r.vSize : r.uSize * 4 * r.vSize;  // a disc's half sizes are its radii
    if (l.doubleSided) a *= 2;
    a *= kPi;
  } else if (type == kLightSphere) {
    a = r.uSize * r.uSize * 12.566371f * kPi;
  }
  // The luminous efficacy of 683 lumens per watt turns the watt-based units into photometric ones.
  float k = (l.units == 3 || l.units == 4) ? 683.0f : 1.0f;
  if (l.units != 0) {
    const float avg = (l.color[0] + l.color[1] + l.color[2]) * 0.33333334f;
    // Dividing by the average keeps the colour from changing the total output: (1, 0.5, 0)
    // averages 0.5, so k doubles and the components become 2, 1 and 0, averaging 1 again. Black is
    // skipped to avoid a division by zero.
    if (avg != 0) k /= avg;
    k *= ctx.settings.photometricScale;
    if (l.units == 1 || l.units == 3) {
      const float m = ctx.settings.metersScale;
      if (type != 2 && type != 5 && type != 9) k /= m * m;
      k /= a;
    }
  }
  k *= l.intensity;
  // The light's own colour is not multiplied in here, so the three channels stay equal.
  if (type == kLightRectangle && l.useTexture) {
    r.color = {k, k, k};
  } else {
    r.color = {l.color[0] * k, l.color[1] * k, l.color[2] * k};
  }
}

// Clears the five visibility bits this code manages and leaves the higher mask bits alone. The
// instance word must change too, or the shape would go on naming a record that is gone.
void hideShape(LightShapeInstances& shapes, int32_t id) {
  shapes.setMask(id, shapes.mask(id) & ~0x1Fu);
  shapes.setInstanceWord(id, kLightInstanceNoRecord);
}

}  // namespace

// Appends at most one record and sets gpuIndex to its position, or to -1 if the light gets none.
// With force, the off and black tests are skipped, but a singular transform or a non-finite colour
// still leaves the light out. The global level in ctx must already be computed, and log may be
// null.
void updateGPULight(LightEx& L, ZE::Table<HLSLLightData, 0>& records, const GpuLightContext& ctx, bool force,
                    LeftOutLights* log) {
  const Light& l = L.entry.light;
  const int32_t type = l.type;
  const bool shape = isShapeLight(type);
  const bool portal = isPortal(l);
  const bool texturedRect = type == kLightRectangle && (l.isDisc || l.useTexture);
  const bool diffOn = l.affectDiffuse && l.diffuseContribution >= 1e-6f;
  const bool specOn = l.affectSpecular && l.specularContribution >= 1e-6f;
  LightShapeInstances* shapes = shape && L.shapeInstance != -1 ? ctx.shapes : nullptr;
  const int32_t id = L.shapeInstance;

  // A visible light with diffuse on ends up with all five bits, 0x15 | 8 | 2 = 0x1F. An invisible
  // one that affects only diffuse keeps just 8.
  uint32_t m = (l.invisible || portal) ? 0u : 0x15u;
  if (diffOn) m |= 8;
  if (!l.invisible || l.affectReflections || l.affectSpecular || portal) m |= 2;

  // Zero intensity does not switch off a portal, whose colour is fixed below, or a photometric
  // light in mode 0, whose brightness comes from its profile.
  const bool off = !ctx.settings.lightsEnabled || !L.entry.enabled ||
                   (!portal && l.intensity <= 1e-12f && (type != kLightIES || l.iesPowerMode != 0)) ||
                   (type == kLightIES && L.iesProfile.index() == -1);
  const float maxColor = std::max({l.color[0], l.color[1], l.color[2]});
  const float maxLevel = std::max({ctx.globalLevel[0], ctx.globalLevel[1], ctx.globalLevel[2]});
  // A disc or textured rectangle is exempt, so a black colour or zero global level alone does not
  // drop it.
  const bool black = !portal && !texturedRect && (maxColor <= 1e-12f || (l.useGlobalLightLevel && maxLevel <= 1e-12f));

  if (!force && (off || black)) {
    L.gpuIndex = -1;
    if (shapes) {
      // An off light hides its shape; a black one keeps it visible.
      const uint32_t cleared = shapes->mask(id) & ~0x1Fu;
      shapes->setMask(id, cleared);
      if (!off && !l.invisible) shapes->setMask(id, cleared | m);
      // The null record still moves the shape instance, so geometry follows its light even while
      // the light has no record.
      if (type == kLightRectangle) computeRectLightDistribution(nullptr, L, ctx);
      if (type == kLightSphere) computeSphereLightData(nullptr, L, ctx);
      shapes->setInstanceWord(id, kLightInstanceNoRecord);
    }
    return;
  }

  // The count before appending is both the new record's index and the length that leaveOut cuts
  // the table back to. Nothing may be appended after this while r is in use, since growing the
  // table could move the record.
  const int32_t index = records.count();
  L.gpuIndex = index;
  records.append(defaultLightData());
  HLSLLightData& r = records[index];
  r.typeAndFlags = type | flagBits(L, diffOn, specOn);
  r.diffuseContribution = diffOn ? l.diffuseContribution : 0.0f;
  r.specularContribution = specOn ? l.specularContribution : 0.0f;
  r.shadowBias = l.shadowBias;

  if (shapes) {
    shapes->setMask(id, (shapes->mask(id) & ~0x1Fu) | m);
    const bool hidden = type == kLightSphere || (l.invisible && !l.doubleSided) || portal;
    shapes->setInstanceWord(id, (hidden ? kLightInstanceHidden : 0u) | uint32_t(index) | kLightInstanceBit);
  }

  // Rectangles, spheres and the sun replace this with a transform of their own; for the other
  // types the light's transform goes into the record unchanged.
  ZUtils::Transform t = L.transform;
  switch (type) {
    case kLightSpot: computeSpotConeData(r, L); break;
    case kLightDirect: r.uSize = l.shadowRadius; break;
    case kLightOmniMax:
    case kLightSpotMax:
    case kLightDirectMax: computeMaxLightData(r, L); break;
    case kLightIES: computeIESLightData(r, L, ctx); break;
    case kLightRectangle: t = computeRectLightDistribution(&r, L, ctx); break;
    case kLightSphere: t = computeSphereLightData(&r, L, ctx); break;
    case kLightSun: t = computeSunLightData(r, L, ctx); break;
    default: break;
  }
  // A light the programs cannot use gets no record and hides its shape, logged once a build.
  auto leaveOut = [&](bool LeftOutLights::*logged, const char* why) {
    if (log && !(log->*logged)) {
      logMessage("Light '%s' %s and is left out.", L.name.text(), why);
      log->*logged = true;
    }
    // The record is the last one, so cutting the table back removes it and leaves no gap; the next
    // light takes the same index.
    records.setCount(index);
    L.gpuIndex = -1;
    if (shapes) hideShape(*shapes, id);
  };
  if (!setTransform(r, t)) {
    // No inverse: the programs could not place the light.
    leaveOut(&LeftOutLights::singular, "has a singular transform");
    return;
  }

  if (type != kLightSun) {
    if (portal) {
      r.color = {1e9f, 1e9f, 1e9f};
    } else if (type == kLightIES) {
      iesColor(r, L, ctx);
    } else {
      unitColor(r, L, ctx);
    }
    if (l.useGlobalLightLevel) {
      r.color.x *= ctx.globalLevel[0];
      r.color.y *= ctx.globalLevel[1];
      r.color.z *= ctx.globalLevel[2];
    }
  }
  // A colour that is not finite (an overflow, a size of 0 in power units) leaves the light
  // out as if it were off; a negative component emits nothing.
  if (!std::isfinite(r.color.x) || !std::isfinite(r.color.y) || !std::isfinite(r.color.z)) {
    leaveOut(&LeftOutLights::notFinite, "has a colour that is not finite");
    L.dirty = false;
    return;
  }
  // Clamping comes after the finite test, because clamping first would turn a negative infinity
  // into a valid 0.
  r.color = {std::max(r.color.x, 0.0f), std::max(r.color.y, 0.0f), std::max(r.color.z, 0.0f)};
  L.dirty = false;
}

// Hands the buffer to the command wrapper for later release and always empties the handle; an
// empty handle is fine.
void releaseWhenDone(Device& device, GpuAllocationHandle& handle) {
  // Work already recorded may still read the buffer.
  if (handle) device.cmdWrapper->deferRelease(handle, handle.size());
  handle.reset();
}

// Replaces the buffer with a new one and records the copy, but does not submit it; callers do that
// with executeAndSignal. The handle ends up empty both for empty input and after a failed
// allocation, so callers must check the element count to tell the two apart.
void uploadBuffer(Device& device, GpuAllocationHandle& handle, const void* bytes, uint64_t size) {
  releaseWhenDone(device, handle);
  if (!bytes || size == 0) return;
  GpuAllocationHandle local =
      device.defaultMemory.allocate(kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  GpuAllocationHandle upload =
      local ? device.uploadMemory.allocate(kTierTemp1, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ)
            : GpuAllocationHandle{};
  // If the staging memory cannot be had, the new buffer is dropped as well, so the handle never
  // names a buffer without contents.
  if (!upload) local.reset();
  handle = local;
  if (!handle) return;
  CommandWrapper& commands = *device.cmdWrapper;
  uploadToBuffer(upload.get(), bytes, size_t(size));
  commands.cmdList->CopyBufferRegion(handle.get(), 0, upload.get(), 0, size);
  // The copy has only been recorded at this point, so the staging buffer has to outlive this
  // function until the GPU has run it.
  commands.deferRelease(upload, size);
  commands.transitionBarrier(handle.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
}

// Rebuilds the records and, if enabled, the tree, then uploads both. Returns false when a device
// could not get its buffers, after resetting counts and indices to no lights. The shadow ray
// callback runs in either case, once the counts are final.
bool GpuLights::update(LightTable& lights, const GpuLightContext& given, const ZE::Table<Device*>& devices,
                       bool muted, const std::function<void()>& sizeShadowRays) {
  ZUtils::ScopedTimer timer("Updating GPU lights", muted);
  GpuLightContext ctx = given;
  computeGlobalLightLevel(ctx.settings, ctx.globalLevel);
  records_.clear();
  LeftOutLights leftOut;
  // Marking the message as already logged is what silences it in a muted build.
  leftOut.notFinite = muted;
  // 0 takes all lights that are not deleted, 1 the unbounded ones and 2 the bounded ones.
  auto pass = [&](int which) {
    for (int32_t i = 0; i < lights.count(); ++i) {
      LightEx& L = *lights[i];
      if (L.entry.deleted) continue;
      if (which != 0 && isUnboundedLight(L.entry.light) != (which == 1)) continue;
      updateGPULight(L, records_, ctx, false, &leftOut);
    }
  };
  if (!ctx.settings.lightTree) {
    pass(0);
    numLights = records_.count();
  } else {
    // Two passes give the layout the tree needs: unbounded lights first, then one contiguous run
    // of bounded ones. With 2 unbounded and 5 bounded lights, numImportantLights is 2, numLights
    // is 7 and the tree covers records 2 to 6.
    pass(1);
    numImportantLights = records_.count();
    pass(2);
    numLights = records_.count();
  }

  sunLightIdx = -1;
  const int32_t sunIndex = ctx.env ? ctx.env->sunLightIndex : -1;
  LightEx* sun = lights.find(sunIndex);
  if (sun && !sun->entry.deleted) {
    // A sun that was skipped as off or black still gets a record. It lands after numLights was
    // taken, so it is uploaded and reachable through sunLightIdx but is not counted and not in the
    // tree.
    if (sun->gpuIndex == -1) updateGPULight(*sun, records_, ctx, true, &leftOut);
    sunLightIdx = sun->gpuIndex;
  }

  nodes_.clear();
  if (!ctx.settings.lightTree) {
    numImportantLights = 0;
    for (int d = 0; d < devices.count() && size_t(d) < perDevice_.size(); ++d)
      releaseWhenDone(*devices[d], perDevice_[size_t(d)].tree);
  } else {
    ZUtils::Stopwatch watch;
    LightTree tree;
    const int32_t first = numImportantLights, n = numLights - numImportantLights;
    tree.bounds.setCount(n);
    // Bounds are numbered from 0 within the bounded run; convert receives first to map them back
    // to record positions.
    for (int32_t i = 0; i < n; ++i) tree.bounds[i] = lightBoundsOf(records_[first + i], i);
    tree.build();
    tree.convert(first, records_.items(), nodes_);
    tree.release();
    if (!muted) logMessage("Light tree build took %d milliseconds.", int(watch.elapsed(ZUtils::kMilliseconds)));
  }

  // Must wait until the tree is converted, since convert is handed the records as well as the node
  // table.
  const bool uploaded = upload(devices, ctx.settings.lightTree);
  uploadedLightCount = records_.count();
  uploadedNodeCount = nodes_.count();
  if (!uploaded) {
    // Every device drops to no lights: none may read past an older, smaller buffer.
    outOfMemory = true;
    releaseBuffers(devices);
    uploadedLightCount = uploadedNodeCount = 0;
    numLights = numImportantLights = 0;
    sunLightIdx = -1;
    // Lights and shapes must forget their record indices too, or they would point into buffers
    // that were just released.
    for (int32_t i = 0; i < lights.count(); ++i) {
      LightEx& L = *lights[i];
      if (L.entry.deleted || L.gpuIndex < 0) continue;
      L.gpuIndex = -1;
      if (ctx.shapes && isShapeLight(L.entry.light.type) && L.shapeInstance != -1)
        ctx.shapes->setInstanceWord(L.shapeInstance, kLightInstanceNoRecord);
    }
  }
  if (!muted) logMessage("Using %d lights !", numLights);
  if (sizeShadowRays) sizeShadowRays();
  return uploaded;
}

// Stops at the shorter of the two lists, because perDevice_ may hold fewer entries than there are
// devices.
void GpuLights::releaseBuffers(const ZE::Table<Device*>& devices) {
  for (int d = 0; d < devices.count() && size_t(d) < perDevice_.size(); ++d) {
    releaseWhenDone(*devices[d], perDevice_[size_t(d)].lights);
    releaseWhenDone(*devices[d], perDevice_[size_t(d)].tree);
  }
  perDevice_.clear();
}

// Rebuilds one light's record without renumbering the others, then uploads the whole record array
// again. Returns false if the light has no record, if the rebuild yields none, or if a device runs
// out of memory; the last case drops all lights, as in update.
bool GpuLights::refreshLight(LightEx& L, const GpuLightContext& given, const ZE::Table<Device*>& devices) {
  const int32_t index = L.gpuIndex;
  if (index < 0 || index >= records_.count()) return false;
  GpuLightContext ctx = given;
  computeGlobalLightLevel(ctx.settings, ctx.globalLevel);
  ctx.shapes = nullptr;  // the instance word names the record it already has
  ZE::Table<HLSLLightData, 0> one;
  // Building into a scratch table leaves the live record untouched if the light turns out to be
  // unusable. The call sets gpuIndex for the scratch table, so the real index is put back straight
  // afterwards.
  updateGPULight(L, one, ctx, true);
  L.gpuIndex = index;
  if (one.count() != 1) return false;
  // The tree is not rebuilt here, so the link to the light's existing node has to be carried over.
  one[0].lightTreeNodeIdx = records_[index].lightTreeNodeIdx;
  records_[index] = one[0];
  for (int d = 0; d < devices.count(); ++d) {
    Device& device = *devices[d];
    DeviceBuffers& b = grow(d);
    // A refusal from the gate leaves the handle empty and is then handled exactly like a failed
    // allocation.
    if (gate_ && !gate_->allow(d, false)) {
      releaseWhenDone(device, b.lights);
    } else {
      uploadBuffer(device, b.lights, records_.items(), uint64_t(records_.count()) * sizeof(HLSLLightData));
    }
    device.cmdWrapper->executeAndSignal();
    if (!b.lights) {
      outOfMemory = true;
      releaseBuffers(devices);
      uploadedLightCount = uploadedNodeCount = 0;
      numLights = numImportantLights = 0;
      sunLightIdx = -1;
      return false;
    }
  }
  return true;
}

// Stops at the first device that fails and leaves the cleanup to update. An empty buffer counts as
// a failure only when there was something to store in it.
bool GpuLights::upload(const ZE::Table<Device*>& devices, bool withTree) {
  for (int d = 0; d < devices.count(); ++d) {
    Device& device = *devices[d];
    DeviceBuffers& b = grow(d);
    if (withTree) {
      if (gate_ && !gate_->allow(d, true)) {
        releaseWhenDone(device, b.tree);
      } else {
        uploadBuffer(device, b.tree, nodes_.items(), uint64_t(nodes_.count()) * sizeof(HLSLLightTreeNode));
      }
      if (nodes_.count() > 0 && !b.tree) {
        // Releases and copies may already be recorded for this device, so they are submitted
        // before giving up.
        device.cmdWrapper->executeAndSignal();
        return false;
      }
    }
    if (gate_ && !gate_->allow(d, false)) {
      releaseWhenDone(device, b.lights);
    } else {
      uploadBuffer(device, b.lights, records_.items(), uint64_t(records_.count()) * sizeof(HLSLLightData));
    }
    device.cmdWrapper->executeAndSignal();
    if (records_.count() > 0 && !b.lights) return false;
  }
  return true;
}

}  // namespace zedx
