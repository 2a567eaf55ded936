// The editor's refreshes: a record changed elsewhere loaded into the controls, the
// intensity caption and value, the photometric rows and readouts, the file labels and
// the enable rules.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QSignalBlocker>

#include "ui/app_interface.h"
#include "ui/color_conversion.h"
#include "ui/light_editor_building.h"
#include "ui/panel_building.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_light_widget.h"

using namespace lighteditor;
using panel::tr;

namespace {

// The four predicates map a shape number to the sizes it uses, and updateIesOptions enables the
// size rows from them. Shape 1 uses width and length, 5 uses length and diameter, 16 uses width,
// length and height, and 0 uses none. A new shape number needs a decision in all four, since an
// unlisted one greys out the four rows.
bool usesWidth(int shape) {
  return shape == 1 || (shape >= 6 && shape <= 16);
}
bool usesLength(int shape) {
  return shape == 1 || shape == 5 || (shape >= 7 && shape <= 13) || shape == 16;
}
bool usesHeight(int shape) {
  return shape == 4 || (shape >= 9 && shape <= 13) || shape == 15 || shape == 16;
}
bool usesDiameter(int shape) {
  return shape >= 2 && shape <= 6;
}

void setFileLabel(TesmorClickableLabel* label, const char* path, const char* none) {
  if (!label) return;
  const QString text = *path ? QFileInfo(QString::fromUtf8(path)).fileName() : tr(none);
  label->setText(text);
  label->setToolTip(text);
}

}  // namespace

// The portal flag counts on a rectangle light alone; on another type a set flag is ignored.
bool TesmorLightWidget::isPortal() const {
  return entry_.light.type == zedx::kLightRectangle && entry_.light.portal;
}

// Loads a record changed outside this editor. The controls are filled from the argument first; the
// caption, intensity and enable rules read entry_, so they have to stay below its assignment.
void TesmorLightWidget::onLightChanged_internal(const zedx::LightEntry& updated) {
  // The editor's own change coming back is not loaded again.
  if (publishing_) return;
  const zedx::Light& l = updated.light;
  storeColor(l.color);
  loadControls(l, updated.enabled);
  // Sent on each load, whether or not the enabled state differs. Receivers run while entry_ still
  // holds the old record.
  emit lightToggled(entry_.uid, updated.enabled);
  // The incoming record may carry another object's uid. Copying it whole would overwrite this
  // editor's identity, so the uid is saved and put back.
  const zedx::MovableUID ownUid = entry_.uid;
  entry_ = updated;
  entry_.uid = ownUid;
  updateIntensityCaption();
  updateIntensityWidgets();
  if (l.type == zedx::kLightIES) {
    selectDataQuietly(w.iesPowerMode, l.iesPowerMode);
    updateIesFileLabel();
    updateIesOptions();  // the readouts too
  }
  updateAllRules();
}

// Splits a colour that may exceed 1 into a displayable colour and a multiplier: (2, 1, 0.5) gives
// QColor(255, 127, 63) and scale 2. If just the scale changed, the button is left as it is.
void TesmorLightWidget::storeColor(const float color[3]) {
  const NormalizedColor shown = normalizeColorIntensity(color[0], color[1], color[2]);
  if (shown.color == displayedColor_ && shown.multiplier == colorScale_) return;
  displayedColor_ = shown.color;
  colorScale_ = shown.multiplier;
  if (w.color->color != displayedColor_) {
    // Setting the button's colour normally counts as a pick and publishes the light, so its
    // signals are held back here.
    const QSignalBlocker blocker(w.color);
    w.color->setColor(displayedColor_);
  }
}

