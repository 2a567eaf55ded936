/*
 * Keeps the list of shots that the UISHOT macros fill during static initialisation, before main
 * looks a name up in it, and builds the started main window for shots that need one.
 */
#include "ui_shot.h"

#include "settings/app_props.h"
#include "ui/tesmor_main_window.h"

namespace {

// A static inside the function is built on the first call, so registrations from other files work
// in whatever order their initialisers run.
std::vector<UiShot>& registry() {
  static std::vector<UiShot> shots;
  return shots;
}

}  // namespace

bool registerUiShot(UiShot shot) {
  registry().push_back(std::move(shot));
  return true;
}

const std::vector<UiShot>& uiShots() {
  return registry();
}

TesmorQMainWindow* newStartedWindow(UiShotContext& context) {
  auto* props = new AppProps;
  auto* window = new TesmorQMainWindow(&context.app, props, &context.app.scene, &context.prompts);
  props->setParent(window);
  // postInit comes before the two notifyAll calls, so the announcements reach a window that is
  // fully set up.
  window->postInit();
  props->notifyAll();
  context.app.scene.notifyAll();
  return window;
}
