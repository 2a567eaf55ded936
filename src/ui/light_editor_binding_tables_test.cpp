// The light editor's controls against a table of what each writes, written out here on
// its own: per light kind, the control, the signal a user's change sends, the light
// record's field (the record's own name beside the name the table uses), the conversion
// and what the refresh after it shows. Each row is worked by key and mouse events and
// must publish the light exactly once. Then the editor's edge cases.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/light_editor_building.h"
#include "ui/recent_file_list.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui/tesmor_spin_box.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

using zedx::Light;
using zedx::LightEntry;
using Widgets = LightEditorWidgets;

// Narrowed to float before it is used in storedFrom, where it becomes the single-precision value
// nearest pi.
constexpr double kPi = 3.1415927;

// Names the class a row's control really has as well as its signal: a button for Clicked, a
// QDoubleSpinBox for Value, a QSpinBox for WholeValue, a QComboBox for Item and a
// TesmorColorButton for Colour. storedFrom and userChange cast on the strength of it without
// checking, so a tag that doesn't fit the widget is undefined behaviour, not a failed expectation.
enum class Signal { Clicked, Value, WholeValue, Item, Colour };
// Read in the Value case alone; a conversion given to a row with another signal has no effect.
enum class Convert { None, DegreesToRadians, Half };

// The rows fill this aggregate by position, so a new field belongs at the end, with a default,
// unless every row is rewritten.
struct LightRow {
  int type;
  std::function<void(Light&)> setUp;  // what makes the control take input
  const char* control;
  // A function instead of a pointer, because each row gets an editor of its own and the control
  // exists only once that editor is built.
  std::function<QWidget*(const Widgets&)> widget;
  Signal signal;
  const char* field;  // the table's name / the record's
  // Returning double lets flags, whole numbers and fractions go through one comparison: a flag
  // reads as 0 or 1, and a float widens without loss.
  std::function<double(const Light&)> read;
  Convert convert = Convert::None;
  // What the refresh after the change shows, when the row has one.
  std::function<bool(const Widgets&, const Light&)> refreshed = nullptr;
};

// The value a control shows, as the row's conversion stores it.
double storedFrom(const LightRow& row, QWidget* control) {
  // Meant to be called after the change: the expected value comes from what the control shows by
  // then, so the rows need no numbers for starting values or steps.
  switch (row.signal) {
    case Signal::Clicked:
      return static_cast<QAbstractButton*>(control)->isChecked();
    case Signal::Value: {
      const double shown = static_cast<QDoubleSpinBox*>(control)->value();
      // The arithmetic is in single precision. A box showing 60 gives 60 / 180 = 0.3333333, times
      // pi = 1.0471976 radians.
      if (row.convert == Convert::DegreesToRadians) return double(float(shown) / 180.0f * float(kPi));
      // The box shows the full size and the record keeps half of it: 3 in the Width box is
      // expected as 1.5 in uSize.
      if (row.convert == Convert::Half) return double(float(shown * 0.5));
      // Through float and back, so the expected value carries single-precision rounding. The 0.001
      // of a box, for instance, is not the same number as a float and as a double.
      return double(float(shown));
    }
    case Signal::WholeValue:
      return static_cast<QSpinBox*>(control)->value();
    case Signal::Item:
      // The item's data, not its index, since the two can differ: the intensity mode list holds
      // the data 0, 2, 1, 3, so its second item stands for 2.
      return static_cast<QComboBox*>(control)->currentData().toInt();
    case Signal::Colour:
      // Green stands for the whole colour, matching the ground albedo row, which reads element 1.
      return static_cast<TesmorColorButton*>(control)->color.greenF();
  }
  // The cases above cover every enumerator and each returns; this gives the function a result on
  // the path the language still sees after the switch.
  return 0;
}

// Makes one change of the kind the row names. It has to move the control to a different value in a
// single step, because the caller expects exactly one publication. The control must be enabled,
// and for a click also laid out, since the position is taken from its height.
void userChange(const LightRow& row, QWidget* control) {
  switch (row.signal) {
    case Signal::Clicked:
      // Near the left edge, where a check box has its indicator. The default position is the
      // widget's centre, and on a check box stretched wider than its label that can lie outside
      // the part that reacts to clicks.
      QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, QPoint(6, control->height() / 2));
      break;
    case Signal::Value:
    case Signal::WholeValue: {
      // A box already at its maximum ignores the Up key and would publish nothing, so it is
      // stepped down: at a maximum of 1 with steps of 0.001 it goes to 0.999. Reading the values
      // as properties serves whole-number and fractional boxes alike.
      const bool atTop = control->property("value") == control->property("maximum");
      QTest::keyClick(control, atTop ? Qt::Key_Down : Qt::Key_Up);
      break;
    }
    case Signal::Item: {
      auto* combo = static_cast<QComboBox*>(control);
      // The last item has nothing below it, so from there the key goes up. The sky model row
      // starts at 3, the fourth of five items; Down takes it to 4, the model for which its refresh
      // check expects the turbidity box to be disabled.
      QTest::keyClick(combo, combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
      break;
    }
    case Signal::Colour:
      // Set by a call, unlike the other kinds, which get key or mouse events. The three channels
      // differ so that a mix-up shows: red or blue landing in the green element would read 0.2 or
      // 0.6 instead of 0.4.
      static_cast<TesmorColorButton*>(control)->setColor(QColor::fromRgbF(0.2, 0.4, 0.6));
      break;
  }
}