// Reads the argument and not entry_, which still holds the previous record when a reload gets
// here.
void TesmorLightWidget::loadControls(const zedx::Light& l, bool enabled) {
  setCheckedQuietly(w.enabled, enabled);
  setCheckedQuietly(w.disc, l.isDisc);
  setCheckedQuietly(w.useTexture, l.useTexture);
  setCheckedQuietly(w.invisible, l.invisible);
  setCheckedQuietly(w.doubleSided, l.doubleSided);
  setCheckedQuietly(w.simplePortal, l.portal);
  setValueQuietly(w.texResolution, int(l.texResolution));
  setValueQuietly(w.radius, l.radius);
  // The record holds half sizes and the boxes show full ones: a uSize of 1.5 appears as 3.
  setValueQuietly(w.width, 2.0 * l.uSize);
  setValueQuietly(w.height, 2.0 * l.vSize);
  setValueQuietly(w.directionality, l.directional);
  setCheckedQuietly(w.reflections, l.affectReflections);
  setCheckedQuietly(w.softShadows, l.areaShadows);
  setCheckedQuietly(w.softIllumination, l.shapeShadows);
  setCheckedQuietly(w.areaSpeculars, l.areaSpeculars);
  setValueQuietly(w.decayPower, l.decay);
  setValueQuietly(w.shadowRadius, l.shadowRadius);

  setValueQuietly(w.coneAngle, toDegrees(l.coneAngle));
  setValueQuietly(w.penumbraAngle, toDegrees(l.penumbraAngle));
  selectDataQuietly(w.falloffType, l.falloffType);
  setValueQuietly(w.dropOff, l.dropOff);

  // For this type hotspot and fallsize are angles in radians; otherwise they are shown
  // unconverted. Without the check a direct light's length of 10 would appear as about 573.
  const bool angles = l.type == zedx::kLightSpotMax;
  selectDataQuietly(w.shapeType, l.shapeType);
  setValueQuietly(w.hotspot, angles ? toDegrees(l.hotspot) : l.hotspot);
  setValueQuietly(w.falloff, angles ? toDegrees(l.fallsize) : l.fallsize);
  setValueQuietly(w.rectAspect, l.rectAspect);
  setCheckedQuietly(w.overshoot, l.overshoot);
  selectDataQuietly(w.decayType, l.decayType);
  setValueQuietly(w.decayStart, l.decayStart);

  const zedx::LightParams& sky = l.sky;
  setValueQuietly(w.sunSize, sky.sizeMultiplier);
  selectDataQuietly(w.sunColorMode, sky.colorMode);
  setCheckedQuietly(w.useSunAngles, sky.useSunAngles);
  setValueQuietly(w.altitude, sky.sunElevation);
  setValueQuietly(w.azimuth, sky.sunAzimuth);
  selectDataQuietly(w.skyModel, sky.skyModel);
  if (w.groundAlbedo) {
    const QColor albedo = QColor::fromRgbF(sky.groundAlbedo[0], sky.groundAlbedo[1], sky.groundAlbedo[2]);
    if (w.groundAlbedo->color != albedo) {
      const QSignalBlocker blocker(w.groundAlbedo);
      w.groundAlbedo->setColor(albedo);
    }
  }
  setValueQuietly(w.horizIllum, sky.horizIllum);
  setValueQuietly(w.blendAngle, sky.blendAngle);
  setValueQuietly(w.horizonOffset, sky.horizonOffset);
  setValueQuietly(w.turbidity, sky.turbidity);
  setValueQuietly(w.ozone, sky.ozone);

  setCheckedQuietly(w.iesOverrideShape, l.iesOwnShape);

  // The controls below belong to the advanced section, which is built when first needed. Until
  // then there is nothing to load, so a new control of that section belongs after this line.
  if (!advancedBuilt_) return;
  setCheckedQuietly(w.diffuse, l.affectDiffuse);
  setCheckedQuietly(w.specular, l.affectSpecular);
  setCheckedQuietly(w.shadows, l.shadows);
  setCheckedQuietly(w.useGlobalMult, l.useGlobalLightLevel);
  setValueQuietly(w.diffuseContribution, l.diffuseContribution);
  setValueQuietly(w.specularContribution, l.specularContribution);
  setValueQuietly(w.shadowBias, l.shadowBias);
  setCheckedQuietly(w.barnDoor, l.barnDoor);
  // The order left, right, top, bottom has to match the order of the boxes in barnDoorAngles.
  const float doors[4] = {l.barnDoorLeft, l.barnDoorRight, l.barnDoorTop, l.barnDoorBottom};
  for (int k = 0; k < 4; ++k) setValueQuietly(w.barnDoorAngles[k], toDegrees(doors[k]));
  setCheckedQuietly(w.decayRegions, l.useDecayRegions);
  const float bounds[6] = {l.startDistance1, l.endDistance1, l.startDistance2,
                           l.endDistance2,   l.startDistance3, l.endDistance3};
  for (int k = 0; k < 6; ++k) setValueQuietly(w.regionBounds[k], bounds[k]);
  selectDataQuietly(w.imageGamma, l.textureSRGB);
  setCheckedQuietly(w.nearAttenuation, l.nearAttenuation);
  setValueQuietly(w.nearStart, l.nearAttenuationStart);
  setValueQuietly(w.nearEnd, l.nearAttenuationEnd);
  setCheckedQuietly(w.farAttenuation, l.farAttenuation);
  setValueQuietly(w.farStart, l.farAttenuationStart);
  setValueQuietly(w.farEnd, l.farAttenuationEnd);
  selectDataQuietly(w.shadowShape, l.shadowShape);
  const float sizes[3] = {l.shadowRadius, l.shadowRadius1, l.shadowRadius2};
  for (int k = 0; k < 3; ++k) setValueQuietly(w.shadowSizes[k], sizes[k]);
}

