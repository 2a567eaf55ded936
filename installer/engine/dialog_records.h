// The user-interface half of the install description in memory: dialogs with their
// fields, static elements, buttons, tasks, sub-dialogs and triggers, the colour theme
// and the UI configuration. The front ends read them through the installer's getters.
#pragma once

#include <cstdint>

#include "engine/colour_value.h"
#include "engine/dlg_condition.h"
#include "engine/trigger_desc.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

// Position, font and colours of a field, static element or button.
struct ElementLayout {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t styleFlags = 0;  // buttons: Exit 2, Iconize 4, Back 8
  int32_t fontSize = -1;   // -1: the interface's default
  int32_t fontWeight = 0;  // 0 default, 1 Normal, 2 Light, 3 Bold
  int32_t hAlign = 0;      // 0 none, 20 left, 22 center, 23 right
  int32_t vAlign = 0;      // 0 none, 21 top, 22 center, 24 bottom
  uint32_t colours[8] = {kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet,
                         kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet};
  int32_t alignPositionX = 0;  // fields only
};

struct StaticElementDesc {
  StaticElementDesc() = default;
  StaticElementDesc(const StaticElementDesc& other) { *this = other; }
  StaticElementDesc& operator=(const StaticElementDesc& other);
  ~StaticElementDesc();

  int32_t kind = 0;  // Text 10, Image 11, HLine 12, ... PlainEditText 20
  char name[200] = {};
  char condition[512] = {};
  char details[512] = {};
  char* text = nullptr;  // an owned copy of the element's text, null when it has none
  ElementLayout layout;
};

struct FieldDesc {
  char label[200] = {};
  char variable[200] = {};  // the installer variable the field edits
  int32_t kind = 0;         // Directory 30, CheckBox 31, ... TextWithLinks 40
  char content[512] = {};
  char condition[512] = {};
  char description[512] = {};
  char enable[512] = {};
  char validationVariable[512] = {};
  ZUtils::RefString tooltip;
  ZUtils::RefString style;
  ElementLayout layout;
};

struct ButtonDesc {
  static constexpr int32_t kNavigates = 0x01;
  static constexpr int32_t kHasAction = 0x02;
  static constexpr int32_t kLinkStyle = 0x04;
  static constexpr int32_t kDisableable = 0x08;
  static constexpr int32_t kDefault = 0x10;

  char caption[200] = {};
  char condition[512] = {};
  char enableCondition[512] = {};
  char action[2048] = {};
  int32_t dialogShift = 0;  // negative: back
  int32_t buttonFlags = 0;
  ElementLayout layout;
};

struct TaskDesc {
  int32_t state = 0;
  char name[200] = {};
  char currentLabel[512] = {};
  char finishLabel[512] = {};
  char unreachedLabel[512] = {};
  char showCondition[512] = {};
  char enableCondition[512] = {};
};

struct InstallDialog {
  // kindFlags bits, from the Special keywords.
  static constexpr int32_t kBadFinish = 0x01;
  static constexpr int32_t kHasSubDialogs = 0x02;
  static constexpr int32_t kAutoNext = 0x04;
  static constexpr int32_t kFinish = 0x08;
  static constexpr int32_t kWeakCondition = 0x10;
  static constexpr int32_t kBusy = 0x20;
  static constexpr int32_t kAutomated = 0x40;
  static constexpr int32_t kNoCaption = 0x80;

  InstallDialog() = default;
  InstallDialog(const InstallDialog& other) { assign(other); }
  InstallDialog& operator=(const InstallDialog& other) {
    if (this != &other) assign(other);
    return *this;
  }
  // Moving takes the tables over instead of copying every record.
  InstallDialog(InstallDialog&& other) noexcept { take(other); }
  InstallDialog& operator=(InstallDialog&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  // Copies every field; the condition object and the texts are shared. The copied
  // tables hold exactly their records.
  void assign(const InstallDialog& other);

  char name[200] = {};
  int32_t elementIndex = 0;
  int32_t width = 760;
  int32_t height = 520;
  uint32_t backgroundColour = kColourNotSet;
  uint32_t foregroundColour = kColourNotSet;
  int32_t kindFlags = 0;
  DlgConditionRef dialogCondition;
  char condition[512] = {};
  ZUtils::RefString autoCondition;
  ZUtils::RefString installerAlias;
  ZE::Table<FieldDesc> fields{16};
  ZE::Table<StaticElementDesc> staticElements{16};
  ZE::Table<ButtonDesc> buttons{16};
  ZE::Table<TaskDesc> tasks{16};
  ZE::Table<InstallDialog> subDialogs{16};
  ZE::Table<TriggerDesc> triggers{16};
  ZE::Table<ZUtils::RefString> retain{100};

 private:
  // The scalars, the texts and the shared condition.
  void copyOwnFields(const InstallDialog& other);
  void take(InstallDialog& other);
};

// The ColourTheme values, by key.
struct ThemeColours {
  static constexpr int kCount = 30;
  // The keys in slot order.
  static const char* const kKeys[kCount];
  uint32_t colours[kCount] = {kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet,
                              kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet,
                              kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet,
                              kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet,
                              kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet,
                              kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet, kColourNotSet};
};

// The UIConfiguration values; the versions choose the look of the window front end's
// controls.
struct DialogStyleSettings {
  int32_t frameless = 0;
  int32_t dialogButtonsVersion = 0;
  int32_t linkButtonsVersion = 0;
  int32_t checkBoxVersion = 0;
  int32_t progressBarVersion = 0;
  int32_t radioButtonVersion = 0;
  int32_t directoryFieldVersion = 0;
};

struct DialogColours {
  uint32_t background = kColourNotSet;
  uint32_t foreground = kColourNotSet;
};
