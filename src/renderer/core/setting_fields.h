#pragma once
// Which field of the settings block each render, camera, post-processing and viewport
// property drives, and how its value is stored there. The application's property
// handlers and coretool's --set both write through this one table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "renderer/core/core_settings.h"

namespace zedx {

enum class SettingForm : uint8_t {
  kFloat,      // a number narrowed to a 32-bit float
  kInt32,      // a number as a 32-bit int
  kFlag32,     // a switch as a 32-bit int 0 or 1
  kFlagByte,   // a switch as one byte 0 or 1
  kColor3,     // red, green, blue; a fourth float after them (an alpha) is left alone
  kColor4,     // red, green, blue, then 1.0
  kSelectionOpacity,  // a percentage: both selection colours' alphas become percent / 100
  kTool,       // the interface's tool number: 7 selects (1), 6 and above 7 are none (0)
};

struct SettingField {
  const char* property;  // the AppProps or SceneProps property name
  SettingForm form;
  size_t offset;  // byte offset of the field in CoreSettings
};

// Every property that feeds the block, one row each.
std::span<const SettingField> settingFields();
// The row of a property, or nullptr.
const SettingField* findSettingField(std::string_view property);

// Writes a number or a switch (true is 1) into the row's field with its form's
// conversion; a colour row takes the number as grey. Camera fields mark the camera block
// changed, so that applying the block takes them.
void writeSetting(CoreSettings& settings, const SettingField& field, double value);
// Writes a colour's components; a non-colour row takes the red component as a number.
void writeSettingColor(CoreSettings& settings, const SettingField& field, float red, float green, float blue);

}  // namespace zedx
