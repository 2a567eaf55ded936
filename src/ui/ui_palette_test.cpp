/*
 * Checks the colour scheme against literal colour names, then two colour conversions. The palette
 * tests build on markedBase(), whose colours do not occur in the scheme, so a role that was
 * wrongly set or wrongly left alone shows up. The conversion tests compare linearToSrgbColor() and
 * normalizeColorIntensity() with worked values.
 */
#include "ui/ui_palette.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/color_conversion.h"
#include "ui/testing/qt_printers.h"

namespace {

// Colours are kept as text so that they are compared with QColor::name() and not with uiColor(),
// which would repeat a wrong value on both sides.
struct RoleCase {
  QPalette::ColorRole role;
  const char* enabled;
  const char* disabled;
};

// The scheme as the program shows it, role by role.
const RoleCase kRoles[] = {
    {QPalette::WindowText, "#c2c5c9", "#888888"},
    {QPalette::Button, "#404040", "#404040"},
    {QPalette::Light, "#474747", "#474747"},
    {QPalette::Dark, "#242424", "#242424"},
    {QPalette::Mid, "#303030", "#303030"},
    {QPalette::Text, "#c2c5c9", "#888888"},
    {QPalette::BrightText, "#c2c5c9", "#888888"},
    {QPalette::Base, "#303030", "#303030"},
    {QPalette::Window, "#303030", "#303030"},
    {QPalette::Highlight, "#7ab7d2", "#7ab7d2"},
    {QPalette::HighlightedText, "#000000", "#000000"},
    {QPalette::AlternateBase, "#53a4c6", "#53a4c6"},
    {QPalette::ToolTipBase, "#7ab7d2", "#7ab7d2"},
    {QPalette::ToolTipText, "#000000", "#000000"},
    {QPalette::PlaceholderText, "#888888", "#888888"},
};

// A base whose every colour is one of its own, so that any role the scheme set or left
// shows which.
QPalette markedBase() {
  QPalette base;
  for (int group = 0; group < 3; ++group) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      // Red tells the role and green the group: Link, role 14, in the Disabled group, 1, becomes
      // (24, 101, 7). No scheme colour has a blue of 7.
      base.setColor(static_cast<QPalette::ColorGroup>(group), static_cast<QPalette::ColorRole>(role),
                    QColor(10 + role, 100 + group, 7));
    }
  }
  return base;
}

TEST(UiPalette, SetsTheSchemeRolesInEveryGroup) {
  const QPalette palette = makeUiPalette(markedBase());
  for (const RoleCase& c : kRoles) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(palette.color(QPalette::Active, c.role).name(), c.enabled);
    EXPECT_EQ(palette.color(QPalette::Inactive, c.role).name(), c.enabled);
    EXPECT_EQ(palette.color(QPalette::Disabled, c.role).name(), c.disabled);
  }
}

TEST(UiPalette, LeavesUnlistedRolesAsTheBaseHasThem) {
  const QPalette base = markedBase();
  const QPalette palette = makeUiPalette(base);
  // These are the roles missing from kRoles; a role added to the scheme moves from here to that
  // table.
  for (QPalette::ColorRole role :
       {QPalette::Midlight, QPalette::Shadow, QPalette::ButtonText, QPalette::Link, QPalette::LinkVisited}) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      EXPECT_EQ(palette.color(group, role), base.color(group, role)) << role << " in group " << group;
    }
  }
}

TEST(UiPalette, IsBuiltOnceAndKeptWhenTheApplicationPaletteChanges) {
  const QPalette& first = uiPalette();
  // A copy, because first and second are meant to be one object, and comparing that with itself
  // would prove nothing.
  const QPalette before = first;
  const QPalette application = QApplication::palette();
  QApplication::setPalette(markedBase());
  const QPalette& second = uiPalette();
  // Put back before the checks, so that later tests find the application palette as it was. A
  // rebuilt palette would carry markedBase()'s colours in its unlisted roles and differ from the
  // copy.
  QApplication::setPalette(application);
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(second == before);
  EXPECT_EQ(second.color(QPalette::Highlight).name(), "#7ab7d2");
}

TEST(LinearToSrgbColor, EncodesEachChannel) {
  struct Case {
    double linear;
    double shown;
  };
  // Both sides of the linear segment's end, the middle and the ends.
  for (const Case c : {Case{0.0031308, 0.04045}, Case{0.5, 0.7354}, Case{0.0, 0.0}, Case{1.0, 1.0},
                       Case{0.001, 0.01292}, Case{0.18, 0.4614}}) {
    // Red alone varies. Green at 0 and blue at 1 are fixed points of the curve, so a change in
    // either means that channels were mixed. Below the segment's end the curve is a factor: 0.001
    // * 12.92 = 0.01292.
    const QColor shown = linearToSrgbColor(QColor::fromRgbF(c.linear, 0.0, 1.0));
    EXPECT_NEAR(shown.redF(), c.shown, 2e-4) << c.linear;
    EXPECT_NEAR(shown.greenF(), 0.0, 1e-6);
    EXPECT_NEAR(shown.blueF(), 1.0, 1e-6);
  }
}

TEST(LinearToSrgbColor, IsOpaque) {
  EXPECT_EQ(linearToSrgbColor(QColor::fromRgbF(0.2, 0.4, 0.6, 0.1)).alpha(), 255);
}

TEST(NormalizeColorIntensity, DividesByTheLargestChannelAboveOne) {
  struct Case {
    float r, g, b;
    QColor color;
    float multiplier;
  };
  // In the second row the largest channel is 4, so 4, 2, 1 become 1, 0.5, 0.25 and then 255, 127,
  // 63, as 0.5 * 255 = 127.5 is truncated. The third row gives the same colour, and the multiplier
  // alone tells them apart. Black keeps the multiplier 1, with no division by zero.
  const Case cases[] = {
      {0.5f, 0.25f, 1.0f, QColor(127, 63, 255), 1.0f},  // nothing above 1: truncated bytes
      {4.0f, 2.0f, 1.0f, QColor(255, 127, 63), 4.0f},
      {2.0f, 1.0f, 0.5f, QColor(255, 127, 63), 2.0f},
      {-0.5f, 0.5f, 0.0f, QColor(0, 127, 0), 1.0f},  // negative channels show as 0
      {0.0f, 0.0f, 0.0f, QColor(0, 0, 0), 1.0f},
  };
  for (const Case& c : cases) {
    const NormalizedColor result = normalizeColorIntensity(c.r, c.g, c.b);
    EXPECT_EQ(result.color, c.color) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(result.color.alpha(), 255);
    EXPECT_FLOAT_EQ(result.multiplier, c.multiplier);
  }
}

}  // namespace
