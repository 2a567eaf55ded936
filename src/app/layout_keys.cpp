/*
 * Translates key codes and camera-switch entries into layout-independent values with small tables
 * and no stored state.
 */
#include "app/layout_keys.h"

#include <Qt>

namespace {

// The evdev X keycodes of the US layout's letter and digit rows.
struct KeyRow {
  uint32_t firstCode;
  const char* keys;
};
constexpr KeyRow kRows[] = {
    {10, "1234567890"},
    {24, "QWERTYUIOP"},
    {38, "ASDFGHJKL"},
    {52, "ZXCVBNM"},
};

}  // namespace

int32_t layoutIndependentKey(int32_t key, uint32_t scanCode) {
  // Latin characters lie below 256 and Qt's special keys, such as the arrows, start at 0x01000000,
  // so both pass through unchanged.
  if (key < 256 || key > 0xFFFFFF) return key;
  for (const KeyRow& row : kRows) {
    // Keycodes run consecutively along a row: scan code 26 is 24 + 2, which gives 'E'.
    for (uint32_t i = 0; row.keys[i]; ++i)
      if (row.firstCode + i == scanCode) return row.keys[i];
  }
  return key;
}

int32_t digitOfKey(int32_t key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
  switch (key) {
    case Qt::Key_Exclam: return 1;
    case Qt::Key_At: return 2;
    case Qt::Key_NumberSign: return 3;
    case Qt::Key_Dollar: return 4;
    case Qt::Key_Percent: return 5;
    case Qt::Key_AsciiCircum: return 6;
    case Qt::Key_Ampersand: return 7;
    case Qt::Key_Asterisk: return 8;
    case Qt::Key_ParenLeft: return 9;
    case Qt::Key_ParenRight: return 0;
    default: return -1;
  }
}

int32_t switchedCameraIndex(int entry, int current, int count) {
  if (count <= 0) return -1;
  switch (entry) {
    case 45: return 0;
    case 46: return ((current + 1) % count + count) % count;
    // C++ keeps the sign in a remainder, hence the added count: from camera 0 of 3, (-1 + 3) % 3 =
    // 2.
    case 47: return ((current - 1) % count + count) % count;
    default: return -1;
  }
}
