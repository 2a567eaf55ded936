// The side panels' property bindings: one row per bound control, saying which scene
// property it edits and shows, how the value converts on the way, and which undo stack an
// edit goes to. The window's wiring connects every row both ways: the control's user
// signal records the edit through the application (unless the property is announcing
// itself or the scene re-announces everything), the property's change signal sets the
// control.
#pragma once

#include <QVariant>

#include <vector>

class AppInterface;
class QWidget;
class SceneProps;
struct SidePanelWidgets;

struct PanelBinding {
  // The control, by the signal that carries a user edit: clicked (check boxes, the
  // checkable group box), valueChanged (spin boxes), currentIndexChanged (combo boxes,
  // which store their items' integer data), colorChanged (colour buttons).
  enum class Kind { Check, Group, Double, Int, Combo, Color };
  // Turns: the box shows degrees, the property holds turns. EyeHeight: the box shows the
  // property x 17/18. Flag: the combo's item data 1 is true, 0 false.
  enum class Conversion { None, Turns, EyeHeight, Flag };
  // The part of the panel the row belongs to, for the wiring's order.
  enum class Group { Render, Post, Lights, Camera, Environment, Fog, Fog2, Background };

  const char* key;
  QWidget* control;
  Kind kind;
  Group group;
  Conversion conversion = Conversion::None;
  // The property reaches the control through a handler that converts or looks up (combo
  // boxes, converted boxes, the fog values) rather than straight through its setter.
  bool viaHandler = false;
};

// Every bound control of the side panels, in connection order (78 rows).
std::vector<PanelBinding> panelBindings(const SidePanelWidgets& panel);

// The stack an edit goes on: the camera stack for the properties of the settings
// layer's camera-stack table, the scene stack for every other.
bool usesCameraStack(const char* key);

// The property value of a user edit whose signal carried `signalValue`.
QVariant editedValue(const PanelBinding& binding, const QVariant& signalValue);

// The number a spin box row shows for a property value (degrees for turns, the eye
// height's 17/18).
double shownNumber(const PanelBinding& binding, const QVariant& value);

// The control's user signal records the edit (rule above).
void connectEditForwarder(const PanelBinding& binding, AppInterface* app, SceneProps* scene);
// The property's change signal sets the control, converted.
void connectPropertyToControl(const PanelBinding& binding, SceneProps* scene);