// One row for each control and kind to be tried. A control whose meaning depends on the kind has
// several: Hotspot is stored in radians for kind 4 and as shown for kind 5, and Width is halved
// for kind 7 but not for kind 6.
const std::vector<LightRow>& lightRows() {
  // Makes a set-up that turns on one flag of the light. It takes a pointer to a bool member of
  // Light itself, so whole numbers and the fields inside sky need a lambda written out in the row.
  // The flag is captured by value, as the set-up is run long after this call has returned.
  const auto on = [](bool Light::*flag) { return [flag](Light& l) { l.*flag = true; }; };
  // Built at the first call and kept for the rest of the run. A row needs a set-up when its
  // control is disabled until something else is on, as the barn door angles are until barnDoor is
  // set; without it the test stops at its check that the control is enabled. A refresh check
  // compares a dependent control's enabled state with the light just sent, so it holds whichever
  // way the change went.
  static const std::vector<LightRow> rows = {
      // The options of every kind.
      {0, {}, "Shadows", [](auto& w) { return w.shadows; }, Signal::Clicked, "shadowsOn / shadows",
       [](auto& l) { return l.shadows; }, Convert::None,
       [](auto& w, auto& l) { return w.shadowBias->isEnabled() == l.shadows; }},
      {0, {}, "bias", [](auto& w) { return w.shadowBias; }, Signal::Value, "shadowBias",
       [](auto& l) { return l.shadowBias; }},
      {0, {}, "Diffuse", [](auto& w) { return w.diffuse; }, Signal::Clicked, "diffuseOn / affectDiffuse",
       [](auto& l) { return l.affectDiffuse; }, Convert::None,
       [](auto& w, auto& l) { return w.diffuseContribution->isEnabled() == l.affectDiffuse; }},
      {0, {}, "Diffuse contribution", [](auto& w) { return w.diffuseContribution; }, Signal::Value,
       "diffuseContribution", [](auto& l) { return l.diffuseContribution; }},
      {0, {}, "Specular", [](auto& w) { return w.specular; }, Signal::Clicked, "specularOn / affectSpecular",
       [](auto& l) { return l.affectSpecular; }, Convert::None,
       [](auto& w, auto& l) { return w.specularContribution->isEnabled() == l.affectSpecular; }},
      {0, {}, "Specular contribution", [](auto& w) { return w.specularContribution; }, Signal::Value,
       "specularContribution", [](auto& l) { return l.specularContribution; }},
      {7, {}, "Reflections", [](auto& w) { return w.reflections; }, Signal::Clicked,
       "reflectionsOn / affectReflections", [](auto& l) { return l.affectReflections; }},
      {0, {}, "Use global mult.", [](auto& w) { return w.useGlobalMult; }, Signal::Clicked,
       "useGlobalMultiplier / useGlobalLightLevel", [](auto& l) { return l.useGlobalLightLevel; }},
      {7, {}, "Simple portal", [](auto& w) { return w.simplePortal; }, Signal::Clicked, "simplePortal / portal",
       [](auto& l) { return l.portal; }, Convert::None,
       [](auto& w, auto& l) { return w.doubleSided->isEnabled() == !l.portal; }},
      {7,
       [](Light& l) { l.hasTextureMaterial = l.useTexture = true; },
       "Texture resolution (min)",
       [](auto& w) { return w.texResolution; },
       Signal::WholeValue,
       "minTextureResolution / texResolution",
       [](auto& l) { return l.texResolution; }},
      {0, {}, "Soft shadows", [](auto& w) { return w.softShadows; }, Signal::Clicked, "softShadows / areaShadows",
       [](auto& l) { return l.areaShadows; }, Convert::None,
       [](auto& w, auto& l) { return w.areaSpeculars->isEnabled() == l.areaShadows; }},
      {6, on(&Light::areaShadows), "Soft illumination", [](auto& w) { return w.softIllumination; }, Signal::Clicked,
       "softIllumination / shapeShadows", [](auto& l) { return l.shapeShadows; }},
      {0, on(&Light::areaShadows), "Area speculars", [](auto& w) { return w.areaSpeculars; }, Signal::Clicked,
       "areaSpeculars", [](auto& l) { return l.areaSpeculars; }},

      // The shape of area lights.
      {7, {}, "Disc", [](auto& w) { return w.disc; }, Signal::Clicked, "isDisc", [](auto& l) { return l.isDisc; },
       Convert::None, [](auto& w, auto& l) { return w.height->isEnabled() == !l.isDisc; }},
      {7, on(&Light::hasTextureMaterial), "Use Texture", [](auto& w) { return w.useTexture; }, Signal::Clicked,
       "useTexture", [](auto& l) { return l.useTexture; }, Convert::None,
       [](auto& w, auto& l) { return w.color->isEnabled() == !l.useTexture; }},
      {7, {}, "Invisible", [](auto& w) { return w.invisible; }, Signal::Clicked, "invisible",
       [](auto& l) { return l.invisible; }},
      {7, {}, "Double Sided", [](auto& w) { return w.doubleSided; }, Signal::Clicked, "doubleSided",
       [](auto& l) { return l.doubleSided; }},
      {8, {}, "Radius", [](auto& w) { return w.radius; }, Signal::Value, "radius", [](auto& l) { return l.radius; }},
      {7, {}, "Width", [](auto& w) { return w.width; }, Signal::Value, "halfWidth / uSize",
       [](auto& l) { return l.uSize; }, Convert::Half},
      {7, {}, "Height", [](auto& w) { return w.height; }, Signal::Value, "halfHeight / vSize",
       [](auto& l) { return l.vSize; }, Convert::Half},
      {7, {}, "Directionality", [](auto& w) { return w.directionality; }, Signal::Value,
       "directionality / directional", [](auto& l) { return l.directional; }},

      // Spot lights.
      {1, {}, "Cone angle", [](auto& w) { return w.coneAngle; }, Signal::Value, "coneAngle",
       [](auto& l) { return l.coneAngle; }, Convert::DegreesToRadians},
      {1, {}, "Penumbra angle", [](auto& w) { return w.penumbraAngle; }, Signal::Value, "penumbraAngle",
       [](auto& l) { return l.penumbraAngle; }, Convert::DegreesToRadians},
      {1, {}, "Falloff type", [](auto& w) { return w.falloffType; }, Signal::Item, "spotFalloffType / falloffType",
       [](auto& l) { return l.falloffType; }},
      {1, {}, "Decay power", [](auto& w) { return w.decayPower; }, Signal::Value, "decayPower / decay",
       [](auto& l) { return l.decay; }},
      {1, {}, "Dropoff", [](auto& w) { return w.dropOff; }, Signal::Value, "dropoff / dropOff",
       [](auto& l) { return l.dropOff; }},
      {1, {}, "Shadow radius", [](auto& w) { return w.shadowRadius; }, Signal::Value, "shadowRadius",
       [](auto& l) { return l.shadowRadius; }},
      {1, {}, "Enable barn door", [](auto& w) { return w.barnDoor; }, Signal::Clicked, "barnDoorsOn / barnDoor",
       [](auto& l) { return l.barnDoor; }, Convert::None,
       [](auto& w, auto& l) { return w.barnDoorAngles[3]->isEnabled() == l.barnDoor; }},
      {1, on(&Light::barnDoor), "Left:", [](auto& w) { return w.barnDoorAngles[0]; }, Signal::Value,
       "barnDoorLeft", [](auto& l) { return l.barnDoorLeft; }, Convert::DegreesToRadians},
      {1, on(&Light::barnDoor), "Right:", [](auto& w) { return w.barnDoorAngles[1]; }, Signal::Value,
       "barnDoorRight", [](auto& l) { return l.barnDoorRight; }, Convert::DegreesToRadians},
      {1, on(&Light::barnDoor), "Top:", [](auto& w) { return w.barnDoorAngles[2]; }, Signal::Value, "barnDoorTop",
       [](auto& l) { return l.barnDoorTop; }, Convert::DegreesToRadians},
      {1, on(&Light::barnDoor), "Bottom:", [](auto& w) { return w.barnDoorAngles[3]; }, Signal::Value,
       "barnDoorBottom", [](auto& l) { return l.barnDoorBottom; }, Convert::DegreesToRadians},
      {1, {}, "Enable decay regions", [](auto& w) { return w.decayRegions; }, Signal::Clicked,
       "decayRegionsOn / useDecayRegions", [](auto& l) { return l.useDecayRegions; }, Convert::None,
       [](auto& w, auto& l) { return w.regionBounds[0]->isEnabled() == l.useDecayRegions; }},
      {1, on(&Light::useDecayRegions), "Start distance 1:", [](auto& w) { return w.regionBounds[0]; }, Signal::Value,
       "decayRegions[0] / startDistance1", [](auto& l) { return l.startDistance1; }},
      {1, on(&Light::useDecayRegions), "End distance 1:", [](auto& w) { return w.regionBounds[1]; }, Signal::Value,
       "decayRegions[1] / endDistance1", [](auto& l) { return l.endDistance1; }},
      {1, on(&Light::useDecayRegions), "Start distance 2:", [](auto& w) { return w.regionBounds[2]; }, Signal::Value,
       "decayRegions[2] / startDistance2", [](auto& l) { return l.startDistance2; }},
      {1, on(&Light::useDecayRegions), "End distance 2:", [](auto& w) { return w.regionBounds[3]; }, Signal::Value,
       "decayRegions[3] / endDistance2", [](auto& l) { return l.endDistance2; }},
      {1, on(&Light::useDecayRegions), "Start distance 3:", [](auto& w) { return w.regionBounds[4]; }, Signal::Value,
       "decayRegions[4] / startDistance3", [](auto& l) { return l.startDistance3; }},
      {1, on(&Light::useDecayRegions), "End distance 3:", [](auto& w) { return w.regionBounds[5]; }, Signal::Value,
       "decayRegions[5] / endDistance3", [](auto& l) { return l.endDistance3; }},

      // The point, spot and direct kinds of the other modeller: kind 3 has the decay rows
      // only, 4 and 5 the hotspot rows too.
      {4, {}, "Shape type", [](auto& w) { return w.shapeType; }, Signal::Item, "shapeType",
       [](auto& l) { return l.shapeType; }, Convert::None,
       [](auto& w, auto& l) { return w.rectAspect->isEnabled() == (l.shapeType != 0); }},
      {4, {}, "Hotspot", [](auto& w) { return w.hotspot; }, Signal::Value, "hotspot",
       [](auto& l) { return l.hotspot; }, Convert::DegreesToRadians},
      {4, {}, "Falloff", [](auto& w) { return w.falloff; }, Signal::Value, "falloff / fallsize",
       [](auto& l) { return l.fallsize; }, Convert::DegreesToRadians},
      {5, {}, "Hotspot", [](auto& w) { return w.hotspot; }, Signal::Value, "hotspot",
       [](auto& l) { return l.hotspot; }},
      {5, {}, "Falloff", [](auto& w) { return w.falloff; }, Signal::Value, "falloff / fallsize",
       [](auto& l) { return l.fallsize; }},
      {4, [](Light& l) { l.shapeType = 1; }, "Rect. aspect", [](auto& w) { return w.rectAspect; }, Signal::Value,
       "rectAspect", [](auto& l) { return l.rectAspect; }},
      {4, {}, "Overshoot", [](auto& w) { return w.overshoot; }, Signal::Clicked, "overshoot",
       [](auto& l) { return l.overshoot; }},
      {3, {}, "Decay type", [](auto& w) { return w.decayType; }, Signal::Item, "decayType",
       [](auto& l) { return l.decayType; }, Convert::None,
       [](auto& w, auto& l) { return w.decayStart->isEnabled() == (l.decayType != 0); }},
      {3, [](Light& l) { l.decayType = 1; }, "Decay start", [](auto& w) { return w.decayStart; }, Signal::Value,
       "decayStart", [](auto& l) { return l.decayStart; }},

      // Projector rows of the other modeller's kinds.
      {4, {}, "Image gamma", [](auto& w) { return w.imageGamma; }, Signal::Item, "textureGamma / textureSRGB",
       [](auto& l) { return l.textureSRGB; }},
      {4, {}, "Near attenuation", [](auto& w) { return w.nearAttenuation; }, Signal::Clicked, "nearAttenuation",
       [](auto& l) { return l.nearAttenuation; }, Convert::None,
       [](auto& w, auto& l) { return w.nearEnd->isEnabled() == l.nearAttenuation; }},
      {4, on(&Light::nearAttenuation), "Near attenuation start", [](auto& w) { return w.nearStart; }, Signal::Value,
       "nearAttenuation start", [](auto& l) { return l.nearAttenuationStart; }},
      {4, on(&Light::nearAttenuation), "Near attenuation end", [](auto& w) { return w.nearEnd; }, Signal::Value,
       "nearAttenuation end", [](auto& l) { return l.nearAttenuationEnd; }},
      {4, {}, "Far attenuation", [](auto& w) { return w.farAttenuation; }, Signal::Clicked, "farAttenuation",
       [](auto& l) { return l.farAttenuation; }, Convert::None,
       [](auto& w, auto& l) { return w.farStart->isEnabled() == l.farAttenuation; }},
      {4, on(&Light::farAttenuation), "Far attenuation start", [](auto& w) { return w.farStart; }, Signal::Value,
       "farAttenuation start", [](auto& l) { return l.farAttenuationStart; }},
      {4, on(&Light::farAttenuation), "Far attenuation end", [](auto& w) { return w.farEnd; }, Signal::Value,
       "farAttenuation end", [](auto& l) { return l.farAttenuationEnd; }},
      {4, on(&Light::areaShadows), "Shadow shape", [](auto& w) { return w.shadowShape; }, Signal::Item,
       "shadowShape", [](auto& l) { return l.shadowShape; }, Convert::None,
       [](auto& w, auto& l) { return w.shadowSizes[1]->isEnabled() == (l.shadowShape == 0); }},
      {4, on(&Light::areaShadows), "U size", [](auto& w) { return w.shadowSizes[0]; }, Signal::Value,
       "shadowRadius", [](auto& l) { return l.shadowRadius; }},
      {4, on(&Light::areaShadows), "V size", [](auto& w) { return w.shadowSizes[1]; }, Signal::Value,
       "shadowSizeV / shadowRadius1", [](auto& l) { return l.shadowRadius1; }},
      {4, on(&Light::areaShadows), "W size", [](auto& w) { return w.shadowSizes[2]; }, Signal::Value,
       "shadowSizeW / shadowRadius2", [](auto& l) { return l.shadowRadius2; }},

      // The sun.
      {10, {}, "Sun size mult", [](auto& w) { return w.sunSize; }, Signal::Value, "sunSizeMultiplier",
       [](auto& l) { return l.sky.sizeMultiplier; }},
      {10, {}, "Color mode", [](auto& w) { return w.sunColorMode; }, Signal::Item, "sunColorMode / sky.colorMode",
       [](auto& l) { return l.sky.colorMode; }},
      {10, {}, "Use altitude/azimuth", [](auto& w) { return w.useSunAngles; }, Signal::Clicked,
       "useAltitudeAzimuth / sky.useSunAngles", [](auto& l) { return l.sky.useSunAngles; }, Convert::None,
       [](auto& w, auto& l) { return w.altitude->isEnabled() == l.sky.useSunAngles; }},
      {10, [](Light& l) { l.sky.useSunAngles = true; }, "Altitude", [](auto& w) { return w.altitude; },
       Signal::Value, "altitude / sky.sunElevation", [](auto& l) { return l.sky.sunElevation; }},
      {10, [](Light& l) { l.sky.useSunAngles = true; }, "Azimuth", [](auto& w) { return w.azimuth; }, Signal::Value,
       "azimuth / sky.sunAzimuth", [](auto& l) { return l.sky.sunAzimuth; }},
      {10, [](Light& l) { l.sky.skyModel = 3; }, "Sky model", [](auto& w) { return w.skyModel; }, Signal::Item,
       "skyModel", [](auto& l) { return l.sky.skyModel; }, Convert::None,
       [](auto& w, auto& l) { return w.turbidity->isEnabled() == (l.sky.skyModel != 4); }},
      {10, {}, "Ground albedo", [](auto& w) { return w.groundAlbedo; }, Signal::Colour, "groundAlbedo (green)",
       [](auto& l) { return l.sky.groundAlbedo[1]; }},
      {10, [](Light& l) { l.sky.skyModel = 1; }, "Indirect hor illum", [](auto& w) { return w.horizIllum; },
       Signal::Value, "indirectHorizIllum / sky.horizIllum", [](auto& l) { return l.sky.horizIllum; }},
      {10, {}, "Blend angle", [](auto& w) { return w.blendAngle; }, Signal::Value, "blendAngle",
       [](auto& l) { return l.sky.blendAngle; }},
      {10, {}, "Horizon offset", [](auto& w) { return w.horizonOffset; }, Signal::Value, "horizonOffset",
       [](auto& l) { return l.sky.horizonOffset; }},
      {10, {}, "Turbidity", [](auto& w) { return w.turbidity; }, Signal::Value, "turbidity",
       [](auto& l) { return l.sky.turbidity; }},
      {10, {}, "Ozone", [](auto& w) { return w.ozone; }, Signal::Value, "ozone", [](auto& l) { return l.sky.ozone; }},

      // Photometric lights.
      {6, {}, "intensity mode", [](auto& w) { return w.iesPowerMode; }, Signal::Item,
       "iesIntensityMode / iesPowerMode", [](auto& l) { return l.iesPowerMode; }},
      {6, {}, "Override shape from file", [](auto& w) { return w.iesOverrideShape; }, Signal::Clicked,
       "iesOverrideShape / iesOwnShape", [](auto& l) { return l.iesOwnShape; }, Convert::None,
       [](auto& w, auto& l) { return w.iesShape->isEnabled() == l.iesOwnShape; }},
      {6, on(&Light::iesOwnShape), "shape", [](auto& w) { return w.iesShape; }, Signal::Item, "iesShape",
       [](auto& l) { return l.iesShape; }, Convert::None,
       [](auto& w, auto& l) { return l.iesShape != 1 || w.iesSizes[1]->isEnabled(); }},  // a rectangle has a length
      {6, [](Light& l) { l.iesOwnShape = true, l.iesShape = 16; }, "Width", [](auto& w) { return w.iesSizes[0]; },
       Signal::Value, "iesWidth", [](auto& l) { return l.iesWidth; }},
      {6, [](Light& l) { l.iesOwnShape = true, l.iesShape = 16; }, "Length", [](auto& w) { return w.iesSizes[1]; },
       Signal::Value, "iesLength", [](auto& l) { return l.iesLength; }},
      {6, [](Light& l) { l.iesOwnShape = true, l.iesShape = 16; }, "Height", [](auto& w) { return w.iesSizes[2]; },
       Signal::Value, "iesHeight", [](auto& l) { return l.iesHeight; }},
      {6, [](Light& l) { l.iesOwnShape = true, l.iesShape = 2; }, "Diameter", [](auto& w) { return w.iesSizes[3]; },
       Signal::Value, "iesDiameter", [](auto& l) { return l.iesDiameter; }},
  };
  // The reference stays valid after the call because the table is static.
  return rows;
}

