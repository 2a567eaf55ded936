// The session's feature-usage flags (the session-end record's FeaturesUsed), set by the
// features' own signals. Only a session that had telemetry on at start-up records
// them; turning it on later connects nothing.
#pragma once

#include "tesmor.pb.h"

class AppProps;
class QObject;
class SceneProps;
class TesmorQMainWindow;
class TesmorTelemetry;

// Connects the flags to the properties' and the window's signals (window may be null)
// when the telemetry is on now, for as long as context lives. An always-on-top already
// set counts at once and its signal is not connected. The update link's click is
// connected in every case and counts while telemetry is on at the click.
void connectTelemetryFeatureFlags(QObject* context, TesmorTelemetry& telemetry, AppProps& app,
                                  SceneProps& scene, TesmorQMainWindow* window);

// The flags of the valued signals; values without a flag set nothing.
void setToolFlag(rirevezora::telemetrics::tesmor::FeaturesUsed* features, int tool);
void setLightModeFlag(rirevezora::telemetrics::tesmor::FeaturesUsed* features, int mode);
void setNavigationPresetFlag(rirevezora::telemetrics::tesmor::FeaturesUsed* features, int preset);

// update_notifier, when telemetry is on.
void noteUpdateLinkClick(TesmorTelemetry& telemetry);
