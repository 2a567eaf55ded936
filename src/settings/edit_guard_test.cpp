// The edit guard as a panel uses it: a spin box that follows a property's signal and
// turns its own changes into edits unless the property object is notifying.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QTest>

#include <vector>

#include "settings/scene_props.h"

// Qt 5's offscreen platform never frees the screen and cursor it creates for each
// application; LeakSanitizer reads this in addition to the project's suppressions.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n";
}

namespace {

// A widget application of its own per test, on the offscreen platform.
class EditGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  int argc_ = 1;
  char name_[25] = "settings_edit_guard_test";
  char* argv_[2] = {name_, nullptr};
  QApplication app_{argc_, argv_};
};

// A field-of-view spin box bound the way the panels bind theirs: the property's signal
// sets the widget, the widget's change becomes an edit through a write by name.
struct BoundSpinBox {
  explicit BoundSpinBox(SceneProps& props) : props(props) {
    spin.setRange(0.01, 140.0);
    spin.setDecimals(2);
    spin.setValue(props.camFov());
    QObject::connect(&props, &SceneProps::camFovChanged, &spin, &QDoubleSpinBox::setValue);
    QObject::connect(&spin, qOverload<double>(&QDoubleSpinBox::valueChanged), [this](double value) {
      ++widgetChanges;
      if (this->props.isNotifying("camFov")) return;
      edits.push_back(value);
      this->props.setProperty("camFov", value);
    });
    spin.show();
  }

  SceneProps& props;
  QDoubleSpinBox spin;
  int widgetChanges = 0;
  std::vector<double> edits;
};

TEST_F(EditGuard, signalDrivenWidgetChangesRecordNoEdit) {
  SceneProps props;
  BoundSpinBox box(props);

  props.setCamFov(30.0);  // the setter's own emission moves the widget
  EXPECT_EQ(box.spin.value(), 30.0);
  EXPECT_EQ(box.widgetChanges, 1);
  EXPECT_TRUE(box.edits.empty());

  // A change made with signals blocked, then announced by the re-emission pass, as a
  // scene opening does with the camera.
  props.blockSignals(true);
  props.setCamFov(45.0);
  props.blockSignals(false);
  EXPECT_EQ(box.spin.value(), 30.0);
  props.notifyAll();
  EXPECT_EQ(box.spin.value(), 45.0);
  EXPECT_EQ(box.widgetChanges, 2);
  EXPECT_TRUE(box.edits.empty());
}

TEST_F(EditGuard, aUserChangeRecordsOneEdit) {
  SceneProps props;
  BoundSpinBox box(props);
  box.spin.setSingleStep(1.0);
  box.spin.setFocus();

  QTest::keyClick(&box.spin, Qt::Key_Up);
  ASSERT_EQ(box.edits.size(), 1u);
  EXPECT_EQ(box.edits[0], 2.0);
  EXPECT_EQ(props.camFov(), 2.0);
  // The write's own emission set the widget to the value it already showed: no echo.
  EXPECT_EQ(box.widgetChanges, 1);
  EXPECT_FALSE(props.isNotifying("camFov"));
}

}  // namespace
