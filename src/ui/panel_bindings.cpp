/*
 * Keeps a table of scene property keys against side panel controls and moves values between the
 * two in both directions. panelBindings builds the rows from the panel's widgets, and each row is
 * then passed to the two connect functions. An edit goes from the control's signal through
 * editedValue to AppInterface::changeProperty; a property change goes through a relay object to
 * showValue, which sets the control. Setting a control can fire its own signal again, so the edit
 * path checks the scene's updating and refreshing state to break the loop. Both directions must
 * apply inverse conversions.
 */
#include "ui/panel_bindings.h"

#include <QCheckBox>
#include <QColor>
#include <QGroupBox>
#include <QMetaMethod>
#include <QMetaProperty>

#include <cstring>
#include <functional>
#include <utility>

#include "settings/camera_stack_properties.h"
#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"

namespace {

// The two factors are reciprocals and must change together: a stored 1.8 shows as 1.8 x 17/18 =
// 1.7, and typing 1.7 stores 1.7 x 18/17 = 1.8.
constexpr double kEyeHeightStored = 1.0588235294117647;  // 18 / 17
constexpr double kEyeHeightShown = 0.9444444444444444;   // 17 / 18

// Calls `show` with the property's value each time its change signal is emitted; lives
// as long as the control it serves (its parent) and the property object.
class PropertyRelay : public QObject {
  Q_OBJECT

 public:
  PropertyRelay(SceneProps* scene, QMetaProperty property, std::function<void(const QVariant&)> show,
                QObject* parent)
      : QObject(parent), scene_(scene), property_(property), show_(std::move(show)) {}

 public slots:
  // Takes no arguments, so it can be connected to a change signal of any signature; the value is
  // read back from the scene when the signal arrives.
  void relay() { show_(property_.read(scene_)); }

 private:
  // Not owned. Qt drops the connection when the scene is destroyed, so the signal cannot reach
  // relay() with a dangling pointer.
  SceneProps* scene_;
  QMetaProperty property_;
  std::function<void(const QVariant&)> show_;
};

using Binding = PanelBinding;
using Kind = PanelBinding::Kind;
using Conversion = PanelBinding::Conversion;
using Group = PanelBinding::Group;

// Accepts a plain QWidget, so the compiler does not check the type: the control must be a
// QAbstractButton, because showValue and connectEditForwarder cast it to one. A checkable group
// box needs Kind::Group instead.
Binding check(const char* key, QWidget* control, Group group) { return {key, control, Kind::Check, group}; }
Binding number(const char* key, TesmorDoubleSpinBox* control, Group group) {
  return {key, control, Kind::Double, group};
}
Binding integer(const char* key, TesmorIntSpinBox* control, Group group) { return {key, control, Kind::Int, group}; }
Binding colour(const char* key, TesmorColorButton* control, Group group) {
  return {key, control, Kind::Color, group};
}
// The combo's items must carry integer data under Qt::UserRole, since values are matched by that
// data and not by position. The final true sets viaHandler.
Binding choice(const char* key, TesmorComboBox* control, Group group,
               Conversion conversion = Conversion::None) {
  return {key, control, Kind::Combo, group, conversion, true};
}
// A box whose property reaches it through a handler (a conversion, or the fog values).
Binding handled(const char* key, TesmorDoubleSpinBox* control, Group group,
                Conversion conversion = Conversion::None) {
  // With the default conversion the number passes unchanged in both directions, and the row
  // differs from number() only in viaHandler.
  return {key, control, Kind::Double, group, conversion, true};
}

// The keys are taken by position: enable, visibility range, height, start distance, opacity,
// colour. A key array in another order would still compile but bind properties to the wrong
// controls.
void appendFog(std::vector<Binding>& rows, const FogRowsWidgets& fog, const char* const keys[6], Group group) {
  rows.push_back(check(keys[0], fog.enable, group));
  rows.push_back(handled(keys[1], fog.visRange, group));
  rows.push_back(handled(keys[2], fog.height, group));
  rows.push_back(handled(keys[3], fog.start, group));
  rows.push_back(handled(keys[4], fog.opacity, group));
  rows.push_back(colour(keys[5], fog.color, group));
}

}  // namespace

