// The editor's kind options (section 2) and advanced options (section 3), each control
// bound to one field of the editor's light.
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/light_editor_building.h"
#include "ui/panel_building.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_light_widget.h"

using namespace lighteditor;
using panel::tr;

namespace {

// Builds the type-dependent controls of a light editor and ties them to entry_.light, so that an
// edit is written into the light and then announced through emitLightChanged. buildKindOptions and
// buildAdvanced switch on the light's type and call the matching builders, which fill a grid
// downwards through a row counter passed by reference. Controls show their field's value before
// they are connected, so building the page writes nothing back. Widgets are kept in w, where
// handlers find them again, and some are created just for certain types. The bindings hold raw
// pointers into entry_.light, which must therefore keep its address while the controls live.
constexpr double kLarge = 1e6;

// Places the label in column 0 and the control in column 1 of the same row, then moves the
// caller's counter on: called with row 4, it fills row 4 and leaves 5. The label is returned for
// callers that need to keep it or give it a tooltip; the others ignore it.
QLabel* addRow(QGridLayout* grid, int& row, const char* label, QWidget* control) {
  auto* labelWidget = new QLabel(tr(label));
  grid->addWidget(labelWidget, row, 0);
  grid->addWidget(control, row++, 1);
  return labelWidget;
}

QCheckBox* newCheck(const char* text, bool on) {
  auto* box = new QCheckBox(tr(text));
  box->setChecked(on);
  return box;
}

// Sets no look itself: "tight" is a dynamic property, which a style sheet selector can match.
QPushButton* newTightButton(const char* text) {
  auto* button = new QPushButton(tr(text));
  button->setProperty("tight", true);
  return button;
}

// Limits are given to newSpin before the value is shown, because a Qt spin box clamps a value to
// the range it has at that moment. Callers pass the value in displayed units, so angles held in
// radians are converted first. Quantities with no natural upper bound use kLarge as maximum.
TesmorDoubleSpinBox* spinShowing(double minimum, double maximum, double step, double value,
                                 const QString& suffix = QString()) {
  TesmorDoubleSpinBox* spin = newSpin(minimum, maximum, step, suffix);
  showInitial(spin, value);
  return spin;
}

// The value is looked up among the items' data, the int in each pair, and not by position. Items
// can therefore be listed in any order without changing what is stored.
TesmorComboBox* comboShowing(std::initializer_list<std::pair<const char*, int>> items, int value) {
  TesmorComboBox* combo = newCombo(items);
  selectDataQuietly(combo, value);
  return combo;
}

}  // namespace

// The field is written before the light change is emitted, and the optional refresh runs last, so
// listeners are told before the refresh has touched anything. Pass a null refresh when no other
// control depends on the box.
void TesmorLightWidget::bindCheck(QCheckBox* box, bool* field, Refresh refresh) {
  // The clicked signal comes from the user's action and not from setChecked, so code that ticks
  // the box neither writes the field nor emits a change. The box is also the connection's context
  // object, which ends the connection when the box is destroyed.
  connect(box, &QCheckBox::clicked, box, [this, field, refresh](bool on) {
    *field = on;
    emitLightChanged();
    if (refresh) (this->*refresh)();
  });
}

// shownPerStored is the displayed amount for one stored unit and must not be zero. With 2.0, a box
// showing 10 stores 5; the caller has to multiply by the same factor when it sets the initial
// value.
void TesmorLightWidget::bindSpin(TesmorDoubleSpinBox* spin, float* field, double shownPerStored) {
  // Unlike a check box's clicked, valueChanged also fires when code sets the value. Code that
  // moves a bound spin box without wanting a second write and a second emit has to use
  // setValueQuietly.
  connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), spin, [this, field, shownPerStored](double v) {
    *field = float(v / shownPerStored);
    emitLightChanged();
  });
}

// For fields kept in radians but shown in degrees: 180 in the box is stored as about 3.1416.
// Fields that already hold degrees, such as the sun's altitude and azimuth, go through bindSpin
// instead.
void TesmorLightWidget::bindAngle(TesmorDoubleSpinBox* spin, float* field) {
  connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), spin, [this, field](double degrees) {
    *field = toRadians(degrees);
    emitLightChanged();
  });
}

void TesmorLightWidget::bindCombo(TesmorComboBox* combo, int32_t* field, Refresh refresh) {
  // The index carried by the signal is ignored, since the field holds the item's data. The signal
  // also fires on selection by code, which is why comboShowing selects quietly.
  connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), combo, [this, combo, field, refresh](int) {
    *field = currentData(combo);
    emitLightChanged();
    if (refresh) (this->*refresh)();
  });
}