// GoogleTest builds a new fixture for each test, so the recent files, the scripted answers and the
// published lights do not carry over from one test to the next. Within a test they are shared by
// every editor that make() builds.
class LightBindingTablesTest : public ::testing::Test {
 protected:
  LightBindingTablesTest() {
    panel.resize(320, 900);
    // The file choices point at members of the fixture, and the editors are given pointers to the
    // choices, so the fixture has to outlive each editor. The same goes for the texture choice
    // below.
    iesFiles = {&iesRecent, new TesmorMenuWithHover(&panel), &iesFolder};
    textureFiles = {&textureRecent, new TesmorMenuWithHover(&panel), &textureFolder};
  }

  // Builds an editor for a light of the given kind, with its publications recorded in `published`.
  // The caller owns the editor although the panel is passed to it too; held in a local variable of
  // the test, it is destroyed before the panel and the other members it was given.
  std::unique_ptr<TesmorLightWidget> make(int type, const std::function<void(Light&)>& setUp = {}) {
    LightEntry entry;
    // Comes first, so that the kind, the uid and the set-up written afterwards are not overwritten
    // by the initial values.
    zedx::initLightEntry(entry);
    entry.light.type = type;
    // Gives each kind its own uid: kind 7 gets 107, kind 10 gets 110.
    entry.uid = 100 + type;
    // Runs before the editor exists, so the editor starts from the prepared light and the
    // preparation is not itself an edit. The test for an empty function is needed because calling
    // one throws.
    if (setUp) setUp(entry.light);
    auto editor = std::make_unique<TesmorLightWidget>(&panel, &app, entry, 0, ZUtils::RefString("Light"),
                                                      LightUIMode::Advanced, &iesFiles, &textureFiles, &prompts);
    // Connected after construction, so whatever the constructor might emit is not recorded. With
    // the editor as the context object, the connection ends together with the editor. The first
    // argument of the signal is ignored.
    QObject::connect(editor.get(), &TesmorLightWidget::lightChanged, editor.get(),
                     [this](int, const LightEntry& light) { published.push_back(light); });
    // A child of a hidden parent stays hidden even after show(), so the editor appears on screen
    // only in a test that has shown the panel.
    editor->show();
    return editor;
  }

