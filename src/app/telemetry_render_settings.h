// The render-settings summary of the telemetry records (scene saves, snapshots and
// walkthroughs), taken from the scene's properties.
#pragma once

#include "tesmor.pb.h"

class SceneProps;

// Fills the summary (creating its post and advanced parts). The environment type is
// left as it was for the sky (envMode 2); the sampling and MIS modes are left as they
// were for values outside their enums.
void fillTelemetryRenderSettings(const SceneProps& scene,
                                 rirevezora::telemetrics::tesmor::RenderSettings* settings);