// The start never lies above the end: moving one past the other takes the other along.
void TesmorLightWidget::bindAttenuation(TesmorDoubleSpinBox* start, TesmorDoubleSpinBox* end, float* startField,
                                        float* endField) {
  connect(start, qOverload<double>(&QDoubleSpinBox::valueChanged), start, [=](double v) {
    *startField = float(v);
    // With start 10 and end 40, entering 50 as start raises the end field and its box to 50. Equal
    // values are allowed and leave the partner alone.
    if (*endField < *startField) {
      *endField = *startField;
      // The partner's field has already been set above, so its box must change without a signal.
      // Otherwise the partner's own handler would run and one edit would be announced twice.
      setValueQuietly(end, v);
    }
    emitLightChanged();
  });
  connect(end, qOverload<double>(&QDoubleSpinBox::valueChanged), end, [=](double v) {
    *endField = float(v);
    // Mirror case: with start 10 and end 40, entering 5 as end pulls start down to 5.
    if (*startField > *endField) {
      *startField = *endField;
      setValueQuietly(start, v);
    }
    emitLightChanged();
  });
}

// The switch runs on the type held at build time, and types that are not listed get no rows beyond
// the spacer. A new light type needs a case here, and one in buildAdvanced if it has advanced
// options of its own.
void TesmorLightWidget::buildKindOptions() {
  int row = panel::addColumnSpacerRow(w.optionsGrid);
  switch (entry_.light.type) {
    case zedx::kLightSpot:
      buildSpotOptions(row);
      break;
    case zedx::kLightOmniMax:
    case zedx::kLightSpotMax:
    case zedx::kLightDirectMax:
      buildMaxOptions(row);
      break;
    case zedx::kLightIES:
      buildIesOptions(row);
      break;
    case zedx::kLightSun:
      buildSunOptions(row);
      break;
    case zedx::kLightRectangle:
    case zedx::kLightSphere:
      buildAreaOptions(row);
      break;
    default:
      break;
  }
}

void TesmorLightWidget::buildSpotOptions(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.optionsGrid;
  // Cone and penumbra are held in radians, so both the initial value and the binding convert. The
  // penumbra may be negative, down to -180 degrees.
  w.coneAngle = spinShowing(0, 180, 0.1, toDegrees(l.coneAngle), tr(" deg"));
  addRow(g, row, "Cone angle", w.coneAngle);
  bindAngle(w.coneAngle, &l.coneAngle);
  w.penumbraAngle = spinShowing(-180, 180, 0.1, toDegrees(l.penumbraAngle), tr(" deg"));
  addRow(g, row, "Penumbra angle", w.penumbraAngle);
  bindAngle(w.penumbraAngle, &l.penumbraAngle);
  w.falloffType = comboShowing({{"Linear", 0}, {"Smooth", 1}}, l.falloffType);
  addRow(g, row, "Falloff type", w.falloffType);
  bindCombo(w.falloffType, &l.falloffType);
  w.decayPower = spinShowing(0, kLarge, 0.01, l.decay);
  addRow(g, row, "Decay power", w.decayPower);
  bindSpin(w.decayPower, &l.decay);
  w.dropOff = spinShowing(0, kLarge, 0.1, l.dropOff);
  addRow(g, row, "Dropoff", w.dropOff);
  bindSpin(w.dropOff, &l.dropOff);
  w.shadowRadius = spinShowing(0, kLarge, 0.01, l.shadowRadius);
  addRow(g, row, "Shadow radius", w.shadowRadius);
  bindSpin(w.shadowRadius, &l.shadowRadius);
}

