#pragma once

#include <memory>

#include "foundation/error_code.h"

namespace ZUtils {

class ThreadManager;

// Rows and columns of the flux integration over the sphere.
constexpr int kIESIntegrationSteps = 1000;

// One photometric profile read from an IES LM-63 file: the angle grids, the
// candela table and the header values the lights need. Reading is in
// ies_file.h; this holds the data, its sampling and its flux integration.
class IESProfile {
 public:
  // Photometric types as the file gives them (flags bits 0-1).
  enum PhotometricType { kTypeUnknown = 0, kTypeC = 1, kTypeB = 2, kTypeA = 3 };
  enum Flags {
    kTypeMask = 0x3,
    kBilateral = 1 << 2,   // fold the second direction component to positive
    kQuadrant = 1 << 3,    // also fold the first; set together with kBilateral
    kRotational = 1 << 4,  // azimuth ignored
    kFeetShift = 5,        // bits 5-6: 1 when the units are feet
    kLm63_2002Shift = 8,   // bits 8-9: 1 when a header line named LM-63-2002
    kShapeShift = 10,      // bits 10-14: luminous-opening shape code
    kShapeMask = 0x1f << kShapeShift,
  };
  enum SampleMode { kNearest = 0, kBilinear = 1, kCubic = 2 };

  // Arrays of more than this many angles carry a coarse index of 16 angles in
  // front of them, so that a lookup touches one sixteenth of the array.
  static constexpr int kCoarseIndexThreshold = 112;
  static constexpr int kCoarseIndexSize = 16;

  struct Direction {
    float x, y, z;  // z up; straight down is the photometric zero
  };

  IESProfile() { reset(); }
  IESProfile(const IESProfile&) = delete;
  IESProfile& operator=(const IESProfile&) = delete;

  void reset();

  // Reads an LM-63 file (ies_file.h); null on success.
  ErrorCode load(const char* path);

  int photometricType() const { return flags & kTypeMask; }
  int shapeCode() const { return (flags & kShapeMask) >> kShapeShift; }
  bool unitsAreFeet() const { return ((flags >> kFeetShift) & 3) == 1; }
  bool isLm63_2002() const { return ((flags >> kLm63_2002Shift) & 3) == 1; }
  bool hasCandelaValues() const { return candela != nullptr; }

  const float* horizontalAngles() const { return horizontalBlock.get() + horizontalIndexOffset; }
  const float* verticalAngles() const { return verticalBlock.get() + verticalIndexOffset; }
  // Coarse index in front of an array: slot 0 the last angle, slot i the angle
  // at floor(count * (16 - i) / 16).
  const float* horizontalCoarseIndex() const { return horizontalBlock.get(); }
  const float* verticalCoarseIndex() const { return verticalBlock.get(); }
  // Candela of horizontal index h and vertical index v.
  float candelaAt(int h, int v) const { return candela[v + h * verticalCount]; }

  // Candela / pi towards a direction. Modes: 0 nearest, 1 bilinear, 2 cubic;
  // any other mode gives 0.
  float sample(const Direction& direction, int mode, bool lowerHemisphereOnly) const;
  // The cubic mode at angles in degrees whose lookup gave indices h and v.
  float interpolate(float phiDegrees, float thetaDegrees, int h, int v) const;
  // Total luminous flux by integration over the sphere; stored in the profile.
  // The argument is not used. -1, with nothing stored, when the integration could
  // not run (no memory for it); integrateLightPower says why.
  float getIntegratedLightPower(int unused = 0);
  // The same integration on the profile's pool: null with the flux stored in
  // integratedLightPower, else the reason.
  ErrorCode integrateLightPower();

  int flags = 2;
  ThreadManager* workerPool = nullptr;  // set by the owner; runs the integration

  int horizontalCount = 0;
  int horizontalIndexOffset = 0;  // 16 when a coarse index precedes the angles, else 0
  std::unique_ptr<float[]> horizontalBlock;
  int verticalCount = 0;
  int verticalIndexOffset = 0;
  std::unique_ptr<float[]> verticalBlock;

  // horizontalCount x verticalCount, all vertical values of the first
  // horizontal angle first; multiplier and ballast factor already applied.
  std::unique_ptr<float[]> candela;
  float maxCandela = 1.0f;

  int rotated = 0;  // type C with horizontal angles 90 to 270
  float azimuthOffset = 0.0f;
  float lastHorizontalAngle = 0.0f;
  float firstHorizontalAngle = 0.0f;
  float lumens = 0.0f;
  float integratedLightPower = -1.0f;
  float width = 0.0f;  // signed, in the file's units
  float length = 0.0f;
  float height = 0.0f;

 private:
  int findHorizontal(float degrees) const;
  int findVertical(float degrees) const;
  float bilinear(float phi, float theta, int h, int v) const;
};

// The flux integration over the sphere, steps x steps directions, with the rows
// shared among `threads` workers of the pool (1: in order on the calling thread).
// Null with the flux in *power, else the reason (memory or a pool that cannot run
// the loop). Does not store it in the profile.
ErrorCode integrateIESLightPower(const IESProfile& profile, ThreadManager* pool, int threads, float* power,
                                 int steps = kIESIntegrationSteps);

// Index of the last angle not greater than value in a sorted array: 0 below the
// first angle, count - 1 above the last. With coarseIndex (count above 112) the
// search starts from the 16 coarse slots.
int findAngleIndex(const float* angles, int count, const float* coarseIndex, float value);

// The four-point curve through (x0, y0) .. (x3, y3), evaluated at x in [x1, x2].
float cubicInterpolate(float x0, float x1, float x2, float x3, float y0, float y1, float y2, float y3,
                       float x);

// The fast approximations the type-C direction conversion uses, in radians.
float iesFastAtan2(float y, float x);
float iesFastAcos(float v);

}  // namespace ZUtils
