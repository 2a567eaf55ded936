#include "settings/builtin_defaults.h"

#include <QFile>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerSettingsResources() {
  Q_INIT_RESOURCE(settings);
}

namespace settings {

QByteArray builtinDefaultsDocument() {
  registerSettingsResources();
  QFile file(kBuiltinDefaultsPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace settings