void TesmorLightWidget::buildMaxOptions(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.optionsGrid;
  // An omni light has no cone or beam, so the shape, hotspot, falloff, aspect and overshoot
  // controls are not created for it. Code that uses those members of w has to take the light's
  // type into account.
  if (l.type != zedx::kLightOmniMax) {
    // The same two fields, hotspot and fallsize, hold radians for the spot and plain lengths for
    // the direct light. This flag picks the conversion, the upper limit and the suffix together;
    // setHotspot and setFalloff make the same distinction.
    const bool angles = l.type == zedx::kLightSpotMax;
    w.shapeType = comboShowing({{"Circle", 0}, {"Rectangle", 1}, {"Smooth rectangle", 2}}, l.shapeType);
    addRow(g, row, "Shape type", w.shapeType);
    bindCombo(w.shapeType, &l.shapeType, &TesmorLightWidget::updateMaxWidgets);
    const double top = angles ? 179.9 : kLarge;
    const QString suffix = angles ? tr(" deg") : QString();
    w.hotspot = spinShowing(0.1, top, 0.1, angles ? toDegrees(l.hotspot) : l.hotspot, suffix);
    addRow(g, row, "Hotspot", w.hotspot);
    // Hotspot and falloff bypass bindSpin because an edit to one may have to move the other, which
    // needs both fields and both boxes.
    connect(w.hotspot, qOverload<double>(&QDoubleSpinBox::valueChanged), w.hotspot,
            [this](double v) { setHotspot(v); });
    w.falloff = spinShowing(0.1, top, 0.1, angles ? toDegrees(l.fallsize) : l.fallsize, suffix);
    addRow(g, row, "Falloff", w.falloff);
    connect(w.falloff, qOverload<double>(&QDoubleSpinBox::valueChanged), w.falloff,
            [this](double v) { setFalloff(v); });
    w.rectAspect = spinShowing(0.001, 1000, 0.01, l.rectAspect);
    addRow(g, row, "Rect. aspect", w.rectAspect);
    bindSpin(w.rectAspect, &l.rectAspect);
    w.overshoot = newCheck("Overshoot", l.overshoot);
    g->addWidget(w.overshoot, row++, 0, 1, 2);
    bindCheck(w.overshoot, &l.overshoot);
    panel::addSeparatorRow(g, row++);
  }
  w.decayType = comboShowing({{"None", 0}, {"Inverse", 1}, {"Inverse square", 2}}, l.decayType);
  addRow(g, row, "Decay type", w.decayType);
  bindCombo(w.decayType, &l.decayType, &TesmorLightWidget::updateMaxWidgets);
  w.decayStart = spinShowing(0, kLarge, 0.01, l.decayStart);
  addRow(g, row, "Decay start", w.decayStart);
  bindSpin(w.decayStart, &l.decayStart);
}

// Hotspot below falloff, at least 3 apart (degrees for the spot, lengths for the direct
// light); the partner moves silently and one change goes out.
void TesmorLightWidget::setHotspot(double shown) {
  zedx::Light& l = entry_.light;
  const bool angles = l.type == zedx::kLightSpotMax;
  l.hotspot = angles ? toRadians(shown) : float(shown);
  double falloff = angles ? toDegrees(l.fallsize) : l.fallsize;
  if (falloff - shown < 3) {
    falloff = std::max(shown + 3, 0.1);
    // The cap matches the top of the spot's falloff box and takes precedence over the gap: hotspot
    // 178 asks for 181 but gets 179.9.
    if (angles) falloff = std::min(falloff, 179.9);
    l.fallsize = angles ? toRadians(falloff) : float(falloff);
    setValueQuietly(w.falloff, falloff);
  }
  emitLightChanged();
}

// Counterpart of setHotspot, pushing the hotspot down instead of the falloff up. Falloff 40 with
// hotspot 39 moves the hotspot to 37.
void TesmorLightWidget::setFalloff(double shown) {
  zedx::Light& l = entry_.light;
  const bool angles = l.type == zedx::kLightSpotMax;
  l.fallsize = angles ? toRadians(shown) : float(shown);
  double hotspot = angles ? toDegrees(l.hotspot) : l.hotspot;
  if (shown - hotspot < 3) {
    // The floor of 0.1 is the hotspot box's minimum and wins over the gap: falloff 2 would ask for
    // -1, so the hotspot becomes 0.1.
    hotspot = std::max(shown - 3, 0.1);
    if (angles) hotspot = std::min(hotspot, 179.9);
    l.hotspot = angles ? toRadians(hotspot) : float(hotspot);
    setValueQuietly(w.hotspot, hotspot);
  }
  emitLightChanged();
}

