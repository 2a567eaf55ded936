// The scene panel's three file choice menus: the colour look-up table (previewed while
// the pointer rests on an entry), the environment and the background image.
#include <QCursor>
#include <QMenu>

#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_menu_with_hover.h"

namespace {

const QStringList kLutFilters{QStringLiteral("*.cube"), QStringLiteral("*.3DL"), QStringLiteral("*.look")};
const QStringList kEnvFilters{QStringLiteral("*.exr"), QStringLiteral("*.hdr")};
const QStringList kBackgroundFilters{QStringLiteral("*.exr"), QStringLiteral("*.hdr"), QStringLiteral("*.png"),
                                     QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")};

}  // namespace

FileChoiceCallback TesmorQMainWindow::menuChoice(TesmorMenuWithHover* menu, RecentFileList* recent,
                                                 void (AppInterface::*open)(const QString&)) {
  return [this, menu, recent, open](const QString& path, RecentMenuFrom from) {
    (app->*open)(path);
    menu->fillFlag = true;
    // Only a file found in the working folder joins the list; a recent or built-in
    // choice leaves its order alone.
    if (from == RecentMenuFrom::Folder) recent->add(path);
  };
}

void TesmorQMainWindow::onLUTMenuAboutToShow() {
  const auto preview = [this](const QString& path, RecentMenuFrom) { app->onPostLUTOpen(path); };
  buildFileChoiceMenu(lutMenu, recentLUTs, builtInLutFolder, kLutFilters, sceneProps->filenameLUT(), preview,
                      menuChoice(lutMenu, &recentLUTs, &AppInterface::onPostLUTOpen));
}

void TesmorQMainWindow::onEnvMenuAboutToShow() {
  buildFileChoiceMenu(envMenu, recentEnvs, QString(), kEnvFilters, sceneProps->filenameHDRI(), nullptr,
                      menuChoice(envMenu, &recentEnvs, &AppInterface::onEnvOpen));
}

void TesmorQMainWindow::onBackgroundMenuAboutToShow() {
  buildFileChoiceMenu(backgroundMenu, recentBackgrounds, QString(), kBackgroundFilters,
                      sceneProps->filenameBackground(), nullptr,
                      menuChoice(backgroundMenu, &recentBackgrounds, &AppInterface::onBackgroundOpen));
}

void TesmorQMainWindow::connectFileChoiceMenus() {
  const struct {
    TesmorMenuWithHover* menu;
    TesmorClickableLabel* label;
    void (TesmorQMainWindow::*fill)();
    void (AppInterface::*open)(const QString&);
  } menus[] = {
      {lutMenu, panel->post.lutFileLabel, &TesmorQMainWindow::onLUTMenuAboutToShow, &AppInterface::onPostLUTOpen},
      {envMenu, panel->lights.envFileLabel, &TesmorQMainWindow::onEnvMenuAboutToShow, &AppInterface::onEnvOpen},
      {backgroundMenu, panel->lights.backgroundFileLabel, &TesmorQMainWindow::onBackgroundMenuAboutToShow,
       &AppInterface::onBackgroundOpen},
  };
  for (const auto& m : menus) {
    connect(m.menu, &QMenu::aboutToShow, this, m.fill);
    // Qt hides a menu before it emits the chosen entry's triggered: the check waits for
    // the event loop, so a choice is seen and only a menu closed without one hands the
    // remembered file back (which undoes a preview).
    TesmorMenuWithHover* menu = m.menu;
    const auto open = m.open;
    connect(
        menu, &QMenu::aboutToHide, this,
        [this, menu, open] {
          if (!menu->fillFlag) (app->*open)(menu->currentFile);
        },
        Qt::QueuedConnection);
    if (m.label) connect(m.label, &TesmorClickableLabel::clicked, menu, [menu] { menu->popup(QCursor::pos()); });
  }
}
