// The small controls: tool groups, the colour swatch, clickable labels, the section
// buttons and the separators.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QSignalSpy>

#include "ui/tesmor_adv_setting_button.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_rollout_button.h"
#include "ui/tesmor_separators.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"
#include "ui/tool_group.h"

namespace {

// Three checkable actions in one group. The group is declared first, so it is destroyed after the
// actions.
struct ToolGroupFixture : ::testing::Test {
  ToolGroup group;
  QAction select{QStringLiteral("Select")};
  QAction move{QStringLiteral("Move")};
  QAction rotate{QStringLiteral("Rotate")};

  void SetUp() override {
    // An action must be checkable before trigger() can change its checked state.
    for (QAction* action : {&select, &move, &rotate}) {
      action->setCheckable(true);
      group.addAction(action);
    }
  }
};

TEST_F(ToolGroupFixture, CheckingOneUnchecksTheOthersSilently) {
  select.trigger();
  // The spies start after select has been checked, so they record only what move's trigger does to
  // it.
  QSignalSpy selectToggled(&select, &QAction::toggled);
  QSignalSpy selectTriggered(&select, &QAction::triggered);
  move.trigger();
  EXPECT_TRUE(move.isChecked());
  EXPECT_FALSE(select.isChecked());
  EXPECT_FALSE(rotate.isChecked());
  // Select did lose its check, so a count of 0 shows that the group unchecks without emitting
  // signals; slots on select would not run.
  EXPECT_EQ(selectToggled.count(), 0);
  EXPECT_EQ(selectTriggered.count(), 0);
}

TEST_F(ToolGroupFixture, UncheckingTheCheckedOneLeavesNone) {
  move.trigger();
  // The second trigger toggles move off again. The group allows this state and does not check
  // another action in its place.
  move.trigger();
  EXPECT_FALSE(select.isChecked());
  EXPECT_FALSE(move.isChecked());
  EXPECT_FALSE(rotate.isChecked());
  EXPECT_EQ(group.actions.size(), 3u);
}

TEST_F(ToolGroupFixture, CheckingFromCodeIsNotATrigger) {
  select.trigger();
  move.setChecked(true);  // toggled, not triggered: the group leaves it
  // Two actions are checked at this point, since exclusivity is applied on trigger alone.
  EXPECT_TRUE(select.isChecked());
  // The next real trigger clears both of them, not just the one triggered last.
  rotate.trigger();
  EXPECT_FALSE(select.isChecked());
  EXPECT_FALSE(move.isChecked());
}

TEST(TesmorColorButton, ReportsAColourOnceAndShowsItEncoded) {
  TesmorColorButton button;
  EXPECT_EQ(button.size(), QSize(20, 20));
  EXPECT_EQ(button.color, QColor(0, 0, 0, 123));
  QSignalSpy changes(&button, &TesmorColorButton::colorChanged);
  const QColor grey = QColor::fromRgbF(0.5, 0.5, 0.5);
  button.setColor(grey);
  // Setting the same colour again must stay silent, hence the single change expected below.
  button.setColor(grey);
  ASSERT_EQ(changes.count(), 1);
  // The signal carries the colour as it was set, not the encoded one used for display.
  EXPECT_EQ(changes.at(0).at(0).value<QColor>(), grey);
  // The colour is linear and the style sheet shows its sRGB encoding: 0.5 becomes about 0.735, and
  // times 255 that is about 187.5, rounded to 188, or bc in hex.
  EXPECT_EQ(button.styleSheet(),
            "QPushButton { outline: none; background-color: #bcbcbc; border-radius: 10 } "
            "QPushButton:!hover { border: 0; }");
  button.show();
  // The centre of the 20 by 20 button lies well inside the rounded corners, so it shows the plain
  // background.
  EXPECT_EQ(button.grab().toImage().pixelColor(10, 10), QColor(0xbc, 0xbc, 0xbc));
}

TEST(TesmorClickableLabel, ClicksOnPressOrOnReleaseAfterAPress) {
  TesmorClickableLabel label(QStringLiteral("<no LUT file>"));
  label.resize(100, 20);
  QSignalSpy clicks(&label, &TesmorClickableLabel::clicked);
  QSignalSpy doubleClicks(&label, &TesmorClickableLabel::doubleClicked);

  // Press mode: Qt's press, release, double click, release give one click, then the
  // double click.
  uitest::doubleClick(&label, QPoint(5, 5));
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(doubleClicks.count(), 1);

  label.clickOnRelease = true;
  clicks.clear();
  uitest::release(&label, QPoint(5, 5));  // no press on it first
  EXPECT_EQ(clicks.count(), 0);
  // In release mode a press only arms the label, and the right button does so as well.
  uitest::press(&label, QPoint(5, 5), Qt::RightButton);
  EXPECT_EQ(clicks.count(), 0);
  uitest::release(&label, QPoint(5, 5), Qt::RightButton);
  EXPECT_EQ(clicks.count(), 1);
}

// Renders the icon at 16 pixels for one state, so that the icon's Off and On pictures can be
// compared as images.
QImage iconImage(const QIcon& icon, QIcon::State state) {
  return icon.pixmap(16, QIcon::Normal, state).toImage();
}

TEST(TesmorRolloutButton, ShowsTheDownArrowWhenOpen) {
  TesmorRolloutButton button;
  EXPECT_TRUE(button.isCheckable());
  EXPECT_TRUE(button.autoRaise());
  EXPECT_EQ(button.maximumHeight(), 16);
  EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  const QImage right = QIcon(QStringLiteral(":/res/icons/right_arrow_blue.svg")).pixmap(16).toImage();
  const QImage down = QIcon(QStringLiteral(":/res/icons/down_arrow_blue.svg")).pixmap(16).toImage();
  // A missing resource would give null images, which compare equal to each other; this and the
  // next check make sure the comparisons below can tell the arrows apart.
  ASSERT_FALSE(right.isNull());
  ASSERT_NE(right, down);
  EXPECT_EQ(iconImage(button.icon(), QIcon::Off), right);
  EXPECT_EQ(iconImage(button.icon(), QIcon::On), down);

  // Painted: the folded arrow is taller than wide, the open one wider than tall.
  button.setText(QStringLiteral("Exposure"));
  button.resize(120, 16);
  button.show();
  // Finds the smallest rectangle around the pixels of exactly the arrow's colour; blended edge
  // pixels do not count. Matches at (4, 2) and (8, 9) would give a box 5 wide and 8 high. With no
  // match the rectangle stays empty.
  auto arrowBounds = [&] {
    const QImage image = button.grab().toImage();
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y) == QColor(0x53, 0xa4, 0xc6)) bounds |= QRect(x, y, 1, 1);
      }
    }
    return bounds;
  };
  const QRect folded = arrowBounds();
  button.setChecked(true);
  const QRect open = arrowBounds();
  // Both arrows must have been found before their proportions mean anything.
  ASSERT_FALSE(folded.isEmpty());
  ASSERT_FALSE(open.isEmpty());
  EXPECT_GT(folded.height(), folded.width()) << folded.width() << "x" << folded.height();
  EXPECT_GT(open.width(), open.height()) << open.width() << "x" << open.height();
}

