// "main-window": the program's window as it opens, over the fake application with real
// property objects: after postInit (both side bars pinned, the folded sections hidden)
// and the start-up re-announce of every property. --menus prints the menu tree too.
#include <cstdio>

#include "settings/app_props.h"
#include "ui/main_window_bars.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/menu_listing.h"
#include "ui_shot.h"

UISHOT("main-window",
       "the main window after postInit and the start-up re-announce of the properties; --menus prints its menus") {
  const bool menus = context.takeOption(QStringLiteral("--menus"));
  auto* props = new AppProps;
  auto* window = new TesmorQMainWindow(&context.app, props, &context.app.scene, &context.prompts);
  props->setParent(window);
  window->postInit();
  props->notifyAll();
  context.app.scene.notifyAll();
  if (menus) {
    for (const QString& line : uitest::describeMenus(window->bars->menuBar)) std::printf("%s\n", qUtf8Printable(line));
  }
  return window;
}