// Inverse of the Double case in editedValue. For Turns, a property of 0.25 shows as 90; for
// EyeHeight, 1.8 shows as 1.7; other conversions leave the number as it is.
double shownNumber(const PanelBinding& b, const QVariant& value) {
  double shown = value.toDouble();
  if (b.conversion == PanelBinding::Conversion::Turns) shown *= 360;
  if (b.conversion == PanelBinding::Conversion::EyeHeight) shown *= kEyeHeightShown;
  return shown;
}

namespace {

// The value a control shows for a property value.
void showValue(const Binding& b, const QVariant& value) {
  // The row holds only a QWidget pointer, so kind alone decides the cast. A kind that does not
  // match the real widget class is undefined behaviour, not a failed cast.
  switch (b.kind) {
    case Kind::Check:
      static_cast<QAbstractButton*>(b.control)->setChecked(value.toBool());
      break;
    case Kind::Group:
      static_cast<QGroupBox*>(b.control)->setChecked(value.toBool());
      break;
    case Kind::Double:
      // setValue rounds to the box's decimals and emits valueChanged when the number differs, so
      // without the guard in forward the rounded number would be recorded as a user edit.
      static_cast<QDoubleSpinBox*>(b.control)->setValue(shownNumber(b, value));
      break;
    case Kind::Int:
      static_cast<QSpinBox*>(b.control)->setValue(value.toInt());
      break;
    case Kind::Combo: {
      auto* combo = static_cast<QComboBox*>(b.control);
      const int data = b.conversion == Conversion::Flag ? (value.toBool() ? 1 : 0) : value.toInt();
      // findData gives -1 when no item holds the value, which clears the selection. The resulting
      // index of -1 is turned into an invalid QVariant by editedValue and so is never recorded.
      combo->setCurrentIndex(combo->findData(data, Qt::UserRole, Qt::MatchExactly));
      break;
    }
    case Kind::Color:
      static_cast<TesmorColorButton*>(b.control)->setColor(value.value<QColor>());
      break;
  }
}

// Works for signals that carry one value: bool from clicked, double or int from spin boxes, the
// index from combo boxes, the colour from colour buttons.
template <typename Signal, typename Control>
void forward(const Binding& b, Control* control, Signal signal, AppInterface* app, SceneProps* scene) {
  // The lambda outlives this call, so it keeps its own copy of the row. The copy still points at
  // the caller's key text, which must therefore last as long as the connection; string literals
  // do.
  const Binding row = b;
  // Passing the control as context ties the connection to its lifetime. The app and scene are
  // captured as raw pointers and must stay alive while the control can still emit.
  QObject::connect(control, signal, control, [row, app, scene](auto value) {
    // Drops signals caused by showValue while this property is announcing itself or the whole
    // scene is refreshing; otherwise each displayed value would come back as a new edit.
    if (scene->isUpdating(row.key) || scene->isRefreshing()) return;
    const QVariant edited = editedValue(row, QVariant::fromValue(value));
    if (!edited.isValid()) return;
    app->changeProperty(row.key, edited, usesCameraStack(row.key));
  });
}

}  // namespace

