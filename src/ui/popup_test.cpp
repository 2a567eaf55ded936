// The popup base: where a popup opens, the tool dialog's closing, dragging and
// deleting, and the aspect wrapper's stretch factors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/aspect_ratio_widget.h"
#include "ui/place_popup_beside.h"
#include "ui/tesmor_slider.h"
#include "ui/tesmor_tool_dialog.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// deleteLater posts a DeferredDelete event, and without a running event loop nothing delivers it.
// Sending these events for all receivers makes a pending deletion take effect before the next
// check.
void deleteLaterNow() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With an anchor of 30 x 20 and a popup of 100 x 60, the plain offset is (30, 20), and the flipped
// one is -(100 + 30) = -130 across and -(60 + 20) = -80 upwards. The cases one pixel off the
// centre pin down the strict comparison and show that each axis flips on its own.
TEST(PlacePopupBeside, OpensTowardsTheLargerPartOfTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint centre = area.center();
  // Frameless, so that the window's position is its corner's.
  QWidget anchor(nullptr, Qt::FramelessWindowHint);
  anchor.setFixedSize(30, 20);
  anchor.show();
  QWidget popup;
  popup.setFixedSize(100, 60);
  popup.show();

  struct Case {
    QPoint corner;  // the anchor's top-left corner, from the centre
    QPoint placed;  // the popup's position, from the anchor's corner
  };
  const Case cases[] = {
      {{0, 0}, {30, 20}},         // exactly at the centre: right and down
      {{1, 0}, {-130, 20}},       // right half: to the left
      {{0, 1}, {30, -80}},        // lower half: upwards
      {{1, 1}, {-130, -80}},      // both
      {{-200, -150}, {30, 20}},   // upper left
      {{200, -150}, {-130, 20}},  // upper right
  };
  for (const Case& c : cases) {
    anchor.move(centre + c.corner);
    const QPoint corner = anchor.mapToGlobal(QPoint(0, 0));
    // The expected offsets hold only if the window really went where it was asked to, so the test
    // stops here otherwise.
    ASSERT_EQ(corner, centre + c.corner);
    placePopupBeside(&popup, &anchor);
    EXPECT_EQ(popup.pos(), corner + c.placed)
        << "anchor at centre + (" << c.corner.x() << ", " << c.corner.y() << ")";
  }
}

// A shown tool dialog with a field, and another window to move the focus to.
struct ToolDialogFixture : ::testing::Test {
  // Declared before otherField, whose initialiser takes it as parent; it also deletes the field.
  QWidget other;
  QLineEdit* otherField = new QLineEdit(&other);

  // The dialog has no parent, so a test that expects it to survive must delete it. Activating the
  // window and focusing the first field gives the dialog a focus that it can then lose.
  TesmorToolDialog* open(bool persistent, bool ignoreFocusLoss) {
    auto* dialog = new TesmorToolDialog(persistent, ignoreFocusLoss, nullptr);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLineEdit);
    layout->addWidget(new QLineEdit);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    dialog->findChild<QLineEdit*>()->setFocus();
    return dialog;
  }

  void focusOther() {
    other.show();
    QApplication::setActiveWindow(&other);
    otherField->setFocus();
  }
};

TEST_F(ToolDialogFixture, ClosesAndDeletesItselfWhenFocusLeaves) {
  // QPointer turns null when the dialog is destroyed, so the test can ask whether it still exists
  // without touching freed memory.
  QPointer<TesmorToolDialog> dialog = open(false, false);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint), Qt::Tool | Qt::FramelessWindowHint);
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->styleSheet(), "QDialog { border: 1px solid #7ab7d2 }");
  focusOther();
  // The dialog hides at once but still exists here; its deletion waits for the deferred event.
  EXPECT_FALSE(dialog->isVisible());
  deleteLaterNow();
  EXPECT_TRUE(dialog.isNull());
}

TEST_F(ToolDialogFixture, StaysWhileFocusMovesBetweenItsChildren) {
  QPointer<TesmorToolDialog> dialog = open(false, false);
  const auto fields = dialog->findChildren<QLineEdit*>();
  fields.at(1)->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), fields.at(1));
  // Focus on the dialog itself, not on one of its fields, must not count as leaving either.
  dialog->setFocus();
  deleteLaterNow();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  delete dialog;
}