void TesmorLightWidget::buildIesOptions(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.optionsGrid;
  w.iesFileLabel = panel::newClickableLabel();
  w.iesFileLabel->setMaximumWidth(panel::kFileLabelMaxWidth);
  w.loadIesButton = newTightButton("Load IES file...");
  g->addWidget(w.iesFileLabel, row, 0);
  g->addWidget(w.loadIesButton, row++, 1);
  connect(w.iesFileLabel, &TesmorClickableLabel::clicked, this, &TesmorLightWidget::openIesMenu);
  connect(w.loadIesButton, &QPushButton::clicked, this, &TesmorLightWidget::loadIesFile);

  // The data values are deliberately not in list order: the second entry carries 2 and the third
  // carries 1. Reading the index instead of the data would swap the two rescale modes.
  w.iesPowerMode = comboShowing({{"Intensity from file", 0},
                                 {"Rescale integrated power", 2},
                                 {"Rescale prescribed power", 1},
                                 {"Rescale intensity", 3}},
                                l.iesPowerMode);
  g->addWidget(w.iesPowerMode, row++, 0, 1, 2);
  // The choice goes to setIesPowerMode rather than straight into the field through bindCombo. The
  // connection is made after the initial selection, so opening the editor does not trigger it.
  connect(w.iesPowerMode, qOverload<int>(&QComboBox::currentIndexChanged), w.iesPowerMode,
          [this](int) { setIesPowerMode(currentData(w.iesPowerMode)); });

  w.iesOverrideShape = newCheck("Override shape from file", l.iesOwnShape);
  g->addWidget(w.iesOverrideShape, row++, 0, 1, 2);
  bindCheck(w.iesOverrideShape, &l.iesOwnShape, &TesmorLightWidget::updateIesOptions);
  w.iesShape = comboShowing({{"Point", 0},
                             {"Rectangle", 1},
                             {"Circle", 2},
                             {"Sphere", 3},
                             {"Vert. cylinder", 4},
                             {"Hor. cylinder along lum. length", 5},
                             {"Hor. cylinder along lum. width", 6},
                             {"Ellipse along lum. length", 7},
                             {"Ellipse along lum. width", 8},
                             {"Ellipsoid along lum. length", 9},
                             {"Ellipsoid along lum. width", 10},
                             {"Elliptic cylinder", 11},
                             {"Hor. elliptic cylinder along lum. length", 12},
                             {"Hor. elliptic cylinder along lum. width", 13},
                             {"Vertical circle", 14},
                             {"Vertical ellipse", 15},
                             {"Cuboid", 16}},
                            l.iesShape);
  // The list has 17 shapes and Qt shows ten items by default, so the limit is raised to fit them
  // without scrolling.
  w.iesShape->setMaxVisibleItems(30);
  w.iesShape->setToolTip(tr("The shape of the light for area shadows."));
  g->addWidget(w.iesShape, row++, 0, 1, 2);
  bindCombo(w.iesShape, &l.iesShape, &TesmorLightWidget::updateIesOptions);

  static const char* const sizeLabels[4] = {"Width", "Length", "Height", "Diameter"};
  // Must stay in the same order as sizeLabels, since the loop pairs them by index. Swapping two
  // entries in one array would make a box edit the wrong dimension.
  float* const sizes[4] = {&l.iesWidth, &l.iesLength, &l.iesHeight, &l.iesDiameter};
  for (int k = 0; k < 4; ++k) {
    w.iesSizes[k] = spinShowing(0, kLarge, 0.001, *sizes[k], tr(" meters"));
    // The captions are kept beside the boxes, unlike those of most rows, so a size's label can be
    // reached together with its box.
    w.iesSizeLabels[k] = addRow(g, row, sizeLabels[k], w.iesSizes[k]);
    bindSpin(w.iesSizes[k], sizes[k]);
  }
  updateIesFileLabel();
  // Runs last, when the shape box and the four size rows exist. It is the same method that the
  // override and shape controls call after an edit, so the initial state follows the same rules.
  updateIesOptions();
}

