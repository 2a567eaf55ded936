/*
 * Turns a table of colour roles into a QPalette. The named colours fill the table, makeUiPalette()
 * writes it over a copy of the palette it is given, and uiPalette() keeps one such result for the
 * rest of the process.
 */
#include "ui/ui_palette.h"

#include <QGuiApplication>

#include <array>

QColor uiColor(UiColor color) {
  switch (color) {
    case UiColor::Darkest:
      return QColor(36, 36, 36);
    case UiColor::Panel:
      return QColor(48, 48, 48);
    case UiColor::Button:
      return QColor(64, 64, 64);
    case UiColor::Light:
      return QColor(71, 71, 71);
    case UiColor::Text:
      return QColor(194, 197, 201);
    case UiColor::Grey:
      return QColor(136, 136, 136);
    case UiColor::Highlight:
      return QColor(122, 183, 210);
    case UiColor::Accent:
      return QColor(83, 164, 198);
  }
  // Reached by a value outside the enumeration, and gives an invalid QColor. With no default label
  // the compiler can warn about an enumerator without a case.
  return QColor();
}

QPalette makeUiPalette(const QPalette& base) {
  struct RoleColors {
    QPalette::ColorRole role;
    QColor enabled;  // the Active and Inactive groups
    QColor disabled;
  };
  const QColor black(0, 0, 0);
  // The 15 must match the rows. With fewer rows the rest would be value-initialised, and role 0 is
  // WindowText, so the first row's colours would be overwritten. More rows do not compile.
  const std::array<RoleColors, 15> roles{{
      {QPalette::WindowText, uiColor(UiColor::Text), uiColor(UiColor::Grey)},
      {QPalette::Button, uiColor(UiColor::Button), uiColor(UiColor::Button)},
      {QPalette::Light, uiColor(UiColor::Light), uiColor(UiColor::Light)},
      {QPalette::Dark, uiColor(UiColor::Darkest), uiColor(UiColor::Darkest)},
      {QPalette::Mid, uiColor(UiColor::Panel), uiColor(UiColor::Panel)},
      {QPalette::Text, uiColor(UiColor::Text), uiColor(UiColor::Grey)},
      {QPalette::BrightText, uiColor(UiColor::Text), uiColor(UiColor::Grey)},
      {QPalette::Base, uiColor(UiColor::Panel), uiColor(UiColor::Panel)},
      {QPalette::Window, uiColor(UiColor::Panel), uiColor(UiColor::Panel)},
      {QPalette::Highlight, uiColor(UiColor::Highlight), uiColor(UiColor::Highlight)},
      {QPalette::HighlightedText, black, black},
      {QPalette::AlternateBase, uiColor(UiColor::Accent), uiColor(UiColor::Accent)},
      {QPalette::ToolTipBase, uiColor(UiColor::Highlight), uiColor(UiColor::Highlight)},
      {QPalette::ToolTipText, black, black},
      {QPalette::PlaceholderText, uiColor(UiColor::Grey), uiColor(UiColor::Grey)},
  }};
  QPalette palette = base;
  for (const RoleColors& entry : roles) {
    // Disabled differs from the other two groups in WindowText, Text and BrightText, which turn
    // grey.
    palette.setColor(QPalette::Active, entry.role, entry.enabled);
    palette.setColor(QPalette::Inactive, entry.role, entry.enabled);
    palette.setColor(QPalette::Disabled, entry.role, entry.disabled);
  }
  return palette;
}

const QPalette& uiPalette() {
  static QPalette palette;
  static bool filled = false;
  if (!filled) {
    // Assigned into the static object, so references handed out stay valid.
    palette = makeUiPalette(QGuiApplication::palette());
    filled = true;
  }
  return palette;
}
