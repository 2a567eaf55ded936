/*
 * Sends Qt events and frames to a shown viewport and checks what it passes on and what it paints.
 * The fake application and window record the calls they get as text, so a test clears the records,
 * sends an event and compares whole lists, which checks the order and the absence of further calls
 * too. The drag tests build on the same fixture and go through QApplication, which tracks the
 * target of a drag between events. The frame tests hand over pictures of one colour that encodes a
 * number, so a grabbed picture tells which frame it shows and whether it is whole.
 */
#include "ui/tesmor_viewport_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QResizeEvent>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "ui/tesmor_resolution_widget.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/fake_window.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

struct ViewportFixture : ::testing::Test {
  FakeApp app;
  FakeWindow window;
  QComboBox presets;
  TesmorResolutionWidget* editor = nullptr;
  TesmorViewportWidget* viewport = nullptr;

  void SetUp() override {
    presets.addItem(QStringLiteral("Custom"));
    presets.addItem(QStringLiteral("720p"), QSize(1280, 720));
    editor = new TesmorResolutionWidget(&presets, &app, &window);
    viewport = new TesmorViewportWidget(nullptr, &app, &window);
    viewport->resolutionEditor = editor;
    viewport->resize(160, 90);
    viewport->show();
    // Showing the window brings a resize of its own; waiting for it here keeps those calls out of
    // the records cleared below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewport));
    app.calls.clear();
    window.calls.clear();
  }
  void TearDown() override {
    // A drag ends with a leave or a drop; until then Qt keeps the viewport as its target.
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport, &leave);
    // The viewport goes first, since it holds a pointer to the editor.
    delete viewport;
    delete editor;
  }

  // Sends the event alone and leaves the widget's geometry at 160 x 90. The viewport must
  // therefore pass on the event's size, and a size of 0 x 0 can be tried despite the minimum.
  void resizeTo(QSize size) {
    QResizeEvent event(size, viewport->size());
    QApplication::sendEvent(viewport, &event);
  }
  // The angle is in Qt's eighths of a degree, 120 for one notch of a common wheel.
  void turnWheel(QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF pos(40, 30);
    QWheelEvent event(pos, QPointF(viewport->mapToGlobal(pos.toPoint())), QPoint(), angle, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  }
};

TEST(TesmorViewportWidget, SizesAndInputAttributes) {
  FakeApp app;
  TesmorViewportWidget viewport(nullptr, &app);
  EXPECT_EQ(viewport.sizeHint(), QSize(1280, 720));
  EXPECT_EQ(viewport.minimumSizeHint(), QSize(128, 128));
  EXPECT_TRUE(viewport.hasMouseTracking());
  EXPECT_EQ(viewport.focusPolicy(), Qt::WheelFocus);
  EXPECT_TRUE(viewport.acceptDrops());
  EXPECT_TRUE(viewport.testAttribute(Qt::WA_OpaquePaintEvent));
  // Frames are drawn with QPainter in paintEvent(), so the viewport asks for no native window of
  // its own.
  EXPECT_FALSE(viewport.testAttribute(Qt::WA_NativeWindow));
}

