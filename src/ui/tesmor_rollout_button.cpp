/*
 * Sets up the folding header's look; the button's own checked flag is its only state.
 */
#include "ui/tesmor_rollout_button.h"

#include <QIcon>

#include "ui/ui_look.h"

TesmorRolloutButton::TesmorRolloutButton() {
  initUiResources();
  setCheckable(true);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMaximumHeight(16);
  QIcon icon(QStringLiteral(":/res/icons/right_arrow_blue.svg"));
  // On means checked, so Qt swaps the arrows without a slot.
  icon.addFile(QStringLiteral(":/res/icons/down_arrow_blue.svg"), QSize(), QIcon::Normal, QIcon::On);
  setIcon(icon);
  setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }\n"));
}
