// Settings and the operations the application calls between frames.
#include "renderer/core/tesmor_core.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include <swd/swd.h>

#include "foundation/paths.h"
#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/images/image_buffer.h"
#include "renderer/images/image_formats.h"
#include "renderer/materials/material_manager.h"

namespace zedx {

// Puts the working settings back to their defaults. With withCopies the uploaded copies are made
// equal to them as well; without it those copies keep their earlier values and may differ from the
// working ones.
void TesmorCore::resetSettings(bool withCopies) {
  // The old record is freed here, so a pointer taken from viewParams_ before a reset must not be
  // used after it.
  viewParams_ = std::make_unique<ViewParameterRecord>();
  HLSLImageOptions& i = imageOptions_;
  i.exposure = 0;
  i.hilightBurn = 1.0f;
  i.cameraExposureAndColor = {1, 1, 1, 1};
  i.numAASamplesPerFrame = 1;
  i.applyLUT = 0;
  i.lutAmount = 1.0f;
  i.lutIs3D = 0;
  i.lutSideSize = 0;
  i.lutDomainMin = {0, 0, 0, 1};
  i.lutCubeSideInv = {0, 0, 0, 1};
  i.useOverlay = 0;
  i.noiseThreshold = 0;
  initControlDataDefaults(options_);
  // This must follow initControlDataDefaults, which is handed the whole options record and could
  // overwrite the colour.
  options_.envColor = {0.8f, 0.9f, 1.0f, 1.0f};
  debug_ = HLSLDebugData{};
  debug_.mc.gridSize = 10;
  debug_.mc.numAASamples = 1;
  debug_.mc.clearColor.w = 1.0f;
  debug_.envImp.diffMultiplier = 1.0f;
  debug_.envImp.drawSamples = 1;
  debug_.envImp.numSamples = 128;
  texDirt_ = HLSLTexDirtData{};
  texDirt_.occludedColor = {0, 0, 0, 1};
  texDirt_.unoccludedColor = {1, 1, 1, 1};
  texDirt_.numSamples = 1;
  // These members keep the fog in kilometres and metres, as the settings show it. applySettings
  // derives the scene-unit values in options_ from the same kind of numbers.
  fogRangeKm_[0] = 10;
  fogHeightM_[0] = 500;
  fogRangeKm_[1] = 0.5f;
  fogHeightM_[1] = 100;
  fogStartM_[0] = fogStartM_[1] = 0;
  animatedNoise_ = true;
  compactBLASes_ = true;
  postParameters_ = PostParameters{};
  if (withCopies) {
    imageOptionsUploaded_ = imageOptions_;
    optionsUploaded_ = options_;
    texDirtUploaded_ = texDirt_;
  }
}

// Gathers the live state into settings_ and returns a pointer to that member, which the core keeps
// owning. The caller edits it in place and then calls applySettings. A second read before that
// overwrites the edits with the live values.
CoreSettings* TesmorCore::readSettings() {
  CoreSettings& s = settings_;
  const HLSLOptions& o = options_;
  s.exposure = imageOptions_.exposure;
  s.highlightBurn = imageOptions_.hilightBurn;
  s.applyLUT = imageOptions_.applyLUT;
  s.lutAmount = imageOptions_.lutAmount;
  s.noiseThreshold = imageOptions_.noiseThreshold;
  s.activePixelsOverlay = imageOptions_.activePixelsOverlay;
  s.ambient = o.ambientIntensity;
  s.lightsOn = o.enableLights;
  s.lightTree = o.enableLightTree;
  s.evenSplitCoeff = o.lightTreeEvenSplitCoeff;
  s.clampThreshold = o.lightTreeClampThreshold;
  s.lightSamples = o.lightTreeNumSamples;
  // Entry 0 is the overall multiplier and entries 1 to 3 are the colour. applySettings packs them
  // in the same order.
  s.globalLightMult = scene_->lightMultipliers[0];
  for (int i = 0; i < 3; ++i) s.globalLightColor[i] = scene_->lightMultipliers[1 + i];
  s.shadingGraphs = o.useShadingGraphs;
  s.graphsForGlossyAndGI = o.useShadingGraphsForGlossyAndGI;
  s.totalBounces = o.numTotalBounces;
  s.gi = o.enableGI;
  s.giBounces = o.numGIBounces;
  s.reflections = o.enableRefl;
  s.reflBounces = o.numReflBounces;
  s.minReflGlossiness = o.minRefGlossiness;
  s.refractions = o.enableRefr;
  s.refrBounces = o.numRefrBounces;
  s.bumpMapping = o.enableBumpMapping;
  s.transparentShadows = o.enableTranspShadows;
  s.clipOpacityMaps = o.enableClipOpacityMaps;
  s.bumpMultiplier = o.globalBumpMult;
  s.areaLightSamples = o.numAreaLightSamples;
  s.rectSampling = o.lightRectSamplingStrategy;
  s.envMode = o.envMode;
  for (int i = 0; i < 4; ++i) s.envColor[i] = o.envColor[i];
  s.envIntensity = o.envIntensity;
  s.envClamp1 = o.envClampTexToOne;
  s.envImportanceSampling = o.envUseImportanceSampling;
  s.envRotation = o.envTexRotation;
  s.backgroundMode = o.backgroundMode;
  for (int i = 0; i < 4; ++i) s.backgroundColor[i] = o.backgroundColor[i];
  s.backgroundMapping = o.backgroundMapping;
  s.backgroundRotation = o.backgroundRotation;
  s.backgroundFit = o.backgroundFit;
  s.backgroundIntensity = o.backgroundIntensity;
  s.fogOn[0] = o.enableFog;
  s.fogOn[1] = o.enableFog2;
  s.fogMaxOpacity[0] = o.fogMaxOpacity;
  s.fogMaxOpacity[1] = o.fogMaxOpacity2;
  for (int l = 0; l < 2; ++l) {
    // Read from the members in kilometres and metres and not from options_, whose fog values are
    // already converted. This way repeated reads and applies do not make the numbers drift.
    s.fogRangeKm[l] = fogRangeKm_[l];
    s.fogHeightM[l] = fogHeightM_[l];
    s.fogStartM[l] = fogStartM_[l];
  }
  s.clampSecondary = o.shouldClampSecRayIntensity;
  s.maxSecondaryIntensity = o.secRayIntensityClamp;
  s.invSceneExtent = o.invMaxDepth;
  s.lightCache = o.enablePathSpaceFiltering;
  s.filterPrimaryRays = o.filterPrimaryRays;
  s.cellSize = o.cacheCellSize;
  s.sampleLimit = o.cacheSampleLimit;
  s.retraceThreshold = o.cacheRetraceThreshold;
  s.aaFilter = o.aaFilter;
  s.compactBLASes = compactBLASes_;
  // Without materials there is nowhere to keep a scale, so 1 is reported.
  s.metersScale = float(scene_->materials ? scene_->materials->metersScale : 1.0f);
  s.debugMode = debug_.mode;
  s.debugSampleRadius = debug_.mc.sampleRadius;
  s.debugDrawPixelGrid = debug_.mc.drawPixelGrid;
  s.debugPixelX = debug_.mc.pixelX;
  s.debugPixelY = debug_.mc.pixelY;
  s.debugGridSize = debug_.mc.gridSize;
  s.debugShowOnlyLast = debug_.mc.showOnlyLast;
  s.debugNumAASamples = debug_.mc.numAASamples;
  s.debugLevelSamples[0] = debug_.mc.numLevel1Samples;
  s.debugLevelSamples[1] = debug_.mc.numLevel2Samples;
  s.debugLevelSamples[2] = debug_.mc.numLevel3Samples;
  s.debugShowDiff = debug_.envImp.showDiff ? 1 : 0;
  s.debugDiffMultiplier = debug_.envImp.diffMultiplier;
  s.debugDrawSamples = debug_.envImp.drawSamples;
  s.debugNumSamples = debug_.envImp.numSamples;
  const ViewParams& view = scene_->view.params;
  const HLSLPhysicalCameraData& p = view.physical;
  CameraSettings& c = s.camera;
  // The scale is used as a divisor below, so zero or a negative value is replaced by 1. The
  // setting itself still shows the stored number.
  const float u = s.metersScale > 0 ? s.metersScale : 1.0f;
  c.fov = view.fov;
  // applySettings writes the camera back only when this is set. A caller that edits a camera value
  // has to set it too.
  c.changed = view.changed;
  c.filmGateMM = scene_->view.filmGate;
  c.filmGate = p.filmWidth;
  c.focalLength = p.focalLength;
  // 0.001 / u is one millimetre in scene units. With u = 0.01 that is 0.1, so a focal length of
  // 3.5 units reads as 35 mm.
  c.focalLengthMM = p.focalLength / (0.001f / u);
  c.zoom = p.zoomFactor;
  c.vertTilt = p.vertTilt_or_eyeDistance;
  c.horTilt = p.horTilt;
  // Three bits of the shared flags word are camera switches: 0x10 depth of field, 0x20 polygonal
  // aperture, 0x40 tilt correction. applySettings packs them back the same way.
  c.tiltCorrection = (p.cameraTypeAndFlags & 0x40) ? 1 : 0;
  c.horShift = p.horShift_or_panoCamFovX;
  c.vertShift = p.vertShift_or_panoCamFovY;
  c.dof = (p.cameraTypeAndFlags & 0x10) ? 1 : 0;
  c.aperture = p.apertureSize;
  c.focusDistance = p.focusDist;
  c.centerBias = p.centerBias;
  c.polygonal = (p.cameraTypeAndFlags & 0x20) ? 1 : 0;
  c.bladeCount = p.numSides;
  c.bladeRotation = p.sidesRotationDeg;
  c.anisotropy = p.aniso;
  // The exposure values live in the scene's camera record, as its camera plug-ins set them.
  const SceneCameraRecord& record = scene_->camera;
  c.useFov = record.useFov;
  c.apertureOverride = record.apertureOverride;
  // The same millimetre conversion as the focal length, so that an aperture override can be edited
  // in millimetres and turned back by applySettings.
  c.apertureSizeMM = p.apertureSize / (0.001f / u);
  c.fNumber = record.fNumber;
  c.shutterSpeed = record.shutterSpeed;
  c.iso = record.ISO;
  c.exposureMode = record.exposureMode;
  c.exposureValue = record.exposureValue;
  c.whiteBalance[0] = record.whiteBalance.r;
  c.whiteBalance[1] = record.whiteBalance.g;
  c.whiteBalance[2] = record.whiteBalance.b;
  s.temporalDenoising = postParameters_.temporalDenoising;
  s.spatialDenoising = postParameters_.spatialDenoising;
  s.spatialIterations = postParameters_.spatialIterations;
  s.temporalAA = postParameters_.temporalAA;
  s.bloom = postParameters_.bloom;
  s.bloomIntensity = postParameters_.bloomIntensity;
  s.bloomThreshold = postParameters_.bloomThreshold;
  s.bloomIterations = postParameters_.bloomIterations;
  s.overscan[0] = postParameters_.overscanH;
  s.overscan[1] = postParameters_.overscanV;
  s.spatialStrength = postParameters_.spatialStrength;
  s.motionBlur = postParameters_.motionBlur;
  s.moblurExposureTime = postParameters_.moblurExposureTime;
  s.debugTex = postParameters_.debugTex;
  s.animatedNoise = animatedNoise_;
  for (int i = 0; i < 4; ++i) {
    s.aoOccluded[i] = texDirt_.occludedColor[i];
    s.aoUnoccluded[i] = texDirt_.unoccludedColor[i];
  }
  s.aoRadius = texDirt_.radius;
  s.aoDistribution = texDirt_.distribution;
  s.aoFalloff = texDirt_.falloff;
  s.aoBias[0] = texDirt_.biasX;
  s.aoBias[1] = texDirt_.biasY;
  s.aoBias[2] = texDirt_.biasZ;
  s.aoAffectAlpha = texDirt_.affectAlpha;
  s.aoInvert = texDirt_.invert;
  s.aoDoubleSided = texDirt_.doubleSided;
  s.aoSamples = texDirt_.numSamples;
  s.moveSpeed = scene_->walkSpeed;
  s.walkCollisions = scene_->walkCollisions;
  s.avatarHeight = scene_->avatarHeight;
  s.stepHeightRatio = scene_->stepHeightRatio;
  s.heightTolerance = scene_->heightTolerance;
  s.gravity = scene_->gravity;
  s.view = *viewParams_;
  // Marks the record as handed out for editing; applySettings clears it as its last step.
  s.beingEdited = 1;
  return &s;
}

// Writes settings_ back into the options, the scene, the camera, the post-processing values and
// the gizmo's copy. It expects readSettings to have filled the record first, because the fields
// are copied whether or not they were edited; only the camera is skipped when unchanged.
void TesmorCore::applySettings() {
  const CoreSettings& s = settings_;
  HLSLOptions& o = options_;
  imageOptions_.exposure = s.exposure;
  imageOptions_.hilightBurn = s.highlightBurn;
  imageOptions_.applyLUT = s.applyLUT;
  imageOptions_.lutAmount = s.lutAmount;
  imageOptions_.noiseThreshold = s.noiseThreshold;
  imageOptions_.activePixelsOverlay = s.activePixelsOverlay;
  compactBLASes_ = s.compactBLASes != 0;
  o.ambientIntensity = s.ambient;
  o.enableLights = s.lightsOn;
  o.enableLightTree = s.lightTree;
  o.lightTreeEvenSplitCoeff = s.evenSplitCoeff;
  o.lightTreeClampThreshold = s.clampThreshold;
  o.lightTreeNumSamples = s.lightSamples;
  o.useShadingGraphs = s.shadingGraphs;
  o.useShadingGraphsForGlossyAndGI = s.graphsForGlossyAndGI;
  o.numTotalBounces = s.totalBounces;
  o.enableGI = s.gi;
  o.numGIBounces = s.giBounces;
  o.enableRefl = s.reflections;
  o.numReflBounces = s.reflBounces;
  o.minRefGlossiness = s.minReflGlossiness;
  o.enableRefr = s.refractions;
  o.numRefrBounces = s.refrBounces;
  o.enableBumpMapping = s.bumpMapping;
  o.enableTranspShadows = s.transparentShadows;
  o.enableClipOpacityMaps = s.clipOpacityMaps;
  o.globalBumpMult = s.bumpMultiplier;
  o.numAreaLightSamples = s.areaLightSamples;
  o.lightRectSamplingStrategy = s.rectSampling;
  o.envMode = s.envMode;
  // The fourth component is fixed at 1, so an edited envColor[3] has no effect. The background
  // colour below is treated the same way.
  o.envColor = {s.envColor[0], s.envColor[1], s.envColor[2], 1.0f};
  o.envIntensity = s.envIntensity;
  o.envClampTexToOne = s.envClamp1;
  o.envUseImportanceSampling = s.envImportanceSampling;
  o.envTexRotation = s.envRotation;
  o.backgroundMode = s.backgroundMode;
  o.backgroundColor = {s.backgroundColor[0], s.backgroundColor[1], s.backgroundColor[2], 1.0f};
  o.backgroundMapping = s.backgroundMapping;
  o.backgroundRotation = s.backgroundRotation;
  o.backgroundFit = s.backgroundFit;
  o.backgroundIntensity = s.backgroundIntensity;
  o.enableFog = s.fogOn[0];
  o.enableFog2 = s.fogOn[1];
  o.fogMaxOpacity = s.fogMaxOpacity[0];
  o.fogMaxOpacity2 = s.fogMaxOpacity[1];
  // The scale lives with the materials, where readSettings finds it again.
  if (scene_->materials) scene_->materials->metersScale = s.metersScale;
  // The guarded scale turns metres and millimetres into scene units from here on, for the fog and
  // for the camera further down.
  const float u = s.metersScale > 0 ? s.metersScale : 1.0f;
  for (int l = 0; l < 2; ++l) {
    fogRangeKm_[l] = s.fogRangeKm[l];
    fogHeightM_[l] = s.fogHeightM[l];
    fogStartM_[l] = s.fogStartM[l];
  }
  o.fogExponent = fogExponentFor(s.fogRangeKm[0], u);
  o.fogExponent2 = fogExponentFor(s.fogRangeKm[1], u);
  // Metres to scene units: with u = 0.01, a height of 500 m becomes 50,000 units.
  o.fogHeight = s.fogHeightM[0] / u;
  o.fogHeight2 = s.fogHeightM[1] / u;
  o.fogStartDist = s.fogStartM[0] / u;
  o.fogStartDist2 = s.fogStartM[1] / u;
  o.shouldClampSecRayIntensity = s.clampSecondary;
  o.secRayIntensityClamp = s.maxSecondaryIntensity;
  o.enablePathSpaceFiltering = s.lightCache;
  o.filterPrimaryRays = s.filterPrimaryRays;
  o.cacheCellSize = s.cellSize;
  o.cacheSampleLimit = s.sampleLimit;
  o.cacheRetraceThreshold = s.retraceThreshold;
  o.aaFilter = s.aaFilter;
  // The records depend on these: the frame rebuilds them.
  GpuLightSettings& gl = scene_->lightSettings;
  // A copy and not a reference, because gl is overwritten next and the old values are needed for
  // the comparison.
  const GpuLightSettings before = gl;
  gl.lightsEnabled = s.lightsOn != 0;
  gl.lightTree = s.lightTree != 0;
  gl.lightTreeSamples = s.lightSamples;
  // The flag is only raised here and not cleared, so a change already waiting for the next frame
  // is kept. Equal values leave it alone and save the rebuild.
  if (gl.lightsEnabled != before.lightsEnabled || gl.lightTree != before.lightTree ||
      gl.lightTreeSamples != before.lightTreeSamples)
    scene_->lightsChanged = true;
  const float lights[4] = {s.globalLightMult, s.globalLightColor[0], s.globalLightColor[1], s.globalLightColor[2]};
  // The comparison is byte by byte and relies on the array having the order of lightMultipliers:
  // overall multiplier first, then the colour. Even the smallest edit counts as a change.
  if (std::memcmp(lights, scene_->lightMultipliers, sizeof lights) != 0) {
    std::memcpy(scene_->lightMultipliers, lights, sizeof lights);
    scene_->lightsChanged = true;
  }
  debug_.mode = s.debugMode;
  debug_.mc.sampleRadius = s.debugSampleRadius;
  debug_.mc.drawPixelGrid = s.debugDrawPixelGrid;
  debug_.mc.pixelX = s.debugPixelX;
  debug_.mc.pixelY = s.debugPixelY;
  debug_.mc.gridSize = s.debugGridSize;
  debug_.mc.showOnlyLast = s.debugShowOnlyLast;
  debug_.mc.numAASamples = s.debugNumAASamples;
  debug_.mc.numLevel1Samples = s.debugLevelSamples[0];
  debug_.mc.numLevel2Samples = s.debugLevelSamples[1];
  debug_.mc.numLevel3Samples = s.debugLevelSamples[2];
  debug_.envImp.showDiff = s.debugShowDiff;
  debug_.envImp.diffMultiplier = s.debugDiffMultiplier;
  debug_.envImp.drawSamples = s.debugDrawSamples;
  debug_.envImp.numSamples = s.debugNumSamples;
  const CameraSettings& c = s.camera;
  // Without this flag the whole camera block is skipped, exposure and white balance included, so
  // camera edits made without setting it are lost at the next readSettings.
  if (c.changed) {
    ViewParams& view = scene_->view.params;
    HLSLPhysicalCameraData& p = view.physical;
    // Both marks are raised because the view and the scene's animation state each keep their own
    // note of a camera change.
    view.changed = 1;
    scene_->animation.cameraChanged = 1;
    p.aniso = c.anisotropy;
    p.centerBias = c.centerBias;
    // Clears the three switch bits and sets them afresh, leaving the other bits as they were.
    // Flags of 0x51 with depth of field off, polygonal on and tilt correction on become 0x61.
    p.cameraTypeAndFlags = (p.cameraTypeAndFlags & ~0x70) | (c.dof ? 0x10 : 0) | (c.polygonal ? 0x20 : 0) |
                           (c.tiltCorrection ? 0x40 : 0);
    p.focusDist = c.focusDistance;
    p.numSides = c.bladeCount;
    p.sidesRotationDeg = c.bladeRotation;
    // The angle is stored in degrees for the settings and in radians beside it. Both have to be
    // written together or they disagree.
    p.sidesRotationRad = c.bladeRotation * 3.14159265358979f / 180.0f;
    p.zoomFactor = c.zoom;
    p.vertTilt_or_eyeDistance = c.vertTilt;
    p.horTilt = c.horTilt;
    p.horShift_or_panoCamFovX = c.horShift;
    p.vertShift_or_panoCamFovY = c.vertShift;
    // One millimetre in scene units, the inverse of the conversion in readSettings.
    const float k = 0.001f / u;
    scene_->view.filmGate = c.filmGateMM;
    p.filmWidth = k * c.filmGateMM;
    // Only the millimetre values are used here: the settings' own focalLength and filmGate are
    // ignored, so edits must go to focalLengthMM and filmGateMM.
    const float f = k * c.focalLengthMM;
    // The film distance that follows comes from the thin lens equation. With f = 0.05 and a focus
    // at 2.05 it is 0.05 * 2.05 / 2 = 0.05125.
    p.focalLength = f;
    // A focus at or inside the focal length has no finite image: the film sits at f.
    p.apertureDist = c.focusDistance > f ? f * c.focusDistance / (c.focusDistance - f) : f;
    // An override gives the diameter directly; otherwise it is focal length over f-number, so f =
    // 0.05 at f/2 gives 0.025. An f-number of 0 gives an aperture of 0 instead of a division by
    // zero.
    p.apertureSize = c.apertureOverride ? k * c.apertureSizeMM : (c.fNumber != 0.0f ? f / c.fNumber : 0.0f);
    if (c.fov != view.fov) view.fov = c.fov;
    // readSettings takes these values from the scene's camera record, so they must be stored there
    // to survive the next read.
    SceneCameraRecord& record = scene_->camera;
    record.useFov = uint8_t(c.useFov != 0);
    record.apertureOverride = uint8_t(c.apertureOverride != 0);
    record.fNumber = c.fNumber;
    record.shutterSpeed = c.shutterSpeed;
    record.ISO = c.iso;
    record.exposureMode = c.exposureMode;
    record.exposureValue = c.exposureValue;
    record.whiteBalance = {c.whiteBalance[0], c.whiteBalance[1], c.whiteBalance[2]};
  }
  animatedNoise_ = s.animatedNoise != 0;
  postParameters_.temporalDenoising = s.temporalDenoising;
  postParameters_.spatialDenoising = s.spatialDenoising;
  postParameters_.spatialIterations = s.spatialIterations;
  postParameters_.temporalAA = s.temporalAA;
  postParameters_.bloom = s.bloom;
  postParameters_.bloomIntensity = s.bloomIntensity;
  postParameters_.bloomThreshold = s.bloomThreshold;
  postParameters_.bloomIterations = s.bloomIterations;
  postParameters_.overscanH = s.overscan[0];
  postParameters_.overscanV = s.overscan[1];
  postParameters_.spatialStrength = s.spatialStrength;
  postParameters_.motionBlur = s.motionBlur;
  postParameters_.moblurExposureTime = s.moblurExposureTime;
  postParameters_.debugTex = s.debugTex;
  postParameters_.denoiserAmount = s.denoiserAmount;
  texDirt_.occludedColor = {s.aoOccluded[0], s.aoOccluded[1], s.aoOccluded[2], s.aoOccluded[3]};
  texDirt_.unoccludedColor = {s.aoUnoccluded[0], s.aoUnoccluded[1], s.aoUnoccluded[2], s.aoUnoccluded[3]};
  texDirt_.radius = s.aoRadius;
  texDirt_.distribution = s.aoDistribution;
  texDirt_.falloff = s.aoFalloff;
  texDirt_.biasX = s.aoBias[0];
  texDirt_.biasY = s.aoBias[1];
  texDirt_.biasZ = s.aoBias[2];
  texDirt_.affectAlpha = s.aoAffectAlpha;
  texDirt_.invert = s.aoInvert;
  texDirt_.doubleSided = s.aoDoubleSided;
  texDirt_.numSamples = s.aoSamples;
  *viewParams_ = s.view;
  // The walking values are kept twice: in the scene, where readSettings finds them, and in the
  // walk object, which gets them through applySettings below. Change both together.
  scene_->walkSpeed = s.moveSpeed;
  scene_->gravity = s.gravity;
  scene_->walkCollisions = s.walkCollisions != 0;
  scene_->avatarHeight = s.avatarHeight;
  scene_->heightTolerance = s.heightTolerance;
  scene_->stepHeightRatio = s.stepHeightRatio;
  scene_->walk.applySettings(s.walkCollisions != 0, s.moveSpeed, s.avatarHeight, s.stepHeightRatio,
                             s.heightTolerance, s.gravity);
  // The gizmo's copy: tool 7 selects, the display switches and colours with the opacity.
  const ViewParameterRecord& v = s.view;
  GizmoSettings& g = gizmoSettings_;
  // The view record holds the toolbar's tool number, while the gizmo works with modes, so the
  // number is translated and not copied.
  g.mode = gizmoModeForTool(v.currentTool);
  g.navigationState = v.reserved;
  g.localSpace = v.localSpace;
  g.outlining = v.selectionOutlining;
  g.innerContours = v.innerContours;
  g.highlighting = v.highlighting;
  g.shadowing = v.shadowing;
  g.highlightMoves = v.highlightMoves;
  g.altTranslator = v.switches[0];
  g.altRotator = v.switches[1];
  g.altScaler = v.switches[2];
  // Held between 0.01 and 3: a setting of 0 becomes 0.01 and a setting of 5 becomes 3.
  g.rotatorSensitivity = std::min(3.0f, std::max(0.01f, v.one));
  for (int i = 0; i < 3; ++i) {
    g.highlightColour[i] = v.highlightColor[i];
    g.selectionColour[i] = v.selectionColor[i];
  }
  // There is one opacity setting for both colours, so it becomes the fourth component of each.
  g.highlightColour[3] = v.selectionOpacity;
  g.selectionColour[3] = v.selectionOpacity;
  settings_.beingEdited = 0;
}

// The callback loadScene hands to the scene, with the core itself as the user pointer. Either sink
// may be unset, and each one that is set gets the same text.
void TesmorCore::reportLoadProgress(void* user, const char* text, int step, int steps) {
  const TesmorCore* core = static_cast<const TesmorCore*>(user);
  if (core->logSink) core->logSink(core->logUser, text, step, steps);
  // Negative counts are raised to 0 first, since converting -1 straight to an unsigned 64-bit
  // number would report an enormous step.
  if (core->progressSink)
    core->progressSink(core->progressUser, text, uint64_t(std::max(step, 0)), uint64_t(std::max(steps, 0)));
}

// Loads a scene and then resets what belonged to the old one: extent, frame counter, sky map,
// previous camera and bindings. On failure it returns false with the reason in loadError_ and
// leaves outCount and outBounds unwritten.
bool TesmorCore::loadScene(const char* path, uint32_t importMask, int32_t* outCount, float* outBounds, int mode) {
  loadError_.clear();
  // Only mode 0 with a path checks for a file. In the other modes the path goes to the scene's
  // loader unchecked.
  if (mode == 0 && path && !ZUtils::fileExists(path)) {
    loadError_ = std::string("no file \"") + path + "\"";
    return false;
  }
  // The GPUs may still be reading the current scene's resources, so they must be idle before the
  // loader replaces them.
  waitForGpus();
  ZUtils::Stopwatch watch;
  watch.start();
  float bounds[6] = {0, 0, 0, 0, 0, 0};
  int32_t node = -1;
  ZUtils::ErrorCode error =
      scene_->loadScene(path, importMask, compactBLASes_, &TesmorCore::reportLoadProgress, this, &node, bounds, mode == 1);
  if (error.failed()) {
    const ZUtils::RefString text = error.text();
    // An empty or missing error text is replaced by a general one, so that a failed load always
    // leaves a message. The text stays in a local variable because c_str() points into it.
    loadError_ = text.c_str() && *text.c_str() ? text.c_str() : "the scene did not load";
    return false;
  }
  if (outCount) *outCount = node;
  if (outBounds) std::memcpy(outBounds, bounds, sizeof bounds);
  const BoundingBox& box = scene_->sceneBounds;
  const float sides[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
  // The longest side of the bounds. Sides of 4, 10 and 5 give an extent of 10 and an invMaxDepth
  // of 0.1; a flat or inverted box gives 0 in place of an infinite or negative value.
  sceneExtent_ = std::max({sides[0], sides[1], sides[2]});
  options_.invMaxDepth = sceneExtent_ > 0 ? 1.0f / sceneExtent_ : 0.0f;
  scene_->frameCounter = 0;
  // The new scene's sky is a texture of its own, even where it takes the old one's slot
  // and bake count: the first frame binds it afresh.
  skyImportanceMap_.reset();
  // -1 stands for no source and no bake, so the new scene's values cannot be taken for ones
  // already bound.
  skyMapSource_ = skyMapBake_ = -1;
  skyMapTried_ = false;
  // No previous camera: the first frame's velocity reads its own.
  scene_->perFrameData.camPrevFrame = HLSLCameraData{};
  // Runs after the scene has loaded, since the bindings have to refer to the new scene's
  // resources.
  refreshSceneBindings();
  // The light textures before the first frame: its light update then finds them.
  scene_->bakeLightTextures(false);
  refreshMemoryInfo(true);
  if (logSink) logSink(logUser, "Scene ready.\n", 1, 1);
  // Drops a refresh that setResolution may have left pending; the bindings were renewed just
  // above.
  pipelineRefreshPending_ = false;
  return true;
}

// Returns the id of the object under the pixel, or -1. The optional outputs are filled from the
// hit record even when nothing was hit, so the caller must look at miss before using them. An
// early return fills none of them but miss.
int32_t TesmorCore::pickAtPixel(int32_t x, int32_t y, float* worldPosition, float* direction, float* viewDepth,
                                bool* miss) {
  // Set first so that the early returns report a miss as well; it is cleared only once a hit is
  // certain.
  if (miss) *miss = true;
  if (!outputsReady() || !scene_->perDevice.count()) return -1;
  // Frames still in flight must finish before the pixel is looked up in the scene.
  waitForGpus();
  const HitRecord hit = scene_->findHitAtPixel(x, y, 0);
  HLSLCameraData camera{};
  // The camera is worked out from the current view parameters, so the position below starts at the
  // eye of the view as it is now.
  scene_->view.params.update(camera);
  const float* d = hit.direction;
  const float t = hit.distance;
  if (worldPosition)
    for (int i = 0; i < 3; ++i) worldPosition[i] = camera.c2w_offs[i] + t * d[i];
  if (direction) std::memcpy(direction, d, sizeof hit.direction);
  if (viewDepth) {
    // View depth is the part of the hit distance that lies along the camera's z axis, not the
    // length of the ray. A hit 10 units away on a ray 60 degrees off the axis has a depth of 5.
    const swd::float3 forward = swd::normalize(swd::float3{camera.c2w_z.x, camera.c2w_z.y, camera.c2w_z.z});
    *viewDepth = t * (d[0] * forward.x + d[1] * forward.y + d[2] * forward.z);
  }
  if (hit.id < 0) return -1;
  if (miss) *miss = false;
  IdList ids;
  ids.append(hit.id);
  // The id is resolved in place and the list may come back empty. So -1 with miss false means that
  // something was hit but no object id belongs to it.
  scene_->resolveObjectIds(ids);
  return ids.count() ? ids[0] : -1;
}

// The order matters: the GPUs go idle before any target is replaced, and the new size is stored
// before the steps that read width_ and height_. The return value tells whether the outputs are
// usable at the new size.
bool TesmorCore::setResolution(int32_t width, int32_t height) {
  waitForGpus();
  width_ = width;
  height_ = height;
  // This call takes the height first, unlike the others here.
  scene_->setViewportSize(height, width);
  createOutputResources();
  int32_t slots = 0;
  if (!postChain_) {
    postChain_ = std::make_unique<PostProcessChain>();
    // 64 by 64 is only a starting size; the resize below brings a new chain and an existing one to
    // the real size alike.
    postChain_->init(devices_[0]->cmdWrapper, pipelineHelper_.get(), 64, 64, slots);
  }
  // A chain that could not be resized is dropped, so that its old targets are not used at the
  // wrong size. The next call builds a new one.
  if (!postChain_->resize(uint32_t(width), uint32_t(height), slots)) postChain_.reset();
  createRasterGizmoTargets(slots);
  // The targets are new, so the pipeline's references to them have to be renewed later; the flag
  // carries that request.
  pipelineRefreshPending_ = true;
  // The old targets' memory is kept by the device for resources of their sizes; while a
  // window edge is dragged every size is new, so it goes back now.
  swdTrimMemory();
  return outputsReady();
}

void TesmorCore::getStatistics(CoreStatistics& out) const {
  // Clearing everything first leaves the shares and names of unused device entries at zero.
  std::memset(&out, 0, sizeof out);
  // At least one sample is reported, even before the first has been counted.
  out.samples = int32_t(std::max<uint32_t>(sampleIndex_, 1));
  out.samplesPerSecond = float(samplesPerSecond_);
  // The watch is read in milliseconds: 2500 becomes 2.5 seconds.
  out.secondsSinceRestart = float(double(accumulationWatch_.elapsed(ZUtils::kMilliseconds)) * 0.001);
  out.postFrameTime = float(lastPostTime_ * 0.001);
  out.videoMemoryUsage = int64_t(memory_.CurrentUsage);
  out.videoMemoryBudget = int64_t(memory_.Budget);
  out.dedicatedVideoMemory = int64_t(dedicatedMemory_);
  out.deviceCount = devices_.count();
  // The arrays have room for eight devices, while deviceCount above is the full number. A reader
  // must stop at eight entries too.
  for (int d = 0; d < devices_.count() && d < 8; ++d) {
    out.shares[d] = float(loadBalancer_->share(d));
    // Names are cut to 63 characters and the terminator.
    std::snprintf(out.names[d], 64, "%s", devices_[d]->name.text());
  }
}

// Copies the shown image to the CPU as tightly packed rows, four bytes a pixel, blue first. The
// destination must hold width * height * 4 bytes. The GPU work is recorded on the first device and
// waited for, so the call stalls rendering.
bool TesmorCore::readBackBeauty(uint8_t* destination) {
  if (!outputsReady() || scene_->brokenState) return false;
  waitForGpus();
  Device& device = *devices_[0];
  CommandWrapper& commands = *device.cmdWrapper;
  // With one of these effects on, the finished picture already exists as the chain's final result.
  // Otherwise it is composed again into a target made just for this read-back.
  const bool post = postParameters_.bloom || postParameters_.motionBlur || postParameters_.denoiserAmount > 0.0f;
  PassTexture beauty;
  PassTexture* source = nullptr;
  if (post) {
    source = &postChain_->finalResult;
  } else {
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = uint64_t(width_);
    desc.Height = uint32_t(height_);
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    // Devices that ask for careful allocation are checked against the video memory budget first.
    // With a budget of 1000, 900 in use and 200 required, the call gives up and logs 100 as
    // available.
    if (device.safeAllocations()) {
      const uint64_t required = device.d3dDevice->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
      DXGI_QUERY_VIDEO_MEMORY_INFO info{};
      if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info) &&
          info.Budget < required + info.CurrentUsage) {
        // Taking the smaller of budget and usage keeps the unsigned subtraction from wrapping when
        // usage is already over budget; the log then shows 0.
        logMessage("ERROR: Not enough memory for output buffer (%lld available, %lld required)",
                   (long long)(info.Budget - std::min(info.Budget, info.CurrentUsage)), (long long)required);
        return false;
      }
    }
    D3D12_HEAP_PROPERTIES heapProps{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                    D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    ComRef<ID3D12Resource> outputBeauty;
    if (!checkD3D(device.d3dDevice->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &desc,
                                                            D3D12_RESOURCE_STATE_PRESENT, nullptr,
                                                            IID_PPV_ARGS(outputBeauty.put())),
                  "devices[0]->d3dDevice->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &outputDesc, "
                  "D3D12_RESOURCE_STATE_PRESENT, nullptr, IID_PPV_ARGS(&outputBeauty))"))
      return false;
    setDebugName(outputBeauty.get(), {}, "Output Beauty Buffer");
    // The set the last frame showed.
    postChain_->bindInputs(postInputs(shownSet_));
    // The markers must be drawn before compose, which takes their texture as an input.
    drawRasterGizmos();
    postChain_->compose(composeFlags(), rasterGizmos_ ? &rasterGizmos_->texRasterGizmos : nullptr,
                        outputBeauty.get(), nullptr);
    // Copied to a variable outside this block, because source is still used after the block ends.
    beauty = postChain_->composeTargets[0];
    source = &beauty;
  }
  // Direct3D 12 wants rows of a buffer copy aligned to 256 bytes, which is 64 pixels of four
  // bytes. A width of 100 needs 400 bytes and gets (100 + 63) / 64 * 256 = 512.
  const uint32_t rowPitch = (uint32_t(width_) + 63) / 64 * 256;
  ComRef<ID3D12Resource> bufReadback = createBuffer(
      device, uint64_t(rowPitch) * uint32_t(height_), D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
      {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask,
       device.nodeMask});
  if (!bufReadback) return false;
  // Remembered so that the chain's own texture can be put back in the state later passes expect.
  const D3D12_RESOURCE_STATES before = source->state;
  pipelineHelper_->transition(*source, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst{bufReadback.get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
  dst.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, uint32_t(width_), uint32_t(height_), 1, rowPitch};
  D3D12_TEXTURE_COPY_LOCATION src{source->resource.get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  commands.cmdList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  // Only the chain's texture lives on after this call; the target made for the read-back needs no
  // way back.
  if (post) pipelineHelper_->transition(*source, before);
  // The copy has only been recorded so far. Mapping the buffer before the GPU has finished would
  // read stale bytes.
  commands.executeAndSignal();
  commands.waitForGpu();
  uint8_t* bufMapped = nullptr;
  if (!checkD3D(bufReadback->Map(0, nullptr, reinterpret_cast<void**>(&bufMapped)),
                "bufReadback->Map(0, NULL, (void**)&bufMapped)"))
    return false;
  // Source rows step by the padded pitch and destination rows by width * 4, which drops the
  // padding. Red and blue change places on the way and alpha is kept.
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* from = bufMapped + size_t(y) * rowPitch;
    uint8_t* to = destination + size_t(y) * uint32_t(width_) * 4;
    for (int32_t x = 0; x < width_; ++x) {
      to[4 * x + 0] = from[4 * x + 2];
      to[4 * x + 1] = from[4 * x + 1];
      to[4 * x + 2] = from[4 * x + 0];
      to[4 * x + 3] = from[4 * x + 3];
    }
  }
  bufReadback->Unmap(0, nullptr);
  return true;
}

bool TesmorCore::saveImage(const char* path) {
  if (!path || !*path) return false;
  // Exactly the size readBackBeauty fills: four bytes for each pixel, with no row padding.
  std::vector<uint8_t> pixels(size_t(width_) * uint32_t(height_) * 4);
  if (!readBackBeauty(pixels.data())) return false;
  ZUtils::ImageInfo info;
  info.width = uint32_t(width_);
  info.height = uint32_t(height_);
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  info.bgrOrder = 1;  // the read-back is blue-first
  ZUtils::ErrorCode error = ZUtils::SavePNGFile(path, info, pixels.data());
  if (error.failed()) {
    logMessage("ERROR: %s", ZUtils::ErrorCode::getText(error).text());
    return false;
  }
  return true;
}

// Adds or removes key bits and returns the set now held: pressing 1 and then 4 gives 5, and
// releasing 1 leaves 4.
uint32_t TesmorCore::setMoveKeys(uint32_t bits, bool pressed) {
  // The clock starts only while no key is held, so the time before the first press does not count
  // as movement. Further presses leave it running.
  if (moveKeys_ == 0) scene_->clocks[0].start();
  moveKeys_ = pressed ? moveKeys_ | bits : moveKeys_ & ~bits;
  scene_->setMoveKeys(bits, pressed);
  return moveKeys_;
}

// Works like setMoveKeys, but with its own held set and the second clock, so turning and moving
// are timed apart.
uint32_t TesmorCore::setTurnKeys(uint32_t bits, bool pressed) {
  if (turnKeys_ == 0) scene_->clocks[1].start();
  turnKeys_ = pressed ? turnKeys_ | bits : turnKeys_ & ~bits;
  scene_->setTurnKeys(bits, pressed);
  return turnKeys_;
}

// Makes the marker targets at the current size and points picking at the new id texture. slots is
// passed by reference and shared with the post chain in setResolution.
void TesmorCore::createRasterGizmoTargets(int32_t& slots) {
  if (!rasterGizmos_) return;
  const bool made = rasterGizmos_->createTargets(uint32_t(width_), uint32_t(height_), slots);
  // The pick buffers keep their own reference to the id texture. It is replaced after each resize,
  // or cleared on failure, so that picking does not read ids of the old size.
  if (scene_ && scene_->pickBuffers) {
    if (made)
      scene_->pickBuffers->idBuffer = rasterGizmos_->texRasterGizmosIds.resource;
    else
      scene_->pickBuffers->idBuffer.reset();
  }
}

// The light entries are collected anew for each draw, so lights that were moved or added appear
// without a separate update. Without gizmos there are no highlights to pass on.
void TesmorCore::drawRasterGizmos() {
  if (!rasterGizmos_) return;
  ZE::Table<LightOverlayEntry> entries;
  scene_->getLightOverlayData(entries);
  rasterGizmos_->draw(entries, scene_->view.params, scene_->gizmos ? &scene_->gizmos->lightIconHighlights : nullptr);
}

// Worked out from the current settings on each call, so a caller gets the state of the moment.
// readBackBeauty uses it when it composes the picture again.
ComposeFlags TesmorCore::composeFlags() const {
  ComposeFlags flags;
  flags.blend = imageOptions_.useOverlay != 0;
  flags.activePixels = imageOptions_.activePixelsOverlay != 0;
  // The markers show while a gizmo tool is active.
  flags.rasterGizmos = rasterGizmos_ && rasterGizmos_->ready() && scene_->gizmos && scene_->gizmos->mode != 0;
  flags.noiseThreshold = imageOptions_.noiseThreshold;
  return flags;
}

// Tells the marker drawing and the gizmos how large the view on screen is. Either may be absent
// and is then skipped.
void TesmorCore::setGizmoViewport(int32_t width, int32_t height) {
  if (rasterGizmos_) {
    // The marker sizes are unsigned, so a negative size becomes 0 here; the gizmo manager gets the
    // numbers as they came.
    rasterGizmos_->displayWidth = uint32_t(std::max(width, 0));
    rasterGizmos_->displayHeight = uint32_t(std::max(height, 0));
  }
  GizmoManager* g = scene_->gizmos;
  if (!g) return;
  g->viewportWidth = width;
  g->viewportHeight = height;
  // The instances are refreshed at once for the new size, but only while a gizmo mode is active.
  if (g->mode != 0) g->updateInstances();
}

void TesmorCore::setGizmoHighlight(bool hover, bool drag) {
  if (scene_->gizmos) scene_->gizmos->setPlacementMarker(hover, drag);
}

// Finds the node a change record means, trying the stored index first and the path second. index
// changes only when the path lookup finds a node; on false it keeps its old value.
bool TesmorCore::matchChangeRecord(const ZUtils::RefString& name, int32_t& index) const {
  const char* path = name.c_str();
  if (!path || !*path) return false;
  const ObjectTree& tree = scene_->objectTree;
  // A stored index may come from another version of the scene: only a live node in
  // range is compared, anything else is looked up by path.
  if (index >= 0 && index < tree.nodeCount() && !tree.node(index).removed) {
    const int32_t nameIndex = tree.node(index).nameIndex;
    // The name index is checked against the table as well, so a node without a name falls through
    // to the path lookup.
    const char* own = nameIndex >= 0 && nameIndex < tree.names.count() ? tree.names[nameIndex].c_str() : nullptr;
    if (own && *own) {
      if (std::strcmp(own, path) == 0) return true;
      // A node may carry only the last part of its path: "car/door" matches a node named "door".
      // The parents are not compared, so here the stored index decides between nodes of the same
      // name.
      const char* slash = std::strrchr(path, '/');
      if (slash && std::strcmp(slash + 1, own) == 0) return true;
    }
  }
  const int32_t found = tree.findByName(path);
  if (found < 0) return false;
  index = found;
  return true;
}

// Works out a camera that shows the whole scene and writes it to the arguments; the scene's own
// view is not changed. On false none of the outputs have been written.
bool TesmorCore::frameView(ViewParams& camera, float* orbitDistance, ZUtils::Vector3f* pivot) {
  const BoundingBox& box = scene_->sceneBounds;
  // Bounds that still hold their huge starting values belong to an empty scene, with nothing to
  // frame.
  if (box.min.x >= 1e20f || box.max.x <= -1e20f) return false;
  const ZUtils::Vector3f centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                (box.min.z + box.max.z) * 0.5f};
  const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
  // Half the diagonal, the radius of a sphere around the box: sides of 2, 3 and 6 have a diagonal
  // of 7 and give 3.5.
  const float radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  // A scene shrunk to a point would put the eye on its target, so it is refused.
  if (radius < 0.000001f) {
    logMessage("Cannot frame view!");
    return false;
  }
  // Starts from the current view, so that the field of view and the lens are kept while position
  // and orientation change.
  camera = scene_->view.params;
  ZUtils::Vector3f away{camera.position.x - centre.x, camera.position.y - centre.y, camera.position.z - centre.z};
  float length = std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z);
  // Written as a negation so that a NaN length also takes this branch.
  if (!(length > 0.0f)) {
    // The eye on the target: keep the orientation and back away along the view axis.
    away = camera.axisZ;
    length = std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z);
  } else {
    lookAtFrame(camera, centre);
  }
  const float aspect = height_ > 0 ? float(width_) / float(height_) : 1.0f;
  // The distance at which the sphere just fits the view cone; fov * pi / 360 is half the angle in
  // radians. A radius of 3.5 at 60 degrees gives 3.5 / 0.5 = 7, and a picture twice as wide as
  // high doubles that to 14.
  const float distance = (aspect > 1.0f ? radius * aspect : radius) / std::sin(camera.fov * 3.14159265358979f / 360.0f);
  // Dividing by length makes the direction a unit vector, so the eye ends up exactly distance away
  // from the centre, on the side it was already on.
  camera.position = {centre.x + away.x / length * distance, centre.y + away.y / length * distance,
                     centre.z + away.z / length * distance};
  if (orbitDistance) *orbitDistance = distance;
  if (pivot) *pivot = centre;
  return true;
}

}  // namespace zedx
