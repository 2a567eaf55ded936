/*
 * Marks which features a session used, by setting flags in the session-end telemetry record when a
 * property or window signal arrives. One function makes the connections; small helpers translate
 * signals that carry a value. Flags are only ever set to true here, never cleared, while the
 * navigation preset keeps the last valid choice. The connections hold a plain pointer to the
 * telemetry service, so it must still exist whenever a connected signal fires.
 */
#include "app/telemetry_feature_flags.h"

#include <QObject>

#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "telemetry/tesmor_telemetry.h"
#include "ui/tesmor_main_window.h"

namespace tesmor = rirevezora::telemetrics::tesmor;

// Tools 1 and 7 share the select flag; numbers without a case, such as 5, leave the record
// unchanged.
void setToolFlag(tesmor::FeaturesUsed* features, int tool) {
  switch (tool) {
    case 1:
    case 7:
      features->set_tool_select(true);
      break;
    case 2:
      features->set_tool_move(true);
      break;
    case 3:
      features->set_tool_rotate(true);
      break;
    case 4:
      features->set_tool_scale(true);
      break;
    case 6:
      features->set_tool_pick_focus(true);
      break;
    default:
      break;
  }
}

// Only modes 1 and 3 have a flag; both stay set if the user goes through both modes in one
// session.
void setLightModeFlag(tesmor::FeaturesUsed* features, int mode) {
  if (mode == 1) features->set_lightui_compact(true);
  if (mode == 3) features->set_lightui_advanced(true);
}

void setNavigationPresetFlag(tesmor::FeaturesUsed* features, int preset) {
  // The record's enum is one higher than the property: 0, 1 and 2 become 1, 2 and 3. The range
  // test comes first so that no other number is cast to the enum.
  if (preset >= 0 && preset <= 2)
    features->set_nav_preset(static_cast<tesmor::FeaturesUsed::NavPreset>(preset + 1));
}

void noteUpdateLinkClick(TesmorTelemetry& telemetry) {
  // Asks at the click, not at connection time, and leaves the features record uncreated while
  // telemetry is off.
  if (telemetry.enabled()) telemetry.sessionEnd().mutable_features()->set_update_notifier(true);
}

void connectTelemetryFeatureFlags(QObject* context, TesmorTelemetry& telemetry, AppProps& app,
                                  SceneProps& scene, TesmorQMainWindow* window) {
  TesmorTelemetry* service = &telemetry;
  // Stands before the enabled test below, so the link is connected even in a session that starts
  // with telemetry off.
  if (window)
    QObject::connect(window, &TesmorQMainWindow::updateLinkClicked, context,
                     [service] { noteUpdateLinkClick(*service); });
  if (!telemetry.enabled()) return;

  // The record is made on first use.
  auto features = [service] { return service->sessionEnd().mutable_features(); };
  // Passing context as the receiver makes Qt drop the connection when context is destroyed. The
  // same holds for the connections below.
  QObject::connect(&app, &AppProps::showTabsOnHoverChanged, context,
                   [features] { features()->set_hover_tabs(true); });
  QObject::connect(&scene, &SceneProps::camCollisionsUIChanged, context,
                   [features] { features()->set_collisions(true); });
  QObject::connect(&app, &AppProps::currentToolChanged, context,
                   [features](int tool) { setToolFlag(features(), tool); });
  QObject::connect(&app, &AppProps::useLocalSpaceChanged, context,
                   [features] { features()->set_tool_local_space(true); });
  QObject::connect(&app, &AppProps::navigationPresetChanged, context,
                   [features](int preset) { setNavigationPresetFlag(features(), preset); });
  // A setting already on sends no change signal at start-up, so it is counted here directly.
  if (app.alwaysOnTop())
    features()->set_always_on_top(true);
  else
    QObject::connect(&app, &AppProps::alwaysOnTopChanged, context, [features](bool on) {
      // Switching it off also sends the signal and must not count as use.
      if (on) features()->set_always_on_top(true);
    });
  // Without a window the property connections above still stand.
  if (!window) return;
  QObject::connect(window, &TesmorQMainWindow::fullscreenToggled, context,
                   [features] { features()->set_fullscreen(true); });
  QObject::connect(window, &TesmorQMainWindow::viewportStrechingDisabled, context,
                   [features] { features()->set_disabled_stretching(true); });
  QObject::connect(window, &TesmorQMainWindow::dialogAdvancedActivated, context,
                   [features] { features()->set_dialog_advanced_scene(true); });
  QObject::connect(window, &TesmorQMainWindow::dialogOptionsActivated, context,
                   [features] { features()->set_dialog_global_options(true); });
  QObject::connect(window, &TesmorQMainWindow::lightModeUsed, context,
                   [features](LightUIMode mode) { setLightModeFlag(features(), static_cast<int>(mode)); });
  QObject::connect(window, &TesmorQMainWindow::animationEdited, context,
                   [features] { features()->set_anim_editor(true); });
}
