// Colours of install descriptions: "RRGGBB" texts held as 0xAABBGGRR words (red in
// the low byte); 0x00FFFFFF means not set.
#pragma once

#include <cstdint>

constexpr uint32_t kColourNotSet = 0xFFFFFF;

// The colour of a hexadecimal "RRGGBB" text with an opacity: none gives 0xFF; "NN%"
// gives NN x 255 / 100 (NN at most 100, 255 when unreadable); any other text is
// hexadecimal, at most 0xFF.
uint32_t parseColourValue(const char* colour, const char* opacity);
