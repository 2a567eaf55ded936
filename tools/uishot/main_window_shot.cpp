// "main-window": the program's window as it opens, over the fake application with real
// property objects: after postInit (both side bars pinned, the folded sections hidden)
// and the start-up re-announce of every property. --menus prints the menu tree too;
// --lights fills the lights panel; --menu NAME opens that menu of the menu bar and
// pictures it, under its own title.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>

#include <cstdio>

#include "settings/app_props.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/menu_listing.h"
#include "ui_shot.h"

namespace {

// --lights: a light of every kind, a group of three rectangle lights and the spot light
// selected; --advanced shows the editors in Advanced mode.
void fillLightsPanel(TesmorQMainWindow* window, bool advanced) {
  const char* const names[] = {"Omni",      "Spot",      "Direct", "Max omni", "Max spot", "Max direct",
                               "Wall wash", "Softbox",   "Globe",  "Dome",     "Sun"};
  int index = 0;
  for (int type = 0; type <= zedx::kLightSun; ++type, ++index) {
    zedx::LightEntry entry;
    zedx::initLightEntry(entry);
    entry.light.type = type;
    entry.uid = 100 + index;
    if (type == zedx::kLightSpot) entry.light.color[0] = 2, entry.light.color[2] = 0.5f;
    if (type == zedx::kLightIES) entry.light.iesPowerMode = 2, entry.light.intensity = 1200;
    window->addLightWidget(entry, index, ZUtils::RefString(names[type]));
  }
  for (int k = 0; k < 3; ++k, ++index) {
    zedx::LightEntry entry;
    zedx::initLightEntry(entry);
    entry.light.type = zedx::kLightRectangle;
    entry.uid = 100 + index;
    window->addLightWidget(entry, index, ZUtils::RefString(QStringLiteral("Panel %1").arg(k + 1).toUtf8().constData()));
  }
  window->filterLightWidgets({{11, 12, 13}});
  TesmorLightWidget* spot = window->lightWidgetAt(zedx::kLightSpot);
  spot->selected = true;
  spot->setHighlighted(true);
  if (advanced) window->panel->lights.advancedMode->click();
}

QMenu* menuTitled(QMenuBar* menuBar, const QString& title) {
  for (QAction* action : menuBar->actions())
    if (action->menu() && action->text() == title) return action->menu();
  return nullptr;
}

}  // namespace

UISHOT("main-window",
       "the main window after postInit and the start-up re-announce of the properties; --menus prints its menus, "
       "--menu NAME shows that menu open") {
  const bool menus = context.takeOption(QStringLiteral("--menus"));
  const QString openMenu = context.takeValue(QStringLiteral("--menu"));
  auto* props = new AppProps;
  auto* window = new TesmorQMainWindow(&context.app, props, &context.app.scene, &context.prompts);
  props->setParent(window);
  window->postInit();
  props->notifyAll();
  context.app.scene.notifyAll();
  if (menus) {
    for (const QString& line : uitest::describeMenus(window->bars->menuBar)) std::printf("%s\n", qUtf8Printable(line));
  }
  const bool advanced = context.takeOption(QStringLiteral("--advanced"));
  if (context.takeOption(QStringLiteral("--lights"))) fillLightsPanel(window, advanced);
  if (openMenu.isEmpty()) return window;

  QMenu* menu = menuTitled(window->bars->menuBar, openMenu);
  if (!menu) {
    std::fprintf(stderr, "uishot: the main window has no menu '%s'\n", qUtf8Printable(openMenu));
    delete window;
    return nullptr;
  }
  // Opened through the menu bar, as a click on its title does; the window stays open
  // behind it for the life of the program.
  window->show();
  QApplication::processEvents();
  window->bars->menuBar->setActiveAction(menu->menuAction());
  QApplication::processEvents();
  if (!menu->isVisible()) menu->popup(window->mapToGlobal(window->bars->menuBar->geometry().bottomLeft()));
  menu->setWindowTitle(menu->title());
  return menu;
}