// The rows copy widget pointers, so the panel's controls must already be created. Rows come out
// grouped in the order of the Group enum, and new ones should be placed to keep that.
std::vector<PanelBinding> panelBindings(const SidePanelWidgets& p) {
  const RenderPageWidgets& r = p.render;
  const PostPageWidgets& post = p.post;
  const LightsPageWidgets& l = p.lights;
  const CameraPageWidgets& c = p.camera;
  std::vector<Binding> rows = {
      check("renderGI", r.gi, Group::Render),
      check("renderReflections", r.reflections, Group::Render),
      check("renderRefractions", r.refractions, Group::Render),
      check("renderBumpMapping", r.bumpMapping, Group::Render),
      check("renderShadingGraph", r.shadingGraph, Group::Render),
      number("renderNoiseThreshold", r.noiseThreshold, Group::Render),
      check("renderActivePixelsOverlay", r.activePixelsOverlay, Group::Render),
      check("renderClipOpacityMaps", r.clipOpacityMaps, Group::Render),
      check("renderSGForGlossyAndGI", r.sgForGlossyAndGI, Group::Render),
      check("renderClampSecondary", r.clampSecondary, Group::Render),
      number("renderMinReflGlossiness", r.minReflGlossiness, Group::Render),
      number("renderBumpMultiplier", r.bumpMultiplier, Group::Render),
      number("renderMaxSecondaryIntensity", r.maxSecondaryIntensity, Group::Render),
      integer("renderBouncesGI", r.bouncesGI, Group::Render),
      integer("renderBouncesRefl", r.bouncesRefl, Group::Render),
      integer("renderBouncesRefr", r.bouncesRefr, Group::Render),

      number("postHighlightBurn", post.highlightBurn, Group::Post),
      number("postLutAmount", post.lutAmount, Group::Post),
      choice("postLutColorSpace", post.lutColorSpaceCombo, Group::Post),
      number("postBloomIntensity", post.bloomIntensity, Group::Post),
      integer("postBloomIterations", post.bloomIterations, Group::Post),
      number("postBloomThreshold", post.bloomThreshold, Group::Post),

      check("lightsEnabled", l.lightsEnabled, Group::Lights),
      check("lightsTree", l.lightsTree, Group::Lights),
      number("lightsGlobalMult", l.lightsGlobalMult, Group::Lights),
      integer("lightsTreeSamples", l.lightsTreeSamples, Group::Lights),

      choice("camUseFov", c.lensModeCombo, Group::Camera, Conversion::Flag),
      number("camFov", c.fov, Group::Camera),
      number("camFilmGateMM", c.filmGate, Group::Camera),
      number("camFocalLengthMM", c.focalLength, Group::Camera),
      number("camZoomFactor", c.zoom, Group::Camera),
      check("camVertTiltCorrection", c.tiltCorrection, Group::Camera),
      number("camVertTilt", c.vertTilt, Group::Camera),
      number("camHorTilt", c.horTilt, Group::Camera),
      number("camVertShift", c.vertShift, Group::Camera),
      number("camHorShift", c.horShift, Group::Camera),
      number("camFNumber", c.fNumber, Group::Camera),
      number("camISO", c.iso, Group::Camera),
      number("camShutterSpeed", c.shutterSpeed, Group::Camera),
      choice("camExposureMode", c.exposureModeCombo, Group::Camera),
      number("camExposureValue", c.exposureValue, Group::Camera),
      colour("camWhiteBalance", c.whiteBalance, Group::Camera),
      number("camMoveSpeed", c.moveSpeed, Group::Camera),
      handled("camAvatarHeight", c.eyeHeight, Group::Camera, Conversion::EyeHeight),
      check("camDof", c.dof, Group::Camera),
      check("camApertureSizeOverride", c.apertureOverride, Group::Camera),
      number("camApertureSizeMM", c.apertureSize, Group::Camera),
      number("camFocusDistance", c.focusDistance, Group::Camera),
      number("camDofCenterBias", c.dofCenterBias, Group::Camera),
      number("camDofAniso", c.dofAniso, Group::Camera),
      {"camDofPolygonal", c.dofPolygonal, Kind::Group, Group::Camera},
      integer("camDofNumSides", c.dofNumSides, Group::Camera),
      number("camDofRotation", c.dofRotation, Group::Camera),

      choice("envMode", l.envModeCombo, Group::Environment),
      colour("envColor", l.envColor, Group::Environment),
      handled("envRotation", l.envRotation, Group::Environment, Conversion::Turns),
      number("envIntensity", l.envIntensity, Group::Environment),
      check("envClamp1", l.envClamp, Group::Environment),
      check("envImportanceSampling", l.envImportanceSampling, Group::Environment),
      number("envAmbient", l.envAmbient, Group::Environment),
  };
  // Both arrays follow the position order appendFog expects; the second fog's keys are the first's
  // with a 2 appended.
  static const char* const kFog[6] = {"enableFog",         "fogVisRangeInKm",      "fogHeightInMeters",
                                      "fogStartDistInMeters", "fogMaxOpacity",     "fogColor"};
  static const char* const kFog2[6] = {"enableFog2",         "fogVisRangeInKm2",      "fogHeightInMeters2",
                                       "fogStartDistInMeters2", "fogMaxOpacity2",     "fogColor2"};
  appendFog(rows, l.fog[0], kFog, Group::Fog);
  appendFog(rows, l.fog[1], kFog2, Group::Fog2);
  rows.push_back(colour("backgroundColor", l.backgroundColor, Group::Background));
  rows.push_back(choice("backgroundMode", l.backgroundModeCombo, Group::Background));
  rows.push_back(choice("backgroundMapping", l.backgroundMappingCombo, Group::Background));
  rows.push_back(handled("backgroundRotation", l.backgroundRotation, Group::Background, Conversion::Turns));
  rows.push_back(choice("backgroundFit", l.backgroundFitCombo, Group::Background));
  rows.push_back(number("backgroundIntensity", l.backgroundIntensity, Group::Background));
  return rows;
}