// A photometric light takes its caption from the power mode and ignores units; the rest go by
// units. An unknown number leaves both strings empty, which clears the previous caption and
// suffix.
void TesmorLightWidget::updateIntensityCaption() {
  const zedx::Light& l = entry_.light;
  QString caption;
  QString suffix;
  if (l.type == zedx::kLightIES) {
    switch (l.iesPowerMode) {
      case 0:
        caption = tr("Integrated power:"), suffix = tr(" lm");
        break;
      case 1:
      case 2:
        caption = tr("Target power:"), suffix = tr(" lm");
        break;
      case 3:
        caption = tr("Max intensity:"), suffix = tr(" cd");
        break;
      default:
        break;
    }
  } else {
    switch (l.units) {
      case 0:
        caption = tr("Intensity:");
        break;
      case 1:
        caption = tr("Luminous power:"), suffix = tr(" lm");
        break;
      case 2:
        caption = tr("Luminance:"), suffix = tr(" lm/m2/sr");
        break;
      case 3:
        caption = tr("Radiant power:"), suffix = tr(" W");
        break;
      case 4:
        caption = tr("Radiance:"), suffix = tr(" W/m2/sr");
        break;
      default:
        break;
    }
  }
  w.intensityLabel->setText(caption);
  w.intensity->setSuffix(suffix);
}

void TesmorLightWidget::updateIntensityWidgets() {
  const zedx::Light& l = entry_.light;
  // In mode 0 the power comes from the profile, so the box turns into a readout: with an
  // integrated power of 1200 it shows 1200, whatever intensity the record stores.
  const bool fromFile = l.type == zedx::kLightIES && l.iesPowerMode == 0;
  setEnabledIfChanged(w.intensity, !fromFile && !isPortal());
  setValueQuietly(w.intensity, fromFile ? double(app_->lightInfo(lightIndex_).integratedPower) : l.intensity);
}

void TesmorLightWidget::updateIesFileLabel() {
  setFileLabel(w.iesFileLabel, entry_.light.iesFile.text(), "<no IES file>");
}

void TesmorLightWidget::updateTextureFileLabel() {
  setFileLabel(w.textureLabel, entry_.light.texturePath.text(), "<no file>");
}

