// Which property edits go on the camera undo stack: the camera panel's lens, tilt,
// exposure and depth-of-field values and the walk navigation's speed, height, gravity and
// tolerance. Every other property, the exposure mode and the white balance included,
// goes on the scene stack.
#pragma once

#include <span>
#include <string_view>

std::span<const char* const> cameraStackProperties();
bool isCameraStackProperty(std::string_view key);