TEST(TesmorAdvSettingButton, IsASmallCheckableButtonNamingItsSection) {
  TesmorAdvSettingButton button(QStringLiteral("Depth of field"));
  EXPECT_EQ(button.size(), QSize(20, 20));
  EXPECT_EQ(button.minimumSize(), QSize(20, 20));
  // With minimum and maximum both at 20, a layout can neither stretch nor squeeze the button.
  EXPECT_EQ(button.maximumSize(), QSize(20, 20));
  EXPECT_TRUE(button.isCheckable());
  EXPECT_FALSE(button.icon().isNull());
  EXPECT_EQ(button.toolTip(), "<p style='white-space:pre'>Open advanced <b>Depth of field</b> Settings</p>");
}

// The line's pixel is the darkest colour, the one two pixels off it is not.
void expectOneLine(QFrame& separator, QSize size, QPoint onLine, QPoint offLine) {
  // The widget is sized before it is grabbed, so the probe points are coordinates in an image of
  // known size.
  separator.resize(size);
  separator.show();
  const QImage image = separator.grab().toImage();
  EXPECT_EQ(image.pixelColor(onLine), QColor(0x24, 0x24, 0x24));
  EXPECT_NE(image.pixelColor(offLine), QColor(0x24, 0x24, 0x24));
}

TEST(TesmorSeparators, DrawOneDarkLine) {
  TesmorHSeparator horizontal;
  // The line runs along the top row: y = 0 is dark halfway across, while y = 2 is already
  // background.
  expectOneLine(horizontal, QSize(40, 5), QPoint(20, 0), QPoint(20, 2));
  // One pixel of thickness is reserved but no length; the expanding policy lets the layout supply
  // that.
  EXPECT_EQ(horizontal.minimumSize(), QSize(0, 1));
  EXPECT_EQ(horizontal.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  TesmorVSeparator vertical;
  // The same check with the axes swapped: the line is the leftmost column.
  expectOneLine(vertical, QSize(5, 40), QPoint(0, 20), QPoint(2, 20));
  EXPECT_EQ(vertical.minimumSize(), QSize(1, 0));
  EXPECT_EQ(vertical.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

}  // namespace