TEST_F(ViewportFixture, EachEventReachesItsReceivers) {
  // One row: state prepares the fake application, event acts on the viewport, and the two lists
  // are the exact calls expected. Plain queries such as hasPresentation() and isViewportBusy() do
  // not show up in the lists.
  struct Case {
    const char* what;
    std::function<void(FakeApp&)> state;
    std::function<void(ViewportFixture&)> event;
    QStringList appCalls;
    QStringList windowCalls;
  };
  const auto none = [](FakeApp&) {};
  const Case cases[] = {
      {"press",
       none,
       [](ViewportFixture& f) {
         uitest::press(f.viewport, {10, 20});
       },
       {"onViewportMouseEvent(press, 10, 20, none)"},
       {}},
      {"release",
       none,
       [](ViewportFixture& f) {
         uitest::release(f.viewport, {11, 21}, Qt::RightButton);
       },
       {"onViewportMouseEvent(release, 11, 21, none)"},
       {}},
      {"move",
       none,
       [](ViewportFixture& f) {
         uitest::move(f.viewport, {12, 22}, Qt::LeftButton);
       },
       {"onViewportMouseEvent(move, 12, 22, none)"},
       {}},
      {"double click",
       none,
       [](ViewportFixture& f) {
         // The second press arrives as a double click event instead of another press, so the four
         // events carry only one press.
         uitest::doubleClick(f.viewport, {13, 23});
       },
       {"onViewportMouseEvent(press, 13, 23, none)", "onViewportMouseEvent(release, 13, 23, none)",
        "onViewportMouseEvent(doubleClick, 13, 23, none)", "onViewportMouseEvent(release, 13, 23, none)"},
       {}},
      {"wheel the overlay takes",
       [](FakeApp& a) { a.overlayActive = true; },
       [](ViewportFixture& f) {
         // 120 / 120 gives one step up. The overlay takes it, so the wheel ends with a redraw
         // request and the navigator hears nothing.
         f.turnWheel({0, 120});
       },
       {"overlayTakesWheel(7, 0, 1)", "requestOverlayRedraw(2)"},
       {}},
      {"wheel the overlay leaves",
       none,
       [](ViewportFixture& f) {
         // The overlay sees -240 / 120 = -2 steps, while the navigator gets the event itself with
         // its raw -240 and the modifiers.
         f.turnWheel({0, -240}, Qt::ControlModifier);
       },
       {"overlayTakesWheel(7, 0, -2)", "navigateWheel(Ctrl, -240)"},
       {}},
      {"wheel while paused",
       [](FakeApp& a) { a.paused = true; },
       [](ViewportFixture& f) {
         // The overlay is asked before the pause is looked at, so it still works while rendering
         // is paused; only the navigation is held back.
         f.turnWheel({0, 120});
       },
       {"overlayTakesWheel(7, 0, 1)"},
       {}},
      {"wheel while busy",
       [](FakeApp& a) { a.busy = true; },
       [](ViewportFixture& f) {
         f.turnWheel({0, 120});
       },
       {"overlayTakesWheel(7, 0, 1)"},
       {}},
      {"wheel during a snapshot",
       [](FakeApp& a) { a.snapshotRendering = true; },
       [](ViewportFixture& f) {
         f.turnWheel({0, 120});
       },
       {"overlayTakesWheel(7, 0, 1)"},
       {}},
      {"resize",
       none,
       [](ViewportFixture& f) {
         f.resizeTo({640, 360});
       },
       {"resizePresentation(640, 360)", "setOverlayDisplaySize(640, 360)", "setGizmoViewport(640, 360)"},
       {}},
      {"resize to 0 x 0",
       none,
       [](ViewportFixture& f) {
         // An empty size stops before the presentation, so no call is recorded; the editor still
         // learns it, which a later test checks.
         f.resizeTo({0, 0});
       },
       {},
       {}},
      {"resize while busy",
       [](FakeApp& a) { a.busy = true; },
       [](ViewportFixture& f) {
         // Only the gizmo layer is skipped while the viewport is busy.
         f.resizeTo({320, 200});
       },
       {"resizePresentation(320, 200)", "setOverlayDisplaySize(320, 200)"},
       {}},
      {"resize that stops a capture",
       [](FakeApp& a) { a.captureStopsOnResize = true; },
       [](ViewportFixture& f) {
         // The fake reports from resizePresentation() that the capture stopped. The window is then
         // told to clear its record button before the stop itself, and the rest of the resize goes
         // on as usual.
         f.resizeTo({800, 450});
       },
       {"resizePresentation(800, 450)", "setOverlayDisplaySize(800, 450)", "setGizmoViewport(800, 450)"},
       {"setRecordVideoChecked(false)", "onStopVideo()"}},
      {"resize before the presentation exists",
       [](FakeApp& a) { a.presentation = false; },
       [](ViewportFixture& f) {
         f.resizeTo({300, 100});
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    // Assigns only the state part of the fake, so one row's flags do not leak into the next. The
    // recorded calls lie outside that part and are cleared separately.
    static_cast<FakeViewportState&>(app) = FakeViewportState();
    app.calls.clear();
    window.calls.clear();
    c.state(app);
    c.event(*this);
    EXPECT_EQ(app.calls, c.appCalls) << c.what;
    EXPECT_EQ(window.calls, c.windowCalls) << c.what;
  }
}

// The editor is informed outside the check for a size and a presentation, so neither an empty size
// nor a missing presentation holds the call back.
TEST_F(ViewportFixture, EveryResizeReachesTheResolutionEditor) {
  for (const QSize size : {QSize(0, 0), QSize(640, 360)}) {
    resizeTo(size);
    EXPECT_EQ(editor->displaySize, size);
  }
  app.presentation = false;
  resizeTo(QSize(200, 100));
  EXPECT_EQ(editor->displaySize, QSize(200, 100));
}

TEST_F(ViewportFixture, WheelRecordCarriesThePositionAndNotches) {
  turnWheel(QPoint(60, -360));
  // The viewport fills in only the position and the steps, so the kind is the one a new record
  // starts with.
  EXPECT_EQ(app.lastWheel.kind, 7);
  EXPECT_EQ(app.lastWheel.position, QPointF(40, 30));
  // 60 / 120 = 0.5: part of a notch is kept, not rounded away.
  EXPECT_FLOAT_EQ(app.lastWheel.stepsX, 0.5f);
  EXPECT_FLOAT_EQ(app.lastWheel.stepsY, -3.0f);
}

// Drags from the desktop, as Qt delivers them: enter, moves, leave or drop.
struct DropFixture : ViewportFixture {
  // The events keep only a pointer to this, so it has to outlive each of them.
  QMimeData data;

  void offer(const QList<QUrl>& urls) { data.setUrls(urls); }
  bool enter(QPoint pos = {5, 5}) {
    // Offers both copy and move, so the copy action checked below is the viewport's own choice.
    QDragEnterEvent event(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    if (event.isAccepted()) {
      EXPECT_EQ(event.dropAction(), Qt::CopyAction);
    }
    return event.isAccepted();
  }
  bool moveTo(QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Every move is a new event, accepted or ignored by the answer that the last enter stored.
    QDragMoveEvent event(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &event);
    return event.isAccepted();
  }
  void leave() {
    QDragLeaveEvent event;
    QApplication::sendEvent(viewport, &event);
  }
  bool drop(Qt::KeyboardModifiers modifiers, QPoint pos = {5, 5}) {
    // The drop uses the path stored by the enter; the viewport does not read the data again here.
    QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &event);
    return event.isAccepted();
  }
};

TEST_F(DropFixture, OnlyTheFirstOfSeveralFilesIsOffered) {
  offer({QUrl::fromLocalFile("/data/a.zescene"), QUrl::fromLocalFile("/data/b.zescene"),
         QUrl::fromLocalFile("/data/c.zescene")});
  EXPECT_TRUE(enter());
  EXPECT_TRUE(drop(Qt::NoModifier));
  EXPECT_EQ(app.calls, QStringList({"onDragEnter(/data/a.zescene)", "onDrop(/data/a.zescene, none)"}));
}

TEST_F(DropFixture, RefusedFilesAreIgnoredAndTheirDropCallsNothing) {
  struct Case {
    const char* what;
    QList<QUrl> urls;
    QStringList enterCalls;
  };
  app.acceptsDrop = [](const QByteArray& path) { return path.endsWith(".zescene"); };
  // The first row is refused by the application itself. The other two have no local file, so the
  // viewport refuses them without asking, and their call lists are empty.
  const Case cases[] = {
      {"a type the application does not open",
       {QUrl::fromLocalFile("/data/notes.txt")},
       {"onDragEnter(/data/notes.txt)"}},
      {"a file on the web", {QUrl("https://example.com/a.zescene")}, {}},
      {"no URL at all", {}, {}},
  };
  for (const Case& c : cases) {
    app.calls.clear();
    offer(c.urls);
    EXPECT_FALSE(enter()) << c.what;
    // Qt sends a refused drag no moves and no drop: the cursor refuses it.
    EXPECT_FALSE(moveTo({9, 9})) << c.what;
    // QApplication remembers a widget as the drag's target only once it accepts the enter. With no
    // target the move above and this drop are not delivered, which is why even the move adds no
    // call.
    EXPECT_FALSE(drop(Qt::ControlModifier)) << c.what;
    EXPECT_FALSE(viewport->accepted) << c.what;
    EXPECT_EQ(app.calls, c.enterCalls) << c.what;
  }
}

TEST_F(DropFixture, TheDropCarriesShiftCtrlAndAltOnly) {
  offer({QUrl::fromLocalFile("/data/a.zescene")});
  for (const auto& [modifiers, names] :
       std::vector<std::pair<Qt::KeyboardModifiers, QString>>{{Qt::ControlModifier, "Ctrl"},
                                                              {Qt::ShiftModifier, "Shift"},
                                                              {Qt::AltModifier | Qt::MetaModifier, "Alt"},
                                                              {Qt::KeypadModifier, "none"}}) {
    app.calls.clear();
    ASSERT_TRUE(enter());
    EXPECT_TRUE(drop(modifiers));
    // Meta and the keypad flag are masked out: Alt with Meta arrives as Alt, and the keypad flag
    // alone as none.
    EXPECT_EQ(app.calls.last(), "onDrop(/data/a.zescene, " + names + ")");
  }
}

TEST_F(DropFixture, EachNewPositionIsOneMoveAndRestingSendsNone) {
  offer({QUrl::fromLocalFile("/data/a.zescene")});
  ASSERT_TRUE(enter());
  app.calls.clear();
  EXPECT_TRUE(moveTo({5, 5}));  // the enter's own position still counts as new
  EXPECT_TRUE(moveTo({5, 5}));
  EXPECT_TRUE(moveTo({6, 5}, Qt::ShiftModifier));
  EXPECT_EQ(app.calls, QStringList({"onViewportMouseEvent(move, 5, 5, none)",
                                    "onViewportMouseEvent(move, 6, 5, Shift)"}));
  // A new drag starts from no position.
  ASSERT_TRUE(enter());
  app.calls.clear();
  // The same position as the last move of the drag before, yet reported, because the enter reset
  // the last position.
  moveTo({6, 5});
  EXPECT_EQ(app.calls, QStringList({"onViewportMouseEvent(move, 6, 5, none)"}));
}

TEST_F(DropFixture, LeavingClearsTheDropHighlightWhenItIsOn) {
  offer({QUrl::fromLocalFile("/data/a.zescene")});
  ASSERT_TRUE(enter());
  // Set by hand, as the fake's enter does not turn the highlight on; the second leave below finds
  // it off and sends nothing.
  app.dropHover = true;
  app.calls.clear();
  leave();
  EXPECT_EQ(app.calls, QStringList({"setDropHoverHighlight(false)", "setGizmoHighlight(false, false)"}));
  EXPECT_FALSE(app.dropHover);
  ASSERT_TRUE(enter());
  app.calls.clear();
  leave();
  EXPECT_TRUE(app.calls.isEmpty());
}

TEST_F(DropFixture, ANonAsciiNameArrivesAsUtf8) {
  const QString name =
      QString::fromUtf8("/data/Sz\xC3\xA9ne \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8C\xB2.zescene");
  offer({QUrl::fromLocalFile(name)});
  ASSERT_TRUE(enter());
  EXPECT_EQ(viewport->droppedPath, name.toUtf8());
  // Compares with bytes written out here, since the check above uses the same toUtf8() as the
  // viewport.
  EXPECT_EQ(viewport->droppedPath,
            QByteArray("/data/Sz\xC3\xA9ne \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8C\xB2.zescene"));
  drop(Qt::NoModifier);
  EXPECT_EQ(app.calls.last(), "onDrop(" + name + ", none)");
}

TEST_F(DropFixture, LongPathsAreKeptWhole) {
  const QString name =
      "/data/" + QString(600, QLatin1Char('d')) + "/" + QString(400, QLatin1Char('f')) + ".zescene";
  offer({QUrl::fromLocalFile(name)});
  ASSERT_TRUE(enter());
  // The name is 6 + 600 + 1 + 400 + 8 = 1015 characters, all ASCII, so its UTF-8 form has as many
  // bytes.
  EXPECT_EQ(viewport->droppedPath.size(), name.size());
}

// Frames of width x height, solid colour number k: red k & 255, green k >> 8, blue 77.
std::vector<std::uint8_t> solidFrame(int width, int height, int k) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The number is split over two bytes: 300 gives red 44 and green 1, since 1 * 256 + 44 = 300.
    // Numbers up to 65535 fit.
    bytes[i] = static_cast<std::uint8_t>(k & 255);
    bytes[i + 1] = static_cast<std::uint8_t>(k >> 8);
    bytes[i + 2] = 77;
    bytes[i + 3] = 255;
  }
  return bytes;
}