TEST_F(ToolDialogFixture, StaysWithIgnoreFocusLoss) {
  QPointer<TesmorToolDialog> dialog = open(true, true);
  focusOther();
  deleteLaterNow();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  delete dialog;
}

// Without ignoreFocusLoss the dialog still hides when focus leaves, but being persistent it
// outlives the flushed deferred deletions.
TEST_F(ToolDialogFixture, PersistentDialogClosesButStays) {
  QPointer<TesmorToolDialog> dialog = open(true, false);
  focusOther();
  deleteLaterNow();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_FALSE(dialog->isVisible());
  delete dialog;
}

TEST_F(ToolDialogFixture, IsDraggedByItsBackgroundButNotByAChildSlider) {
  TesmorToolDialog* dialog = open(true, true);
  auto* slider = new TesmorSlider;
  dialog->layout()->addWidget(slider);
  dialog->resize(200, 120);
  dialog->move(100, 100);
  // Lets the new layout item, size and position settle, so that start is final and the slider has
  // its geometry before it is dragged.
  QApplication::processEvents();
  const QPoint start = dialog->pos();

  // The drag runs from (2, 2) to (42, 22), so the dialog must move by exactly (40, 20).
  uitest::drag(dialog, QPoint(2, 2), QPoint(42, 22));
  EXPECT_EQ(dialog->pos(), start + QPoint(40, 20));
  EXPECT_FALSE(dialog->dragging);

  // The slider takes its own drag: the dialog stays where it is.
  const QPoint moved = dialog->pos();
  uitest::drag(slider, slider->handleCenter, slider->handleCenter + QPoint(30, 10));
  EXPECT_EQ(dialog->pos(), moved);
  // Shows that the slider really received the drag; an unmoved dialog alone would also fit a drag
  // that was lost.
  EXPECT_GT(slider->value, 0.0);

  // Other buttons do not drag.
  uitest::press(dialog, QPoint(2, 2), Qt::RightButton);
  EXPECT_FALSE(dialog->dragging);
  delete dialog;
}

// The stretch factors are whole pixels. For 1000 x 1000 the content height 562.5 is cut to 562,
// and each margin gets (1000 - 562) / 2 = 219. For 2000 x 500 the content width is cut to 888, and
// each side gets (2000 - 888) / 2 = 556. The axis that needs no margins has all its factors at 0.
TEST(AspectRatioWidget, CentresTheContentByStretchFactors) {
  struct Case {
    QSize area;
    int rows[3];
    int columns[3];
  };
  const Case cases[] = {
      {{1000, 1000}, {219, 562, 219}, {0, 0, 0}},  // 1000 * 9/16 = 562.5
      {{2000, 500}, {0, 0, 0}, {556, 888, 556}},   // 500 * 16/9 = 888.9
      {{1600, 900}, {0, 900, 0}, {0, 0, 0}},       // exactly 16:9: no margins
  };
  for (const Case& c : cases) {
    AspectRatioWidget widget(new QWidget, 16.0f, 9.0f);
    widget.resize(c.area);
    // Qt holds back the resize event of a hidden widget until it is shown, so the factors are
    // computed by a direct call here.
    widget.updateStretch(c.area);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(widget.grid->rowStretch(i), c.rows[i])
          << c.area.width() << "x" << c.area.height() << " row " << i;
      EXPECT_EQ(widget.grid->columnStretch(i), c.columns[i])
          << c.area.width() << "x" << c.area.height() << " column " << i;
    }
  }
}

TEST(AspectRatioWidget, FollowsItsOwnResizes) {
  auto* content = new QWidget;
  AspectRatioWidget widget(content, 16.0f, 9.0f);
  EXPECT_EQ(widget.grid->itemAtPosition(1, 1)->widget(), content);
  widget.resize(1000, 1000);
  widget.show();
  QApplication::processEvents();
  EXPECT_EQ(widget.grid->rowStretch(1), 562);
  EXPECT_EQ(content->width(), 1000);
  // The factors 219 + 562 + 219 add up to the height of 1000, so the middle row gets about 562
  // pixels; the tolerance allows for layout rounding.
  EXPECT_NEAR(content->height(), 562, 1);
}

}  // namespace
