/*
 * Draws small items into the current ImGui window and works out values for them: texture names,
 * radius bounds and clamped slider values. The functions keep no state between calls.
 */
#include "app/overlay_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr const char* kDebugTextureNames[] = {
    "DBG_TEX_NONE",
    "DBG_TEX_RGB_CURR_COLOR",
    "DBG_TEX_RGB_COLOR_HIST",
    "DBG_TEX_RGB_HIST_COUNT",
    "DBG_TEX_RGB_COL_FILTERED",
    "DBG_TEX_RGB_VARIANCE",
    "DBG_TEX_RGB_NORMAL",
    "DBG_TEX_RGB_DEPTH",
    "DBG_TEX_RGB_ID",
    "DBG_TEX_RGB_CHECKER",
    "DBG_TEX_RGB_VELOCITY",
    "DBG_TEX_CHECKER_CURR_COLOR",
    "DBG_TEX_CHECKER_COLOR_HIST",
    "DBG_TEX_CHECKER_HIST_COUNT",
    "DBG_TEX_CHECKER_COL_FILTD",
    "DBG_TEX_CHECKER_VARIANCE",
    "DBG_TEX_CHECKER_NORMAL",
    "DBG_TEX_CHECKER_DEPTH",
    "DBG_TEX_CHECKER_ID",
    "DBG_TEX_CHECKER_CHECKER",
    "DBG_TEX_CHECKER_VELOCITY",
    "DBG_TEX_ALBEDO",
    "DBG_TEX_ADDITIONAL",
    "DBG_TEX_NOISE_LEVEL",
};
// Taken from the table, now 24 names, so the range check in debugTextureName() follows when a row
// is added.
constexpr int kDebugTextures = int(sizeof kDebugTextureNames / sizeof kDebugTextureNames[0]);

}  // namespace

void helpMarker(const char* text) {
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(450.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

void overlayTextLine(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Printed unformatted, so a percent sign that came in through an argument is not read as a
  // format again.
  ImGui::TextUnformatted(buffer);
}

ZUtils::RefString debugTextureName(int index) {
  return ZUtils::RefString(kDebugTextureNames[index > 0 && index < kDebugTextures ? index : 0]);
}

float decreasedRadiusBound(float bound) {
  // 8 gives 4; 1.5 would give 0.75 and is raised to 1.
  return std::max(1.0f, bound * 0.5f);
}

float increasedRadiusBound(float bound) {
  return std::min(1000.0f, bound * 2.0f);
}

// When high is below low the range shrinks to low alone, since std::clamp needs ordered bounds.
bool clampedSlider(const char* label, float& value, float low, float high, const char* format) {
  float edited = value;
  ImGui::SliderFloat(label, &edited, low, high, format, 0);
  // Ctrl+click types a value past the ends: the bounds hold all the same.
  edited = std::clamp(edited, low, std::max(low, high));
  // A value that was already outside counts as changed: 12 with bounds 0 and 10 is stored as 10
  // and returns true, even if the slider was not touched.
  if (edited == value) return false;
  value = edited;
  return true;
}