  FakeApp app;
  ScriptedPrompts prompts;
  // Declared after the app and the prompts, and so destroyed before them.
  QWidget panel;
  RecentFileList iesRecent{QStringLiteral("RecentPhotometricFiles")};
  RecentFileList textureRecent{QStringLiteral("RecentLightTexture")};
  QString iesFolder, textureFolder;
  // Destroyed before the panel, because members go in reverse order. An editor must therefore not
  // be left for the panel to delete: by then the choices it points to would be gone.
  LightFileChoice iesFiles, textureFiles;
  // One copy of the entry for each lightChanged, in the order they came. Being copies, they keep
  // what was sent even if the editor changes its light later. Nothing empties the list but the
  // test itself.
  std::vector<LightEntry> published;
};

// Works each row on its own: build the editor, change the control once, then compare the published
// light with the control, with the editor's own light and with the row's refresh check. The ASSERT
// checks end the whole test, leaving later rows untried, while the EXPECT checks report and go on.
TEST_F(LightBindingTablesTest, EachControlWritesItsFieldAndPublishesOnce) {
  // Shown before the loop, so that each editor becomes visible as make() shows it and its controls
  // have a real layout to click in.
  panel.show();
  for (const LightRow& row : lightRows()) {
    // The kind is part of the message because control names repeat: Hotspot, Falloff, Width and
    // Height each occur for two kinds.
    SCOPED_TRACE(QStringLiteral("kind %1, %2").arg(row.type).arg(row.control).toStdString());
    // A new editor for each row, so no row depends on what an earlier one switched on or off. The
    // old one is destroyed at the end of its pass.
    std::unique_ptr<TesmorLightWidget> editor = make(row.type, row.setUp);
    QWidget* control = row.widget(editor->w);
    ASSERT_NE(control, nullptr);
    // A disabled control ignores keys and clicks. Checking here points to a missing set-up, where
    // otherwise the failure would look like a control that does not publish.
    ASSERT_TRUE(control->isEnabled());
    // Drops the lights of earlier rows and anything sent while this editor was shown, so that the
    // count below belongs to the one change.
    published.clear();
    userChange(row, control);
    // None would mean the change did not reach the light; two would mean that the refresh after it
    // set off another publication. It also has to hold before back(), which is undefined on an
    // empty vector.
    ASSERT_EQ(published.size(), 1u);
    const Light& sent = published.back().light;
    // The tolerance leaves room for the last digits of single-precision arithmetic, such as a
    // conversion to radians done in another order.
    EXPECT_NEAR(row.read(sent), storedFrom(row, control), 1e-6) << row.field;
    // A tolerance of 0 asks for equality: both sides are read from a light record by the same
    // function, so there is no rounding to allow for.
    EXPECT_NEAR(row.read(editor->entry().light), row.read(sent), 0) << "the editor keeps what it sent";
    // The check gets the light that was sent along with the controls as they stand after the
    // change. Rows without one are skipped, as calling an empty function would throw.
    if (row.refreshed) EXPECT_TRUE(row.refreshed(editor->w, sent)) << "the refresh after " << row.field;
  }
}

