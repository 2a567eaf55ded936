#pragma once
// The scene-wide values a file's settings plug-ins give (units, colour space, frame rate,
// up axis, the exporting host and the animation range), kept until the next full load,
// and the plug-in usage over every load.

#include <cstdint>

#include "plugin/plugin_map.h"

namespace zedx {

struct SceneSettings {
  static constexpr int32_t kUpAxisY = 0, kUpAxisZ = 1;

  float metersScale = 1.0f;
  float photometricScale = 1.0f;
  int32_t rgbColorSpace = 1;  // 1 sRGB, 0 legacy CIE RGB: the sun record and the sky bake read it
  double framesPerSecond = 24.0;
  int32_t upAxis = kUpAxisZ;
  bool cameraChanged = false;
  char hostName[128] = {};
  char hostVersion[64] = {};
  int32_t version[3] = {0, 0, 0};
  int32_t build = 0;
  int32_t exporterVersion[3] = {0, 0, 0};
  bool gpuEngine = true;
  double frameDuration = 1.0 / 24.0;
  double animationStart = 0.0;
  double animationEnd = 0.0;
  int32_t firstFrame = 0;
  int32_t frameCount = 0;
  bool animated = false;
  float animationStartCopies[2] = {0.0f, 0.0f};
  // A node gave its pivot: no node of the scene gets a box-centre pivot then.
  bool explicitPivots = false;
  PluginUsageMap pluginUsage{10, 0.8f, 0.25f};
};

}  // namespace zedx
