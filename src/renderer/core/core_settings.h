#pragma once
// The core's editable settings block: every render, camera, post-processing and
// viewport value a writer changes between `TesmorCore::readSettings` and
// `TesmorCore::applySettings`, and the conversions into the GPU option records.

#include <cstdint>

#include "renderer/shaders/hlsl_records.h"

namespace zedx {

struct CameraSettings {
  float fov;
  int32_t useFov;
  int32_t changed;
  float filmGateMM;
  float filmGate;
  float focalLengthMM;
  float focalLength;
  float zoom;
  float vertTilt;
  float horTilt;
  int32_t tiltCorrection;
  float horShift;
  float vertShift;
  int32_t dof;
  int32_t apertureOverride;
  float apertureSizeMM;
  float aperture;
  float focusDistance;
  float fNumber;
  float iso;
  float shutterSpeed;
  float centerBias;
  int32_t polygonal;
  int32_t bladeCount;
  float bladeRotation;
  float anisotropy;
  int32_t exposureMode;
  float exposureValue;
  float whiteBalance[3];
};

// The view-parameter record the gizmo manager reads every frame.
struct ViewParameterRecord {
  int32_t currentTool = 0;
  int32_t reserved = -1;
  uint8_t localSpace = 0;
  uint8_t selectionOutlining = 1;
  uint8_t innerContours = 1;
  uint8_t highlighting = 0;
  uint8_t shadowing = 1;
  uint8_t highlightMoves = 0;
  uint8_t switches[4] = {};
  float one = 1.0f;
  float highlightColor[3] = {0, 1, 1};
  float selectionOpacity = 0.25f;
  float selectionColor[3] = {0, 1, 0};
  float secondOpacity = 0.25f;
  float spare[3] = {};
};

struct CoreSettings {
  float exposure;
  float highlightBurn;
  int32_t applyLUT;
  float lutAmount;
  float ambient;
  int32_t lightsOn;
  int32_t lightTree;
  float evenSplitCoeff;
  float clampThreshold;
  int32_t lightSamples;
  float globalLightMult;
  float globalLightColor[3];
  int32_t misMode;
  int32_t shadingGraphs;
  int32_t graphsForGlossyAndGI;
  int32_t totalBounces;
  int32_t gi;
  int32_t giBounces;
  int32_t reflections;
  int32_t reflBounces;
  float minReflGlossiness;
  int32_t refractions;
  int32_t refrBounces;
  int32_t bumpMapping;
  int32_t transparentShadows;
  int32_t clipOpacityMaps;
  float bumpMultiplier;
  int32_t areaLightSamples;
  int32_t rectSampling;
  int32_t envMode;
  float envColor[4];
  float envIntensity;
  int32_t envClamp1;
  int32_t envImportanceSampling;
  float envRotation;
  int32_t backgroundMode;
  float backgroundColor[4];
  int32_t backgroundMapping;
  float backgroundRotation;
  int32_t backgroundFit;
  float backgroundIntensity;
  int32_t fogOn[2];
  float fogRangeKm[2];
  float fogHeightM[2];
  float fogStartM[2];
  float fogMaxOpacity[2];
  float fogColor[2][4];
  int32_t clampSecondary;
  float maxSecondaryIntensity;
  float invSceneExtent;
  int32_t lightCache;
  int32_t filterPrimaryRays;
  float cellSize;
  int32_t sampleLimit;
  float retraceThreshold;
  int32_t compactBLASes;
  int32_t aaFilter;
  float noiseThreshold;
  int32_t activePixelsOverlay;
  float metersScale;
  int32_t debugMode;
  int32_t debugSampleRadius;
  int32_t debugDrawPixelGrid;
  int32_t debugPixelX;
  int32_t debugPixelY;
  int32_t debugGridSize;
  int32_t debugShowOnlyLast;
  int32_t debugNumAASamples;
  int32_t debugLevelSamples[3];
  int32_t debugShowDiff;
  float debugDiffMultiplier;
  int32_t debugDrawSamples;
  int32_t debugNumSamples;
  CameraSettings camera;
  int32_t temporalDenoising;
  int32_t spatialDenoising;
  int32_t spatialIterations;
  int32_t temporalAA;
  int32_t bloom;
  float bloomIntensity;
  float bloomThreshold;
  int32_t bloomIterations;
  int32_t overscan[2];
  float spatialStrength;
  int32_t motionBlur;
  float moblurExposureTime;
  int32_t debugTex;
  float denoiserAmount;
  int32_t animatedNoise;
  float aoOccluded[4];
  float aoUnoccluded[4];
  float aoRadius;
  float aoDistribution;
  float aoFalloff;
  float aoBias[3];
  int32_t aoAffectAlpha;
  int32_t aoInvert;
  int32_t aoDoubleSided;
  int32_t aoSamples;
  float moveSpeed;
  uint8_t walkCollisions;
  float avatarHeight;
  float stepHeightRatio;
  float heightTolerance;
  float gravity;
  ViewParameterRecord view;
  int32_t beingEdited;
};

// The render and light values of the program's built-in default document, which a
// scene opened without a document of its own renders with (lights, light tree, GI,
// refractions and shading graphs on, 15 bounces, secondary rays clamped at 20). The
// core's own defaults are the bare records'.
void applyBuiltInDefaults(CoreSettings& s);

// The HLSLOptions defaults, into the record.
void initControlDataDefaults(HLSLOptions& options);

struct ExposureInputs {
  int32_t mode;
  float fNumber, shutterSpeed, iso, exposureValue;
  float whiteBalance[3];
};
// The camera's exposure as an RGB multiplier; mode 0 is exactly (1, 1, 1).
swd::float3 cameraExposureScale(const HLSLPhysicalCameraData& camera, const ExposureInputs& inputs,
                                float photometricScale);

// Rows of the rotations about X and Z by -a.
struct Rows3 {
  float m[3][3];
};
Rows3 rotationX(float a);
Rows3 rotationZ(float a);

// ln 10 / (range in scene units): the density that leaves 10 % after the range.
float fogExponentFor(float rangeKm, float metersPerUnit);

// The denoiser blend for the denoiser amount and the accumulated frames.
float denoiserBlend(float amount, int32_t frames);

// The random sample offset of scene frame n, in [0, 1).
float randomSampleOffset(int64_t frame);

}  // namespace zedx