// The colour number of a picture of one colour, else -1.
int solidColourNumber(const QImage& picture) {
  // This format stores each pixel as one QRgb, which lets the rows below be read through a QRgb
  // pointer.
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (row[x] != first) return -1;
    }
  }
  // The fixed blue tells a frame from the black background, which would otherwise read as number
  // 0, and from a frame whose red and blue were swapped.
  if (qBlue(first) != 77) return -1;
  return qRed(first) | (qGreen(first) << 8);
}

TEST_F(ViewportFixture, BlackBeforeTheFirstFrameThenTheNewestStretched) {
  // grab() paints at once, so each check takes the newest frame without waiting for the event
  // loop.
  EXPECT_EQ(viewport->grab().toImage().pixelColor(80, 45), QColor(Qt::black));
  EXPECT_EQ(viewport->grab().toImage().pixelColor(0, 0), QColor(Qt::black));
  // A frame of another size (the swap chain not yet resized) covers the whole viewport.
  const std::vector<std::uint8_t> small = solidFrame(16, 9, 300);
  // Each pixel is stretched tenfold to fill 160 x 90; an edge left uncovered would break the
  // single colour and give -1.
  ASSERT_TRUE(viewport->frames().handOver(small.data(), 16, 9, 16 * 4, FramePixelFormat::Rgba8));
  EXPECT_EQ(solidColourNumber(viewport->grab().toImage()), 300);
  // Blue and red bytes swapped: the same colour from a BGRA frame.
  std::vector<std::uint8_t> bgra = solidFrame(160, 90, 12);
  // The first pixel becomes 77, 0, 12. Read in the wrong order its blue would be 12 instead of 77,
  // and the check would get -1.
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  ASSERT_TRUE(viewport->frames().handOver(bgra.data(), 160, 90, 160 * 4, FramePixelFormat::Bgra8));
  EXPECT_EQ(solidColourNumber(viewport->grab().toImage()), 12);
}

