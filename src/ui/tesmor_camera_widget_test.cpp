/*
 * Drives the camera entries with Qt events and compares what they ask of the fake app and window,
 * which log each call as text such as "onCamDelete(B)". CameraListFixture sets up one entry for
 * Home and four more; a camera's place in cameras equals its entry's index, which the tests rely
 * on. CameraDropFixture adds the events of a drag, sent straight to the target, so no real drag
 * has to run. One test takes the thumbnail alone to measure how far a press must move before a
 * drag starts.
 */
#include "ui/tesmor_camera_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "settings/camera_config.h"
#include "ui/tesmor_camera_thumbnail.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_mime_data.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/fake_window.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"
#include "ui/ui_palette.h"

namespace {

// Home and four cameras, A to D, each with its entry in a column.
struct CameraListFixture : ::testing::Test {
  FakeApp app;
  FakeWindow window;
  QWidget list;
  // Owns the cameras; the window and the entries hold bare pointers to them.
  std::vector<std::unique_ptr<CameraConfig>> cameras;
  // Also children of list; deleting an entry takes it out of its parent, so list doesn't delete it
  // a second time.
  std::vector<TesmorCameraWidget*> entries;

  void SetUp() override {
    auto* layout = new QVBoxLayout(&list);
    for (const char* name : {"Home", "A", "B", "C", "D"}) {
      cameras.push_back(std::make_unique<CameraConfig>());
      cameras.back()->setObjectName(QString::fromLatin1(name));
      window.cameras.append(cameras.back().get());
      // The size is read before the push, so Home gets 0 and A to D get 1 to 4.
      entries.push_back(
          new TesmorCameraWidget(cameras.back().get(), int(entries.size()), &window, &app, &list));
      layout->addWidget(entries.back());
    }
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  void TearDown() override {
    // A drag ends with a leave or a drop; Qt keeps the last entry that took one as its
    // target until then.
    QDragLeaveEvent leave;
    QApplication::sendEvent(entries[0], &leave);
    // The entries go before their cameras, as the window deletes them.
    for (TesmorCameraWidget* entry : entries) delete entry;
  }
};

TEST_F(CameraListFixture, KeyHintsByPosition) {
  TesmorCameraWidget* entry = entries[1];
  // 12 is the last position with a key hint, 13 the first without one.
  const std::pair<int, QString> cases[] = {{0, "[Home] A"}, {1, "[F1] A"}, {7, "[F7] A"},
                                           {12, "[F12] A"}, {13, "A"},     {40, "A"}};
  for (const auto& [index, text] : cases) {
    entry->setIndex(index);
    EXPECT_EQ(entry->nameLabel->text(), text) << index;
    EXPECT_EQ(entry->nameLabel->toolTip(), index == 0 ? "" : "Double-click to rename") << index;
    EXPECT_EQ(entry->overwriteButton->isHidden(), index == 0) << index;
    EXPECT_EQ(entry->deleteButton->isHidden(), index == 0) << index;
  }
  // A new name shows at once, and becomes the thumbnail's tool tip.
  entry->setIndex(2);
  // Set on the camera itself, without the app: objectNameChanged alone refreshes the label and the
  // tip.
  cameras[1]->setObjectName("Terrace");
  EXPECT_EQ(entry->nameLabel->text(), "[F2] Terrace");
  EXPECT_EQ(entry->thumbnail->toolTip(), "Terrace");
}

TEST_F(CameraListFixture, EntryLayoutAndLook) {
  TesmorCameraWidget* entry = entries[2];
  // The style sheets of the drop line select by this name; without Q_OBJECT it would be "QFrame"
  // and they wouldn't match.
  EXPECT_STREQ(entry->metaObject()->className(), "TesmorCameraWidget");
  EXPECT_EQ(entry->thumbnail->size(), QSize(144, 81));
  // The fixture names the cameras before it builds the entries, so no objectNameChanged has
  // replaced the hint yet.
  EXPECT_EQ(entry->thumbnail->toolTip(), "Double-click to switch to this camera");
  EXPECT_EQ(entry->overwriteButton->size(), QSize(32, 32));
  EXPECT_EQ(entry->overwriteButton->defaultAction()->text(), "Save (overwrite)");
  EXPECT_EQ(entry->deleteButton->defaultAction()->text(), "Delete");
  EXPECT_FALSE(entry->overwriteButton->defaultAction()->icon().isNull());
  EXPECT_EQ(entry->nameLabel->height(), 16);
  // The 4 are the left and right margins of 2 each.
  EXPECT_EQ(entry->nameLabel->width(), entry->width() - 4);
  EXPECT_TRUE(entry->acceptDrops());
  entry->setCurrent(true);
  EXPECT_EQ(entry->nameLabel->styleSheet(),
            "QLabel { color: " + uiColor(UiColor::Highlight).name() + "; font-weight: bold }");
  entry->setCurrent(false);
  EXPECT_EQ(entry->nameLabel->styleSheet(),
            "QLabel { color: " + uiColor(UiColor::Text).name() + "; font-weight: normal }");
}

TEST_F(CameraListFixture, HomeHasNoButtonsRenameOrDrag) {
  TesmorCameraWidget* home = entries[0];
  EXPECT_EQ(home->nameLabel->text(), "[Home] Home");
  EXPECT_TRUE(home->overwriteButton->isHidden());
  EXPECT_TRUE(home->deleteButton->isHidden());
  EXPECT_TRUE(home->nameLabel->toolTip().isEmpty());
  // The double click does reach startRename, which returns for index 0.
  uitest::doubleClick(home->nameLabel, QPoint(5, 5));
  EXPECT_EQ(home->renameEdit, nullptr);
  EXPECT_EQ(home->makeDrag(), nullptr);
}

TEST_F(CameraListFixture, ThumbnailBorderAndOverwriteFollowTheKeyframes) {
  TesmorCameraWidget* entry = entries[1];
  const QImage black = entry->thumbnail->pixmap(Qt::ReturnByValue).toImage();
  EXPECT_EQ(black.size(), QSize(144, 81));
  EXPECT_EQ(black.pixelColor(70, 40), QColor(Qt::black));
  EXPECT_EQ(entry->thumbnail->styleSheet(), "QLabel { border: none; }");
  EXPECT_TRUE(entry->overwriteButton->isEnabled());

  // Two keyframes make the camera animated, but the entry listens only for names and pictures, so
  // it changes with setThumbnail below.
  cameras[1]->addKeyframe(CameraKeyframe{});
  cameras[1]->addKeyframe(CameraKeyframe{});
  QPixmap picture(144, 81);
  picture.fill(Qt::darkCyan);
  cameras[1]->setThumbnail(picture);  // as an overwrite or a recording ends
  EXPECT_EQ(entry->thumbnail->styleSheet(), "QLabel { border: 1px solid red; }");
  EXPECT_FALSE(entry->overwriteButton->isEnabled());
  EXPECT_EQ(entry->thumbnail->pixmap(Qt::ReturnByValue).toImage().pixelColor(70, 40), QColor(Qt::darkCyan));
  // setIndex works out the button's state on its own and must come to the same answer.
  entry->setIndex(1);
  EXPECT_FALSE(entry->overwriteButton->isEnabled());
}

TEST_F(CameraListFixture, ClicksLoadAndOverwrite) {
  TesmorCameraWidget* entry = entries[3];
  uitest::click(entry->thumbnail, QPoint(20, 20));
  uitest::doubleClick(entry->thumbnail, QPoint(20, 20));
  QTest::mouseClick(entry->overwriteButton, Qt::LeftButton);
  // The first false is the single click; the double click adds a false for its first half and then
  // the true.
  EXPECT_EQ(app.calls, QStringList({"onCamLoad(C, false)", "onCamLoad(C, false)", "onCamLoad(C, true)",
                                    "onCamOverwrite(C)"}));
}

TEST_F(CameraListFixture, DeleteAsksForASecondClickWithinTheTimeout) {
  TesmorCameraWidget* entry = entries[2];
  QToolButton* button = entry->deleteButton;
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_TRUE(button->property("confirmationPending").toBool());
  EXPECT_TRUE(entry->confirmTimer->isActive());
  EXPECT_EQ(entry->confirmTimer->interval(), 2000);
  // Column 0 at half of the 32-pixel height lies on the left border.
  EXPECT_EQ(button->grab().toImage().pixelColor(0, 16), QColor(Qt::red)) << "the pending border";
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(app.calls, QStringList{"onCamDelete(B)"});
  EXPECT_FALSE(entry->confirmTimer->isActive());

  // One click, then the time runs out: the button is back to normal.
  app.calls.clear();
  // Read when the timer starts, so the next first click waits 20 ms.
  entry->confirmMilliseconds = 20;
  // The confirmed delete leaves the property set and the fake app keeps the entry, so it is
  // cleared by hand to begin from a first click.
  button->setProperty("confirmationPending", false);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->property("confirmationPending").toBool(); }, 2000));
  EXPECT_NE(button->grab().toImage().pixelColor(0, 16), QColor(Qt::red));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(app.calls.isEmpty()) << "a click after the timeout asks again";
}

