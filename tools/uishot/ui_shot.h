// The named windows and dialogs uishot can show. Each file of this folder registers its
// own with UISHOT; the widget gets the fake application, window and prompts.
#pragma once

#include <QStringList>

#include <functional>
#include <vector>

#include "ui/testing/fake_app.h"
#include "ui/testing/fake_window.h"
#include "ui/testing/scripted_prompts.h"

class QWidget;
class TesmorQMainWindow;

struct UiShotContext {
  FakeApp app;
  FakeWindow window;
  ScriptedPrompts prompts;
  // The options after the name ("--sequence"); a shot takes those it knows and any left
  // over fail the run.
  QStringList options;
  bool takeOption(const QString& option) { return options.removeAll(option) > 0; }
  // "--menu NAME": NAME, taken with its option; empty when the option is not given.
  QString takeValue(const QString& option) {
    const int at = options.indexOf(option);
    if (at < 0 || at + 1 >= options.size()) return QString();
    const QString value = options.at(at + 1);
    options.erase(options.begin() + at, options.begin() + at + 2);
    return value;
  }
  // "--tree 2000": the number after the option (taken with it), or fallback without one.
  int takeNumberOption(const QString& option, int fallback) {
    const int at = options.indexOf(option);
    if (at < 0 || at + 1 >= options.size()) return fallback;
    bool ok = false;
    const int value = options[at + 1].toInt(&ok);
    if (!ok) return fallback;
    options.removeAt(at + 1);
    options.removeAt(at);
    return value;
  }
  // --tab N: the page a window with tabs opens on.
  int tab = 0;
};

struct UiShot {
  const char* name;
  const char* description;
  // A top-level widget with a window title; it may show itself to set up hover states.
  std::function<QWidget*(UiShotContext&)> make;
};

bool registerUiShot(UiShot shot);

// The main window over the context's fakes as the program starts it: built, postInit, its
// preferences and the scene's properties re-announced.
TesmorQMainWindow* newStartedWindow(UiShotContext& context);
const std::vector<UiShot>& uiShots();

#define UISHOT_CONCAT_(a, b) a##b
#define UISHOT_CONCAT(a, b) UISHOT_CONCAT_(a, b)
// UISHOT("name", "what it shows") { ...; return widget; }  (the body sees `context`)
#define UISHOT(name, description)                                               \
  static QWidget* UISHOT_CONCAT(makeShot_, __LINE__)(UiShotContext & context);  \
  static const bool UISHOT_CONCAT(shotRegistered_, __LINE__) =                  \
      registerUiShot({name, description, &UISHOT_CONCAT(makeShot_, __LINE__)}); \
  static QWidget* UISHOT_CONCAT(makeShot_, __LINE__)(UiShotContext & context)
