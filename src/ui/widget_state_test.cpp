// The window's widget-state slots: the render-state pulse, the shortcut tables, the
// environment and background rules, the sun editor jump and the splash screen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "settings/scene_props.h"
#include "telemetry/program_version.h"
#include "ui/main_window_bars.h"
#include "ui/render_state_blink.h"
#include "ui/shortcut_commands.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_splash_screen.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

using WidgetStateTest = MainWindowFixture;

// blinkRenderState puts the colour into %1 and the label's text into %2.
const QString kFormat = QStringLiteral("<b><font color=%1>%2</font></b>");

// The pulse falls from full brightness to half at 2500 ms and is back at full after 5000 ms.
TEST(RenderStateBlinkTest, PulsesEveryFiveSeconds) {
  QLabel label;
  label.setProperty("blinky_text", QStringLiteral("[PAUSED]"));
  label.setProperty("blinky_color", QColor(255, 0, 0));
  // Brightness scales the red channel: 255 * 0.75 = 191.25 is written as bf, and 255 * 0.5 = 127.5
  // rounds up to 128, written as 80.
  const struct {
    qint64 ms;
    double value;
    const char* colour;
  } ticks[] = {{0, 1.0, "#ff0000"}, {1250, 0.75, "#bf0000"}, {2500, 0.5, "#800000"}, {5000, 1.0, "#ff0000"}};
  for (const auto& tick : ticks) {
    EXPECT_DOUBLE_EQ(blinkBrightness(tick.ms), tick.value) << tick.ms;
    // One label serves all the ticks: each text is built from the label's two properties, not from
    // the text the previous tick left there.
    blinkRenderState(&label, tick.ms, kFormat);
    EXPECT_EQ(label.text(), QStringLiteral("<b><font color=%1>[PAUSED]</font></b>").arg(tick.colour)) << tick.ms;
  }
  // A colour stored as its name is read as that colour.
  label.setProperty("blinky_color", QStringLiteral("#00ff00"));
  blinkRenderState(&label, 2500, kFormat);
  EXPECT_EQ(label.text(), "<b><font color=#008000>[PAUSED]</font></b>");
}

// The window's blink timer slot, on the render state that updateRenderStatus set, with
// the window's clock standing in for the time.
TEST_F(WidgetStateTest, TheRenderStatePulsesFromItsStartTime) {
  // A start time that is no multiple of 5000, so that a phase left out of the sum would show as a
  // wrong brightness.
  qint64 now = 1234567;
  // The clock captures the variable by reference, so assigning to it in the loop moves the
  // window's time.
  window->clock = [&now] { return now; };
  // Must come before the first pulse, since it gives the label the "[PAUSED]" text and the yellow
  // that blinkStatus reads.
  window->updateRenderStatus(1, true);
  QLabel* label = window->bars->renderStatusLabel;
  const QColor yellow(Qt::yellow);
  for (const auto& [ms, value] : {std::pair{0, 1.0}, std::pair{1250, 0.75}, std::pair{2500, 0.5}, std::pair{5000, 1.0}}) {
    now = 1234567 + ms;
    // The phase is 1234567 % 5000 = 4567. Taking it from the time leaves 1230000 + ms, and 1230000
    // is a whole number of cycles, so the brightness is that of ms alone.
    window->blinkStatus(1234567 % 5000, kFormat);
    // Only the HSV value follows the pulse; hue and saturation stay those of yellow.
    QColor expected = QColor::fromHsvF(yellow.hsvHueF(), yellow.hsvSaturationF(), value);
    EXPECT_EQ(label->text(), kFormat.arg(expected.name(), "[PAUSED]")) << ms;
  }
}