TEST_F(CameraListFixture, RenameCallsOnlyForANewNameAndTheLabelReturns) {
  TesmorCameraWidget* entry = entries[1];
  struct Case {
    QString typed;
    QStringList calls;
  };
  // An empty and an unchanged name make no call, so the camera is still A when the next round
  // starts.
  const Case cases[] = {{"", {}}, {"A", {}}, {"Lobby", {"onCamRename(A, Lobby)"}}};
  for (const Case& c : cases) {
    app.calls.clear();
    uitest::doubleClick(entry->nameLabel, QPoint(5, 5));
    ASSERT_NE(entry->renameEdit, nullptr);
    EXPECT_EQ(entry->renameEdit->text(), "A");
    EXPECT_TRUE(entry->nameLabel->isHidden());
    // Turns null when the edit is destroyed, whereas the entry's pointer is cleared before that.
    QPointer<QLineEdit> edit = entry->renameEdit;
    edit->selectAll();
    // keyClicks with an empty string would type nothing and leave the selected "A" in place.
    if (c.typed.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(edit, c.typed);
    }
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(app.calls, c.calls) << c.typed.toStdString();
    EXPECT_EQ(entry->renameEdit, nullptr);
    EXPECT_FALSE(entry->nameLabel->isHidden());
    // deleteLater waits for an event loop, so its event is delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(edit.isNull());
  }
}

