// What follows each settings property the application connects: the renderer core's
// settings block for most, a rule of its own for the rest. The two lists hold the
// connections in the order they are made; SettingsForwarder carries the block writes.
#pragma once

#include <QHash>
#include <QMetaProperty>
#include <QObject>
#include <QPair>

#include <functional>
#include <span>

namespace zedx {
class TesmorCore;
struct SettingField;
}  // namespace zedx

enum class PropertyFollower {
  kSettingsBlock,      // the block's field of the property (setting_fields.h)
  kSafeAllocations,    // every device's safe-allocation flag
  kTelemetry,          // the telemetry opt-in
  kNavigationPreset,   // the navigator's preset
  kPivotType,          // the navigator's pivot
  kShowAllLights,      // the window's lights panel
  kAlwaysOnTop,        // the window's stay-on-top flag
  kEnlargeFont,        // one more font rule in the style sheet
  kMouseSensitivity,   // the navigator's mouse sensitivity
  kRollSnap,           // the navigator's roll-snap angle
  kCollisionsUI,       // camCollisionsCORE, while walking
  kLutColorSpace,      // the colour table loaded again
};

struct PropertyWiring {
  const char* property;
  PropertyFollower follower;
};

// AppProps' 20 connections and SceneProps' 122, in connection order.
std::span<const PropertyWiring> appPropsWiring();
std::span<const PropertyWiring> scenePropsWiring();

// Forwards property changes into the core's settings block: read the block, write the
// property's field, apply. Direct connections only; GUI thread.
class SettingsForwarder : public QObject {
  Q_OBJECT

 public:
  // `core` gives the current core (none: the change is dropped).
  SettingsForwarder(std::function<zedx::TesmorCore*()> core, QObject* parent);

  // Connects the property's change signal; false when the object has no such notifying
  // property or the block has no field for it.
  bool forward(QObject* properties, const char* property);
  // Writes one value into the property's field of the block (the slot's work).
  static void write(zedx::TesmorCore& core, const zedx::SettingField& field, const QVariant& value);

 private slots:
  void onChanged();

 private:
  struct Row {
    const zedx::SettingField* field;
    QMetaProperty property;
  };
  std::function<zedx::TesmorCore*()> core_;
  QHash<QPair<const QObject*, int>, Row> rows_;
};
