/*
 * Connects property names to places in the settings block and writes values there by byte offset.
 * A caller looks up a row by name, then passes it with a number or a colour to one of the two
 * write functions, which convert the value as the row's form demands. Each of them hands over to
 * the other when the form doesn't suit it, so either may be called for any row. Writing to a
 * member of the camera block also raises that block's changed flag.
 */
#include "renderer/core/setting_fields.h"

#include <cstring>

namespace zedx {

namespace {

// The member may be nested or an array element, such as camera.fov or overscan[0], and the offset
// is then that of the inner field. Nothing compares the form with the member's type: kFlag32 on a
// one-byte member would compile and overwrite the three bytes after it.
#define FIELD(name, form, member) {name, SettingForm::form, offsetof(CoreSettings, member)}

// A new row needs a form as wide as its member: four bytes for kFloat, kInt32, kFlag32 and kTool,
// one for kFlagByte, three floats for kColor3 and four for kColor4. The fog properties ending in 2
// drive element 1 of the same arrays whose element 0 serves the first layer. Names should be
// unique, since the lookup stops at the first match.
constexpr SettingField kFields[] = {
    // Rendering.
    FIELD("renderAAFilter", kFlag32, aaFilter),
    FIELD("renderGI", kFlag32, gi),
    FIELD("renderReflections", kFlag32, reflections),
    FIELD("renderRefractions", kFlag32, refractions),
    FIELD("renderTransparentShadows", kFlag32, transparentShadows),
    FIELD("renderClipOpacityMaps", kFlag32, clipOpacityMaps),
    FIELD("renderBumpMapping", kFlag32, bumpMapping),
    FIELD("renderShadingGraph", kFlag32, shadingGraphs),
    FIELD("renderNoiseThreshold", kFloat, noiseThreshold),
    FIELD("renderActivePixelsOverlay", kFlag32, activePixelsOverlay),
    FIELD("renderSGForGlossyAndGI", kFlag32, graphsForGlossyAndGI),
    FIELD("renderLightCache", kFlag32, lightCache),
    FIELD("renderLCFilterPrimaryRays", kFlag32, filterPrimaryRays),
    FIELD("renderClampSecondary", kFlag32, clampSecondary),
    FIELD("renderMinReflGlossiness", kFloat, minReflGlossiness),
    FIELD("renderBumpMultiplier", kFloat, bumpMultiplier),
    FIELD("renderLCCellSize", kFloat, cellSize),
    FIELD("renderLCSampleLimit", kInt32, sampleLimit),
    FIELD("renderLCRetraceThreshold", kFloat, retraceThreshold),
    FIELD("renderMaxSecondaryIntensity", kFloat, maxSecondaryIntensity),
    FIELD("renderMetersScale", kFloat, metersScale),
    FIELD("renderBouncesTotal", kInt32, totalBounces),
    FIELD("renderBouncesGI", kInt32, giBounces),
    FIELD("renderBouncesRefl", kInt32, reflBounces),
    FIELD("renderBouncesRefr", kInt32, refrBounces),
    FIELD("renderSamplesAreaLights", kInt32, areaLightSamples),
    FIELD("renderRectSamplingMode", kInt32, rectSampling),
    FIELD("renderMISMode", kInt32, misMode),
    // Post-processing.
    FIELD("postExposure", kFloat, exposure),
    FIELD("postHighlightBurn", kFloat, highlightBurn),
    FIELD("postUseLUT", kFlag32, applyLUT),
    FIELD("postLutAmount", kFloat, lutAmount),
    FIELD("postDenoiserAmount", kFloat, denoiserAmount),
    FIELD("postSpatialStrength", kFloat, spatialStrength),
    FIELD("postSpatialIterations", kInt32, spatialIterations),
    FIELD("postSpatialDenoising", kFlag32, spatialDenoising),
    FIELD("postTemporalDenoising", kFlag32, temporalDenoising),
    FIELD("postTemporalAA", kFlag32, temporalAA),
    FIELD("postBloom", kFlag32, bloom),
    FIELD("postBloomIntensity", kFloat, bloomIntensity),
    FIELD("postBloomIterations", kInt32, bloomIterations),
    FIELD("postBloomThreshold", kFloat, bloomThreshold),
    FIELD("postMotionBlur", kFlag32, motionBlur),
    FIELD("postMoblurExposureTime", kFloat, moblurExposureTime),
    FIELD("postDebugTex", kInt32, debugTex),
    FIELD("postAnimatedNoise", kFlag32, animatedNoise),
    FIELD("postOverscanH", kInt32, overscan[0]),
    FIELD("postOverscanV", kInt32, overscan[1]),
    // Lights.
    FIELD("lightsEnabled", kFlag32, lightsOn),
    FIELD("lightsTree", kFlag32, lightTree),
    FIELD("lightsGlobalMult", kFloat, globalLightMult),
    FIELD("lightsTreeSamples", kInt32, lightSamples),
    FIELD("lightsTreeEvenSplitCoeff", kFloat, evenSplitCoeff),
    FIELD("lightsTreeClampThreshold", kFloat, clampThreshold),
    FIELD("lightsGlobalColorMult", kColor3, globalLightColor),
    // Camera and walk navigation.
    FIELD("camMoveSpeed", kFloat, moveSpeed),
    FIELD("camCollisionsCORE", kFlagByte, walkCollisions),
    FIELD("camAvatarHeight", kFloat, avatarHeight),
    FIELD("camStepHeightRatio", kFloat, stepHeightRatio),
    FIELD("camHeightTolerance", kFloat, heightTolerance),
    FIELD("camGravity", kFloat, gravity),
    FIELD("camUseFov", kFlag32, camera.useFov),
    FIELD("camFov", kFloat, camera.fov),
    FIELD("camFilmGateMM", kFloat, camera.filmGateMM),
    FIELD("camFocalLengthMM", kFloat, camera.focalLengthMM),
    FIELD("camZoomFactor", kFloat, camera.zoom),
    FIELD("camVertTiltCorrection", kFlag32, camera.tiltCorrection),
    FIELD("camVertTilt", kFloat, camera.vertTilt),
    FIELD("camHorTilt", kFloat, camera.horTilt),
    FIELD("camVertShift", kFloat, camera.vertShift),
    FIELD("camHorShift", kFloat, camera.horShift),
    FIELD("camDof", kFlag32, camera.dof),
    FIELD("camApertureSizeOverride", kFlag32, camera.apertureOverride),
    FIELD("camApertureSizeMM", kFloat, camera.apertureSizeMM),
    FIELD("camFocusDistance", kFloat, camera.focusDistance),
    FIELD("camFNumber", kFloat, camera.fNumber),
    FIELD("camISO", kFloat, camera.iso),
    FIELD("camShutterSpeed", kFloat, camera.shutterSpeed),
    FIELD("camExposureMode", kInt32, camera.exposureMode),
    FIELD("camExposureValue", kFloat, camera.exposureValue),
    FIELD("camWhiteBalance", kColor3, camera.whiteBalance),
    FIELD("camDofCenterBias", kFloat, camera.centerBias),
    FIELD("camDofAniso", kFloat, camera.anisotropy),
    FIELD("camDofPolygonal", kFlag32, camera.polygonal),
    FIELD("camDofNumSides", kInt32, camera.bladeCount),
    FIELD("camDofRotation", kFloat, camera.bladeRotation),
    // Environment and background.
    FIELD("envMode", kInt32, envMode),
    FIELD("envColor", kColor4, envColor),
    FIELD("envRotation", kFloat, envRotation),
    FIELD("envIntensity", kFloat, envIntensity),
    FIELD("envClamp1", kFlag32, envClamp1),
    FIELD("envImportanceSampling", kFlag32, envImportanceSampling),
    FIELD("envAmbient", kFloat, ambient),
    FIELD("backgroundMode", kInt32, backgroundMode),
    FIELD("backgroundColor", kColor4, backgroundColor),
    FIELD("backgroundMapping", kInt32, backgroundMapping),
    FIELD("backgroundRotation", kFloat, backgroundRotation),
    FIELD("backgroundFit", kInt32, backgroundFit),
    FIELD("backgroundIntensity", kFloat, backgroundIntensity),
    // Fog, two layers.
    FIELD("enableFog", kFlag32, fogOn[0]),
    FIELD("fogVisRangeInKm", kFloat, fogRangeKm[0]),
    FIELD("fogHeightInMeters", kFloat, fogHeightM[0]),
    FIELD("fogStartDistInMeters", kFloat, fogStartM[0]),
    FIELD("fogMaxOpacity", kFloat, fogMaxOpacity[0]),
    FIELD("fogColor", kColor4, fogColor[0]),
    FIELD("enableFog2", kFlag32, fogOn[1]),
    FIELD("fogVisRangeInKm2", kFloat, fogRangeKm[1]),
    FIELD("fogHeightInMeters2", kFloat, fogHeightM[1]),
    FIELD("fogStartDistInMeters2", kFloat, fogStartM[1]),
    FIELD("fogMaxOpacity2", kFloat, fogMaxOpacity[1]),
    FIELD("fogColor2", kColor4, fogColor[1]),
    // Ambient occlusion.
    FIELD("aoRadius", kFloat, aoRadius),
    FIELD("aoSamples", kInt32, aoSamples),
    FIELD("aoDistribution", kFloat, aoDistribution),
    FIELD("aoFalloff", kFloat, aoFalloff),
    FIELD("aoBiasX", kFloat, aoBias[0]),
    FIELD("aoBiasY", kFloat, aoBias[1]),
    FIELD("aoBiasZ", kFloat, aoBias[2]),
    FIELD("aoInvert", kInt32, aoInvert),
    FIELD("aoDoubleSided", kInt32, aoDoubleSided),
    // The viewport's tools and selection display (application settings).
    FIELD("currentTool", kTool, view.currentTool),
    FIELD("useLocalSpace", kFlagByte, view.localSpace),
    FIELD("compactBLASes", kFlag32, compactBLASes),
    FIELD("selectionHighlightColor", kColor3, view.highlightColor),
    FIELD("selectionColor", kColor3, view.selectionColor),
    FIELD("selectionOpacity", kSelectionOpacity, view.selectionOpacity),
    FIELD("selectionOutlining", kFlagByte, view.selectionOutlining),
    FIELD("selectionHighlighting", kFlagByte, view.highlighting),
    FIELD("selectionShadowing", kFlagByte, view.shadowing),
    FIELD("selectionInnerContours", kFlagByte, view.innerContours),
    FIELD("selectionHighlightMoves", kFlagByte, view.highlightMoves),
};

#undef FIELD

// Goes by position in the block, not by the property's name. camFov lies inside the camera member
// and counts; camMoveSpeed and camGravity drive members outside it and don't. The end is
// exclusive, so a field that directly follows the camera block isn't taken for a part of it.
bool isCameraField(const SettingField& field) {
  constexpr size_t begin = offsetof(CoreSettings, camera);
  return field.offset >= begin && field.offset < begin + sizeof(CameraSettings);
}

// The type of the value decides how many bytes are written, so callers convert to the exact type
// of the field first. Copying bytes avoids reading the block through a pointer of the wrong type.
template <typename T>
void store(CoreSettings& settings, size_t offset, T value) {
  std::memcpy(reinterpret_cast<unsigned char*>(&settings) + offset, &value, sizeof value);
}

// 7 has to be tested before the range check, which would otherwise turn it into 0. So 7 gives 1, 6
// and 8 give 0, and 3 stays 3. Negative numbers pass through unchanged.
int32_t toolCode(int32_t tool) {
  if (tool == 7) return 1;
  if (tool >= 6) return 0;
  return tool;
}

}  // namespace

// The table is a constant with static lifetime, so the span, and the row pointers from
// findSettingField, stay valid for the whole run and need no release.
std::span<const SettingField> settingFields() {
  return kFields;
}

// Compares the full name, case included, row by row. Callers must be ready for nullptr when a name
// isn't in the table.
const SettingField* findSettingField(std::string_view property) {
  for (const SettingField& field : kFields)
    if (property == field.property) return &field;
  return nullptr;
}

// The caller has to pass a row of this table: the offset is used as it is, without a check against
// the size of the block.
void writeSetting(CoreSettings& settings, const SettingField& field, double value) {
  switch (field.form) {
    case SettingForm::kFloat:
      // Narrowing rounds to the nearest float, so a value such as 0.1 doesn't read back as exactly
      // the same double.
      store(settings, field.offset, float(value));
      break;
    case SettingForm::kInt32:
      // The fraction is cut off towards zero: 2.9 becomes 2 and -2.9 becomes -2. The number must
      // lie within the range of a 32-bit int, as the language doesn't define the conversion
      // otherwise.
      store(settings, field.offset, int32_t(value));
      break;
    case SettingForm::kFlag32:
      // Anything other than zero switches the flag on, including 0.5 and negative numbers.
      store(settings, field.offset, int32_t(value != 0 ? 1 : 0));
      break;
    case SettingForm::kFlagByte:
      // Exactly one byte is written, because the members next to it may be flags of their own.
      store(settings, field.offset, uint8_t(value != 0 ? 1 : 0));
      break;
    case SettingForm::kColor3:
    case SettingForm::kColor4:
      // The same number goes into all three components. Returning here is enough, since
      // writeSettingColor marks the camera block itself.
      writeSettingColor(settings, field, float(value), float(value), float(value));
      return;
    case SettingForm::kSelectionOpacity:
      // The percentage loses its fraction before the scaling, so 55.7 becomes 55 and then 0.55.
      // There is no clamping: 150 gives 1.5. Both opacities are set by name, so this form ignores
      // the row's offset, and the two always receive the same value here.
      settings.view.selectionOpacity = float(int32_t(value) * 0.01);
      settings.view.secondOpacity = float(int32_t(value) * 0.01);
      break;
    case SettingForm::kTool:
      store(settings, field.offset, toolCode(int32_t(value)));
      break;
  }
  // Reached by every form except the colours, which have returned already.
  if (isCameraField(field)) settings.camera.changed = 1;
}

void writeSettingColor(CoreSettings& settings, const SettingField& field, float red, float green, float blue) {
  // Green and blue are dropped for these rows. The two functions can't call each other endlessly,
  // because writeSetting comes back here only for the two colour forms.
  if (field.form != SettingForm::kColor3 && field.form != SettingForm::kColor4) {
    writeSetting(settings, field, red);
    return;
  }
  const float rgb[3] = {red, green, blue};
  // Writes 12 bytes, so for kColor3 whatever follows the three floats keeps its value.
  std::memcpy(reinterpret_cast<unsigned char*>(&settings) + field.offset, rgb, sizeof rgb);
  // The fourth float starts 12 bytes into the field. The literal must be a float: a plain 1.0
  // would make store write eight bytes and run over the next member.
  if (field.form == SettingForm::kColor4) store(settings, field.offset + sizeof rgb, 1.0f);
  // Needed here as well, for colours inside the camera block such as camWhiteBalance.
  if (isCameraField(field)) settings.camera.changed = 1;
}

}  // namespace zedx