void TesmorLightWidget::buildSunOptions(int& row) {
  zedx::Light& l = entry_.light;
  // A reference into entry_.light, not a copy: the bindings below take addresses of its fields,
  // and these have to outlive this call.
  zedx::LightParams& sky = l.sky;
  QGridLayout* g = w.optionsGrid;
  w.sunSize = spinShowing(0, 1000, 0.01, sky.sizeMultiplier);
  addRow(g, row, "Sun size mult", w.sunSize);
  bindSpin(w.sunSize, &sky.sizeMultiplier);
  w.sunColorMode = comboShowing({{"Filter", 0}, {"Direct", 1}, {"Override", 2}}, sky.colorMode);
  addRow(g, row, "Color mode", w.sunColorMode);
  bindCombo(w.sunColorMode, &sky.colorMode);
  panel::addSeparatorRow(g, row++);
  w.useSunAngles = newCheck("Use altitude/azimuth", sky.useSunAngles);
  g->addWidget(w.useSunAngles, row++, 0, 1, 2);
  bindCheck(w.useSunAngles, &sky.useSunAngles, &TesmorLightWidget::updateSunWidgets);
  w.altitude = spinShowing(-90, 90, 0.1, sky.sunElevation, tr(" deg"));
  addRow(g, row, "Altitude", w.altitude);
  // Elevation and azimuth are stored in degrees, so they use bindSpin without a conversion, unlike
  // the spot light's angles.
  bindSpin(w.altitude, &sky.sunElevation);
  w.azimuth = spinShowing(0, 360, 0.1, sky.sunAzimuth, tr(" deg"));
  // Stepping up past 360 continues at 0 and stepping down past 0 continues at 360, as suits a
  // compass direction.
  w.azimuth->setWrapping(true);
  addRow(g, row, "Azimuth", w.azimuth);
  bindSpin(w.azimuth, &sky.sunAzimuth);
  panel::addSeparatorRow(g, row++);
  w.skyModel = comboShowing(
      {{"Preetham el al.", 0}, {"CIE Clear", 1}, {"CIE Overcast", 2}, {"Hosek et al.", 3}, {"Improved", 4}},
      sky.skyModel);
  addRow(g, row, "Sky model", w.skyModel);
  bindCombo(w.skyModel, &sky.skyModel, &TesmorLightWidget::updateSunWidgets);
  w.groundAlbedo = new TesmorColorButton;
  w.groundAlbedo->setToolTip(
      tr("Reflective property of the \"ground\". Affects sky-dome brightness and color."));
  w.groundAlbedo->setColor(QColor::fromRgbF(sky.groundAlbedo[0], sky.groundAlbedo[1], sky.groundAlbedo[2]));
  addRow(g, row, "Ground albedo", w.groundAlbedo);
  // One colour fills three floats, which the single-field bind helpers cannot do. Channels run
  // from 0 to 1 in both directions and alpha is dropped. The handler fetches the sky through
  // entry_ again because the local references end with this method.
  connect(w.groundAlbedo, &TesmorColorButton::colorChanged, w.groundAlbedo, [this](QColor c) {
    zedx::LightParams& s = entry_.light.sky;
    s.groundAlbedo[0] = float(c.redF()), s.groundAlbedo[1] = float(c.greenF()), s.groundAlbedo[2] = float(c.blueF());
    emitLightChanged();
  });
  w.horizIllum = spinShowing(0, 50000, 1, sky.horizIllum);
  addRow(g, row, "Indirect hor illum", w.horizIllum);
  bindSpin(w.horizIllum, &sky.horizIllum);
  w.blendAngle = spinShowing(0, 90, 0.01, sky.blendAngle, tr(" deg"));
  addRow(g, row, "Blend angle", w.blendAngle);
  bindSpin(w.blendAngle, &sky.blendAngle);
  w.horizonOffset = spinShowing(0, 90, 0.01, sky.horizonOffset, tr(" deg"));
  addRow(g, row, "Horizon offset", w.horizonOffset);
  bindSpin(w.horizonOffset, &sky.horizonOffset);
  w.turbidity = spinShowing(2, 20, 0.01, sky.turbidity);
  addRow(g, row, "Turbidity", w.turbidity);
  bindSpin(w.turbidity, &sky.turbidity);
  w.ozone = spinShowing(0, 1, 0.01, sky.ozone);
  addRow(g, row, "Ozone", w.ozone);
  bindSpin(w.ozone, &sky.ozone);
  w.invisible = newCheck("Invisible", l.invisible);
  g->addWidget(w.invisible, row++, 0, 1, 2);
  bindCheck(w.invisible, &l.invisible);
}

void TesmorLightWidget::buildAreaOptions(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.optionsGrid;
  // Rectangle and sphere share this page. The sphere gets just the Invisible box and a radius; the
  // rectangle adds disc, texture, double-sided, size and directionality controls.
  const bool rectangle = l.type == zedx::kLightRectangle;
  if (rectangle) {
    w.disc = newCheck("Disc", l.isDisc);
    g->addWidget(w.disc, row, 0);
    bindCheck(w.disc, &l.isDisc, &TesmorLightWidget::updatePortalWidgets);
    // bindCheck accepts a single refresh, so the second one is connected separately. Slots run in
    // the order they were connected: the field is already written, the change emitted and
    // updatePortalWidgets done when this one starts.
    connect(w.disc, &QCheckBox::clicked, this, &TesmorLightWidget::updateRectangleWidgets);
    // Without a texture material w.useTexture is not created. The row still advances once after
    // this block, as the Disc box occupies it either way.
    if (l.hasTextureMaterial) {
      w.useTexture = newCheck("Use Texture", l.useTexture);
      g->addWidget(w.useTexture, row, 1);
      bindCheck(w.useTexture, &l.useTexture, &TesmorLightWidget::updatePortalWidgets);
    }
    ++row;
  }
  w.invisible = newCheck("Invisible", l.invisible);
  g->addWidget(w.invisible, row, 0);
  bindCheck(w.invisible, &l.invisible);
  if (rectangle) {
    w.doubleSided = newCheck("Double Sided", l.doubleSided);
    g->addWidget(w.doubleSided, row, 1);
    bindCheck(w.doubleSided, &l.doubleSided);
  }
  ++row;
  if (!rectangle) {
    w.radius = spinShowing(0, kLarge, 0.1, l.radius);
    addRow(g, row, "Radius", w.radius);
    bindSpin(w.radius, &l.radius);
    return;
  }
  // uSize and vSize are half extents: a uSize of 5 shows as width 10, and entering 12 stores 6.
  // The factor here and the 2.0 given to bindSpin must agree.
  w.width = spinShowing(0, kLarge, 0.1, 2.0 * l.uSize);
  addRow(g, row, "Width", w.width);
  bindSpin(w.width, &l.uSize, 2.0);
  w.height = spinShowing(0, kLarge, 0.1, 2.0 * l.vSize);
  addRow(g, row, "Height", w.height);
  bindSpin(w.height, &l.vSize, 2.0);
  w.directionality = spinShowing(0, 1, 0.001, l.directional);
  addRow(g, row, "Directionality", w.directionality);
  bindSpin(w.directionality, &l.directional);
}

