/*
 * Exercises the numeric field with simulated mouse, wheel and key events, and its text repair by
 * direct calls as well. The drag tests share one pattern: press inside, move just outside so that
 * the drag begins, then move in global coordinates and compare the value with the pixels
 * travelled. The wrap tests compute their distances from the box's own wrap lines, so they do not
 * assume a screen size. A last group puts the fields in a scroll area to see who gets the wheel.
 */
#include "ui/tesmor_spin_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "ui/tesmor_combo_box.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// Presses inside the box and leaves it upwards, which starts the drag without a change.
template <typename Box>
QPoint startDrag(Box& box) {
  uitest::press(&box, QPoint(5, box.height() / 2));
  const QPoint outside = box.mapToGlobal(QPoint(5, -3));
  // The move ends 3 pixels above the box. It sets the position from which the next move is
  // measured, so callers must go on from the returned point for their pixel counts to be right.
  uitest::moveGlobal(&box, outside, Qt::LeftButton);
  EXPECT_TRUE(box.dragging);
  return outside;
}

// An integer box with room to drag both ways, shown with its corner at `at`.
void showWideBox(TesmorIntSpinBox& box, QPoint at) {
  // Wide enough that dragging across the screen at one unit per pixel does not reach a limit and
  // hide a wrong count.
  box.setRange(-100000, 100000);
  box.setValue(0);
  box.resize(80, 24);
  box.move(at);
  box.show();
}