bool usesCameraStack(const char* key) {
  return isCameraStackProperty(key);
}

// Returns the property's own type, or an invalid QVariant when there is nothing to record. For
// Turns, 90 typed in the box gives 0.25.
QVariant editedValue(const PanelBinding& b, const QVariant& signalValue) {
  switch (b.kind) {
    case Kind::Check:
    case Kind::Group:
      return signalValue.toBool();
    case Kind::Double: {
      double value = signalValue.toDouble();
      if (b.conversion == Conversion::Turns) value /= 360;
      if (b.conversion == Conversion::EyeHeight) value *= kEyeHeightStored;
      return value;
    }
    case Kind::Int:
      return signalValue.toInt();
    case Kind::Combo: {
      const int index = signalValue.toInt();
      if (index < 0) return QVariant();  // a cleared selection is no choice
      // The signal carries a position, so the stored value is looked up in the item's data; items
      // can be reordered without changing what is saved.
      const int data = static_cast<QComboBox*>(b.control)->itemData(index, Qt::UserRole).toInt();
      if (b.conversion == Conversion::Flag) return data == 1;
      return data;
    }
    case Kind::Color:
      return signalValue.value<QColor>();
  }
  return QVariant();
}

void connectEditForwarder(const PanelBinding& b, AppInterface* app, SceneProps* scene) {
  switch (b.kind) {
    case Kind::Check:
      // Unlike toggled, clicked is not emitted by setChecked, so showing a value in a check box or
      // group box does not come back here.
      forward(b, static_cast<QAbstractButton*>(b.control), &QAbstractButton::clicked, app, scene);
      break;
    case Kind::Group:
      forward(b, static_cast<QGroupBox*>(b.control), &QGroupBox::clicked, app, scene);
      break;
    case Kind::Double:
      // valueChanged is overloaded in some Qt versions, so qOverload picks the signal carrying the
      // number; the spin box and combo cases below do likewise.
      forward(b, static_cast<QDoubleSpinBox*>(b.control), qOverload<double>(&QDoubleSpinBox::valueChanged), app,
              scene);
      break;
    case Kind::Int:
      forward(b, static_cast<QSpinBox*>(b.control), qOverload<int>(&QSpinBox::valueChanged), app, scene);
      break;
    case Kind::Combo:
      forward(b, static_cast<QComboBox*>(b.control), qOverload<int>(&QComboBox::currentIndexChanged), app, scene);
      break;
    case Kind::Color:
      forward(b, static_cast<TesmorColorButton*>(b.control), &TesmorColorButton::colorChanged, app, scene);
      break;
  }
}

// Only reacts to later changes: the current value is not shown until the property's change signal
// next fires.
void connectPropertyToControl(const PanelBinding& b, SceneProps* scene) {
  const QMetaObject* meta = scene->metaObject();
  // The key must exactly match a property declared on SceneProps with a change signal. An unknown
  // key gives index -1 and an invalid property, which the assertion below catches in debug builds.
  const QMetaProperty property = meta->property(meta->indexOfProperty(b.key));
  Q_ASSERT(property.isValid() && property.hasNotifySignal());
  const Binding row = b;
  // Parented to the control, so the relay is deleted with it and needs no other owner. The lambda
  // keeps its own copy of the row.
  auto* relay = new PropertyRelay(scene, property, [row](const QVariant& value) { showValue(row, value); }, b.control);
  // The change signal is known only at run time as a QMetaMethod, and that form of connect needs a
  // QMetaMethod slot too. This is why a QObject with a real slot is used in place of a lambda;
  // renaming relay() means changing this string as well.
  QObject::connect(scene, property.notifySignal(), relay,
                   relay->metaObject()->method(relay->metaObject()->indexOfSlot("relay()")));
}

#include "panel_bindings.moc"
