/*
 * Sets up a checkable icon button fixed at 20 by 20 pixels; the section name serves only to
 * complete the tooltip.
 */
#include "ui/tesmor_adv_setting_button.h"

#include <QIcon>

#include "ui/ui_look.h"

TesmorAdvSettingButton::TesmorAdvSettingButton(const QString& sectionName) {
  initUiResources();
  setMinimumSize(20, 20);
  setMaximumSize(20, 20);
  resize(20, 20);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setIcon(QIcon(QStringLiteral(":/res/icons/post_processing_settings.svg")));
  setCheckable(true);
  // The markup is translated in two halves around the name, which is inserted as given.
  setToolTip(tr("<p style='white-space:pre'>Open advanced <b>") + sectionName + tr("</b> Settings</p>"));
}