TEST_F(WidgetStateTest, ShortcutTablesListTheHotKeysAndUpdateOnlyTheirKeys) {
  // Keys 1, 2 and 4 are Qt's left, right and middle mouse buttons, here with and without a
  // modifier; the others are keyboard keys. They are set before the fill because the rows read
  // them then.
  app.hotKeys = {{1, int(Qt::CTRL) | 1}, {2, int(Qt::ALT) | 2}, {3, 4}, {8, Qt::Key_Tab}, {11, Qt::Key_Space}};
  window->fillShortcutTables(false);
  QTableWidget* general = window->shortcutTables[0].get();
  QTableWidget* camera = window->shortcutTables[2].get();
  QTableWidget* selection = window->shortcutTables[4].get();
  QTableWidget* timeline = window->shortcutTables[5].get();
  // Ids plus fixed rows: 5, 5 + 12, 6 + 6 + 1, 8, 3 + 2 and 1 + 2. Every listed id must have a
  // name for these to hold, as a nameless one adds no row.
  const int expectedRows[] = {5, 17, 13, 8, 5, 3};
  for (int t = 0; t < 6; ++t) EXPECT_EQ(window->shortcutTables[t]->rowCount(), expectedRows[t]) << t;
  EXPECT_EQ(general->item(0, 0)->text(), "Toggle Interface");
  EXPECT_EQ(general->item(0, 1)->text(), "Tab");
  EXPECT_EQ(camera->item(0, 0)->text(), "[M] Change Focus Distance");
  EXPECT_EQ(camera->item(0, 1)->text(), "Ctrl+LMB");
  EXPECT_EQ(camera->item(1, 1)->text(), "Alt+RMB");
  EXPECT_EQ(window->shortcutTables[1]->item(0, 1)->text(), "MidMB");
  EXPECT_EQ(camera->item(12, 0)->text(), "Load Camera (by list index)");
  EXPECT_EQ(camera->item(12, 1)->text(), "F1..F12");
  // Three ids and "Save Selection" come first, so the second fixed row has index 4.
  EXPECT_EQ(selection->item(4, 0)->text(), "Restore Selection");
  EXPECT_EQ(timeline->item(2, 1)->text(), "Alt+Mouse wheel");

  // A new navigation preset rewrites the keys in place; filling again starts fresh tables.
  QTableWidgetItem* nameItem = camera->item(0, 0);
  app.hotKeys[1] = int(Qt::SHIFT) | 1;
  window->onNavigationPresetChanged();
  EXPECT_EQ(camera->rowCount(), 13);
  EXPECT_EQ(camera->item(0, 0), nameItem);
  EXPECT_EQ(camera->item(0, 1)->text(), "Shift+LMB");
  // Without the reset to zero rows, the second fill would append to the first and give 26.
  window->fillShortcutTables(false);
  EXPECT_EQ(camera->rowCount(), 13);
  // Id 19 has a name although no table lists it, while 48 and 0 lie outside the named ids and give
  // the empty string that makes addShortcutRow skip an id.
  EXPECT_EQ(commandName(19), "Toggle Video Recording");
  EXPECT_EQ(commandName(48), "");
  EXPECT_EQ(commandName(0), "");
}

TEST_F(WidgetStateTest, EnvironmentWidgetsFollowTheMode) {
  wire();
  LightsPageWidgets& l = lights();
  // Mode 3 stands for a value the slot has no widgets for: even the shared intensity row goes.
  const struct {
    int mode;
    bool colour, texture, sun, intensity;
  } modes[] = {{0, true, false, false, true},
               {1, false, true, false, true},
               {2, false, false, true, true},
               {3, false, false, false, false}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    app.scene.setEnvMode(m.mode);
    // Called directly, so each row of the table tests the slot itself; the box's edit is tried
    // after the loop.
    window->onEnvironmentWidgetsUpdate();
    const auto expectState = [](std::initializer_list<QWidget*> widgets, bool on) {
      for (QWidget* widget : widgets) {
        // isVisible() would also depend on the ancestors being on screen; isVisibleTo() the parent
        // asks only about the widget's own state.
        EXPECT_EQ(widget->isVisibleTo(widget->parentWidget()), on) << widget->metaObject()->className();
        EXPECT_EQ(widget->isEnabled(), on) << widget->metaObject()->className();
      }
    };
    expectState({l.envColorLabel, l.envColor}, m.colour);
    expectState({l.envFileLabel, l.loadEnvButton, l.envClamp, l.envRotationLabel, l.envRotation,
                 l.envImportanceSampling},
                m.texture);
    expectState({l.sunLabel, l.sunNameLabel}, m.sun);
    expectState({l.envIntensityLabel, l.envIntensity}, m.intensity);
  }
  // The mode box's own edit updates them too.
  l.envModeCombo->setCurrentIndex(0);
  EXPECT_TRUE(l.envColor->isVisibleTo(l.envColor->parentWidget()));
  EXPECT_FALSE(l.envClamp->isVisibleTo(l.envClamp->parentWidget()));
}

