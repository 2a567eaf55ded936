#include "ui/ui_look.h"

#include <QApplication>
#include <QFile>

#include "ui/ui_palette.h"

// Outside every namespace, as the resource compiler's initialiser is.
static void registerUiResources() {
  Q_INIT_RESOURCE(ui);
}

void initUiResources() {
  // The library is static: naming the initialiser links the compiled resources in.
  static const bool registered = (registerUiResources(), true);
  (void)registered;
}

QString uiStyleSheet() {
  initUiResources();
  QFile file(QStringLiteral(":/res/tesmor_style.qss"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

void installUiLook(QApplication& app) {
  initUiResources();
  app.setPalette(uiPalette());
  app.setStyleSheet(uiStyleSheet());
}
