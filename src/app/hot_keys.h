// The application's 47 key and mouse bindings. Entries 1 to 6 are mouse bindings
// (modifier flags with Qt's button flags: left 1, right 2, middle 4); entries 7 to 47
// are keys with modifiers, which the window shows on the menu actions bound to them.
// -1 and 0 mean unbound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class HotKeyTable {
 public:
  static constexpr int kEntries = 48;
  // The first key entry the window shows on its menus.
  static constexpr int kFirstMenuEntry = 7;

  // Entry 15 (frame selected or scene), the one key that follows the preset.
  static constexpr int kFrameView = 15;

  HotKeyTable();

  // The preset's mouse bindings (entries 2 to 6) and the frame key (15); a preset other
  // than 0, 1 or 2 leaves the table as it is. The caller skips this in first-person and
  // FPS navigation modes.
  void applyNavigationPreset(int preset);

  int32_t operator[](int entry) const { return entries_[std::size_t(entry)]; }
  // The translatable display name of an entry (null for 0).
  static const char* displayName(int entry);

 private:
  std::array<int32_t, kEntries> entries_{};
};
