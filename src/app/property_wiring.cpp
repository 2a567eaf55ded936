/*
 * Lists which follower each wired property of the application and the scene belongs to, and
 * forwards changed properties to the core. forward() ties an object's notify signal to
 * onChanged(), which finds the row again from the sender and the signal, reads the property's
 * current value and has write() store it in the core's settings and apply them.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/property_wiring.h"

#include <QColor>
#include <QMetaMethod>

#include <utility>

#include "renderer/core/setting_fields.h"

namespace {

using F = PropertyFollower;

// Names are plain text, so the compiler does not notice one that no longer matches its property.
constexpr PropertyWiring kAppProps[] = {
    {"safeAllocations", F::kSafeAllocations},
    {"currentTool", F::kSettingsBlock},
    {"useLocalSpace", F::kSettingsBlock},
    {"compactBLASes", F::kSettingsBlock},
    {"selectionHighlightColor", F::kSettingsBlock},
    {"selectionColor", F::kSettingsBlock},
    {"selectionOpacity", F::kSettingsBlock},
    {"selectionOutlining", F::kSettingsBlock},
    {"selectionHighlighting", F::kSettingsBlock},
    {"selectionShadowing", F::kSettingsBlock},
    {"selectionInnerContours", F::kSettingsBlock},
    {"selectionHighlightMoves", F::kSettingsBlock},
    {"telemetryEnabled", F::kTelemetry},
    {"navigationPreset", F::kNavigationPreset},
    {"navigationPivotType", F::kPivotType},
    {"showAllLights", F::kShowAllLights},
    {"alwaysOnTop", F::kAlwaysOnTop},
    {"enlargeFont", F::kEnlargeFont},
    {"mouseSensitivity", F::kMouseSensitivity},
    {"rollSnapAngleDeg", F::kRollSnap},
};

// Shortens the common row; a property with another follower is written out in full, as
// postLutColorSpace and camCollisionsUI are.
#define BLOCK(name) {name, F::kSettingsBlock}

constexpr PropertyWiring kSceneProps[] = {
    // Rendering.
    BLOCK("renderAAFilter"), BLOCK("renderGI"), BLOCK("renderReflections"), BLOCK("renderRefractions"),
    BLOCK("renderTransparentShadows"), BLOCK("renderClipOpacityMaps"), BLOCK("renderBumpMapping"),
    BLOCK("renderShadingGraph"), BLOCK("renderNoiseThreshold"), BLOCK("renderActivePixelsOverlay"),
    BLOCK("renderSGForGlossyAndGI"), BLOCK("renderLightCache"), BLOCK("renderLCFilterPrimaryRays"),
    BLOCK("renderClampSecondary"), BLOCK("renderMinReflGlossiness"), BLOCK("renderBumpMultiplier"),
    BLOCK("renderLCCellSize"), BLOCK("renderLCSampleLimit"), BLOCK("renderLCRetraceThreshold"),
    BLOCK("renderMaxSecondaryIntensity"), BLOCK("renderMetersScale"), BLOCK("renderBouncesTotal"),
    BLOCK("renderBouncesGI"), BLOCK("renderBouncesRefl"), BLOCK("renderBouncesRefr"),
    BLOCK("renderSamplesAreaLights"), BLOCK("renderRectSamplingMode"), BLOCK("renderMISMode"),
    // Post-processing.
    BLOCK("postExposure"), BLOCK("postHighlightBurn"), BLOCK("postUseLUT"), BLOCK("postLutAmount"),
    {"postLutColorSpace", F::kLutColorSpace}, BLOCK("postDenoiserAmount"), BLOCK("postSpatialStrength"),
    BLOCK("postSpatialIterations"), BLOCK("postSpatialDenoising"), BLOCK("postTemporalDenoising"),
    BLOCK("postTemporalAA"), BLOCK("postBloom"), BLOCK("postBloomIntensity"), BLOCK("postBloomIterations"),
    BLOCK("postBloomThreshold"), BLOCK("postMotionBlur"), BLOCK("postMoblurExposureTime"), BLOCK("postDebugTex"),
    BLOCK("postAnimatedNoise"), BLOCK("postOverscanH"), BLOCK("postOverscanV"),
    // Lights.
    BLOCK("lightsEnabled"), BLOCK("lightsTree"), BLOCK("lightsGlobalMult"), BLOCK("lightsTreeSamples"),
    BLOCK("lightsTreeEvenSplitCoeff"), BLOCK("lightsTreeClampThreshold"), BLOCK("lightsGlobalColorMult"),
    // Camera.
    BLOCK("camMoveSpeed"), {"camCollisionsUI", F::kCollisionsUI}, BLOCK("camCollisionsCORE"),
    BLOCK("camAvatarHeight"), BLOCK("camStepHeightRatio"), BLOCK("camHeightTolerance"), BLOCK("camGravity"),
    BLOCK("camUseFov"), BLOCK("camFov"), BLOCK("camFilmGateMM"), BLOCK("camFocalLengthMM"),
    BLOCK("camZoomFactor"), BLOCK("camVertTiltCorrection"), BLOCK("camVertTilt"), BLOCK("camHorTilt"),
    BLOCK("camVertShift"), BLOCK("camHorShift"), BLOCK("camDof"), BLOCK("camApertureSizeOverride"),
    BLOCK("camApertureSizeMM"), BLOCK("camFocusDistance"), BLOCK("camFNumber"), BLOCK("camISO"),
    BLOCK("camShutterSpeed"), BLOCK("camExposureMode"), BLOCK("camExposureValue"), BLOCK("camWhiteBalance"),
    BLOCK("camDofCenterBias"), BLOCK("camDofAniso"), BLOCK("camDofPolygonal"), BLOCK("camDofNumSides"),
    BLOCK("camDofRotation"),
    // Environment and background.
    BLOCK("envMode"), BLOCK("envColor"), BLOCK("envRotation"), BLOCK("envIntensity"), BLOCK("envClamp1"),
    BLOCK("envImportanceSampling"), BLOCK("envAmbient"), BLOCK("backgroundMode"), BLOCK("backgroundColor"),
    BLOCK("backgroundMapping"), BLOCK("backgroundRotation"), BLOCK("backgroundFit"), BLOCK("backgroundIntensity"),
    // Fog.
    BLOCK("enableFog"), BLOCK("fogVisRangeInKm"), BLOCK("fogHeightInMeters"), BLOCK("fogStartDistInMeters"),
    BLOCK("fogMaxOpacity"), BLOCK("fogColor"), BLOCK("enableFog2"), BLOCK("fogVisRangeInKm2"),
    BLOCK("fogHeightInMeters2"), BLOCK("fogStartDistInMeters2"), BLOCK("fogMaxOpacity2"), BLOCK("fogColor2"),
    // Ambient occlusion.
    BLOCK("aoRadius"), BLOCK("aoSamples"), BLOCK("aoDistribution"), BLOCK("aoFalloff"), BLOCK("aoBiasX"),
    BLOCK("aoBiasY"), BLOCK("aoBiasZ"), BLOCK("aoInvert"), BLOCK("aoDoubleSided"),
};

#undef BLOCK

}  // namespace

// The span points at a table that lasts for the whole run, so callers may keep it.
std::span<const PropertyWiring> appPropsWiring() {
  return kAppProps;
}

std::span<const PropertyWiring> scenePropsWiring() {
  return kSceneProps;
}

// Takes a function rather than a core, and onChanged() calls it at each change, so connections can
// be made before there is a core. A change that finds none is dropped.
SettingsForwarder::SettingsForwarder(std::function<zedx::TesmorCore*()> core, QObject* parent)
    : QObject(parent), core_(std::move(core)) {}

// Returns false when the name has no setting field, the object is null or lacks the property, or
// the property has no notify signal. Success only connects: the present value is not written until
// the next signal.
bool SettingsForwarder::forward(QObject* properties, const char* property) {
  const zedx::SettingField* field = zedx::findSettingField(property);
  if (!field || !properties) return false;
  const QMetaObject* meta = properties->metaObject();
  const int index = meta->indexOfProperty(property);
  if (index < 0) return false;
  const QMetaProperty metaProperty = meta->property(index);
  if (!metaProperty.hasNotifySignal()) return false;
  // Looked up once for all calls. The slot takes no arguments, so it fits notify signals whatever
  // their parameters.
  static const QMetaMethod slot =
      staticMetaObject.method(staticMetaObject.indexOfSlot(QMetaObject::normalizedSignature("onChanged()")));
  // A direct connection runs onChanged() during the emit itself, so the core is written before the
  // emitting code goes on.
  if (!connect(properties, metaProperty.notifySignal(), this, slot, Qt::DirectConnection)) return false;
  // The key is what onChanged() can learn about its caller. A lookup finds one row per object and
  // signal, so each forwarded property of an object needs a notify signal of its own.
  rows_.insert({properties, metaProperty.notifySignalIndex()}, Row{field, metaProperty});
  return true;
}

void SettingsForwarder::write(zedx::TesmorCore& core, const zedx::SettingField& field, const QVariant& value) {
  // Edited in place through the reference, so the other settings keep their values;
  // applySettings() must follow the write.
  zedx::CoreSettings& settings = *core.readSettings();
  // Colours go in as three channels from 0 to 1 with alpha dropped: red 255, green 51, blue 0
  // gives 1, 0.2, 0.
  if (value.userType() == QMetaType::QColor) {
    const QColor colour = value.value<QColor>();
    zedx::writeSettingColor(settings, field, float(colour.redF()), float(colour.greenF()), float(colour.blueF()));
  } else {
    zedx::writeSetting(settings, field, value.toDouble());
  }
  core.applySettings();
}

void SettingsForwarder::onChanged() {
  // sender() and senderSignalIndex() mean something only while a signal is running the slot, so a
  // plain call to onChanged() finds no row.
  const auto row = rows_.constFind({sender(), senderSignalIndex()});
  zedx::TesmorCore* core = core_ ? core_() : nullptr;
  if (row == rows_.constEnd() || !core) return;
  // The value is read back from the object, as the signal's arguments do not reach this slot.
  write(*core, *row->field, row->property.read(sender()));
}
