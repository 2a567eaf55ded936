// The settings plug-ins of a file: units, colour space, rate and up axis
// (SettingsUnitsInfo), the exporting host (InfoRenderEngine) and the animation range
// (SettingsOutput).
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

// Only the first plug-in of a type counts; any further ones in the map are ignored. Null when the
// type is absent or its list is empty, so each caller tests the result.
ZUtils::ZethPlugin* firstOf(const ZethPluginMap& map, const char* type) {
  const ZethPluginMap::List* list = map.find(type);
  return list && list->count() > 0 ? (*list)[0] : nullptr;
}

// Works in double so that squaring large float components cannot overflow. An infinite component
// makes both length and largest infinite, which the second test catches before it turns into NaN.
ZUtils::Vector normalised(const ZUtils::Vector& v) {
  const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  const double largest = std::max({std::fabs(double(v.x)), std::fabs(double(v.y)), std::fabs(double(v.z))});
  // A zero vector, or one whose length the division could not trust, stays as it is.
  if (length <= 0.0 || largest >= length * 1e18) return v;
  return {float(v.x / length), float(v.y / length), float(v.z / length)};
}

// The leading decimal integer: white space, an optional sign, digits; 0 without digits.
int32_t leadingInt(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  // Saturates at 2147483648, one past INT32_MAX, so a long digit string cannot overflow the 64-bit
  // value while "-2147483648" still comes out exactly. "-12abc" gives -12, and "99999999999" ends
  // as INT32_MAX after the clamp below.
  for (; *text >= '0' && *text <= '9'; ++text) value = std::min<int64_t>(value * 10 + (*text - '0'), int64_t(INT32_MAX) + 1);
  value = negative ? -value : value;
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Three numbers from "a.b.c"; anything but exactly three parts changes nothing.
void readVersion(const ZUtils::RefString& text, int32_t out[3]) {
  const char* s = text.c_str();
  if (!s || !*s) return;
  // Starts with one empty part, so the count is the number of dots plus one: "7.1" has two parts
  // and "7.1.2." has four, and both leave out unchanged. A part without digits reads as 0, so
  // "6.x.3" gives 6, 0, 3.
  std::vector<std::string> parts(1);
  for (; *s; ++s) {
    if (*s == '.')
      parts.emplace_back();
    else
      parts.back() += *s;
  }
  if (parts.size() != 3) return;
  for (int k = 0; k < 3; ++k) out[k] = leadingInt(parts[size_t(k)].c_str());
}

// Null or empty text keeps what out already holds. Longer text is cut to size - 1 characters and
// still terminated.
void copyText(char* out, size_t size, const ZUtils::RefString& text) {
  if (!text.c_str() || !*text.c_str()) return;
  std::snprintf(out, size, "%s", text.c_str());
}

double doubleOf(ZUtils::ZethPluginParameter* value) { return value ? value->getDouble(0, 0) : 0.0; }

}  // namespace

// Compares directions regardless of length: (0, 0, 5) matches (0, 0, 1), but (0, 0, -1) does not.
// A zero vector stays zero in normalised and so matches no axis.
bool sameUnitDirection(const ZUtils::Vector& a, const ZUtils::Vector& b) {
  const ZUtils::Vector u = normalised(a), v = normalised(b);
  return std::fabs(u.x - v.x) < 1e-6f && std::fabs(u.y - v.y) < 1e-6f && std::fabs(u.z - v.z) < 1e-6f;
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The limits are tested before the
// cast because converting an out-of-range double to int32_t is undefined.
int32_t roundToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= double(INT32_MAX)) return INT32_MAX;
  if (rounded <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(rounded);
}

