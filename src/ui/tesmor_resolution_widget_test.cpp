/*
 * Drives the editor through its boxes, buttons and preset combo, and checks both the resulting
 * values and the exact calls recorded by the fake application and window. Comparing whole call
 * lists also catches duplicate sends, which a missing signal blocker would cause. The fixture
 * starts each test at 1280 by 720 with the aspect locked, and many expected numbers follow from
 * the aspect being held as 1.778.
 */
#include "ui/tesmor_resolution_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "ui/testing/fake_app.h"
#include "ui/testing/fake_window.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// The camera panel's presets: "Custom", then sizes carrying their QSize.
struct ResolutionFixture : ::testing::Test {
  FakeApp app;
  FakeWindow window;
  QComboBox presets;
  TesmorResolutionWidget* editor = nullptr;

  void SetUp() override {
    presets.addItem(QStringLiteral("Custom"));
    presets.addItem(QStringLiteral("540p"), QSize(960, 540));
    presets.addItem(QStringLiteral("720p"), QSize(1280, 720));
    presets.addItem(QStringLiteral("1080p"), QSize(1920, 1080));
    presets.addItem(QStringLiteral("2160p"), QSize(3840, 2160));
    // The presets are filled first because the constructor selects index 2.
    editor = new TesmorResolutionWidget(&presets, &app, &window);
    editor->show();
  }
  // The editor keeps plain pointers to the fixture's members, so it is deleted while they still
  // exist.
  void TearDown() override { delete editor; }

  // Types a number into a field as the user does, then Enter.
  void type(QAbstractSpinBox* box, const QString& text) {
    // With the old text selected, the typed digits replace it instead of being inserted into it.
    box->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
  }
};