// Overriding shows the light's own shape and sizes; otherwise the profile's, read only.
void TesmorLightWidget::updateIesOptions() {
  // iesShape stands for the whole group of photometric rows: without it nothing here is touched
  // and no profile is asked for.
  if (!w.iesShape) return;
  const zedx::Light& l = entry_.light;
  const bool own = l.iesOwnShape;
  LightProfileInfo profile;
  if (!own) profile = app_->lightInfo(lightIndex_);
  const int shape = own ? l.iesShape : profile.shape;
  selectDataQuietly(w.iesShape, shape);
  setEnabledIfChanged(w.iesShape, own);
  const float sizes[4] = {own ? l.iesWidth : profile.width, own ? l.iesLength : profile.length,
                          own ? l.iesHeight : profile.height, own ? l.iesDiameter : profile.diameter};
  // Labels follow the shape alone, while the boxes also need the override. Shape 5 read from a
  // profile enables the length and diameter labels but keeps their boxes disabled.
  const bool used[4] = {usesWidth(shape), usesLength(shape), usesHeight(shape), usesDiameter(shape)};
  for (int k = 0; k < 4; ++k) {
    setValueQuietly(w.iesSizes[k], sizes[k]);
    setEnabledIfChanged(w.iesSizeLabels[k], used[k]);
    setEnabledIfChanged(w.iesSizes[k], used[k] && own);
  }
  updatePowerReadout();
}

void TesmorLightWidget::updatePowerReadout() {
  if (!w.prescribedPower) return;
  const LightProfileInfo profile = app_->lightInfo(lightIndex_);
  w.prescribedPower->setText(tr("%1 lumens").arg(double(profile.prescribedPower), 0, 'f', 2));
  w.integratedPower->setText(tr("%1 lumens").arg(double(profile.integratedPower), 0, 'f', 2));
  w.maxIntensity->setText(tr("%1 candelas").arg(double(profile.maxIntensity), 0, 'f', 2));
}

// Switching the power mode keeps the light as bright: the target follows the ratio to the
// profile's quantity of each mode.
void TesmorLightWidget::setIesPowerMode(int mode) {
  zedx::Light& l = entry_.light;
  const int previous = l.iesPowerMode;
  if (mode == previous) return;
  l.iesPowerMode = mode;
  const LightProfileInfo profile = app_->lightInfo(lightIndex_);
  constexpr float kUnknownPower = 39.478416f;  // 4 pi squared
  // Modes 1 and 2 fall back to a constant when the profile has no power, which keeps the ratio
  // below usable. Mode 3 has no fallback: with a maximum of 0 the intensity is left unchanged.
  const auto reference = [&profile](int m) -> float {
    switch (m) {
      case 1:
        return profile.prescribedPower > 0 ? profile.prescribedPower : kUnknownPower;
      case 2:
        return profile.integratedPower > 0 ? profile.integratedPower : kUnknownPower;
      case 3:
        return profile.maxIntensity;
      default:
        return 0.0f;
    }
  };
  const float target = reference(mode);
  if (mode != 0 && target > 0) {
    const float old = reference(previous);
    // With powers 1000 and 1200 and a maximum of 300, going from mode 2 at 1200 to mode 1 gives
    // 1200 / 1200 * 1000 = 1000, and on to mode 3 gives 300. Mode 0 has no reference, so leaving
    // it starts at the full target, which also avoids a division by zero.
    l.intensity = old > 0 ? l.intensity / old * target : target;
  }
  emitLightChanged();
  updateIntensityCaption();
  updateIntensityWidgets();
  updatePowerReadout();
}

void TesmorLightWidget::updateMaxWidgets() {
  const zedx::Light& l = entry_.light;
  setEnabledIfChanged(w.rectAspect, l.shapeType != 0);
  setEnabledIfChanged(w.decayStart, l.decayType != 0);
}

