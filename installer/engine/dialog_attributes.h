// Attribute readers shared by the dialog, theme and trigger readers of the install
// description.
#pragma once

#include <cstdint>

#include "system/zutils/hash_map.h"

class PXML;
class PConsole;

// Absent: not set; "Group:NAME" (ignoring case): that custom group's colour, not set
// when there is none; any other text a hexadecimal "RRGGBB" with the opacity.
uint32_t parseThemeColour(const ZUtils::HashMap<uint32_t>& groups, const char* text, const char* opacity);
// "Normal" 1, "Light" 2, "Bold" 3 (exact); anything else 0.
int32_t parseFontWeight(const char* text);

// The attributes of one element of the description, with the readers' conventions:
// integers read like atoi, strict integers with a warning when they are not one.
class ElementAttributes {
 public:
  ElementAttributes(const PXML& description, int32_t element, PConsole* log)
      : description_(description), element_(element), log_(log) {}
  const char* text(const char* name) const;
  // atoi of the text, or the fallback when absent.
  int32_t integer(const char* name, int32_t fallback) const;
  // The whole text as a base-10 number with an optional sign; otherwise the warning
  // and the fallback.
  int32_t strictInteger(const char* name, int32_t fallback) const;
  // Copies the text (empty when absent) into a buffer of the given size.
  void copy(const char* name, char* buffer, int size) const;

 private:
  const PXML& description_;
  int32_t element_;
  PConsole* log_;
};
