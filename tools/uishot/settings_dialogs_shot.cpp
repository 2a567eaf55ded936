// "prefs" and "adv-settings": the two settings windows as the program opens them, on the
// page --tab names: the preferences after the start-up re-announce of their defaults,
// the advanced scene settings filled from a default scene with the renderer's modes.
#include <QTabWidget>

#include "settings/app_props.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_prefs_dialog.h"
#include "ui_shot.h"

UISHOT("prefs", "the Preferences window with the default preferences announced (--tab 0 to 4)") {
  auto* props = new AppProps;
  auto* dialog = new TesmorPrefsDialog(props, nullptr);
  // The preferences live as long as the picture's window.
  props->setParent(dialog);
  props->notifyAll();
  dialog->form().tabWidget->setCurrentIndex(context.tab);
  return dialog;
}

UISHOT("adv-settings", "the Advanced Scene Settings window on a default scene, modes 0x0A (--tab 0 to 2)") {
  auto* dialog = new TesmorAdvSettingsDialog(&context.app, &context.app.scene, nullptr);
  dialog->setSupportedModes(TesmorAdvSettingsDialog::kRectSampling |
                            TesmorAdvSettingsDialog::kRectReprojection);
  dialog->fillValues();
  dialog->form().tabWidget->setCurrentIndex(context.tab);
  return dialog;
}
