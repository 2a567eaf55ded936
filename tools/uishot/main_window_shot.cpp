// "main-window": the program's window as it opens, over the fake application with real
// property objects: after postInit (both side bars pinned, the folded sections hidden)
// and the start-up re-announce of every property.
#include "settings/app_props.h"
#include "ui/tesmor_main_window.h"
#include "ui_shot.h"

UISHOT("main-window", "the main window after postInit and the start-up re-announce of the properties") {
  auto* props = new AppProps;
  auto* window = new TesmorQMainWindow(&context.app, props, &context.app.scene, &context.prompts);
  props->setParent(window);
  window->postInit();
  props->notifyAll();
  context.app.scene.notifyAll();
  return window;
}
