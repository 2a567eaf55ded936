/*
 * Fills the table of default bindings and switches its mouse part between three presets. The
 * constructor writes the fixed defaults, applyNavigationPreset then writes entries 2 to 6 and the
 * frame key, and displayName reads a parallel array of names. An entry's number is its index in
 * both arrays, so renumbering one means renumbering the other.
 */
#include "app/hot_keys.h"

#include <Qt>

namespace {

constexpr int32_t kShift = Qt::ShiftModifier, kCtrl = Qt::ControlModifier, kAlt = Qt::AltModifier;
constexpr int32_t kLeft = Qt::LeftButton, kRight = Qt::RightButton, kMiddle = Qt::MiddleButton;

// The three presets' seven mouse columns; column k starts navigator mode k - 1.
constexpr int32_t kPresetRows[3][7] = {
    {kMiddle, kAlt | kMiddle, kCtrl | kAlt | kMiddle, kAlt | kRight, -1, -1, kCtrl | kMiddle},
    {kAlt | kMiddle, kAlt | kLeft, kAlt | kRight, -1, -1, -1, kCtrl | kMiddle},
    {kShift | kMiddle, kMiddle, -1, kAlt | kRight, -1, -1, kCtrl | kMiddle},
};

// Slot 0 is null because entry numbers start at 1; the order of the strings is what ties a name to
// its binding.
constexpr const char* kNames[HotKeyTable::kEntries] = {
    nullptr,
    "[M] Change Focus Distance",
    "[M] Change FOV",
    "[M] Dolly Camera Sideways",
    "[M] Orbit Camera",
    "[M] Fine/Smooth Camera Zoom",
    "[M] Roll Camera",
    "Toggle First Person Mode",
    "Toggle Interface",
    "Toggle Fullscreen Mode",
    "Flip Up Axis Z/Y",
    "Play/Pause Animation",
    "Pause Rendering",
    "Make Selection Invisible",
    "Make Selection Visible",
    "Frame Selected/Scene",
    "Toggle Camera Collision",
    "Select Parent",
    "Toggle Camera Recording",
    "Toggle Video Recording",
    "Select",
    "Group Select",
    "Translate",
    "Rotate",
    "Scale",
    "Pick Focus",
    "Undo",
    "Redo",
    "Undo Camera",
    "Redo Camera",
    "Camera Move Forward",
    "Camera Move Backward",
    "Camera Move Left",
    "Camera Move Right",
    "Camera Move Up",
    "Camera Move Down",
    "Camera Move Faster",
    "Camera Ignore Collisions",
    "Camera Pan Up",
    "Camera Pan Down",
    "Camera Pan Left",
    "Camera Pan Right",
    "Level the Camera",
    "Save New Camera",
    "Overwrite Camera",
    "Switch to Home Camera",
    "Switch to Next Camera",
    "Switch to Previous Camera",
};

}  // namespace

// Entries 2 to 6 and 15 stay 0, unbound, until applyNavigationPreset is called. Qt's modifier
// flags lie above its key codes, so both fit in one integer: Ctrl+Z is 0x04000000 | 0x5A =
// 0x0400005A.
HotKeyTable::HotKeyTable() {
  auto& e = entries_;
  e[1] = kCtrl | kAlt | kLeft;
  e[7] = Qt::Key_QuoteLeft;
  e[8] = kCtrl | Qt::Key_QuoteLeft;
  e[9] = kAlt | Qt::Key_Return;
  e[10] = Qt::Key_Y;
  e[11] = Qt::Key_Space;
  e[12] = Qt::Key_Pause;
  e[13] = Qt::Key_V;
  e[14] = kShift | Qt::Key_V;
  e[16] = Qt::Key_C;
  e[17] = kCtrl | Qt::Key_Up;
  e[18] = kCtrl | kShift | Qt::Key_R;
  e[19] = kCtrl | Qt::Key_Backspace;
  e[20] = Qt::Key_Q;
  e[21] = kShift | Qt::Key_Q;
  e[22] = Qt::Key_W;
  e[23] = Qt::Key_E;
  e[24] = Qt::Key_R;
  e[25] = Qt::Key_T;
  e[26] = kCtrl | Qt::Key_Z;
  e[27] = kCtrl | kShift | Qt::Key_Z;
  e[28] = kAlt | Qt::Key_Z;
  e[29] = kAlt | kShift | Qt::Key_Z;
  // W, E and Q are bound twice, here and in entries 20, 22 and 23, so a key code alone does not
  // identify one entry.
  e[30] = Qt::Key_W;
  e[31] = Qt::Key_S;
  e[32] = Qt::Key_A;
  e[33] = Qt::Key_D;
  e[34] = Qt::Key_E;
  e[35] = Qt::Key_Q;
  // A modifier flag with no key code: the binding is the modifier itself.
  e[36] = kShift;
  e[37] = kCtrl;
  e[38] = Qt::Key_Up;
  e[39] = Qt::Key_Down;
  e[40] = Qt::Key_Left;
  e[41] = Qt::Key_Right;
  e[42] = Qt::Key_X;
  e[43] = kCtrl | Qt::Key_K;
  e[44] = kCtrl | kShift | Qt::Key_K;
  e[45] = Qt::Key_Home;
  e[46] = Qt::Key_PageDown;
  e[47] = Qt::Key_PageUp;
}

void HotKeyTable::applyNavigationPreset(int preset) {
  if (preset < 0 || preset > 2) return;
  const int32_t* row = kPresetRows[preset];
  entries_[3] = row[0];
  entries_[4] = row[1];
  entries_[5] = row[2];
  entries_[6] = row[6];
  // Preset 1 already gives Alt+right button to entry 5 through row[2], so entry 2 is unbound there
  // to keep the chord from meaning two things.
  entries_[2] = preset == 1 ? 0 : (kAlt | kRight);
  entries_[kFrameView] = preset == 1 ? Qt::Key_F : Qt::Key_Z;
}

const char* HotKeyTable::displayName(int entry) {
  return entry > 0 && entry < kEntries ? kNames[entry] : nullptr;
}