void TesmorLightWidget::updateSunWidgets() {
  const zedx::LightParams& sky = entry_.light.sky;
  // Sky model 3 thus disables horizIllum but keeps turbidity and ozone, while model 4 disables the
  // three.
  setEnabledIfChanged(w.horizIllum, sky.skyModel == 1 || sky.skyModel == 2);
  setEnabledIfChanged(w.altitude, sky.useSunAngles);
  setEnabledIfChanged(w.azimuth, sky.useSunAngles);
  setEnabledIfChanged(w.turbidity, sky.skyModel != 4);
  setEnabledIfChanged(w.ozone, sky.skyModel != 4);
}

void TesmorLightWidget::updateRectangleWidgets() {
  if (entry_.light.type == zedx::kLightRectangle) setEnabledIfChanged(w.height, !entry_.light.isDisc);
}

void TesmorLightWidget::updateCommonWidgets() {
  const zedx::Light& l = entry_.light;
  // updatePortalWidgets sets this box too, with the same condition; change the two together.
  setEnabledIfChanged(w.shadowBias, l.shadows && !isPortal());
  setEnabledIfChanged(w.diffuseContribution, l.affectDiffuse);
  setEnabledIfChanged(w.specularContribution, l.affectSpecular);
  setEnabledIfChanged(w.softIllumination, l.type == zedx::kLightIES && l.areaShadows);
  setEnabledIfChanged(w.areaSpeculars, l.areaShadows);
  for (TesmorDoubleSpinBox* spin : w.barnDoorAngles) setEnabledIfChanged(spin, l.barnDoor);
  for (TesmorDoubleSpinBox* spin : w.regionBounds) setEnabledIfChanged(spin, l.useDecayRegions);
  setEnabledIfChanged(w.nearStart, l.nearAttenuation);
  setEnabledIfChanged(w.nearEnd, l.nearAttenuation);
  setEnabledIfChanged(w.farStart, l.farAttenuation);
  setEnabledIfChanged(w.farEnd, l.farAttenuation);
  setEnabledIfChanged(w.shadowShape, l.areaShadows);
  setEnabledIfChanged(w.shadowSizes[0], l.areaShadows);
  // The second and third sizes count for shadow shape 0 alone; other shapes keep just the first.
  setEnabledIfChanged(w.shadowSizes[1], l.areaShadows && l.shadowShape == 0);
  setEnabledIfChanged(w.shadowSizes[2], l.areaShadows && l.shadowShape == 0);
}

void TesmorLightWidget::updatePortalWidgets() {
  const zedx::Light& l = entry_.light;
  // Colour and intensity exist for other kinds too, and would follow the rectangle's rules without
  // this return.
  if (l.type != zedx::kLightRectangle) return;
  const bool portal = l.portal;
  for (QWidget* widget : std::initializer_list<QWidget*>{w.intensityLabel, w.invisible, w.doubleSided, w.shadows,
                                                         w.useGlobalMult})
    setEnabledIfChanged(widget, !portal);
  setEnabledIfChanged(w.shadowBias, l.shadows && !portal);
  // A texture takes over the colour when the light both has one and uses it. The resolution stays
  // editable for a disc even without a texture.
  const bool textured = l.hasTextureMaterial && l.useTexture;
  setEnabledIfChanged(w.color, !portal && !textured);
  setEnabledIfChanged(w.texResolution, l.isDisc || textured);
  setEnabledIfChanged(w.texResolutionLabel, l.isDisc || textured);
  setEnabledIfChanged(w.intensity, !isPortal() && !(l.type == zedx::kLightIES && l.iesPowerMode == 0));
}

// Expects entry_ to hold the new record already. The order of the calls is free: the one control
// set by two of them, shadowBias, gets the same answer from both.
void TesmorLightWidget::updateAllRules() {
  updateMaxWidgets();
  updateTextureFileLabel();
  updateSunWidgets();
  updateRectangleWidgets();
  updateCommonWidgets();
  updatePortalWidgets();
}