void TesmorLightWidget::buildAdvanced() {
  // Raised before any advanced widget exists, so code that tests it during the build already sees
  // true.
  advancedBuilt_ = true;
  w.advancedSection = new QWidget;
  w.advancedGrid = new QGridLayout(w.advancedSection);
  w.advancedGrid->setSpacing(panel::kSpacing);
  w.advancedGrid->setContentsMargins(15, 5, 0, 1);
  // The cast is unchecked and relies on the expanded page having been given a QVBoxLayout. Adding
  // the section there also makes it a child of that page, which then owns it.
  static_cast<QVBoxLayout*>(w.expandedPage->layout())->addWidget(w.advancedSection);
  int row = panel::addColumnSpacerRow(w.advancedGrid);
  switch (entry_.light.type) {
    case zedx::kLightSpot:
      buildSpotAdvanced(row);
      break;
    case zedx::kLightOmniMax:
    case zedx::kLightSpotMax:
    case zedx::kLightDirectMax:
      buildMaxAdvanced(row);
      break;
    case zedx::kLightIES:
      buildIesReadouts(row);
      break;
    default:
      break;
  }
  // The shared rows come after the type's own rows and continue from the same counter.
  // updateAllRules has to follow, since it needs the finished set of widgets.
  buildCommonAdvanced(row);
  updateAllRules();
}

void TesmorLightWidget::buildSpotAdvanced(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.advancedGrid;
  panel::addSeparatorRow(g, row++);
  w.barnDoor = newCheck("Enable barn door", l.barnDoor);
  g->addWidget(w.barnDoor, row++, 0, 1, 2);
  bindCheck(w.barnDoor, &l.barnDoor, &TesmorLightWidget::updateCommonWidgets);
  static const char* const doorLabels[4] = {"Left:", "Right:", "Top:", "Bottom:"};
  // Paired by index with doorLabels. The fields are in radians, hence toDegrees for display and
  // bindAngle for storing.
  float* const doors[4] = {&l.barnDoorLeft, &l.barnDoorRight, &l.barnDoorTop, &l.barnDoorBottom};
  for (int k = 0; k < 4; ++k) {
    w.barnDoorAngles[k] = spinShowing(-90, 90, 0.1, toDegrees(*doors[k]), tr(" deg"));
    addRow(g, row, doorLabels[k], w.barnDoorAngles[k]);
    bindAngle(w.barnDoorAngles[k], doors[k]);
  }
  panel::addSeparatorRow(g, row++);
  w.decayRegions = newCheck("Enable decay regions", l.useDecayRegions);
  g->addWidget(w.decayRegions, row++, 0, 1, 2);
  bindCheck(w.decayRegions, &l.useDecayRegions, &TesmorLightWidget::updateCommonWidgets);
  static const char* const boundLabels[6] = {"Start distance 1:", "End distance 1:", "Start distance 2:",
                                             "End distance 2:",   "Start distance 3:", "End distance 3:"};
  // Order is start, end for each of the three regions, matching boundLabels. These boxes are bound
  // one by one, so an edit to a start does not move its end the way bindAttenuation does.
  float* const bounds[6] = {&l.startDistance1, &l.endDistance1, &l.startDistance2,
                            &l.endDistance2,   &l.startDistance3, &l.endDistance3};
  for (int k = 0; k < 6; ++k) {
    w.regionBounds[k] = spinShowing(0, kLarge, 0.1, *bounds[k]);
    addRow(g, row, boundLabels[k], w.regionBounds[k]);
    bindSpin(w.regionBounds[k], bounds[k]);
  }
  panel::addSeparatorRow(g, row++);
}