// Reads the file's units over the scene's current ones, which stand in when the file has no
// SettingsUnitsInfo. A full load writes them into the scene and returns a scale of 1; otherwise
// the scene keeps its length unit, axis and rate, and scale and up tell the caller how the file
// differs.
void SceneImporter::loadUnitsInfo(Scene& scene, const ZethPluginMap& map, float& scale, ZUtils::Vector& up,
                                  bool full) {
  logMessage("Loading SettingsUnitsInfo");
  SceneSettings& settings = scene.settings;
  float meters = settings.metersScale;
  float photometric = settings.photometricScale;
  double fps = settings.framesPerSecond;
  up = settings.upAxis == SceneSettings::kUpAxisZ ? ZUtils::Vector{0, 0, 1} : ZUtils::Vector{0, 1, 0};
  if (ZUtils::ZethPlugin* units = firstOf(map, "SettingsUnitsInfo")) {
    meters = getFloatParam(units, "meters_scale");
    photometric = getFloatParam(units, "photometric_scale");
    // The scene's one colour space: sRGB unless the file says otherwise.
    ZUtils::ZethPluginParameter* space = findParameter(units, "rgb_color_space");
    settings.rgbColorSpace = space ? space->getInt(0, 0) : 1;
    const float seconds = getFloatParam(units, "seconds_scale");
    const float frames = getFloatParam(units, "frames_scale");
    if (findParameter(units, "scene_upDir")) {
      up = getVectorParam(units, "scene_upDir");
    } else {
      // Without a value in the file the direction comes from the parameter's declared default, but
      // only if that is declared as a vector. The zero vector used otherwise matches neither axis,
      // so a full load then falls back to Z.
      const ZethParameterDef* def = findParamDef(getParamListDesc(units), "scene_upDir");
      up = def && def->type == ZUtils::paramVector ? getVectorParam(units, "scene_upDir") : ZUtils::Vector{0, 0, 0};
    }
    // A rate is positive and finite; one that is not falls to the next rule.
    const bool framesGiven = !(std::fabs(frames) < 1e-6f);
    // frames_scale wins over seconds_scale: 30 gives 30 frames per second whatever the seconds
    // say. With frames_scale at 0, a seconds_scale of 0.04 gives about 25. A NaN frames_scale
    // counts as given, fails this test and is reported below.
    if (framesGiven && frames > 0 && std::isfinite(frames))
      fps = frames;
    else if (seconds > 1e-6f && std::isfinite(1.0 / seconds))
      fps = 1.0 / seconds;
    else
      fps = 24.0;
    if (framesGiven && fps != frames)
      logMessage("SettingsUnitsInfo: frames_scale %g cannot be used, using %g frames per second", double(frames), fps);
  }
  if (!full) {
    // Factor from the file's lengths to the scene's: a file at 0.01 metres per unit going into a
    // scene at 1 gives 0.01. A scene scale of zero cannot be divided by and gives 1.
    scale = settings.metersScale != 0.0f ? meters / settings.metersScale : 1.0f;
    return;
  }
  scale = 1.0f;
  if (sameUnitDirection(up, {0, 0, 1})) {
    settings.upAxis = SceneSettings::kUpAxisZ;
  } else if (sameUnitDirection(up, {0, 1, 0})) {
    settings.upAxis = SceneSettings::kUpAxisY;
  } else {
    settings.upAxis = SceneSettings::kUpAxisZ;
    logMessage("SettingsUnitsInfo: Unrecognized scene up direction, using Z axis !");
  }
  scene.view.params.upAxis = settings.upAxis == SceneSettings::kUpAxisZ ? 1 : 0;
  settings.cameraChanged = true;
  settings.metersScale = meters;
  if (scene.materials) scene.materials->metersScale = meters;
  settings.photometricScale = photometric;
  // The load's light update and first sky bake read the units from here; the core's
  // exposure takes the same value when the scene's settings are handed over.
  if (scene.lightSettings.metersScale != meters || scene.lightSettings.photometricScale != photometric) {
    scene.lightSettings.metersScale = meters;
    scene.lightSettings.photometricScale = photometric;
    scene.lightsChanged = true;
  }
  settings.framesPerSecond = fps;
  // The animation tracks hold their own copy of the rate, so it has to be written together with
  // the setting.
  scene.animTracks.framesPerSecond = fps;
}

void SceneImporter::loadRenderEngineInfo(Scene& scene, const ZethPluginMap& map) {
  SceneSettings& settings = scene.settings;
  // Reset before the early return, so a file without InfoRenderEngine does not keep the host kind
  // of an earlier load. A host other than the three below also stays 0.
  scene.stats.hostKind = 0;
  ZUtils::ZethPlugin* info = firstOf(map, "InfoRenderEngine");
  if (!info) return;
  const ZUtils::RefString host = getStringParam(info, "host");
  const char* hostText = host.c_str() ? host.c_str() : "";
  if (strcasecmp(hostText, "3ds Max") == 0)
    scene.stats.hostKind = 1;
  else if (strcasecmp(hostText, "Maya") == 0)
    scene.stats.hostKind = 2;
  else if (strcasecmp(hostText, "Modo") == 0)
    scene.stats.hostKind = 3;
  copyText(settings.hostName, sizeof settings.hostName, host);
  copyText(settings.hostVersion, sizeof settings.hostVersion, getStringParam(info, "host_version"));
  readVersion(getStringParam(info, "exporter_version"), settings.exporterVersion);
  readVersion(getStringParam(info, "version"), settings.version);
  const ZUtils::RefString build = getStringParam(info, "build");
  if (build.c_str() && *build.c_str()) settings.build = leadingInt(build.c_str());
  const ZUtils::RefString engine = getStringParam(info, "engine_type");
  // Only the exact lower-case text "cpu" turns this off; a missing or different engine_type leaves
  // it on.
  settings.gpuEngine = !(engine.c_str() && std::strcmp(engine.c_str(), "cpu") == 0);
}