TEST_F(ResolutionFixture, StartsAt720pWithoutTellingTheApplication) {
  EXPECT_EQ(presets.currentIndex(), 2);
  EXPECT_EQ(editor->widthBox->value(), 1280);
  EXPECT_EQ(editor->heightBox->value(), 720);
  // 1280 / 720 is 1.777..., which the field rounds to three decimals.
  EXPECT_DOUBLE_EQ(editor->aspectBox->value(), 1.778);
  EXPECT_TRUE(editor->lockAction->isChecked());
  EXPECT_FALSE(editor->aspectBox->isEnabled());
  EXPECT_TRUE(editor->fillButton->isChecked());
  EXPECT_TRUE(editor->zoomBox->isEnabled());
  EXPECT_EQ(editor->widthBox->minimum(), 128);
  EXPECT_EQ(editor->widthBox->maximum(), 16384);
  EXPECT_EQ(editor->heightBox->singleStep(), 4);
  EXPECT_EQ(editor->aspectBox->suffix(), ":1");
  EXPECT_EQ(editor->zoomBox->toolTip(), "Display to render ratio");
  EXPECT_EQ(editor->aspectBox->toolTip(), "Aspect ratio");
  EXPECT_EQ(editor->lockButton->size(), QSize(20, 20));
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(ResolutionFixture, PresetIsSentOnce) {
  presets.setCurrentIndex(3);
  EXPECT_EQ(editor->widthBox->value(), 1920);
  EXPECT_EQ(editor->heightBox->value(), 1080);
  EXPECT_DOUBLE_EQ(editor->aspectBox->value(), 1.778);
  // Three boxes change but one call arrives, as their signals are blocked during a preset choice.
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(1920, 1080)"});
  EXPECT_EQ(presets.currentIndex(), 3);
  // "Custom" carries no size and changes nothing.
  presets.setCurrentIndex(0);
  EXPECT_EQ(editor->widthBox->value(), 1920);
  EXPECT_EQ(app.calls.size(), 1);
}

TEST_F(ResolutionFixture, LockedWidthSetsTheHeightAndSelectsCustomSilently) {
  QSignalSpy presetChanges(&presets, qOverload<int>(&QComboBox::currentIndexChanged));
  type(editor->widthBox, QStringLiteral("1000"));
  EXPECT_EQ(editor->heightBox->value(), 562);
  // Only the final call is examined, so any sent while the digits were being typed do not matter.
  EXPECT_EQ(app.calls.last(), "onResolutionChange(1000, 562)");
  EXPECT_EQ(presets.currentIndex(), 0);
  // The combo's signals are blocked during the switch to item 0, so outside listeners hear nothing
  // either.
  EXPECT_EQ(presetChanges.count(), 0);
  // And the height the width.
  app.calls.clear();
  // 900 * 1.778 = 1600.2, cut to 1600.
  editor->heightBox->setValue(900);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(1600, 900)"});
}

TEST_F(ResolutionFixture, UnlockedHeightRecomputesTheAspect) {
  // The click goes through the button's default action, whose triggered signal also enables the
  // aspect field.
  editor->lockButton->click();
  EXPECT_FALSE(editor->lockAction->isChecked());
  EXPECT_TRUE(editor->aspectBox->isEnabled());
  editor->heightBox->setValue(960);
  EXPECT_EQ(editor->widthBox->value(), 1280);
  EXPECT_DOUBLE_EQ(editor->aspectBox->value(), 1.333);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(1280, 960)"});
  // An aspect typed in sets the width from the height.
  app.calls.clear();
  // The width becomes 960 * 2.0 = 1920; its own slot then recomputes 1920 / 960 = 2.0 and makes
  // the single send.
  editor->aspectBox->setValue(2.0);
  EXPECT_EQ(editor->widthBox->value(), 1920);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(1920, 960)"});
  EXPECT_DOUBLE_EQ(editor->aspectBox->value(), 2.0);
}

TEST_F(ResolutionFixture, FillTogglesTheRatioFieldAndReappliesTheResolution) {
  editor->fillButton->click();
  EXPECT_FALSE(editor->zoomBox->isEnabled());
  EXPECT_FALSE(editor->fillButton->isChecked());
  editor->fillButton->click();
  EXPECT_TRUE(editor->zoomBox->isEnabled());
  // Each click reapplies the unchanged size through the window, not the application.
  EXPECT_EQ(window.calls,
            (QStringList{"applyRenderResolution(1280, 720)", "applyRenderResolution(1280, 720)"}));
  EXPECT_TRUE(app.calls.isEmpty());
}

TEST_F(ResolutionFixture, DisplaySizeSetsTheRatioAndTheRatioTheResolution) {
  editor->setDisplaySize(QSize(1920, 1080));
  // 1080 / 720 = 1.5, taken from the heights alone.
  EXPECT_DOUBLE_EQ(editor->zoomBox->value(), 1.5);
  EXPECT_TRUE(app.calls.isEmpty());
  editor->zoomBox->setValue(2.0);
  EXPECT_EQ(editor->widthBox->value(), 960);
  // Truncated from 539.9; the rounded aspect is why it is not 540.
  EXPECT_EQ(editor->heightBox->value(), 539);  // 960 / 1.778
  EXPECT_EQ(presets.currentIndex(), 0);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(960, 539)"});
}

TEST_F(ResolutionFixture, RatioBeforeAnyViewportSizeClampsToTheMinimum) {
  EXPECT_EQ(editor->displaySize, QSize(-1, -1));
  // -1 / 3.0 truncates to 0 and so does the height derived from it; the boxes then raise both to
  // 128.
  editor->zoomBox->setValue(3.0);
  EXPECT_EQ(editor->widthBox->value(), 128);
  EXPECT_EQ(editor->heightBox->value(), 128);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(128, 128)"});
}

TEST_F(ResolutionFixture, DraggingTheWidthSendsEachStep) {
  // The first move only takes the pointer above the box and must send nothing.
  QPoint global = editor->widthBox->mapToGlobal(QPoint(3, -2));
  uitest::press(editor->widthBox, QPoint(3, 5));
  uitest::moveGlobal(editor->widthBox, global, Qt::LeftButton);
  global.ry() -= 5;
  uitest::moveGlobal(editor->widthBox, global, Qt::LeftButton);
  uitest::release(editor->widthBox, editor->widthBox->mapFromGlobal(global));
  // Five pixels up at a step of 4 add 20 to 1280; the locked height follows as 1300 / 1.778 = 731.
  EXPECT_EQ(editor->widthBox->value(), 1300);
  EXPECT_EQ(app.calls, QStringList{"onResolutionChange(1300, 731)"});
}

}  // namespace