TEST(TesmorSpinBox, StartsAsTheFieldsOfThePanels) {
  TesmorDoubleSpinBox box;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(box.decimals(), 3);
  EXPECT_EQ(box.focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(box.contextMenuPolicy(), Qt::PreventContextMenu);
  EXPECT_EQ(box.locale(), QLocale::c());
  EXPECT_EQ(box.wrapTop, area.top() + 8);
  EXPECT_EQ(box.wrapBottom, area.bottom() - 8);
  // Uses the same float factor as the constructor, so both sides are cut to a whole number alike.
  EXPECT_EQ(box.maxJump, static_cast<int>((box.wrapBottom - box.wrapTop) * 0.8f));
  TesmorIntSpinBox whole;
  EXPECT_EQ(whole.defaultValue, 0);
}

TEST(TesmorSpinBox, DragChangesOneSingleStepPerPixel) {
  struct Case {
    const char* what;
    double step;
    double start;
    int pixelsUp;  // in steps of at most 10 pixels
    double expected;
  };
  // The value is start + step * pixels: 100 + 4 * 10 = 140, and 0.5 - 0.001 * 25 = 0.475. Forty
  // pixels down would give 100 - 160 = -60, which the range stops at 0.
  const Case cases[] = {
      {"step 4, 10 up", 4, 100, 10, 140},
      {"step 4, 10 down", 4, 100, -10, 60},
      {"step 4, clamped at the bottom", 4, 100, -40, 0},
      {"step 0.001, 10 up", 0.001, 0.5, 10, 0.51},
      {"step 0.001, 25 down", 0.001, 0.5, -25, 0.475},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TesmorDoubleSpinBox box;
    box.setRange(0, 1000);
    box.setSingleStep(c.step);
    box.setValue(c.start);
    box.show();
    QPoint global = startDrag(box);
    EXPECT_DOUBLE_EQ(box.value(), c.start);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeVerCursor);
    // Sent in parts, 25 pixels as 10, 10 and 5, so the moves have to add up; small parts also stay
    // below the jump limit.
    for (int left = c.pixelsUp; left != 0;) {
      const int part = left > 0 ? std::min(left, 10) : std::max(left, -10);
      // Up is towards smaller y, so a positive count is subtracted.
      global.ry() -= part;
      uitest::moveGlobal(&box, global, Qt::LeftButton);
      left -= part;
    }
    EXPECT_NEAR(box.value(), c.expected, 1e-9);
    uitest::release(&box, box.mapFromGlobal(global));
    EXPECT_FALSE(box.dragging);
    // Null means the drag took its cursor off the application's stack. One left behind would also
    // spoil the next case.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
}

TEST(TesmorSpinBox, IntegerFieldDragsInWholeSteps) {
  TesmorIntSpinBox box;
  box.setRange(128, 16384);
  box.setSingleStep(4);
  box.setValue(1280);
  box.show();
  QPoint global = startDrag(box);
  global.ry() -= 10;
  uitest::moveGlobal(&box, global, Qt::LeftButton);
  // 1280 + 4 * 10 = 1320.
  EXPECT_EQ(box.value(), 1320);
  uitest::release(&box, box.mapFromGlobal(global));
}

TEST(TesmorSpinBox, MovesInsideTheBoxDoNotDrag) {
  TesmorIntSpinBox box;
  box.setRange(0, 100);
  box.setValue(50);
  box.resize(80, 24);
  box.show();
  uitest::press(&box, QPoint(5, 12));
  // The button is held and the pointer moves 10 pixels, but (5, 2) is still within the 80 by 24
  // box, so the press may yet be a click or a text selection.
  uitest::move(&box, QPoint(5, 2), Qt::LeftButton);
  EXPECT_FALSE(box.dragging);
  EXPECT_EQ(box.value(), 50);
  uitest::release(&box, QPoint(5, 2));
  // Without a press nothing drags either.
  uitest::move(&box, QPoint(5, -40));
  EXPECT_FALSE(box.dragging);
}

TEST(TesmorSpinBox, DragFromTheTextFieldWorksToo) {
  TesmorIntSpinBox box;
  box.setRange(0, 1000);
  box.setValue(500);
  box.resize(80, 24);
  box.show();
  QLineEdit* field = box.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  // Events go to the inner text field in its own coordinates; the box sees them through its event
  // filter. Seven pixels at the default step of 1 then give 507.
  uitest::press(field, QPoint(3, field->height() / 2));
  QPoint global = box.mapToGlobal(QPoint(5, -3));
  uitest::moveGlobal(field, global, Qt::LeftButton);
  global.ry() -= 7;
  uitest::moveGlobal(field, global, Qt::LeftButton);
  EXPECT_EQ(box.value(), 507);
  uitest::release(field, field->mapFromGlobal(global));
  EXPECT_FALSE(box.dragging);
}

TEST(TesmorSpinBox, CursorWrapsAtTheBottomAndTheValueKeepsFalling) {
  TesmorIntSpinBox box;
  showWideBox(box, QPoint(100, 100));
  QPoint global = startDrag(box);
  const int startY = global.y();
  int travelled = 0;
  // Stops while the next step of 50 would reach the wrap line, so none of these moves wraps. At
  // most 50 pixels are then left for the single move that does.
  while (global.y() + 50 < box.wrapBottom) {
    global.ry() += 50;
    travelled += 50;
    uitest::moveGlobal(&box, global, Qt::LeftButton);
  }
  EXPECT_EQ(box.value(), -travelled);
  // Onto the wrap line: the cursor reappears 8 pixels below the top.
  const int last = box.wrapBottom - global.y();
  global.setY(box.wrapBottom);
  uitest::moveGlobal(&box, global, Qt::LeftButton);
  travelled += last;
  EXPECT_EQ(QCursor::pos(), QPoint(global.x(), box.wrapTop));
  // The move that wraps counts in full up to the line, while the cursor's own leap to the top adds
  // nothing.
  EXPECT_EQ(box.value(), -travelled);
  EXPECT_EQ(box.lastGlobalPos.y(), box.wrapTop);
  // The window system's next move comes from there: no jump, the value goes on falling.
  uitest::moveGlobal(&box, QPoint(global.x(), box.wrapTop + 5), Qt::LeftButton);
  EXPECT_EQ(box.value(), -(travelled + 5));
  EXPECT_GT(startY, box.wrapTop);
  uitest::release(&box, QPoint(5, 5));
}

TEST(TesmorSpinBox, CursorWrapsAtTheTopGoingUp) {
  TesmorIntSpinBox box;
  showWideBox(box, QPoint(100, 40));
  QPoint global = startDrag(box);
  // With a wrap line at y 8 and the box's top at 40, the drag starts at 37 and this is 29 pixels.
  const int up = global.y() - box.wrapTop;
  global.setY(box.wrapTop);
  uitest::moveGlobal(&box, global, Qt::LeftButton);
  EXPECT_EQ(box.value(), up);
  EXPECT_EQ(QCursor::pos(), QPoint(global.x(), box.wrapBottom));
  // Three pixels above the bottom line are three more upwards, as lastGlobalPos was moved to that
  // line by the wrap.
  uitest::moveGlobal(&box, QPoint(global.x(), box.wrapBottom - 3), Qt::LeftButton);
  EXPECT_EQ(box.value(), up + 3);
  uitest::release(&box, QPoint(5, 5));
}

TEST(TesmorSpinBox, IgnoresAJumpOfMaxJumpPixels) {
  TesmorIntSpinBox box;
  showWideBox(box, QPoint(100, 100));
  QPoint global = startDrag(box);
  // A move of exactly maxJump is already too large. It changes neither the value nor the last
  // position, so the next move, one pixel shorter, is measured from the same point and counts in
  // full.
  uitest::moveGlobal(&box, global + QPoint(0, box.maxJump), Qt::LeftButton);
  EXPECT_EQ(box.value(), 0);
  EXPECT_EQ(box.lastGlobalPos, global);
  uitest::moveGlobal(&box, global + QPoint(0, box.maxJump - 1), Qt::LeftButton);
  EXPECT_EQ(box.value(), -(box.maxJump - 1));
  uitest::release(&box, QPoint(5, 5));
}

TEST(TesmorSpinBox, WrappingBoxDragsRoundItsRange) {
  TesmorDoubleSpinBox box;
  box.setRange(0, 360);
  box.setSingleStep(10);
  box.setWrapping(true);
  box.setValue(350);
  box.move(100, 200);  // clear of the wrap lines
  box.show();
  QPoint global = startDrag(box);
  // Three pixels at step 10 make 350 + 30 = 380, one range of 360 too high. The later move of 6
  // down leaves -3 pixels since the start, 350 - 30 = 320, which needs no wrapping.
  global.ry() -= 3;  // +30: past 360 round to 20
  uitest::moveGlobal(&box, global, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(box.value(), 20);
  global.ry() += 6;  // -30 from the start: 320
  uitest::moveGlobal(&box, global, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(box.value(), 320);
  uitest::release(&box, QPoint(5, 5));
}

TEST(TesmorSpinBox, RightClickRestoresTheDefault) {
  TesmorDoubleSpinBox box;
  box.setRange(0, 10);
  // Set apart from the value: setValue(7) does not alter what a right click restores.
  box.defaultValue = 2.5;
  box.setValue(7);
  box.show();
  uitest::click(&box, QPoint(5, 5), Qt::RightButton);
  EXPECT_DOUBLE_EQ(box.value(), 2.5);
  box.setValue(7);
  // The same click on the text field, which takes the other way in, through the event filter.
  uitest::click(box.findChild<QLineEdit*>(), QPoint(3, 3), Qt::RightButton);
  EXPECT_DOUBLE_EQ(box.value(), 2.5);
}

TEST(TesmorSpinBox, ValidateRepairsWhatTheUserMeant) {
  struct Case {
    const char* what;
    double maximum;
    const char* suffix;
    double shown;
    const char* input;
    QValidator::State state;
    const char* result;
  };
  // The shown value matters for the deleted point: "45000 deg" is cut to "45 deg" because a point
  // put back gives the shown "45.000 deg". "450 deg" does not match it that way, and 450 is above
  // 90, so it is refused with its text unchanged. One decimal too many is dropped, not rounded,
  // and two are refused.
  const Case cases[] = {
      {"comma as the point", 10, "", 1, "1,5", QValidator::Acceptable, "1.5"},
      {"comma before the point", 10, "", 1, "1,.5", QValidator::Acceptable, "1.5"},
      {"a fourth decimal", 10, "", 2.5, "2.5001", QValidator::Acceptable, "2.500"},
      {"a fourth decimal after a comma", 10, "", 2.5, "2,5009", QValidator::Acceptable, "2.500"},
      {"the point deleted", 90, " deg", 45, "45000 deg", QValidator::Acceptable, "45 deg"},
      {"two digits too many", 10, "", 2.5, "2.50012", QValidator::Invalid, "2.50012"},
      {"letters", 10, "", 1, "1x", QValidator::Invalid, "1x"},
      {"plain input passes", 10, "", 1, "3.25", QValidator::Acceptable, "3.25"},
      {"out of range digits", 90, " deg", 45, "450 deg", QValidator::Invalid, "450 deg"},
  };
  for (const Case& c : cases) {
    TesmorDoubleSpinBox box;
    box.setRange(0, c.maximum);
    box.setSuffix(QString::fromLatin1(c.suffix));
    box.setValue(c.shown);
    QString input = QString::fromLatin1(c.input);
    // The cursor starts at the end of the input, so a repair that shortens the text has to pull it
    // back; the last check of the loop covers this.
    int pos = input.size();
    EXPECT_EQ(box.validate(input, pos), c.state) << c.what;
    EXPECT_EQ(input, c.result) << c.what;
    EXPECT_LE(pos, input.size()) << c.what;
  }
}

TEST(TesmorSpinBox, DeletingThePointByKeyDropsTheFraction) {
  TesmorDoubleSpinBox box;
  box.setRange(0, 90);
  box.setSuffix(QStringLiteral(" deg"));
  box.setValue(45);
  box.show();
  QLineEdit* field = box.findChild<QLineEdit*>();
  ASSERT_EQ(field->text(), "45.000 deg");
  // Position 3 is just behind the point of "45.000 deg", so Backspace removes the point alone. The
  // field then holds "45000 deg", which must not be read as forty-five thousand.
  field->setCursorPosition(3);
  QTest::keyClick(&box, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), "45 deg");
  EXPECT_DOUBLE_EQ(box.value(), 45);
}

TEST(TesmorSpinBox, TypingACommaGivesTheDecimal) {
  TesmorDoubleSpinBox box;
  box.setRange(0, 10);
  box.show();
  // Selects the shown number so that the typed keys replace it instead of being inserted into it.
  box.findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(&box, QStringLiteral("1,5"));
  EXPECT_DOUBLE_EQ(box.value(), 1.5);
}

// A tall panel in a scroll area with a spin box and a combo box at its top.
struct ScrollPanelFixture : ::testing::Test {
  QScrollArea area;
  QWidget* panel = new QWidget;
  TesmorIntSpinBox* spin = new TesmorIntSpinBox;
  TesmorDoubleSpinBox* fraction = new TesmorDoubleSpinBox;
  TesmorComboBox* combo = new TesmorComboBox;

  void SetUp() override {
    // The layout makes the three fields children of the panel, and setWidget() below hands the
    // panel to the scroll area, so the plain pointers need no delete.
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(spin);
    layout->addWidget(fraction);
    layout->addWidget(combo);
    // Makes the panel far taller than the 150 pixel high area, so there is something to scroll.
    layout->addSpacing(2000);
    spin->setRange(0, 100);
    spin->setValue(50);
    fraction->setValue(0.5);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    combo->setCurrentIndex(1);
    area.setWidget(panel);
    area.resize(200, 150);
    area.show();
    // Lets pending layout and resize events run, so the scroll bar has its range before a test
    // turns the wheel.
    QApplication::processEvents();
  }

  int scrolled() const { return area.verticalScrollBar()->value(); }
};

TEST_F(ScrollPanelFixture, WheelOverASpinBoxScrollsThePanel) {
  // Even a focused box must leave the wheel to the panel.
  spin->setFocus();
  // 120 is one notch of a usual wheel, and a negative delta scrolls down.
  uitest::wheel(spin, QPoint(5, 5), -120);
  EXPECT_EQ(spin->value(), 50);
  EXPECT_GT(scrolled(), 0);
  const int after = scrolled();
  // Starts at the inner text field, so the event has to pass through the box to reach the scroll
  // area.
  uitest::wheel(fraction->findChild<QLineEdit*>(), QPoint(3, 3), -120);
  EXPECT_DOUBLE_EQ(fraction->value(), 0.5);
  EXPECT_GT(scrolled(), after);
}

TEST_F(ScrollPanelFixture, ComboBoxTakesTheWheelOnlyWithCtrl) {
  uitest::wheel(combo, QPoint(5, 5), -120);
  EXPECT_EQ(combo->currentIndex(), 1);
  const int after = scrolled();
  // Proves that the wheel went to the panel and was not simply lost.
  EXPECT_GT(after, 0);
  uitest::wheel(combo, QPoint(5, 5), -120, Qt::ControlModifier);
  EXPECT_EQ(combo->currentIndex(), 2);
  // With Ctrl the combo box keeps the event: the item moves on by one and the panel stays where it
  // was.
  EXPECT_EQ(scrolled(), after);
}

}  // namespace
