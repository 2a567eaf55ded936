/*
 * Turns sun and sky settings into sky radiance by direction and a sun colour and radiance, for
 * five sky models. init does the expensive work once: it clamps the sun, evaluates the
 * coefficients of the models, integrates the solar spectrum, normalises the CIE skies and finally
 * derives the ground colour by sampling its own radiance. radiance then reads that state and
 * changes nothing. The order of the steps in init matters, because later ones use the elevation,
 * fade, improved model and sun colour left by earlier ones.
 */
#include "renderer/lights/sky_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/color_math.h"
#include "foundation/log.h"
#include "renderer/lights/spectrum.h"

namespace zedx {
namespace {

using ZUtils::Vector3f;

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.5707964f;
// Same value as kImprovedLowestElevation, so the angle init clamps here matches the elevation to
// which ImprovedSkyModel raises its sun.
constexpr float kImprovedElevationLimit = -0.049742f;

struct Absorption {
  float nm, k;
};

// Linear in wavelength; 0 below the first entry and from the last one on.
template <size_t N>
float lookupAbsorption(const Absorption (&table)[N], float nm) {
  // The negated comparison sends NaN to 0 too. Turning away the last entry guarantees that table[i
  // + 1] exists below.
  if (!(nm >= table[0].nm) || nm >= table[N - 1].nm) return 0.0f;
  size_t i = 0;
  while (i + 1 < N && table[i + 1].nm <= nm) ++i;
  // Ozone at 302 nm is 40% of the way from 10.0 to 4.8, so 7.92.
  const float t = (nm - table[i].nm) / (table[i + 1].nm - table[i].nm);
  return table[i].k + (table[i + 1].k - table[i].k) * t;
}

// The spacing is uneven, and long gaps are still bridged linearly: 400 nm lies halfway between 355
// and 445 and gives 0.0015.
const Absorption kOzone[] = {
    {300, 10.0},  {305, 4.8},    {310, 2.7},    {315, 1.35},   {320, 0.8},    {325, 0.38},   {330, 0.16},
    {335, 0.075}, {340, 0.04},   {345, 0.019},  {350, 0.007},  {355, 0.0},    {445, 0.003},  {450, 0.003},
    {455, 0.004}, {460, 0.006},  {465, 0.008},  {470, 0.009},  {475, 0.012},  {480, 0.014},  {485, 0.017},
    {490, 0.021}, {495, 0.025},  {500, 0.03},   {505, 0.035},  {510, 0.04},   {515, 0.045},  {520, 0.048},
    {525, 0.057}, {530, 0.063},  {535, 0.07},   {540, 0.075},  {545, 0.08},   {550, 0.085},  {555, 0.095},
    {560, 0.103}, {565, 0.11},   {570, 0.12},   {575, 0.122},  {580, 0.12},   {585, 0.118},  {590, 0.115},
    {595, 0.12},  {600, 0.125},  {605, 0.13},   {610, 0.12},   {620, 0.105},  {630, 0.09},   {640, 0.079},
    {650, 0.067}, {660, 0.057},  {670, 0.048},  {680, 0.036},  {690, 0.028},  {700, 0.023},  {710, 0.018},
    {720, 0.014}, {730, 0.011},  {740, 0.01},   {750, 0.009},  {760, 0.007},  {770, 0.004},  {780, 0.0},
    {790, 0.0}};
static_assert(sizeof(kOzone) / sizeof(kOzone[0]) == 64);

// The zero entries at both ends shape the band's ramps. Of the 4 nm samples, 762 gets 3.0 - 2.79 ×
// 0.2 = 2.442, while 758 and 774 lie outside and get 0.
const Absorption kMixedGases[] = {{759, 0.0}, {760, 3.0}, {770, 0.21}, {771, 0.0}};

// The value at 800 nm only shapes the slope from 790: 798 nm still absorbs, but 800 nm and beyond
// return 0.
const Absorption kWaterVapour[] = {{689, 0.0},     {690, 0.016},   {700, 0.024},  {710, 0.0125}, {720, 1.0},
                                   {730, 0.87},    {740, 0.061},   {750, 0.001},  {760, 0.00001},
                                   {770, 0.00001}, {780, 0.0006},  {790, 0.0175}, {800, 0.036}};
static_assert(sizeof(kWaterVapour) / sizeof(kWaterVapour[0]) == 13);

// Entry k belongs to 350 + 4k nm, the same grid integrateSpectrum builds for its samples.
const float kSolarSpectrum[kSolarSampleCount] = {
    1.09225f, 1.05638f, 0.94535f, 1.08365f, 1.27268f, 1.11875f, 1.1053f,  1.21242f, 0.783f,   0.964825f,
    1.07553f, 1.05825f, 1.7757f,  1.66342f, 1.70935f, 1.8023f,  1.69185f, 1.8082f,  1.62573f, 1.49765f,
    1.37022f, 1.78243f, 1.64748f, 1.86927f, 1.95537f, 2.09733f, 2.16745f, 1.94202f, 2.20335f, 2.04538f,
    2.05923f, 1.91023f, 2.16838f, 2.13648f, 1.79013f, 1.9132f,  2.00067f, 1.88748f, 1.95317f, 2.0473f,
    2.02365f, 1.64737f, 1.95075f, 1.83292f, 1.78858f, 1.87805f, 1.9145f,  1.902f,   1.97375f, 1.6925f,
    2.00475f, 1.7405f,  2.02025f, 1.78975f, 1.7775f,  1.8305f,  1.85525f, 1.86075f, 1.9065f,  1.82725f,
    1.90725f, 1.6115f,  1.9205f,  1.62675f, 1.955f,   1.598f,   1.56175f, 1.96625f, 1.6015f,  1.6635f,
    1.6365f,  1.66075f, 1.66125f, 1.67375f, 1.32775f, 1.68975f, 1.57525f, 1.3625f,  1.719f,   1.38f,
    1.724f,   1.388f,   1.38875f, 1.735f,   1.403f,   1.402f,   1.40675f, 1.40025f, 1.401f,   1.40725f,
    1.408f,   1.40225f, 1.3885f,  1.41825f, 1.40725f, 1.0595f,  1.43275f, 1.39925f, 1.06375f, 1.43325f,
    1.075f,   1.446f,   1.08275f, 1.442f,   1.077f,   1.443f,   1.084f,   1.09425f, 1.0925f,  1.46f,
    1.07875f, 1.0855f,  1.0955f,  1.0875f};

float mean(Vector3f v) { return (v.x + v.y + v.z) / 3.0f; }
Vector3f grey(float v) { return {v, v, v}; }
Vector3f mul(Vector3f a, Vector3f b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vector3f nonNegative(Vector3f v) {
  // A NaN channel fails the comparison and becomes 0 as well.
  for (int c = 0; c < 3; ++c)
    if (!(v[c] >= 0.0f) || !std::isfinite(v[c])) v[c] = 0.0f;
  return v;
}
Vector3f normalized(Vector3f v) {
  const float length = std::sqrt(ZUtils::dot(v, v));
  return length > 0 ? v * (1.0f / length) : v;
}

// Scales the zenith value by the ratio of the Perez function in the view direction to that at the
// zenith. Looking straight up g is 1 and gamma equals thetaS, so the ratio is 1 and the zenith
// value comes back unchanged.
float perezRatio(const float c[5], float g, float gamma, float thetaS, float zenith) {
  // In double: near the horizon e^(B/g) is large for low turbidities.
  const double A = c[0], B = c[1], C = c[2], D = c[3], E = c[4];
  const double cg = std::cos(double(gamma)), cs = std::cos(double(thetaS));
  const double num = (1 + C * std::exp(D * gamma) + E * cg * cg) * (1 + A * std::exp(B / g));
  const double den = (1 + C * std::exp(D * thetaS) + E * cs * cs) * (1 + A * std::exp(B));
  return float(zenith * num / den);
}

// Channel colour of a chromaticity at luminance Y.
Vector3f chromaticityColor(float x, float y, float Y, int space) {
  const Vector3f xyz{x / y, 1.0f, (1.0f - x - y) / y};
  const Vector3f rgb = ZUtils::xyzToColorSpace(xyz, space);
  const float m = mean(rgb);
  // Written negated so that a NaN mean, as well as a dark or negative one, gives no colour instead
  // of a division by nearly zero.
  if (!(m >= 1e-6f)) return {};
  // The luminance is carried by the mean of the three channels, so a result's mean equals Y in any
  // colour space.
  return rgb * (Y / m);
}

// One frame axis perpendicular to w.
Vector3f perpendicular(Vector3f w) {
  // Drops the y or the z axis, whichever leaves the longer remainder, so the division stays well
  // away from zero. For w = (0, 0, 1), g is 1 and h is 0, which gives (-1, 0, 0).
  const float g = w.x * w.x + w.z * w.z, h = w.x * w.x + w.y * w.y;
  if (g > h) return Vector3f{-w.z, 0, w.x} * (1.0f / std::sqrt(g));
  if (h > 0) return Vector3f{w.y, -w.x, 0} * (1.0f / std::sqrt(h));
  return {1, 0, 0};
}

void logImprovedFallbackOnce() {
  static std::atomic<bool> logged{false};
  // The exchange lets exactly one caller see false, even when several threads initialise models at
  // once.
  if (!logged.exchange(true))
    logMessage("Sky model \"Improved\" has no data in this build; using \"Hosek et al\" instead.");
}

}  // namespace

// The neutral settings: an overhead sun with a radius of 695,000 km, no tint and no horizon
// offset. horizonOffset is in degrees, and horizIllum affects the two CIE skies alone.
void SunSkyParams::reset() {
  sunDirection = {0, 0, 1};
  up = {0, 0, 1};
  turbidity = 3.0f;
  sizeMultiplier = 1.0f;
  intensityMultiplier = 1.0f;
  ozone = 0.35f;
  waterVapour = 2.0f;
  skyModel = kSkyHosek;
  horizIllum = 25000.0f;
  photometricScale = 1.0f;
  filterColor = {1, 1, 1};
  colorMode = kSunColorFilter;
  groundAlbedo = {0.2f, 0.2f, 0.2f};
  blendSine = 0.1f;
  horizonOffset = 0.0f;
  colorSpace = ZUtils::kColorSpaceLinearSrgb;
}

float ozoneAbsorption(float nm) { return lookupAbsorption(kOzone, nm); }
float mixedGasAbsorption(float nm) { return lookupAbsorption(kMixedGases, nm); }
float waterVapourAbsorption(float nm) { return lookupAbsorption(kWaterVapour, nm); }
const float* extraterrestrialSolarSpectrum() { return kSolarSpectrum; }

// Finds nine coefficients by a quintic Bézier curve over elevation, then blends linearly over
// turbidity and albedo. The dataset holds two albedo blocks of 540 doubles: ten turbidities of six
// control points with nine values. The cube root spreads out low suns: an elevation of π/16 is 1/8
// of the range and already gives s = 0.5.
void evaluateSkyDataset(const double* dataset, float turbidity, float albedo, float elevation, float out[9]) {
  const double T = std::clamp(double(turbidity), double(kHosekMinTurbidity), double(kHosekMaxTurbidity));
  const double s = std::cbrt(std::clamp(double(elevation), 0.0, double(kHalfPi)) / double(kHalfPi));
  const double u = 1 - s;
  const double w[6] = {u * u * u * u * u, 5 * u * u * u * u * s, 10 * u * u * u * s * s,
                       10 * u * u * s * s * s, 5 * u * s * s * s * s, s * s * s * s * s};
  const int t = int(std::floor(T));
  const double f = T - t;
  auto bezier = [&](int albedoIndex, int turb, int i) {
    const double* block = dataset + albedoIndex * 540 + 54 * (turb - 1);
    double v = 0;
    for (int k = 0; k < 6; ++k) v += w[k] * block[9 * k + i];
    return v;
  };
  for (int i = 0; i < 9; ++i) {
    double v = (1 - albedo) * (1 - f) * bezier(0, t, i) + albedo * (1 - f) * bezier(1, t, i);
    // Turbidity 10 is the last block, so reading a next one would run into the other albedo's data
    // or past the end.
    if (t < 10) v += (1 - albedo) * f * bezier(0, t + 1, i) + albedo * f * bezier(1, t + 1, i);
    out[i] = float(v);
  }
}

// The same blend for a single value, with 60 doubles per albedo and 6 per turbidity. Its clamps
// and weights must stay equal to those of evaluateSkyDataset, since the scale belongs to the
// coefficients found there.
float evaluateSkyRadianceDataset(const double* dataset, float turbidity, float albedo, float elevation) {
  const double T = std::clamp(double(turbidity), double(kHosekMinTurbidity), double(kHosekMaxTurbidity));
  const double s = std::cbrt(std::clamp(double(elevation), 0.0, double(kHalfPi)) / double(kHalfPi));
  const double u = 1 - s;
  const double w[6] = {u * u * u * u * u, 5 * u * u * u * u * s, 10 * u * u * u * s * s,
                       10 * u * u * s * s * s, 5 * u * s * s * s * s, s * s * s * s * s};
  const int t = int(std::floor(T));
  const double f = T - t;
  auto bezier = [&](int albedoIndex, int turb) {
    const double* block = dataset + albedoIndex * 60 + 6 * (turb - 1);
    double v = 0;
    for (int k = 0; k < 6; ++k) v += w[k] * block[k];
    return v;
  };
  double v = (1 - albedo) * (1 - f) * bezier(0, t) + albedo * (1 - f) * bezier(1, t);
  if (t < 10) v += (1 - albedo) * f * bezier(0, t + 1) + albedo * f * bezier(1, t + 1);
  return float(v);
}

// Attenuates the solar spectrum through the atmosphere, converts it to a colour, and returns that
// colour together with the radiance of a disc of the given size. Both results include the fade.
SunSpectrumResult integrateSpectrum(float thetaS, float turbidity, float ozone, double sunRadiusKm,
                                    float waterVapour, int model, int colorSpace, float fade,
                                    const ImprovedSkyModel* improved) {
  // Holds the sun just above the horizon, at about 89.91°, so the cosine below stays positive and
  // sunSpectrum does not take its early return with zeros.
  thetaS = std::min(thetaS, 1.5692255f);
  const double ratio = sunRadiusKm / 1.4914e8;
  // One minus the cosine of the sun's angular radius, about 1.086e-5 for 695,000 km. In float the
  // subtraction would lose nearly all its digits.
  const double H = 1.0 - std::sqrt(std::max(0.0, 1.0 - ratio * ratio));
  float wavelengths[kSolarSampleCount];
  float samples[kSolarSampleCount];
  for (int k = 0; k < kSolarSampleCount; ++k) wavelengths[k] = 350.0f + 4.0f * k;
  if (model == kSkyImproved && improved) {
    improved->sunSpectrum(thetaS, wavelengths, kSolarSampleCount, samples);
  } else {
    // Relative air mass: about 1 for an overhead sun and about 35 at the capped angle. It scales
    // the exponent of each absorption term below.
    const float m = 1.0f / (std::cos(thetaS) + 0.15f * std::pow(93.885f - thetaS * 180.0f / kPi, -1.253f));
    // Haze grows linearly with turbidity: 1 gives about 0.0002, nearly clear air, and 3 gives
    // 0.0924.
    const float beta = 0.04608366f * turbidity - 0.04586026f;
    const ZUtils::RegularSpectrum sun(350.0f, 806.0f, kSolarSampleCount, kSolarSpectrum);
    float scale = 1.0f;
    // Scales the unattenuated sun to Y = 127500. The condition has to match the one below that
    // decides on the factor 683, or a model would get both scalings or neither.
    if (model == kSkyHosek || colorSpace == ZUtils::kColorSpaceLinearSrgb) {
      const Vector3f ext = ZUtils::spectrumToColor(sun);
      const float sum = ext.x + ext.y + ext.z;
      scale = sum < 1e-6f ? 127500.0f / (sum / 3.0f) : 127500.0f / ext.y;
    }
    for (int k = 0; k < kSolarSampleCount; ++k) {
      const float lambda = wavelengths[k];
      // The power laws below take the wavelength in micrometres.
      const float um = lambda / 1000.0f;
      const float ko = ozoneAbsorption(lambda), kg = mixedGasAbsorption(lambda), kwa = waterVapourAbsorption(lambda);
      const float rayleigh = std::exp(-0.008735f * std::pow(um, -4.08f) * m);
      const float aerosol = std::exp(-beta * std::pow(um, -1.3f) * m);
      const float ozoneT = std::exp(-ko * ozone * m);
      const float gas = std::exp(-1.41f * kg * m / std::pow(1.0f + 118.93f * kg * m, 0.45f));
      const float water =
          std::exp(-0.2385f * kwa * waterVapour * m / std::pow(1.0f + 20.07f * kwa * waterVapour * m, 0.45f));
      samples[k] = sun.value(lambda) * scale * rayleigh * aerosol * ozoneT * gas * water;
    }
  }
  const ZUtils::RegularSpectrum attenuated(350.0f, 806.0f, kSolarSampleCount, samples);
  // The scale above was measured with spectrumToColor, so the models that use it must be converted
  // by the same function.
  const Vector3f xyz =
      model == kSkyImproved ? ZUtils::spectrumToColor2Deg(attenuated) : ZUtils::spectrumToColor(attenuated);
  Vector3f color = xyz;
  // Converts at Y = 1 and then rescales so that the channel mean is Y, as chromaticityColor does.
  // A nearly black spectrum skips this, since it would divide by almost zero.
  if (xyz.x + xyz.y + xyz.z >= 1e-6f && xyz.y != 0.0f) {
    const Vector3f rgb = ZUtils::xyzToColorSpace({xyz.x / xyz.y, 1.0f, xyz.z / xyz.y}, colorSpace);
    const float m = mean(rgb);
    color = m != 0.0f ? rgb * (xyz.y / m) : Vector3f{};
  }
  if (model == kSkyImproved) {
    // This is the value H takes for a radius of 695,000 km. The colour therefore stays the same
    // when the sun is resized, and the division by the actual H changes the radiance.
    color = color * float((1.0 - std::sqrt(0.999978283925061)) * 683.0);
  } else {
    // 1/(2π). The disc covers a solid angle of 2πH, so this factor and the later division by H
    // together spread the light over the disc.
    color = color * 0.15915494f;
    if (!(model == kSkyHosek || colorSpace == ZUtils::kColorSpaceLinearSrgb)) color = color * 683.0f;
  }
  color = nonNegative(color) * fade;
  SunSpectrumResult r;
  r.color = color;
  // A disc of size zero gets no radiance instead of an infinite one. Otherwise a smaller disc is
  // brighter: half the radius means about four times the radiance.
  r.radiance = H < 1e-12 ? Vector3f{} : color * float(1.0 / H);
  return r;
}

// improvedData must be set before this call. A model number out of range is moved to the nearest
// valid one.
void SunSkyModel::init(const SunSkyParams& p) {
  params_ = p;
  model_ = std::clamp(p.skyModel, int32_t(kSkyPreetham), int32_t(kSkyImproved));
  if (model_ == kSkyImproved && !improvedData) {
    logImprovedFallbackOnce();
    model_ = kSkyHosek;
  }
  // 1. The sun's zenith angle, held at the lowest elevation the model covers.
  const float theta = std::acos(std::clamp(ZUtils::dot(p.sunDirection, p.up), -1.0f, 1.0f));
  const float limit = model_ == kSkyImproved ? kImprovedElevationLimit : 0.0f;
  const float e = kHalfPi - theta;
  // Below its limit the sun is held in place and dimmed to black over 0.25 rad. With limit 0, e =
  // -0.125 gives fade 0.5, and from -0.25 down it is 0.
  if (e < limit) {
    thetaS = kHalfPi - limit;
    fade = e < limit - 0.25f ? 0.0f : (e - (limit - 0.25f)) / 0.25f;
    elevation = limit;
  } else {
    thetaS = theta;
    fade = 1.0f;
    elevation = e;
  }
  // 2. Preetham.
  T = p.turbidity;
  thetaS2 = thetaS * thetaS;
  thetaS3 = thetaS2 * thetaS;
  T2 = T * T;
  // Reaches 0 with the sun at the horizon, where the tangent drops out: at turbidity 3, zenithY is
  // then (2.4192 - 0.6465) × 1000, about 1773.
  chi = (kPi - 2 * thetaS) * (0.44444445f - T / 120.0f);
  zenithY = ((4.0453f * T - 4.971f) * std::tan(chi) - 0.2155f * T + 2.4192f) * 1000.0f;
  // The x and y chromaticities overhead, cubic in the sun's zenith angle and quadratic in
  // turbidity. The CIE clear sky uses them too, so turbidity colours that model as well.
  zenithX = T2 * (0.00165f * thetaS3 - 0.00374f * thetaS2 + 0.00208f * thetaS) +
            T * (-0.02902f * thetaS3 + 0.06377f * thetaS2 - 0.03202f * thetaS + 0.00394f) +
            (0.11693f * thetaS3 - 0.21196f * thetaS2 + 0.06052f * thetaS + 0.25885f);
  zenithYc = T2 * (0.00275f * thetaS3 - 0.0061f * thetaS2 + 0.00316f * thetaS) +
             T * (-0.04214f * thetaS3 + 0.0897f * thetaS2 - 0.04153f * thetaS + 0.00515f) +
             (0.15346f * thetaS3 - 0.26756f * thetaS2 + 0.06669f * thetaS + 0.26688f);
  // 3. Perez coefficients.
  const float pY[5] = {0.17872f * T - 1.46303f, 0.42749f - 0.3554f * T, 5.32505f - 0.02266f * T,
                       0.12064f * T - 2.57705f, 0.37027f - 0.06696f * T};
  const float px[5] = {-0.01925f * T - 0.25922f, 0.00081f - 0.06651f * T, 0.21247f - 0.00041f * T,
                       -0.06409f * T - 0.89887f, 0.04517f - 0.00325f * T};
  const float py[5] = {-0.01669f * T - 0.26078f, 0.00921f - 0.09495f * T, 0.21023f - 0.00792f * T,
                       -0.04405f * T - 1.65369f, 0.05291f - 0.01092f * T};
  std::copy(pY, pY + 5, perezY);
  std::copy(px, px + 5, perezX);
  std::copy(py, py + 5, perezYc);
  // 4. The sun disc.
  const double radiusKm = double(p.sizeMultiplier) * 695000.0;
  const double ratio = radiusKm / 1.4914e8;
  // Uses the same radius and distance as integrateSpectrum, so the disc's edge fits the solid
  // angle its radiance was computed for.
  cosSunRadius = float(std::sqrt(std::max(0.0, 1.0 - ratio * ratio)));
  // 5. Hošek–Wilkie.
  const Vector3f albedoXyz = ZUtils::colorSpaceToXYZ(p.groundAlbedo, p.colorSpace);
  for (int c = 0; c < 3; ++c) {
    // The albedo is passed per XYZ channel because the coefficients describe XYZ; radiance
    // converts to the output space afterwards.
    evaluateSkyDataset(hosekConfigDataset(c), T, albedoXyz[c], elevation, hosekConfig[c]);
    hosekRadianceScale[c] = evaluateSkyRadianceDataset(hosekRadianceDataset(c), T, albedoXyz[c], elevation);
  }
  // 6. Improved.
  improved = ImprovedSkyModel();
  // Takes the unclamped sun direction, since ImprovedSkyModel moves the sun itself. The reset
  // above drops records from an earlier init.
  if (model_ == kSkyImproved) improved.init(improvedData, p.sunDirection, p.up, p.groundAlbedo, p.colorSpace);
  // 7. The sun.
  const SunSpectrumResult sun = integrateSpectrum(thetaS, T, p.ozone, radiusKm, p.waterVapour, model_,
                                                  p.colorSpace, fade, &improved);
  sunRadiance = sun.radiance;
  sunColor = sun.color;
  // 8. Colour mode, intensity and filter.
  if (p.colorMode == kSunColorDirect) {
    const float mc = mean(sunColor);
    // Dividing by photometricScale cancels the multiplication further down, so the final colour is
    // 0.5 times intensity and filter. The radiance keeps its ratio to the colour.
    const float scale = p.photometricScale != 0.0f ? 0.5f / p.photometricScale : 0.0f;
    sunRadiance = grey(mc != 0.0f ? mean(sunRadiance) / mc * scale : 0.0f);
    sunColor = grey(scale);
  } else if (p.colorMode == kSunColorOverride) {
    // Keeps the brightness but drops the hue, so the filter colour alone sets the tint.
    sunRadiance = grey(mean(sunRadiance));
    sunColor = grey(mean(sunColor));
  }
  const float k = p.intensityMultiplier * p.photometricScale;
  sunRadiance = mul(sunRadiance * k, p.filterColor);
  sunColor = mul(sunColor * k, p.filterColor);
  // 9. CIE normalisation.
  cieFactor = 1.0f;
  // Integrates the unscaled sky's horizontal illuminance over 50 altitudes and 200 azimuths. Hosek
  // and Improved sum to 0 here and get 1e12, which radiance does not read for them.
  if (model_ != kSkyPreetham) {
    double sum = 0;
    for (int i = 0; i < 50; ++i) {
      // The small offset keeps the sine above zero, because the clear sky formula divides by it.
      const float a = i * 0.03141593f + 1e-6f;
      const float ca = std::cos(a), sa = std::sin(a);
      for (int j = 0; j < 200; ++j) {
        const float phi = j * 0.03141593f;
        const Vector3f d{std::cos(phi) * ca, std::sin(phi) * ca, sa};
        const float cosGamma = std::clamp(0.99999f * ZUtils::dot(d, p.sunDirection), -1.0f, 1.0f);
        // The cosine accounts for the shrinking rings toward the zenith, the sine for projection
        // onto the ground.
        sum += cieSkyLuminance(sa, std::acos(cosGamma), cosGamma) * ca * sa;
      }
    }
    // The step of π/100 squared, the area of one cell in angle.
    sum *= 0.0009869605;
    // Makes the sky deliver horizIllum on the ground. The overcast sky integrates to 2π × 7/6,
    // about 7.33, so 25000 gives a factor of about 3410.
    cieFactor = sum > 1e-6 ? float(p.horizIllum / sum) : 1e12f;
  }
  // 10, 11.
  horizonOffsetRad = p.horizonOffset * kPi / 180.0f;
  // Cleared first because the next line samples radiance. groundIrradiance must not ask for the
  // ground blend, since neither groundColor nor invBlendSine is ready at that point.
  groundColor = Vector3f{};
  groundColor = mul(p.groundAlbedo, groundIrradiance());
  // With no blend width radiance switches from ground to sky without a ramp, and 0 here avoids an
  // infinite factor.
  invBlendSine = p.blendSine != 0.0f ? 1.0f / p.blendSine : 0.0f;
}

// Relative luminance, brought to real units by cieFactor. g is the sine of the altitude and must
// be above 0. The overcast sky rises from 1 at the horizon to 3 overhead.
float SunSkyModel::cieSkyLuminance(float g, float gamma, float cosGamma) const {
  if (model_ == kSkyCieClear)
    return (1.0f - std::exp(-0.32f / g)) * (1.0f + 10.98f * std::exp(-3.0f * gamma) + 0.4945f * cosGamma * cosGamma);
  if (model_ == kSkyCieOvercast) return 1.0f + 2.0f * g;
  return 0.0f;
}

// Returns XYZ. The 0.01 added to g keeps the exponent bounded toward the horizon.
Vector3f SunSkyModel::hosekRadiance(float g, float gamma, float cosGamma) const {
  Vector3f out;
  const float c2 = cosGamma * cosGamma;
  for (int ch = 0; ch < 3; ++ch) {
    const float* c = hosekConfig[ch];
    const float chiTerm = (1.0f + c2) / std::pow(1.0f + c[8] * c[8] - 2.0f * c[8] * cosGamma, 1.5f);
    out[ch] = (1.0f + c[0] * std::exp(c[1] / (g + 0.01f))) *
              (c[2] + c[3] * std::exp(c[4] * gamma) + c[5] * c2 + c[6] * chiTerm + c[7] * std::sqrt(g)) *
              hosekRadianceScale[ch];
  }
  return out;
}

// Evaluates the chosen model in a unit direction: it applies the horizon offset, returns early for
// plain ground, holds the direction at the horizon for the formulas, then scales and blends. init
// must have run first.
Vector3f SunSkyModel::radiance(Vector3f dir, int flags) const {
  const Vector3f& up = params_.up;
  float d = std::clamp(ZUtils::dot(up, dir), -1.0f, 1.0f);
  float theta = std::acos(d);
  if (horizonOffsetRad != 0.0f) {
    // Compresses zenith angles so the horizon appears lower. With an offset of 10° the factor is
    // 170/180, so a view at 90° samples 85° and the model's horizon shows up at about 95.3°.
    const float t2 = theta * (kPi - horizonOffsetRad) / kPi;
    // Shifts the direction along up until its height is cos(t2). The renormalised vector is used
    // for the angle to the sun, while d and theta come straight from t2.
    dir = normalized(dir + up * (std::cos(t2) - d));
    d = std::cos(t2);
    theta = t2;
  }
  const float s = params_.blendSine;
  const bool blend = (flags & kSkyGroundBlend) != 0;
  // The other models turn to plain ground at the horizon. The improved model blends across it and
  // becomes plain ground at d = -s.
  if (blend && ((model_ != kSkyImproved && d <= 0.001f) || d <= -s)) return nonNegative(groundColor);
  // The blend needs the true height, which the floor below would hide.
  const float dBlend = d;
  // Directions at or below the horizon reuse the sky just above it, which also keeps the divisions
  // by g finite.
  if (d < 0.001f) {
    theta = std::acos(0.001f);
    d = 0.001f;
  }
  const float cosGamma = std::clamp(ZUtils::dot(dir, params_.sunDirection), -1.0f, 1.0f);
  const float gamma = cosGamma <= -1.0f ? kPi : (cosGamma >= 1.0f ? 0.0f : std::acos(cosGamma));
  const float g = std::clamp(d, 0.001f, 1.0f);
  const int space = params_.colorSpace;
  Vector3f result;
  switch (model_) {
    case kSkyPreetham:
    case kSkyCieClear:
    case kSkyCieOvercast: {
      float x, y, Y;
      // An overcast sky has one fixed, nearly neutral colour.
      if (model_ == kSkyCieOvercast) {
        x = 0.31f;
        y = 0.33f;
      } else {
        x = perezRatio(perezX, g, gamma, thetaS, zenithX);
        y = perezRatio(perezYc, g, gamma, thetaS, zenithYc);
      }
      Y = model_ == kSkyPreetham ? perezRatio(perezY, g, gamma, thetaS, zenithY)
                                 : cieSkyLuminance(g, gamma, cosGamma) * cieFactor;
      result = chromaticityColor(x, y, Y, space);
      break;
    }
    case kSkyHosek: {
      const Vector3f rgb = ZUtils::xyzToColorSpace(hosekRadiance(g, gamma, cosGamma), space);
      // The factors belong to the output channels, so they have to follow the colour space
      // conversion.
      result = nonNegative({rgb.x * 799.16156f, rgb.y * 798.5647f, rgb.z * 792.44354f});
      break;
    }
    default:
      // The same factor of 683 the sun gets in integrateSpectrum, so sky and sun stay in one unit.
      result = nonNegative(ZUtils::xyzToColorSpace(improved.radiance(theta, dir), space) * 683.0f);
      break;
  }
  // The CIE skies take their level from horizIllum, so the intensity multiplier is left out for
  // them.
  const float multiplier = (model_ == kSkyCieClear || model_ == kSkyCieOvercast)
                               ? params_.photometricScale
                               : params_.photometricScale * params_.intensityMultiplier;
  result = result * (multiplier * fade);
  if (blend) {
    // Stays negative where no blend applies. For Hosek with s = 0.1 the ramp runs from 0 to 0.1,
    // so d = 0.05 gives t = 0.5; for Improved it runs from -0.1 to 0.1 and d = 0 gives 0.5.
    float t = -1;
    if (model_ != kSkyImproved && dBlend < s)
      t = dBlend * invBlendSine;
    else if (-s < dBlend && dBlend < s)
      t = std::clamp(0.5f + 0.5f * dBlend * invBlendSine, 0.0f, 1.0f);
    if (t >= 0) {
      // Smoothstep, flat at both ends, so no crease shows where the ramp meets plain ground or
      // plain sky.
      const float w = (3 - 2 * t) * t * t;
      result = groundColor * (1 - w) + result * w;
    }
  }
  return nonNegative(result);
}

Vector3f SunSkyModel::groundIrradiance() const {
  const Vector3f up = params_.up;
  const Vector3f n = perpendicular(up);
  const Vector3f b = ZUtils::cross(up, n);
  Vector3f sum;
  for (int i = 0; i < 40; ++i) {
    // Equal steps in the cosine give all samples the same solid angle, so the sum needs no weight
    // other than the cosine.
    const float c = (i + 0.5f) / 40.0f;
    const float r = std::sqrt(1 - c * c);
    for (int j = 0; j < 80; ++j) {
      const float phi = 2 * kPi * (j + 0.5f) / 80.0f;
      const Vector3f dir = (n * std::cos(phi) + b * std::sin(phi)) * r + up * c;
      sum = sum + radiance(dir, kSkyNoSunDisc) * c;
    }
  }
  // A sun below the horizon adds no direct light to the ground.
  const float cosSun = std::clamp(ZUtils::dot(params_.sunDirection, up), 0.0f, 1.0f);
  // 0.000625 is 2/3200, the sample's solid angle divided by π: a uniform sky of 1 sums to 1600 and
  // gives 1. The sun's factor 2 turns the 1/(2π) in its colour into the same 1/π.
  return sum * 0.000625f + sunColor * (2.0f * cosSun);
}

// Takes the pointer by reference and clears it, so a second call deletes null, which does nothing.
void deleteSunSkyModel(SunSkyModel*& model) {
  delete model;
  model = nullptr;
}

}  // namespace zedx