void TesmorLightWidget::buildMaxAdvanced(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.advancedGrid;
  w.textureLabel = panel::newClickableLabel();
  w.textureLabel->setMaximumWidth(panel::kFileLabelMaxWidth);
  w.loadTextureButton = newTightButton("Load projector tex");
  g->addWidget(w.textureLabel, row, 0);
  g->addWidget(w.loadTextureButton, row++, 1);
  connect(w.textureLabel, &TesmorClickableLabel::clicked, this, &TesmorLightWidget::openTextureMenu);
  connect(w.loadTextureButton, &QPushButton::clicked, this, &TesmorLightWidget::loadProjectorTexture);
  w.imageGamma = comboShowing({{"Linear", 0}, {"sRGB", 1}}, l.textureSRGB);
  addRow(g, row, "Image gamma", w.imageGamma);
  bindCombo(w.imageGamma, &l.textureSRGB);
  panel::addSeparatorRow(g, row++);

  // Adds two rows: the check box across both columns, then start and end side by side. The widget
  // parameters are references to pointers so that the members of w themselves are filled in. The
  // field pointers must point into the light, as the handlers keep them after this method returns.
  const auto attenuationRow = [&](const char* text, QCheckBox*& box, bool* on, TesmorDoubleSpinBox*& start,
                                  TesmorDoubleSpinBox*& end, float* startField, float* endField) {
    box = newCheck(text, *on);
    g->addWidget(box, row++, 0, 1, 2);
    bindCheck(box, on, &TesmorLightWidget::updateCommonWidgets);
    start = spinShowing(0, kLarge, 0.1, *startField);
    end = spinShowing(0, kLarge, 0.1, *endField);
    g->addWidget(start, row, 0);
    g->addWidget(end, row++, 1);
    bindAttenuation(start, end, startField, endField);
  };
  attenuationRow("Near attenuation", w.nearAttenuation, &l.nearAttenuation, w.nearStart, w.nearEnd,
                 &l.nearAttenuationStart, &l.nearAttenuationEnd);
  attenuationRow("Far attenuation", w.farAttenuation, &l.farAttenuation, w.farStart, w.farEnd,
                 &l.farAttenuationStart, &l.farAttenuationEnd);
  panel::addSeparatorRow(g, row++);

  w.shadowShape = comboShowing({{"Box", 0}, {"Sphere", 1}}, l.shadowShape);
  addRow(g, row, "Shadow shape", w.shadowShape);
  bindCombo(w.shadowShape, &l.shadowShape, &TesmorLightWidget::updateCommonWidgets);
  static const char* const sizeLabels[3] = {"U size", "V size", "W size"};
  // The U size edits shadowRadius, the same field that the plain spot light shows as its shadow
  // radius; V and W have fields of their own.
  float* const sizes[3] = {&l.shadowRadius, &l.shadowRadius1, &l.shadowRadius2};
  for (int k = 0; k < 3; ++k) {
    w.shadowSizes[k] = spinShowing(0, kLarge, 0.1, *sizes[k]);
    addRow(g, row, sizeLabels[k], w.shadowSizes[k]);
    bindSpin(w.shadowSizes[k], sizes[k]);
  }
  panel::addSeparatorRow(g, row++);
  updateTextureFileLabel();
}

void TesmorLightWidget::buildIesReadouts(int& row) {
  QGridLayout* g = w.advancedGrid;
  // The tooltip is put on the caption, while the returned value label starts empty.
  // updatePowerReadout is called once all three labels are stored in w.
  const auto readout = [&](const char* caption, const char* tip) {
    auto* value = new QLabel;
    QLabel* label = addRow(g, row, caption, value);
    label->setToolTip(tr(tip));
    return value;
  };
  w.prescribedPower = readout("Prescribed power:",
                              "This is the luminous flux (power) reported in the IES file. This value might not "
                              "match the actual(integrated) power of the light as determined by the scanned "
                              "intensity web !");
  w.integratedPower = readout("Integrated power:",
                              "This is the luminous flux (power) computed by Zeth/Prosket based on the intensity "
                              "web stored in the IES file.");
  w.maxIntensity = readout("Max intensity:",
                           "This is the maximum intensity value of all values stored in the intensity "
                           "photometric web.");
  updatePowerReadout();
}