TEST_F(CameraListFixture, DragCarriesTheCameraItsNameAndPicture) {
  QPixmap picture(144, 81);
  picture.fill(Qt::darkYellow);
  cameras[2]->setThumbnail(picture);
  // The drag is never run, so the test owns it; its mime data goes with it.
  std::unique_ptr<QDrag> drag(entries[2]->makeDrag());
  ASSERT_NE(drag, nullptr);
  auto* data = qobject_cast<TesmorMimeData*>(drag->mimeData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "B");
  EXPECT_EQ(data->formats(), QStringList({"text/plain", "application/x-prosket-camera"}));
  EXPECT_TRUE(data->hasFormat("application/x-prosket-camera"));
  EXPECT_EQ(draggedCamera(data), cameras[2].get());
  EXPECT_EQ(drag->pixmap().toImage(), picture.toImage());
  EXPECT_EQ(drag->hotSpot(), QDrag(&list).hotSpot()) << "no hot spot of its own";
  EXPECT_EQ(QMetaType::type("CameraConfig*"), TesmorMimeData::cameraMetaType());

  // The camera goes while the drag runs: every target reads no camera.
  entries[2]->camera = nullptr;
  cameras[2].reset();
  // The data follows the camera's life, while the text was copied in when the drag was made.
  EXPECT_EQ(draggedCamera(data), nullptr);
  EXPECT_FALSE(data->hasFormat("application/x-prosket-camera"));
  EXPECT_EQ(data->formats(), QStringList{"text/plain"});
  EXPECT_EQ(data->text(), "B");
}

TEST(TesmorCameraThumbnail, ADragStartsAtTheStartDragDistance) {
  TesmorCameraThumbnail thumbnail;
  thumbnail.resize(144, 81);
  thumbnail.show();
  QSignalSpy drags(&thumbnail, &TesmorCameraThumbnail::dragStarted);
  const int distance = QApplication::startDragDistance();
  uitest::press(&thumbnail, QPoint(10, 10));
  uitest::move(&thumbnail, QPoint(10 + distance - 1, 10), Qt::LeftButton);
  EXPECT_EQ(drags.count(), 0);
  // Horizontal and vertical steps are added: with a distance of 10 this is 5 + 5, which counts as
  // 10 though the straight line is about 7.
  uitest::move(&thumbnail, QPoint(10 + distance / 2, 10 + distance - distance / 2), Qt::LeftButton);
  EXPECT_EQ(drags.count(), 1);
  uitest::release(&thumbnail, QPoint(10, 10));
  uitest::move(&thumbnail, QPoint(60, 60));
  EXPECT_EQ(drags.count(), 1) << "no button, no drag";
}