TEST_F(ViewportFixture, AHandOverFromAnotherThreadRepaints) {
  std::thread presenter([this] {
    const std::vector<std::uint8_t> frame = solidFrame(160, 90, 5);
    viewport->frames().handOver(frame.data(), 160, 90, 160 * 4, FramePixelFormat::Rgba8);
  });
  presenter.join();
  // Nothing here asks for a paint. The wait runs the event loop, which delivers the queued update
  // and then the paint that takes frame 1.
  EXPECT_TRUE(QTest::qWaitFor([this] { return viewport->shownFrame().serial == 1; }, 2000));
}

TEST_F(ViewportFixture, EveryGrabShowsOneWholeFrameAndTheLastAfterThePresentersEnd) {
  constexpr int framesPerThread = 500;
  std::atomic<int> done{0};
  // The two threads use separate ranges, 1 to 500 and 501 to 1000, so every number belongs to one
  // frame.
  auto present = [&](int first) {
    for (int k = first; k < first + framesPerThread; ++k) {
      const std::vector<std::uint8_t> frame = solidFrame(160, 90, k);
      viewport->frames().handOver(frame.data(), 160, 90, 160 * 4, FramePixelFormat::Rgba8);
    }
    done.fetch_add(1);
  };
  std::thread a(present, 1);
  std::thread b(present, 1 + framesPerThread);
  int grabs = 0;
  while (done.load() < 2) {
    const int number = solidColourNumber(viewport->grab().toImage());
    // Black (nothing yet) fails the blue byte's test; so does any torn frame.
    if (viewport->shownFrame().serial != 0) {
      // Frames of the two threads interleave in no fixed order, so only the range can be checked,
      // not that the numbers rise. A mixed picture gives -1 and fails here.
      ASSERT_GE(number, 1);
      ASSERT_LE(number, 2 * framesPerThread);
    }
    ++grabs;
    // Handles the repaints the presenters have queued, so they do not pile up while the loop runs.
    QApplication::processEvents();
  }
  a.join();
  b.join();
  EXPECT_GE(grabs, 1);
  // 4000 lies outside both ranges, so the final picture cannot be mistaken for a frame from the
  // threads.
  const std::vector<std::uint8_t> last = solidFrame(160, 90, 4000);
  viewport->frames().handOver(last.data(), 160, 90, 160 * 4, FramePixelFormat::Rgba8);
  QApplication::processEvents();
  EXPECT_EQ(solidColourNumber(viewport->grab().toImage()), 4000);
  // 2 * 500 + 1 = 1001: the serial counts every frame handed over, including those replaced before
  // a paint took them.
  EXPECT_EQ(viewport->shownFrame().serial, 2u * framesPerThread + 1);
}

}  // namespace
