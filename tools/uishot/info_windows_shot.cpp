// "about", "shortcuts" and "debug-log": the Help menu's information windows as the main
// window opens them, over the fake application (a sample hot-key table and log text).
// The main window behind them stays hidden and lives until the program ends.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "settings/app_props.h"
#include "ui/tesmor_main_window.h"
#include "ui_shot.h"

namespace {

TesmorQMainWindow* hiddenMainWindow(UiShotContext& context) {
  auto* props = new AppProps;
  auto* window = new TesmorQMainWindow(&context.app, props, &context.app.scene, &context.prompts);
  // The window's constructor needs the properties, so they are created first and handed over
  // afterwards: from here on the window owns them and deletes them with itself.
  props->setParent(window);
  window->resize(1280, 800);
  return window;
}

}  // namespace

UISHOT("about", "the About window; --eula or --licenses opens its licence view") {
  const bool eula = context.takeOption(QStringLiteral("--eula"));
  const bool licences = context.takeOption(QStringLiteral("--licenses"));
  TesmorQMainWindow* window = hiddenMainWindow(context);
  window->showAboutBox();
  // The buttons are found by their visible text, so the strings below must match the labels in the
  // About window exactly. If a label changes, the option has no effect and the plain window is
  // pictured, with no error. With both options given, both buttons are clicked, in the order
  // findChildren lists them.
  for (QPushButton* button : window->aboutWindow->findChildren<QPushButton*>()) {
    if ((eula && button->text() == QStringLiteral("Show EULA")) ||
        (licences && button->text() == QStringLiteral("Show 3rd party licenses")))
      button->click();
  }
  return window->aboutWindow;
}

UISHOT("shortcuts", "the Command shortcuts window over a sample hot-key table (--tab 0 to 5)") {
  // The index is the command's id: entry 10 is Ctrl+U, entry 47 the left bracket. Entry 0 only
  // fills the place of an id that is not used. Two encodings occur: the [M] entries 1 to 6 combine
  // a key code such as Qt::Key_Control with a button number, or hold the number alone, while later
  // entries combine modifier flags such as Qt::CTRL with a key. Too few initialisers would still
  // compile and leave zeros at the end, so inserting or removing a line shifts every later id.
  const int keys[48] = {0,
                        Qt::Key_Control | 2,  // [M] commands: a modifier and a mouse button
                        Qt::Key_Alt | 2,
                        Qt::Key_Shift | 4,
                        4,
                        Qt::Key_Shift | 2,
                        Qt::Key_Alt | 1,
                        Qt::Key_F,
                        Qt::Key_Tab,
                        Qt::Key_F11,
                        int(Qt::CTRL) | Qt::Key_U,
                        Qt::Key_Space,
                        Qt::Key_P,
                        Qt::Key_H,
                        int(Qt::SHIFT) | Qt::Key_H,
                        Qt::Key_Z,
                        Qt::Key_C,
                        Qt::Key_PageUp,
                        Qt::Key_R,
                        int(Qt::CTRL) | Qt::Key_R,
                        Qt::Key_Q,
                        int(Qt::SHIFT) | Qt::Key_Q,
                        Qt::Key_W,
                        Qt::Key_E,
                        Qt::Key_T,
                        Qt::Key_Y,
                        int(Qt::CTRL) | Qt::Key_Z,
                        int(Qt::CTRL) | Qt::Key_Y,
                        int(Qt::CTRL | Qt::SHIFT) | Qt::Key_Z,
                        int(Qt::CTRL | Qt::SHIFT) | Qt::Key_Y,
                        Qt::Key_Up,
                        Qt::Key_Down,
                        Qt::Key_Left,
                        Qt::Key_Right,
                        Qt::Key_PageUp,
                        Qt::Key_PageDown,
                        Qt::Key_Shift,
                        Qt::Key_Alt,
                        Qt::Key_8,
                        Qt::Key_2,
                        Qt::Key_4,
                        Qt::Key_6,
                        Qt::Key_L,
                        int(Qt::CTRL) | Qt::Key_N,
                        int(Qt::CTRL) | Qt::Key_O,
                        Qt::Key_Home,
                        Qt::Key_BracketRight,
                        Qt::Key_BracketLeft};
  // Starts at 1 to skip the unused entry, and runs before the window is created so that the table
  // is complete when the shortcuts are shown.
  for (int id = 1; id < 48; ++id) context.app.hotKeys.insert(id, keys[id]);
  TesmorQMainWindow* window = hiddenMainWindow(context);
  window->showShortcutsWindow();
  // QTabWidget ignores an index it has no tab for, so a --tab value out of range leaves the first
  // view as it is.
  if (auto* tabs = window->shortcutsWindow->findChild<QTabWidget*>()) tabs->setCurrentIndex(context.tab);
  return window->shortcutsWindow;
}

UISHOT("debug-log", "the Debug Log window over a sample log, searching for \"error\"") {
  // Set before the log window is opened, so the text is there when it is first shown. The word
  // searched for occurs once, in the line about 'spot.ies'.
  context.app.logText =
      "Prosket v1.0.2 starting\n"
      "Renderer: software device, 2 threads\n"
      "Loading scene /scenes/room.zescene\n"
      "Warning: texture 'floor_bump.png' not found, using a flat map\n"
      "Geometry: 1284 objects, 3.2 M triangles\n"
      "Scene loaded in 2.41 s\n"
      "Live link: listening on port 7415\n"
      "error: photometric file 'spot.ies' has no candela values\n"
      "Snapshot saved to /renders/room_0001.png\n";
  TesmorQMainWindow* window = hiddenMainWindow(context);
  window->showDebugLogWindow();
  window->debugLogWindow->resize(600, 360);
  if (auto* find = window->debugLogWindow->findChild<QLineEdit*>()) {
    // The cursor goes to the top before the word is entered, so a search that runs forward from
    // the cursor has the whole log ahead of it. Swapping the two steps could leave the match
    // behind the cursor.
    window->debugLogWindow->findChild<QPlainTextEdit*>()->moveCursor(QTextCursor::Start);
    find->setText(QStringLiteral("error"));
  }
  return window->debugLogWindow;
}