void TesmorLightWidget::buildCommonAdvanced(int& row) {
  zedx::Light& l = entry_.light;
  QGridLayout* g = w.advancedGrid;
  const int type = l.type;
  // Both controls share one row, and the spin box is limited to 0 to 1 whatever it stands for. The
  // check box refreshes through updateCommonWidgets; the spin box just stores its value.
  const auto checkAndSpin = [&](const char* text, QCheckBox*& box, bool* on, TesmorDoubleSpinBox*& spin,
                                float* value) {
    box = newCheck(text, *on);
    bindCheck(box, on, &TesmorLightWidget::updateCommonWidgets);
    spin = spinShowing(0, 1, 0.001, *value);
    bindSpin(spin, value);
    g->addWidget(box, row, 0);
    g->addWidget(spin, row++, 1);
  };
  checkAndSpin("Shadows", w.shadows, &l.shadows, w.shadowBias, &l.shadowBias);
  w.shadowBias->setSuffix(tr(" bias"));
  checkAndSpin("Diffuse", w.diffuse, &l.affectDiffuse, w.diffuseContribution, &l.diffuseContribution);
  w.diffuseContribution->setToolTip(tr("Diffuse contribution"));
  checkAndSpin("Specular", w.specular, &l.affectSpecular, w.specularContribution, &l.specularContribution);
  w.specularContribution->setToolTip(tr("Specular contribution"));

  const bool area = type == zedx::kLightRectangle || type == zedx::kLightSphere;
  w.reflections = newCheck("Reflections", l.affectReflections);
  w.reflections->setToolTip(tr("This option applies only to area lights."));
  // The box is present for all light types so the row looks the same, but it is enabled and bound
  // just for area lights. For other types it shows the stored value and cannot change it.
  w.reflections->setEnabled(area);
  if (area) bindCheck(w.reflections, &l.affectReflections);
  g->addWidget(w.reflections, row, 0);
  if (type != zedx::kLightSun) {
    w.useGlobalMult = newCheck("Use global mult.", l.useGlobalLightLevel);
    bindCheck(w.useGlobalMult, &l.useGlobalLightLevel);
    g->addWidget(w.useGlobalMult, row, 1);
  }
  ++row;

  if (type == zedx::kLightRectangle) {
    w.simplePortal = newCheck("Simple portal", l.portal);
    g->addWidget(w.simplePortal, row++, 0, 1, 2);
    // The portal's rules hold before the change goes out.
    connect(w.simplePortal, &QCheckBox::clicked, w.simplePortal, [this](bool on) {
      entry_.light.portal = on;
      // This is why bindCheck is not used: it emits first and refreshes afterwards, so listeners
      // would receive the light before updatePortalWidgets had run.
      updatePortalWidgets();
      emitLightChanged();
    });
    if (l.hasTextureMaterial) {
      auto* spin = new TesmorIntSpinBox;
      // The range must come before the value. A Qt spin box starts with 0 to 99, so a stored 1024
      // would otherwise be cut to 99.
      spin->setRange(1, 8192);
      spin->setSingleStep(1);
      spin->setValue(l.texResolution);
      // Taken from the box and not from the light, so the default is the clamped number: a stored
      // 0 shows as 1 with default 1, and the field keeps 0 until the user edits it.
      spin->defaultValue = spin->value();
      const QString tip = tr("If multiple lights share the same texture, the largest of the resolutions "
                             "specified in each light will be used.");
      spin->setToolTip(tip);
      w.texResolution = spin;
      w.texResolutionLabel = addRow(g, row, "Texture resolution (min)", spin);
      w.texResolutionLabel->setToolTip(tip);
      connect(spin, qOverload<int>(&QSpinBox::valueChanged), spin, [this](int v) {
        entry_.light.texResolution = v;
        emitLightChanged();
      });
    }
  }
  // A range test on the enumerators, so it depends on their numeric order. A type inserted between
  // kLightOmni and kLightIES would get these boxes too.
  if (type >= zedx::kLightOmni && type <= zedx::kLightIES) {
    // Captions and field names do not line up: "Soft shadows" edits areaShadows, while "Soft
    // illumination" edits shapeShadows.
    w.softShadows = newCheck("Soft shadows", l.areaShadows);
    bindCheck(w.softShadows, &l.areaShadows, &TesmorLightWidget::updateCommonWidgets);
    w.softIllumination = newCheck("Soft illumination", l.shapeShadows);
    w.softIllumination->setToolTip(
        tr("This option applies only to IES lights. In Zeth for 3ds Max, this is the 'Use light shape - For "
           "illumination and shadows' option."));
    bindCheck(w.softIllumination, &l.shapeShadows);
    g->addWidget(w.softShadows, row, 0);
    g->addWidget(w.softIllumination, row++, 1);
    w.areaSpeculars = newCheck("Area speculars", l.areaSpeculars);
    bindCheck(w.areaSpeculars, &l.areaSpeculars);
    g->addWidget(w.areaSpeculars, row++, 0, 1, 2);
  }
}
