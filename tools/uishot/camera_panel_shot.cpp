// "camera-popup": one camera section's popup as its advanced button opens it (--tab N:
// 0 resolution, 1 sensor and lens, 2 exposure, 3 depth of field, 4 tilt and shift), in
// the main window after the start-up re-announce. "camera-popups": the whole window with
// the sensor and lens popup open beside its button, both in one picture. "splash": the
// start-up splash screen.
#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include "ui/side_panel_widgets.h"
#include "ui/tesmor_adv_setting_button.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_splash_screen.h"
#include "ui/tesmor_tool_dialog.h"
#include "ui_shot.h"

UISHOT("camera-popup", "a camera section's popup (--tab 0 to 4)") {
  TesmorQMainWindow* window = newStartedWindow(context);
  CameraPageWidgets& c = window->panel->camera;
  const struct {
    TesmorAdvSettingButton* button;
    TesmorToolDialog* popup;
    const char* title;
  } sections[] = {{c.resolutionButton, c.resolutionPopup, "Resolution"},
                  {c.lensButton, c.lensPopup, "Sensor & Lens"},
                  {c.exposureButton, c.exposurePopup, "Exposure"},
                  {c.dofButton, c.dofPopup, "Depth of Field"},
                  {c.tiltShiftButton, c.tiltShiftPopup, "Tilt & Shift"}};
  const auto& section = sections[std::clamp(context.tab, 0, 4)];
  section.button->click();
  section.popup->setWindowTitle(QString::fromLatin1(section.title) + QStringLiteral(" popup"));
  return section.popup;
}

UISHOT("camera-popups", "the main window with the sensor and lens popup open beside its button") {
  TesmorQMainWindow* window = newStartedWindow(context);
  window->show();
  QApplication::processEvents();
  CameraPageWidgets& c = window->panel->camera;
  c.lensButton->click();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // The popup is a window of its own: drawn onto the main window's picture where it
  // stands on the screen.
  QPixmap picture = window->grab();
  QPainter painter(&picture);
  painter.drawPixmap(c.lensPopup->pos() - window->pos(), c.lensPopup->grab());
  painter.end();
  auto* shot = new QLabel;
  shot->setPixmap(picture);
  shot->resize(picture.size());
  shot->setWindowTitle(QStringLiteral("Camera popups"));
  return shot;
}

UISHOT("splash", "the start-up splash screen with its loading message") {
  auto* splash = new TesmorSplashScreen(makeSplashPixmap(QFont(), 1.0f));
  splash->setWindowTitle(QStringLiteral("Splash"));
  splash->startProgress();
  return splash;
}