// Takes the range from anim_start and anim_end if either is given, otherwise from the extent of
// the frames list. It divides by settings.framesPerSecond, so loadUnitsInfo has to set the scene's
// rate first.
void SceneImporter::loadOutputSettings(Scene& scene, const ZethPluginMap& map) {
  logMessage("Loading SettingsOutput");
  SceneSettings& settings = scene.settings;
  ZUtils::ZethPlugin* output = firstOf(map, "SettingsOutput");
  settings.animationStart = settings.animationEnd = 0.0;
  settings.animated = false;
  if (output) {
    double fpsOut = getFloatParam(output, "frames_per_second");
    const double sceneFps = settings.framesPerSecond;
    // The rate is a divisor for frameDuration, so zero or a non-finite value is replaced by the
    // scene's rate before use.
    if (fpsOut == 0.0 || !std::isfinite(fpsOut)) {
      logMessage("SettingsOutput: frames_per_second %g cannot be used, keeping %g frames per second", fpsOut,
                 sceneFps);
      fpsOut = sceneFps;
    }
    settings.frameDuration = 1.0 / fpsOut;
    ZUtils::ZethPluginParameter* startValue = findParameter(output, "anim_start");
    ZUtils::ZethPluginParameter* endValue = findParameter(output, "anim_end");
    const bool ranged = startValue || endValue;
    double start = startValue ? doubleOf(startValue) : 0.0;
    // With only anim_start given the range shrinks to that one point; with only anim_end it starts
    // at 0.
    double end = endValue ? doubleOf(endValue) : start;

    int64_t listed = 0;
    bool usable = false;
    ZUtils::ZethPluginParameter* frames = findParameter(output, "frames");
    const int entries = frames ? std::abs(frames->getCount(0)) : 0;
    if (entries > 0 && !ranged) {
      // An inverted range of float extremes, so that the first usable entry sets both ends through
      // min and max.
      start = 3.4028235e38;
      end = -3.4028235e38;
    }
    for (int i = 0; i < entries; ++i) {
      ZUtils::ZethPluginParameter* item = frames->getListItem(i, 0);
      double a = 0, b = 0;
      // An entry is a pair, a single value, or a plain number for which getListItem gives null and
      // which is read from the list itself. Lists of any length but two are skipped.
      if (item && item->isList()) {
        ZUtils::ZethPluginParameter* first = item->getListItem(0, 0);
        ZUtils::ZethPluginParameter* second = item->getListItem(1, 0);
        if (std::abs(item->getCount(0)) != 2) continue;
        a = first ? doubleOf(first) : item->getDouble(0, 0);
        b = second ? doubleOf(second) : item->getDouble(1, 0);
      } else if (item) {
        a = b = doubleOf(item);
      } else {
        a = b = frames->getDouble(i, 0);
      }
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      usable = true;
      // Counts both ends: the pair 0 to 10 adds 11 and a single value adds 1. The clamp keeps the
      // cast to int64_t in range for huge values.
      listed += int64_t(std::clamp(b - a + 1.0, -1e18, 1e18));
      if (!ranged) {
        start = std::min(start, a);
        end = std::max(end, b);
      }
    }
    if (entries > 0 && !ranged && !usable) {
      // Nothing usable in the list: no range to take from it.
      start = end = 0.0;
    }
    // With start 2, end 4, an output rate of 30 and a scene rate of 24, the animation runs from
    // 2.5 to 5, firstFrame is 60 and frameCount is 120 - 60 + 1 = 61.
    settings.animationStart = start * fpsOut / sceneFps;
    settings.animationEnd = end * fpsOut / sceneFps;
    settings.firstFrame = roundToInt32(start * fpsOut);
    // Subtracted in 64 bits, since two int32 limits can lie further apart than an int32_t holds.
    const int64_t count = int64_t(roundToInt32(end * fpsOut)) - settings.firstFrame + 1;
    settings.frameCount = int32_t(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
    // Needs a usable list entry, so anim_start and anim_end alone do not make the scene animated.
    settings.animated = usable && listed > 1 && settings.frameCount > 1;
  }
  // Outside the block above, so the copies return to 0 when the file has no SettingsOutput.
  settings.animationStartCopies[0] = settings.animationStartCopies[1] = float(settings.animationStart);
}

}  // namespace zedx