TEST_F(WidgetStateTest, BackgroundWidgetsFollowModeAndMapping) {
  wire();
  LightsPageWidgets& l = lights();
  // The mapping is tried with both values only for mode 2, the one mode in which it decides
  // anything.
  const struct {
    int mode, mapping;
    bool details, colour, image, rotation, fit;
  } cases[] = {{0, 0, false, false, false, false, false},
               {1, 0, true, true, false, false, false},
               {2, 0, true, true, true, true, false},
               {2, 1, true, true, true, false, true}};
  for (const auto& c : cases) {
    // Mode and mapping in one number: 21 in a failure message is mode 2 with mapping 1.
    SCOPED_TRACE(c.mode * 10 + c.mapping);
    l.backgroundMappingCombo->setCurrentIndex(c.mapping);
    l.backgroundModeCombo->setCurrentIndex(c.mode);
    window->onBackgroundWidgetsUpdate();  // a combo already at its index emits nothing
    const auto shown = [](QWidget* widget) { return widget->isVisibleTo(widget->parentWidget()); };
    EXPECT_EQ(shown(l.backgroundDetails), c.details);
    // The casts give the braced list one element type; without them the loop could not deduce it
    // from labels, buttons and other widgets.
    for (QWidget* w : {static_cast<QWidget*>(l.backgroundColorLabel), static_cast<QWidget*>(l.backgroundColor),
                       static_cast<QWidget*>(l.backgroundIntensityLabel), static_cast<QWidget*>(l.backgroundIntensity)})
      EXPECT_EQ(shown(w) && w->isEnabled(), c.colour);
    for (QWidget* w : {static_cast<QWidget*>(l.backgroundFileLabel), static_cast<QWidget*>(l.loadBackgroundButton),
                       static_cast<QWidget*>(l.backgroundMappingLabel), static_cast<QWidget*>(l.backgroundMappingCombo)})
      EXPECT_EQ(shown(w) && w->isEnabled(), c.image);
    EXPECT_EQ(shown(l.backgroundRotation) && l.backgroundRotation->isEnabled(), c.rotation);
    EXPECT_EQ(shown(l.backgroundFitCombo) && l.backgroundFitCombo->isEnabled(), c.fit);
  }
}

TEST_F(WidgetStateTest, TheSunLabelSwitchesTheLightsPanelToBasic) {
  wire();
  // Starting from compact mode makes the last check tell something, as basic mode has to be
  // switched on by the signal.
  lights().compactMode->setChecked(true);
  emit lights().sunNameLabel->clicked();
  EXPECT_TRUE(lights().basicMode->isChecked());
}

TEST(SplashScreenTest, PixmapSizeAndVersion) {
  for (float scale : {1.0f, 2.0f}) {
    // The size is in device pixels: at scale 2 the pixmap has 1280 x 720 of them and a pixel ratio
    // of 2, so it still covers 640 x 360 on screen.
    const QPixmap pixmap = makeSplashPixmap(QFont(), scale);
    EXPECT_EQ(pixmap.size(), QSize(int(640 * scale), int(360 * scale))) << scale;
    EXPECT_EQ(pixmap.devicePixelRatio(), scale);
  }
  // The version is drawn in white where the image has none.
  const QImage plain(QStringLiteral(":/res/splash.png"));
  // The bare image must have the size of the pixmap at scale 2, because the two are compared pixel
  // by pixel below.
  ASSERT_EQ(plain.size(), QSize(1280, 720));
  const QImage drawn = makeSplashPixmap(QFont(), 2.0f).toImage();
  // Counts the pixels near the right edge that are over 60 grey levels brighter than in the bare
  // image. Asking for more than 20, not an exact picture, leaves room for different fonts.
  int whiter = 0;
  for (int y = 610; y < 640; ++y)
    for (int x = 1200; x < 1280; ++x) whiter += qGray(drawn.pixel(x, y)) > qGray(plain.pixel(x, y)) + 60;
  EXPECT_GT(whiter, 20);
  // The three numbers and the version text are separate constants and must agree.
  EXPECT_EQ(QStringLiteral("%1.%2.%3").arg(kProgramVersionMajor).arg(kProgramVersionMinor).arg(kProgramVersionPatch),
            kProgramVersionText);
}

TEST(SplashScreenTest, AClickDoesNotHideIt) {
  TesmorSplashScreen splash(makeSplashPixmap(QFont(), 1.0f));
  // Shown first, or the visibility checks below would fail before any click.
  splash.show();
  // A stock QSplashScreen hides itself on a mouse press. sendEvent() delivers at once, so the
  // check right after it already sees the effect.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
    QMouseEvent event(type, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&splash, &event);
    EXPECT_TRUE(splash.isVisible()) << type;
  }
}

TEST(SplashScreenTest, LongMessagesLoseTheirDotRuns) {
  // "Loading...." has 11 characters, so with 187 letters the message starts at 198, just under the
  // limit of 200.
  const QString start = QStringLiteral("Loading....") + QString(187, QLatin1Char('x'));
  ASSERT_EQ(start.size(), 198);
  QString message = start;
  // Sizes 199, 200 and 201: a message of exactly 200 still only gains a dot, since the cut needs
  // more than 200.
  for (int tick = 1; tick <= 3; ++tick) {
    message = nextSplashMessage(message);
    EXPECT_EQ(message.size(), 198 + tick);
  }
  // Now longer than 200: the runs of four or more dots go before the next dot.
  message = nextSplashMessage(message);
  // The three dots added so far survive and the new one makes four. Had the dot been added first,
  // the trailing run would have been removed with the one after "Loading".
  EXPECT_EQ(message, QStringLiteral("Loading") + QString(187, QLatin1Char('x')) + QStringLiteral("...."));
  // A short message may build up a run of four, as its length does not call for the cut.
  EXPECT_EQ(nextSplashMessage(QStringLiteral("Loading...")), "Loading....");
}

}  // namespace