// The controls as the table sets them up: spin box ranges, steps and suffixes (a bound
// the table leaves open is not checked), choice items with their data, tool tips.
TEST_F(LightBindingTablesTest, ControlsHaveTheTablesRangesItemsAndTips) {
  // Not a number, because real bounds can be negative, such as -180 for the penumbra angle, and so
  // no ordinary number is free to mean "open".
  const double open = std::nan("");
  // The common upper limit of the boxes for sizes, distances and powers.
  constexpr double kLarge = 1000000;
  struct Spin {
    double minimum, maximum, step;
    // Null means that the suffix is not checked, not that the box must have none.
    const char* suffix;
  };
  using Items = std::vector<std::pair<const char*, int>>;
  const struct {
    int type;
    std::function<void(Light&)> setUp;
    const char* control;
    std::function<QWidget*(const Widgets&)> widget;
    // Left empty for controls that are not spin boxes, and for a row that checks the tool tip
    // alone, such as Reflections.
    std::optional<Spin> spin;
    // Text and data in the order shown. The order counts: the intensity modes list the data 2
    // before 1.
    Items items;
    // Null leaves the tool tip unchecked.
    const char* toolTip;
  } rows[] = {
      {0, {}, "bias", [](auto& w) { return w.shadowBias; }, Spin{open, 1, 0.001, " bias"}, {}, nullptr},
      {0, {}, "diffuse", [](auto& w) { return w.diffuseContribution; }, Spin{open, 1, 0.001, nullptr}, {},
       "Diffuse contribution"},
      {0, {}, "specular", [](auto& w) { return w.specularContribution; }, Spin{open, 1, 0.001, nullptr}, {},
       "Specular contribution"},
      {7, {}, "Reflections", [](auto& w) { return w.reflections; }, {}, {}, "This option applies only to area lights."},
      {7, [](Light& l) { l.hasTextureMaterial = true; }, "Texture resolution (min)",
       [](auto& w) { return w.texResolution; }, Spin{1, 8192, 1, nullptr}, {},
       "If multiple lights share the same texture, the largest of the resolutions specified in each light will be "
       "used."},
      {8, {}, "Radius", [](auto& w) { return w.radius; }, Spin{open, kLarge, open, nullptr}, {}, nullptr},
      {7, {}, "Width", [](auto& w) { return w.width; }, Spin{open, kLarge, open, nullptr}, {}, nullptr},
      {7, {}, "Height", [](auto& w) { return w.height; }, Spin{open, kLarge, open, nullptr}, {}, nullptr},
      {7, {}, "Directionality", [](auto& w) { return w.directionality; }, Spin{open, 1, 0.001, nullptr}, {}, nullptr},
      {1, {}, "Cone angle", [](auto& w) { return w.coneAngle; }, Spin{0, 180, 0.1, " deg"}, {}, nullptr},
      {1, {}, "Penumbra angle", [](auto& w) { return w.penumbraAngle; }, Spin{-180, 180, 0.1, " deg"}, {}, nullptr},
      {1, {}, "Falloff type", [](auto& w) { return w.falloffType; }, {}, Items{{"Linear", 0}, {"Smooth", 1}}, nullptr},
      {1, {}, "Decay power", [](auto& w) { return w.decayPower; }, Spin{0, kLarge, 0.01, nullptr}, {}, nullptr},
      {1, {}, "Dropoff", [](auto& w) { return w.dropOff; }, Spin{0, kLarge, 0.1, nullptr}, {}, nullptr},
      {1, {}, "Shadow radius", [](auto& w) { return w.shadowRadius; }, Spin{0, kLarge, 0.01, nullptr}, {}, nullptr},
      {1, {}, "barn door", [](auto& w) { return w.barnDoorAngles[0]; }, Spin{-90, 90, 0.1, " deg"}, {}, nullptr},
      {1, {}, "decay region", [](auto& w) { return w.regionBounds[5]; }, Spin{0, kLarge, 0.1, nullptr}, {}, nullptr},
      {4, {}, "Shape type", [](auto& w) { return w.shapeType; }, {},
       Items{{"Circle", 0}, {"Rectangle", 1}, {"Smooth rectangle", 2}}, nullptr},
      {4, {}, "Hotspot", [](auto& w) { return w.hotspot; }, Spin{0.1, 179.9, 0.1, " deg"}, {}, nullptr},
      {4, {}, "Falloff", [](auto& w) { return w.falloff; }, Spin{0.1, 179.9, 0.1, " deg"}, {}, nullptr},
      {5, {}, "Hotspot", [](auto& w) { return w.hotspot; }, Spin{0.1, kLarge, 0.1, nullptr}, {}, nullptr},
      {5, {}, "Falloff", [](auto& w) { return w.falloff; }, Spin{0.1, kLarge, 0.1, nullptr}, {}, nullptr},
      {4, {}, "Rect. aspect", [](auto& w) { return w.rectAspect; }, Spin{0.001, 1000, 0.01, nullptr}, {}, nullptr},
      {3, {}, "Decay type", [](auto& w) { return w.decayType; }, {},
       Items{{"None", 0}, {"Inverse", 1}, {"Inverse square", 2}}, nullptr},
      {3, {}, "Decay start", [](auto& w) { return w.decayStart; }, Spin{0, kLarge, 0.01, nullptr}, {}, nullptr},
      {4, {}, "Image gamma", [](auto& w) { return w.imageGamma; }, {}, Items{{"Linear", 0}, {"sRGB", 1}}, nullptr},
      {4, {}, "Near attenuation end", [](auto& w) { return w.nearEnd; }, Spin{0, kLarge, 0.1, nullptr}, {}, nullptr},
      {4, {}, "Far attenuation start", [](auto& w) { return w.farStart; }, Spin{0, kLarge, 0.1, nullptr}, {},
       nullptr},
      {4, {}, "Shadow shape", [](auto& w) { return w.shadowShape; }, {}, Items{{"Box", 0}, {"Sphere", 1}}, nullptr},
      {4, {}, "W size", [](auto& w) { return w.shadowSizes[2]; }, Spin{0, kLarge, 0.1, nullptr}, {}, nullptr},
      {10, {}, "Sun size mult", [](auto& w) { return w.sunSize; }, Spin{0, 1000, 0.01, nullptr}, {}, nullptr},
      {10, {}, "Color mode", [](auto& w) { return w.sunColorMode; }, {},
       Items{{"Filter", 0}, {"Direct", 1}, {"Override", 2}}, nullptr},
      {10, {}, "Altitude", [](auto& w) { return w.altitude; }, Spin{-90, 90, 0.1, " deg"}, {}, nullptr},
      {10, {}, "Azimuth", [](auto& w) { return w.azimuth; }, Spin{0, 360, 0.1, " deg"}, {}, nullptr},
      {10, {}, "Sky model", [](auto& w) { return w.skyModel; }, {},
       Items{{"Preetham el al.", 0}, {"CIE Clear", 1}, {"CIE Overcast", 2}, {"Hosek et al.", 3}, {"Improved", 4}},
       nullptr},
      {10, {}, "Indirect hor illum", [](auto& w) { return w.horizIllum; }, Spin{0, 50000, 1, nullptr}, {}, nullptr},
      {10, {}, "Blend angle", [](auto& w) { return w.blendAngle; }, Spin{0, 90, 0.01, " deg"}, {}, nullptr},
      {10, {}, "Horizon offset", [](auto& w) { return w.horizonOffset; }, Spin{0, 90, 0.01, " deg"}, {}, nullptr},
      {10, {}, "Turbidity", [](auto& w) { return w.turbidity; }, Spin{2, 20, 0.01, nullptr}, {}, nullptr},
      {10, {}, "Ozone", [](auto& w) { return w.ozone; }, Spin{0, 1, 0.01, nullptr}, {}, nullptr},
      {6, {}, "intensity mode", [](auto& w) { return w.iesPowerMode; }, {},
       Items{{"Intensity from file", 0}, {"Rescale integrated power", 2}, {"Rescale prescribed power", 1},
             {"Rescale intensity", 3}},
       nullptr},
      {6, {}, "shape", [](auto& w) { return w.iesShape; }, {},
       Items{{"Point", 0},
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
       "The shape of the light for area shadows."},
      {6, {}, "Diameter", [](auto& w) { return w.iesSizes[3]; }, Spin{open, kLarge, 0.001, " meters"}, {}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(QStringLiteral("kind %1, %2").arg(row.type).arg(row.control).toStdString());
    // Limits can depend on the kind, so each row needs an editor of its own: the Hotspot box ends
    // at 179.9 degrees for kind 4 and at 1000000 for kind 5.
    std::unique_ptr<TesmorLightWidget> editor = make(row.type, row.setUp);
    QWidget* control = row.widget(editor->w);
    ASSERT_NE(control, nullptr);
    if (row.spin) {
      // Looks the bound up by its Qt property name, which lets the whole-number texture resolution
      // box share the check with the fractional boxes.
      const auto expectBound = [control](const char* name, double expected) {
        // isnan is required because a NaN compares unequal even to itself. Qt rounds a fractional
        // box's minimum and maximum to the decimals it shows, so the check covers those too: with
        // two decimals, the 0.001 minimum of Rect. aspect would read back as 0.
        if (!std::isnan(expected)) EXPECT_DOUBLE_EQ(control->property(name).toDouble(), expected) << name;
      };
      expectBound("minimum", row.spin->minimum);
      expectBound("maximum", row.spin->maximum);
      expectBound("singleStep", row.spin->step);
      // Qt puts the suffix directly after the number, so the leading space in " deg" is part of
      // what is compared.
      if (row.spin->suffix) EXPECT_EQ(control->property("suffix").toString(), row.spin->suffix);
    }
    if (!row.items.empty()) {
      // Gives null for a widget that is not a combo box, so a row with the wrong widget fails at
      // the next line instead of being misread.
      auto* combo = qobject_cast<QComboBox*>(control);
      ASSERT_NE(combo, nullptr);
      // Must hold before the loop, which uses the combo's own count to index the row's items.
      ASSERT_EQ(combo->count(), int(row.items.size()));
      for (int i = 0; i < combo->count(); ++i) {
        EXPECT_EQ(combo->itemText(i), row.items[size_t(i)].first);
        // The data is what ends up in the light, so right texts with swapped data would store the
        // wrong mode. The text is added to the message to tell which item failed.
        EXPECT_EQ(combo->itemData(i).toInt(), row.items[size_t(i)].second) << combo->itemText(i).toStdString();
      }
    }
    if (row.toolTip) EXPECT_EQ(control->toolTip(), row.toolTip);
  }
}

// The editor's edge cases.
TEST_F(LightBindingTablesTest, HotspotOfSixtyDegreesBelowAFalloffOfSixtyOnePushesItToSixtyThree) {
  // The record holds both angles in radians while the boxes show degrees, hence the conversions
  // here and in the checks.
  std::unique_ptr<TesmorLightWidget> editor = make(zedx::kLightSpotMax, [](Light& l) {
    l.hotspot = lighteditor::toRadians(59.9);
    l.fallsize = lighteditor::toRadians(61);
  });
  // Attached once the editor is filled, so it counts only what the key press causes. qOverload
  // picks the signal that carries the number, as some Qt versions also have one of the same name
  // that carries text.
  QSignalSpy falloffChanged(editor->w.falloff, qOverload<double>(&QDoubleSpinBox::valueChanged));
  QTest::keyClick(editor->w.hotspot, Qt::Key_Up);  // 59.9 + 0.1
  // Two fields change but one light is sent, with both new angles in it.
  ASSERT_EQ(published.size(), 1u);
  // Single-precision radians near 1.047 lie about 7e-6 degrees apart, so the way there and back
  // does not land on exactly 60; 1e-4 is well above that error.
  EXPECT_NEAR(lighteditor::toDegrees(published[0].light.hotspot), 60, 1e-4);
  EXPECT_NEAR(lighteditor::toDegrees(published[0].light.fallsize), 63, 1e-4);
  // Can be exact, unlike the record, because the box rounds its value to the decimals it shows.
  EXPECT_DOUBLE_EQ(editor->w.falloff->value(), 63);
  EXPECT_EQ(falloffChanged.count(), 0) << "the partner box is written quietly";
}

TEST_F(LightBindingTablesTest, RescalingFromIntegratedPowerToIntensityKeepsTheRatio) {
  // Set before the editor is built, so that it finds these numbers whenever it reads the profile.
  app.profiles[0].integratedPower = 100;
  app.profiles[0].maxIntensity = 50;
  std::unique_ptr<TesmorLightWidget> editor = make(zedx::kLightIES, [](Light& l) {
    l.iesPowerMode = 2;
    l.intensity = 2;
  });
  TesmorComboBox* mode = editor->w.iesPowerMode;
  // Confirms the starting item before the key press: data 2, the second of the four.
  EXPECT_EQ(mode->currentData().toInt(), 2);
  // End reaches the last item in one change. Going there with Down would stop at "Rescale
  // prescribed power" on the way, publish twice and rescale from a different mode.
  QTest::keyClick(mode, Qt::Key_End);  // "Rescale intensity"
  EXPECT_EQ(mode->currentText(), "Rescale intensity");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].light.iesPowerMode, 3);
  EXPECT_FLOAT_EQ(published[0].light.intensity, 1.0f);
}

// Compares the light and the recent list before and after a dialog that returns no file.
TEST_F(LightBindingTablesTest, ACancelledPhotometricDialogChangesNothing) {
  iesRecent.add(QStringLiteral("/nowhere/kept.ies"));  // not a file: the list drops nothing it holds
  // Taken after the add, so the comparison below covers an entry that could be lost as well as one
  // that could be added.
  const QStringList before = iesRecent.entries;
  std::unique_ptr<TesmorLightWidget> editor = make(zedx::kLightIES);
  // A copy, not a reference: a reference into the editor could follow a change and would then be
  // compared with itself.
  const Light light = editor->entry().light;
  // Has to be ready before the click, since the prompt is asked while the click is handled:
  // `asked` already holds it when mouseClick returns.
  prompts.answerFile(QString());
  QTest::mouseClick(editor->w.loadIesButton, Qt::LeftButton);
  // Shows that the click did reach the dialog. Without it the checks below would also pass for a
  // button that does nothing. It guards asked[0] as well.
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].title, "Open Photometric file");
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(iesRecent.entries, before);
  // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(editor->entry().light.iesFile.text(), light.iesFile.text());
  EXPECT_EQ(editor->entry().light.iesPowerMode, light.iesPowerMode);
}

}  // namespace
