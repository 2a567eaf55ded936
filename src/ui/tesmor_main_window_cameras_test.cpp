// The saved-camera list: adding entries, the highlight, reordering with the
// application's list, and the throttled scrolling of a drag.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>

#include <memory>

#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_camera_widget.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

// Builds a real main window over a fake application and checks that the window's camera entries
// stay in step with the application's own list. The tests fill both lists through addCamera, drive
// the window's methods, then read back order, numbers, labels, highlight or scroll position. Time
// comes from the `now` field, so the scroll throttle is tested without waiting, and Qt events are
// processed by hand where the layout must settle first.
class CameraListTest : public ::testing::Test {
 protected:
  CameraListTest() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    // Set before postInit so that a scroll time taken from then on is measured on `now`. A stamp
    // from the steady clock could not be compared with the small numbers used here.
    window->cameraScrollClock = [this] { return now; };
    window->postInit();
  }

  CameraConfig* addCamera(const QString& name) {
    auto* camera = new CameraConfig(window.get());
    camera->setObjectName(name);
    // The window does not add to the application's list itself, and moves are passed on as
    // positions, so both lists must receive the same cameras in the same order.
    app.cameraOrder.append(camera);
    window->addCameraWidget(camera);
    return camera;
  }

  CameraConfig* camera(const QString& name) const {
    for (CameraConfig* each : app.cameraOrder) {
      if (each->objectName() == name) return each;
    }
    // Null stands for a camera that is not in the list; the reordering case with target "X" relies
    // on it.
    return nullptr;
  }

  QString entryNames() const {
    QString names;
    for (TesmorCameraWidget* entry : window->cameraWidgets) names += entry->camera->objectName();
    return names;
  }

  QString applicationNames() const {
    QString names;
    for (CameraConfig* each : app.cameraOrder) names += each->objectName();
    return names;
  }

  bool highlighted(const TesmorCameraWidget* entry) const {
    return entry->nameLabel->styleSheet().contains("bold");
  }

  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  // Declared after the application, properties and prompts it holds pointers to, so it is
  // destroyed before them.
  std::unique_ptr<TesmorQMainWindow> window;
  qint64 now = 1000;
};

