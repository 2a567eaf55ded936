// The built-in defaults document ":/res/defaults.prosket", which seeds the per-user
// defaults.prosket. The build generates it from the table's Built-in column.
#pragma once

#include <QByteArray>
#include <QString>

namespace settings {

inline const QString kBuiltinDefaultsPath = QStringLiteral(":/res/defaults.prosket");

// The resource's bytes; registers the settings layer's resources first, which a static
// library cannot do by itself.
QByteArray builtinDefaultsDocument();

}  // namespace settings
