// "main-window": the program's window as it opens, over the fake application with real
// property objects: after postInit (both side bars pinned, the folded sections hidden)
// and the start-up re-announce of every property. --menus prints the menu tree too.
// --tree N fills the object tree with a generated hierarchy of N objects (a selection of
// two ranges, a light item) and opens the Objects page; --cameras N adds N saved cameras;
// --lights fills the lights panel; --menu NAME opens that menu of the menu bar and
// pictures it, under its own title.
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidgetItem>

#include <cstdio>

#include "camera_pictures.h"
#include "settings/app_props.h"
#include "settings/camera_config.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_side_bar.h"
#include "ui/testing/menu_listing.h"
#include "ui_shot.h"

namespace {

// Buildings of floors of rooms, ten rooms a floor, until count objects exist.
ObjectListTable generatedHierarchy(int count) {
  ObjectListTable list;
  list.reserve(count);
  int id = 0;
  for (int building = 0; id < count; ++building) {
    const int buildingId = id++;
    list.append({buildingId, -1, QStringLiteral("Building %1").arg(building + 1).toUtf8()});
    for (int floor = 0; floor < 4 && id < count; ++floor) {
      const int floorId = id++;
      list.append({floorId, buildingId, QStringLiteral("Floor %1").arg(floor).toUtf8()});
      for (int room = 0; room < 10 && id < count; ++room)
        list.append({id++, floorId, QStringLiteral("Room %1.%2").arg(floor).arg(room + 1).toUtf8()});
    }
  }
  return list;
}

void showObjectTree(TesmorQMainWindow& window, int count) {
  window.processObjectList(generatedHierarchy(count));
  // Rooms 2 to 4 and 7 of the first floor of building 1.
  MovableUidTable selected;
  for (int id : {4, 5, 6, 9}) selected.append(id);
  window.updateSelectedObjects(nullptr, &selected, nullptr, nullptr);
  // A light object as its editor marks it.
  if (QTreeWidgetItem* light = window.objectItems.count(3) ? window.objectItems.at(3) : nullptr) {
    light->setText(0, QStringLiteral("Ceiling light"));
    light->setData(0, Qt::UserRole + 1, QVariant::fromValue<QObject*>(&window));
    light->setForeground(0, QBrush(QColor(230, 200, 0)));
  }
  if (QTreeWidgetItem* hidden = window.objectItems.count(8) ? window.objectItems.at(8) : nullptr)
    hidden->setCheckState(0, Qt::Unchecked);
  window.rightSideBar->setCurrentIndex(2);
  window.panel->rightStack->setCurrentIndex(2);
}

void addCameras(TesmorQMainWindow& window, int count) {
  for (int i = 0; i < count; ++i) {
    auto* camera = new CameraConfig(&window);
    camera->setObjectName(i == 0 ? QStringLiteral("Original Camera") : QStringLiteral("View %1").arg(i));
    camera->setThumbnail(landscape(i));
    window.addCameraWidget(camera);
  }
}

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
       "the main window after postInit and the start-up re-announce of the properties; --menus prints its menus; "
       "--tree N and --cameras N fill the object tree and the saved-camera list; --menu NAME shows that menu open") {
  const bool menus = context.takeOption(QStringLiteral("--menus"));
  const QString openMenu = context.takeValue(QStringLiteral("--menu"));
  TesmorQMainWindow* window = newStartedWindow(context);
  const int objects = context.takeNumberOption(QStringLiteral("--tree"), 0);
  const int cameras = context.takeNumberOption(QStringLiteral("--cameras"), 0);
  if (objects > 0) showObjectTree(*window, objects);
  if (cameras > 0) addCameras(*window, cameras);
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