// Starting from ABCD, moving D before B gives from 3 and to 1, hence ADBC. Moving B after D gives
// from 1 and to 4; taking B out first shifts the target to 3, hence ACDB. The cases that expect
// ABCD are refused: A is at position 0, nothing may go before A, B already follows A, and X has no
// index.
TEST_F(CameraListTest, ReorderingMovesBothListsAndTheHighlightFollowsTheCamera) {
  const struct {
    const char* dragged;
    const char* target;
    bool after;
    const char* order;
  } cases[] = {
      {"D", "B", false, "ADBC"}, {"B", "D", true, "ACDB"}, {"C", "D", true, "ABDC"},
      {"D", "A", true, "ADBC"},  {"A", "C", false, "ABCD"}, {"A", "D", true, "ABCD"},
      {"C", "A", false, "ABCD"}, {"B", "A", true, "ABCD"},  {"B", "X", false, "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dragged) + (c.after ? " after " : " before ") + c.target);
    window->clearSceneUi();
    app.cameraOrder.clear();
    for (const char* name : {"A", "B", "C", "D"}) addCamera(QString::fromLatin1(name));
    // C is made current because the accepted moves shift it or its neighbours, so a highlight tied
    // to a position instead of a camera would show up.
    CameraConfig* current = camera("C");
    window->setCurrentCamera(current);
    app.calls.clear();

    CameraConfig* dragged = camera(QString::fromLatin1(c.dragged));
    CameraConfig* target = camera(QString::fromLatin1(c.target));
    if (c.after) {
      window->moveCameraAfter(dragged, target);
    } else {
      window->moveCameraBefore(dragged, target);
    }

    EXPECT_EQ(entryNames(), QString::fromLatin1(c.order));
    EXPECT_EQ(applicationNames(), QString::fromLatin1(c.order));
    // A refused move must return before it tells the application anything; an accepted one must
    // reach it.
    EXPECT_EQ(app.calls.isEmpty(), QString::fromLatin1(c.order) == "ABCD");
    auto* grid = static_cast<QGridLayout*>(window->panel->camera.cameraList->layout());
    for (int i = 0; i < int(window->cameraWidgets.size()); ++i) {
      TesmorCameraWidget* entry = window->cameraWidgets[size_t(i)];
      EXPECT_EQ(entry->index, i);
      EXPECT_EQ(window->cameraWidgetIndex(entry->camera), i);
      EXPECT_EQ(grid->indexOf(entry) >= 0, true);
      const QString hint = i == 0 ? QStringLiteral("[Home] ") : QStringLiteral("[F%1] ").arg(i);
      EXPECT_EQ(entry->nameLabel->text(), hint + entry->camera->objectName());
      EXPECT_EQ(highlighted(entry), entry->camera == current) << i;
    }
    EXPECT_EQ(window->cameraWidgets[size_t(window->currentCameraIndex)]->camera, current);
  }
  EXPECT_EQ(window->cameraWidgetIndex(nullptr), -1);
}

TEST_F(CameraListTest, AnAddedCameraIsHighlightedAnnouncedAndScrolledTo) {
  window->panel->leftStack->setCurrentIndex(0);
  for (int i = 0; i < 13; ++i) addCamera(QStringLiteral("Camera %1").arg(i));
  // Adding a camera sets the flag, so it is cleared here to show that the last addition sets it
  // again.
  window->setSceneModified(false);
  addCamera(QStringLiteral("Last"));
  EXPECT_TRUE(window->isSceneModified());
  EXPECT_EQ(window->bars->statusBar->currentMessage(), "Switched to camera Last");
  EXPECT_EQ(window->currentCameraIndex, 13);
  for (TesmorCameraWidget* entry : window->cameraWidgets) EXPECT_EQ(highlighted(entry), entry->index == 13);
  // The entry shows a bare name past F12.
  EXPECT_EQ(window->cameraWidgets.back()->nameLabel->text(), "Last");

  // Once the list has grown to hold it, the new entry is scrolled into view.
  QScrollBar* bar = window->panel->camera.cameraListScroll->verticalScrollBar();
  // The scroll range grows only when the pending layout work runs. That change of range is what
  // triggers the scroll to the new entry, so events are processed until it happens, for at most
  // five rounds.
  for (int i = 0; i < 5 && bar->maximum() == 0; ++i) QCoreApplication::processEvents();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The request is used up by the first change of range, so later changes do not pull the list
  // back to its end.
  EXPECT_FALSE(window->scrollToNewCamera);
}

TEST_F(CameraListTest, ScrollRequestsWithin150MsOfALayoutOrScrollAreDropped) {
  window->panel->leftStack->setCurrentIndex(0);
  for (int i = 0; i < 14; ++i) addCamera(QStringLiteral("Camera %1").arg(i));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QScrollBar* bar = window->panel->camera.cameraListScroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  TesmorCameraWidget* last = window->cameraWidgets.back();

  now = 2000;
  // The rebuild stamps the throttle with 2000, the time the first requests are measured from.
  window->rebuildCameraList();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const struct {
    qint64 at;
    // A request at 2150 is exactly 150 ms after the rebuild and is still dropped; 2151 scrolls and
    // becomes the new start. Then 2250 is only 99 ms later, while 2302 is 151 ms later and
    // scrolls.
    bool scrolls;
  } requests[] = {{2100, false}, {2150, false}, {2151, true}, {2250, false}, {2302, true}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.at);
    // Back to the top, so that a value above 0 can only come from this request. Moving the bar
    // directly does not touch the throttle.
    bar->setValue(0);
    now = r.at;
    emit last->requestScroll();
    EXPECT_EQ(bar->value() > 0, r.scrolls);
  }
}

}  // namespace