// A camera dragged over an entry, as Qt delivers it: enter, move, then drop or leave.
struct CameraDropFixture : CameraListFixture {
  struct Result {
    // True only if both the enter and the move were accepted.
    bool accepted;
    int indicator;
  };
  Result hover(TesmorCameraWidget* target, QMimeData* data, int y) {
    const QPoint pos(20, y);
    QDragEnterEvent enter(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    return {enter.isAccepted() && move.isAccepted(), target->dropIndicator};
  }
  void drop(TesmorCameraWidget* target, QMimeData* data, int y) {
    QDropEvent event(QPointF(20, y), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
  // The same text and camera as makeDrag puts in, without a QDrag. The caller keeps the data alive
  // while events point to it.
  std::unique_ptr<TesmorMimeData> dataOf(CameraConfig* camera) {
    auto data = std::make_unique<TesmorMimeData>();
    data->setText(camera->objectName());
    data->setCamera(camera);
    return data;
  }
};

TEST_F(CameraDropFixture, DropsByHalfNeighboursAndOwnEntry) {
  struct Case {
    const char* what;
    int dragged, target;
    bool upper;
    bool accepted;
    int indicator;
    QStringList moves;
  };
  // dragged and target are positions. The two neighbour rows are refused because the camera
  // already sits there: B is at 3 - 1 = 2 and D at 3 + 1 = 4. The rows count on the order staying
  // as set up; an accepted drop is checked by its logged call.
  const Case cases[] = {
      {"A onto C's upper half", 1, 3, true, true, 1, {"moveCameraBefore(A, C)"}},
      {"A onto C's lower half", 1, 3, false, true, 2, {"moveCameraAfter(A, C)"}},
      {"D onto C's upper half", 4, 3, true, true, 1, {"moveCameraBefore(D, C)"}},
      {"B onto the upper half of C below it", 2, 3, true, false, 0, {}},
      {"D onto the lower half of C above it", 4, 3, false, false, 0, {}},
      {"C onto itself", 3, 3, true, false, 0, {}},
      {"C onto Home", 3, 0, false, false, 0, {}},
  };
  for (const Case& c : cases) {
    window.calls.clear();
    TesmorCameraWidget* target = entries[c.target];
    const auto data = dataOf(cameras[c.dragged].get());
    const int y = c.upper ? 5 : target->height() - 5;
    QSignalSpy scrolls(target, &TesmorCameraWidget::requestScroll);
    const Result result = hover(target, data.get(), y);
    EXPECT_EQ(result.accepted, c.accepted) << c.what;
    EXPECT_EQ(result.indicator, c.indicator) << c.what;
    // One from the enter and one from the move, sent before either decides, so refused cases have
    // them too.
    EXPECT_EQ(scrolls.count(), 2) << c.what;
    if (c.accepted) {
      drop(target, data.get(), y);
    } else {
      QDragLeaveEvent leave;
      QApplication::sendEvent(target, &leave);
    }
    EXPECT_EQ(window.calls, c.moves) << c.what;
    EXPECT_EQ(target->dropIndicator, 0) << c.what;
    target->setDropIndicator(0);
  }
}

TEST_F(CameraDropFixture, ForeignDataOfferingTheTypeIsRefused) {
  QMimeData foreign;
  // The same format name in a plain QMimeData must give no camera; its bytes must not be read as a
  // pointer.
  foreign.setData("application/x-prosket-camera", QByteArray("0x7fff0000"));
  foreign.setText("A");
  QSignalSpy scrolls(entries[3], &TesmorCameraWidget::requestScroll);
  EXPECT_FALSE(hover(entries[3], &foreign, 5).accepted);
  EXPECT_EQ(entries[3]->dropIndicator, 0);
  EXPECT_EQ(scrolls.count(), 0);
  drop(entries[3], &foreign, 5);
  EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(CameraDropFixture, LeavingOrLosingFocusClearsTheLine) {
  const auto data = dataOf(cameras[1].get());
  // A at 1 is no neighbour of C at 3, so both halves take it.
  ASSERT_EQ(hover(entries[3], data.get(), 5).indicator, 1);
  EXPECT_EQ(entries[3]->styleSheet(), "TesmorCameraWidget { border-top: 2px solid " +
                                          uiColor(UiColor::Highlight).name() + "; border-radius: 0; }");
  QDragLeaveEvent leave;
  QApplication::sendEvent(entries[3], &leave);
  EXPECT_EQ(entries[3]->dropIndicator, 0);
  EXPECT_EQ(entries[3]->styleSheet(), "TesmorCameraWidget { border: none; }");

  ASSERT_EQ(hover(entries[3], data.get(), entries[3]->height() - 3).indicator, 2);
  QFocusEvent focusOut(QEvent::FocusOut);
  QApplication::sendEvent(entries[3], &focusOut);
  EXPECT_EQ(entries[3]->dropIndicator, 0);
}

TEST_F(CameraDropFixture, ACameraDestroyedBeforeTheDropMovesNothing) {
  // A camera not in the list (position -1) may be dropped; it goes during the drag.
  auto stranger = std::make_unique<CameraConfig>();
  stranger->setObjectName("Stranger");
  const auto data = dataOf(stranger.get());
  // On B's upper half the refused position is 2 - 1 = 1, so -1 passes.
  ASSERT_TRUE(hover(entries[2], data.get(), 5).accepted);
  // The mime data outlives the camera, and the drop must find none in it.
  stranger.reset();
  drop(entries[2], data.get(), 5);
  EXPECT_TRUE(window.calls.isEmpty());
  QDragMoveEvent move(QPoint(20, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(entries[2], &move);
  EXPECT_FALSE(move.isAccepted());
}

}  // namespace
